// Tests of trunk registration on the virtual clock: the REGISTER a trunk
// sends, what its answers make of the refresh, the retries, the flow and
// its keep-alive, the discovery that never reaches the wire, and the
// registration metrics.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "core/ip_address.h"
#include "crypto/hash.h"
#include "media/srv/srv_command.h"
#include "runtime/log_test_util.h"
#include "sip/message/sip_message.h"
#include "sip/transport/receive.h"
#include "sip/transport/transport_test_util.h"
#include "sip/trunks/registration_metrics.h"
#include "sip/trunks/srv_trunk.h"
#include "sip/trunks/trunk_registration.h"

namespace {

using fields = std::vector<std::pair<int, std::string>>;

// Dispatches on the calling thread, so whatever the command posts is already waiting for take()
// when this returns.
void run(int code, const fields& f) { dispatch_srv_command(srv_test::command(code, f)); }

// Keeps all that take() has drained during one test, so TearDown can check messages the test body
// already consumed. SetUp empties it.
std::vector<sip_test::posted_message> all_posts;

// Tests must drain through this and not through sip_test::take_messages, or the messages would
// escape the check in TearDown.
std::vector<sip_test::posted_message> take()
{
    std::vector<sip_test::posted_message> got = sip_test::take_messages();
    all_posts.insert(all_posts.end(), got.begin(), got.end());
    return got;
}

// The SIP messages sent (keep-alives left out).
std::vector<std::string> sent_texts(const std::vector<sip_test::posted_message>& posts)
{
    // The pattern with its leading space matches the end of a request line. A response starts with
    // "SIP/2.0 " and a Via holds "SIP/2.0/UDP", so neither matches and the result holds requests
    // alone, in sending order.
    std::vector<std::string> out;
    for (const auto& m : posts) {
        if (m.type != 58)
            continue;
        std::string text = sip_test::form_text(m.form());
        if (text.find(" SIP/2.0\r\n") != std::string::npos)
            out.push_back(text);
    }
    return out;
}

// The status texts reported for the trunk, in order. Posts of type 80 without field 77 are passed
// over, so the size of the result tells how many statuses were reported.
std::vector<std::string> statuses(const std::vector<sip_test::posted_message>& posts)
{
    std::vector<std::string> out;
    for (const auto& m : posts)
        if (m.type == 80 && m.has(77))
            out.push_back(m.fields.at(77));
    return out;
}

// Returns the first header of that exact spelling, up to its CR LF. A missing header and an empty
// one both give "".
std::string header(const std::string& text, const std::string& name)
{
    size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    // The 4 skips the leading CR LF and the colon with its space.
    at += name.size() + 4;
    return text.substr(at, text.find("\r\n", at) - at);
}

// The extra fields go behind the defaults and may repeat a code. The "options" row of
// RefreshInterval relies on its later 149 overriding "register" here.
fields trunk_fields(fields extra = {})
{
    fields f = { { 85, "7" }, { 147, "Carrier" }, { 149, "register" }, { 1, "4930123" },
                 { 114, "192.0.2.50:5060" }, { 95, "secret" } };
    f.insert(f.end(), extra.begin(), extra.end());
    return f;
}

// Looks the trunk up anew on each call, because the tests clear and recreate it. It dereferences
// the result at once, so call it after setup() has created trunk 7.
srv_trunk& trunk() { return *srv_trunk_find(from_std("7")); }

// The trunk's last request as sent.
std::string last_request;

// Creates or updates the trunk and returns the request that follows, or "" if none was sent. It
// drains the queue too, so a later statuses(take()) starts with what comes after the setup.
std::string setup(fields extra = {})
{
    run(61, trunk_fields(extra));
    auto sent = sent_texts(take());
    last_request = sent.empty() ? "" : sent.back();
    return last_request;
}

// A response to the last request from the registrar, through the receive path.
void respond(int status, const std::string& headers, const std::string& reason = "Reason",
             const char* connection = "udp:1")
{
    // The response copies its identifying headers from last_request, so it answers whatever that
    // variable holds. A test can edit last_request to forge a response, as the out-of-sequence
    // test does.
    const std::string& r = last_request;
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
    for (const char* name : { "Via", "From", "To", "Call-ID", "CSeq" })
        text += std::string(name) + ": " + header(r, name) + "\r\n";
    // The extra headers are pasted in as they are, so each needs its own closing CR LF, or
    // Content-Length would run into the last one.
    text += headers + "Content-Length: 0\r\n\r\n";
    socket_address remote;
    remote.address = parse_ip_address(from_std("192.0.2.50"));
    remote.port = 5060;
    // The transport is the first three characters of the connection name: "udp:1" gives "udp",
    // "tcp:4" gives "tcp".
    receive_sip_packet(from_std(connection), from_std(text), remote, socket_address(),
                       from_std(std::string(connection).substr(0, 3)));
}

// Moves the virtual clock and returns the last request sent in that span, or "". last_request
// changes just when something was sent, so respond() keeps answering the latest real request.
// Statuses posted in the span are drained and lost to the caller.
std::string next_request_after(int seconds)
{
    sip_test::advance_ms(seconds * 1000LL);
    auto sent = sent_texts(take());
    if (!sent.empty())
        last_request = sent.back();
    return sent.empty() ? "" : sent.back();
}

// Each test starts with an empty trunk table and a captured log. The DISCOVER check sits in
// TearDown so that it covers all the tests of this fixture without their asking.
class TrunkRegistration : public ::testing::Test {
protected:
    void SetUp() override
    {
        sip_test::reset_all();
        log_capture_all();
        clear_srv_trunks();
        all_posts.clear();
    }
    void TearDown() override
    {
        // No DISCOVER ever goes on the wire.
        take();
        // The take() before this adds what the test left in the queue. rfind with position 0
        // matches at the start of the text alone, so DISCOVER inside a header, such as Allow, does
        // no harm.
        for (const std::string& text : sent_texts(all_posts))
            EXPECT_NE(text.rfind("DISCOVER", 0), 0u) << text;
        clear_srv_trunks();
    }
};

} // namespace

