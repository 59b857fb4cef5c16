// Tests of the request dispatch: every answer it gives itself, the load
// limits in front of a new call, and what it hands to call ports.
#include "sip/routing/request_dispatch.h"

#include <gtest/gtest.h>

#include <map>

#include "core/ip_address.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "runtime/log_test_util.h"
#include "sip/message/sip_message.h"
#include "sip/routing/load_limits.h"
#include "sip/routing/sip_digest.h"
#include "sip/routing/srv_registration.h"
#include "sip/transport/transport_test_util.h"
#include "sip/trunks/srv_trunk.h"

namespace {

// Runs hand-written SIP requests through travel_forward and judges the result by the messages
// posted, the log, and the registration, trunk and call port tables. A request_text holds the
// parts of a request, make turns it into a parsed message with its transport data, and dispatch
// sends it and returns the first status line. The queue of posted messages is emptied by reading
// it, so one step of a test reads it once and keeps the copy if it needs more than the status
// lines. The tables and counters are global: the fixture clears them before a test, and tests that
// loop over independent rows call SetUp again themselves.
int test_load = 0;
// Reads test_load at the moment of the call, so a test can change the load after SetUp has
// installed this function.
int fixed_load() { return test_load; }
// Copied during static initialisation, before a SetUp replaces the pointer, so that TearDown can
// put the real measurement back.
int (*const real_load)() = cpu_load_percent;

class TravelForward : public ::testing::Test {
protected:
    // Tests with rows call this directly, with no TearDown in between, so everything here must
    // bear being run repeatedly.
    void SetUp() override
    {
        sip_test::reset_all();
        log_capture_all();
        clear_srv_trunks();
        clear_srv_registrations();
        profile_subscriptions.clear();
        // These counters are not held by the fixture object. Without the reset, INVITEs and held
        // messages of one test would count in the next.
        invite_rate_reset();
        digest_wrong_answers_reset();
        held_messages_reset();
        // With a fixed load of 0 no result depends on how busy the test machine is.
        cpu_load_percent = fixed_load;
        test_load = 0;
    }
    void TearDown() override
    {
        cpu_load_percent = real_load;
        clear_srv_trunks();
        clear_srv_registrations();
        profile_subscriptions.clear();
    }
};

// The defaults form a complete new INVITE, so a test sets just the fields it is about. An empty
// to_tag, contact or content_type leaves that part out of the text.
struct request_text {
    std::string method = "INVITE";
    std::string ruri = "sip:200@pbx.example.com";
    std::string to_tag;
    std::string from_tag = "ft1";
    std::string call_id = "call-1";
    std::string extra; // further header lines, each ending in CR LF
    std::string contact = "<sip:alice@192.0.2.10:5060>";
    // Used for the Via host, its received parameter and the remote address alike, so the three
    // agree unless a test changes the finished message.
    std::string source = "192.0.2.10";
    int transport = 1;
    // Also goes into the Via branch: a new number makes a new transaction, the same number a
    // retransmission.
    int cseq = 1;
    std::string body;
    std::string content_type;
};

// Writes the request as text and lets the real parser read it, then adds what the text cannot
// carry: remote address, transport and connection.
sip_message make(const request_text& t)
{
    std::string text = t.method + " " + t.ruri + " SIP/2.0\r\n";
    // The branch joins Call-ID and CSeq number after the standard z9hG4bK prefix. Call-ID call-1
    // with CSeq 1 gives z9hG4bK-call-11, with CSeq 2 z9hG4bK-call-12.
    text += "Via: SIP/2.0/UDP " + t.source + ":5060;branch=z9hG4bK-" + t.call_id +
            std::to_string(t.cseq) + ";received=" + t.source + ";rport=5060\r\n";
    text += "From: <sip:alice@pbx.example.com>;tag=" + t.from_tag + "\r\n";
    text += "To: <sip:200@pbx.example.com>" + (t.to_tag.empty() ? "" : ";tag=" + t.to_tag) + "\r\n";
    text += "Call-ID: " + t.call_id + "\r\n";
    text += "CSeq: " + std::to_string(t.cseq) + " " + t.method + "\r\n";
    if (!t.contact.empty())
        text += "Contact: " + t.contact + "\r\n";
    if (!t.content_type.empty())
        text += "Content-Type: " + t.content_type + "\r\n";
    text += t.extra;
    // Content-Length comes last because the empty line after it ends the headers; extra lines
    // placed later would be read as body.
    text += "Content-Length: " + std::to_string(t.body.size()) + "\r\n\r\n" + t.body;
    sip_message m;
    sip_message_from_text(m, from_std(text));
    m.remote_address.address = parse_ip_address(from_std(t.source));
    m.remote_address.port = 5060;
    m.transport = t.transport;
    // Just transport 1 gets the UDP connection; any other number gets the TLS one.
    m.connection = from_std(t.transport == 1 ? "udp:1" : "tls:7");
    return m;
}

// The answers posted for sending: their status lines.
std::vector<std::string> status_lines(std::vector<sip_test::posted_message>* all = nullptr)
{
    // A status line is the part before the first CR LF of a record with code 54, taken from
    // messages of type 58. Other types are skipped here and reach the caller through all.
    std::vector<std::string> out;
    auto messages = sip_test::take_messages();
    for (const auto& m : messages)
        if (m.type == 58)
            for (const auto& [code, line] : sip_test::form_records(m.form()))
                if (code == 54)
                    out.push_back(line.substr(0, line.find("\r\n")));
    // The queue is already empty at this point, so this copy is the one chance to look at the
    // other messages. It replaces the old content, which lets a caller reuse one vector.
    if (all != nullptr)
        *all = messages;
    return out;
}

std::string answer_header(const char* name)
{
    // Returns the first match and empties the queue. A record ends in CR LF, so the length drops
    // the name, the two characters of ": " and those two: "Retry-After: 60" with CR LF has 17
    // characters, and 17 - 11 - 4 leaves the 2 of "60".
    for (const auto& m : sip_test::take_messages())
        if (m.type == 58)
            for (const auto& [code, line] : sip_test::form_records(m.form()))
                if (line.rfind(std::string(name) + ": ", 0) == 0)
                    return line.substr(strlen(name) + 2, line.size() - strlen(name) - 4);
    return "";
}

// An empty result means that no answer was posted. Both the message and the other posts are lost,
// so tests that check the port number, a tag or a mail call make and travel_forward themselves.
std::string dispatch(const request_text& t)
{
    sip_message m = make(t);
    travel_forward(m);
    auto lines = status_lines();
    return lines.empty() ? "" : lines.front();
}

// The trunk key is fixed at 5, so a second call adds an address to the same trunk. The entry has
// the form transport:address:port and matches UDP from port 5060 alone.
srv_trunk& carrier_at(const char* address)
{
    srv_trunk& t = srv_trunk_get_or_add(srvtrunks, from_std("5"));
    t.name = from_std("Carrier");
    t.trusted_addresses.insert(from_std(std::string("udp:") + address + ":5060"));
    return t;
}

} // namespace

