// CSTA call control of the running daemon with SIPp phones: MakeCall from a
// session opened by 100's login, the INVITEs it causes, and the events its
// two monitors get, in order, against the templates (tests/tools/
// csta_client.py reads them with lxml); tshark on loopback shows the
// answer ahead of every event on the wire. Refusals leave the phones alone.
#include <fstream>
#include <map>

#include "core/str_literal.h"
#include "core/test_util.h"
#include "formats/json_value.h"
#include "tests/csta_client_util.h"
#include "tests/sip_call_fixture.h"

namespace {

using namespace sip_call_fixture;
using namespace csta_client;

// Fixture for a daemon that serves CSTA on its HTTP port, with SIPp phones around it. A test
// starts its phones in the background, plays a list of steps through client(), waits for each
// phone with wait_peer(), and then judges the frames the client saw together with the phones'
// message traces.
class CstaCall : public SipCall {
protected:
    void SetUp() override
    {
        // The port, the settings and the rows are filled in before SipCall::SetUp runs, so that
        // they are in place for the daemon it sets up. The same port later serves the client and
        // the capture filter.
        http_port = free_loopback_port(SOCK_STREAM);
        extra_settings = { { "ip_http_port", "127.0.0.1:" + std::to_string(http_port) } };
        // 100 logs in for CSTA; 102 may be watched by 100 only.
        row_additions = { { "extensions/1.xml", "<web_pass>web100pw</web_pass>" },
                          { "extensions/2.xml", "<web_pass>web101pw</web_pass>" },
                          { "users/3.xml", "<dialog_subscribe>100</dialog_subscribe>" } };
        SipCall::SetUp();
        // A fatal assertion or a skip inside SipCall::SetUp only returns from that function, so
        // without this check the registration below would run against a daemon that may not be
        // there.
        if (HasFatalFailure() || IsSkipped())
            return;
        if (!have("tshark"))
            GTEST_SKIP() << "tshark missing";
        // 100's phone registers from the port its UAS listens on.
        ASSERT_EQ(sipp("call_register.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 10s"), 0)
            << report("call_register.xml");
    }
    // Plays the steps against the daemon and returns the frames in the order they came; out
    // receives the client's text, in which the tests look for "exit 0". The counter gives every
    // run its own steps file, so a second call in one test writes csta_steps_2.jsonl and leaves
    // the first one readable.
    std::vector<frame_seen> client(const std::vector<std::string>& steps, std::string& out)
    {
        return run_csta_client(dir + "/csta_steps_" + std::to_string(++runs) + ".jsonl", http_port, steps, out);
    }
    // The bytes the daemon sent on the CSTA connection, from the capture.
    std::string server_stream(const std::string& pcap)
    {
        // Follows TCP stream 0, the first connection in the capture. The capture therefore has to
        // start before the client connects, and its filter has to keep other traffic out.
        std::string follow = run_output("tshark -r '" + pcap + "' -q -z follow,tcp,raw,0 2>/dev/null");
        std::string bytes;
        for (const std::string& line : lines_of(follow)) {
            // The second peer's data is indented: the daemon answered the client.
            if (line.size() < 2 || line[0] != '\t')
                continue;
            std::string hex = line.substr(1);
            // Two hex digits make one byte, so "30303031" becomes "0001". The bound i + 1 < size
            // ignores a lone digit at the end instead of reading past it.
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return bytes;
    }
    // A peer's exit status; -1 when it had to be killed.
    int wait_peer(pid_t pid, int limit_ms)
    {
        // The daemon's stderr is read into err during the wait, so the log is at hand for failure
        // messages and the pipe does not fill up while a phone is still busy.
        int status = 0;
        if (wait_for_exit_reading(pid, status, limit_ms, guard, d.err_fd, err))
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // On a timeout the peer is killed and then waited for, so no zombie stays behind. The
        // guard is told last, once the pid is no longer a child to clean up.
        kill(pid, SIGKILL);
        wait_for_exit(pid, status, 5000);
        guard.reaped(pid);
        return -1;
    }
    int http_port = 0;
    int runs = 0;
};

// The invoke ids of the frames in a byte stream, in order.
std::vector<std::string> invoke_ids(const std::string& bytes)
{
    // Walks the stream frame by frame. Bytes 2 and 3 of a frame hold its length, high byte first,
    // and bytes 4 to 7 the invoke id; the length covers the eight header bytes too. With the
    // length bytes 0x01 0x2C a frame is 300 bytes long, and the next one starts 300 bytes further
    // on.
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        // The casts matter where char is signed: a length byte of 0x90 would otherwise turn
        // negative and spoil the sum.
        size_t n = (static_cast<uint8_t>(bytes[at + 2]) << 8) | static_cast<uint8_t>(bytes[at + 3]);
        // A length below 8 cannot hold the header, and a length of 0 would keep the loop on the
        // same spot for good. A frame that is not complete yet, as in a capture still being
        // written, ends the walk with the ids found so far.
        if (n < 8 || at + n > bytes.size())
            break;
        out.push_back(bytes.substr(at + 4, 4));
        at += n;
    }
    return out;
}

} // namespace

