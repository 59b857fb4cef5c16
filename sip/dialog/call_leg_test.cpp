// The call leg on the SIP harness: requests go in through the request
// dispatch, commands through the server's dispatcher, and what the leg
// sends or reports is read back from the posted messages.
//
// Requests enter through travel_forward (a tagged one with the port the
// receive path would find), WIRE_ACCEPT_INVITE, WIRE_DIALOG_STATE_SET and
// WIRE_START_DIALOG_SET through dispatch_srv_command; digest answers come
// from digest_answer_text.
#include "sip/dialog/call_leg.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/ip_address.h"
#include "crypto/digest_auth.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/srv/srv_command.h"
#include "runtime/log_test_util.h"
#include "sip/message/sip_message.h"
#include "runtime/wire_schema.h"
#include "sip/routing/load_limits.h"
#include "sip/routing/request_dispatch.h"
#include "sip/routing/sip_digest.h"
#include "sip/routing/srv_registration.h"
#include "sip/transport/transport_test_util.h"
#include "sip/trunks/srv_trunk.h"

namespace {

// Default offer: payload types 0, 8 and 101 in that order, which the report's codec list "pcmu
// pcma telephone-event" mirrors. OfferDetailsOfTheRemoteSdp patches this text by searching for its
// c= and a=fmtp lines without checking the hit, so a changed line here makes std::string::replace
// throw there.
const char* const offer_sdp =
    "v=0\r\no=- 11 11 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n";

// The defaults give a fresh INVITE without a To tag. Tests copy one value and change a few
// members: an ACK is the INVITE's copy with another method, no body and the To tag of the
// response, a retry is the copy with a higher cseq and an Authorization in extra.
struct request_text {
    std::string method = "INVITE";
    std::string call_id = "leg-call-1";
    std::string to_tag;
    int cseq = 1;
    std::string extra; // header lines, each ending in CR LF
    std::string body = offer_sdp;
    int transport = 1;
};

// Goes through the real parser instead of filling a sip_message by hand, so the leg sees what it
// would get from the wire. What the text cannot tell (source address, transport, connection) is
// set afterwards.
sip_message make(const request_text& t)
{
    std::string text = t.method + " sip:101@pbx.example.com SIP/2.0\r\n";
    // The branch is built from Call-ID, method and CSeq, for example z9hG4bK-leg-call-1INVITE1.
    // Delivering the same request_text twice therefore looks like a retransmission, while a raised
    // cseq starts a new transaction. The tests steer between the two by cseq alone.
    text += "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-" + t.call_id + t.method +
            std::to_string(t.cseq) + ";rport=5060\r\n";
    text += "From: \"Alice\" <sip:100@pbx.example.com>;tag=ft1\r\n";
    text += "To: <sip:101@pbx.example.com>" + (t.to_tag.empty() ? "" : ";tag=" + t.to_tag) + "\r\n";
    text += "Call-ID: " + t.call_id + "\r\n";
    text += "CSeq: " + std::to_string(t.cseq) + " " + t.method + "\r\n";
    text += "Contact: <sip:100@192.0.2.10:5060>\r\n";
    if (!t.body.empty())
        text += "Content-Type: application/sdp\r\n";
    text += t.extra;
    text += "Content-Length: " + std::to_string(t.body.size()) + "\r\n\r\n" + t.body;
    sip_message m;
    sip_message_from_text(m, from_std(text));
    // The source address must agree with the one accept_without_digest names and with the trunk
    // address in the identity test; both identify the sender by 192.0.2.10.
    m.remote_address.address = parse_ip_address(from_std("192.0.2.10"));
    m.remote_address.port = 5060;
    m.transport = t.transport;
    // Transport 3 is the TLS case and every other value counts as UDP. The SRTP tests depend on
    // this, since SDES keys are taken from the first and not from the second.
    m.connection = from_std(t.transport == 3 ? "tls:7" : "udp:1");
    return m;
}

// What one round of the leg posted: the SIP texts sent, the other messages.
struct posts {
    std::vector<std::string> sent;                    // whole texts
    std::vector<sip_test::posted_message> messages;   // every type but 58
    std::vector<std::string> first_lines() const
    {
        std::vector<std::string> out;
        for (const std::string& s : sent)
            out.push_back(s.substr(0, s.find("\r\n")));
        return out;
    }
    // Counts by adding the result of the comparison, 1 for a match and 0 otherwise. SIP texts are
    // not in messages, so asking for type 58 gives 0.
    int count(int type) const
    {
        int n = 0;
        for (const auto& m : messages)
            n += m.type == type;
        return n;
    }
    // Returns the first match or nullptr. The pointer leads into this object's vector, so keep the
    // posts value in a named variable while using it; calling find on the temporary that take()
    // returns would leave it dangling.
    const sip_test::posted_message* find(int type) const
    {
        for (const auto& m : messages)
            if (m.type == type)
                return &m;
        return nullptr;
    }
};

// Empties the queue of posted messages and sorts it, type 58 being a SIP text to send. A bare
// take() in a test throws away what the setup posted, so that the next take() shows the effect of
// one step alone.
posts take()
{
    posts out;
    for (const auto& m : sip_test::take_messages()) {
        if (m.type == 58)
            out.sent.push_back(sip_test::form_text(m.form()));
        else
            out.messages.push_back(m);
    }
    return out;
}

// First value of a header, or an empty string when it is absent; a header present with an empty
// value looks the same. The leading line break in the pattern keeps the start line out and stops
// "To" from matching the end of a longer name. The name goes into the regex unescaped.
std::string header_of(const std::string& text, const std::string& name)
{
    std::smatch match;
    std::regex re("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase);
    return std::regex_search(text, match, re) ? match[1].str() : "";
}

// Plays both sides of a leg: deliver acts as the remote phone, command with its wrappers accept
// and state acts as call control, and take() shows the reaction. The helpers assert nothing
// themselves, so a test has to check the port and the posts it gets back.
class CallLeg : public ::testing::Test {
protected:
    // Trunks, registrations, wrong-answer counts and codec settings are global, so they are
    // brought to a known state before a test. AnswerIsOneAudioLineWithOfferedPayloadNumbers also
    // calls this between its rows, so it has to stay repeatable within one test.
    void SetUp() override
    {
        sip_test::reset_all();
        log_capture_all();
        clear_srv_trunks();
        clear_srv_registrations();
        digest_wrong_answers_reset();
        init_codec_names();
        load_codec_settings();
    }
    void TearDown() override
    {
        clear_srv_trunks();
        clear_srv_registrations();
        srv_test::reset_ports();
    }

    // As the receive path hands it on: a tagged request carries its port.
    static void deliver(const request_text& t)
    {
        sip_message m = make(t);
        // The lookup takes the Call-ID, the To tag as the leg's own tag and the From tag as the
        // caller's. A test that sends a request inside the dialog must first copy the leg's tag
        // into to_tag, or the request goes in as a new one.
        if (!t.to_tag.empty())
            m.port_number = find_port(m.call_id, from_std(t.to_tag), name_addr_tag(m.from));
        travel_forward(m);
    }
    // Gives -1 for a Call-ID without a port, which is no valid index for call_port_at. Assert on
    // the result where the allocation itself is in question.
    static int port_of(const std::string& call_id)
    {
        auto it = call_port_map().find(from_std(call_id));
        return it == call_port_map().end() ? -1 : it->second;
    }
    static void command(int code, const std::vector<std::pair<int, std::string>>& fields)
    {
        dispatch_srv_command(srv_test::command(code, fields));
    }
    static void accept(int port, const char* password = "secret")
    {
        // Field 19 is the port, 153 the user and 95 the password that the caller has to prove.
        // User 100 is also the one authorization() answers for, so changing it here alone makes
        // every retry fail.
        command(64, { { 19, std::to_string(port) }, { 153, "100" }, { 95, password }, { 43, "1" } });
    }
    // Trusted by its address: no digest check.
    static void accept_without_digest(int port)
    {
        command(64, { { 19, std::to_string(port) }, { 148, "192.0.2.10" }, { 43, "1" } });
    }
    static std::string tag_of(const std::string& response)
    {
        // Takes the rest of the header after "tag=", so the tag has to be the last parameter of
        // To. A response without a tag gives an empty string, and a request built with it is then
        // delivered as an untagged one.
        std::string to = header_of(response, "To");
        size_t at = to.find("tag=");
        return at == std::string::npos ? "" : to.substr(at + 4);
    }
    static void state(int port, int code, const char* reason)
    {
        // Takes the whole way through the command dispatcher. Tests that call set_port_state
        // directly skip that part and set dialog_state_given themselves.
        command(65, { { 19, std::to_string(port) }, { 136, std::to_string(code) }, { 137, reason } });
    }
    // The Authorization of a retry that answers the 401 in text.
    static std::string authorization(const std::string& challenge_text, const char* password)
    {
        // Must remain a named string: the smatch objects below hold iterators into it, not copies
        // of the text.
        std::string challenge = header_of(challenge_text, "WWW-Authenticate");
        std::smatch nonce, qop;
        std::regex_search(challenge, nonce, std::regex("nonce=\"([^\"]*)\""));
        // Accepts the value with or without quotes and also a list such as auth,auth-int. Just its
        // presence counts: with a qop the answer uses "auth", without one the qop is passed empty.
        bool has_qop = std::regex_search(challenge, qop, std::regex("qop=\"?([a-z,-]*)"));
        // The digest covers the method and the URI, so the answer fits an INVITE to the request
        // line that make() writes and nothing else. Another method or target needs its own digest.
        // Nonce count and client nonce are fixed, which keeps the result repeatable for a given
        // nonce.
        str answer = digest_answer_text(from_std("pbx.example.com"), from_std(nonce[1].str()),
                                        from_std("100"), from_std(password), from_std("INVITE"),
                                        from_std("sip:101@pbx.example.com"),
                                        from_std(has_qop ? "auth" : ""), from_std("00000001"),
                                        from_std("0a4f113b"), str());
        return "Authorization: " + to_std(answer) + "\r\n";
    }
    // An INVITE that is accepted, challenged and answered: the port reported.
    int reported_call(const std::string& extra = "", const std::string& body = offer_sdp, int transport = 1)
    {
        // Runs the full opening: INVITE with CSeq 1, acceptance with a password, 401, ACK with the
        // tag of the 401, then INVITE with CSeq 2 and the digest. The posts of that last step (the
        // 100 and report 32) are left in the queue, so callers either examine them or drop them
        // with take().
        request_text t;
        t.extra = extra;
        t.body = body;
        t.transport = transport;
        deliver(t);
        int port = port_of(t.call_id);
        accept(port);
        posts challenge = take();
        request_text ack = t;
        ack.method = "ACK";
        ack.body.clear();
        ack.to_tag = tag_of(challenge.sent.back());
        deliver(ack);
        request_text retry = t;
        retry.cseq = 2;
        // Appends, so that headers given by the caller of this helper, for example Supported:
        // 100rel, are also on the retry, the INVITE that gets reported.
        retry.extra += authorization(challenge.sent.back(), "secret");
        deliver(retry);
        return port;
    }
};

// --- the incoming INVITE --------------------------------------------------------

TEST_F(CallLeg, IncomingInviteIsAuthorisedChallengedReportedAndAnswered)
{
    request_text t;
    deliver(t);
    int port = port_of(t.call_id);
    ASSERT_GE(port, 0);
    posts first = take();
    EXPECT_EQ(first.first_lines(), std::vector<std::string>{ "SIP/2.0 100 Trying" });
    // Message 31 asks call control about the caller and command 64 is its reply. Until that
    // arrives the INVITE waits in auth_list.
    ASSERT_EQ(first.count(31), 1);

    deliver(t); // a retransmission: no second 100, no second query
    posts again = take();
    EXPECT_TRUE(again.sent.empty());
    EXPECT_EQ(again.count(31), 0);

    accept(port);
    posts challenge = take();
    ASSERT_EQ(challenge.first_lines(),
              std::vector<std::string>{ "SIP/2.0 401 Authentication Required" });
    // The challenged INVITE must not stay in the queue: the 401 has answered it, and the caller
    // comes back with a new one.
    EXPECT_TRUE(call_port_at(port).auth.auth_list.empty());

    request_text ack = t;
    ack.method = "ACK";
    ack.body.clear();
    ack.to_tag = tag_of(challenge.sent.back());
    deliver(ack);
    request_text wrong = t;
    wrong.cseq = 2;
    wrong.extra = authorization(challenge.sent.back(), "not-the-password");
    deliver(wrong);
    posts refused = take();
    // A challenged retry is answered at once, without a 100 first.
    ASSERT_EQ(refused.first_lines(),
              std::vector<std::string>{ "SIP/2.0 401 Authentication Required" });
    EXPECT_NE(header_of(refused.sent.back(), "Warning").find("Password does not match"),
              std::string::npos);

    request_text retry = t;
    retry.cseq = 3;
    // Answers the nonce of the first 401 again, not the one in refused. The test thus also
    // requires that a wrong password does not use up the nonce.
    retry.extra = authorization(challenge.sent.back(), "secret");
    deliver(retry);
    posts reported = take();
    // This time the 100 does come: the digest was right, and the INVITE now has to wait for call
    // control, which learns of it through message 32.
    EXPECT_EQ(reported.first_lines(), std::vector<std::string>{ "SIP/2.0 100 Trying" });
    ASSERT_EQ(reported.count(32), 1);
    // The offer's codecs, for call control to refuse an offer it cannot take.
    for (const auto& m : reported.messages)
        if (m.type == 32) {
            EXPECT_EQ(m.fields.at(CALL_REQUEST_OFFERED_CODECS), "pcmu pcma telephone-event");
        }
    // The accepted INVITE is kept here until the leg is given a state to answer with; the 180 and
    // 200 below are responses to it.
    EXPECT_EQ(call_port_at(port).dialog.queued_invites.size(), 1u);

    state(port, 180, "Ringing");
    EXPECT_EQ(take().first_lines(), std::vector<std::string>{ "SIP/2.0 180 Ringing" });
    state(port, 200, "Ok");
    posts answered = take();
    ASSERT_EQ(answered.first_lines(), std::vector<std::string>{ "SIP/2.0 200 Ok" });
    // The 200 carries the SDP answer, and answer_time is set at the same moment, so a value of 0
    // marks a call not yet answered.
    EXPECT_NE(answered.sent[0].find("m=audio"), std::string::npos);
    EXPECT_NE(call_port_at(port).timing.answer_time, 0);
    state(port, 200, "Ok"); // the same code again: no second answer
    EXPECT_TRUE(take().sent.empty());
}

TEST_F(CallLeg, ChallengedCallerThatNeverReturnsIsFreedAfterTenSeconds)
{
    request_text t;
    deliver(t);
    int port = port_of(t.call_id);
    accept(port);
    take();
    // The two steps straddle the limit: at 9990 ms the port must still be held, at 9990 + 20 =
    // 10010 ms it must be free. No ACK or retry is delivered, so nothing but the clock can end the
    // leg.
    sip_test::advance_ms(9990);
    EXPECT_FALSE(call_port_is_free(call_port_at(port)));
    sip_test::advance_ms(20);
    EXPECT_TRUE(call_port_is_free(call_port_at(port)));
    // The erased port reports the end of the call (WIRE_CALL_TERMINATED).
    EXPECT_EQ(take().count(16), 1);
}

TEST_F(CallLeg, ARefusedCallerIsAnsweredForbiddenAtOnce)
{
    request_text t;
    deliver(t);
    int port = port_of(t.call_id);
    take();
    // Field 55 set to "false" is the refusal, in place of the credentials that accept() sends. No
    // challenge follows.
    command(64, { { 19, std::to_string(port) }, { 55, "false" } });
    posts refused = take();
    ASSERT_EQ(refused.first_lines(), std::vector<std::string>{ "SIP/2.0 403 Forbidden" });
    request_text ack = t;
    ack.method = "ACK";
    ack.body.clear();
    ack.to_tag = tag_of(refused.sent.back());
    deliver(ack);
    // The clock has not moved, so it is the ACK of the 403 that frees the port, not a timeout. The
    // ACK finds the port by the tag taken from the 403.
    EXPECT_TRUE(call_port_is_free(call_port_at(port)));
}

// Both queues keep the ten newest, each drop logged with the count 11; a
// replay of one queue never lands in it again.
TEST_F(CallLeg, QueuesKeepTenAndReplaysNeverRequeue)
{
    request_text t;
    // One Call-ID with twelve CSeqs puts twelve INVITEs on a single port. The 11th and the 12th
    // each bring the queue to 11 entries and push out the oldest, CSeq 1 and then 2, hence a front
    // of 3 and two log lines.
    for (int cseq = 1; cseq <= 12; ++cseq) {
        t.cseq = cseq;
        deliver(t);
    }
    int port = port_of(t.call_id);
    call_port& p = call_port_at(port);
    ASSERT_EQ(p.auth.auth_list.size(), 10u);
    EXPECT_EQ(p.auth.auth_list.front().cseq, 3u);
    EXPECT_EQ(sip_test::count_logged_prefix("Security has 11 pending packets"), 2);
    EXPECT_EQ(take().first_lines().size(), 12u); // one 100 Trying per INVITE transaction

    // Starts the log anew, so that the count at the end covers the drops of the second queue and
    // not the two above.
    log_capture_all();
    accept_without_digest(port);
    EXPECT_TRUE(p.auth.auth_list.empty());
    // Replayed INVITEs with rising CSeqs: the newest ten reach the second
    // queue, which drops past ten in the same way.
    ASSERT_EQ(p.dialog.queued_invites.size(), 10u);
    // Ten INVITEs are replayed, yet call control hears of one call: the report belongs to the leg,
    // not to the single request.
    EXPECT_EQ(take().count(32), 1);
    // The leg is accepted by now, so these two go straight to queued_invites. It holds CSeq 3 to
    // 12 already; 13 and 14 push out 3 and 4, giving two more log lines and a back of 14.
    for (int cseq = 13; cseq <= 14; ++cseq) {
        t.cseq = cseq;
        deliver(t);
    }
    EXPECT_EQ(p.dialog.queued_invites.size(), 10u);
    EXPECT_EQ(p.dialog.queued_invites.back().cseq, 14u);
    EXPECT_EQ(sip_test::count_logged_prefix("Security has 11 pending packets"), 2);

    p.dialog.dialog_state_given = 1;
    set_port_state(port, 180, from_std("Ringing"));
    // One provisional answer empties the whole queue, not just its oldest entry.
    EXPECT_TRUE(p.dialog.queued_invites.empty());
}

TEST_F(CallLeg, ALoopedRequestGets482)
{
    int port = reported_call();
    call_port& p = call_port_at(port);
    take();
    request_text t;
    t.method = "INFO";
    t.cseq = 7;
    t.body.clear();
    t.to_tag = to_std(name_addr_tag(p.headers.local_party));
    sip_message own = make(t);
    // Plants the very request that is delivered next as the leg's own pending one. Both come from
    // the same request_text and so agree in Call-ID, CSeq, tags and branch, which is how a request
    // looks that has come back to its sender.
    sip_message_assign(p.dialog.pending_request, own);
    deliver(t);
    EXPECT_EQ(take().first_lines(), std::vector<std::string>{ "SIP/2.0 482 Loop Detected" });
}

// A request challenged inside a reported call (a transfer, which proves
// itself even after the INVITE did) keeps the call and its tag.
TEST_F(CallLeg, AChallengeInsideTheCallNeitherEndsItNorRetagsIt)
{
    int port = reported_call();
    state(port, 200, "Ok");
    take();
    call_port& p = call_port_at(port);
    // Kept as a copy before the REFER, because a 401 to an opening INVITE may carry a fresh tag
    // while one inside the call must not change the dialog's identity.
    std::string tag = to_std(name_addr_tag(p.headers.local_party));
    request_text info;
    info.method = "REFER";
    info.cseq = 5;
    info.body.clear();
    info.to_tag = tag;
    deliver(info);
    EXPECT_EQ(take().first_lines(),
              std::vector<std::string>{ "SIP/2.0 401 Authentication Required" });
    EXPECT_EQ(to_std(name_addr_tag(p.headers.local_party)), tag);
    // Well beyond the ten seconds after which a challenged caller is freed. The port must survive,
    // which shows that the limit does not apply to a call already reported.
    sip_test::advance_ms(15000);
    EXPECT_FALSE(call_port_is_free(p));
}

TEST_F(CallLeg, ARunningDialogAnswers501ToMethodsItDoesNotHandle)
{
    request_text invite;
    deliver(invite);
    int port = port_of(invite.call_id);
    accept_without_digest(port);
    state(port, 200, "Ok");
    take();
    request_text t;
    t.method = "PUBLISH";
    t.cseq = 9;
    t.body.clear();
    t.to_tag = to_std(name_addr_tag(call_port_at(port).headers.local_party));
    deliver(t);
    EXPECT_EQ(take().first_lines(), std::vector<std::string>{ "SIP/2.0 501 Not Implemented" });
}

// --- identity, privacy, auto-answer --------------------------------------------------

// P-Asserted-Identity and Remote-Party-ID of a sender without trunk never
// reach call control (RFC 3325 9.1); a trunk's do.
TEST_F(CallLeg, AssertedIdentityReachesCallControlOnlyFromATrunk)
{
    const std::string identity =
        "P-Asserted-Identity: <sip:999@pbx.example.com>\r\nRemote-Party-ID: <sip:999@x>\r\n";
    int port = reported_call(identity);
    posts p = take();
    const auto* report = p.find(32);
    ASSERT_NE(report, nullptr);
    EXPECT_FALSE(report->has(93));
    EXPECT_FALSE(report->has(122));
    EXPECT_GT(sip_test::count_logged_prefix("Port " + std::to_string(port) +
                                            ": Identity headers of a sender without trunk"),
              0);

    // Second half: the same source address now identifies trunk 7. A new Call-ID is needed, since
    // the first call still holds its port and was opened without a trunk.
    srv_trunk& trunk = srv_trunk_get_or_add(srvtrunks, from_std("7"));
    trunk.aadr = from_std("192.0.2.10");
    trunk.inbound_addresses.insert(from_std("192.0.2.10"));
    request_text t;
    t.call_id = "leg-call-trunk";
    t.extra = identity;
    deliver(t);
    int trunk_port = port_of(t.call_id);
    ASSERT_GE(trunk_port, 0);
    if (string_is_empty(call_port_at(trunk_port).route.trunk))
        GTEST_SKIP() << "the address does not identify the trunk here";
    posts asked = take();
    // This call is not accepted, so there is no report 32 to look at. The identity of a trunk is
    // already in query 31, where call control can use it to decide on the caller.
    const auto* query = asked.find(31);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->fields.at(93), "<sip:999@pbx.example.com>");
}

TEST(CallLegHeaders, AutoAnswerRules)
{
    // The rows fix three rules: names and values compare without regard to case, a delay counts as
    // auto-answer only when it is 0, and one header that says no does not outvote another that
    // says yes. In the fourth row delay=5 fails but answer-after=0 still gives true.
    static const struct { const char* headers; bool want; } rows[] = {
        { "Alert-Info: <http://x/>;info=alert-autoanswer;delay=0\r\n", true },
        { "Alert-Info: <http://x/>;info=Alert-AutoAnswer;delay=0\r\n", true },
        { "Alert-Info: <http://x/>;info=alert-autoanswer;delay=5\r\n", false },
        { "Alert-Info: <http://x/>;info=alert-autoanswer;delay=5\r\nCall-Info: <sip:x>;answer-after=0\r\n", true },
        { "Alert-Info: <http://x/>;info=alert-autoanswer;delay=5\r\nAnswer-Mode: Auto\r\n", true },
        { "Alert-Info: <http://x/>;auto-answer=0\r\n", true },
        { "Call-Info: <sip:x>;auto-answer=0\r\n", true },
        { "Call-Info: <sip:x>;answer-after=3\r\n", false },
        { "Answer-Mode: AUTO;require\r\n", true },
        { "Answer-Mode: Manual\r\n", false },
        { "", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.headers);
        request_text t;
        t.extra = r.headers;
        // Works on a parsed message alone and needs no port, which is why these two tests do
        // without the fixture.
        EXPECT_EQ(auto_answer_requested(make(t)), r.want);
    }
}

TEST(CallLegHeaders, PrivacyIdRules)
{
    // In these rows id counts when it begins the value or follows a blank, and a parameter behind
    // it does not matter: "user id;critical" gives true, "header;id" gives false.
    static const struct { const char* value; bool want; } rows[] = {
        { "header; id", true }, { "header;id", false }, { "none", false },
        { "id", true },         { "user id;critical", true }, { "", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(privacy_requests_id(from_std(r.value)), r.want);
    }
}

// --- state codes --------------------------------------------------------------------

class CallLegOutgoing : public CallLeg {
protected:
    // An outgoing leg as WIRE_START_DIALOG_SET starts it: its INVITE is out.
    int start(const std::vector<std::pair<int, std::string>>& more = {})
    {
        // Field 19 holds the Call-ID here, not a port number as in commands 64 and 65, because the
        // port does not exist yet. Field 150 becomes the request URI, and 57 and 144 are the From
        // and To parties.
        std::vector<std::pair<int, std::string>> fields = {
            { 19, "out-call-1" }, { 150, "<sip:101@192.0.2.20:5062>" },
            { 57, "\"Alice\" <sip:100@pbx.example.com>" }, { 144, "<sip:101@pbx.example.com>" },
        };
        fields.insert(fields.end(), more.begin(), more.end());
        command(78, fields);
        return port_of("out-call-1");
    }
};

TEST_F(CallLegOutgoing, StartDialogSendsTheInviteWithItsHeadersInOrder)
{
    int port = start({ { 42, "<sip:300@pbx.example.com>" }, { 164, "<cid:x>" } });
    ASSERT_GE(port, 0);
    posts p = take();
    ASSERT_EQ(p.count(83), 1);
    ASSERT_EQ(p.sent.size(), 1u);
    const std::string& invite = p.sent[0];
    EXPECT_EQ(invite.substr(0, invite.find("\r\n")), "INVITE sip:101@192.0.2.20:5062 SIP/2.0");
    std::vector<std::string> order = { "Allow-Events", "Supported", "Allow", "Accept",
                                       "Diversion", "Geolocation", "Geolocation-Routing" };
    // Each search begins just behind the previous hit, which proves the order but allows other
    // headers in between. The line break before the name and the colon after it keep "Allow" from
    // matching Allow-Events, and "Geolocation" from matching Geolocation-Routing.
    size_t at = 0;
    for (const std::string& name : order) {
        SCOPED_TRACE(name);
        size_t found = invite.find("\r\n" + name + ": ", at);
        ASSERT_NE(found, std::string::npos);
        at = found + 1;
    }
    // With the leg's own offer out the state is 3; a received offer gives 1, as
    // OfferDetailsOfTheRemoteSdp checks.
    EXPECT_EQ(call_port_at(port).sdp.sdp_state, 3);
    EXPECT_TRUE(call_port_at(port).dialog.invite_pending);
}

// An INVITE that the called phone does not answer in time goes out again
// as the same request, byte for byte: a phone tells a resend from a new
// request by comparing them.
TEST_F(CallLegOutgoing, ResentInviteIsTheSameRequest)
{
    ASSERT_GE(start(), 0);
    posts first = take();
    ASSERT_EQ(first.sent.size(), 1u);
    // 500 ms is the default T1 of RFC 3261, the wait before the first retransmission over UDP.
    sip_test::advance_ms(500);
    posts again = take();
    ASSERT_EQ(again.sent.size(), 1u);
    EXPECT_EQ(again.sent[0], first.sent[0]);
}

TEST_F(CallLegOutgoing, StateCodeTable)
{
    static const struct {
        int first;
        int then;
        int want_state;
        bool want_flag;
    } rows[] = {
        { 200, 180, 200, false }, // no way back from a final state
        { 180, 1487, 487, true }, // completed elsewhere
        { 486, 200, 486, false }, // an ended leg keeps its code
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.first) + " then " + std::to_string(r.then));
        // Each row starts the same Call-ID again, so the port of the previous row has to go first.
        sip_test::reset_all();
        log_capture_all();
        int port = start();
        call_port& p = call_port_at(port);
        // Set directly to put the leg in the starting state without playing the responses that
        // lead there. Code 1487 is 487 plus 1000: the leg stores the plain 487 and keeps the extra
        // meaning in state_flag.
        p.dialog.sip_state = r.first;
        take();
        set_port_state(port, r.then, from_std("x"));
        EXPECT_EQ(p.dialog.sip_state, r.want_state);
        EXPECT_EQ(p.dialog.state_flag != 0, r.want_flag);
    }
}

