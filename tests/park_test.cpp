// Call park through the built daemon with SIPp as the phones of the
// one-domain fixture and an orbit account 700 in the copy: 100 calls 101
// (A, streaming 440 Hz) and holds it, then dials the park code; A is
// parked and hears the music on hold (a 1 kHz sox file). 102 (C, streaming
// 600 Hz) dials the retrieve code with the orbit and talks to A. tshark
// captures the RTP the daemon sends A and C. A second test keeps the
// parker busy in another call when the reminder comes: the reminder is
// retried, and rings the parker once that call ended. The pickup code
// takes a call ringing elsewhere, the listen-in code joins a supervisor to
// a running call unheard, and the barge code joins one heard by both.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/baresip_util.h"
#include "tests/capture_util.h"
#include "tests/daemon_util.h"

namespace {

constexpr int parked_hz = 440, retriever_hz = 600, music_hz = 1000, caller_hz = 800,
              transferred_hz = 2500, dingdong_hz = 3300, prompt_hz = 2900, gong_hz = 3700;

class Park : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("sipp") || !have("sox") || !have("tshark"))
            GTEST_SKIP() << "sipp, sox or tshark missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = locked_fresh_dir(dir_lock, std::string("park_") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        sip_port = free_loopback_port(SOCK_DGRAM);
        std::string settings = read_file(dir + "/pbx.xml");
        set_setting(settings, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port));
        set_setting(settings, "min_expires", "30");
        set_setting(settings, "max_expires", "3600");
        std::ofstream(dir + "/pbx.xml", std::ios::trunc) << settings;
        add_columns("domains/1.xml", "<code_park>*85</code_park><code_retrieve>*86</code_retrieve>"
                                     "<code_pickup>*87</code_pickup><code_listen>*83</code_listen>"
                                     "<code_transfer>*77</code_transfer><code_barge>*84</code_barge>"
                                     "<code_cm>*89</code_cm><code_connect>*88</code_connect>"
                                     "<orbits>700</orbits>");
        // 102 may listen in and barge in on 101 (account 2); 103 may not.
        add_columns("extensions/3.xml", "<listen>101</listen><barge>101</barge>");
        // The orbit 700: its "orbits" row, its account and its name.
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/orbits' '" + dir + "/audio_moh' '" + dir + "/audio_en'"));
        std::ofstream(dir + "/orbits/index.txt") << "2";
        write_row("orbits/1.xml", "<name>700</name><reminder>" + reminder + "</reminder>");
        std::ofstream(dir + "/users/index.txt", std::ios::trunc) << "103";
        write_row("users/102.xml", "<alias>102</alias><domain>1</domain><id>1</id><type>orbits</type>");
        std::ofstream(dir + "/user_alias/index.txt", std::ios::trunc) << "103";
        write_row("user_alias/102.xml", "<domain>1</domain><name>700</name><type>acc</type><user>102</user>");
        // The domain's music on hold, and short prompts for the park code.
        write_row("mohs/1.xml", "<file>tone1k.wav</file><name>tone</name><type>file</type>");
        ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/audio_moh/tone1k.wav' synth 60 sine " +
                           std::to_string(music_hz) + " vol 0.5"));
        for (const char* prompt : { "code_park", "bi_7", "bi_0", "code_unavailable", "code_park_failed" })
            ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/audio_en/" + prompt +
                               ".wav' synth 0.3 sine 2900 vol 0.5"));
        ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/audio_moh/bi_gong1.wav' synth 1 sine " +
                           std::to_string(gong_hz) + " vol 0.5"));
        ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/audio_moh/dingdong.wav' synth 1 sine " +
                           std::to_string(dingdong_hz) + " vol 0.5"));
        ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/audio_en/code_transfered.wav' synth 2 sine " +
                           std::to_string(transferred_hz) + " vol 0.5"));
        for (auto [file, hz] : { std::pair{ "transferee.ul", parked_hz }, std::pair{ "target.ul", retriever_hz },
                                 std::pair{ "caller.ul", caller_hz } })
            ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -t ul '" + dir + "/" + file + "' synth 60 sine " +
                               std::to_string(hz) + " vol 0.5"));
        for (int& p : ports)
            p = free_loopback_port(SOCK_DGRAM);
        media_low = free_loopback_ports(12);
        ASSERT_GT(media_low, 0);
        unsetenv("TELSRVD_TEST_CALL_POLICY");
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", "7" }, err, DAEMON_START_MS))
            << err;
        // The SIP port opens once the threads run: the first registration
        // is retried.
        bool up = false;
        for (int i = 0; i < 40 && !up; i++)
            up = sipp("transfer_register.xml", "reg101", ports[1], "101", "-m 1 -timeout 3s") == 0;
        ASSERT_TRUE(up) << read_file(dir + "/reg101.out");
    }
    void TearDown() override
    {
        if (d.pid <= 0)
            return;
        std::string report = stop_daemon(d, guard, err);
        std::ofstream(dir + "/daemon.log") << err;
        EXPECT_EQ(report, "") << err;
    }
    void add_columns(const std::string& file, const std::string& columns)
    {
        ASSERT_TRUE(::add_columns(dir + "/" + file, columns)) << file;
    }
    void write_row(const std::string& file, const std::string& columns) { put_row(dir + "/" + file, columns); }
    std::string password_of(const std::string& ext)
    {
        std::string line = users_csv_line(dir, ext);
        return line.empty() ? "" : line.substr(line.rfind(';') + 1);
    }
    std::string sipp_command(const std::string& scenario, const std::string& tag, int port, const std::string& ext,
                             const std::string& options)
    {
        std::string path = scenario[0] == '/' ? scenario : source_dir() + "/tests/fixtures/sip/" + scenario;
        // Its warnings go apart: written into the screen they can split the
        // counts read below.
        return "cd '" + dir + "' && sipp -sf '" + path + "' -key ext " + ext + " -au " + ext + " -ap " +
               password_of(ext) + " -i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(port) + " " + options +
               " -timeout_error -nostdin -trace_err -error_file '" + dir + "/" + tag + ".err' -trace_msg -message_file '" +
               dir + "/" + tag + ".msg' 127.0.0.1:" +
               std::to_string(sip_port) + " >'" + dir + "/" + tag + ".out' 2>'" + dir + "/" + tag + ".stderr'";
    }
    // 0 when SIPp counted its one call successful. Its exit status is no
    // guide: under load its watchdog warnings alone make it 255.
    int sipp(const std::string& scenario, const std::string& tag, int port, const std::string& ext,
             const std::string& options)
    {
        unlink((dir + "/" + tag + ".msg").c_str());
        system(sipp_command(scenario, tag, port, ext, options).c_str());
        return succeeded(tag) ? 0 : 1;
    }
    bool succeeded(const std::string& tag)
    {
        std::istringstream in(read_file(dir + "/" + tag + ".out"));
        std::string successful, failed;
        for (std::string line; std::getline(in, line);) {
            if (line.find("Successful call") != std::string::npos)
                successful = line.substr(line.rfind('|') + 1);
            else if (line.find("Failed call") != std::string::npos)
                failed = line.substr(line.rfind('|') + 1);
        }
        return !successful.empty() && std::stoi(successful) == 1 && !failed.empty() && std::stoi(failed) == 0;
    }
    pid_t sipp_background(const std::string& scenario, const std::string& tag, int port, const std::string& ext,
                          const std::string& options)
    {
        unlink((dir + "/" + tag + ".msg").c_str());
        return start_shell(sipp_command(scenario, tag, port, ext, options), guard);
    }
    // A scenario of tests/fixtures/sip/ with texts replaced, in the copy.
    std::string scenario_copy(const std::string& name,
                              const std::vector<std::pair<std::string, std::string>>& edits)
    {
        std::string text = read_file(source_dir() + "/tests/fixtures/sip/" + name);
        for (const auto& [from, to] : edits)
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        std::string path = dir + "/copy_" + std::to_string(++copies) + "_" + name;
        std::ofstream(path, std::ios::trunc) << text;
        return path;
    }
    // 0 once a background SIPp ended with its call successful.
    int finish(pid_t pid, const std::string& tag, int timeout_ms)
    {
        int status = 0;
        if (!wait_for_exit_reading(pid, status, timeout_ms, guard, d.err_fd, err))
            return -1;
        return succeeded(tag) ? 0 : 1;
    }
    std::vector<std::string> trace(const std::string& tag)
    {
        return sipp_received_messages(read_file(dir + "/" + tag + ".msg"));
    }
    // Whether the trace holds a message that starts with the text, waiting.
    bool received(const std::string& tag, const std::string& start, const std::string& cseq, int timeout_ms)
    {
        for (int waited = 0; waited < timeout_ms; waited += 100) {
            for (const std::string& m : trace(tag))
                if (m.rfind(start, 0) == 0 && (cseq.empty() || sip_header(m, "CSeq") == cseq))
                    return true;
            read_until(d.err_fd, err, "\x01never\x01", 1, 100);
        }
        return false;
    }
    bool logged(const std::string& text, int timeout_ms)
    {
        return log_shows(d.err_fd, err, text, timeout_ms);
    }
    bool start_capture(const std::string& filter, const std::string& pcap, pid_t& tshark)
    {
        return start_loopback_capture(filter, pcap, pcap + ".err", 180, guard, tshark);
    }
    void stop_capture(pid_t tshark)
    {
        kill(tshark, SIGINT);
        int status = 0;
        EXPECT_TRUE(wait_for_exit(tshark, status, 60000));
        guard.reaped(tshark);
    }
    // The shell command that prints the PCMU payloads sent to the port,
    // one packet a line in hex.
    static std::string pcmu_payloads(const std::string& pcap, int port)
    {
        return "tshark -r '" + pcap + "' -d 'udp.port==" + std::to_string(port) +
               ",rtp' -Y 'rtp && rtp.p_type == 0 && udp.dstport == " + std::to_string(port) +
               "' -T fields -e rtp.payload 2>/dev/null";
    }
    // The quarter seconds of PCMU sent to the port that are at the tone
    // (within 15 Hz), and each quarter's frequency.
    std::pair<size_t, std::string> heard(const std::string& pcap, int port, int hz)
    {
        std::string cmd = pcmu_payloads(pcap, port) + " | " + python + " '" + source_dir() +
                          "/tests/fixtures/sip/hold_music_levels.py' --ulaw";
        std::istringstream in(run(cmd));
        int rate = 0;
        in >> rate;
        size_t at = 0;
        std::string all;
        for (std::string v; in >> v;) {
            int q = v == "-" ? -1 : std::stoi(v.substr(0, v.find(':')));
            at += q >= 0 && std::abs(q - hz) <= 15;
            all += std::to_string(q) + " ";
        }
        return { at, all };
    }
    // The quarter seconds of PCMU sent to the port in which the tone (within
    // 10 Hz) holds at least a sixth of the power: a mix of several voices
    // shows each of them, where the dominant frequency shows one.
    size_t mixed_in(const std::string& pcap, int port, int hz)
    {
        std::ofstream(dir + "/share.py") << R"(import sys, numpy
hz = float(sys.argv[1])
data = bytes.fromhex("".join(l.strip().replace(":", "") for l in sys.stdin))
u = ~numpy.frombuffer(data, dtype=numpy.uint8).astype(numpy.int32) & 0xFF
m = (((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 0x07)
x = numpy.where(u & 0x80, 0x84 - m, m - 0x84).astype(float)
n = 0
for at in range(0, len(x) - 2000 + 1, 2000):
    p = numpy.abs(numpy.fft.rfft(x[at:at + 2000])) ** 2
    f = numpy.fft.rfftfreq(2000, 1 / 8000.0)
    total = p[1:].sum()
    if total > 2000 * 300 * 300 and p[numpy.abs(f - hz) <= 10].sum() >= total / 6:
        n += 1
print(n)
)";
        std::string cmd = pcmu_payloads(pcap, port) + " | " + python + " '" + dir + "/share.py' " + std::to_string(hz);
        return static_cast<size_t>(std::atoi(run(cmd).c_str()));
    }
    int parked_media() const { return media_low; }
    int retriever_media() const { return media_low + 4; } // SIPp binds 4 ports from -mp on
    int caller_media() const { return media_low + 8; }
    std::string media_filter() const
    {
        return "udp dst port " + std::to_string(parked_media()) + " or udp dst port " +
               std::to_string(retriever_media()) + " or udp dst port " + std::to_string(caller_media());
    }

    std::string reminder = "false";
    int copies = 0;
    std::string python = numpy_python(), dir, err;
    int media_low = 0, sip_port = 0;
    int ports[4] = {}; // the parker's held call, 101, the parker's code call, 102
    folder_lock dir_lock;
    spawned d;
    process_guard guard;
};

} // namespace