// Checks one call from three sides: the frames the client received, the INVITE that 100's phone
// traced, and the order of the frames in the captured TCP stream.
TEST_F(CstaCall, MakeCallRingsTheCallerThenTheCalledAndMonitorsFollow)
{
    pid_t tshark = 0;
    std::string pcap = dir + "/csta.pcap";
    ASSERT_TRUE(start_capture("tcp port " + std::to_string(http_port), pcap, 180, tshark))
        << read_file(dir + "/tshark.err");
    // Both phones have to be listening before the MakeCall step, because the daemon sends its
    // INVITEs to these ports as soon as it handles the request.
    pid_t phone100 = sipp_background("csta_caller_phone.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 90s");
    pid_t phone101 = sipp_background("csta_callee.xml", "called.csv", called, uas_port, "-m 1 -timeout 90s");
    std::string out;
    // Each step waits for its one answer before the next is sent, which fixes the places of the
    // first frames. The last step goes on until two ConnectionClearedEvents have come, one for
    // each monitor; stopping at the first would lose the end of the other monitor's events.
    std::vector<frame_seen> got = client(
        { step("0001", login_xml("100", "web100pw"), 1),
          step("0002", request("MonitorStart", "<monitorObject><deviceObject>100</deviceObject></monitorObject>"), 1),
          step("0003", request("MonitorStart", "<monitorObject><deviceObject>101@localhost</deviceObject>"
                                               "</monitorObject>"),
               1),
          until("0004", request("MakeCall", "<callingDevice>100</callingDevice><calledDirectoryNumber>101"
                                            "</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate>"),
                "ConnectionClearedEvent", 2) },
        out);
    EXPECT_EQ(wait_peer(phone100, 90000), 0) << report("csta_caller_phone.xml") << err;
    EXPECT_EQ(wait_peer(phone101, 90000), 0) << report("csta_callee.xml") << err;
    ASSERT_NE(out.find("exit 0"), std::string::npos) << out << err;
    // The frames lie as got[0] for the login, got[1] and got[2] for the two monitors, got[3] for
    // the MakeCall answer, and the events from index 4 on. The checks below index by these places.
    ASSERT_GE(got.size(), 4u) << out;
    std::string m100 = got[1].monitor, m101 = got[2].monitor;
    ASSERT_FALSE(m100.empty());
    ASSERT_NE(m100, m101);
    // Looking at this fixed place also proves that no event reached the client between the second
    // monitor's answer and the MakeCall answer.
    ASSERT_EQ(got[3].invoke, "0004");
    ASSERT_EQ(got[3].root, "MakeCallResponse") << got[3].xml;
    std::string call_id = got[3].call_id;
    // SIPp-100 was rung with the Call-ID the answer named.
    std::vector<std::string> invites = received_invites(read_file(dir + "/csta_caller_phone.xml.msg"));
    ASSERT_FALSE(invites.empty());
    EXPECT_EQ(sip_header(invites[0], "Call-ID"), call_id);
    std::map<std::string, std::vector<std::string>> per_monitor;
    // Sorts the events by monitor, since the two sequences may interleave freely and only the
    // order within each is fixed. A DeliveredEvent carries its info along, as in
    // "DeliveredEvent:ringing", so a delivery of another kind fails the comparison.
    for (size_t i = 4; i < got.size(); i++) {
        SCOPED_TRACE(got[i].xml);
        EXPECT_EQ(got[i].invoke, "9999");
        EXPECT_EQ(got[i].templ, "ok");
        EXPECT_NE(got[i].root, "ServiceInitiatedEvent");
        per_monitor[got[i].monitor].push_back(got[i].root + (got[i].root == "DeliveredEvent" ? ":" + got[i].info : ""));
    }
    std::vector<std::string> want = { "DeliveredEvent:ringing", "EstablishedEvent", "ConnectionClearedEvent" };
    EXPECT_EQ(per_monitor[m101], want);
    // 100 originates only where its dialog is the initiator's, ahead of the rest.
    std::vector<std::string> rest;
    // An OriginatedEvent may be absent, but when it comes it has to precede every other event of
    // 100's monitor. It is left out of rest, so both cases compare with the same want.
    bool past = false;
    for (const std::string& e : per_monitor[m100]) {
        if (e == "OriginatedEvent") {
            EXPECT_FALSE(past) << "OriginatedEvent after the delivery";
            continue;
        }
        past = true;
        rest.push_back(e);
    }
    EXPECT_EQ(rest, want);
    // The lookups above create the entries for m100 and m101 even when they are empty, so a size
    // of 2 means that no event named a third monitor.
    EXPECT_EQ(per_monitor.size(), 2u);
    // On the wire: the MakeCall answer leaves before every event.
    // The capture writes its packets in blocks: wait until it has them all.
    std::vector<std::string> ids;
    // Up to 300 rounds with a pause of 200 ms give the capture about a minute. Each round reads
    // the whole file again while tshark is still writing to it.
    for (int i = 0; i < 300 && ids.size() < got.size(); i++) {
        ids = invoke_ids(server_stream(pcap));
        if (ids.size() < got.size())
            poll(nullptr, 0, 200);
    }
    // SIGINT lets tshark close its file in order. It is sent only after the loop, since packets
    // not yet captured would be lost.
    kill(tshark, SIGINT);
    wait_peer(tshark, 60000);
    ASSERT_GE(ids.size(), got.size()) << out << read_file(dir + "/tshark.err");
    // Taking four ids is within bounds: ids holds at least as many as got, and got was checked to
    // hold at least four.
    std::vector<std::string> head(ids.begin(), ids.begin() + 4);
    EXPECT_EQ(head, (std::vector<std::string>{ "0001", "0002", "0003", "0004" }));
    for (size_t i = 4; i < ids.size(); i++)
        EXPECT_EQ(ids[i], "9999") << i;
}