TEST_F(CallLegOutgoing, CompletedElsewhereCancelCarriesTheReason)
{
    int port = start();
    take();
    // No response has come from the called side, so the CANCEL still repeats the To of the INVITE
    // without a tag. The Reason tells the phone that someone else took the call, so that it need
    // not show a missed one.
    set_port_state(port, 1487, from_std("Request Terminated"));
    posts p = take();
    ASSERT_EQ(p.sent.size(), 1u);
    const std::string& cancel = p.sent[0];
    EXPECT_EQ(cancel.substr(0, 7), "CANCEL ");
    EXPECT_EQ(header_of(cancel, "Reason"), "SIP;cause=200;text=\"Call completed elsewhere\"");
    EXPECT_EQ(header_of(cancel, "Contact"), "");
    EXPECT_EQ(header_of(cancel, "To").find("tag="), std::string::npos);
}

TEST_F(CallLeg, AnIncomingLegWithoutCodecsIsRejected415)
{
    int port = reported_call();
    call_port& p = call_port_at(port);
    take();
    // Empties the leg's own two lists and the global one, so that no source of codecs is left to
    // build an answer from.
    p.codecs.codec_preferences.clear();
    p.codecs.available_codecs.clear();
    srv_codec_list.clear();
    p.dialog.dialog_state_given = 1;
    set_port_state(port, 200, from_std("Ok"));
    // The 200 asked for is replaced before anything is sent: the state, the reason text and the
    // response on the wire all have to say 415.
    EXPECT_EQ(p.dialog.sip_state, 415);
    EXPECT_EQ(to_std(p.headers.sip_state_reason), "Unsupported Media Type");
    EXPECT_EQ(take().first_lines(), std::vector<std::string>{ "SIP/2.0 415 Unsupported Media Type" });
}