TEST_F(Park, ParkedCallHearsMusicAndIsRetrievedByAnotherExtension)
{
    std::string pcap = dir + "/park.pcap";
    pid_t tshark = -1;
    ASSERT_TRUE(start_capture("udp dst port " + std::to_string(parked_media()) + " or udp dst port " +
                                  std::to_string(retriever_media()),
                              pcap, tshark))
        << read_file(pcap + ".err");
    pid_t parked = sipp_background("transfer_transferee.xml", "a", ports[1], "101",
                                   "-m 1 -timeout 60s -mp " + std::to_string(parked_media()));
    pid_t holder = sipp_background("park_holder.xml", "hold", ports[0], "100", "-m 1 -timeout 60s -s 101");
    ASSERT_TRUE(received("hold", "SIP/2.0 200 ", "3 INVITE", 20000)) << read_file(dir + "/hold.out") << err;
    // The parker dials the park code from a second phone of 100.
    EXPECT_EQ(sipp("code_caller_waits.xml", "park", ports[2], "100", "-m 1 -timeout 60s -s '*85'"), 0)
        << read_file(dir + "/park.out") << err;
    EXPECT_TRUE(logged("Park call from user 100", 30000)) << err;
    // Parking ended the parker's held leg.
    EXPECT_EQ(finish(holder, "hold", 30000), 0) << read_file(dir + "/hold.out") << read_file(dir + "/hold.msg");

    // 102 takes the call out of the orbit and talks to 101 for 8 s.
    EXPECT_EQ(sipp("code_caller_talks.xml", "c", ports[3], "102",
                   "-m 1 -timeout 60s -s '*86700' -mp " + std::to_string(retriever_media())),
              0)
        << read_file(dir + "/c.out") << read_file(dir + "/c.msg") << err;
    EXPECT_EQ(finish(parked, "a", 30000), 0) << read_file(dir + "/a.out") << read_file(dir + "/a.msg");
    stop_capture(tshark);
    if (python.empty()) {
        printf("python3 with numpy missing: the audio is not checked\n");
        return;
    }
    auto [music, parked_list] = heard(pcap, parked_media(), music_hz);
    EXPECT_GE(music, 4u) << "101 hears the music: " << parked_list;
    auto [from_retriever, parked_list2] = heard(pcap, parked_media(), retriever_hz);
    EXPECT_GE(from_retriever, 8u) << "101 hears 102: " << parked_list2;
    auto [from_parked, retriever_list] = heard(pcap, retriever_media(), parked_hz);
    EXPECT_GE(from_parked, 8u) << "102 hears 101: " << retriever_list;
}

