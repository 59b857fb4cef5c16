// Calls between two extensions of the one-domain fixture on the daemon's own
// road (call control hands the call to the attendant, which rings the
// registered phone), with SIPp at both ends and tshark reading the packets
// back: ringing, the answer, audio both ways, the hang-up from either side
// and the records left behind; then the ways a call fails. The daemon's
// audio folders get sox tones of distinct pitches, so that what a phone
// hears tells which prompt played (audio_moh/noise.wav,
// audio_en/ringback.wav, audio_en/aa_no_answer.wav). The call records are
// read from the row files of cdr/ and cdri/ (TLVB); 101's settings go into
// extensions/2.xml. SIPp checks a status line's code when it loads a
// scenario, so each refusal row writes its own copy of
// attendant_callee_refuses.xml.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/socket_test_util.h"
#include "tests/capture_util.h"
#include "tests/daemon_util.h"

namespace {

bool run_ok(const std::string& cmd) { return system(cmd.c_str()) == 0; }

std::string run_output(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

const char* const SAMPLE = "/usr/share/sip-tester/g711a.pcap";

// The tones, in Hz: "$m/noise.wav" while nothing rings yet, the ringback
// once the phone rings, and the no-answer prompt of the callback offer.
constexpr int NOISE_HZ = 400;
constexpr int RINGBACK_HZ = 1000;
constexpr int OFFER_HZ = 2000;

// --- row files ---------------------------------------------------------------

using row = std::map<std::string, std::string>;

// A row file: "TLVB", then name length (2 bytes, top bit the encrypted
// flag), name, value length (4 bytes), value, big-endian; or the XML form.
bool parse_row_file(const std::string& data, row& out)
{
    if (data.compare(0, 4, "TLVB") != 0)
        return false;
    size_t at = 4;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
    while (at + 2 <= data.size()) {
        size_t name_len = ((byte(at) << 8) | byte(at + 1)) & 0x7fff;
        at += 2;
        if (at + name_len + 4 > data.size())
            return false;
        std::string name = data.substr(at, name_len);
        at += name_len;
        size_t value_len = (static_cast<size_t>(byte(at)) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) |
                           byte(at + 3);
        at += 4;
        if (at + value_len > data.size())
            return false;
        out[name] = data.substr(at, value_len);
        at += value_len;
    }
    return true;
}

// The rows of a table folder of the working directory: every TLVB file
// below it.
std::vector<row> table_rows(const std::string& folder)
{
    std::vector<row> rows;
    std::istringstream files(run_output("find '" + folder + "' -type f 2>/dev/null"));
    for (std::string file; std::getline(files, file);) {
        row r;
        if (parse_row_file(read_file(file), r))
            rows.push_back(r);
    }
    return rows;
}

std::string cell(const row& r, const std::string& name)
{
    auto at = r.find(name);
    return at == r.end() ? "" : at->second;
}

// A record's time: seconds, ".", milliseconds without leading zeros
// ("1600000000.5" is 5 ms past the second).
double record_time(const std::string& text)
{
    size_t dot = text.find('.');
    double seconds = atof(text.substr(0, dot).c_str());
    return dot == std::string::npos ? seconds : seconds + atoi(text.c_str() + dot + 1) / 1000.0;
}

std::string show(const row& r)
{
    std::string out;
    for (const auto& [name, value] : r)
        out += name + "=" + value + " ";
    return out;
}

// --- audio ---------------------------------------------------------------------

int alaw_to_linear(unsigned char a)
{
    a ^= 0x55;
    int t = (a & 0x0f) << 4;
    int seg = (a & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return (a & 0x80) ? t : -t;
}

std::string hex_bytes(const std::string& hex_with_colons)
{
    std::string bytes;
    std::string hex;
    for (char c : hex_with_colons)
        if (c != ':')
            hex += c;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The pitch of a 10 ms frame of PCMA from its zero crossings, 0 for
// silence.
int frame_pitch(const std::string& frame)
{
    int peak = 0, crossings = 0, last = 0;
    for (size_t i = 0; i < frame.size(); i++) {
        int s = alaw_to_linear(static_cast<unsigned char>(frame[i]));
        peak = std::max(peak, std::abs(s));
        if (i > 0 && ((last < 0) != (s < 0)))
            crossings++;
        last = s;
    }
    if (peak < 500)
        return 0;
    return crossings * 8000 / 2 / static_cast<int>(frame.size());
}

// Frames of a list of payloads whose pitch is within 15 % of hz.
size_t frames_at(const std::vector<std::string>& payloads, int hz)
{
    size_t n = 0;
    for (const std::string& p : payloads)
        for (size_t at = 0; at + 80 <= p.size(); at += 80) {
            int pitch = frame_pitch(p.substr(at, 80));
            n += pitch != 0 && std::abs(pitch - hz) * 100 <= hz * 15;
        }
    return n;
}

// One line of tshark's "-z rtp,streams".
struct rtp_stream {
    double start = 0, end = 0;
    int src_port = 0, dst_port = 0;
    long packets = 0, lost = 0;
};

std::vector<rtp_stream> rtp_streams(const std::string& report)
{
    std::vector<rtp_stream> out;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        rtp_stream s;
        std::string src, dst, ssrc, payload;
        if (!(f >> s.start >> s.end >> src >> s.src_port >> dst >> s.dst_port >> ssrc))
            continue;
        if (ssrc.rfind("0x", 0) != 0)
            continue;
        // The payload name may be two words ("g711A" or "ITU-T G.711 PCMA").
        std::vector<std::string> rest;
        for (std::string w; f >> w;)
            rest.push_back(w);
        for (size_t i = 0; i + 1 < rest.size(); i++) {
            char* end = nullptr;
            long packets = strtol(rest[i].c_str(), &end, 10);
            if (*end != 0 || rest[i + 1].empty())
                continue;
            char* end2 = nullptr;
            long lost = strtol(rest[i + 1].c_str(), &end2, 10);
            if (*end2 != 0)
                continue;
            s.packets = packets;
            s.lost = lost;
            break;
        }
        out.push_back(s);
    }
    return out;
}

// --- SIP traces ----------------------------------------------------------------

int status_code(const std::string& message)
{
    if (message.rfind("SIP/2.0 ", 0) != 0)
        return 0;
    return atoi(message.c_str() + 8);
}

std::string status_line(const std::string& message) { return message.substr(0, message.find_first_of("\r\n")); }

// The status codes received for the INVITE of that CSeq number, in order.
std::vector<int> invite_answers(const std::vector<std::string>& received, int cseq)
{
    std::vector<int> codes;
    for (const std::string& m : received)
        if (status_code(m) != 0 && sip_header(m, "CSeq") == std::to_string(cseq) + " INVITE")
            codes.push_back(status_code(m));
    return codes;
}

// The first request of that method, or "".
std::string first_request(const std::vector<std::string>& received, const std::string& method)
{
    for (const std::string& m : received)
        if (m.rfind(method + " ", 0) == 0)
            return m;
    return "";
}

// The length of the longest common subsequence: how many frames of sent
// arrived in their order, whatever stands between them.
size_t in_order(const std::vector<std::string>& sent, const std::vector<std::string>& got)
{
    std::vector<size_t> prev(got.size() + 1, 0), cur(got.size() + 1, 0);
    for (size_t i = 1; i <= sent.size(); i++) {
        for (size_t j = 1; j <= got.size(); j++)
            cur[j] = sent[i - 1] == got[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
        std::swap(prev, cur);
    }
    return prev[got.size()];
}

class AttendantCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("sipp") || !have("sox"))
            GTEST_SKIP() << "sipp or sox missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = locked_fresh_dir(dir_lock, "attendant_call");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audio_moh' '" + dir + "/audio_en'"));
        auto tone = [&](const std::string& file, int hz) {
            return run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/" + file + "' synth 4 sine " +
                          std::to_string(hz) + " vol 0.5");
        };
        ASSERT_TRUE(tone("audio_moh/noise.wav", NOISE_HZ));
        ASSERT_TRUE(tone("audio_en/ringback.wav", RINGBACK_HZ));
        ASSERT_TRUE(tone("audio_en/aa_no_answer.wav", OFFER_HZ));
        sip_port = free_loopback_port(SOCK_DGRAM);
        caller_port = free_loopback_port(SOCK_DGRAM);
        callee_port = free_loopback_port(SOCK_DGRAM);
        std::string settings = read_file(dir + "/pbx.xml");
        set_setting(settings, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port));
        set_setting(settings, "min_expires", "30");
        set_setting(settings, "max_expires", "3600");
        for (const auto& [name, value] : system_settings)
            set_setting(settings, name, value);
        write_text(dir + "/pbx.xml", settings);
        // Extension 101 is account 2, its row extensions/2.xml.
        std::string callee_row = read_file(dir + "/extensions/2.xml");
        for (const auto& [name, value] : callee_settings)
            callee_row.insert(callee_row.rfind("</row>"), "<" + name + ">" + value + "</" + name + ">");
        write_text(dir + "/extensions/2.xml", callee_row);
        unsetenv("TELSRVD_TEST_CALL_POLICY");
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", "5" }, err, DAEMON_START_MS))
            << err;
        // The SIP port opens once the threads run: retry 101's registration,
        // which also puts 101 at the called phone's port.
        bool up = false;
        for (int i = 0; i < 40 && !up; i++)
            up = sipp("attendant_register_callee.xml", "reg101", callee_port, "-m 1 -timeout 3s") == 0;
        ASSERT_TRUE(up) << report("reg101");
        ASSERT_EQ(sipp("attendant_register_caller.xml", "reg100", caller_port, "-m 1 -timeout 10s"), 0)
            << report("reg100");
    }
    void TearDown() override { EXPECT_EQ(stop_daemon(d, guard, err), "") << err; }

    // SIPp with the fixture's users.csv as injection file (the scenarios
    // pick their line); its output, errors and message trace are
    // <tag>.out, .err and .msg.
    std::string sipp_command(const std::string& scenario, const std::string& tag, int local_port,
                             const std::string& options, const std::string& ip = "127.0.0.1")
    {
        std::string path = scenario[0] == '/' ? scenario : source_dir() + "/tests/fixtures/sip/" + scenario;
        return "sipp -sf '" + path + "' -inf '" + dir +
               "/users.csv' -i " + ip + " -mi " + ip + " -p " + std::to_string(local_port) + " " + options +
               " -timeout_error -nostdin -trace_err -error_file " + dir + "/" + tag + ".err -trace_msg -message_file " +
               dir + "/" + tag + ".msg 127.0.0.1:" + std::to_string(sip_port) + " >" + dir + "/" + tag + ".out 2>&1";
    }
    int sipp(const std::string& scenario, const std::string& tag, int local_port, const std::string& options,
             const std::string& ip = "127.0.0.1")
    {
        unlink((dir + "/" + tag + ".msg").c_str());
        return system(sipp_command(scenario, tag, local_port, options, ip).c_str());
    }
    pid_t sipp_background(const std::string& scenario, const std::string& tag, int local_port,
                          const std::string& options)
    {
        unlink((dir + "/" + tag + ".msg").c_str());
        return start_shell(sipp_command(scenario, tag, local_port, options), guard);
    }
    // Waits for a background SIPp; its exit status, or -1 when it hung.
    int finish(pid_t pid, int timeout_ms) { return exit_code_within(pid, timeout_ms, guard); }
    std::string report(const std::string& tag)
    {
        return read_file(dir + "/" + tag + ".out") + read_file(dir + "/" + tag + ".err");
    }
    std::vector<std::string> received(const std::string& tag)
    {
        return sipp_received_messages(read_file(dir + "/" + tag + ".msg"));
    }

    // tshark on loopback (tests/capture_util.h).
    bool start_capture(const std::string& filter, const std::string& pcap, pid_t& tshark)
    {
        return start_loopback_capture(filter, pcap, dir + "/tshark.err", 120, guard, tshark);
    }
    void stop_capture(pid_t tshark, const std::string& pcap)
    {
        EXPECT_TRUE(loopback_capture_caught_up(pcap));
        kill(tshark, SIGINT);
        int status = 0;
        if (wait_for_exit(tshark, status, 60000))
            guard.reaped(tshark);
    }

    // The rows of the call-record tables once the call's record is written.
    std::vector<row> wait_for_rows(const std::string& folder, size_t count)
    {
        std::vector<row> rows;
        for (int i = 0; i < 100; i++) {
            rows = table_rows(dir + "/" + folder);
            if (rows.size() >= count)
                break;
            usleep(100000);
        }
        return rows;
    }

    void milestone_call(bool caller_hangs_up, int ringing_code);

    std::vector<std::pair<std::string, std::string>> system_settings, callee_settings;
    std::string dir, err;
    int sip_port = 0, caller_port = 0, callee_port = 0;
    folder_lock dir_lock; // let go after the daemon and peers stop
    spawned d;
    process_guard guard;
};