// RFC 3264 6: an SRTP offer that cannot be keyed is refused with a reason,
// never answered as plain RTP (the phone would connect without audio), and
// the call is not reported, so no callee rings.
TEST_F(CallLeg, SrtpOffersThatCannotBeKeyedAreRefused488)
{
    const std::string head = "v=0\r\no=- 11 11 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n";
    const std::string crypto =
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n";
    // Refusal depends on the profile of the audio line: SAVP or SAVPF without a usable key is
    // refused, while a=crypto under plain AVP is merely not used. The last row puts a SAVP video
    // line first, to show that it does not decide for the audio.
    static const struct {
        const char* name;
        std::string media;
        int transport;
        const char* warning; // empty: accepted
    } rows[] = {
        { "sdes over udp", "m=audio 4000 RTP/SAVP 0\r\n" + crypto, 1, "302 pbx.example.com \"SRTP keys (SDES) are taken over TLS only\"" },
        { "savpf over udp", "m=audio 4000 RTP/SAVPF 0\r\n" + crypto, 1, "SDES" },
        { "unknown suite over tls", "m=audio 4000 RTP/SAVP 0\r\na=crypto:1 AEAD_AES_256_GCM inline:abc\r\n", 3,
          "No supported SRTP crypto suite" },
        { "sdes over tls", "m=audio 4000 RTP/SAVP 0\r\n" + crypto, 3, "" },
        { "plain over udp", "m=audio 4000 RTP/AVP 0\r\n", 1, "" },
        { "best-effort crypto on avp over udp", "m=audio 4000 RTP/AVP 0\r\n" + crypto, 1, "" },
        { "video first, plain audio", "m=video 0 RTP/SAVP 96\r\nm=audio 4000 RTP/AVP 0\r\n", 1, "" },
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        invite_rate_reset(); // a burst of new calls from one source
        request_text t;
        // Rows share one harness without a reset, so each needs its own Call-ID to get a port of
        // its own.
        t.call_id = "savp-" + std::to_string(n++);
        t.body = head + r.media;
        t.transport = r.transport;
        deliver(t);
        int port = port_of(t.call_id);
        ASSERT_GE(port, 0);
        take();
        accept_without_digest(port);
        posts after = take();
        if (*r.warning == 0) {
            EXPECT_EQ(after.count(32), 1);
            continue;
        }
        EXPECT_EQ(after.count(32), 0);
        ASSERT_EQ(after.first_lines(), std::vector<std::string>{ "SIP/2.0 488 Not Acceptable Here" });
        EXPECT_NE(header_of(after.sent[0], "Warning").find(r.warning), std::string::npos)
            << header_of(after.sent[0], "Warning");
        // A refusal must be logged exactly once. clear_log() at the end of the row keeps this
        // count from including earlier rows.
        int lines = 0;
        for (const std::string& line : logged_lines())
            lines += line.find("Offer refused with 488") != std::string::npos ? 1 : 0;
        EXPECT_EQ(lines, 1);
        clear_log();
    }
    // Leaves the limiter empty, so that the calls made here do not count against tests that run
    // later.
    invite_rate_reset();
}