class ParkReminder : public Park {
protected:
    ParkReminder() { reminder = "5"; }
};

// The parker talks to 103 when the reminder falls due: the reminder says so
// and tries again 20 s later, and by then the parker is free and is rung
// with the parked party as the caller.
TEST_F(ParkReminder, BusyParkerIsRemindedOnceFree)
{
    int parker_phone = free_loopback_port(SOCK_DGRAM);
    int busy_peer = free_loopback_port(SOCK_DGRAM);
    int busy_caller = free_loopback_port(SOCK_DGRAM);
    ASSERT_EQ(sipp("transfer_register.xml", "reg100", parker_phone, "100", "-m 1 -timeout 10s"), 0)
        << read_file(dir + "/reg100.out");
    ASSERT_EQ(sipp("transfer_register.xml", "reg103", busy_peer, "103", "-m 1 -timeout 10s"), 0)
        << read_file(dir + "/reg103.out");
    pid_t parked = sipp_background("transfer_transferee.xml", "a", ports[1], "101", "-m 1 -timeout 90s");
    pid_t holder = sipp_background("park_holder.xml", "hold", ports[0], "100", "-m 1 -timeout 60s -s 101");
    ASSERT_TRUE(received("hold", "SIP/2.0 200 ", "3 INVITE", 20000)) << read_file(dir + "/hold.out") << err;
    // The parker's other call, which outlasts the reminder's first try.
    pid_t peer = sipp_background("transfer_transferee.xml", "peer", busy_peer, "103", "-m 1 -timeout 60s");
    pid_t busy = sipp_background(scenario_copy("code_caller_talks.xml", { { "timeout=\"8000\"", "timeout=\"15000\"" } }),
                                 "busy", busy_caller, "100", "-m 1 -timeout 60s -s 103");
    ASSERT_TRUE(received("busy", "SIP/2.0 200 ", "2 INVITE", 20000)) << read_file(dir + "/busy.out") << err;
    pid_t ringing = sipp_background("transfer_transferee.xml", "ring", parker_phone, "100", "-m 1 -timeout 90s");
    EXPECT_EQ(sipp("code_caller_waits.xml", "park", ports[2], "100", "-m 1 -timeout 60s -s '*85'"), 0)
        << read_file(dir + "/park.out") << err;
    EXPECT_EQ(finish(holder, "hold", 30000), 0) << read_file(dir + "/hold.out");
    ASSERT_TRUE(logged("Park reminder failed, retry in 20 seconds", 30000)) << err;
    EXPECT_TRUE(trace("ring").empty()) << "rung while busy";
    EXPECT_EQ(finish(busy, "busy", 30000), 0) << read_file(dir + "/busy.out");
    EXPECT_EQ(finish(peer, "peer", 30000), 0) << read_file(dir + "/peer.out");
    // The retry, 20 s after the refused try, rings the parker as the
    // parked party.
    ASSERT_TRUE(received("ring", "INVITE ", "", 40000)) << read_file(dir + "/ring.out") << err;
    std::string invite;
    for (const std::string& m : trace("ring"))
        if (m.rfind("INVITE ", 0) == 0 && invite.empty())
            invite = m;
    EXPECT_NE(sip_header(invite, "From").find("101"), std::string::npos) << invite;
    EXPECT_TRUE(logged(": Park reminder\n", 30000)) << err;
    (void)parked;
    (void)ringing;
}

