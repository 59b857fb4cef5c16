// CSTA at an IVR node in CSTA mode on a real call: SIPp (100) calls the
// node's number 900 and waits; the application answers it (AnswerCall),
// plays a 1 kHz tone with DTMF termination (PlayMessage: the tone reaches
// the caller's RTP, tshark's payloads and numpy's spectrum), and the key
// 5, an RFC 4733 event of sip-tester's pcap, comes back as DtmfDetectedEvent
// and then StopEvent with the message id. Audio outside the audio folders,
// or another call id, plays nothing.
#include <cmath>
#include <sstream>

#include "tests/baresip_util.h"
#include "tests/capture_util.h"
#include "tests/csta_client_util.h"
#include "tests/sip_call_fixture.h"

namespace {

using namespace sip_call_fixture;
using namespace csta_client;

class CstaIvr : public SipCallCallingCard {
protected:
    void SetUp() override
    {
        http_port = free_loopback_port(SOCK_STREAM);
        extra_settings.push_back({ "ip_http_port", "127.0.0.1:" + std::to_string(http_port) });
        row_additions = { { "extensions/1.xml", "<web_pass>web100pw</web_pass>" } };
        SipCallCallingCard::SetUp();
    }
    void prepare_copy() override
    {
        SipCallCallingCard::prepare_copy();
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/ivrnodes'"));
        std::ofstream(dir + "/ivrnodes/index.txt") << "2";
        // No digit pattern: every key goes to the application.
        row("ivrnodes/1.xml", "<csta>true</csta>");
        std::ofstream(dir + "/users/index.txt") << "104";
        row("users/103.xml", "<alias>103</alias><domain>1</domain><id>1</id><type>ivrnodes</type>");
        std::ofstream(dir + "/user_alias/index.txt") << "104";
        row("user_alias/103.xml", "<domain>1</domain><name>900</name><type>acc</type><user>103</user>");
    }
    int http_port = 0;
};

std::string play(const std::string& call_id, const std::string& audio, const std::string& message)
{
    return request("PlayMessage", "<overConnection><callID>" + call_id + "</callID><deviceID>900</deviceID>"
                                  "</overConnection><messageToBePlayed>" + message + "</messageToBePlayed>"
                                  "<extensions.playMessage>" + audio + "</extensions.playMessage>"
                                  "<termination>dtmfDigitDetected</termination>");
}

} // namespace

TEST_F(CstaIvr, AnsweredPlayedAndStoppedByTheCallersKey)
{
    std::string python = numpy_python();
    if (access("/usr/share/sip-tester/dtmf_2833_5.pcap", R_OK) != 0 || !have("sox") || !have("tshark") ||
        python.empty())
        GTEST_SKIP() << "dtmf pcaps, sox, tshark or numpy missing";
    ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/tone.wav' synth 20 sine 1000 vol 0.5"));
    // The caller waits 3.5 s after its ACK, keys 5, and waits for the BYE.
    std::string cmd = keypad_scenario({ "wait", "5" }, "hears_bye");
    replace_all(cmd, "-s 8000", "-s 900");
    // The BYE may come right after the key.
    std::string scenario = read_file(dir + "/keypad_caller.xml");
    const std::string pause = "  <pause milliseconds=\"400\"/>\n";
    size_t last = scenario.rfind(pause);
    if (last != std::string::npos)
        scenario.erase(last, pause.size());
    std::ofstream(dir + "/keypad_caller.xml") << scenario;
    std::string pcap = dir + "/caller.pcap";
    pid_t tshark = 0;
    ASSERT_TRUE(start_capture("udp dst port " + std::to_string(caller_media), pcap, 120, tshark));
    std::string out_path = dir + "/csta_client.out";
    pid_t client = start_csta_client(
        dir + "/csta_steps.jsonl", http_port,
        { step("0001", login_xml("100", "web100pw"), 1),
          step("0002", request("MonitorStart", "<monitorObject><deviceObject>900</deviceObject></monitorObject>"), 1),
          until("", "", "DeliveredEvent", 1),
          step("0003", request("AnswerCall", "<callToBeAnswered><callID>{a.callID}</callID><deviceID>900"
                                             "</deviceID></callToBeAnswered>"),
               1),
          // Neither a path out of the audio folders nor another call plays.
          step("0004", play("{a.callID}", "../x", "bad"), 1),
          step("0005", play("nocall", "tone.wav", "bad"), 1),
          until("0006", play("{a.callID}", "tone.wav", "m42"), "StopEvent", 1),
          step("0007", request("ClearConnection", "<connectionToBeCleared><callID>{a.callID}</callID><deviceID>900"
                                                  "</deviceID></connectionToBeCleared>"),
               1) },
        out_path, guard);
    // The node's monitor first: the caller's ringing is reported once.
    ASSERT_TRUE(wait_printed(out_path, 2, client)) << read_file(out_path);
    pid_t phone = start_shell(cmd, guard);
    int client_status = 0;
    for (int i = 0; i < 2400 && !wait_for_exit(client, client_status, 50); i++)
        read_until(d.err_fd, err, "\x01 never", 1, 1);
    guard.reaped(client);
    std::string out = read_file(out_path);
    std::vector<frame_seen> got = frames_printed(out);
    int status = 0;
    for (int i = 0; i < 1800 && !wait_for_exit(phone, status, 50); i++)
        read_until(d.err_fd, err, "\x01 never", 1, 1);
    guard.reaped(phone);
    kill(tshark, SIGINT);
    int tshark_status = 0;
    if (wait_for_exit(tshark, tshark_status, 60000))
        guard.reaped(tshark);
    ASSERT_NE(out.find("exit 0"), std::string::npos) << out << err;
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml");

    std::map<std::string, frame_seen> answers;
    std::vector<std::string> events;
    for (const frame_seen& f : got) {
        if (f.invoke != "9999") {
            answers[f.invoke] = f;
            continue;
        }
        EXPECT_EQ(f.templ, "ok") << f.xml;
        events.push_back(f.root);
    }
    EXPECT_EQ(answers["0003"].root, "AnswerCallResponse") << answers["0003"].xml;
    EXPECT_EQ(answers["0004"].root, "PlayMessageResponse");
    EXPECT_EQ(answers["0005"].root, "CSTAErrorCode");
    EXPECT_NE(answers["0005"].xml.find("invalidCallID"), std::string::npos);
    EXPECT_EQ(answers["0006"].root, "PlayMessageResponse");
    // The key, then the end of the message it stopped.
    auto dtmf = std::find(events.begin(), events.end(), "DtmfDetectedEvent");
    auto stop = std::find(events.begin(), events.end(), "StopEvent");
    ASSERT_NE(dtmf, events.end()) << out;
    ASSERT_NE(stop, events.end()) << out;
    EXPECT_LT(dtmf - events.begin(), stop - events.begin());
    EXPECT_EQ(std::count(events.begin(), events.end(), "StopEvent"), 1);
    for (const frame_seen& f : got) {
        if (f.root == "DtmfDetectedEvent") {
            EXPECT_NE(f.xml.find("<dtmfChar>5</dtmfChar>"), std::string::npos) << f.xml;
        }
        if (f.root == "StopEvent") {
            EXPECT_NE(f.xml.find("<message>m42</message>"), std::string::npos) << f.xml;
        }
    }
    EXPECT_TRUE(read_until(d.err_fd, err, "CSTA PlayMessage: Audio ../x refused", 1, DAEMON_START_MS)) << err;

    // The tone reached the caller.
    std::istringstream in(run("tshark -r '" + pcap + "' -d 'udp.port==" + std::to_string(caller_media) +
                              ",rtp' -Y 'rtp && rtp.p_type == 8' -T fields -e rtp.payload 2>/dev/null | " + python +
                              " '" + source_dir() + "/tests/tools/queue_audio_levels.py' 1000"));
    int tone_quarters = 0;
    std::string shown;
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string hz;
        f >> hz;
        shown += hz + " ";
        if (hz != "-" && !hz.empty() && std::abs(std::stoi(hz) - 1000) <= 15)
            tone_quarters++;
    }
    EXPECT_GE(tone_quarters, 4) << "the tone by quarter second: " << shown;
}

