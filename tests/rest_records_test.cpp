// The records of a real call over REST: 100 (recording its internal calls,
// capturing them) calls 101 with SIPp, PCMA, sip-tester's 7 s sample. Then
// the call record, the recording (whole, by byte range, with its access
// log) and the packet capture are fetched with curl and read by Python's
// wave module, soxi, numpy and tshark; after a restart all three are still
// served. The calls resource is asked while a call rings and talks.
#include "tests/sip_call_fixture.h"

using namespace sip_call_fixture;

namespace {

std::string md5_text(const std::string& text)
{
    std::string out = run("printf %s '" + text + "' | md5sum");
    return out.substr(0, 32);
}

class RestRecordsCall : public SipCall {
protected:
    void SetUp() override
    {
        if (!have("curl") || !have("tshark") || !have("soxi") || access("/usr/bin/python3", X_OK) != 0)
            GTEST_SKIP() << "curl, tshark, soxi or python3 missing";
        http_port = free_loopback_port(SOCK_STREAM);
        row_additions = { { "extensions/1.xml", "<rec_internal>true</rec_internal><pcap>true</pcap>" } };
        extra_settings = { { "ip_http_port", "127.0.0.1:" + std::to_string(http_port) },
                           { "pw_user", "admin" },
                           { "pw_pass", md5_text("Super-Pass-1") } };
        SipCall::SetUp();
    }
    // curl as the built-in administrator: the status; the body in out.
    int get(const std::string& path, std::string& out, const std::string& options = "")
    {
        std::string status = run("timeout 60 curl -s -u 'admin:Super-Pass-1' " + options + " -o '" + dir +
                                 "/answer.bin' -w '%{http_code}' 'http://127.0.0.1:" + std::to_string(http_port) +
                                 path + "'");
        out = read_file(dir + "/answer.bin");
        return atoi(status.c_str());
    }
    // A Python expression over the JSON text j, printed.
    std::string py(const std::string& json, const std::string& expression)
    {
        std::ofstream(dir + "/answer.json", std::ios::binary) << json;
        std::string out = run("/usr/bin/python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); print(" +
                              expression + ")' '" + dir + "/answer.json' 2>&1");
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // Polls the path until the body satisfies done (at most 60 s): the
    // records are written once the call ends and its files are flushed.
    std::string wait_for(const std::string& path, const std::function<bool(const std::string&)>& done)
    {
        std::string body;
        for (int i = 0; i < 600; i++) {
            if (get(path, body) == 200 && done(body))
                return body;
            usleep(100000);
        }
        return body;
    }
    void restart()
    {
        ASSERT_EQ(stop_daemon(d, guard, err), "") << err;
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", log_level }, err))
            << err;
        int fd = connect_when_listening(http_port, DAEMON_START_MS);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    int http_port = 0;
};

// The call's audio as the caller sent it (sip-tester's sample, decoded
// from A-law) against the recording: its length, rate, the likeness of the
// two spectra and their loudest frequencies.
const char* const spectrum_py = R"(
import sys, struct, wave
import numpy as np
def alaw(b):
    b ^= 0x55
    t = (b & 0x0f) << 4
    seg = (b & 0x70) >> 4
    t = t + 8 if seg == 0 else (t + 0x108 if seg == 1 else (t + 0x108) << (seg - 1))
    return t if b & 0x80 else -t
def peak(x):
    x = np.array(x, dtype=float)
    s = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    f = np.fft.rfftfreq(len(x), 1 / 8000.0)
    return f[np.argmax(s[1:]) + 1]
data = open(sys.argv[1], 'rb').read()
at, pcm = 24, []
while at + 16 <= len(data):
    n = struct.unpack('<I', data[at + 8:at + 12])[0]
    pcm += [alaw(x) for x in data[at + 16 + 54:at + 16 + n]]
    at += 16 + n
w = wave.open(sys.argv[2])
frames = w.readframes(w.getnframes())
samples = np.frombuffer(frames, dtype='<i2').reshape(-1, w.getnchannels()).sum(axis=1)
def bands(x):
    x = np.array(x, dtype=float)
    s = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    f = np.fft.rfftfreq(len(x), 1 / 8000.0)
    return np.array([s[(f >= lo) & (f < lo + 50)].sum() for lo in range(100, 3500, 50)])
likeness = np.corrcoef(bands(pcm), bands(samples))[0, 1]
print('%.2f %d %.3f %d %d' % (w.getnframes() / float(w.getframerate()), w.getframerate(), likeness,
                              round(peak(pcm)), round(peak(samples))))
)";

} // namespace

TEST_F(RestRecordsCall, TheCallsRecordRecordingAndCaptureAreServed)
{
    const std::string sample = "/usr/share/sip-tester/g711a.pcap";
    if (access(sample.c_str(), R_OK) != 0)
        GTEST_SKIP() << "sip-tester's g711a.pcap missing";
    std::string body;
    ASSERT_EQ(get("/rest/domain/localhost/calls", body), 200);
    EXPECT_EQ(body, "[]");
    int caller_media = free_loopback_port(SOCK_DGRAM);
    int called_media = free_loopback_port(SOCK_DGRAM);
    // The called phone rings 8 s before it answers: long enough to be seen
    // ringing by polls on a loaded machine.
    pid_t uas = sipp_background("call_audio_uas.xml", "called.csv", called, uas_port,
                                "-m 1 -timeout 60s -d 8000 -rtp_echo -mp " + std::to_string(called_media));
    pid_t uac = sipp_background("call_audio_uac.xml", "caller.csv", caller, uac_port,
                                "-m 1 -timeout 60s -mp " + std::to_string(caller_media));
    // While it rings: one call, no connect time yet.
    std::string ringing = wait_for("/rest/domain/localhost/calls", [&](const std::string& b) {
        return py(b, "len(j) == 1 and j[0][\"connect\"] == \"\"") == "True";
    });
    EXPECT_EQ(py(ringing, "len(j) == 1 and j[0][\"connect\"] == \"\""), "True") << ringing;
    EXPECT_EQ(py(ringing, "\"100\" in j[0][\"from\"] and \"101\" in j[0][\"to\"]"), "True") << ringing;
    // While it talks, the calls resource shows one call with its connect time.
    std::string talking = wait_for("/rest/domain/localhost/calls", [&](const std::string& b) {
        return py(b, "len(j) == 1 and j[0][\"connect\"] != \"\"") == "True";
    });
    EXPECT_EQ(py(talking, "len(j)"), "1") << talking;
    int status = 0;
    ASSERT_TRUE(wait_for_exit(uac, status, 70000));
    guard.reaped(uac);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_audio_uac.xml");
    ASSERT_TRUE(wait_for_exit(uas, status, 70000));
    guard.reaped(uas);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_audio_uas.xml");

    // The call record: parties, Call-ID, a capture.
    std::string list = wait_for("/rest/domain/localhost/cdrs?page=1&size=10",
                                [&](const std::string& b) { return py(b, "len(j)") == "1"; });
    ASSERT_EQ(py(list, "len(j)"), "1") << list;
    EXPECT_EQ(py(list, "\"100\" in j[0][\"from\"] and \"101\" in j[0][\"to\"]"), "True") << list;
    EXPECT_EQ(py(list, "j[0][\"pcap\"]"), "True") << list;
    std::string call_id = py(list, "j[0][\"call_id\"]");
    std::string uac_messages = read_file(dir + "/call_audio_uac.xml.out");
    std::string record_id = py(list, "j[0][\"id\"]");
    // Times are seconds "." milliseconds without leading zeros ("476.92" is
    // 476.092 s): read both fields, never as one decimal.
    double talk = std::stod(py(list, "(lambda t: t(j[0][\"end\"]) - t(j[0][\"connect\"]))("
                                     "lambda v: int(v.split(\".\")[0]) + int(v.split(\".\")[1]) / 1000.0)"));
    ASSERT_EQ(get("/rest/domain/localhost/cdrs", body), 200);
    EXPECT_EQ(body, "1");

    // The recording: counted, listed, downloaded whole once its file is done.
    std::string recs = wait_for("/rest/domain/localhost/recs?page=1&size=10",
                                [&](const std::string& b) { return py(b, "len(j)") == "1"; });
    ASSERT_EQ(py(recs, "len(j)"), "1") << recs;
    EXPECT_EQ(get("/rest/domain/localhost/recs", body), 200);
    EXPECT_EQ(body, "1");
    std::string file = py(recs, "j[0][\"file\"]");
    std::string wav = dir + "/download.wav";
    std::string measured;
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(get("/rest/domain/localhost/recs?id=" + file, body), 200);
        std::ofstream(wav, std::ios::binary) << body;
        measured = run("/usr/bin/python3 -c \"$(cat <<'EOF'\n" + std::string(spectrum_py) + "\nEOF\n)\" '" + sample +
                       "' '" + wav + "' 2>&1");
        if (!measured.empty() && measured.find("Error") == std::string::npos &&
            std::fabs(std::stod(measured) - talk) <= 1.0)
            break;
        usleep(200000);
    }
    std::istringstream fields(measured);
    double seconds = 0;
    int rate = 0, source_peak = 0, recorded_peak = 0;
    double likeness = 0;
    ASSERT_TRUE(fields >> seconds >> rate >> likeness >> source_peak >> recorded_peak) << measured;
    EXPECT_NEAR(seconds, talk, 1.0) << measured;
    EXPECT_EQ(rate, 8000);
    // The call's sound: the spectrum of the sample in 50 Hz bands. The
    // loudest single frequency is no test: the caller's audio and its echo
    // are mixed, and their comb moves the peak.
    EXPECT_GT(likeness, 0.8) << measured << " (peaks " << source_peak << ", " << recorded_peak << ")";
    double soxi = std::stod(run("soxi -D '" + wav + "'"));
    EXPECT_NEAR(soxi, talk, 1.0);