TEST_F(TrunkRegistration, RegisterOfANewTrunk)
{
    std::string r = setup({ { 158, "1111-2222" } });
    ASSERT_EQ(r.rfind("REGISTER sip:192.0.2.50:5060 SIP/2.0\r\n", 0), 0u) << r;
    std::string call_id = header(r, "Call-ID");
    // Eight characters and the four of "@pbx" make 12.
    EXPECT_EQ(call_id.size(), 12u);
    EXPECT_EQ(call_id.substr(8), "@pbx");
    // The line tag derives from the trunk's key, so the test can compute it: the first 8 hex
    // digits of the MD5 of "7".
    std::string line = to_std(str_left(md5_hex(from_std("7")), 8));
    std::string contact = header(r, "Contact");
    // The posted message still carries placeholders for address, port and transport, so the test
    // compares them literally.
    EXPECT_NE(contact.find("sip:4930123@{x-pre-adr}:{x-pre-port};transport={x-pre-trans};line=" + line),
              std::string::npos)
        << contact;
    EXPECT_NE(contact.find("+sip.instance=\"<urn:uuid:1111-2222>\""), std::string::npos) << contact;
    EXPECT_EQ(header(r, "Supported"), "outbound");
    EXPECT_EQ(header(r, "Expires"), "3600");
    // State 5 is where the trunk stands with its REGISTER sent and no answer yet.
    EXPECT_EQ(trunk().registration_state, 5);
    EXPECT_EQ(trunk().line_tag, from_std(line));

    // With no fraction configured the refresh comes after half the granted time: 3600 gives 1800
    // s.
    respond(200, "Contact: <sip:4930123@192.0.2.9;line=" + line + ">;expires=3600\r\n", "OK");
    auto posts = take();
    ASSERT_EQ(statuses(posts).size(), 1u);
    EXPECT_EQ(statuses(posts)[0], "1800 s");
    EXPECT_TRUE(trunk().registered);
    // The refresh goes over the flow the registrar answered on.
    r = next_request_after(1800);
    EXPECT_EQ(r.rfind("REGISTER ", 0), 0u);
    // A refresh must keep the Call-ID of the first REGISTER, since it renews the same
    // registration.
    EXPECT_EQ(header(r, "Call-ID"), call_id);
}