namespace {

// Click to node on the wire: an application logged in with the domain's
// own CSTA credentials asks MakeCall from the IVR node 900 to 0891234567;
// the node calls it out through the domain's plan, and the SIPp carrier
// sees the node as the caller. It refuses with 486 and the node's call
// ends.
class CstaIvrClick : public CstaIvr {
protected:
    CstaIvrClick()
    {
        // The carrier's plan (the base fixture's domain columns are left
        // out by this suite's own row additions).
        domain_columns = "<csta_username>app</csta_username><csta_password>app-pw-7</csta_password>"
                         "<country_code>49</country_code><area_code>030</area_code>"
                         "<default_dialplan>1</default_dialplan>";
    }
};

} // namespace

TEST_F(CstaIvrClick, MakeCallFromTheNodeReachesTheCarrier)
{
    pid_t carrier = sipp_background("carrier_refuses_486.xml", "called.csv", called, carrier_port, "-m 1 -timeout 60s");
    std::string out_path = dir + "/csta_client.out";
    pid_t client = start_csta_client(
        dir + "/csta_steps.jsonl", http_port,
        { step("0001", login_xml("app", "app-pw-7"), 1),
          step("0002", request("MakeCall", "<callingDevice>900</callingDevice>"
                                           "<calledDirectoryNumber>0891234567</calledDirectoryNumber>"
                                           "<autoOriginate>doNotPrompt</autoOriginate>"),
               1) },
        out_path, guard);
    int client_status = 0;
    for (int i = 0; i < 1200 && !wait_for_exit(client, client_status, 50); i++)
        read_until(d.err_fd, err, "\x01 never", 1, 1);
    guard.reaped(client);
    std::string out = read_file(out_path);
    int status = 0;
    for (int i = 0; i < 1200 && !wait_for_exit(carrier, status, 50); i++)
        read_until(d.err_fd, err, "\x01 never", 1, 1);
    guard.reaped(carrier);
    EXPECT_TRUE(exited_with(status, 0)) << report("carrier_refuses_486.xml") << err;
    std::map<std::string, frame_seen> answers;
    for (const frame_seen& f : frames_printed(out))
        answers[f.invoke] = f;
    EXPECT_EQ(answers["0002"].root, "MakeCallResponse") << out << err;
    std::string messages = read_file(dir + "/carrier_refuses_486.xml.msg");
    size_t invite = messages.find("INVITE sip:");
    ASSERT_NE(invite, std::string::npos) << messages << err;
    std::string request_line = messages.substr(invite, messages.find('\n', invite) - invite);
    EXPECT_NE(request_line.find("0891234567@"), std::string::npos) << request_line;
    size_t from = messages.find("\nFrom:", invite);
    ASSERT_NE(from, std::string::npos);
    std::string from_line = messages.substr(from + 1, messages.find('\n', from + 1) - from - 1);
    EXPECT_NE(from_line.find("900"), std::string::npos) << from_line;
    // The log line may come a moment after the carrier saw the call.
    EXPECT_TRUE(read_until(d.err_fd, err, "IVR node: Click to node 0891234567", 1, DAEMON_START_MS)) << err;
}