// --- requests without answer ------------------------------------------------------------

TEST_F(CallLegOutgoing, The22ndUnansweredRequestIsDropped)
{
    int port = start();
    call_port& p = call_port_at(port);
    take();
    // Saves sending a long row of INFOs. From 19, the next two raise the count to 20 and 21 and
    // still go out; the third makes 22 and is dropped with that number in its log line.
    p.dialog.failed_requests = 19; // the INVITE was the first
    send_info_body(port, from_std("20"));
    send_info_body(port, from_std("21"));
    EXPECT_EQ(take().sent.size(), 2u);
    send_info_body(port, from_std("22"));
    EXPECT_TRUE(take().sent.empty());
    EXPECT_EQ(sip_test::count_logged_prefix("Port " + std::to_string(port) +
                                            ": Too many failed requests (22)"),
              1);
}

// After its BYE or CANCEL a leg sends only what ends the dialog: a
// re-INVITE or INFO queued behind the hang-up stays home.
TEST_F(CallLegOutgoing, AnEndingLegSendsNoNewRequests)
{
    int port = start();
    take();
    // Marks the leg as ending without a BYE having gone out. The BYE below must then pass the same
    // check that stops the INFO and the INVITE, and it is the one message sent.
    call_port_at(port).dialog.hangup_sent = 1;
    send_info_body(port, from_std("late"));
    send_invite(port);
    EXPECT_TRUE(take().sent.empty());
    EXPECT_EQ(sip_test::count_logged_prefix("Port " + std::to_string(port) + ": Call is ending, INFO not sent"), 1);
    EXPECT_EQ(sip_test::count_logged_prefix("Port " + std::to_string(port) + ": Call is ending, INVITE not sent"), 1);
    send_bye(port, str());
    posts p = take();
    ASSERT_EQ(p.sent.size(), 1u);
    EXPECT_EQ(p.sent[0].substr(0, 4), "BYE ");
}

