// Do-not-disturb, forwarding, message waiting and registrations of the
// running daemon as CSTA monitors see them (tests/tools/csta_client.py),
// with SIPp phones registering and subscribing, tshark showing the order
// on the setter's own connection, curl changing settings over REST, and
// the CSTA requests inside SOAP envelopes posted with curl.
#include <fstream>
#include <regex>

#include "core/str_literal.h"
#include "core/test_util.h"
#include "tests/csta_client_util.h"
#include "tests/sip_call_fixture.h"

namespace {

using namespace sip_call_fixture;
using namespace csta_client;

std::string md5_of(const std::string& text)
{
    return run("printf '%s' '" + text + "' | md5sum").substr(0, 32);
}

class CstaSettings : public SipCall {
protected:
    void SetUp() override
    {
        http_port = free_loopback_port(SOCK_STREAM);
        extra_settings = { { "ip_http_port", "127.0.0.1:" + std::to_string(http_port) },
                           { "soap_trusted_ip", "127.0.0.1" },
                           { "pw_user", "admin" },
                           { "pw_pass", md5_of("Super-Pass-1") } };
        row_additions = { { "extensions/1.xml", "<web_pass>web100pw</web_pass>" },
                          { "extensions/2.xml", "<web_pass>web101pw</web_pass><vm_indicator>2/5</vm_indicator>" } };
        log_level = "8";
        SipCall::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        if (!have("curl"))
            GTEST_SKIP() << "curl missing";
    }
    void prepare_copy() override
    {
        // A second domain, for requests that must not reach the first.
        std::ofstream(dir + "/domains/2.xml") << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><name>other.example"
                                                 "</name></row>";
        std::ofstream(dir + "/domains/index.txt") << "3";
        std::ofstream(dir + "/domain_alias/3.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><domain>2</domain><name>other.example</name></row>";
        std::ofstream(dir + "/domain_alias/index.txt") << "4";
    }
    std::string script(const char* name) { return dir + "/" + name + "_" + std::to_string(++runs) + ".jsonl"; }
    // A peer's exit status; -1 when it had to be killed.
    int wait_peer(pid_t pid, int limit_ms)
    {
        int status = 0;
        for (int waited = 0; waited < limit_ms; waited += 100) {
            if (wait_for_exit(pid, status, 100)) {
                guard.reaped(pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            read_until(d.err_fd, err, "\x01 never", 1, 1);
        }
        kill(pid, SIGKILL);
        wait_for_exit(pid, status, 5000);
        guard.reaped(pid);
        return -1;
    }
    // The daemon logged text (waits for it).
    bool logged(const std::string& text)
    {
        return err.find(text) != std::string::npos || read_until(d.err_fd, err, text, 1, 60000);
    }
    struct reply {
        int code = 0;
        std::string body;
    };
    reply post_soap(const std::string& operation, const std::string& host = "localhost")
    {
        std::ofstream(dir + "/soap.xml") << "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                            "<s:Body>" + operation + "</s:Body></s:Envelope>";
        reply r;
        r.code = atoi(run("timeout 120 curl -s -o '" + dir + "/soap_answer.xml' -w '%{http_code}' -H 'Expect:' "
                          "-H 'Host: " + host + "' -H 'Content-Type: text/xml' --data-binary @'" + dir +
                          "/soap.xml' http://127.0.0.1:" + std::to_string(http_port) + "/")
                          .c_str());
        r.body = read_file(dir + "/soap_answer.xml");
        return r;
    }
    int http_port = 0;
    int runs = 0;
};

std::vector<std::string> roots(const std::vector<frame_seen>& frames)
{
    std::vector<std::string> out;
    for (const frame_seen& f : frames)
        out.push_back(f.root);
    return out;
}

std::string field_of(const std::string& xml, const std::string& name)
{
    std::smatch m;
    if (!std::regex_search(xml, m, std::regex("<" + name + ">([^<]*)</" + name + ">")))
        return "";
    return m[1].str();
}

} // namespace

TEST_F(CstaSettings, RegistrationsComingAndGoingReachTheMonitor)
{
    std::string out_path = dir + "/client_register.out";
    pid_t client = start_csta_client(
        script("register"), http_port,
        { step("0001", login_xml("100", "web100pw"), 1),
          step("0002", request("MonitorStart", "<monitorObject><deviceObject>101</deviceObject></monitorObject>"), 1),
          until("", "", "BackInServiceEvent", 1), until("", "", "OutOfServiceEvent", 1) },
        out_path, guard);
    ASSERT_TRUE(wait_printed(out_path, 2, client)) << read_file(out_path) << err;
    // A second phone of 101 registers, then goes; the first stays.
    int second_port = free_loopback_port(SOCK_DGRAM);
    ASSERT_EQ(sipp("call_register.xml", "called.csv", called, second_port, "-m 1 -timeout 30s"), 0)
        << report("call_register.xml");
    ASSERT_TRUE(wait_printed(out_path, 3, client)) << read_file(out_path) << err;
    ASSERT_EQ(sipp("csta_unregister.xml", "called.csv", called, second_port, "-m 1 -timeout 30s"), 0)
        << report("csta_unregister.xml");
    EXPECT_EQ(wait_peer(client, 120000), 0) << read_file(out_path);
    std::vector<frame_seen> got = frames_printed(read_file(out_path));
    std::vector<std::string> want = { "StartApplicationSessionPosResponse", "MonitorStartResponse",
                                      "BackInServiceEvent", "OutOfServiceEvent" };
    EXPECT_EQ(roots(got), want) << read_file(out_path);
    if (got.size() == 4) {
        EXPECT_EQ(got[2].monitor, got[1].monitor);
        EXPECT_EQ(got[3].invoke, "9999");
    }
}

TEST_F(CstaSettings, ForwardingChangesReachBothMonitorsTheSettersAfterItsAnswer)
{
    pid_t tshark = 0;
    std::string pcap = dir + "/csta.pcap";
    if (!have("tshark"))
        GTEST_SKIP() << "tshark missing";
    ASSERT_TRUE(start_loopback_capture("tcp port " + std::to_string(http_port), pcap, dir + "/tshark.err", 180, guard,
                                       tshark))
        << read_file(dir + "/tshark.err");
    const std::string forward_on = request("SetForwarding", "<device>101</device><forwardingType>forwardImmediate"
                                                            "</forwardingType><activateForward>true</activateForward>"
                                                            "<forwardDN>200</forwardDN>");
    const std::string forward_off = request("SetForwarding", "<device>101</device><forwardingType>forwardImmediate"
                                                             "</forwardingType><activateForward>false"
                                                             "</activateForward>");
    const std::string monitor = request("MonitorStart", "<monitorObject><deviceObject>101</deviceObject>"
                                                        "</monitorObject>");
    std::string dnd_path = dir + "/client_forward.out";
    std::vector<std::string> steps = {
        step("0001", login_xml("100", "web100pw"), 1), step("0002", monitor, 1), "{\"open\":\"b\"}",
        "{\"conn\":\"b\",\"send\":[[\"0011\"," + json_quote(login_xml("101", "web101pw")) + "]],\"expect\":1}",
        "{\"conn\":\"b\",\"send\":[[\"0012\"," + json_quote(monitor) + "]],\"expect\":1}",
        "{\"conn\":\"b\",\"send\":[[\"0013\"," + json_quote(forward_on) + "]],\"expect\":2}",
        until("", "", "ForwardingEvent", 1),
        "{\"conn\":\"b\",\"send\":[[\"0014\"," + json_quote(forward_off) + "]],\"expect\":2}",
        until("", "", "ForwardingEvent", 1), until("", "", "DoNotDisturbEvent", 1)
    };
    pid_t client = start_csta_client(script("forward"), http_port, steps, dnd_path, guard);
    // The REST change waits until both forwarding events reached a.
    ASSERT_TRUE(wait_printed(dnd_path, 10, client)) << read_file(dnd_path) << err;
    std::ofstream(dir + "/body.json") << "{\"dnd\":\"true\"}";
    std::string code = run("timeout 60 curl -s -o /dev/null -w '%{http_code}' -u 'admin:Super-Pass-1' -X POST "
                           "-H 'Content-Type: application/json' --data-binary @'" + dir +
                           "/body.json' http://127.0.0.1:" + std::to_string(http_port) +
                           "/rest/domain/localhost/user_settings/101");
    EXPECT_EQ(code, "200");
    EXPECT_EQ(wait_peer(client, 120000), 0) << read_file(dnd_path) << err;
    std::vector<frame_seen> got = frames_printed(read_file(dnd_path));
    std::vector<std::string> want = { "StartApplicationSessionPosResponse", "MonitorStartResponse",
                                      "StartApplicationSessionPosResponse", "MonitorStartResponse",
                                      "SetForwardingResponse", "ForwardingEvent", "ForwardingEvent",
                                      "SetForwardingResponse", "ForwardingEvent", "ForwardingEvent",
                                      "DoNotDisturbEvent" };
    ASSERT_EQ(roots(got), want) << read_file(dnd_path);
    EXPECT_EQ(got[4].invoke, "0013");
    EXPECT_EQ(got[5].monitor, got[3].monitor); // b's own monitor, after b's answer
    EXPECT_EQ(got[6].monitor, got[1].monitor);
    EXPECT_EQ(field_of(got[6].xml, "forwardTo"), "200");
    EXPECT_EQ(field_of(got[6].xml, "forwardStatus"), "true");
    EXPECT_EQ(field_of(got[9].xml, "forwardStatus"), "false");
    EXPECT_EQ(field_of(got[10].xml, "doNotDisturbOn"), "true");
    EXPECT_TRUE(logged("notifying the cfa=empty for 101")) << err;
    // On the wire b's connection carries the answer ahead of the event.
    kill(tshark, SIGINT);
    wait_peer(tshark, 60000);
    std::string follow = run_output("tshark -r '" + pcap + "' -q -z follow,tcp,raw,1 2>/dev/null");
    std::string bytes;
    for (const std::string& line : lines_of(follow)) {
        if (line.size() < 2 || line[0] != '\t')
            continue;
        std::string hex = line.substr(1);
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    size_t answer = bytes.find("SetForwardingResponse");
    size_t event = bytes.find("ForwardingEvent");
    ASSERT_NE(answer, std::string::npos) << follow;
    ASSERT_NE(event, std::string::npos);
    EXPECT_LT(answer, event);
}

TEST_F(CstaSettings, ClearingMessageWaitingNotifiesTheSubscribedPhone)
{
    int phone_port = free_loopback_port(SOCK_DGRAM);
    pid_t phone = sipp_background("csta_mwi_subscriber.xml", "called.csv", called, phone_port, "-m 1 -timeout 90s");
    std::string trace = dir + "/csta_mwi_subscriber.xml.msg";
    // The subscription's own NOTIFY says messages are waiting.
    bool subscribed = false;
    for (int i = 0; i < 1200 && !subscribed; i++) {
        subscribed = read_file(trace).find("Messages-Waiting: yes") != std::string::npos;
        if (!subscribed)
            read_until(d.err_fd, err, "\x01 never", 1, 50);
    }
    ASSERT_TRUE(subscribed) << report("csta_mwi_subscriber.xml") << read_file(trace);
    std::string out;
    std::vector<frame_seen> got = run_csta_client(
        script("mwi"), http_port,
        { step("0001", login_xml("101", "web101pw"), 1),
          step("0002", request("SetMessageWaitingIndicator", "<device>101</device><messageWaitingOn>false"
                                                             "</messageWaitingOn>"),
               1) },
        out);
    ASSERT_EQ(roots(got), std::vector<std::string>({ "StartApplicationSessionPosResponse",
                                                     "SetMessageWaitingIndicatorResponse" }))
        << out;
    EXPECT_EQ(wait_peer(phone, 120000), 0) << report("csta_mwi_subscriber.xml") << read_file(trace);
    EXPECT_NE(read_file(trace).find("Messages-Waiting: no"), std::string::npos);
}

TEST_F(CstaSettings, CstaRequestsInsideSoap)
{
    // makecall rings SIPp-100 and answers the call object's id.
    ASSERT_EQ(sipp("call_register.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 10s"), 0)
        << report("call_register.xml");
    pid_t phone100 = sipp_background("callee_ringing.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 90s");
    reply r = post_soap("<MakeCall><callingDevice>100@localhost</callingDevice><calledDirectoryNumber>101"
                        "</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate></MakeCall>");
    EXPECT_EQ(r.code, 200) << r.body;
    std::string call_id = field_of(r.body, "csta:callID");
    EXPECT_TRUE(std::regex_match(call_id, std::regex("^[0-9a-f]{8}@pbx$"))) << r.body;
    EXPECT_EQ(field_of(r.body, "csta:deviceID"), "100");
    // The phone rings; another domain cannot clear the call, its own can.
    std::string trace = dir + "/callee_ringing.xml.msg";
    bool rang = false;
    for (int i = 0; i < 1200 && !rang; i++) {
        rang = read_file(trace).find("INVITE sip:") != std::string::npos;
        if (!rang)
            read_until(d.err_fd, err, "\x01 never", 1, 50);
    }
    ASSERT_TRUE(rang) << report("callee_ringing.xml");
    r = post_soap("<ClearCall><callToBeCleared>" + call_id + "</callToBeCleared></ClearCall>", "other.example");
    EXPECT_EQ(r.code, 500);
    EXPECT_NE(r.body.find("<csta:operation>invalidConnectionIdentifier</csta:operation>"), std::string::npos) << r.body;
    EXPECT_EQ(read_file(trace).find("CANCEL sip:"), std::string::npos);
    r = post_soap("<ClearCall><callToBeCleared>" + call_id + "</callToBeCleared></ClearCall>");
    EXPECT_EQ(r.code, 200) << r.body;
    EXPECT_EQ(wait_peer(phone100, 120000), 0) << report("callee_ringing.xml");

    r = post_soap("<SetForwarding><device>101</device><forwardingType>forwardNoAns</forwardingType>"
                  "<activateForward>true</activateForward><forwardDN>300</forwardDN><ringCount>3</ringCount>"
                  "</SetForwarding>");
    EXPECT_EQ(r.code, 200) << r.body;
    r = post_soap("<GetForwarding><device>101</device></GetForwarding>");
    EXPECT_NE(r.body.find("<csta:forwardDN>300</csta:forwardDN><csta:ringCount>4</csta:ringCount>"),
              std::string::npos)
        << r.body;
    r = post_soap("<SetForwarding><device>101</device><forwardingType>forwardnoans</forwardingType>"
                  "<activateForward>true</activateForward></SetForwarding>");
    EXPECT_EQ(r.code, 500);
    EXPECT_EQ(r.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas."
                      "xmlsoap.org/soap/envelope\" xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/"
                      "csta/ed4\"><SOAP-ENV:Body><SOAP-ENV:Fault><SOAP-ENV:faultcode>Client</SOAP-ENV:faultcode>"
                      "<SOAP-ENV:faultstring>CSTA Error</SOAP-ENV:faultstring><SOAP-ENV:detail><csta:CSTAErrorCode "
                      "xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><csta:operation>"
                      "invalidForwardingType</csta:operation></csta:CSTAErrorCode></SOAP-ENV:detail></SOAP-ENV:Fault>"
                      "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n");
}