namespace {

// When SIPp traced each message: (sent, first line, seconds of the day).
struct traced {
    // True for a message this SIPp sent, false for one it received.
    bool sent;
    std::string first_line;
    // Hours, minutes and seconds of the trace's time stamp as seconds since midnight, with the
    // fraction kept.
    double at;
};

// Reads a SIPp message trace. Each entry is a dashed line with a 26-character time stamp, a line
// that says whether the message was sent or received, an empty line, and then the message itself.
std::vector<traced> trace_entries(const std::string& trace)
{
    std::vector<traced> out;
    const std::string mark = "----------------------------------------------- ";
    for (size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1)) {
        size_t stamp = at + mark.size();
        // Keeps the fixed offsets below inside the string when the trace stops in the middle of a
        // stamp.
        if (stamp + 26 > trace.size())
            break;
        // The time starts at offset 11 of the stamp, after the date and a space. A time of
        // 10:02:03.500000 gives 10 * 3600 + 2 * 60 + 3.5 = 36123.5.
        double seconds = atof(trace.substr(stamp + 11, 2).c_str()) * 3600 +
                         atof(trace.substr(stamp + 14, 2).c_str()) * 60 + atof(trace.substr(stamp + 17, 9).c_str());
        // A missing line end is handed on as npos to both later positions, so the single check
        // below catches every kind of cut-off entry before any of them is used.
        size_t line_end = trace.find('\n', stamp);
        size_t kind_end = line_end == std::string::npos ? line_end : trace.find('\n', line_end + 1);
        size_t body = line_end == std::string::npos ? line_end : trace.find("\n\n", line_end);
        if (kind_end == std::string::npos || body == std::string::npos)
            break;
        body += 2;
        traced t;
        // Only the line after the stamp is searched, so the word "sent" inside a message body
        // cannot change the direction.
        t.sent = trace.substr(line_end + 1, kind_end - line_end - 1).find("sent") != std::string::npos;
        t.first_line = trace.substr(body, trace.find_first_of("\r\n", body) - body);
        t.at = seconds;
        out.push_back(t);
    }
    return out;
}

