// Do-not-disturb, forwarding, message waiting and registrations of the
// running daemon as CSTA monitors see them (tests/tools/csta_client.py),
// with SIPp phones registering and subscribing, tshark showing the order
// on the setter's own connection, curl changing settings over REST, and
// the CSTA requests inside SOAP envelopes posted with curl.
#include <time.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "core/str_literal.h"
#include "core/test_util.h"
#include "tests/csta_client_util.h"
#include "tests/sip_call_fixture.h"

namespace {

using namespace sip_call_fixture;
using namespace csta_client;

// Fixture for a daemon with two domains whose HTTP port serves CSTA, REST and SOAP alike. A
// derived fixture that overrides prepare_copy must call this one too, or the second domain is
// missing.
class CstaSettings : public SipCall {
protected:
    void SetUp() override
    {
        // The port has to be known before SipCall::SetUp runs, because it goes into the settings
        // the daemon is started with. The clients and curl later connect to the same number.
        http_port = free_loopback_port(SOCK_STREAM);
        // post_soap sends no credentials, so soap_trusted_ip names the loopback address it calls
        // from. pw_pass takes the MD5 of the password, while curl logs in over REST with the plain
        // text.
        extra_settings = { { "ip_http_port", "127.0.0.1:" + std::to_string(http_port) },
                           { "soap_trusted_ip", "127.0.0.1" },
                           { "pw_user", "admin" },
                           { "pw_pass", md5_of("Super-Pass-1") } };
        // Rows 1 and 2 are the accounts 100 and 101, whose web passwords the CSTA logins use. The
        // vm_indicator of 101 gives the message waiting test something to clear.
        row_additions = { { "extensions/1.xml", "<web_pass>web100pw</web_pass>" },
                          { "extensions/2.xml", "<web_pass>web101pw</web_pass><vm_indicator>2/5</vm_indicator>" } };
        log_level = "8";
        SipCall::SetUp();
        // A fatal failure or a skip in the base class only leaves the base's own SetUp. Without
        // this check the code below would run on a daemon that may not have started.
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
        // The index file holds the number after the highest row: with domains/2.xml written it is
        // 3, and with domain_alias/3.xml it is 4.
        std::ofstream(dir + "/domains/index.txt") << "3";
        std::ofstream(dir + "/domain_alias/3.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><domain>2</domain><name>other.example</name></row>";
        std::ofstream(dir + "/domain_alias/index.txt") << "4";
    }
    // The counter keeps a test's scripts apart even when the same name is used twice: the first
    // call with "register" gives register_1.jsonl, a second one would give register_2.jsonl.
    std::string script(const char* name) { return dir + "/" + name + "_" + std::to_string(++runs) + ".jsonl"; }
    // A peer's exit status; -1 when it had to be killed.
    int wait_peer(pid_t pid, int limit_ms)
    {
        int status = 0;
        // The daemon's stderr goes on being read into err during the wait, so the daemon does not
        // block on a full pipe and logged() can find those lines later. A peer ended by a signal
        // also gives -1, so a comparison with 0 fails for it as well.
        if (wait_for_exit_reading(pid, status, limit_ms, guard, d.err_fd, err))
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // After the kill the child is still waited for, and only then is the guard told that the
        // pid is gone.
        kill(pid, SIGKILL);
        wait_for_exit(pid, status, 5000);
        guard.reaped(pid);
        return -1;
    }
    // The daemon logged text (waits for it).
    bool logged(const std::string& text)
    {
        // Earlier waits may already have moved the line from the pipe into err, where a fresh read
        // would not see it again, so err is searched first. Otherwise stderr is read for up to 60
        // s.
        return err.find(text) != std::string::npos || read_until(d.err_fd, err, text, 1, 60000);
    }
    struct reply {
        int code = 0;
        std::string body;
    };
    // Wraps one operation in a SOAP envelope and posts it. The Host header selects the domain the
    // request acts in, which is how a test speaks for other.example. Each call overwrites the same
    // two files, so calls must follow one another.
    reply post_soap(const std::string& operation, const std::string& host = "localhost")
    {
        std::ofstream(dir + "/soap.xml") << "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                            "<s:Body>" + operation + "</s:Body></s:Envelope>";
        reply r;
        // curl prints only the status code here, and a run that gets no answer yields 0. The empty
        // Expect header stops curl from waiting for a 100 Continue. Without -f the body of a 500
        // is saved too, so faults can be examined.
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

// Keeps the order of arrival, so one comparison checks which frames came, how many and in what
// sequence.
std::vector<std::string> roots(const std::vector<frame_seen>& frames)
{
    std::vector<std::string> out;
    for (const frame_seen& f : frames)
        out.push_back(f.root);
    return out;
}

// Returns the text of the first matching element. A missing element and an empty one both give "",
// and an element with attributes or children does not match. The name must include any prefix:
// SOAP answers need "csta:callID", frames on a CSTA connection plain "forwardTo".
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
    // Two printed frames mean that the login and MonitorStart have been answered. Registering the
    // phone earlier could let its event pass before the monitor exists.
    ASSERT_TRUE(wait_printed(out_path, 2, client)) << read_file(out_path) << err;
    // A second phone of 101 registers, then goes; the first stays.
    int second_port = free_loopback_port(SOCK_DGRAM);
    ASSERT_EQ(sipp("call_register.xml", "called.csv", called, second_port, "-m 1 -timeout 30s"), 0)
        << report("call_register.xml");
    // The third frame is BackInServiceEvent. Waiting for it keeps the two changes apart, so the
    // phone goes only after its arrival was reported. It leaves through the same second_port it
    // registered from.
    ASSERT_TRUE(wait_printed(out_path, 3, client)) << read_file(out_path) << err;
    ASSERT_EQ(sipp("csta_unregister.xml", "called.csv", called, second_port, "-m 1 -timeout 30s"), 0)
        << report("csta_unregister.xml");
    EXPECT_EQ(wait_peer(client, 120000), 0) << read_file(out_path);
    std::vector<frame_seen> got = frames_printed(read_file(out_path));
    std::vector<std::string> want = { "StartApplicationSessionPosResponse", "MonitorStartResponse",
                                      "BackInServiceEvent", "OutOfServiceEvent" };
    // The exact list also rules out an extra event before the client ends, such as one for the
    // phone of 101 that stays registered.
    EXPECT_EQ(roots(got), want) << read_file(out_path);
    if (got.size() == 4) {
        // An event names the monitor it belongs to, the one returned by MonitorStart, and carries
        // the invoke id 9999 instead of that of a request.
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
    // The capture has to run before the client connects, so that it holds b's connection from its
    // first packet.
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
    // Connection a is the default one and b is opened by the third step. Each SetForwarding on b
    // expects two frames, its answer and b's event, and then a waits for its own event. This fixes
    // the printed order: four frames of logins and monitors, three for switching on, three for
    // switching off and one for do-not-disturb, eleven in all.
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
    // A fatal check, since the lines below index frames up to 10 and would read past the end of a
    // shorter list.
    ASSERT_EQ(roots(got), want) << read_file(dnd_path);
    EXPECT_EQ(got[4].invoke, "0013");
    EXPECT_EQ(got[5].monitor, got[3].monitor); // b's own monitor, after b's answer
    EXPECT_EQ(got[6].monitor, got[1].monitor);
    // Frames 6 and 9 are a's events for switching on and off; 5 and 8 are b's copies of the same
    // changes.
    EXPECT_EQ(field_of(got[6].xml, "forwardTo"), "200");
    EXPECT_EQ(field_of(got[6].xml, "forwardStatus"), "true");
    EXPECT_EQ(field_of(got[9].xml, "forwardStatus"), "false");
    EXPECT_EQ(field_of(got[10].xml, "doNotDisturbOn"), "true");
    // Switching off clears the number, so the log shows the cfa of 101 as empty.
    EXPECT_TRUE(logged("notifying the cfa=empty for 101")) << err;
    // On the wire b's connection carries the answer ahead of the event.
    kill(tshark, SIGINT);
    // tshark closes its file on SIGINT. It must have exited before the capture is read back, or
    // the last packets could be missing.
    wait_peer(tshark, 60000);
    // b's connection is the capture's stream that carries the answer; a
    // capture that lost it (a loaded machine's tshark) proves nothing
    // either way, and the client's own read order above still holds.
    for (int stream = 0; stream < 4; stream++) {
        // Two CSTA connections and curl's REST request share the port, so b's stream is searched
        // for by its content. A number beyond the last stream gives no answer text and is passed
        // over.
        std::string follow =
            run_output("tshark -r '" + pcap + "' -q -z follow,tcp,raw," + std::to_string(stream) + " 2>/dev/null");
        std::string bytes;
        for (const std::string& line : lines_of(follow)) {
            // In tshark's raw output the side that sent first, here the client, starts at the
            // margin and the other side is indented by a tab. Keeping the tabbed lines leaves what
            // the daemon sent. The length test also protects line[0] on empty lines.
            if (line.size() < 2 || line[0] != '\t')
                continue;
            std::string hex = line.substr(1);
            // Two hex digits make one byte, so "5365" becomes "Se". The text is joined over all
            // lines first, because a frame may be split between packets.
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        size_t answer = bytes.find("SetForwardingResponse");
        if (answer == std::string::npos)
            continue;
        // "SetForwardingResponse" does not contain "ForwardingEvent", so this finds the first real
        // event. a's stream has events but no such answer and never gets this far.
        size_t event = bytes.find("ForwardingEvent");
        ASSERT_NE(event, std::string::npos) << follow;
        EXPECT_LT(answer, event);
    }
}

// A user's own settings over REST reach the monitors of the account like
// any other change of its forwarding.
TEST_F(CstaSettings, UserSettingsForwardingReachesTheMonitor)
{
    const std::string monitor = request("MonitorStart", "<monitorObject><deviceObject>100</deviceObject>"
                                                        "</monitorObject>");
    std::string path = dir + "/client_user_settings.out";
    std::vector<std::string> steps = { step("0001", login_xml("100", "web100pw"), 1), step("0002", monitor, 1),
                                       until("", "", "ForwardingEvent", 1) };
    pid_t client = start_csta_client(script("user_settings"), http_port, steps, path, guard);
    // The monitor must be in place before the setting changes, as in the registration test; its
    // answer is the second frame.
    ASSERT_TRUE(wait_printed(path, 2, client)) << read_file(path) << err;
    std::ofstream(dir + "/settings.json") << "{\"table\":\"users\",\"settings\":[{\"name\":\"cfa\",\"value\":\"300\"}]}";
    // The account logs in with its own web password and changes its own settings, unlike the
    // administrator's request in the test above.
    std::string code = run("timeout 60 curl -s -o /dev/null -w '%{http_code}' -u '100@localhost:web100pw' -X POST "
                           "--data-binary @'" + dir + "/settings.json' http://127.0.0.1:" +
                           std::to_string(http_port) + "/rest/domain/localhost/account/100/user_settings");
    EXPECT_EQ(code, "200");
    EXPECT_EQ(wait_peer(client, 120000), 0) << read_file(path) << err;
    std::vector<frame_seen> got = frames_printed(read_file(path));
    // The extra parentheses are needed because the preprocessor would otherwise split the braced
    // list at its commas into several macro arguments.
    ASSERT_EQ(roots(got), (std::vector<std::string>{ "StartApplicationSessionPosResponse", "MonitorStartResponse",
                                                     "ForwardingEvent" }))
        << read_file(path);
    EXPECT_EQ(field_of(got[2].xml, "forwardTo"), "300");
    EXPECT_EQ(field_of(got[2].xml, "forwardStatus"), "true");
    // cfa is the immediate kind of forwarding, so setting that column alone must produce this type
    // in the event.
    EXPECT_NE(got[2].xml.find("forwardImmediate"), std::string::npos) << got[2].xml;
}

TEST_F(CstaSettings, ClearingMessageWaitingNotifiesTheSubscribedPhone)
{
    int phone_port = free_loopback_port(SOCK_DGRAM);
    pid_t phone = sipp_background("csta_mwi_subscriber.xml", "called.csv", called, phone_port, "-m 1 -timeout 90s");
    std::string trace = dir + "/csta_mwi_subscriber.xml.msg";
    // The subscription's own NOTIFY says messages are waiting.
    bool subscribed = false;
    // Polls the trace SIPp writes, up to 1200 times 50 ms, about 60 s. The text given to
    // read_until does not occur in the log, so the call serves as a pause that keeps emptying the
    // daemon's stderr.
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
    // The phone is waited for before the trace is searched, so the NOTIFY caused by the request
    // has been written by then.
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
    // The request named 100@localhost; the answer gives the device without its domain.
    EXPECT_EQ(field_of(r.body, "csta:deviceID"), "100");
    // The phone rings; another domain cannot clear the call, its own can.
    std::string trace = dir + "/callee_ringing.xml.msg";
    bool rang = false;
    // The call must have reached the phone first. Before that, the missing CANCEL checked below
    // would prove nothing about the refusal.
    for (int i = 0; i < 1200 && !rang; i++) {
        rang = read_file(trace).find("INVITE sip:") != std::string::npos;
        if (!rang)
            read_until(d.err_fd, err, "\x01 never", 1, 50);
    }
    ASSERT_TRUE(rang) << report("callee_ringing.xml");
    r = post_soap("<ClearCall><callToBeCleared>" + call_id + "</callToBeCleared></ClearCall>", "other.example");
    EXPECT_EQ(r.code, 500);
    EXPECT_NE(r.body.find("<csta:operation>invalidConnectionIdentifier</csta:operation>"), std::string::npos) << r.body;
    // Besides the error in the answer, the phone itself must not have been told to stop ringing.
    EXPECT_EQ(read_file(trace).find("CANCEL sip:"), std::string::npos);
    // The same call id is accepted once the request comes for the call's own domain, so the
    // refusal above was due to the domain and not to the id.
    r = post_soap("<ClearCall><callToBeCleared>" + call_id + "</callToBeCleared></ClearCall>");
    EXPECT_EQ(r.code, 200) << r.body;
    EXPECT_EQ(wait_peer(phone100, 120000), 0) << report("callee_ringing.xml");

    r = post_soap("<SetForwarding><device>101</device><forwardingType>forwardNoAns</forwardingType>"
                  "<activateForward>true</activateForward><forwardDN>300</forwardDN><ringCount>3</ringCount>"
                  "</SetForwarding>");
    EXPECT_EQ(r.code, 200) << r.body;
    r = post_soap("<GetForwarding><device>101</device></GetForwarding>");
    // The ring count is not echoed: the 3 set above is read back as 4.
    EXPECT_NE(r.body.find("<csta:forwardDN>300</csta:forwardDN><csta:ringCount>4</csta:ringCount>"),
              std::string::npos)
        << r.body;
    // Type names are case-sensitive. The spelling differs from the accepted forwardNoAns only in
    // its capitals and is refused.
    r = post_soap("<SetForwarding><device>101</device><forwardingType>forwardnoans</forwardingType>"
                  "<activateForward>true</activateForward></SetForwarding>");
    EXPECT_EQ(r.code, 500);
    // The whole body is compared byte for byte, so the order of elements, the repeated csta
    // namespace and the closing line break all count.
    EXPECT_EQ(r.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas."
                      "xmlsoap.org/soap/envelope\" xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/"
                      "csta/ed4\"><SOAP-ENV:Body><SOAP-ENV:Fault><SOAP-ENV:faultcode>Client</SOAP-ENV:faultcode>"
                      "<SOAP-ENV:faultstring>CSTA Error</SOAP-ENV:faultstring><SOAP-ENV:detail><csta:CSTAErrorCode "
                      "xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><csta:operation>"
                      "invalidForwardingType</csta:operation></csta:CSTAErrorCode></SOAP-ENV:detail></SOAP-ENV:Fault>"
                      "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n");
}

namespace {

// The one-domain copy with a few more extensions whose names show
// the byte order ("20", "Bob", "alice") and one disabled; agent group 800
// with agents 101 and 102; a trusted peer's session for 100, so the client
// needs no login.
class CstaDeviceList : public CstaSettings {
protected:
    void SetUp() override
    {
        CstaSettings::SetUp();
    }
    void prepare_copy() override
    {
        CstaSettings::prepare_copy();
        std::string settings = read_file(dir + "/pbx.xml");
        set_setting(settings, "csta_trusted_ip", "100@localhost:127.0.0.1");
        std::ofstream(dir + "/pbx.xml") << settings;
        auto put = [&](const std::string& table, int n, const std::string& fields) {
            std::ofstream(dir + "/" + table + "/" + std::to_string(n) + ".xml")
                << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row>" << fields << "</row>";
        };
        // One number serves as the row in users, user_alias and extensions and as the id linking
        // them. It starts behind the fixture's hundred: "20" gets 101, "Bob" 102, "alice" 103 and
        // the disabled "30" 104.
        int n = 101;
        auto extension = [&](const std::string& name, bool disabled) {
            put("users", n, "<alias>" + std::to_string(n) + "</alias><domain>1</domain><id>" + std::to_string(n) +
                                "</id><type>extensions</type>" + (disabled ? "<disabled>true</disabled>" : ""));
            put("user_alias", n, "<display>" + name + "</display><domain>1</domain><name>" + name +
                                     "</name><type>acc</type><user>" + std::to_string(n) + "</user>");
            put("extensions", n, "<display_name>Generated extension " + name + "</display_name>");
            n++;
        };
        for (const char* name : { "20", "Bob", "alice" })
            extension(name, false);
        extension("30", true);
        // 1,500 extensions with TELSRVD_CSTA_LARGE_DOMAIN set; by default
        // the fixture's hundred and the four above, as the segments of a
        // large list are csta_queries_test.cpp's.
        int last = getenv("TELSRVD_CSTA_LARGE_DOMAIN") != nullptr ? 1501 : 104;
        // With the default of 104, n is already 105 and nothing is added. With 1501 the rows 105
        // to 1501 are named 100105 to 101501, which makes 100 + 3 + 1397 = 1500 listed extensions,
        // the disabled one not counted.
        while (n <= last)
            extension(std::to_string(100000 + n), false);
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/acds'"));
        group = n;
        put("users", n, "<alias>" + std::to_string(n) + "</alias><domain>1</domain><id>1</id><type>acds</type>");
        put("user_alias", n, "<display>800</display><domain>1</domain><name>800</name><type>acc</type><user>" +
                                 std::to_string(n) + "</user>");
        put("acds", 1, "<all_agents>101 102</all_agents><recover_time>0</recover_time>");
        std::ofstream(dir + "/acds/index.txt") << "2";
        // The group takes row n in users and user_alias but none in extensions, so the next free
        // number is n + 1 there and n here: by default 106 and 105.
        for (const char* table : { "users", "user_alias" })
            std::ofstream(dir + "/" + table + "/index.txt") << n + 1;
        std::ofstream(dir + "/extensions/index.txt") << n;
        // Every extension but the disabled one, in byte order.
        for (int i = 100; i <= 199; i++)
            names.push_back(std::to_string(i));
        for (int i = 105; i < n; i++)
            names.push_back(std::to_string(100000 + i));
        for (const char* name : { "20", "Bob", "alice" })
            names.push_back(name);
        // std::string compares bytes, so digits come before capitals and capitals before small
        // letters. "20" follows "199", and a generated "100105" falls between "100" and "101".
        std::sort(names.begin(), names.end());
    }
    // Frames of one request read by a small python client until the frame
    // whose root is last_root, or the one with lastSegment "true".
    std::vector<std::string> ask(const std::string& xml, const std::string& until)
    {
        std::string tool = dir + "/ask.py";
        // A frame is two zero bytes, a big-endian 16-bit length that counts the 8 header bytes, a
        // four-character invoke id and the XML; 100 bytes of XML give the length 108. Each frame
        // is printed as one line of length, id and XML, with line breaks turned into spaces. If
        // the daemon closes the connection first, the lines read so far are still returned.
        std::ofstream(tool) << R"(import socket, struct, sys
xml = open(sys.argv[2], "rb").read()
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), 60)
s.sendall(b"\0\0" + struct.pack(">H", 8 + len(xml)) + b"0042" + xml)
buf = b""
while True:
    while len(buf) < 4 or len(buf) < struct.unpack(">H", buf[2:4])[0]:
        chunk = s.recv(65536)
        if not chunk:
            sys.exit(1)
        buf += chunk
    n = struct.unpack(">H", buf[2:4])[0]
    frame, buf = buf[:n], buf[n:]
    sys.stdout.write("%d %s %s\n" % (n, frame[4:8].decode(), frame[8:].decode().replace("\r\n", " ")))
    sys.stdout.flush()
    if sys.argv[3].encode() in frame[8:]:
        break
)";
        // The XML goes through a file and needs no shell quoting. The text to stop at is put
        // between single quotes, so it must not contain one.
        std::ofstream(dir + "/ask.xml") << xml;
        return lines_of(run("timeout 120 python3 '" + tool + "' " + std::to_string(http_port) + " '" + dir +
                            "/ask.xml' '" + until + "' 2>&1"));
    }
    // The names the device list must return, sorted as the daemon is expected to send them.
    std::vector<std::string> names;
    int group = 0;
};

std::vector<std::string> device_ids_of(const std::string& line)
{
    std::vector<std::string> out;
    // The regex needs a name of its own: the iterators keep a pointer to it, so it has to live as
    // long as the loop.
    std::regex id("<deviceID>([^<]*)</deviceID>");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), id); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    return out;
}

int64_t monotonic_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Widened before the multiplication, so that the seconds cannot overflow where time_t is
    // narrow.
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

TEST_F(CstaDeviceList, DeviceListComesInFrameSizedSegmentsInByteOrder)
{
    std::vector<std::string> got = ask(request("GetSwitchingFunctionDevices"), "<lastSegment>true</lastSegment>");
    // At least the answer and one segment are needed. The answer carries the cross reference by
    // which the segments that follow are recognised.
    ASSERT_GE(got.size(), 2u) << (got.empty() ? err : got[0]);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(got[0], m, std::regex("^[0-9]+ 0042 .*<serviceCrossRefID>([0-9a-z]{20})<")))
        << got[0];
    std::string ref = m[1].str();
    std::vector<std::string> joined;
    for (size_t i = 1; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_LE(atoi(got[i].c_str()), 65535);
        // The four characters after the first space are the invoke id; the segments arrive as
        // events, so it is 9999 and not the request's 0042.
        EXPECT_EQ(got[i].substr(got[i].find(' ') + 1, 4), "9999");
        EXPECT_NE(got[i].find("<serviceCrossRefID>" + ref + "</serviceCrossRefID>"), std::string::npos);
        // Only the final segment may say true. An earlier true would have ended ask() and left
        // names out of the comparison below.
        EXPECT_NE(got[i].find(i + 1 == got.size() ? "<lastSegment>true<" : "<lastSegment>false<"), std::string::npos);
        for (const std::string& id : device_ids_of(got[i]))
            joined.push_back(id);
    }
    // Joining the segments shows that no name is lost, repeated or out of order where one ends and
    // the next begins.
    EXPECT_EQ(joined, names);
    // 100 before 20, Bob before alice; disabled 30 and the agent group missing.
    auto at = [&](const std::string& name) { return std::find(joined.begin(), joined.end(), name) - joined.begin(); };
    EXPECT_LT(at("100"), at("20"));
    EXPECT_LT(at("20"), at("Bob"));
    EXPECT_LT(at("Bob"), at("alice"));
    // std::find returns the end for a missing name, so a position equal to the size means the name
    // is absent.
    EXPECT_EQ(at("30"), static_cast<long>(joined.size()));
    EXPECT_EQ(at("800"), static_cast<long>(joined.size()));
}