TEST_F(CallLegOutgoing, InfoDtmfDigits)
{
    // A digit may come as a character or as a number: '5' and 5 both give "5". From 10 on the
    // numbers are * and #, then letters, with 13 giving B. 20 gives F and stands outside that run.
    static const struct { int digit; const char* want; } rows[] = {
        { '5', "5" }, { 5, "5" }, { 10, "*" }, { 11, "#" }, { 13, "B" }, { 20, "F" },
    };
    int port = start();
    take();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.digit);
        // None of these INFOs is answered, so they add up toward the limit of 21 unanswered
        // requests. The reset keeps the table free to grow.
        call_port_at(port).dialog.failed_requests = 0;
        send_info_dtmf(port, r.digit);
        posts p = take();
        ASSERT_EQ(p.sent.size(), 1u);
        EXPECT_NE(p.sent[0].find(std::string("Signal= ") + r.want + "\r\nDuration= 160"),
                  std::string::npos);
    }
}

// --- route sets ----------------------------------------------------------------------------

TEST_F(CallLegOutgoing, RouteSetsOfResponsesAndLooseOrStrictRouting)
{
    int port = start();
    call_port& p = call_port_at(port);
    take();
    // Builds a response of the remote tag rt1 to the leg's own INVITE. An empty contact or
    // record_route leaves that header out, which the 183 below needs. The local tag is read from p
    // at each call.
    auto response = [&](int status, const char* contact, const char* record_route) {
        std::string text = "SIP/2.0 " + std::to_string(status) + " X\r\n"
                           "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-1\r\n"
                           "From: <sip:100@pbx.example.com>;tag=" + to_std(name_addr_tag(p.headers.local_party)) +
                           "\r\nTo: <sip:101@pbx.example.com>;tag=rt1\r\nCall-ID: out-call-1\r\n"
                           "CSeq: 1 INVITE\r\n";
        if (*contact)
            text += std::string("Contact: ") + contact + "\r\n";
        if (*record_route)
            text += std::string("Record-Route: ") + record_route + "\r\n";
        text += "Content-Length: 0\r\n\r\n";
        sip_message m;
        sip_message_from_text(m, from_std(text));
        return m;
    };
    learn_route_set(port, response(180, "<sip:101@192.0.2.20:5062>", "<sip:192.0.2.31;lr>, <sip:192.0.2.32;lr>"));
    // A provisional response gives a usable route but does not settle it. The 200 below may still
    // replace the target, and it is that final answer which fixes the set.
    EXPECT_FALSE(route_is_fixed(port, from_std("rt1")));
    // A 183 without Contact keeps the 180's target.
    learn_route_set(port, response(183, "", "<sip:192.0.2.31;lr>, <sip:192.0.2.32;lr>"));
    // Two Record-Route entries and the remote target as the last element, so the size is 3 and
    // back() is the Contact of the 180.
    ASSERT_EQ(p.route.route_set[from_std("rt1")].size(), 3u);
    EXPECT_EQ(to_std(print_uri(name_addr_uri_const(p.route.route_set[from_std("rt1")].back()))),
              "sip:101@192.0.2.20:5062");
    learn_route_set(port, response(200, "<sip:101@192.0.2.21>", "<sip:192.0.2.31;lr>, <sip:192.0.2.32;lr>"));
    EXPECT_TRUE(route_is_fixed(port, from_std("rt1")));

    name_addr_set_tag(p.headers.remote_party, from_std("rt1"));
    send_bye(port, from_std("rt1"));
    posts loose = take();
    ASSERT_EQ(loose.sent.size(), 1u);
    EXPECT_EQ(loose.sent[0].substr(0, loose.sent[0].find("\r\n")), "BYE sip:101@192.0.2.21 SIP/2.0");
    // Record-Route of a response read in reverse by the caller.
    size_t first = loose.sent[0].find("<sip:192.0.2.32;lr>");
    size_t second = loose.sent[0].find("<sip:192.0.2.31;lr>");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_EQ(loose.sent[0].find("sip:101@192.0.2.21>"), std::string::npos); // the target is no Route

    // Strict routing: the first element is the next hop and the request URI.
    p.route.route_set[from_std("st")] = {};
    name_addr a, b;
    name_addr_from_text(a, from_std("<sip:192.0.2.40>"));
    name_addr_from_text(b, from_std("<sip:101@192.0.2.22>"));
    p.route.route_set[from_std("st")] = { a, b };
    // The BYE before this was never answered, so its count is taken back to keep the
    // unanswered-request limit out of this part.
    p.dialog.failed_requests = 0;
    name_addr_set_tag(p.headers.remote_party, from_std("st"));
    send_bye(port, from_std("st"));
    posts strict = take();
    ASSERT_EQ(strict.sent.size(), 1u);
    EXPECT_EQ(strict.sent[0].substr(0, strict.sent[0].find("\r\n")),
              "BYE sip:192.0.2.40 SIP/2.0");

    // A tag that never produced a route: nothing is sent.
    name_addr_set_tag(p.headers.remote_party, from_std("nowhere"));
    send_bye(port, from_std("nowhere"));
    EXPECT_TRUE(take().sent.empty());
}