TEST_F(TrunkRegistration, RefreshInterval)
{
    // The fraction counts in 256ths of the granted seconds, rounded down: 30 * 200 / 256 = 23.4
    // gives 23 s. 300 * 10 / 256 = 11.7 is below the minimum of 60 and gives 60 s. Fraction 0 with
    // minimum 0 still waits 1 s. The last row has no binding with the trunk's line and works from
    // the 60 of its third contact, giving 30 s.
    struct interval_case {
        const char* fraction;
        const char* minimum;
        const char* type;
        // A value here replaces the computed interval: 25 s instead of 1800 s.
        const char* reg_keep;
        std::string answer; // headers of the 200
        const char* status;
    } cases[] = {
        { "128", "10", "register", "", "Contact: <sip:a@h>;expires=3600\r\n", "1800 s" },
        { "200", "10", "register", "", "Contact: <sip:a@h>;expires=30\r\n", "23 s" },
        { "10", "60", "register", "", "Contact: <sip:a@h>;expires=300\r\n", "60 s" },
        { "", "10", "register", "", "Contact: <sip:a@h>;expires=3601\r\n", "1800 s" },
        { "128", "10", "register", "", "Contact: <sip:a@h>\r\nExpires: 120\r\n", "60 s" },
        { "128", "10", "register", "25", "Contact: <sip:a@h>;expires=3600\r\n", "25 s" },
        { "128", "10", "options", "", "", "30 s" },
        { "0", "0", "register", "", "Contact: <sip:a@h>;expires=3600\r\n", "1 s" },
        { "128", "10", "register", "", "", "No refresh interval" },
        { "128", "10", "register", "",
          "Contact: <sip:a@h>;expires=30, <sip:b@h>;expires=0, <sip:c@h>;expires=60\r\n", "30 s" },
    };
    for (const interval_case& c : cases) {
        SCOPED_TRACE(std::string(c.fraction) + " " + c.answer);
        clear_srv_trunks();
        fields f = { { 76, c.minimum }, { 149, c.type } };
        // The fraction is sent even when empty, so the fourth row checks that an empty field acts
        // like 128: 3601 / 2 gives 1800. An empty reg_keep, in contrast, leaves its field out.
        f.push_back({ 56, c.fraction });
        if (*c.reg_keep)
            f.push_back({ 70, c.reg_keep });
        std::string r = setup(f);
        // A trunk of type options sends OPTIONS instead of REGISTER. Its 200 carries no contact,
        // and the interval is still 30 s.
        if (std::string(c.type) == "options") {
            ASSERT_EQ(r.rfind("OPTIONS ", 0), 0u) << r;
            EXPECT_FALSE(header(r, "Allow").empty());
            EXPECT_FALSE(header(r, "Accept").empty());
            EXPECT_TRUE(header(r, "Supported").empty());
        }
        respond(200, c.answer, "OK");
        auto st = statuses(take());
        ASSERT_EQ(st.size(), 1u);
        EXPECT_EQ(st[0], c.status);
    }
    // The log capture spans all rows. Three bindings occur in the last row alone, so the message
    // comes from there.
    EXPECT_TRUE(was_logged("Registrar returned 3 bindings, but line parameter has been erased"));
}

TEST_F(TrunkRegistration, BindingOfTheTrunksLineWins)
{
    setup();
    std::string line = to_std(trunk().line_tag);
    // The first binding would give 30 / 2 = 15 s. The expected 60 s shows that the one with the
    // trunk's line tag was used, although it comes second.
    respond(200, "Contact: <sip:x@h>;expires=30, <sip:4930123@h;line=" + line + ">;expires=120\r\n",
            "OK");
    auto st = statuses(take());
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0], "60 s");
}