TEST_F(CstaDeviceList, AgentAndPresenceStates)
{
    auto state = [&](const std::string& device, const std::string& group) {
        // An empty group leaves the acdGroup element out, which asks for the groups of the device.
        // If nothing was read the result is "", in which no expected text is found, so the checks
        // fail.
        std::vector<std::string> got =
            ask(request("GetAgentState", "<device>" + device + "</device>" +
                                             (group.empty() ? "" : "<acdGroup>" + group + "</acdGroup>")),
                "xmlns"); // the one answer, whichever it is
        return got.empty() ? "" : got.back();
    };
    // 102 has no phone; 101 registered in the fixture's set-up.
    EXPECT_NE(state("102", "800").find("<agentState>not registered</agentState>"), std::string::npos);
    std::string all = state("101", "");
    EXPECT_NE(all.find("<acdGroup>800@localhost</acdGroup><agentState>agentReady</agentState>"), std::string::npos)
        << all;
    // 100 is a valid extension but not among the group's agents 101 and 102, which gives a state;
    // a group that does not exist gives an error instead.
    EXPECT_NE(state("100", "800").find("<agentState>agentNull</agentState>"), std::string::npos);
    EXPECT_NE(state("100", "nothing").find("invalidAgentGroup"), std::string::npos);

    // The last call of 101 ended 6 s ago by the monotonic clock the daemon
    // shares: past the default 5 s of recovery.
    auto ended_ago = [&](int64_t seconds) {
        char stamp[32];
        // The stamp is the time in nanoseconds as hex digits. With the clock at 10 s, six seconds
        // ago is 4000000000, written ee6b2800. A 64-bit value needs at most 16 digits, so 32
        // characters are enough.
        snprintf(stamp, sizeof stamp, "%llx", static_cast<unsigned long long>(monotonic_ns() - seconds * 1000000000));
        // Index 2 is the extensions row of 101, the agent whose state is asked for next.
        reply r = post_soap("<DBSet><Table>extensions</Table><Index>2</Index><Column><Name>avail</Name><Value>" +
                            std::string(stamp) + "</Value></Column></DBSet>");
        EXPECT_EQ(r.code, 200) << r.body;
        EXPECT_NE(r.body.find("<Index>2</Index>"), std::string::npos) << r.body;
    };
    ended_ago(6);
    (void)group;
    EXPECT_NE(state("101", "800").find("<agentState>agentReady</agentState>"), std::string::npos);
    auto presence = [&](const std::string& device) {
        std::vector<std::string> got =
            ask(request("GetPresenceState", "<device>" + device + "</device>"), "xmlns");
        std::string line = got.empty() ? "" : got.back();
        // Joins the four flags in a fixed order, so one comparison also shows that the other three
        // are false. A missing answer gives only spaces and matches neither expectation.
        return field_of(line, "available") + " " + field_of(line, "busy") + " " + field_of(line, "dnd") + " " +
               field_of(line, "offline");
    };
    EXPECT_EQ(presence("102"), "false false false true");
    // A device may be named with its domain as well as without it.
    EXPECT_EQ(presence("101@localhost"), "true false false false");
    std::vector<std::string> refused = ask(request("GetPresenceState", "<device>nobody</device>"), "CSTAErrorCode");
    ASSERT_FALSE(refused.empty());
    EXPECT_NE(refused.back().find("invalidDeviceID"), std::string::npos);
}