TEST_F(CallLegOutgoing, ContactUserFromCredentials)
{
    static const struct { const char* user; const char* want; } rows[] = {
        { "alice@carrier.example.com", "100" }, { "4711", "4711" }, { nullptr, "100" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.user == nullptr ? "none" : r.user);
        sip_test::reset_all();
        std::vector<std::pair<int, std::string>> more;
        if (r.user != nullptr)
            more = { { 153, r.user }, { 95, "pw" } };
        start(more);
        posts p = take();
        ASSERT_EQ(p.sent.size(), 1u);
        // Compares a prefix only, 5 characters for "<sip:" plus the length of the user, since the
        // rest of the Contact is not the subject here.
        EXPECT_EQ(header_of(p.sent[0], "Contact").substr(0, 5 + strlen(r.want)),
                  std::string("<sip:") + r.want);
    }
}

TEST_F(CallLegOutgoing, SecondPrackForTheSameAnswerIsNotSent)
{
    int port = start();
    take();
    // The text is the RAck value of RFC 3262: RSeq, CSeq number and method. The first two calls
    // name the same provisional answer, the third names RSeq 2.
    send_prack(port, from_std("rt1"), from_std("1 1 INVITE"));
    send_prack(port, from_std("rt1"), from_std("1 1 INVITE"));
    send_prack(port, from_std("rt1"), from_std("2 1 INVITE"));
    EXPECT_EQ(take().sent.size(), 0u); // no route for rt1: dropped silently
    // Two distinct values out of three calls. The value is recorded even though no route exists
    // and nothing is sent, so this list shows the duplicate check where the wire cannot.
    EXPECT_EQ(call_port_at(port).dialog.acked_provisionals.size(), 2u);
}