TEST_F(TravelForward, Answers)
{
    // A row edits the default INVITE through change; an empty want means that the request must
    // stay unanswered.
    struct row {
        const char* name;
        std::function<void(request_text&)> change;
        const char* want;
    };
    const row rows[] = {
        { "REGISTER with two contacts",
          [](request_text& t) {
              // Two contacts in one header line, separated by a comma, must be counted as two.
              t.method = "REGISTER";
              t.contact = "<sip:a@192.0.2.10>, <sip:b@192.0.2.10>";
          },
          "SIP/2.0 500 Expecting One Contact" },
        { "REGISTER without contact",
          [](request_text& t) {
              t.method = "REGISTER";
              t.contact.clear();
          },
          "SIP/2.0 500 Expecting One Contact" },
        { "REGISTER with expires=0 in the URI",
          [](request_text& t) {
              // Inside the angle brackets expires=0 belongs to the URI and not to the Contact
              // header, and the request is refused just like one without a contact.
              t.method = "REGISTER";
              t.contact = "<sip:a@192.0.2.10;expires=0>";
          },
          "SIP/2.0 500 Expecting One Contact" },
        { "REGISTER *",
          [](request_text& t) {
              // The star is the standard form for removing all bindings. It names no address, yet
              // it must pass the check for one contact.
              t.method = "REGISTER";
              t.contact = "*";
          },
          "SIP/2.0 200 Ok" },
        { "in-dialog SUBSCRIBE without registration",
          [](request_text& t) {
              // The To tag marks the SUBSCRIBE as part of a dialog, while the cleared tables hold
              // no registration for its Call-ID.
              t.method = "SUBSCRIBE";
              t.to_tag = "tt";
              t.extra = "Event: presence\r\n";
          },
          "SIP/2.0 410 Gone" },
        { "new INVITE without Contact", [](request_text& t) { t.contact.clear(); },
          "SIP/2.0 400 Bad Request" },
        { "new INVITE with a To tag", [](request_text& t) { t.to_tag = "tt"; },
          "SIP/2.0 481 Call/Transaction Does Not Exist" },
        { "NOTIFY out of dialog", [](request_text& t) { t.method = "NOTIFY"; },
          "SIP/2.0 404 Not Available" },
        { "BYE out of dialog", [](request_text& t) { t.method = "BYE"; },
          "SIP/2.0 481 Call/Transaction Does Not Exist" },
        { "CANCEL out of dialog", [](request_text& t) { t.method = "CANCEL"; },
          "SIP/2.0 481 Call/Transaction Does Not Exist" },
        { "PUBLISH", [](request_text& t) { t.method = "PUBLISH"; },
          "SIP/2.0 501 Not Supported" },
        { "unknown method", [](request_text& t) { t.method = "FOO"; },
          "SIP/2.0 501 Not Supported" },
        { "ACK out of dialog", [](request_text& t) { t.method = "ACK"; }, "" },
        { "OPTIONS from a stranger", [](request_text& t) { t.method = "OPTIONS"; }, "" },
        { "config MESSAGE unauthenticated",
          [](request_text& t) {
              t.method = "MESSAGE";
              t.content_type = "x-pbx-config";
              t.body = "x";
          },
          "SIP/2.0 403 Authentication Required" },
        // Nothing vouches for the sender: it waits for its check.
        { "MESSAGE",
          [](request_text& t) {
              t.method = "MESSAGE";
              t.content_type = "text/plain";
              t.body = "hello";
          },
          "" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share Call-ID call-1, so a held message, call port or INVITE count left by one
        // row would change the answer of the next.
        SetUp();
        request_text t;
        r.change(t);
        EXPECT_EQ(dispatch(t), r.want);
    }
}

TEST_F(TravelForward, NoViaIsDropped)
{
    sip_message m = make(request_text());
    // The Contact goes too: an INVITE without one normally gets a 400, so silence here shows that
    // the missing Via is decided first. Responses are routed by the Via, so there is nowhere to
    // send one.
    m.via.clear();
    m.contact.clear();
    travel_forward(m);
    EXPECT_TRUE(status_lines().empty());
}

TEST_F(TravelForward, SubscribeRetryAfter)
{
    request_text t;
    t.method = "SUBSCRIBE";
    t.to_tag = "tt";
    t.extra = "Event: presence\r\n";
    sip_message m = make(t);
    travel_forward(m);
    // With the setting untouched the 410 asks for a pause of 60 seconds; "0" turns that into 3600,
    // and "false" removes the 410 altogether.
    EXPECT_EQ(answer_header("Retry-After"), "60");
    sip_test::set_setting(SETTING_RESUBSCRIBE, "0");
    // Built anew because travel_forward works on the message itself and may leave a tag or port
    // number in it.
    m = make(t);
    travel_forward(m);
    EXPECT_EQ(answer_header("Retry-After"), "3600");
    sip_test::set_setting(SETTING_RESUBSCRIBE, "false");
    m = make(t);
    travel_forward(m);
    // Without the 410 the SUBSCRIBE makes a registration for the registrar.
    EXPECT_TRUE(status_lines().empty());
    EXPECT_EQ(srv_registrations.count(from_std("call-1")), 1u);
}

TEST_F(TravelForward, OptionsLadder)
{
    request_text t;
    t.method = "OPTIONS";
    // The first step has neither setting, registration nor trunk, and is the only one that stays
    // silent.
    EXPECT_EQ(dispatch(t), "");
    sip_test::set_setting(SETTING_OUT_OF_DIALOG_OPTIONS, "true");
    sip_message m = make(t);
    travel_forward(m);
    EXPECT_EQ(answer_header("Allow"), "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
    sip_test::set_setting(SETTING_OUT_OF_DIALOG_OPTIONS, "false");
    // A registered source and a trunk's address are answered with the setting off.
    srv_registration_addresses.emplace(from_std("udp:192.0.2.10:5060"), from_std("reg-1"));
    EXPECT_EQ(dispatch(t), "SIP/2.0 200 Ok");
    // Without this the registered source would still earn the 200 and the trunk's address would
    // not be tested.
    clear_srv_registrations();
    carrier_at("192.0.2.10");
    EXPECT_EQ(dispatch(t), "SIP/2.0 200 Ok");
}

TEST_F(TravelForward, RequestOfARegistrationCallId)
{
    // Keyed by the default Call-ID of request_text. That match alone makes the INFO a request of
    // the registration.
    srv_registrations[from_std("call-1")].call_id = from_std("call-1");
    request_text t;
    t.method = "INFO";
    EXPECT_EQ(dispatch(t), "SIP/2.0 500 Not Implemented");
}

// The fields of the last WIRE_INSTANT_MESSAGE posted, by code; empty when none.
std::map<int, std::string> instant_message_fields(const std::vector<sip_test::posted_message>& all)
{
    std::map<int, std::string> out;
    for (const auto& p : all)
        if (p.type == 34) {
            // Starts over at a later message, so that fields of an earlier one do not mix with it.
            out.clear();
            for (const auto& [code, value] : p.fields)
                out[code] = value;
        }
    return out;
}

// Keeps the default Call-ID call-1, under which a held message is later released.
request_text message_request()
{
    request_text t;
    t.method = "MESSAGE";
    t.content_type = "text/plain";
    t.body = "hello";
    t.extra = "Subject: greeting\r\n";
    return t;
}

TEST_F(TravelForward, RegisteredSenderIsPostedAtOnce)
{
    // Two entries are needed: the registration under its Call-ID, and the address index that leads
    // from the source to it. The Call-ID reg-1 differs from the message's call-1, so the sender is
    // recognised by address alone.
    srv_registration& reg = srv_registrations[from_std("reg-1")];
    reg.call_id = from_std("reg-1");
    name_addr_from_text(reg.aor, from_std("sip:alice@pbx.example.com"));
    srv_registration_addresses.emplace(from_std("udp:192.0.2.10:5060"), from_std("reg-1"));
    sip_message m = make(message_request());
    travel_forward(m);
    std::vector<sip_test::posted_message> all;
    EXPECT_EQ(status_lines(&all), std::vector<std::string>{ "SIP/2.0 200 Ok" });
    auto im = instant_message_fields(all);
    EXPECT_EQ(im[15], "hello");
    EXPECT_EQ(im[140], "greeting");
    // Field 64 names the registration that vouched for the sender. Field 146 is absent here, while
    // an unproven sender's message carries it as "true".
    EXPECT_EQ(im[64], "reg-1");
    EXPECT_EQ(im.count(146), 0u) << "a registered sender is proven";
    EXPECT_EQ(held_message_count(), 0);
}

TEST_F(TravelForward, UnprovenSenderWaitsForTheVerdict)
{
    // The verdict finds its held message by this Call-ID, so it must equal the one in
    // message_request.
    const str call_id = from_std("call-1");
    const std::vector<str_pair> credentials = { { from_std("alice"), from_std("alice-pw") } };
    static const struct {
        const char* name;
        bool check;
        const char* auth_address;
        const char* want;
        bool delivered;
    } rows[] = {
        { "not one of our accounts", false, "", "SIP/2.0 200 Ok", false },
        { "an account: challenged", true, "", "SIP/2.0 401 Authentication Required", false },
        { "from the account's trusted address", true, "192.0.2.10", "SIP/2.0 200 Ok", true },
        { "not from the account's only address", true, "192.0.2.99", "SIP/2.0 403 Forbidden", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        sip_message m = make(message_request());
        travel_forward(m);
        std::vector<sip_test::posted_message> all;
        EXPECT_TRUE(status_lines(&all).empty()) << "held without an answer";
        auto im = instant_message_fields(all);
        // Field 146 marks the message as still to be checked, and field 19 carries the Call-ID
        // that the verdict has to name.
        EXPECT_EQ(im[146], "true");
        EXPECT_EQ(im[19], "call-1");
        EXPECT_EQ(held_message_count(), 1);
        // A retransmission while it waits is answered by the verdict alone.
        sip_message again = make(message_request());
        travel_forward(again);
        EXPECT_TRUE(status_lines(&all).empty());
        EXPECT_TRUE(instant_message_fields(all).empty());

        // True means that a held message was found, not that it was accepted: the 401 and 403 rows
        // return true as well.
        EXPECT_TRUE(authorize_held_message(call_id, r.check, from_std(r.auth_address), str(), credentials));
        EXPECT_EQ(status_lines(&all), std::vector<std::string>{ r.want });
        im = instant_message_fields(all);
        // This is the second post, after the verdict. It has to come without field 146, or the
        // message would look unproven again.
        EXPECT_EQ(!im.empty(), r.delivered);
        if (r.delivered) {
            EXPECT_EQ(im.count(146), 0u);
            EXPECT_EQ(im[15], "hello");
        }
        // Refused and challenged messages leave the store too; a challenged sender has to send its
        // message again.
        EXPECT_EQ(held_message_count(), 0);
    }
}

TEST_F(TravelForward, ChallengeOfAnUnprovenSenderNamesTheRealm)
{
    sip_message m = make(message_request());
    travel_forward(m);
    // Removes the first post, so the header read below can come only from the verdict.
    sip_test::take_messages();
    std::vector<str_pair> credentials = { { from_std("alice"), from_std("alice-pw") } };
    // The fourth argument is the realm to be named in the challenge. The empty third one allows no
    // proof by address, so the challenge is certain.
    ASSERT_TRUE(authorize_held_message(from_std("call-1"), true, str(), from_std("pbx.example.com"),
                                       credentials));
    std::string challenge = answer_header("WWW-Authenticate");
    EXPECT_NE(challenge.find("realm=\"pbx.example.com\""), std::string::npos) << challenge;
    EXPECT_NE(challenge.find("nonce=\""), std::string::npos) << challenge;
}

TEST_F(TravelForward, VerdictWithoutAHeldMessageIsDropped)
{
    // False tells the caller that no message waited under this Call-ID; nothing is posted, and the
    // log line is the only trace.
    EXPECT_FALSE(authorize_held_message(from_std("gone"), false, str(), str(), {}));
    EXPECT_TRUE(status_lines().empty());
    EXPECT_TRUE(was_logged("No instant message waits for the sender check of call-ID gone, dropped"));
}

TEST_F(TravelForward, NewCallGetsAPortWithItsTrunkAndProxy)
{
    carrier_at("192.0.2.10");
    sip_message m = make(request_text());
    m.received = from_std("192.0.2.10"); // the Via named another host
    travel_forward(m);
    // Nothing but the call leg's 100 while the caller is authorised.
    EXPECT_EQ(status_lines(), std::vector<std::string>{ "SIP/2.0 100 Trying" });
    // Looks the new leg up by Call-ID and the caller's From tag, the same values the INVITE
    // carried.
    int port = find_port(from_std("call-1"), str(), from_std("ft1"));
    ASSERT_GE(port, 0);
    const call_port& p = call_port_at(port);
    EXPECT_TRUE(p.dialog.inbound_invite);
    EXPECT_EQ(to_std(p.route.trunk), "5");
    EXPECT_EQ(to_std(p.route.connection_tag), "udp:1");
    EXPECT_EQ(to_std(p.route.next_hop), "sip:192.0.2.10:5060;transport=udp");
    EXPECT_TRUE(p.route.route_flag);
    // The leg's own tag is computed from the request, so make_local_tag gives the same value again
    // for the same message.
    EXPECT_EQ(to_std(name_addr_tag(p.headers.local_party)), to_std(make_local_tag(m)));

    // A second INVITE of the same caller (a new branch) joins that leg.
    request_text again;
    // The new number changes the branch, so this is no retransmission. Call-ID and From tag are
    // unchanged and there is no To tag, which is why it has to find the existing leg and take over
    // its tag.
    again.cseq = 2;
    sip_message second = make(again);
    travel_forward(second);
    EXPECT_EQ(second.port_number, port);
    EXPECT_EQ(to_std(name_addr_tag(second.to)), to_std(name_addr_tag(p.headers.local_party)));
    EXPECT_TRUE(was_logged("Tagging request with existing tag"));

    // BYE ends the port after the leg has seen it: hang-up "reject", then 16.
    request_text bye;
    bye.method = "BYE";
    bye.cseq = 3;
    // Has to be read before the BYE is dispatched, since the port is free afterwards.
    bye.to_tag = to_std(name_addr_tag(p.headers.local_party));
    sip_message b = make(bye);
    b.port_number = port;
    // Clears what the second INVITE posted, so that the types collected below come from the BYE
    // alone.
    sip_test::take_messages();
    travel_forward(b);
    std::vector<int> types;
    std::string reason;
    for (const auto& posted : sip_test::take_messages()) {
        // Other posts, such as the answer to the BYE, are ignored; only the order of these two
        // types matters.
        if (posted.type == 18 || posted.type == 16)
            types.push_back(posted.type);
        if (posted.type == 18)
            reason = posted.fields.at(107);
    }
    EXPECT_EQ(types, (std::vector<int>{ 18, 16 }));
    EXPECT_EQ(reason, "reject");
    EXPECT_TRUE(call_port_is_free(call_port_at(port)));
}

TEST_F(TravelForward, LoopDetection)
{
    int own = allocate_call_port(from_std("call-1"), from_std("ft1"));
    ASSERT_GE(own, 0);
    // A leg of our own whose local tag equals the From tag of the arriving INVITE, with the same
    // Call-ID: the call has come back to its sender.
    name_addr_from_text(call_port_at(own).headers.local_party,
                        from_std("<sip:alice@pbx.example.com>;tag=ft1"));
    EXPECT_EQ(dispatch(request_text()), "SIP/2.0 482 Loop Detected");
    sip_test::set_setting(SETTING_LOOP_DETECTION, "false");
    sip_message m = make(request_text());
    travel_forward(m);
    EXPECT_EQ(status_lines(), std::vector<std::string>{ "SIP/2.0 100 Trying" });
    ASSERT_GE(m.port_number, 0);
    // With detection off the returning call gets a second leg of its own, on the trunk named "lo",
    // beside the one that sent it.
    EXPECT_NE(m.port_number, own);
    EXPECT_EQ(to_std(call_port_at(m.port_number).route.trunk), "lo");
}

TEST_F(TravelForward, InviteRateWindow)
{
    sip_test::set_setting(SETTING_MAX_UDP_INVITE, "1");
    std::vector<std::string> got;
    for (int i = 0; i < 3; i++) {
        request_text t;
        // Separate Call-IDs make these three new calls; repeats of one would join its leg instead.
        t.call_id = "rate-" + std::to_string(i);
        // The limit lets one more call in than its number: with 1, the first two pass and the
        // third is refused.
        got.push_back(dispatch(t));
    }
    // The calls let in get the call leg's 100.
    EXPECT_EQ(got, (std::vector<std::string>{ "SIP/2.0 100 Trying", "SIP/2.0 100 Trying",
                                              "SIP/2.0 501 Temporarily Unavailable" }));
    EXPECT_TRUE(was_logged("DoS protection: Not accepting more calls"));
    // One second later the window has moved on and a call is let in again.
    sip_test::advance_ms(1000);
    // The unacknowledged 501 is sent again meanwhile; only repeats of it.
    for (const std::string& line : status_lines())
        EXPECT_EQ(line, "SIP/2.0 501 Temporarily Unavailable");
    request_text later;
    later.call_id = "rate-later";
    EXPECT_EQ(dispatch(later), "SIP/2.0 100 Trying");
}

// A burst of refused INVITEs logs its reason once a second, not once each.
TEST_F(TravelForward, RefusalsOfABurstAreLoggedOnceASecond)
{
    sip_test::set_setting(SETTING_MAX_UDP_INVITE, "1");
    const std::string line = "DoS protection: Not accepting more calls";
    int refused = 0;
    for (int i = 0; i < 8; i++) {
        request_text t;
        t.call_id = "burst-" + std::to_string(i);
        refused += dispatch(t) == "SIP/2.0 501 Temporarily Unavailable" ? 1 : 0;
    }
    // With a limit of 1, two of the eight calls pass and six are refused, and the six share one
    // log line.
    EXPECT_EQ(refused, 6);
    EXPECT_EQ(count_logged(line), 1);
    sip_test::advance_ms(1000);
    for (int i = 0; i < 8; i++) {
        request_text t;
        t.call_id = "burst-late-" + std::to_string(i);
        dispatch(t);
    }
    // The second burst adds one line, so the count goes from 1 to 2 although another group of
    // calls was refused.
    EXPECT_EQ(count_logged(line), 2);
}

// Calls invite_rate_exceeded directly, where a call counts as one INVITE. Limit 10 lets 11 of 20
// through, 0 switches the limit off so that all 300 pass, and 1000 still stops at 254.
TEST_F(TravelForward, InviteRateWindowCountsLimitPlusOneAndNeverMoreThan254)
{
    struct row {
        const char* limit;
        int sent;
        int accepted;
    } rows[] = { { "10", 20, 11 }, { "0", 300, 300 }, { "1000", 300, 254 } };
    for (const row& r : rows) {
        SCOPED_TRACE(r.limit);
        // Rows run without the clock moving, so without the reset a row would begin with the count
        // of the one before.
        invite_rate_reset();
        sip_test::set_setting(SETTING_MAX_UDP_INVITE, r.limit);
        int accepted = 0;
        for (int i = 0; i < r.sent; i++)
            accepted += invite_rate_exceeded() ? 0 : 1;
        EXPECT_EQ(accepted, r.accepted);
    }
}

TEST_F(TravelForward, NewInviteWithToTagIsRefusedOnlyAfterTheLimits)
{
    sip_test::set_setting(SETTING_MAX_UDP_INVITE, "1");
    request_text t;
    t.to_tag = "tt";
    // Requests answered with 481 use up the window too: with limit 1 the first two get that far,
    // and the third is stopped by the limit before its To tag is looked at.
    EXPECT_EQ(dispatch(t), "SIP/2.0 481 Call/Transaction Does Not Exist");
    EXPECT_EQ(dispatch(t), "SIP/2.0 481 Call/Transaction Does Not Exist");
    EXPECT_EQ(dispatch(t), "SIP/2.0 501 Temporarily Unavailable");
}

TEST_F(TravelForward, CpuLimit)
{
    // The load must exceed the limit: 51 against 50 is refused, 50 against 50 is not. The limits
    // "0" and empty never refuse, and 100 is not exceeded by a load of 100.
    struct row {
        const char* limit;
        int load;
        bool refused;
    } rows[] = { { "50", 51, true }, { "50", 50, false }, { "0", 99, false },
                 { "100", 100, false }, { "", 100, false } };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.limit) + " " + std::to_string(r.load));
        sip_test::set_setting(SETTING_PERFORMANCE_LIMIT, r.limit);
        test_load = r.load;
        request_text t;
        // The rows run without a reset, so each needs its own Call-ID to count as a new call.
        t.call_id = "cpu-" + std::to_string(n++);
        sip_message m = make(t);
        travel_forward(m);
        std::vector<sip_test::posted_message> all;
        auto lines = status_lines(&all);
        EXPECT_EQ(!lines.empty() && lines[0] == "SIP/2.0 501 Temporarily Unavailable", r.refused);
        const sip_test::posted_message* mail = nullptr;
        for (const auto& p : all)
            if (p.type == 1)
                mail = &p;
        // The mail goes out with the refusal and must be absent when the call is let in.
        EXPECT_EQ(mail != nullptr, r.refused);
        if (mail != nullptr) {
            EXPECT_EQ(mail->fields.at(149), "email_cpu_limit");
            EXPECT_EQ(mail->fields.at(140), "CPU Limit");
            EXPECT_EQ(mail->fields.at(43), "0");
            // Written for the single refused row, with 51 and 50 as literals. That row also comes
            // first, before an accepted call can take a port, which fits the count of 0 call legs.
            // The To part already carries the local tag, although the call was never set up.
            EXPECT_EQ(mail->fields.at(15),
                      "CPU meter shows 51, which is over the threshold of 50. Therefore, a new "
                      "call from <sip:alice@pbx.example.com>;tag=ft1 to "
                      "<sip:200@pbx.example.com>;tag=" +
                          to_std(make_local_tag(m)) +
                          " has been rejected. There are currently 0 call legs on the system.");
            EXPECT_FALSE(mail->has(12));
            EXPECT_TRUE(was_logged("CPU usage 51 exceeded limit 50, rejecting incoming call"));
            EXPECT_TRUE(was_logged("CPU limit: Not accepting more calls"));
        }
    }
}