// 100 calls 101, which rings; 102 dials the pickup code alone (no pickup
// lists: the whole domain): 101 gets the CANCEL, and 100 and 102 hear each
// other's tones.
TEST_F(Park, PickupTakesTheRingingCall)
{
    std::string pcap = dir + "/pickup.pcap";
    pid_t tshark = -1;
    ASSERT_TRUE(start_capture(media_filter(), pcap, tshark)) << read_file(pcap + ".err");
    pid_t rung = sipp_background("callee_ringing.xml", "b", ports[1], "101", "-m 1 -timeout 60s");
    // 100 outwaits 102, so only 102 hangs up: two BYEs crossing would be
    // unexpected to either SIPp.
    pid_t caller = sipp_background(scenario_copy("code_caller_talks.xml", { { "target.ul", "caller.ul" },
                                                                            { "timeout=\"8000\"", "timeout=\"30000\"" } }),
                                   "a", ports[0], "100", "-m 1 -timeout 60s -s 101 -mp " + std::to_string(caller_media()));
    ASSERT_TRUE(received("b", "INVITE ", "", 20000)) << read_file(dir + "/b.out") << err;
    EXPECT_EQ(sipp("code_caller_talks.xml", "c", ports[3], "102",
                   "-m 1 -timeout 60s -s '*87' -mp " + std::to_string(retriever_media())),
              0)
        << read_file(dir + "/c.out") << read_file(dir + "/c.msg") << err;
    EXPECT_EQ(finish(rung, "b", 30000), 0) << read_file(dir + "/b.out") << read_file(dir + "/b.msg");
    EXPECT_TRUE(received("b", "CANCEL ", "", 1000));
    EXPECT_EQ(finish(caller, "a", 30000), 0) << read_file(dir + "/a.out") << "100 gets the BYE when 102 hangs up";
    stop_capture(tshark);
    if (python.empty()) {
        printf("python3 with numpy missing: the audio is not checked\n");
        return;
    }
    auto [at_caller, caller_list] = heard(pcap, caller_media(), retriever_hz);
    EXPECT_GE(at_caller, 8u) << "100 hears 102: " << caller_list;
    auto [at_picker, picker_list] = heard(pcap, retriever_media(), caller_hz);
    EXPECT_GE(at_picker, 8u) << "102 hears 100: " << picker_list;
}

