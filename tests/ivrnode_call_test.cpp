// An IVR node on a real call: SIPp (100) calls the node's number 900 and
// keys 1, 2, 3, # as RFC 4733 events; the node's pattern hands "123" to
// its answer list. With a web service (features/attendant/testdata/
// ivr_sink.py, reading the request with python3-zeep) whose answer is a
// destination, the registered SIPp UAS of 101 is called; with the refer
// action the caller receives a REFER to the number.
#include "tests/baresip_util.h"
#include "tests/capture_util.h"
#include "tests/sip_call_fixture.h"

namespace {

// The fixture adds one IVR node to the copied data, and node_caller() rewrites the generated
// keypad scenario so that the caller can take whatever request the node's result leads to. Derived
// classes change the outcome through answer_list() alone.
class IvrNodeCall : public SipCallCallingCard {
protected:
    void prepare_copy() override
    {
        SipCallCallingCard::prepare_copy();
        // Chosen before the node's row is written, because answer_list() puts the port into that
        // row.
        http_port = free_loopback_port(SOCK_STREAM);
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/ivrnodes'"));
        // The index is one above the highest row written here: 2 beside row 1, and 104 beside row
        // 103 in the two tables below.
        std::ofstream(dir + "/ivrnodes/index.txt") << "2";
        // Keys 123# match the pattern as a whole, and \1 keeps the three digits without the
        // closing #, so the result is 123.
        row("ivrnodes/1.xml", "<match>!^([0-9]{3})#$!\\1!</match><soap_uri>" + answer_list() + "</soap_uri>");
        std::ofstream(dir + "/users/index.txt") << "104";
        // Dialling 900 resolves in steps: user_alias row 103 names user 103, whose type ivrnodes
        // and id 1 lead to ivrnodes/1.xml.
        row("users/103.xml", "<alias>103</alias><domain>1</domain><id>1</id><type>ivrnodes</type>");
        std::ofstream(dir + "/user_alias/index.txt") << "104";
        row("user_alias/103.xml", "<domain>1</domain><name>900</name><type>acc</type><user>103</user>");
    }
    // Virtual because prepare_copy() writes the value into the node's row; a derived class gets
    // another action with the rest of the data unchanged.
    virtual std::string answer_list() { return "http://127.0.0.1:" + std::to_string(http_port) + "/ivr"; }
    // The keypad caller dialling the node, its messages traced. It waits
    // for `request` right after the last key (no pause: it may come at
    // once) and answers the INFO that tells it the new party on the way.
    std::string node_caller(const std::string& keys, const std::string& request, const std::string& reply)
    {
        // keypad_scenario() leaves its scenario in keypad_caller.xml and returns the command line,
        // so both are edited here: the command for number and trace, the file for the messages.
        std::string cmd = keypad_scenario(keys_of(keys), "hears_bye");
        replace_all(cmd, "-s 8000", "-s 900 -trace_msg -message_file '" + dir + "/caller.msg'");
        std::string scenario = read_file(dir + "/keypad_caller.xml");
        // Must equal the generated text to the letter. Only the last such pause goes, the one
        // after the final key; the pauses between keys stay.
        const std::string pause = "  <pause milliseconds=\"400\"/>\n";
        size_t last = scenario.rfind(pause);
        if (last != std::string::npos)
            scenario.erase(last, pause.size());
        // The wait becomes a loop: an optional INFO jumps to the label info, is answered there and
        // returns to wait, while the mandatory request falls through to its reply.
        replace_all(scenario, "  <recv request=\"BYE\" timeout=\"60000\"/>\n",
                    "  <label id=\"wait\"/>\n  <recv request=\"INFO\" optional=\"true\" next=\"info\"/>\n"
                    "  <recv request=\"" + request + "\" timeout=\"60000\"/>\n");
        // Done before the INFO block is inserted, since that block holds the same 200 OK text and
        // would otherwise be answered with, for example, 202 Accepted too.
        replace_all(scenario, "SIP/2.0 200 OK\n      [last_Via:]", "SIP/2.0 " + reply + "\n      [last_Via:]");
        size_t end = scenario.rfind("</scenario>");
        // The nop after after_request jumps to done, past the INFO answer, which is reached only
        // through its label.
        scenario.insert(end, after_request +
                                 "  <nop next=\"done\"/>\n  <label id=\"info\"/>\n  <send>\n    <![CDATA[\n"
                                 "      SIP/2.0 200 OK\n      [last_Via:]\n      [last_From:]\n      [last_To:]\n"
                                 "      [last_Call-ID:]\n      [last_CSeq:]\n      Content-Length: 0\n\n    ]]>\n"
                                 "  </send>\n  <nop next=\"wait\"/>\n  <label id=\"done\"/>\n");
        std::ofstream(dir + "/keypad_caller.xml") << scenario;
        return cmd;
    }
    // SIPp XML run after the reply to the awaited request. It is read inside node_caller(), so a
    // test sets it before that call; empty, the scenario ends with the reply.
    std::string after_request;
    int http_port = 0;
};

TEST_F(IvrNodeCall, WebServiceDestinationRingsTheExtension)
{
    if (access("/usr/share/sip-tester/dtmf_2833_1.pcap", R_OK) != 0)
        GTEST_SKIP() << "sip-tester's dtmf pcaps missing";
    tunnel_test::peer_process sink;
    sink.interpreter = "/usr/bin/python3";
    sink.script = "features/attendant/testdata/ivr_sink.py";
    ASSERT_TRUE(sink.start({ "127.0.0.1", std::to_string(http_port) }));
    // The sink has to be listening before the call starts, or the node's request would find no
    // server.
    ASSERT_NE(sink.wait_line("ready"), "");
    sink.command("dest 101"); // read when the request comes

    // 101 answers and hangs up itself; the caller waits for that BYE.
    pid_t uas = sipp_background("attendant_callee_hangs_up.xml", "called.csv", called, uas_port,
                                "-m 1 -timeout 90s");
    int status = run_caller(node_caller("123#", "BYE", "200 OK"));
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    int uas_status = 0;
    // The 100 s exceed SIPp's own limit of 90 s, so a phone that was never called ends by itself
    // and its report can be shown.
    EXPECT_TRUE(wait_for_exit(uas, uas_status, 100000));
    guard.reaped(uas);
    EXPECT_TRUE(exited_with(uas_status, 0)) << report("attendant_callee_hangs_up.xml");
    std::vector<std::string> invites = received_invites(read_file(dir + "/attendant_callee_hangs_up.xml.msg"));
    EXPECT_EQ(invites.size(), 1u) << "101 was called";

    std::string post = sink.wait_line("post");
    EXPECT_EQ(post, "post /ivr text/xml IvrInput");
    // Taken without a given beginning, since the line is either the parsed input or the notice
    // that zeep is missing. The call and the POST have been checked by then; only the field checks
    // are skipped.
    std::string input = sink.wait_line("");
    if (input == "zeep missing") {
        sink.stop();
        GTEST_SKIP() << "python3-zeep is missing";
    }
    EXPECT_EQ(input.rfind("input IVRInput CallID=", 0), 0u) << input;
    // From= is part of the search text, so the match also shows that Output is exactly 123, with
    // the # dropped.
    size_t output = input.find(" Output=123 From=");
    size_t to = input.find(" To=");
    size_t ip = input.find(" IpAdr=");
    EXPECT_NE(output, std::string::npos) << input;
    EXPECT_LT(output, to) << input;
    EXPECT_LT(to, ip) << input;
    EXPECT_NE(input.find("<sip:100@"), std::string::npos) << input;
    sink.stop();
}

// The answer's WavFile reaches the caller: its RTP carries the 1 kHz tone
// (tshark's payloads, numpy's spectrum per quarter second).
TEST_F(IvrNodeCall, WebServiceFilePlaysToTheCaller)
{
    std::string python = numpy_python();
    if (access("/usr/share/sip-tester/dtmf_2833_1.pcap", R_OK) != 0 || !have("sox") || !have("tshark") ||
        python.empty())
        GTEST_SKIP() << "dtmf pcaps, sox, tshark or numpy missing";
    // Four seconds at 8 kHz mono, which makes 16 quarter seconds of tone to find later.
    ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/tone.wav' synth 4 sine 1000 vol 0.5"));
    tunnel_test::peer_process sink;
    sink.interpreter = "/usr/bin/python3";
    sink.script = "features/attendant/testdata/ivr_sink.py";
    ASSERT_TRUE(sink.start({ "127.0.0.1", std::to_string(http_port) }));
    ASSERT_NE(sink.wait_line("ready"), "");
    sink.command("wav tone.wav");

    // The caller listens 8 s after its last key, then hangs up.
    bye_after_ms = 8000;
    // Built by keypad_scenario() directly, as this caller awaits no request from the node but
    // sends the BYE itself.
    std::string cmd = keypad_scenario(keys_of("123#"), "bye");
    replace_all(cmd, "-s 8000", "-s 900");
    std::string pcap = dir + "/caller.pcap";
    pid_t tshark = 0;
    // The filter takes only what is sent to the caller's media port, so the key events it sends
    // out are not in the capture.
    ASSERT_TRUE(start_capture("udp dst port " + std::to_string(caller_media), pcap, 120, tshark));
    int status = run_caller(cmd);
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    // SIGINT lets tshark close its file; the wait comes before the capture is read. The guard
    // gives up the process only if it did exit.
    kill(tshark, SIGINT);
    int tshark_status = 0;
    if (wait_for_exit(tshark, tshark_status, 60000))
        guard.reaped(tshark);
    EXPECT_NE(sink.wait_line("post"), "");
    sink.stop();

    // The port is decoded as RTP explicitly, and payload type 8, A-law, leaves other payloads out
    // of the spectrum.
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
        // The dash is tested first because stoi would throw on it. A quarter counts from 985 to
        // 1015 Hz.
        if (hz != "-" && std::abs(std::stoi(hz) - 1000) <= 15)
            tone_quarters++;
    }
    // Half of the tone's 16 quarters is enough, which leaves room for quarters that are only
    // partly tone.
    EXPECT_GE(tone_quarters, 8) << "the 4 s tone, by quarter second: " << shown << daemon_log();
}