TEST_F(TravelForward, NoCallPorts)
{
    // Fills the table with legs of other calls, so the INVITE below finds no free port. The
    // assertion stops the test early if the table holds fewer than 1024.
    for (int i = 0; i < 1024; i++)
        ASSERT_GE(allocate_call_port(from_std("busy-" + std::to_string(i)), from_std("x")), 0);
    EXPECT_EQ(dispatch(request_text()), "SIP/2.0 501 Temporarily Unavailable");
    EXPECT_TRUE(was_logged("No call ports: Not accepting more calls"));
}

TEST_F(TravelForward, TagsOfOutOfDialogRequests)
{
    request_text reg;
    reg.method = "REGISTER";
    reg.contact = "*";
    // A number other than the default makes the CSeq visible in the hashed text: a REGISTER mixes
    // it into its tag, an OPTIONS does not.
    reg.cseq = 7;
    sip_message m = make(reg);
    travel_forward(m);
    // md5("sip:200@pbx.example.com call-1 7")
    EXPECT_EQ(to_std(name_addr_tag(m.to)), "9a31c67904");
    request_text options;
    options.method = "OPTIONS";
    sip_message o = make(options);
    // This OPTIONS comes from a stranger and is not answered, yet its To header has the tag set.
    travel_forward(o);
    // md5("sip:200@pbx.example.com call-1")
    EXPECT_EQ(to_std(name_addr_tag(o.to)), "3e9e938283");
    EXPECT_EQ(to_std(make_local_tag(o)), "3e9e938283");
}

