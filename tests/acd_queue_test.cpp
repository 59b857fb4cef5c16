// Agent groups on the daemon's own road, with SIPp phones and tshark on
// loopback: a SIPp caller playing g711a.pcap calls the group 700, whose
// agents are the extensions 201, 202 and 203 (accounts 101 to 103, added
// to a copy of the one-domain fixture with the SIP passwords of 101 to
// 103), each a digest-registered SIPp phone on its own port. What the
// daemon sent them is read back from the capture.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>

#include <fstream>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/socket_test_util.h"
#include "tests/baresip_util.h"
#include "tests/capture_util.h"
#include "tests/daemon_util.h"
#include "tests/group_call_fixture.h"
#include "tests/sip_call_fixture.h"

namespace {

class AcdQueue : public GroupCall {
protected:
    AcdQueue() : GroupCall("acd_queue", "acds")
    {
        group = {
            { "all_agents", "201 202 203" }, { "speed_limit", "3" }, { "contyp", "pickup" },
        };
    }
    // keypad_caller.xml that presses the key every second (each press a
    // new RFC 4733 event) until the daemon's BYE comes, and answers it.
    std::string keys_until_bye(const std::string& name, const std::string& key, int presses)
    {
        std::string scenario = read_file(source_dir() + "/tests/fixtures/sip/keypad_caller.xml");
        replace_all(scenario, "[authentication]", "[authentication username=\"[field0 line=0]\" password=\"[field2 line=0]\"]");
        std::string played;
        for (int i = 0; i < presses; i++) {
            std::string pcap = dir + "/" + name + std::to_string(i) + ".pcap";
            write_text(pcap, rfc4733_key_pcap(key, i));
            played += "  <label id=\"k" + std::to_string(i) + "\"/>\n"
                      "  <nop><action><exec play_pcap_audio=\"" + pcap + "\"/></action></nop>\n"
                      "  <recv request=\"BYE\" timeout=\"1000\" ontimeout=\"k" + std::to_string(i + 1) +
                      "\" next=\"bye\"/>\n";
        }
        played += "  <label id=\"k" + std::to_string(presses) + "\"/>\n  <recv request=\"BYE\" timeout=\"30000\"/>\n";
        replace_all(scenario, "<!-- KEYS -->", played);
        replace_all(scenario, "<!-- END -->",
                    "  <label id=\"bye\"/>\n  <send>\n    <![CDATA[\n"
                    "      SIP/2.0 200 OK\n      [last_Via:]\n      [last_From:]\n      [last_To:]\n"
                    "      [last_Call-ID:]\n      [last_CSeq:]\n      Content-Length: 0\n\n    ]]>\n  </send>\n");
        write_text(dir + "/" + name + ".xml", scenario);
        return dir + "/" + name + ".xml";
    }
    // Reads the daemon's log until the line shows up.
    bool logged(const std::string& text, int timeout_ms)
    {
        return log_shows(d.err_fd, err, text, timeout_ms);
    }
};

// The caller is answered on admission and queued; the agents ring
// together, 203 answers and hears the caller, and the other two get
// CANCEL with the completed-elsewhere reason.
TEST_F(AcdQueue, QueuedCallIsAnsweredAndTheOtherAgentsAreCancelled)
{
    std::string pcap = dir + "/acd.pcap";
    ASSERT_TRUE(start_capture(pcap)) << read_file(dir + "/tshark.err");
    int rtp_port = free_loopback_port(SOCK_DGRAM);
    std::string heard;
    spawned probe = spawn_shell_capturing("python3 '" + source_dir() + "/tests/tools/rtp_tone_probe.py' listen " +
                                          std::to_string(rtp_port) + " 60 '" + dir + "/heard.raw'");
    ASSERT_GT(probe.pid, 0);
    guard.pids.push_back(probe.pid);
    guard.fds.push_back(probe.out_fd);
    ASSERT_TRUE(read_until(probe.out_fd, heard, "ready\n", 1, 10000)) << heard;

    pid_t ring1 = sipp_background("callee_ringing.xml", "m201", member_port["201"], "-m 1 -timeout 60s");
    pid_t ring2 = sipp_background("callee_ringing.xml", "m202", member_port["202"], "-m 1 -timeout 60s");
    pid_t answer = sipp_background("hunt_member_answers.xml", "m203", member_port["203"],
                                   "-key rtp_port " + std::to_string(rtp_port) + " -m 1 -timeout 60s");
    for (const char* m : { "201", "202", "203" })
        ASSERT_TRUE(wait_for_udp_port(member_port[m])) << m;

    EXPECT_EQ(sipp("attendant_caller.xml", "caller", caller_port, "-s 700 -m 1 -timeout 60s"), 0)
        << report("caller") << err;
    EXPECT_EQ(finish(ring1, 30000), 0) << report("m201");
    EXPECT_EQ(finish(ring2, 30000), 0) << report("m202");
    EXPECT_EQ(finish(answer, 30000), 0) << report("m203");
    std::vector<sip_packet> sent = stop_capture(pcap, 3);

    const std::string elsewhere = "SIP;cause=200;text=\"Call completed elsewhere\"";
    for (const char* m : { "201", "202" }) {
        SCOPED_TRACE(m);
        sip_packet invite = first_to(sent, m, "INVITE"), cancel = first_to(sent, m, "CANCEL");
        ASSERT_GE(invite.time, 0);
        ASSERT_GE(cancel.time, 0);
        EXPECT_EQ(cancel.reason_header, elsewhere);
    }
    ASSERT_GE(first_to(sent, "203", "INVITE").time, 0);
    // The caller's 200 came before any agent rang: admission answers.
    double answered = -1;
    for (const sip_packet& p : sent)
        if (p.dst_port == caller_port && p.status == "200" && answered < 0)
            answered = p.time;
    ASSERT_GE(answered, 0);
    EXPECT_LE(answered, first_to(sent, "203", "INVITE").time);
    // The caller's audio reached the answering agent.
    read_to_end(probe.out_fd, heard, 20000);
    int status = 0;
    if (wait_for_exit(probe.pid, status, 10000))
        guard.reaped(probe.pid);
    int packets = 0;
    sscanf(heard.c_str() + std::min(heard.find("packets"), heard.size()), "packets %d", &packets);
    EXPECT_GT(packets, 50) << heard;
}

class AcdQueueList : public AcdQueue {
protected:
    void SetUp() override
    {
        group = { { "all_agents", "202 201 203" }, { "speed_limit", "1" }, { "algorithm", "list" },
                  { "delay", "30" }, { "contyp", "pickup" } };
        AcdQueue::SetUp();
    }
};

// "list" rings the first agent of "all_agents" first on every call (one
// agent a stage, the next stage far off); the agent is busy each time, so
// no wrap-up time keeps it from the next call.
TEST_F(AcdQueueList, ListOrderRingsTheFirstAgentFirstOnEveryCall)
{
    std::string pcap = dir + "/list.pcap";
    ASSERT_TRUE(start_capture(pcap)) << read_file(dir + "/tshark.err");
    pid_t busy = sipp_background("hunt_member_busy.xml", "busy202", member_port["202"], "-m 3 -timeout 120s");
    ASSERT_TRUE(wait_for_udp_port(member_port["202"]));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(sipp("attendant_caller.xml", "c" + std::to_string(i), caller_port, "-s 700 -m 1 -timeout 60s"), 0)
            << report("c" + std::to_string(i)) << err;
    EXPECT_EQ(finish(busy, 30000), 0) << report("busy202");
    std::vector<std::string> rung = invited(stop_capture(pcap, 3));
    EXPECT_EQ(rung, (std::vector<std::string>{ "202", "202", "202" })) << err;
}

class AcdQueueIdle : public AcdQueue {
protected:
    void SetUp() override
    {
        group = { { "all_agents", "201 202 203" }, { "speed_limit", "1" }, { "algorithm", "idle" },
                  { "delay", "30" }, { "contyp", "pickup" } };
        AcdQueue::SetUp();
    }
};

// "idle" rings the agent idle longest: first those never connected (the
// highest account first: 203, 202, 201), then the one whose last call is
// oldest, 203 again. Each agent answers; the caller hangs up after its
// sample, and 203's wrap-up is long over by the fourth call.
TEST_F(AcdQueueIdle, TheAgentIdleLongestRingsFirst)
{
    std::string pcap = dir + "/idle.pcap";
    ASSERT_TRUE(start_capture(pcap)) << read_file(dir + "/tshark.err");
    std::map<std::string, pid_t> phones;
    for (const auto& [m, calls] : std::vector<std::pair<std::string, int>>{ { "201", 1 }, { "202", 1 }, { "203", 2 } }) {
        phones[m] = sipp_background("hunt_member_answers.xml", "m" + m, member_port[m],
                                    "-key rtp_port " + std::to_string(free_loopback_port(SOCK_DGRAM)) + " -m " +
                                        std::to_string(calls) + " -timeout 120s");
        ASSERT_TRUE(wait_for_udp_port(member_port[m])) << m;
    }
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(sipp("attendant_caller.xml", "c" + std::to_string(i), caller_port, "-s 700 -m 1 -timeout 60s"), 0)
            << report("c" + std::to_string(i)) << err;
    for (const auto& [m, pid] : phones)
        EXPECT_EQ(finish(pid, 30000), 0) << report("m" + m);
    std::vector<std::string> rung = invited(stop_capture(pcap, 4));
    EXPECT_EQ(rung, (std::vector<std::string>{ "203", "202", "201", "203" })) << err;
}

class AcdQueueCallback : public AcdQueue {
protected:
    void SetUp() override
    {
        group = { { "all_agents", "" }, { "offer_callback", "1" }, { "allow_callback", "*" },
                  { "contyp", "pickup" } };
        AcdQueue::SetUp();
    }
};

// Nobody can take the call: the caller presses the callback key, hears the
// confirmation and is let go; the entry keeps the place of the wait.
TEST_F(AcdQueueCallback, CallbackKeyCreatesTheEntryWithItsPlace)
{
    std::string scenario = keys_until_bye("cb", "1", 20);
    std::string cmd = sipp_command("attendant_caller.xml", "cb", caller_port, "-s 700 -m 1 -timeout 60s");
    replace_all(cmd, source_dir() + "/tests/fixtures/sip/attendant_caller.xml", scenario);
    EXPECT_EQ(system(cmd.c_str()), 0) << report("cb") << err;
    // The row file holds (name, value) records: the group, the caller's
    // number and a place.
    std::string entry;
    for (int i = 0; i < 100 && entry.find("pos") == std::string::npos; i++) {
        entry = read_file(dir + "/outbounds/1.xml");
        if (entry.find("pos") == std::string::npos)
            read_until(d.err_fd, err, "\x01never\x01", 1, 100);
    }
    for (const char* want : { "user", "104", "number", "100", "pos" })
        EXPECT_NE(entry.find(want), std::string::npos) << want << " in " << entry;
}

class AcdQueueSurvey : public AcdQueue {
protected:
    void SetUp() override
    {
        group = { { "all_agents", "201" }, { "rate_method", "#" }, { "contyp", "pickup" } };
        AcdQueue::SetUp();
    }
};

// The agent answers and hangs up; the caller, still on the line, is in the
// survey: its 3 is the rating, and the thank-you ends the call.
TEST_F(AcdQueueSurvey, SurveyAfterTheAgentsByeTakesTheRating)
{
    int rtp_port = free_loopback_port(SOCK_DGRAM);
    pid_t agent = sipp_background("attendant_callee_hangs_up.xml", "m201", member_port["201"],
                                  "-key rtp_port " + std::to_string(rtp_port) + " -m 1 -timeout 60s");
    ASSERT_TRUE(wait_for_udp_port(member_port["201"]));
    std::string scenario = keys_until_bye("survey", "3", 40);
    std::string cmd = sipp_command("attendant_caller.xml", "survey", caller_port, "-s 700 -m 1 -timeout 90s");
    replace_all(cmd, source_dir() + "/tests/fixtures/sip/attendant_caller.xml", scenario);
    EXPECT_EQ(system(cmd.c_str()), 0) << report("survey") << err;
    EXPECT_EQ(finish(agent, 30000), 0) << report("m201");
    EXPECT_TRUE(logged("Call was rated 3 stars", 10000)) << err;
}

class AcdQueueAudio : public AcdQueue {
protected:
    void SetUp() override
    {
        group = { { "all_agents", "" },         { "pool1", "201" },
                  { "cond1", "wait" },          { "parm1", "24" },
                  { "wavfile0", "$a/entry.wav" }, { "wavfile1", "$a/announce.wav" },
                  { "contyp", "pickup" } };
        AcdQueue::SetUp();
    }
    void add_rows() override
    {
        AcdQueue::add_rows();
        // Music 300 Hz, announcements 1000 Hz, ringback 425 Hz: each a sine
        // at half of full scale, so G.711 never clips.
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/audio_moh' '" + dir + "/audio_en'"));
        for (auto [file, hz, seconds] : { std::tuple{ "audio_moh/music.wav", 300, 120 },
                                           std::tuple{ "audio_en/entry.wav", 1000, 2 },
                                           std::tuple{ "audio_en/announce.wav", 1000, 2 },
                                           std::tuple{ "audio_en/ringback.wav", 425, 120 } })
            ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/" + file + "' synth " +
                               std::to_string(seconds) + " sine " + std::to_string(hz) + " vol 0.5"));
        put_row(dir + "/mohs/1.xml", "<file>music.wav</file>"
                                     "<name>music</name><type>file</type>");
    }
};