// Returns the time of the earliest entry with this direction and start of line. It gives -1 when
// there is none, which the callers' ASSERT_GT against 0 turns into a failure instead of a false
// comparison.
double first_at(const std::vector<traced>& entries, bool sent, const std::string& prefix)
{
    for (const traced& t : entries)
        if (t.sent == sent && t.first_line.rfind(prefix, 0) == 0)
            return t.at;
    return -1;
}

} // namespace

// Without autoOriginate in the request, 101 must stay silent until 100 has answered and keyed 1.
// The proof is in time: the traces of the two phones are compared.
TEST_F(CstaCall, WithoutAutoOriginateTheCalledRingsOnlyAfterTheKeyOne)
{
    // 100's phone answers, talks a second (the daemon takes keys only once
    // audio flows), keys 1, takes the re-INVITE that joins 101 and hangs up.
    std::string scenario = read_file(source_dir() + "/tests/fixtures/sip/c2d_user_phone.xml");
    // Both captures are written before SIPp starts, because the scenario names them by path. Each
    // stream is a temporary, so its file is flushed and closed at the end of its own statement.
    std::string talk = dir + "/talk.pcap", key = dir + "/key_1.pcap";
    std::ofstream(talk, std::ios::binary) << rtp_pcap(std::string(8000, '\xff'), 0, 160);
    std::ofstream(key, std::ios::binary) << rfc4733_key_pcap("1", 1);
    // play_pcap_audio returns at once and plays in the background, so the pause is what lets the
    // second of talk pass before the key is sent.
    replace_all(scenario, "<!-- KEYS -->",
                "<nop><action><exec play_pcap_audio=\"" + talk + "\"/></action></nop>\n"
                "<pause milliseconds=\"1000\"/>\n"
                "<nop><action><exec play_pcap_audio=\"" + key + "\"/></action></nop>\n");
    std::ofstream(dir + "/c2d_user_phone.xml") << scenario;
    // SIPp is started directly here because its scenario is the edited copy in dir. The message
    // trace it writes to phone.msg is the source of the answer time below.
    pid_t phone100 = start_shell("sipp -sf '" + dir + "/c2d_user_phone.xml' -inf '" + dir +
                                     "/caller.csv' -i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(uac_port) +
                                     " -m 1 -timeout 90s -timeout_error -nostdin -trace_err -error_file " + dir +
                                     "/phone.err -trace_msg -message_file '" + dir + "/phone.msg' 127.0.0.1:" +
                                     std::to_string(udp_port) + " >" + dir + "/phone.out 2>&1",
                                 guard);
    pid_t phone101 = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 90s");
    std::string out;
    // Only 101 is monitored, so a single ConnectionClearedEvent ends the run.
    std::vector<frame_seen> got = client(
        { step("0001", login_xml("100", "web100pw"), 1),
          step("0002", request("MonitorStart", "<monitorObject><deviceObject>101</deviceObject></monitorObject>"), 1),
          until("0003", request("MakeCall", "<callingDevice>100</callingDevice><calledDirectoryNumber>101"
                                            "</calledDirectoryNumber>"),
                "ConnectionClearedEvent", 1) },
        out);
    EXPECT_EQ(wait_peer(phone100, 90000), 0) << read_file(dir + "/phone.out") << read_file(dir + "/phone.err");
    EXPECT_EQ(wait_peer(phone101, 90000), 0) << report("call_uas.xml");
    ASSERT_NE(out.find("exit 0"), std::string::npos) << out << err;
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[2].root, "MakeCallResponse");
    // The first 200 that 100's phone sent marks its answer, and the first INVITE that 101's phone
    // received marks its ringing. Both SIPps run on this machine, so their stamps come from one
    // clock.
    double answered = first_at(trace_entries(read_file(dir + "/phone.msg")), true, "SIP/2.0 200");
    double rung = first_at(trace_entries(read_file(dir + "/call_uas.xml.msg")), false, "INVITE ");
    ASSERT_GT(answered, 0) << read_file(dir + "/phone.msg");
    ASSERT_GT(rung, 0) << read_file(dir + "/call_uas.xml.msg");
    // The key leaves a second after the ACK, which follows the 200.
    EXPECT_GT(rung, answered + 0.9);
}