TEST_F(TravelForward, TrustByTlsConnection)
{
    srv_registration& reg = srv_registrations[from_std("reg-1")];
    reg.call_id = from_std("reg-1");
    // Trust needs a confirmed registration, a countdown above 0 and a source found in the address
    // index. The steps below take away the countdown first and then the matching transport.
    reg.confirmed = true;
    reg.reauth_countdown = 5;
    name_addr_from_text(reg.aor, from_std("sip:alice@pbx.example.com"));
    srv_registration_addresses.emplace(from_std("tls:192.0.2.10:5060"), from_std("reg-1"));
    request_text t;
    t.method = "MESSAGE";
    // Gives the message the TLS connection in make and has to match the "tls:" key of the index.
    t.transport = 3;
    t.content_type = "x-pbx-config";
    t.body = "x";
    EXPECT_EQ(dispatch(t), "SIP/2.0 200 Ok");
    EXPECT_TRUE(was_logged("Packet authenticated by transport layer"));
    reg.reauth_countdown = 0;
    // Source and connection are the same as before; the expired countdown alone turns the 200 into
    // a 403.
    EXPECT_EQ(dispatch(t), "SIP/2.0 403 Authentication Required");
    // The same source over UDP is not trusted.
    reg.reauth_countdown = 5;
    t.transport = 1;
    EXPECT_EQ(dispatch(t), "SIP/2.0 403 Authentication Required");
}