// 100 (800 Hz) talks to 101 (440 Hz); 102, which may listen to 101, dials
// the listen code with 101 and streams 600 Hz: it hears the call, and
// neither party hears it.
TEST_F(Park, ListenerHearsTheCallUnheard)
{
    std::string pcap = dir + "/listen.pcap";
    pid_t tshark = -1;
    ASSERT_TRUE(start_capture(media_filter(), pcap, tshark)) << read_file(pcap + ".err");
    pid_t called = sipp_background("transfer_transferee.xml", "b", ports[1], "101",
                                   "-m 1 -timeout 60s -mp " + std::to_string(parked_media()));
    pid_t caller = sipp_background(scenario_copy("code_caller_talks.xml", { { "target.ul", "caller.ul" },
                                                                         { "timeout=\"8000\"", "timeout=\"12000\"" } }),
                                   "a", ports[0], "100", "-m 1 -timeout 60s -s 101 -mp " + std::to_string(caller_media()));
    ASSERT_TRUE(received("a", "SIP/2.0 200 ", "2 INVITE", 20000)) << read_file(dir + "/a.out") << err;
    EXPECT_EQ(sipp("code_caller_talks.xml", "c", ports[3], "102",
                   "-m 1 -timeout 60s -s '*83101' -mp " + std::to_string(retriever_media())),
              0)
        << read_file(dir + "/c.out") << read_file(dir + "/c.msg") << err;
    finish(caller, "a", 30000);
    finish(called, "b", 30000);
    stop_capture(tshark);
    if (python.empty()) {
        printf("python3 with numpy missing: the audio is not checked\n");
        return;
    }
    // The listener gets the monitored port's audio, the called party's.
    auto [at_listener, listener_list] = heard(pcap, retriever_media(), parked_hz);
    EXPECT_GE(at_listener, 8u) << "102 hears 101: " << listener_list;
    auto [caller_hears, caller_list] = heard(pcap, caller_media(), retriever_hz);
    EXPECT_EQ(caller_hears, 0u) << "100 hears 102: " << caller_list;
    auto [called_hears, called_list] = heard(pcap, parked_media(), retriever_hz);
    EXPECT_EQ(called_hears, 0u) << "101 hears 102: " << called_list;
}