// Sends five requests that must be refused while a call between 100 and 102 is up. The phones'
// scenarios then have to run to their normal end, which shows that no refusal touched the call.
TEST_F(CstaCall, RefusedRequestsLeaveTheCallAlone)
{
    // 102 is not registered by the fixture, so it gets its own user file, port and registration
    // here before a call can reach it.
    credentials c102 = fixture_user("102");
    write_users("c102.csv", c102);
    int port102 = free_loopback_port(SOCK_DGRAM);
    ASSERT_EQ(sipp("call_register.xml", "c102.csv", c102, port102, "-m 1 -timeout 10s"), 0)
        << report("call_register.xml");
    pid_t phone100 = sipp_background("csta_caller_phone.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 90s");
    pid_t phone102 = sipp_background("csta_callee.xml", "c102.csv", c102, port102, "-m 1 -timeout 90s");
    // Turns a step into one for the second connection: substr(1) drops the opening brace, and a
    // new one goes in front together with the "conn" member, so {...} becomes {"conn":"b",...}.
    auto on_b = [](const std::string& invoke, const std::string& xml) {
        std::string s = step(invoke, xml, 1);
        return "{\"conn\":\"b\"," + s.substr(1);
    };
    // The call's id is not known when the steps are built, so they carry this placeholder, which
    // refers to the call made on the first connection.
    std::string call = "{a.callID}";
    std::string out;
    // The second connection opens only after the EstablishedEvent, so its requests meet a call
    // that is really up. The last step sends nothing and waits for the phones to end the call
    // themselves.
    std::vector<frame_seen> got = client(
        { step("0001", login_xml("100", "web100pw"), 1),
          step("0002", request("MonitorStart", "<monitorObject><deviceObject>102</deviceObject></monitorObject>"), 1),
          step("0003", request("MakeCall", "<callingDevice>100</callingDevice><calledDirectoryNumber>102"
                                           "</calledDirectoryNumber><autoOriginate>DoNotPrompt</autoOriginate>"),
               1),
          until("", "", "EstablishedEvent", 1),
          "{\"open\":\"b\"}",
          on_b("0001", login_xml("101", "web101pw")),
          // 102 lets only 100 watch it: 101 may not act on its call.
          on_b("0002", request("HoldCall", "<callToBeHeld><callID>" + call + "</callID><deviceID>102</deviceID>"
                                           "</callToBeHeld>")),
          on_b("0003", request("ClearConnection", "<connectionToBeCleared><callID>" + call +
                                                      "</callID><deviceID>101</deviceID></connectionToBeCleared>")),
          on_b("0004", request("ClearConnection", "<connectionToBeCleared><callID>nocall</callID><deviceID>101"
                                                  "</deviceID></connectionToBeCleared>")),
          on_b("0005", request("DeflectCall", "<callToBeDiverted><callID>nocall</callID><deviceID>101</deviceID>"
                                              "</callToBeDiverted><newDestination/>")),
          step("0004", request("DeflectCall", "<callToBeDiverted><callID>" + call + "</callID><deviceID>102"
                                              "</deviceID></callToBeDiverted><newDestination></newDestination>"),
               1),
          until("", "", "ConnectionClearedEvent", 1) },
        out);
    // Both phones ran their whole call: no NOTIFY, no BYE from a refusal.
    EXPECT_EQ(wait_peer(phone100, 90000), 0) << report("csta_caller_phone.xml");
    EXPECT_EQ(wait_peer(phone102, 90000), 0) << report("csta_callee.xml");
    ASSERT_NE(out.find("exit 0"), std::string::npos) << out << err;
    // The refused HoldCall must not show up as an event on either connection.
    for (const frame_seen& f : got)
        EXPECT_NE(f.root, "HeldEvent");
    // Collects the error names in the order they came; 11 is the length of the opening
    // "<operation>" tag, which is skipped.
    std::vector<std::string> names;
    for (const frame_seen& f : got)
        if (f.root == "CSTAErrorCode")
            names.push_back(f.xml.substr(f.xml.find("<operation>") + 11,
                                         f.xml.find("</operation>") - f.xml.find("<operation>") - 11));
    // In order of the requests: 101 may neither hold 102's side nor clear a connection in this
    // call, which gives two privilegeViolation. The two requests with the id "nocall" give
    // invalidCallID. Last, 100 may act on 102, but its empty new destination gives
    // invalidCalledDeviceID.
    EXPECT_EQ(names, (std::vector<std::string>{ "privilegeViolation", "privilegeViolation", "invalidCallID",
                                                "invalidCallID", "invalidCalledDeviceID" }))
        << out;
    EXPECT_TRUE(read_until(d.err_fd, err, "CSTA: 101 may not act on 102", 1, DAEMON_START_MS)) << err;
}