TEST_F(TravelForward, AddressChangeOfAConfirmedRegistration)
{
    // Stored under the Call-ID of the REGISTER below, which ties the request to this registration
    // although it comes from elsewhere.
    srv_registration& reg = srv_registrations[from_std("call-1")];
    reg.call_id = from_std("call-1");
    reg.confirmed = true;
    reg.transport = 1;
    reg.address.address = parse_ip_address(from_std("192.0.2.99"));
    reg.address.port = 5070;
    // The index must agree with the address stored above, since the change has to replace exactly
    // this key.
    srv_registration_addresses.emplace(from_std("udp:192.0.2.99:5070"), from_std("call-1"));
    request_text t;
    t.method = "REGISTER";
    sip_message m = make(t);
    travel_forward(m);
    EXPECT_TRUE(was_logged("Source address for sip:alice@pbx.example.com has changed from "
                           "udp:192.0.2.99:5070 to udp:192.0.2.10:5060"));
    bool mailed = false;
    for (const auto& p : sip_test::take_messages())
        if (p.type == 1) {
            mailed = true;
            EXPECT_EQ(p.fields.at(149), "email_address_change");
            EXPECT_EQ(p.fields.at(140), "Address change for sip:alice@pbx.example.com");
        }
    EXPECT_TRUE(mailed);
    // The index has to move along with the registration; a key left behind would still lead from
    // the old address to it.
    EXPECT_EQ(srv_registration_addresses.count(from_std("udp:192.0.2.99:5070")), 0u);
    EXPECT_EQ(srv_registration_addresses.count(from_std("udp:192.0.2.10:5060")), 1u);
}