class AttendantCallRing180 : public AttendantCall {
protected:
    void SetUp() override
    {
        system_settings = { { "ring180", "true" } };
        AttendantCall::SetUp();
    }
};

// The failure rows: 101 has no mailbox, rings 5 s, no camp-on.
class AttendantCallFails : public AttendantCall {
protected:
    void SetUp() override
    {
        system_settings = { { "camp_enabled", "false" } };
        callee_settings = { { "mb_enable", "false" }, { "cfn_timeout", "5" } };
        AttendantCall::SetUp();
    }
};

// The same with camp-on allowed (the default).
class AttendantCallCampOn : public AttendantCall {
protected:
    void SetUp() override
    {
        callee_settings = { { "mb_enable", "false" }, { "cfn_timeout", "5" } };
        AttendantCall::SetUp();
    }
};

void AttendantCall::milestone_call(bool caller_hangs_up, int ringing_code)
{
    if (!have("tshark") || access(SAMPLE, R_OK) != 0)
        GTEST_SKIP() << "tshark or sip-tester's g711a.pcap missing";
    int caller_media = free_loopback_port(SOCK_DGRAM);
    int callee_media = free_loopback_port(SOCK_DGRAM);
    std::string pcap = dir + "/call.pcap";
    pid_t tshark = 0;
    ASSERT_TRUE(start_capture("udp port " + std::to_string(sip_port) + " or udp port " + std::to_string(caller_media) +
                                  " or udp port " + std::to_string(callee_media),
                              pcap, tshark))
        << read_file(dir + "/tshark.err");
    pid_t callee = sipp_background(caller_hangs_up ? "attendant_callee.xml" : "attendant_callee_hangs_up.xml",
                                   "callee", callee_port,
                                   "-m 1 -timeout 60s -rtp_echo -mp " + std::to_string(callee_media));
    ASSERT_TRUE(wait_for_udp_port(callee_port));
    int caller = sipp(caller_hangs_up ? "attendant_caller.xml" : "attendant_caller_hears_bye.xml", "caller",
                      caller_port, "-m 1 -s 101 -timeout 60s -mp " + std::to_string(caller_media));
    EXPECT_EQ(caller, 0) << report("caller");
    EXPECT_EQ(finish(callee, 70000), 0) << report("callee");
    stop_capture(tshark, pcap);

    // 100's side: the challenge, then ringing with early media, then the answer.
    std::vector<std::string> at_caller = received("caller");
    EXPECT_EQ(invite_answers(at_caller, 1), (std::vector<int>{ 100, 401 }));
    std::vector<int> answers = invite_answers(at_caller, 2);
    std::vector<int> without_trying;
    for (int code : answers)
        if (code != 100)
            without_trying.push_back(code);
    EXPECT_EQ(without_trying, (std::vector<int>{ ringing_code, 200 })) << read_file(dir + "/caller.msg");
    for (const std::string& m : at_caller) {
        if (status_code(m) == 183) {
            EXPECT_NE(sip_body(m).find("m=audio "), std::string::npos) << m;
        }
    }
    // The hang-up: the side that did not hang up got the BYE (the
    // scenarios insist on it and on the 200).
    std::vector<std::string> at_callee = received("callee");
    EXPECT_EQ(!first_request(at_callee, "BYE").empty(), caller_hangs_up);
    EXPECT_EQ(!first_request(at_caller, "BYE").empty(), !caller_hangs_up);

    // The packets: when the answer reached 100, and the RTP each way.
    std::string decode = " -d udp.port==" + std::to_string(sip_port) + ",sip -d udp.port==" +
                         std::to_string(caller_media) + ",rtp -d udp.port==" + std::to_string(callee_media) + ",rtp";
    std::string tshark_read = "tshark -r '" + pcap + "'" + decode;
    double answered = atof(run_output(tshark_read + " -Y 'sip.Status-Code == 200 && sip.CSeq.method == \"INVITE\" && "
                                                    "udp.dstport == " + std::to_string(caller_port) +
                                      "' -T fields -e frame.time_epoch 2>/dev/null")
                               .c_str());
    ASSERT_GT(answered, 0) << "no 200 to the caller in the capture";
    std::vector<std::string> early, late;
    {
        std::istringstream lines(run_output(tshark_read + " -Y 'rtp && udp.dstport == " + std::to_string(caller_media) +
                                            "' -T fields -e frame.time_epoch -e rtp.payload 2>/dev/null"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream f(line);
            double t;
            std::string payload;
            if (!(f >> t >> payload))
                continue;
            (t < answered ? early : late).push_back(hex_bytes(payload));
        }
    }
    // 2 s of ringing: with 183 the ringback tone, not the noise; a 180
    // carries no answer, so no media comes before the 200.
    size_t ringback = frames_at(early, RINGBACK_HZ);
    if (ringing_code == 183) {
        EXPECT_GE(ringback, 100u) << early.size() << " packets before the answer";
        EXPECT_LE(frames_at(early, NOISE_HZ) * 10, ringback);
    } else {
        EXPECT_EQ(early.size(), 0u);
    }

    auto frames = [&](const std::string& filter) {
        return pcma_frames(run_output(tshark_read + " -Y 'rtp && " + filter + "' -T fields -e rtp.payload 2>/dev/null"));
    };
    std::vector<std::string> sample = pcma_frames(
        run_output("tshark -r '" + std::string(SAMPLE) + "' -d udp.port==2006,rtp -Y rtp -T fields -e rtp.payload 2>/dev/null"));
    ASSERT_GE(sample.size(), 600u);
    std::vector<std::string> spoken = frames("udp.srcport == " + std::to_string(caller_media));
    std::vector<std::string> heard = frames("udp.dstport == " + std::to_string(callee_media));
    std::vector<std::string> echoed = frames("udp.srcport == " + std::to_string(callee_media));
    EXPECT_TRUE(spoken == sample) << spoken.size() << " frames spoken of " << sample.size();
    // What reaches 101 is the sample, frame for frame and in order; the
    // daemon's own fill (silence) may stand between.
    size_t matched = in_order(sample, heard);
    std::set<std::string> in_sample(sample.begin(), sample.end());
    size_t foreign = 0;
    for (const std::string& f : heard)
        foreign += in_sample.count(f) == 0 && frame_pitch(hex_bytes(f)) != 0;
    EXPECT_EQ(foreign, 0u) << "frames at 101 that are neither the sample nor silence";
    printf("frames: sample %zu, heard at 101 %zu (%zu of the sample in order), echoed %zu, "
           "before the answer %zu packets (%zu frames of ringback)\n",
           sample.size(), heard.size(), matched, echoed.size(), early.size(), ringback);
    // Under the sanitizers' load SIPp's player can stall and then burst,
    // and the relay drops a packet of the burst it cannot place: at least
    // 95 % of the frames, in order (every one on a quiet machine).
    EXPECT_GE(matched * 100, sample.size() * 95) << matched << " frames of the sample reached 101 in order";
    // And the sample comes back to 100 in order through 101's echo (behind
    // the ringback), with the same bound. The daemon's fill that 101 echoes
    // may miss a round of the relay when two packets come in one (seen at
    // the join); that is counted, not taken for a fault.
    EXPECT_GE(echoed.size() * 100, sample.size() * 95) << echoed.size() << " frames echoed by 101";
    std::vector<std::string> back = frames("udp.dstport == " + std::to_string(caller_media));
    size_t round_trip = in_order(sample, back);
    printf("echo: %zu frames, %zu reached 100 in order; the sample's round trip: %zu frames\n", echoed.size(),
           in_order(echoed, back), round_trip);
    EXPECT_GE(round_trip * 100, sample.size() * 95) << round_trip << " frames of the sample back at 100 in order";

    // No loss either way: each stream of the bridged call runs at least 5 s
    // with every sequence number there.
    std::vector<rtp_stream> streams = rtp_streams(run_output(tshark_read + " -q -z rtp,streams 2>/dev/null"));
    auto stream = [&](bool to, int port) -> const rtp_stream* {
        const rtp_stream* best = nullptr;
        for (const rtp_stream& s : streams)
            if ((to ? s.dst_port : s.src_port) == port && (best == nullptr || s.packets > best->packets))
                best = &s;
        return best;
    };
    struct {
        const char* name;
        bool to;
        int port;
    } ways[] = {
        { "100 to the daemon", false, caller_media },
        { "the daemon to 101", true, callee_media },
        { "101 to the daemon", false, callee_media },
        { "the daemon to 100", true, caller_media },
    };
    for (const auto& w : ways) {
        const rtp_stream* s = stream(w.to, w.port);
        ASSERT_NE(s, nullptr) << w.name;
        EXPECT_GE(s->end - s->start, 5.0) << w.name;
        EXPECT_EQ(s->lost, 0) << w.name << ": " << s->packets << " packets";
        printf("%s: %ld packets over %.2f s, %ld lost\n", w.name, s->packets, s->end - s->start, s->lost);
    }

    // The records: the call's "cdr" row and the attendant's "cdri" row.
    std::vector<row> cdrs = wait_for_rows("cdr", 1);
    ASSERT_EQ(cdrs.size(), 1u);
    const row& cdr = cdrs[0];
    printf("cdr: %s\n", show(cdr).c_str());
    EXPECT_NE(cell(cdr, "f").find("100"), std::string::npos) << show(cdr);
    EXPECT_NE(cell(cdr, "t").find("101"), std::string::npos) << show(cdr);
    // Start, answer (101 rang 2 s) and end (7.6 s of sample later).
    double t0 = record_time(cell(cdr, "t0")), t1 = record_time(cell(cdr, "t1")), t2 = record_time(cell(cdr, "t2"));
    EXPECT_GT(t0, 0) << show(cdr);
    EXPECT_GE(t1 - t0, 2.0) << show(cdr);
    EXPECT_GE(t2 - t1, 7.0) << show(cdr);
    std::vector<row> cdris = wait_for_rows("cdri", 1);
    ASSERT_EQ(cdris.size(), 1u);
    EXPECT_EQ(cell(cdris[0], "c"), "200") << show(cdris[0]);
    EXPECT_GE(atoi(cell(cdris[0], "dr").c_str()), 2000) << show(cdris[0]);
    EXPECT_GE(atoi(cell(cdris[0], "dt").c_str()), 7000) << show(cdris[0]);
    printf("cdri: %s\n", show(cdris[0]).c_str());
}

} // namespace