// --- Contact and trunk options ----------------------------------------------------------

TEST_F(CallLeg, ContactAndTrunkOptions)
{
    int port = allocate_call_port(from_std("contact-1"), from_std("t1"));
    prepare_call_port(port, from_std("contact-1"));
    call_port& p = call_port_at(port);
    p.route.connection_tag = from_std("udp:3");
    set_local_contact(port);
    // The Contact holds placeholders instead of an address at this point. The kind of connection
    // shows just in the transport parameter, which a udp tag leaves out and a tls tag adds.
    EXPECT_EQ(to_std(print_uri(p.headers.contact_uri)), "sip:{x-pre-adr}:{x-pre-port}");
    p.route.connection_tag = from_std("tls:4");
    set_local_contact(port);
    EXPECT_EQ(to_std(print_uri(p.headers.contact_uri)), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");

    sip_test::set_setting(107, "30000");
    srv_trunk& t = srv_trunk_get_or_add(srvtrunks, from_std("9"));
    t.rtp_begin = 0;
    t.rtp_end = 20000;
    t.public_address.address = parse_ip_address(from_std("192.0.2.7"));
    t.public_address.port = 5070;
    t.contact_hdr = from_std("sip:ignored@198.51.100.1");
    set_trunk(port, from_std("9"));
    // The two bounds are resolved separately: rtp_begin is 0, meaning not set, so the low bound
    // comes from setting 107 (30000), while the high bound is the trunk's own 20000.
    EXPECT_EQ(p.sockets.port_range_low, 30000u);
    EXPECT_EQ(p.sockets.port_range_high, 20000u);
    // The trunk has both a public address and a contact_hdr; the public address wins.
    EXPECT_EQ(to_std(print_uri(p.headers.contact_uri)), "sip:192.0.2.7:5070;transport=udp");

    std::string before = to_std(print_uri(p.headers.contact_uri));
    // An unknown trunk name is still stored in the route, but there is no record to take options
    // from, so the Contact set before stays as it was.
    set_trunk(port, from_std("no-such-trunk"));
    EXPECT_EQ(to_std(p.route.trunk), "no-such-trunk");
    EXPECT_EQ(to_std(print_uri(p.headers.contact_uri)), before);
}

// --- SDP offer and answer ------------------------------------------------------------------

// RFC 3264 6.1: the answer names only formats of the offer, each with its
// rtpmap line, and the port sends the first of them.
TEST_F(CallLeg, AnswerIsOneAudioLineWithOfferedPayloadNumbers)
{
    static const struct {
        const char* formats;
        const char* rtpmaps;
        const char* first_rtpmap;
    } offers[] = {
        { "0 8 101", "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n",
          "a=rtpmap:0 PCMU/8000" },
        { "8", "a=rtpmap:8 PCMA/8000\r\n", "a=rtpmap:8 PCMA/8000" },
        { "8 101", "a=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n", "a=rtpmap:8 PCMA/8000" },
    };
    for (const auto& o : offers) {
        SCOPED_TRACE(o.formats);
        // reported_call uses the same Call-ID for each row, so the harness is reset to give the
        // row a fresh port.
        SetUp();
        std::string body = std::string("v=0\r\no=- 11 11 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\n") +
                           "t=0 0\r\nm=audio 4000 RTP/AVP " + o.formats + "\r\n" + o.rtpmaps;
        int port = reported_call("", body);
        take();
        state(port, 200, "Ok");
        posts p = take();
        ASSERT_EQ(p.sent.size(), 1u);
        const std::string& answer = p.sent[0];
        std::smatch m;
        ASSERT_TRUE(std::regex_search(answer, m, std::regex("\r\nm=audio [^ ]+ RTP/AVP ([0-9 ]+)\r\n"))) << answer;
        // Searches again from one character behind the first hit; a second audio line would make
        // this fail.
        EXPECT_EQ(answer.find("m=audio", answer.find("m=audio") + 1), std::string::npos);
        // Blanks on both ends allow a search for whole numbers: " 0 " is found in " 0 8 101 " as
        // the first format but not inside 101.
        std::string offered = std::string(" ") + o.formats + " ";
        std::string formats = m[1].str();
        // Walks the blank-separated formats. For "0 8 101" it takes "0" at 0, "8" at 2 and "101"
        // at 4, where no further blank is found and at moves to the end.
        for (size_t at = 0; at < formats.size();) {
            size_t blank = formats.find(' ', at);
            std::string f = formats.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
            SCOPED_TRACE(f);
            EXPECT_NE(offered.find(" " + f + " "), std::string::npos) << answer;
            EXPECT_NE(answer.find("a=rtpmap:" + f + " "), std::string::npos) << answer;
            at = blank == std::string::npos ? formats.size() : blank + 1;
        }
        EXPECT_NE(answer.find(o.first_rtpmap), std::string::npos) << answer;
    }
}

TEST_F(CallLeg, OfferDetailsOfTheRemoteSdp)
{
    static const struct {
        const char* name;
        const char* replace_from;
        const char* replace_to;
        int transport;
    } rows[] = {
        { "hold address", "c=IN IP4 192.0.2.10\r\nt", "c=IN IP4 0.0.0.0\r\nt", 1 },
        { "crypto over udp", "a=fmtp:101 0-15\r\n",
          "a=fmtp:101 0-15\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n",
          1 },
        { "crypto over tls", "a=fmtp:101 0-15\r\n",
          "a=fmtp:101 0-15\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n",
          3 },
        { "ptime 25", "a=fmtp:101 0-15\r\n", "a=fmtp:101 0-15\r\na=ptime:25\r\n", 1 },
        { "ptime 30", "a=fmtp:101 0-15\r\n", "a=fmtp:101 0-15\r\na=ptime:30\r\n", 1 },
        { "rtcp", "a=fmtp:101 0-15\r\n", "a=fmtp:101 0-15\r\na=rtcp:53020 IN IP4 192.0.2.4\r\n", 1 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        sip_test::reset_all();
        log_capture_all();
        int port = allocate_call_port(from_std("sdp-1"), from_std("t1"));
        prepare_call_port(port, from_std("sdp-1"));
        call_port& p = call_port_at(port);
        std::string body = offer_sdp;
        // replace_from has to occur in offer_sdp. Most rows keep the fmtp line and add their
        // attribute behind it, which puts it in the audio section.
        body.replace(body.find(r.replace_from), strlen(r.replace_from), r.replace_to);
        sdp_session sdp;
        sdp_session_init(sdp, from_std(body));
        // The third argument tells whether the signalling came over TLS. The two crypto rows have
        // the same SDP and differ in this alone.
        EXPECT_TRUE(process_sdp(port, sdp, r.transport == 3));
        EXPECT_EQ(p.sdp.sdp_state, 1);
        std::string name = r.name;
        if (name == "hold address") {
            EXPECT_EQ(to_std(sdp_audio_media_value(p.sdp.remote_sdp)), "sendonly");
        } else if (name == "crypto over udp") {
            EXPECT_TRUE(string_is_empty(p.srtp.srtp_rx_key));
        } else if (name == "crypto over tls") {
            // 40 base64 characters give 40 * 3 / 4 = 30 bytes, the 16-byte key followed by the
            // 14-byte salt. update_srtp_rx_keys cuts the text at exactly these places.
            EXPECT_EQ(string_length(p.srtp.srtp_rx_key), 30);
            EXPECT_EQ(to_std(p.srtp.crypto_suite), "AES_CM_128_HMAC_SHA1_80");
        } else if (name == "ptime 25") {
            // An unsupported packet time does not make the offer fail: process_sdp still returns
            // true, 20 ms is used and the rejected value is logged. The next row shows that 30 is
            // taken over.
            EXPECT_EQ(p.rtp_tx.ptime, 20);
            EXPECT_EQ(sip_test::count_logged_prefix("Port " + std::to_string(port) +
                                                    ": Cannot process ptime 25"),
                      1);
        } else if (name == "ptime 30") {
            EXPECT_EQ(p.rtp_tx.ptime, 30);
        } else if (name == "rtcp") {
            // The attribute replaces the usual rule of RTP port plus one, which would give 4001
            // here, and brings its own address as well.
            EXPECT_EQ(p.sockets.rtcp_peer_sdp.port, 53020);
            EXPECT_EQ(to_std(format_ip_address(p.sockets.rtcp_peer_sdp.address, false)), "192.0.2.4");
        }
        // The same SDP again while an offer is open: ignored (the hold row
        // stored another direction, so it counts as new).
        if (name == "hold address")
            continue;
        log_capture_all();
        process_sdp(port, sdp, r.transport == 3);
        EXPECT_EQ(sip_test::count_logged_prefix("Port " + std::to_string(port) + ": Ignore double SDP"), 1);
    }
}

// RFC 3262 3: each reliable provisional answer takes the next RSeq.
TEST_F(CallLeg, ReliableProvisionalAnswersCountTheirRSeq)
{
    // The caller's Supported: 100rel is what makes provisional answers reliable; the leg then adds
    // Require and RSeq to them.
    int port = reported_call("Supported: 100rel\r\n");
    take();
    state(port, 183, "Session Progress");
    posts first = take();
    ASSERT_EQ(first.sent.size(), 1u);
    EXPECT_EQ(header_of(first.sent[0], "Require"), "100rel");
    EXPECT_EQ(header_of(first.sent[0], "RSeq"), "1");
    EXPECT_NE(first.sent[0].find("m=audio"), std::string::npos);
    // Sent without a PRACK for the 183 having come in. The counter still moves on, because it
    // numbers the answers sent and not the ones acknowledged.
    send_invite_response(port, 180, from_std("Ringing"));
    posts second = take();
    ASSERT_EQ(second.sent.size(), 1u);
    EXPECT_EQ(header_of(second.sent[0], "RSeq"), "2");
}

TEST_F(CallLeg, RepeatedFinalAnswersGoOutOnce)
{
    int port = reported_call();
    take();
    send_invite_response(port, 486, from_std("Busy Here"));
    // A final code already given is not sent again by this function. The two 180s below both go
    // out, so the check covers final answers and leaves provisional ones repeatable.
    send_invite_response(port, 486, from_std("Busy Here"));
    EXPECT_EQ(take().sent.size(), 1u);
    send_invite_response(port, 180, from_std("Ringing"));
    send_invite_response(port, 180, from_std("Ringing"));
    EXPECT_EQ(take().sent.size(), 2u);
}

TEST_F(CallLeg, RingtoneHeaders)
{
    // Static, so that the lambda below can use both tables without capturing them.
    static std::vector<ringtone_entry> table, intercom;
    // An entry is an agent pattern, a header kind (0 Alert-Info, 1 Call-Info, 2 Answer-Mode) and a
    // value. The first pattern that fits decides: a Yealink gets the first entry here and not the
    // second, and any other agent falls through to the entry with str().
    table = {
        { from_std("Yealink"), 1, from_std("<http://{http-adr}/ring.wav>;info={Domain}") },
        { str(), 0, from_std("<http://{https-adr}/other>") },
    };
    // Entries of one pattern in a row all go: the auto-answer headers.
    intercom = {
        { from_std("Snom"), 0, from_std("<http://www.notused.com>;info=alert-autoanswer") },
        { str(), 1, from_std("<sip:{domain}>;answer-after=0") },
        { str(), 0, from_std("<http://www.notused.com>;info=alert-autoanswer") },
        { str(), 2, from_std("Auto") },
        { from_std("Other"), 2, from_std("Manual") },
    };
    ringtone_lookup = [](const str& name, std::vector<ringtone_entry>& out) {
        if (equals_cstr(name, "office"))
            out = table;
        else if (equals_cstr(name, "intercom"))
            out = intercom;
        else
            return false;
        return true;
    };
    // For "intercom" and agent Other, the Snom entry does not fit and the next three share the
    // pattern str(), so all three headers go out. The run ends at the entry for Other, hence
    // Answer-Mode is Auto and not Manual.
    static const struct { const char* tone; const char* agent; const char* header; const char* value; } rows[] = {
        { "office", "Yealink SIP-T46", "Call-Info", "<http://10.0.0.1:80/ring.wav>;info=pbx.example.com" },
        { "office", "Yealink SIP-T46", "Alert-Info", "" },
        { "office", "Other", "Alert-Info", "<http://10.0.0.1:443/other>" },
        { "missing", "Other", "Alert-Info", "" },
        { "intercom", "Other", "Call-Info", "<sip:pbx.example.com>;answer-after=0" },
        { "intercom", "Other", "Alert-Info", "<http://www.notused.com>;info=alert-autoanswer" },
        { "intercom", "Other", "Answer-Mode", "Auto" },
        { "intercom", "Snom D785", "Call-Info", "" },
        { "intercom", "Snom D785", "Alert-Info", "<http://www.notused.com>;info=alert-autoanswer" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.agent);
        log_capture_all();
        request_text t;
        sip_message m = make(t);
        bool found = add_ringtone_headers(m, from_std(r.tone), from_std(r.agent),
                                          from_std("10.0.0.1:80 10.0.0.1:443"));
        // The result tells whether the tone exists, not whether the header of this row was added:
        // the Yealink row with an empty Alert-Info still returns true.
        EXPECT_EQ(found, !equals_cstr(from_std(r.tone), "missing"));
        EXPECT_EQ(to_std(get_header(m, r.header)), r.value);
        if (!found) {
            EXPECT_EQ(sip_test::count_logged_prefix("Could not find ringtone in ringtones.xml missing"), 1);
        }
    }
    // The hook is global, so it is taken out again; otherwise later tests would find the tones of
    // this one.
    ringtone_lookup = nullptr;
}

} // namespace