TEST_F(TravelForward, ProfileSubscription)
{
    request_text t;
    t.method = "SUBSCRIBE";
    // The part after MAC becomes the key of the subscription in upper case, so 000413a1b2c3 is
    // found as 000413A1B2C3.
    t.ruri = "sip:MAC000413a1b2c3@pbx.example.com";
    t.extra = "Event: ua-profile;vendor=acme;model=x1;version=2.0\r\n";
    sip_message m = make(t);
    travel_forward(m);
    std::vector<sip_test::posted_message> all;
    EXPECT_TRUE(status_lines(&all).empty());
    // Just the query for the profile is posted; the SUBSCRIBE stays unanswered until its URL
    // arrives.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].type, 82);
    EXPECT_EQ(all[0].fields.at(4), "000413A1B2C3");
    EXPECT_EQ(all[0].fields.at(160), "acme");
    EXPECT_EQ(all[0].fields.at(79), "x1");
    EXPECT_EQ(all[0].fields.at(161), "2.0");
    EXPECT_EQ(profile_subscriptions.count(from_std("000413A1B2C3")), 1u);

    // WIRE_SUBSCRIPTION_TIMEOUT: the 200, then one NOTIFY with the URL.
    send_subscription_timeout(from_std("000413A1B2C3"), from_std("http://pbx/prov"), false);
    auto messages = sip_test::take_messages();
    ASSERT_EQ(messages.size(), 2u);
    // Fifteen characters reach up to the CR, which proves that the reason phrase ends after "Ok".
    EXPECT_EQ(sip_test::form_text(messages[0].form()).substr(0, 15), "SIP/2.0 200 Ok\r");
    std::string notify = sip_test::form_text(messages[1].form());
    // The NOTIFY goes to the Contact of the SUBSCRIBE, without the angle brackets, and not to its
    // From address.
    EXPECT_EQ(notify.rfind("NOTIFY sip:alice@192.0.2.10:5060 SIP/2.0", 0), 0u) << notify;
    EXPECT_NE(notify.find("Subscription-State: terminated;reason=timeout"), std::string::npos);
    EXPECT_NE(notify.find("http://pbx/prov"), std::string::npos);

    // Subscribing again within the 30 seconds: a 200 at once, no NOTIFY.
    m = make(t);
    travel_forward(m);
    int oks = 0, notifies = 0;
    for (const auto& p : sip_test::take_messages())
        if (p.type == 58) {
            std::string text = sip_test::form_text(p.form());
            // rfind with position 0 tests for a prefix, and the comparison adds 1 or 0 to the
            // count.
            oks += text.rfind("SIP/2.0 200", 0) == 0;
            notifies += text.rfind("NOTIFY", 0) == 0;
        }
    EXPECT_EQ(oks, 1);
    EXPECT_EQ(notifies, 0);
    // The record lives for 30 seconds and is removed by the timer, not by the next request.
    sip_test::advance_ms(30000);
    EXPECT_EQ(profile_subscriptions.count(from_std("000413A1B2C3")), 0u);
    // WIRE_SUBSCRIPTION_TIMEOUT without a record does nothing.
    send_subscription_timeout(from_std("000413A1B2C3"), from_std("http://pbx/prov"), false);
    EXPECT_TRUE(sip_test::take_messages().empty());
}