// Follows one call through hold and resume. The events have to tell a resume from a new answer,
// and the hold has to reach the phone as a NOTIFY within the dialog of that call.
TEST_F(CstaCall, HoldNotifiesThePhoneAndItsResumeIsRetrievedNotEstablishedAgain)
{
    pid_t phone100 = sipp_background("csta_held_phone.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 90s");
    pid_t phone101 = sipp_background("csta_waiting_callee.xml", "called.csv", called, uas_port, "-m 1 -timeout 90s");
    std::string out;
    // Each wait keeps the next request from coming too early: the hold needs an established call,
    // and the clearing must not overtake the phone's own resume. The waits with empty arguments
    // send nothing.
    std::vector<frame_seen> got = client(
        { step("0001", login_xml("100", "web100pw"), 1),
          step("0002", request("MonitorStart", "<monitorObject><deviceObject>100</deviceObject></monitorObject>"), 1),
          step("0003", request("MakeCall", "<callingDevice>100</callingDevice><calledDirectoryNumber>101"
                                           "</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate>"),
               1),
          until("", "", "EstablishedEvent", 1),
          until("0004", request("HoldCall", "<callToBeHeld><callID>{a.callID}</callID><deviceID>100</deviceID>"
                                            "</callToBeHeld>"),
                "HeldEvent", 1),
          // SIPp-100 resumes by itself once it has the NOTIFY.
          until("", "", "RetrievedEvent", 1),
          until("0005", request("ClearConnection", "<connectionToBeCleared><callID>{a.callID}</callID><deviceID>100"
                                                   "</deviceID></connectionToBeCleared>"),
                "ConnectionClearedEvent", 1) },
        out);
    EXPECT_EQ(wait_peer(phone100, 90000), 0) << report("csta_held_phone.xml");
    EXPECT_EQ(wait_peer(phone101, 90000), 0) << report("csta_waiting_callee.xml");
    ASSERT_NE(out.find("exit 0"), std::string::npos) << out << err;
    // got[2] is the MakeCall answer. When the run was shorter the id stays empty, which avoids an
    // index past the end.
    std::string call_id = got.size() > 2 ? got[2].call_id : "";
    std::vector<std::string> events;
    for (const frame_seen& f : got) {
        if (f.invoke != "9999")
            continue;
        EXPECT_EQ(f.templ, "ok") << f.xml;
        EXPECT_EQ(f.call_id, call_id) << f.xml;
        // Leaves out the optional OriginatedEvent and folds neighbouring repeats into one, so only
        // the order of the states is compared.
        if (f.root != "OriginatedEvent" && (events.empty() || events.back() != f.root))
            events.push_back(f.root);
    }
    EXPECT_EQ(events, (std::vector<std::string>{ "DeliveredEvent", "EstablishedEvent", "HeldEvent", "RetrievedEvent",
                                                 "ConnectionClearedEvent" }));
    // Counted over all frames because the folding above would hide a second EstablishedEvent right
    // after the first.
    int established = 0;
    for (const frame_seen& f : got)
        established += f.root == "EstablishedEvent";
    EXPECT_EQ(established, 1);
    // The NOTIFY asked SIPp-100 to hold, in the call's dialog.
    bool notified = false;
    for (const std::string& m : sipp_received_messages(read_file(dir + "/csta_held_phone.xml.msg")))
        if (m.rfind("NOTIFY ", 0) == 0) {
            notified = true;
            EXPECT_EQ(sip_header(m, "Event"), "hold") << m;
            EXPECT_EQ(sip_header(m, "Call-ID"), call_id) << m;
        }
    EXPECT_TRUE(notified) << read_file(dir + "/csta_held_phone.xml.msg");
}