TEST_F(TrunkRegistration, FailuresBackOffAndA423AsksForItsMinimum)
{
    setup();
    // A registrar that finds the interval too brief names its minimum.
    respond(423, "Min-Expires: 7200\r\n", "Interval Too Brief");
    auto st = statuses(take());
    ASSERT_EQ(st.size(), 1u);
    // The 423 counts as an ordinary first failure: the larger interval is requested after the
    // usual 60 s, not at once.
    EXPECT_EQ(st[0], "Registration failed, retry after 60 seconds");
    EXPECT_FALSE(trunk().registered);
    std::string r = next_request_after(60);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(header(r, "Expires"), "7200");

    // Three tries at 60 s, then doubling up to an hour.
    int expected[] = { 60, 60, 120, 240, 480, 960, 1920, 3600, 3600 };
    for (int delay : expected) {
        SCOPED_TRACE(delay);
        respond(503, "", "Service Unavailable");
        st = statuses(take());
        ASSERT_EQ(st.size(), 1u);
        EXPECT_EQ(st[0], "Registration failed, retry after " + std::to_string(delay) + " seconds");
        // The two calls pin the retry to its exact second: nothing after delay - 1, a request one
        // second later. The second call also stores the new request, which the next 503 must
        // answer.
        EXPECT_TRUE(next_request_after(delay - 1).empty());
        ASSERT_FALSE(next_request_after(1).empty());
    }
    // Success starts the schedule again.
    respond(200, "Contact: <sip:a@h>;expires=60\r\n", "OK");
    take();
    EXPECT_EQ(trunk().failures_in_a_row, 0);
    EXPECT_EQ(registration_retry_delay(1), 60);
}

TEST_F(TrunkRegistration, OutOfSequenceResponseChangesNothing)
{
    setup();
    std::string cseq = header(last_request, "CSeq");
    int number = std::stoi(cseq);
    // Lowers the CSeq in the stored request by one, so that respond() sends a 200 for an older
    // request. The 6 is the length of "CSeq: ".
    last_request.replace(last_request.find("CSeq: " + cseq), 6 + cseq.size(),
                         "CSeq: " + std::to_string(number - 1) + " REGISTER");
    respond(200, "Contact: <sip:a@h>;expires=60\r\n", "OK");
    EXPECT_TRUE(statuses(take()).empty());
    EXPECT_FALSE(trunk().registered);
}