class IvrNodeRefer : public IvrNodeCall {
protected:
    // Goes into the same soap_uri field as the web address. No sink is started for this class;
    // {input} is replaced by the pattern's result, 123.
    std::string answer_list() override { return "action:refer?dest={input}"; }
};

TEST_F(IvrNodeRefer, ReferToTheResult)
{
    if (access("/usr/share/sip-tester/dtmf_2833_1.pcap", R_OK) != 0)
        GTEST_SKIP() << "sip-tester's dtmf pcaps missing";
    // The caller accepts the REFER and hangs up itself.
    after_request = "  <send retrans=\"500\">\n    <![CDATA[\n"
                    "      BYE [next_url] SIP/2.0\n"
                    "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport\n"
                    "      From: <sip:[field0]@[field1]>;tag=[pid]SIPpTag00[call_number]\n"
                    "      To: <sip:900@[field1]>[peer_tag_param]\n"
                    "      Call-ID: [call_id]\n      CSeq: 3 BYE\n      Max-Forwards: 70\n"
                    "      Content-Length: 0\n\n    ]]>\n  </send>\n"
                    "  <recv response=\"200\" crlf=\"true\"/>\n";
    std::string cmd = node_caller("123#", "REFER", "202 Accepted");
    int status = run_caller(cmd);
    std::string trace = read_file(dir + "/caller.msg");
    EXPECT_NE(trace.find("REFER sip:"), std::string::npos) << report("keypad_caller.xml") << daemon_log();
    std::string refer_to;
    size_t refer = trace.find("REFER sip:");
    // Without a REFER the position stays npos, refer_to stays empty and the comparison below fails
    // with the trace shown.
    size_t at = refer == std::string::npos ? refer : trace.find("\nRefer-To: ", refer);
    // The 11 characters are the newline, the header name with its colon and the space. The search
    // for the line's end starts at at + 1, as it would otherwise stop at that leading newline.
    if (at != std::string::npos)
        refer_to = trace.substr(at + 11, trace.find_first_of("\r\n", at + 1) - at - 11);
    EXPECT_EQ(refer_to, "\"123\" <sip:123@localhost>") << trace;
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml");
}

} // namespace