// What the caller hears, by quarter second: the entry announcement, 15 s
// of music alone, the music lowered by an eighth (18.1 dB) under the
// announcement that starts 2 s later, and the ringback once the pool's
// agent rings.
TEST_F(AcdQueueAudio, CallerHearsEntryMusicAnnouncementThenRingback)
{
    std::string python = numpy_python();
    if (!have("sox") || python.empty())
        GTEST_SKIP() << "sox or python3 with numpy missing";
    int media = free_loopback_port(SOCK_DGRAM);
    std::string pcap = dir + "/audio.pcap";
    pid_t tshark = 0;
    ASSERT_TRUE(start_loopback_capture("udp dst port " + std::to_string(media), pcap, dir + "/audio.err", 120, guard,
                                       tshark));
    pid_t ring = sipp_background("callee_ringing.xml", "m201", member_port["201"], "-m 1 -timeout 90s");
    ASSERT_TRUE(wait_for_udp_port(member_port["201"]));
    std::string scenario = read_file(source_dir() + "/tests/fixtures/sip/keypad_caller.xml");
    replace_all(scenario, "[authentication]", "[authentication username=\"[field0 line=0]\" password=\"[field2 line=0]\"]");
    replace_all(scenario, "<!-- KEYS -->", "  <pause milliseconds=\"31000\"/>\n");
    replace_all(scenario, "<!-- END -->",
                "  <send retrans=\"500\">\n    <![CDATA[\n"
                "      BYE [next_url] SIP/2.0\n"
                "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport\n"
                "      From: <sip:[field0]@[field1]>;tag=[pid]SIPpTag00[call_number]\n"
                "      To: <sip:[service]@[field1]>[peer_tag_param]\n"
                "      Call-ID: [call_id]\n      CSeq: 3 BYE\n      Max-Forwards: 70\n"
                "      Content-Length: 0\n\n    ]]>\n  </send>\n  <recv response=\"200\" crlf=\"true\"/>\n");
    write_text(dir + "/listener.xml", scenario);
    std::string cmd = sipp_command("attendant_caller.xml", "listener", caller_port,
                                   "-s 700 -m 1 -timeout 60s -mp " + std::to_string(media));
    replace_all(cmd, source_dir() + "/tests/fixtures/sip/attendant_caller.xml", dir + "/listener.xml");
    EXPECT_EQ(system(cmd.c_str()), 0) << report("listener") << err;
    EXPECT_EQ(finish(ring, 30000), 0) << report("m201");
    kill(tshark, SIGINT);
    int status = 0;
    if (wait_for_exit(tshark, status, 60000))
        guard.reaped(tshark);

    std::istringstream in(run("tshark -r '" + pcap + "' -d 'udp.port==" + std::to_string(media) +
                              ",rtp' -Y 'rtp && rtp.p_type == 8' -T fields -e rtp.payload 2>/dev/null | " + python +
                              " '" + source_dir() + "/tests/tools/queue_audio_levels.py' 300"));
    struct quarter {
        int hz;
        double music;
    };
    std::vector<quarter> q;
    std::string shown;
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string hz;
        quarter x{ -1, 0 };
        f >> hz >> x.music;
        x.hz = hz == "-" ? -1 : std::stoi(hz);
        q.push_back(x);
        shown += hz + " ";
    }
    auto near = [](int hz, int want) { return std::abs(hz - want) <= 15; };
    size_t i = 0;
    while (i < q.size() && !near(q[i].hz, 1000))
        i++;
    ASSERT_LT(i, q.size()) << "no entry announcement: " << shown;
    while (i < q.size() && near(q[i].hz, 1000))
        i++;
    // Music alone: 15 s after the entry announcement ends (a quarter's
    // slack at either end for the packet boundaries and the fade).
    size_t music_start = i;
    while (i < q.size() && near(q[i].hz, 300))
        i++;
    double music_seconds = (i - music_start) / 4.0;
    EXPECT_GE(music_seconds, 16.0) << shown; // 15 s, then the fade down of the gap's 2 s
    EXPECT_LE(music_seconds, 17.5) << shown;
    ASSERT_LT(i, q.size()) << shown;
    EXPECT_TRUE(near(q[i].hz, 1000)) << "the announcement: " << shown;
    // The music's level under the announcement against its full level.
    double full = 0, low = 0;
    for (size_t k = music_start + 8; k < music_start + 48; k++)
        full += q[k].music / 40;
    size_t announce = i, n = 0;
    for (size_t k = announce + 1; k < q.size() && near(q[k].hz, 1000); k++, n++)
        low += q[k].music;
    ASSERT_GT(n, 2u) << shown;
    low /= static_cast<double>(n);
    double down = 20 * std::log10(full / low);
    printf("music under the announcement: %.2f dB down\n", down);
    EXPECT_NEAR(down, 18.1, 1.0) << full << " / " << low << ": " << shown;
    // The agent rings from 25 s of waiting on: ringback.
    size_t ringback = 0;
    for (size_t k = announce; k < q.size(); k++)
        ringback += near(q[k].hz, 425);
    EXPECT_GE(ringback, 8u) << shown;
}

} // namespace