TEST_F(TrunkRegistration, KeepAliveOverTheFlow)
{
    // The keepalive parameter of the proxy picks the kind, in either case of letters. Without an
    // interval parameter CRLF runs every 20 s over UDP and every 60 s over TCP. With no proxy at
    // all, a TCP flow still gets CRLF every 30 s.
    struct keep_case {
        const char* proxy;
        const char* connection;
        int interval;
        // "stun" is a marker for the binary checks below; the other values are the exact bytes
        // expected.
        std::string payload;
    } cases[] = {
        { "sip:192.0.2.50;lr;keepalive=CRLF", "udp:1", 20, "\r\n" },
        { "sip:192.0.2.50;lr;keepalive=crlf", "tcp:4", 60, "\r\n" },
        { "sip:192.0.2.50;lr;keepalive=stun;interval=25", "udp:1", 25, "stun" },
        { "", "tcp:4", 30, "\r\n" },
    };
    for (const keep_case& c : cases) {
        SCOPED_TRACE(c.proxy);
        clear_srv_trunks();
        fields f;
        if (*c.proxy)
            f.push_back({ 91, c.proxy });
        std::string r = setup(f);
        ASSERT_EQ(r.rfind("REGISTER ", 0), 0u) << r;
        if (*c.proxy) {
            EXPECT_EQ(header(r, "Route"), std::string("<") + c.proxy + ">");
        }
        // The connection the 200 arrives on becomes the flow, so the answer's transport, not the
        // request's, decides the interval.
        respond(200, "Contact: <sip:a@h>;expires=3600\r\n", "OK", c.connection);
        take();
        EXPECT_EQ(trunk().keepalive_interval, c.interval);
        sip_test::advance_ms(c.interval * 1000LL);
        std::string payload;
        for (const auto& m : take())
            if (m.type == 58)
                for (const auto& [code, value] : sip_test::form_records(m.form()))
                    if (code == 59)
                        payload = value;
        if (c.payload == "stun") {
            // A STUN header of 20 bytes and one attribute of 8.
            ASSERT_EQ(payload.size(), 28u);
            // python3 reads it as a classic Binding request.
            std::string hex;
            // The loop variable is unsigned so that a byte from 0x80 up prints as two digits and
            // is not sign-extended.
            for (unsigned char b : payload) {
                char two[3];
                snprintf(two, sizeof two, "%02x", b);
                hex += two;
            }
            std::string cmd = "python3 -c \"import struct,sys;b=bytes.fromhex(sys.argv[1]);"
                              "t,l=struct.unpack('>HH',b[:4]);a,al,v=struct.unpack('>HHI',b[20:28]);"
                              "print(t,l,len(b[4:20]),a,al,v)\" " + hex;
            FILE* p = popen(cmd.c_str(), "r");
            char buf[64] = {};
            if (p != nullptr) {
                if (fgets(buf, sizeof buf, p) == nullptr)
                    buf[0] = 0;
                pclose(p);
                // Type 1, body length 8, 16 bytes after those two fields, then attribute 3 of
                // length 4 with value 0.
                EXPECT_EQ(std::string(buf), "1 8 16 3 4 0\n");
            }
            // The lengths are given explicitly because the literals contain zero bytes, at which a
            // plain C string would end.
            EXPECT_EQ(payload.substr(0, 4), std::string("\x00\x01\x00\x08", 4));
            EXPECT_EQ(payload.substr(20), std::string("\x00\x03\x00\x04\x00\x00\x00\x00", 8));
        } else {
            EXPECT_EQ(payload, c.payload);
        }
    }
    // A failure forgets the flow; the timer keeps firing with nothing to send on.
    respond(500, "", "Server Error", "tcp:4");
    take();
    // The kind and interval are set by hand so that the direct call gets as far as the check for a
    // flow, which the 500 has removed.
    trunk().keepalive_kind = 3;
    trunk().keepalive_interval = 30;
    send_keep_alive(from_std("7"));
    EXPECT_TRUE(was_logged("Cannot send keep alive on trunk Carrier because socket is not clear"));
}

TEST_F(TrunkRegistration, FirewallOptionSwitchesToCrlfAndAddsProxyRequire)
{
    setup();
    // The firewall option stands second in the list, so the check must look beyond the first
    // token.
    respond(200, "Contact: <sip:a@h>;expires=3600\r\nSupported: path, com.nortelnetworks.firewall\r\n",
            "OK");
    take();
    EXPECT_TRUE(trunk().firewall_traversal);
    EXPECT_EQ(trunk().keepalive_kind, 3);
    EXPECT_EQ(trunk().keepalive_interval, 10);
    // Keep-alives every 10 s also fall into these 1800 s; sent_texts drops them, leaving the
    // refresh.
    std::string r = next_request_after(1800);
    EXPECT_NE(r.find("Proxy-Require: com.nortelnetworks.firewall"), std::string::npos);
}

TEST_F(TrunkRegistration, DiscoveryIsResolvedNotSent)
{
    // Field 3 is a list separated by spaces, in which an entry may carry its own port.
    std::string r = setup({ { 3, "192.0.2.60 192.0.2.61:5070" } });
    // The inbound list is resolved; the registration follows.
    EXPECT_EQ(r.rfind("REGISTER ", 0), 0u) << r;
    EXPECT_EQ(trunk().inbound_addresses.size(), 2u);
}