// 100 parks its call with 101, then dials the call-management menu: the
// menu's gong plays, and key 0 connects the parked call, so 100 and 101
// talk again.
TEST_F(Park, CallMenuKeyZeroConnectsTheParkedCall)
{
    if (access("/usr/share/sip-tester/dtmf_2833_0.pcap", R_OK) != 0)
        GTEST_SKIP() << "sip-tester's dtmf pcaps missing";
    std::string pcap = dir + "/menu.pcap";
    pid_t tshark = -1;
    ASSERT_TRUE(start_capture(media_filter(), pcap, tshark)) << read_file(pcap + ".err");
    pid_t parked = sipp_background("transfer_transferee.xml", "a", ports[1], "101",
                                   "-m 1 -timeout 60s -mp " + std::to_string(parked_media()));
    pid_t holder = sipp_background("park_holder.xml", "hold", ports[0], "100", "-m 1 -timeout 60s -s 101");
    ASSERT_TRUE(received("hold", "SIP/2.0 200 ", "3 INVITE", 20000)) << read_file(dir + "/hold.out") << err;
    EXPECT_EQ(sipp("code_caller_waits.xml", "park", ports[2], "100", "-m 1 -timeout 60s -s '*85'"), 0)
        << read_file(dir + "/park.out") << err;
    EXPECT_TRUE(logged("Park call from user 100", 30000)) << err;
    EXPECT_EQ(finish(holder, "hold", 30000), 0) << read_file(dir + "/hold.out");
    // The menu caller offers telephone-event and talks at 800 Hz (a key
    // counts only after some audio), types 0 after 1.5 s (sip-tester's
    // RFC 4733 pcap) and talks on.
    std::ofstream(dir + "/key0.pcap", std::ios::binary) << rfc4733_key_pcap("0", 0);
    std::string menu = scenario_copy(
        "code_caller_talks.xml",
        { { "target.ul", "caller.ul" },
          { "m=audio [media_port] RTP/AVP 0\n      a=rtpmap:0 PCMU/8000",
            "m=audio [media_port] RTP/AVP 0 101\n      a=rtpmap:0 PCMU/8000\n      a=rtpmap:101 telephone-event/8000" },
          { "  <nop><action><exec rtp_stream=\"caller.ul,-1,0\"/></action></nop>",
            "  <nop><action><exec rtp_stream=\"caller.ul,-1,0\"/></action></nop>\n  <pause milliseconds=\"1500\"/>\n"
            "  <nop><action><exec rtp_stream=\"pause\"/><exec play_pcap_audio=\"" + dir +
                "/key0.pcap\"/></action></nop>\n  <pause milliseconds=\"600\"/>\n"
            "  <nop><action><exec rtp_stream=\"resume\"/></action></nop>" } });
    EXPECT_EQ(sipp(menu, "menu", ports[2], "100", "-aa -m 1 -timeout 60s -s '*89' -mp " + std::to_string(caller_media())),
              0)
        << read_file(dir + "/menu.out") << read_file(dir + "/menu.msg") << err;
    finish(parked, "a", 30000);
    stop_capture(tshark);
    EXPECT_TRUE(logged("Received DTMF 0, call type starcode", 30000)) << err;
    if (python.empty()) {
        printf("python3 with numpy missing: the audio is not checked\n");
        return;
    }
    EXPECT_GE(mixed_in(pcap, caller_media(), gong_hz), 1u);
    EXPECT_GE(mixed_in(pcap, caller_media(), parked_hz), 8u);
    EXPECT_GE(mixed_in(pcap, parked_media(), caller_hz), 8u);
}