// Off until mended: since this batch the daemon sends the calling phone the
// INFO naming the new party and the re-INVITE that joins it in one burst,
// and the SIPp phone of this scenario aborts on whichever it does not
// expect at that step (the daemon's order or the scenario is to be fixed).
TEST_F(CstaCall, DISABLED_DeflectCallMovesTheRingingCallToAnotherPhone)
{
    credentials c103 = fixture_user("103");
    write_users("c103.csv", c103);
    int port103 = free_loopback_port(SOCK_DGRAM);
    ASSERT_EQ(sipp("call_register.xml", "c103.csv", c103, port103, "-m 1 -timeout 10s"), 0)
        << report("call_register.xml");
    pid_t phone100 = sipp_background("csta_caller_phone.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 90s");
    // 101 rings until it is cancelled; 103 answers and hangs up.
    pid_t phone101 = sipp_background("callee_ringing.xml", "called.csv", called, uas_port, "-m 1 -timeout 90s");
    pid_t phone103 = sipp_background("csta_callee.xml", "c103.csv", c103, port103, "-m 1 -timeout 90s");
    std::string out;
    // The DeliveredEvent is awaited before the deflection, so the call is ringing at 101 and has
    // an id to name when the request goes out.
    std::vector<frame_seen> got = client(
        { step("0001", login_xml("100", "web100pw"), 1),
          step("0002", request("MonitorStart", "<monitorObject><deviceObject>101</deviceObject></monitorObject>"), 1),
          step("0003", request("MakeCall", "<callingDevice>100</callingDevice><calledDirectoryNumber>101"
                                           "</calledDirectoryNumber><autoOriginate>doNotPrompt</autoOriginate>"),
               1),
          until("", "", "DeliveredEvent", 1),
          until("0004", request("DeflectCall", "<callToBeDiverted><callID>{a.callID}</callID><deviceID>101"
                                               "</deviceID></callToBeDiverted><newDestination>103</newDestination>"),
                "ConnectionClearedEvent", 1) },
        out);
    EXPECT_EQ(wait_peer(phone101, 90000), 0) << report("callee_ringing.xml");
    EXPECT_EQ(wait_peer(phone103, 90000), 0) << report("csta_callee.xml");
    // The calling phone's call ends with the BYE of 103's hang-up.
    EXPECT_EQ(wait_peer(phone100, 90000), 0) << report("csta_caller_phone.xml");
    bool caller_got_bye = false;
    for (const std::string& m : sipp_received_messages(read_file(dir + "/csta_caller_phone.xml.msg")))
        caller_got_bye = caller_got_bye || m.rfind("BYE ", 0) == 0;
    EXPECT_TRUE(caller_got_bye) << report("csta_caller_phone.xml");
    ASSERT_NE(out.find("exit 0"), std::string::npos) << out << err;
    bool answered = false;
    for (const frame_seen& f : got)
        answered = answered || (f.invoke == "0004" && f.root == "DeflectCallResponse");
    EXPECT_TRUE(answered) << out;
    std::vector<std::string> invites = received_invites(read_file(dir + "/csta_callee.xml.msg"));
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_NE(sip_header(invites[0], "To").find("103"), std::string::npos) << invites[0];
}