TEST_F(AttendantCall, CallerHangsUp) { milestone_call(true, 183); }

TEST_F(AttendantCall, CalledPhoneHangsUp) { milestone_call(false, 183); }

TEST_F(AttendantCallRing180, RingingIs180WithTheSetting) { milestone_call(true, 180); }

namespace {

// The caller's final answer to its authorised INVITE ("" when none).
std::string final_answer(const std::vector<std::string>& received)
{
    std::string last;
    for (const std::string& m : received)
        if (status_code(m) >= 200 && sip_header(m, "CSeq") == "2 INVITE")
            last = status_line(m);
    return last;
}

double seconds_since(const timespec& start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

} // namespace

// What the caller hears when the called phone refuses or the number is
// nobody's. 101 has no mailbox and camp-on is off, so the failure reaches
// the caller.
TEST_F(AttendantCallFails, RefusalsReachTheCaller)
{
    const struct {
        const char* name;
        const char* number;
        const char* code;   // the called phone's answer; nullptr: not rung
        const char* reason;
        const char* want;
    } cases[] = {
        { "busy", "101", "486", "Busy Here", "SIP/2.0 486 Busy Here" },
        { "unavailable", "101", "480", "Temporarily Unavailable", "SIP/2.0 480 Temporarily Unavailable" },
        { "not found at the phone", "101", "404", "Not Found", "SIP/2.0 480 Temporarily Unavailable" },
        { "unknown number", "555", nullptr, nullptr, "SIP/2.0 404 Not Found" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t callee = 0;
        if (c.code != nullptr) {
            // SIPp takes no keyword in a status line: a copy with this case's.
            std::string scenario = read_file(source_dir() + "/tests/fixtures/sip/attendant_callee_refuses.xml");
            size_t at = scenario.find("SIP/2.0 486 Busy Here");
            ASSERT_NE(at, std::string::npos);
            scenario.replace(at, 21, std::string("SIP/2.0 ") + c.code + " " + c.reason);
            write_text(dir + "/refuses.xml", scenario);
            callee = sipp_background(dir + "/refuses.xml", "callee", callee_port, "-m 1 -timeout 30s");
            ASSERT_TRUE(wait_for_udp_port(callee_port));
        }
        EXPECT_EQ(sipp("attendant_caller_fails.xml", "caller", caller_port,
                       std::string("-m 1 -timeout 30s -s ") + c.number),
                  0)
            << report("caller");
        EXPECT_EQ(final_answer(received("caller")), c.want) << read_file(dir + "/caller.msg");
        if (callee != 0) {
            EXPECT_EQ(finish(callee, 40000), 0) << report("callee");
            EXPECT_NE(first_request(received("callee"), "INVITE"), "");
        }
    }
    read_to_end(d.err_fd, err, 500);
    EXPECT_NE(err.find("Busy: Not accepting this call"), std::string::npos);
}

// Nobody answers: after "cfn_timeout" (5 s) the phone gets CANCEL and the
// caller 408.
TEST_F(AttendantCallFails, NoAnswerEndsWith408)
{
    pid_t callee = sipp_background("callee_ringing.xml", "callee", callee_port, "-m 1 -timeout 40s");
    ASSERT_TRUE(wait_for_udp_port(callee_port));
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    EXPECT_EQ(sipp("attendant_caller_fails.xml", "caller", caller_port, "-m 1 -timeout 40s -s 101"), 0)
        << report("caller");
    double took = seconds_since(start);
    EXPECT_EQ(final_answer(received("caller")), "SIP/2.0 408 Request Timeout") << read_file(dir + "/caller.msg");
    EXPECT_GE(took, 5.0);
    EXPECT_LT(took, 30.0);
    EXPECT_EQ(finish(callee, 40000), 0) << report("callee");
    EXPECT_NE(first_request(received("callee"), "CANCEL"), "");
}

// The caller gives up while 101 rings: 101 gets CANCEL, and the
// attendant's record says 487 and "missed".
TEST_F(AttendantCallFails, CallerCancelsWhileRinging)
{
    pid_t callee = sipp_background("callee_ringing.xml", "callee", callee_port, "-m 1 -timeout 40s");
    ASSERT_TRUE(wait_for_udp_port(callee_port));
    EXPECT_EQ(sipp("attendant_caller_cancels.xml", "caller", caller_port, "-m 1 -timeout 30s -s 101"), 0)
        << report("caller");
    EXPECT_EQ(finish(callee, 40000), 0) << report("callee");
    EXPECT_NE(first_request(received("callee"), "CANCEL"), "");
    std::vector<row> cdris = wait_for_rows("cdri", 1);
    ASSERT_EQ(cdris.size(), 1u);
    EXPECT_EQ(cell(cdris[0], "c"), "487") << show(cdris[0]);
    EXPECT_EQ(cell(cdris[0], "r"), "missed") << show(cdris[0]);
}

// 101 registered from two ports: the first to answer takes the call, the
// other phone gets CANCEL saying the call was completed elsewhere.
TEST_F(AttendantCallFails, SecondPhoneIsCancelledWhenTheFirstAnswers)
{
    int second_port = free_loopback_port(SOCK_DGRAM);
    ASSERT_EQ(sipp("attendant_register_callee.xml", "reg101b", second_port, "-m 1 -timeout 10s"), 0)
        << report("reg101b");
    int media = free_loopback_port(SOCK_DGRAM);
    pid_t answering = sipp_background("attendant_callee.xml", "callee", callee_port,
                                      "-m 1 -timeout 40s -mp " + std::to_string(media));
    pid_t ringing = sipp_background("callee_ringing.xml", "second", second_port, "-m 1 -timeout 40s");
    ASSERT_TRUE(wait_for_udp_port(callee_port));
    ASSERT_TRUE(wait_for_udp_port(second_port));
    EXPECT_EQ(sipp("attendant_caller_brief.xml", "caller", caller_port, "-m 1 -timeout 30s -s 101"), 0)
        << report("caller");
    EXPECT_EQ(finish(answering, 40000), 0) << report("callee");
    EXPECT_EQ(finish(ringing, 40000), 0) << report("second");
    std::string cancel = first_request(received("second"), "CANCEL");
    ASSERT_NE(cancel, "") << read_file(dir + "/second.msg");
    EXPECT_EQ(sip_header(cancel, "Reason"), "SIP;cause=200;text=\"Call completed elsewhere\"") << cancel;
}

// With camp-on allowed, a call nobody answers is answered by the daemon,
// which offers the callback: the caller hears the ringback, then the
// no-answer prompt.
TEST_F(AttendantCallCampOn, NoAnswerOffersTheCallback)
{
    if (!have("tshark"))
        GTEST_SKIP() << "tshark missing";
    int caller_media = free_loopback_port(SOCK_DGRAM);
    std::string pcap = dir + "/call.pcap";
    pid_t tshark = 0;
    ASSERT_TRUE(start_capture("udp port " + std::to_string(caller_media), pcap, tshark))
        << read_file(dir + "/tshark.err");
    pid_t callee = sipp_background("callee_ringing.xml", "callee", callee_port, "-m 1 -timeout 40s");
    ASSERT_TRUE(wait_for_udp_port(callee_port));
    EXPECT_EQ(sipp("attendant_caller_brief.xml", "caller", caller_port,
                   "-m 1 -timeout 40s -s 101 -mp " + std::to_string(caller_media)),
              0)
        << report("caller");
    EXPECT_EQ(finish(callee, 40000), 0) << report("callee");
    EXPECT_NE(first_request(received("callee"), "CANCEL"), "");
    stop_capture(tshark, pcap);
    std::vector<std::string> payloads;
    {
        std::istringstream lines(run_output("tshark -r '" + pcap + "' -d udp.port==" + std::to_string(caller_media) +
                                            ",rtp -Y 'rtp && udp.dstport == " + std::to_string(caller_media) +
                                            "' -T fields -e rtp.payload 2>/dev/null"));
        for (std::string line; std::getline(lines, line);)
            payloads.push_back(hex_bytes(line));
    }
    EXPECT_GE(frames_at(payloads, RINGBACK_HZ), 100u);
    EXPECT_GE(frames_at(payloads, OFFER_HZ), 100u);
}

// An idle phone that rejects is not offered camp-on (the failed leg does
// not make it busy): the caller gets the 486.
TEST_F(AttendantCallCampOn, IdlePhoneThatRejectsIsNotCampedOn)
{
    pid_t callee = sipp_background("attendant_callee_refuses.xml", "callee", callee_port, "-m 1 -timeout 30s");
    ASSERT_TRUE(wait_for_udp_port(callee_port));
    EXPECT_EQ(sipp("attendant_caller_fails.xml", "caller", caller_port, "-m 1 -timeout 30s -s 101"), 0)
        << report("caller");
    EXPECT_EQ(final_answer(received("caller")), "SIP/2.0 486 Busy Here") << read_file(dir + "/caller.msg");
    EXPECT_EQ(finish(callee, 40000), 0) << report("callee");
}