    // A range of the stored file: at most 122880 bytes, the same bytes as the
    // file on disk, one more access entry. The recording's own path decides.
    std::string stored = dir + "/stored.wav";
    std::string before = wait_for("/rest/domain/localhost/recs?page=1&size=1", [](const std::string&) { return true; });
    std::string log_before = py(before, "len(json.loads(j[0][\"log\"] or \"[]\"))");
    std::string headers = dir + "/range.headers";
    ASSERT_EQ(get("/rest/domain/localhost/recs?id=" + file, body, "-D '" + headers + "' -H 'Range: bytes=0-'"), 206)
        << read_file(headers);
    EXPECT_LE(body.size(), 122880u);
    std::string range_headers = read_file(headers);
    EXPECT_NE(range_headers.find("Content-Range: bytes 0-" + std::to_string(body.size() - 1) + "/"),
              std::string::npos)
        << range_headers;
    std::ofstream(dir + "/range.bin", std::ios::binary) << body;
    std::string path = run("cd '" + dir + "' && ls recordings/*/*/*.wav recordings/*/*/*/*.wav 2>/dev/null | head -1");
    while (!path.empty() && path.back() == '\n')
        path.pop_back();
    ASSERT_FALSE(path.empty()) << run("cd '" + dir + "' && find recordings");
    EXPECT_TRUE(run_ok("cmp -n " + std::to_string(body.size()) + " '" + dir + "/range.bin' '" + dir + "/" + path +
                       "'"));
    std::string after = wait_for("/rest/domain/localhost/recs?page=1&size=1", [](const std::string&) { return true; });
    EXPECT_EQ(std::stoi(py(after, "len(json.loads(j[0][\"log\"]))")), std::stoi(log_before) + 1) << after;

    // The capture: tshark reads the INVITE with the call's Call-ID and RTP.
    ASSERT_EQ(get("/rest/system/pcap?id=" + record_id, body), 200);
    std::string pcap = dir + "/call.pcap";
    std::ofstream(pcap, std::ios::binary) << body;
    std::string invites = run("tshark -r '" + pcap + "' -Y 'sip.Method == \"INVITE\"' -T fields -e sip.Call-ID 2>&1");
    EXPECT_NE(invites.find(call_id), std::string::npos) << invites;
    std::string streams = run("tshark -r '" + pcap + "' -o rtp.heuristic_rtp:TRUE -q -z rtp,streams 2>&1");
    EXPECT_NE(streams.find("g711A"), std::string::npos) << streams;
    (void)uac_messages;

    // A restart keeps all three.
    restart();
    EXPECT_EQ(get("/rest/domain/localhost/cdrs", body), 200);
    EXPECT_EQ(body, "1");
    EXPECT_EQ(get("/rest/domain/localhost/recs?id=" + file, body), 200);
    EXPECT_GT(body.size(), 44u);
    EXPECT_EQ(get("/rest/system/pcap?id=" + record_id, body), 200);
    EXPECT_FALSE(body.empty());
}