// 100 (800 Hz) talks to 101 (440 Hz); 102 (600 Hz) dials the barge code
// with 101: both parties hear the dingdong, then all three hear each other
// (each quarter second is a mix, so every voice is looked for in it).
TEST_F(Park, BargeInIsAnnouncedAndHeardBothWays)
{
    std::string pcap = dir + "/barge.pcap";
    pid_t tshark = -1;
    ASSERT_TRUE(start_capture(media_filter(), pcap, tshark)) << read_file(pcap + ".err");
    pid_t called = sipp_background("transfer_transferee.xml", "b", ports[1], "101",
                                   "-m 1 -timeout 60s -mp " + std::to_string(parked_media()));
    pid_t caller = sipp_background(scenario_copy("code_caller_talks.xml", { { "target.ul", "caller.ul" },
                                                                         { "timeout=\"8000\"", "timeout=\"12000\"" } }),
                                   "a", ports[0], "100", "-m 1 -timeout 60s -s 101 -mp " + std::to_string(caller_media()));
    ASSERT_TRUE(received("a", "SIP/2.0 200 ", "2 INVITE", 20000)) << read_file(dir + "/a.out") << err;
    // -aa: the INFO naming whom the barger reached may come before SIPp
    // is ready for it in the scenario.
    EXPECT_EQ(sipp("code_caller_talks.xml", "c", ports[3], "102",
                   "-aa -m 1 -timeout 60s -s '*84101' -mp " + std::to_string(retriever_media())),
              0)
        << read_file(dir + "/c.out") << read_file(dir + "/c.msg") << err;
    finish(caller, "a", 30000);
    finish(called, "b", 30000);
    stop_capture(tshark);
    if (python.empty()) {
        printf("python3 with numpy missing: the audio is not checked\n");
        return;
    }
    // The announcement reaches both parties, then each party hears the
    // other and the barger, and the barger hears both.
    EXPECT_GE(mixed_in(pcap, caller_media(), dingdong_hz), 2u);
    EXPECT_GE(mixed_in(pcap, parked_media(), dingdong_hz), 2u);
    EXPECT_GE(mixed_in(pcap, caller_media(), retriever_hz), 8u);
    EXPECT_GE(mixed_in(pcap, parked_media(), retriever_hz), 8u);
    EXPECT_GE(mixed_in(pcap, caller_media(), parked_hz), 8u);
    EXPECT_GE(mixed_in(pcap, parked_media(), caller_hz), 8u);
    EXPECT_GE(mixed_in(pcap, retriever_media(), parked_hz), 8u);
    EXPECT_GE(mixed_in(pcap, retriever_media(), caller_hz), 8u);
}