// Each destination the routing gives a DISCOVER is trusted with its own
// port: an entry of port 0 would stand for every port of the address.
TEST_F(TrunkRegistration, DiscoveryTrustsEachDestinationWithItsPort)
{
    struct row {
        const char* proxy;
        // The whole set is compared, so an additional entry fails the test as well. In the first
        // row the registrar's own port 5060 must not appear beside the proxy's 5070. A proxy
        // without a port counts as 5060.
        std::set<std::string> trusted;
    } rows[] = {
        { "192.0.2.50:5070", { "udp:192.0.2.50:5070" } },
        { "192.0.2.51", { "udp:192.0.2.51:5060" } },
        { "[2001:db8::50]:5080", { "udp:[2001:db8::50]:5080" } },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.proxy);
        sip_test::reset_all();
        clear_srv_trunks();
        setup({ { 91, r.proxy } });
        std::set<std::string> trusted;
        for (const str& a : trunk().trusted_addresses)
            trusted.insert(to_std(a));
        EXPECT_EQ(trusted, r.trusted);
    }
}

TEST_F(TrunkRegistration, SweepRestartsTimedOutDiscoveries)
{
    setup();
    // Puts the trunk by hand into the state of a discovery that got no answer, which command 41
    // then sweeps up.
    trunk().registration_state = 4;
    trunk().registered = false;
    run(41, {});
    EXPECT_TRUE(was_logged("Re-Register after timeout on trunk 7"));
    EXPECT_FALSE(sent_texts(take()).empty());
    // A disabled trunk refuses.
    run(61, trunk_fields({ { 40, "true" } }));
    EXPECT_TRUE(was_logged("Trunk Carrier is disabled. Not sending registration"));
    // Removes the trunk, then fires its refresh by hand: a callback for a key that is gone must
    // log and return.
    run(13, { { 85, "7" } });
    refresh_procedure(from_std("7"));
    EXPECT_TRUE(was_logged("Refresh Procedure: could not find the trunk 7"));
}

TEST(RegistrationMetrics, PerAnswerAndPeriodReports)
{
    sip_test::reset_all();
    registration_metrics m;
    metrics_request_sent(m, from_std("sip.example.com"));
    sip_test::advance_ms(120);
    // RRD is the time in milliseconds between the request and its answer, RRS the status.
    EXPECT_EQ(to_std(metrics_response_seen(m, 200, 3600)),
              "x-RegData: RPN=sip.example.com\r\nx-RegMetrics: RRD=120 RRS=200\r\n");
    // A second final response for the same request counts nothing.
    EXPECT_EQ(to_std(metrics_response_seen(m, 200, 3600)), "");

    // Answers that grant just 60 s give no report of their own; their figures are gathered in the
    // object until a period report is due.
    registration_metrics p;
    int64_t delays[] = { 100, 200, 301 };
    for (int64_t d : delays) {
        metrics_request_sent(p, from_std("sip.example.com"));
        sip_test::advance_ms(d);
        EXPECT_EQ(to_std(metrics_response_seen(p, 200, 60)), "");
    }
    metrics_request_sent(p, from_std("sip.example.com"));
    sip_test::advance_ms(300 * 1000);
    // RMD=200 agrees with the mean of the three successes, 601 / 3 in whole milliseconds. The
    // 300000 ms the failed request waited are not in it; that request shows in RFC and RFT.
    EXPECT_EQ(to_std(metrics_response_seen(p, 408, 0)),
              "x-RegData: RPN=sip.example.com\r\nx-RegIntMetrics: RMD=200 RSC=3 RFC=1 RFT=1 RDU=0\r\n");
    // With no request recorded there is nothing to report, even when the headers are asked for
    // directly.
    registration_metrics none;
    EXPECT_EQ(to_std(registration_metrics_headers(none, true)), "");
}