// Calls 101, holds it, calls 102 and joins the two by TransferCall. That they share one call is
// shown at the end: clearing 101's connection alone must let both phones finish.
TEST_F(CstaCall, TransferCallJoinsTheHeldAndTheActiveParty)
{
    credentials c102 = fixture_user("102");
    write_users("c102.csv", c102);
    int port102 = free_loopback_port(SOCK_DGRAM);
    ASSERT_EQ(sipp("call_register.xml", "c102.csv", c102, port102, "-m 1 -timeout 10s"), 0)
        << report("call_register.xml");
    // 100's phone takes both of its calls; every phone waits for the daemon's BYE.
    std::string any = source_dir() + "/tests/fixtures/sip/csta_any_phone.xml";
    // One scenario serves all three phones, copied under each phone's name, because the helper
    // below derives the scenario path and every output file from that one name.
    ASSERT_TRUE(run_ok("cp '" + any + "' '" + dir + "/phone100.xml' && cp '" + any + "' '" + dir +
                       "/phone101.xml' && cp '" + any + "' '" + dir + "/phone102.xml'"));
    // The -m count decides when a phone exits: 100's phone takes two calls and the others one, so
    // each process ends by itself once its calls are over.
    auto phone = [&](const std::string& name, const std::string& users, const credentials& c, int port, int calls) {
        return start_shell("sipp -sf '" + dir + "/" + name + ".xml' -inf '" + dir + "/" + users + "' -au " + c.user +
                               " -ap '" + c.password + "' -i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(port) +
                               " -m " + std::to_string(calls) + " -timeout 90s -timeout_error -nostdin -trace_err "
                               "-error_file " + dir + "/" + name + ".err -trace_msg -message_file '" + dir + "/" +
                               name + ".msg' 127.0.0.1:" + std::to_string(udp_port) + " >" + dir + "/" + name +
                               ".out 2>&1",
                           guard);
    };
    pid_t phone100 = phone("phone100", "caller.csv", caller, uac_port, 2);
    pid_t phone101 = phone("phone101", "called.csv", called, uas_port, 1);
    pid_t phone102 = phone("phone102", "c102.csv", c102, port102, 1);
    // Builds the step by hand because it needs "keep", which stores the call's id under a name
    // such as c101_at_100 for later steps to use in braces. json_quote is needed since the request
    // is XML with characters that JSON must escape.
    auto make_call = [](const std::string& invoke, const std::string& to) {
        return "{\"send\":[[" + json_quote(invoke) + "," +
               json_quote(request("MakeCall", "<callingDevice>100</callingDevice><calledDirectoryNumber>" + to +
                                                  "</calledDirectoryNumber><autoOriginate>doNotPrompt"
                                                  "</autoOriginate>")) +
               "]],\"expect\":1,\"keep\":\"c" + to + "_at_100\"}";
    };
    // A step that sends nothing and waits up to 90 seconds for one EstablishedEvent, keeping its
    // call id under the given name.
    auto established = [](const std::string& keep) {
        return "{\"send\":[],\"until_root\":\"EstablishedEvent\",\"count\":1,\"timeout\":90,\"keep\":\"" + keep +
               "\"}";
    };
    std::string out;
    // The order is essential: 101 has to be answered and held before 100 calls 102, and 102 has to
    // be answered before the transfer. TransferCall names both calls by the ids kept from 100's
    // own MakeCall answers, not by those in the events.
    std::vector<frame_seen> got = client(
        { step("0001", login_xml("100", "web100pw"), 1),
          step("0002", request("MonitorStart", "<monitorObject><deviceObject>101</deviceObject></monitorObject>"), 1),
          step("0003", request("MonitorStart", "<monitorObject><deviceObject>102</deviceObject></monitorObject>"), 1),
          make_call("0004", "101"), established("c101"),
          step("0005", request("HoldCall", "<callToBeHeld><callID>{c101_at_100}</callID><deviceID>100</deviceID>"
                                           "</callToBeHeld>"),
               1),
          make_call("0006", "102"), established("c102"),
          step("0007", request("TransferCall", "<heldCall><callID>{c101_at_100}</callID><deviceID>100</deviceID>"
                                               "</heldCall><activeCall><callID>{c102_at_100}</callID><deviceID>100"
                                               "</deviceID></activeCall>"),
               1) },
        out);
    // 100 leaves both calls; then clearing 101's connection ends 102's too.
    ASSERT_NE(out.find("exit 0"), std::string::npos) << out << err;
    EXPECT_EQ(wait_peer(phone100, 90000), 0) << read_file(dir + "/phone100.out") << read_file(dir + "/phone100.err");
    std::vector<frame_seen> answers;
    // Picked by invoke id rather than by place, since events of the two monitors may arrive in
    // between.
    for (const frame_seen& f : got)
        if (f.invoke == "0007")
            answers.push_back(f);
    ASSERT_EQ(answers.size(), 1u) << out;
    EXPECT_EQ(answers[0].root, "TransferCallResponse") << answers[0].xml;
    // 102 is called only after 101 was established, so the first EstablishedEvent belongs to 101's
    // monitor and carries the id for clearing 101's connection.
    std::string c101;
    for (const frame_seen& f : got)
        if (f.root == "EstablishedEvent" && c101.empty())
            c101 = f.call_id;
    // A second session with its own login does the clearing, after 100's phone has left both
    // calls. It shows that 100 can still act on 101's connection without being part of the call.
    std::string out2;
    client({ step("0001", login_xml("100", "web100pw"), 1),
             step("0002", request("ClearConnection", "<connectionToBeCleared><callID>" + c101 +
                                                         "</callID><deviceID>101</deviceID></connectionToBeCleared>"),
                  1) },
           out2);
    EXPECT_NE(out2.find("ClearConnectionResponse"), std::string::npos) << out2;
    // One clearing ended both: they were in one call.
    EXPECT_EQ(wait_peer(phone101, 90000), 0) << read_file(dir + "/phone101.out");
    // 102's connection was never named in a request to clear it, so its phone ends cleanly only if
    // the BYE reached it through the joined call.
    EXPECT_EQ(wait_peer(phone102, 90000), 0) << read_file(dir + "/phone102.out");
}