// 103 may not barge in on 101: the code is refused with the "unavailable"
// prompt, and the call of 100 and 101 goes on unannounced and unjoined.
TEST_F(Park, BargeInWithoutPermissionIsRefused)
{
    std::string pcap = dir + "/refused.pcap";
    pid_t tshark = -1;
    ASSERT_TRUE(start_capture(media_filter(), pcap, tshark)) << read_file(pcap + ".err");
    pid_t called = sipp_background("transfer_transferee.xml", "b", ports[1], "101",
                                   "-m 1 -timeout 60s -mp " + std::to_string(parked_media()));
    pid_t caller = sipp_background(scenario_copy("code_caller_talks.xml", { { "target.ul", "caller.ul" },
                                                                         { "timeout=\"8000\"", "timeout=\"12000\"" } }),
                                   "a", ports[0], "100", "-m 1 -timeout 60s -s 101 -mp " + std::to_string(caller_media()));
    ASSERT_TRUE(received("a", "SIP/2.0 200 ", "2 INVITE", 20000)) << read_file(dir + "/a.out") << err;
    sipp("code_caller_talks.xml", "c", ports[3], "103", "-aa -m 1 -timeout 60s -s '*84101' -mp " +
                                                            std::to_string(retriever_media()));
    EXPECT_TRUE(logged("Call barge in to 101 failed, permission denied", 10000)) << err;
    finish(caller, "a", 30000);
    finish(called, "b", 30000);
    stop_capture(tshark);
    if (python.empty()) {
        printf("python3 with numpy missing: the audio is not checked\n");
        return;
    }
    EXPECT_GE(mixed_in(pcap, retriever_media(), prompt_hz), 1u);
    EXPECT_EQ(mixed_in(pcap, retriever_media(), parked_hz), 0u);
    EXPECT_EQ(mixed_in(pcap, caller_media(), dingdong_hz), 0u);
    EXPECT_EQ(mixed_in(pcap, parked_media(), dingdong_hz), 0u);
    EXPECT_EQ(mixed_in(pcap, parked_media(), retriever_hz), 0u);
    EXPECT_GE(mixed_in(pcap, parked_media(), caller_hz), 8u);
}

// 100 talks to 101 and holds it, then dials the transfer code with 103:
// 101 rings 103 (which answers), and 100 hears the confirmation, then the
// daemon's BYE.
TEST_F(Park, TransferCodeSendsTheHeldCallOn)
{
    int target_phone = free_loopback_port(SOCK_DGRAM);
    ASSERT_EQ(sipp("transfer_register.xml", "reg103", target_phone, "103", "-m 1 -timeout 10s"), 0)
        << read_file(dir + "/reg103.out");
    std::string pcap = dir + "/transfer.pcap";
    pid_t tshark = -1;
    ASSERT_TRUE(start_capture(media_filter(), pcap, tshark)) << read_file(pcap + ".err");
    pid_t transferred = sipp_background("transfer_transferee.xml", "a", ports[1], "101",
                                        "-m 1 -timeout 60s -mp " + std::to_string(parked_media()));
    pid_t answering = sipp_background("transfer_transferee.xml", "t", target_phone, "103", "-m 1 -timeout 60s");
    pid_t holder = sipp_background("park_holder.xml", "hold", ports[0], "100", "-m 1 -timeout 60s -s 101");
    ASSERT_TRUE(received("hold", "SIP/2.0 200 ", "3 INVITE", 20000)) << read_file(dir + "/hold.out") << err;
    EXPECT_EQ(sipp("code_caller_waits.xml", "x", ports[2], "100",
                   "-m 1 -timeout 60s -s '*77103' -mp " + std::to_string(caller_media())),
              0)
        << read_file(dir + "/x.out") << err;
    EXPECT_EQ(finish(holder, "hold", 30000), 0) << read_file(dir + "/hold.out");
    // 103 is rung with the transferred party and answers.
    ASSERT_TRUE(received("t", "INVITE ", "", 20000)) << read_file(dir + "/t.out") << err;
    stop_capture(tshark);
    kill(transferred, SIGTERM);
    kill(answering, SIGTERM);
    if (python.empty()) {
        printf("python3 with numpy missing: the audio is not checked\n");
        return;
    }
    auto [confirmed, list] = heard(pcap, caller_media(), transferred_hz);
    EXPECT_GE(confirmed, 4u) << "100 hears the confirmation: " << list;
}