namespace {

// The digest parameters of an Authorization value.
std::map<std::string, std::string> digest_fields(const std::string& value)
{
    std::map<std::string, std::string> out;
    // Drops the scheme word before the first space. With no space, npos + 1 wraps to 0 and the
    // whole value is kept.
    std::string rest = value.substr(value.find(' ') + 1);
    size_t at = 0;
    while (at < rest.size()) {
        size_t eq = rest.find('=', at);
        if (eq == std::string::npos)
            break;
        std::string name = rest.substr(at, eq - at);
        // Strips the comma and spaces left over between the previous parameter and this name.
        while (!name.empty() && (name[0] == ' ' || name[0] == ','))
            name.erase(0, 1);
        std::string v;
        size_t end;
        // A quoted value is read up to its closing quote, since it may contain commas; an unquoted
        // one, such as nc, ends at the comma or the end of the text.
        if (rest[eq + 1] == '"') {
            end = rest.find('"', eq + 2);
            v = rest.substr(eq + 2, end - eq - 2);
            // Steps past the closing quote, so that end stands on the comma as in the unquoted
            // case and the common step below works for both.
            end++;
        } else {
            end = rest.find(',', eq + 1);
            v = rest.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
        }
        out[name] = v;
        at = end == std::string::npos ? rest.size() : end + 1;
    }
    return out;
}

// python3 recomputes the qop=auth answer of RFC 2617.
bool answer_is_right(const std::map<std::string, std::string>& f, const std::string& password)
{
    // The arguments in order are username, realm, password, nonce, nc, cnonce, uri and the
    // response to compare. The method is fixed to REGISTER, so other requests cannot be checked
    // with this. A parameter missing from the map makes at() throw.
    std::string script =
        "import hashlib,sys;h=lambda s:hashlib.md5(s.encode()).hexdigest();a=sys.argv[1:];"
        "print(h(h(a[0]+':'+a[1]+':'+a[2])+':'+a[3]+':'+a[4]+':'+a[5]+':auth:'+h('REGISTER:'+a[6]))==a[7])";
    std::string cmd = "python3 -c \"" + script + "\" '" + f.at("username") + "' '" + f.at("realm") +
                      "' '" + password + "' '" + f.at("nonce") + "' '" + f.at("nc") + "' '" +
                      f.at("cnonce") + "' '" + f.at("uri") + "' '" + f.at("response") + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[16] = {};
    bool ok = p != nullptr && fgets(buf, sizeof buf, p) != nullptr && std::string(buf) == "True\n";
    if (p != nullptr)
        pclose(p);
    return ok;
}

} // namespace

TEST_F(TrunkRegistration, ChallengeWithQopIsAnsweredAndTheRefreshCountsOn)
{
    if (system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 missing";
    setup({ { 50, "60" } });
    respond(401, "WWW-Authenticate: Digest realm=\"carrier.example\",nonce=\"n0nce1\",qop=\"auth\","
                 "algorithm=MD5\r\n",
            "Unauthorized");
    auto sent = sent_texts(take());
    ASSERT_EQ(sent.size(), 1u);
    // The answer to the challenge is a new request, so it must replace the stored one before the
    // next respond(), or the 200 would answer the request already rejected.
    last_request = sent.back();
    auto first = digest_fields(header(last_request, "Authorization"));
    EXPECT_EQ(first["nc"], "00000001");
    EXPECT_EQ(first["username"], "4930123");
    EXPECT_TRUE(answer_is_right(first, "secret")) << header(last_request, "Authorization");

    respond(200, "Contact: <sip:4930123@192.0.2.9;line=" + to_std(trunk().line_tag) +
                     ">;expires=60\r\n",
            "OK");
    auto st = statuses(take());
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0], "30 s");
    EXPECT_TRUE(next_request_after(29).empty());
    std::string refresh = next_request_after(1);
    ASSERT_FALSE(refresh.empty());
    auto second = digest_fields(header(refresh, "Authorization"));
    // The refresh answers the remembered challenge without waiting for another 401: same nonce,
    // the count one higher and a fresh cnonce. Under qop=auth a registrar may refuse a count it
    // has already seen with that nonce.
    EXPECT_EQ(second["nc"], "00000002");
    EXPECT_EQ(second["nonce"], "n0nce1");
    EXPECT_NE(second["cnonce"], first["cnonce"]);
    EXPECT_TRUE(answer_is_right(second, "secret"));
}
