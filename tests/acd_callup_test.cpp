// Calling up on the wire: agent group 700 ("callup" "true") has one
// outbound entry, 0891234567 "Customer", which the domain's plan sends to
// the SIPp carrier of tests/sip_call_fixture.h. The daemon's periodic check
// places the call at its next 15-second tick; the carrier answers, hears
// the group's welcome (a 1000 Hz tone), presses the confirmation digit as
// RFC 4733 events, and the customer is queued: the agent 101 (a SIPp phone)
// rings. A carrier that refuses with 503 leaves the entry "Error".
#include "tests/sip_call_fixture.h"

#include <cmath>

#include "tests/baresip_util.h"

namespace {

class AcdCallUp : public SipCallCarrier {
protected:
    AcdCallUp() { log_level = "7"; }
    void prepare_copy() override
    {
        SipCallCarrier::prepare_copy();
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/acds' '" + dir + "/outbounds' '" + dir + "/audio_en'"));
        std::ofstream(dir + "/users/index.txt") << "103";
        std::ofstream(dir + "/user_alias/index.txt") << "103";
        row("users/102.xml", "<alias>102</alias><domain>1</domain><id>1</id><type>acds</type>");
        row("user_alias/102.xml", "<display>Sales</display><domain>1</domain><name>700</name><type>acc</type>"
                                  "<user>102</user>");
        std::ofstream(dir + "/acds/index.txt") << "2";
        row("acds/1.xml", "<all_agents>101</all_agents><contyp>pickup</contyp><callup>true</callup>"
                          "<cumw>1</cumw><cuto>30</cuto><cuco>1</cuco><wavfile0>$a/entry.wav</wavfile0>");
        std::ofstream(dir + "/outbounds/index.txt") << "2";
        row("outbounds/1.xml", "<number>0891234567</number><name>Customer</name><user>102</user>");
        ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/audio_en/entry.wav' synth 2 sine 1000 vol 0.5"));
    }
    // The entry's row file (TLVB or XML) holds the text.
    bool entry_holds(const std::string& text, int timeout_ms)
    {
        for (int waited = 0; waited <= timeout_ms; waited += 100) {
            if (read_file(dir + "/outbounds/1.xml").find(text) != std::string::npos)
                return true;
            read_until(d.err_fd, err, "\x01never\x01", 1, 100);
        }
        return false;
    }
    // Keeps reading the daemon's log while the peer runs.
    bool wait_peer(pid_t pid, int timeout_ms, int& status)
    {
        return wait_for_exit_reading(pid, status, timeout_ms, guard, d.err_fd, err);
    }
};

TEST_F(AcdCallUp, CustomerIsCalledUpConfirmsAndRingsTheAgent)
{
    std::string python = numpy_python();
    if (!have("tshark") || !have("sox") || python.empty() || access("/usr/share/sip-tester/dtmf_2833_1.pcap", R_OK) != 0)
        GTEST_SKIP() << "tshark, sox, python3 with numpy or sip-tester's DTMF pcap missing";
    int carrier_media = free_loopback_port(SOCK_DGRAM);
    // The carrier: the answer offers telephone-event, then after 3 s of
    // listening the key 1 goes out once a second (the first events of a
    // stream are not taken as keys), and 8 s later the BYE.
    std::string scenario = read_file(source_dir() + "/tests/fixtures/sip/attendant_callee_hangs_up.xml");
    replace_all(scenario, "m=audio [media_port] RTP/AVP 8\n      a=rtpmap:8 PCMA/8000",
                "m=audio [media_port] RTP/AVP 8 101\n      a=rtpmap:8 PCMA/8000\n"
                "      a=rtpmap:101 telephone-event/8000");
    std::string presses = "<pause milliseconds=\"3000\"/>\n";
    for (int i = 0; i < 6; i++) {
        std::string key = dir + "/key" + std::to_string(i) + ".pcap";
        std::ofstream(key, std::ios::binary) << rfc4733_key_pcap("1", i);
        presses += "  <nop><action><exec play_pcap_audio=\"" + key + "\"/></action></nop>\n"
                   "  <pause milliseconds=\"1000\"/>\n";
    }
    replace_all(scenario, "<pause milliseconds=\"8000\"/>", presses + "  <pause milliseconds=\"8000\"/>");
    ASSERT_NE(scenario.find("key5.pcap"), std::string::npos);
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/sip'"));
    std::ofstream(dir + "/sip/carrier.xml") << scenario;

    std::string pcap = dir + "/welcome.pcap";
    pid_t tshark = 0;
    ASSERT_TRUE(start_capture("udp dst port " + std::to_string(carrier_media), pcap, 120, tshark))
        << read_file(dir + "/tshark.err");
    pid_t agent = sipp_background("callee_ringing.xml", "called.csv", called, uas_port, "-m 1 -timeout 90s");
    std::string command = sipp_command("attendant_callee_hangs_up.xml", "called.csv", called, carrier_port,
                                       "-m 1 -timeout 90s -mp " + std::to_string(carrier_media) +
                                           " -trace_msg -message_file '" + dir + "/carrier.msg'");
    replace_all(command, source_dir() + "/tests/fixtures/sip/attendant_callee_hangs_up.xml", dir + "/sip/carrier.xml");
    pid_t carrier = start_shell(command, guard);
    int status = 0;
    // The first tick comes 10 s after the start, then every 15 s.
    ASSERT_TRUE(wait_peer(carrier, 90000, status)) << err;
    EXPECT_TRUE(exited_with(status, 0)) << report("attendant_callee_hangs_up.xml") << err;
    ASSERT_TRUE(wait_peer(agent, 60000, status)) << err;
    EXPECT_TRUE(exited_with(status, 0)) << report("callee_ringing.xml") << err;
    kill(tshark, SIGINT);
    if (wait_for_exit(tshark, status, 60000))
        guard.reaped(tshark);

    std::vector<std::string> invites = received_invites(read_file(dir + "/carrier.msg"));
    ASSERT_EQ(invites.size(), 1u) << read_file(dir + "/carrier.msg");
    EXPECT_EQ(invites[0].rfind("INVITE sip:0891234567@127.0.0.1:" + std::to_string(carrier_port), 0), 0u)
        << invites[0];
    EXPECT_NE(sip_header(invites[0], "From").find("700"), std::string::npos) << invites[0];
    EXPECT_NE(sip_header(invites[0], "To").find("0891234567"), std::string::npos) << invites[0];
    EXPECT_NE(err.find("ACD \"700\" <sip:700@localhost>: 1 available, 0 required"), std::string::npos) << err;
    // The agent was rung for the confirmed customer.
    std::vector<std::string> rung = received_invites(read_file(dir + "/callee_ringing.xml.msg"));
    EXPECT_EQ(rung.size(), 1u) << err;

    std::istringstream in(run("tshark -r '" + pcap + "' -d 'udp.port==" + std::to_string(carrier_media) +
                              ",rtp' -Y 'rtp && rtp.p_type == 8' -T fields -e rtp.payload 2>/dev/null | " + python +
                              " '" + source_dir() + "/tests/tools/queue_audio_levels.py' 1000"));
    int tone_quarters = 0;
    std::string shown;
    for (std::string line; std::getline(in, line);) {
        std::string hz = line.substr(0, line.find(' '));
        shown += hz + " ";
        if (hz != "-" && std::abs(std::stoi(hz) - 1000) <= 15)
            tone_quarters++;
    }
    // The 2 s welcome, a quarter's slack for the packet boundaries.
    EXPECT_GE(tone_quarters, 7) << shown;
}

class AcdCallUpRefused : public AcdCallUp {};

TEST_F(AcdCallUpRefused, RefusedCallUpLeavesErrorNotTrying)
{
    pid_t carrier = sipp_background("carrier_refuses_503.xml", "called.csv", called, carrier_port,
                                    "-m 1 -timeout 90s");
    int status = 0;
    ASSERT_TRUE(wait_peer(carrier, 90000, status)) << err;
    EXPECT_TRUE(exited_with(status, 0)) << report("carrier_refuses_503.xml") << err;
    EXPECT_TRUE(entry_holds("Error", 20000)) << read_file(dir + "/outbounds/1.xml") << err;
    EXPECT_EQ(read_file(dir + "/outbounds/1.xml").find("Trying"), std::string::npos);
}


// A cell-phone agent: 101 ("cell_acd" "true", "cell_conn" set, a cell
// number the plan sends to the SIPp carrier) is rung on its registered
// phone and on its cell phone when 100 calls the group. The carrier
// answers, hears the confirmation prompt (a 700 Hz tone here) and presses
// 1: the call is the cell phone's, the desk phone gets CANCEL. Before the
// key the caller is not connected to the cell leg.
class AcdCellAgent : public AcdCallUp {
protected:
    AcdCellAgent()
    {
        log_level = "8";
        extra_settings = { { "log_event_app", "9" } };
    }
    void prepare_copy() override
    {
        AcdCallUp::prepare_copy();
        // No call-ups in this group: only the queued call.
        row("acds/1.xml", "<all_agents>101</all_agents><contyp>pickup</contyp><speed_limit>3</speed_limit>");
        std::ofstream(dir + "/outbounds/index.txt") << "1";
        ASSERT_TRUE(run_ok("rm -f '" + dir + "/outbounds/1.xml'"));
        ASSERT_TRUE(add_columns(dir + "/extensions/2.xml",
                                "<cell_acd>true</cell_acd><cell_conn>true</cell_conn><cell_dis>0891234567</cell_dis>"));
        ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/audio_en/aa_connect_call.wav' synth 12 sine 700 vol 0.5"));
    }
};

TEST_F(AcdCellAgent, TheCellPhoneConfirmsWithOneAndTakesTheCall)
{
    std::string python = numpy_python();
    if (!have("tshark") || !have("sox") || python.empty())
        GTEST_SKIP() << "tshark, sox or python3 with numpy missing";
    int carrier_media = free_loopback_port(SOCK_DGRAM);
    // The carrier answers offering telephone-event, listens 3 s, then
    // presses 1 once a second, and waits for the caller's hang-up.
    std::string scenario = read_file(source_dir() + "/tests/fixtures/sip/attendant_callee_hangs_up.xml");
    replace_all(scenario, "m=audio [media_port] RTP/AVP 8\n      a=rtpmap:8 PCMA/8000",
                "m=audio [media_port] RTP/AVP 8 101\n      a=rtpmap:8 PCMA/8000\n"
                "      a=rtpmap:101 telephone-event/8000");
    std::string presses = "<pause milliseconds=\"3000\"/>\n";
    for (int i = 0; i < 4; i++) {
        std::string key = dir + "/key" + std::to_string(i) + ".pcap";
        std::ofstream(key, std::ios::binary) << rfc4733_key_pcap("1", i);
        presses += "  <nop><action><exec play_pcap_audio=\"" + key + "\"/></action></nop>\n"
                   "  <pause milliseconds=\"1000\"/>\n";
    }
    replace_all(scenario, "<pause milliseconds=\"8000\"/>", presses + "  <pause milliseconds=\"6000\"/>");
    ASSERT_NE(scenario.find("key3.pcap"), std::string::npos);
    ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/sip'"));
    std::ofstream(dir + "/sip/carrier.xml") << scenario;

    std::string pcap = dir + "/prompt.pcap";
    pid_t tshark = 0;
    ASSERT_TRUE(start_capture("udp dst port " + std::to_string(carrier_media), pcap, 120, tshark))
        << read_file(dir + "/tshark.err");
    pid_t desk = sipp_background("callee_ringing.xml", "called.csv", called, uas_port, "-m 1 -timeout 90s");
    std::string command = sipp_command("attendant_callee_hangs_up.xml", "called.csv", called, carrier_port,
                                       "-m 1 -timeout 90s -mp " + std::to_string(carrier_media) +
                                           " -trace_msg -message_file '" + dir + "/carrier.msg'");
    replace_all(command, source_dir() + "/tests/fixtures/sip/attendant_callee_hangs_up.xml", dir + "/sip/carrier.xml");
    pid_t carrier = start_shell(command, guard);
    pid_t caller_pid = sipp_background("attendant_caller_hears_bye.xml", "caller.csv", caller, uac_port,
                                       "-s 700 -m 1 -timeout 90s");
    int status = 0;
    ASSERT_TRUE(wait_peer(carrier, 90000, status)) << err;
    EXPECT_TRUE(exited_with(status, 0)) << report("attendant_callee_hangs_up.xml") << err;
    ASSERT_TRUE(wait_peer(desk, 60000, status)) << err;
    EXPECT_TRUE(exited_with(status, 0)) << report("callee_ringing.xml") << err;
    int caller_status = 0;
    ASSERT_TRUE(wait_peer(caller_pid, 60000, caller_status)) << err;
    kill(tshark, SIGINT);
    if (wait_for_exit(tshark, status, 60000))
        guard.reaped(tshark);

    std::vector<std::string> invites = received_invites(read_file(dir + "/carrier.msg"));
    ASSERT_EQ(invites.size(), 1u) << read_file(dir + "/carrier.msg");
    EXPECT_NE(invites[0].substr(0, invites[0].find('@')).find("891234567"), std::string::npos) << invites[0];
    // The desk phone rang once and was cancelled when the cell phone took it.
    std::string desk_log = read_file(dir + "/callee_ringing.xml.msg");
    EXPECT_EQ(received_invites(desk_log).size(), 1u) << err;
    EXPECT_NE(desk_log.find("CANCEL sip:"), std::string::npos) << desk_log;
    // The cell phone heard the confirmation prompt before the key.
    std::istringstream in(run("tshark -r '" + pcap + "' -d 'udp.port==" + std::to_string(carrier_media) +
                              ",rtp' -Y 'rtp && rtp.p_type == 8' -T fields -e rtp.payload 2>/dev/null | " + python +
                              " '" + source_dir() + "/tests/tools/queue_audio_levels.py' 700"));
    int tone_quarters = 0;
    std::string shown;
    for (std::string line; std::getline(in, line);) {
        std::string hz = line.substr(0, line.find(' '));
        shown += hz + " ";
        if (hz != "-" && std::abs(std::stoi(hz) - 700) <= 15)
            tone_quarters++;
    }
    EXPECT_GE(tone_quarters, 4) << shown;
    // The caller stayed until the cell phone hung up: the BYE reached it.
    EXPECT_TRUE(exited_with(caller_status, 0)) << report("attendant_caller_hears_bye.xml") << err;
    EXPECT_NE(err.find("Connected agent 101"), std::string::npos) << err;
}

} // namespace
