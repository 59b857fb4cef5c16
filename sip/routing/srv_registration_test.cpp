// Tests of the server-side registrations through the request dispatch and
// WIRE_REGISTER_POLICY_SET and WIRE_REGISTER_RESPONSE, and of the requests to
// registered devices (53, 52, 56): what the control side is told, what the
// device is answered, and when a registration goes.
#include "sip/routing/srv_registration.h"

#include <gtest/gtest.h>

#include "core/ip_address.h"
#include "core/shell_test_util.h"
#include "media/srv/srv_command.h"
#include "runtime/log_test_util.h"
#include "sip/message/sip_message.h"
#include "sip/routing/request_dispatch.h"
#include "sip/routing/sip_digest.h"
#include "sip/transport/transport_test_util.h"

namespace {

using fields = std::vector<std::pair<int, std::string>>;

// Hands a control-side command straight to its dispatcher. The fields are a list of pairs, so a
// field number may come twice, as 64 does in RequestsFollowTheRouteSet.
void run(int code, const fields& f) { dispatch_srv_command(srv_test::command(code, f)); }

// The parts of a request that the tests vary. The defaults describe a UDP phone whose Via agrees
// with the packet's source, so NAT detection finds nothing and the lifetime of 3600 is posted
// unchanged.
struct reg_text {
    std::string method = "REGISTER";
    std::string call_id = "reg-1";
    int cseq = 1;
    std::string source = "192.0.2.10";
    // Port of the packet's source only; the Via text keeps 5060 whatever is set here. Changing it
    // gives the request another address key.
    int port = 5060;
    int transport = 1;
    std::string via_params = ";rport=5060";
    int vias = 1;
    std::string contact = "<sip:100@192.0.2.10:5060>";
    // An empty string leaves the Expires header out.
    std::string expires = "3600";
    // Whole header lines, each with its own CRLF at the end, since make puts Content-Length right
    // behind them.
    std::string extra;
};

// Writes the request as text and parses it, so the tests run on what the real parser yields, then
// sets by hand the source, transport and connection, which the text cannot supply.
sip_message make(const reg_text& t)
{
    std::string proto = t.transport == 1 ? "UDP" : t.transport == 2 ? "TCP" : "TLS";
    std::string text = t.method + " sip:pbx.example.com SIP/2.0\r\n";
    // The branch is made from Call-ID and CSeq. Sending the same reg_text twice is therefore a
    // resend of one transaction, while a new cseq makes a new one; "reg-1" with CSeq 2 gives
    // "z9hG4bK-reg-12".
    text += "Via: SIP/2.0/" + proto + " " + t.source + ":5060;branch=z9hG4bK-" + t.call_id +
            std::to_string(t.cseq) + t.via_params + "\r\n";
    // Starts at 1 because the top Via is already written: vias = 2 adds one line below it, as if
    // the request had passed a proxy.
    for (int i = 1; i < t.vias; i++)
        text += "Via: SIP/2.0/UDP 198.51.100.1:5060;branch=z9hG4bK-p" + std::to_string(i) + "\r\n";
    text += "From: <sip:100@pbx.example.com>;tag=f1\r\nTo: <sip:100@pbx.example.com>\r\n";
    text += "Call-ID: " + t.call_id + "\r\nCSeq: " + std::to_string(t.cseq) + " " + t.method + "\r\n";
    text += "Contact: " + t.contact + "\r\n";
    if (!t.expires.empty())
        text += "Expires: " + t.expires + "\r\n";
    text += "User-Agent: phone/1\r\n" + t.extra + "Content-Length: 0\r\n\r\n";
    sip_message m;
    sip_message_from_text(m, from_std(text));
    m.remote_address.address = parse_ip_address(from_std(t.source));
    m.remote_address.port = t.port;
    m.transport = t.transport;
    m.connection = from_std(t.transport == 1 ? "udp:1" : "tcp:7");
    return m;
}

// Runs the request through the dispatch before returning, so a take() right after it sees what the
// request caused.
void send(const reg_text& t)
{
    sip_message m = make(t);
    travel_forward(m);
}

// The policy that lets the registration in without a digest check.
void allow(const std::string& call_id = "reg-1")
{
    // Field 19 names the registration and 55 lets the account in. No user or password is given, so
    // the queued request goes on to the registrar without a 401.
    run(76, { { 19, call_id }, { 55, "true" }, { 43, "1" }, { 13, "true" } });
}

// The policy that asks 100 for a digest in the realm tenant.example.com.
void challenge_policy()
{
    // Realm, user and password must stay the same as those hashed in digest_answer, or the right
    // answer would be refused.
    run(76, { { 19, "reg-1" }, { 55, "true" }, { 106, "tenant.example.com" }, { 153, "100" },
              { 95, "pw" }, { 43, "1" } });
}

// What the code under test posted since the previous take(): all messages, and the wire texts of
// the packets among them.
struct seen {
    std::vector<sip_test::posted_message> messages;
    std::vector<std::string> sent; // texts of the 58s
    int count(int type) const
    {
        int n = 0;
        for (const auto& m : messages)
            n += m.type == type;
        return n;
    }
    // Points into messages, so it is good only as long as this object lives. It is null when the
    // type is absent; an ASSERT_EQ on the count beforehand keeps a failing test from following a
    // null pointer.
    const sip_test::posted_message* first(int type) const
    {
        for (const auto& m : messages)
            if (m.type == type)
                return &m;
        return nullptr;
    }
};

// Empties the store of posted messages. A bare take() in a test therefore drops the results of the
// setup, so that the next counts cover one step only.
seen take()
{
    seen s;
    s.messages = sip_test::take_messages();
    for (const auto& m : s.messages)
        if (m.type == 58)
            s.sent.push_back(sip_test::form_text(m.form()));
    return s;
}

// Value of the first header of that exact spelling. The search includes the CRLF before the name,
// so neither the start line nor the tail of a longer header name can match. An absent header and
// an empty one both give "".
std::string header(const std::string& text, const std::string& name)
{
    size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    // The 4 covers the CRLF before the name and the ": " after it; for "Contact" the value starts
    // 11 characters on.
    at += name.size() + 4;
    return text.substr(at, text.find("\r\n", at) - at);
}

std::string status_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// Registrations, the address index and the wrong-answer counts are global, so each test starts by
// clearing them and leaves no registration behind.
class Registrations : public ::testing::Test {
protected:
    void SetUp() override
    {
        sip_test::reset_all();
        log_capture_all();
        clear_srv_registrations();
        // RefusedAccountIsAnswered404AndCountedAsAFailure expects a count of exactly 1 for an
        // address that other tests use too.
        digest_wrong_answers_reset();
    }
    void TearDown() override { clear_srv_registrations(); }
};

} // namespace

TEST_F(Registrations, PolicyDecisionRefreshAndExpiry)
{
    send(reg_text());
    seen s = take();
    // Message 33 asks for the policy. Until that is given the request waits in the security queue
    // and the device hears nothing.
    ASSERT_EQ(s.count(33), 1);
    EXPECT_EQ(s.first(33)->fields.at(145), "udp:192.0.2.10:5060");
    EXPECT_TRUE(s.sent.empty());

    // The policy releases the queued request, which now goes to the registrar as message 43 with
    // its lifetime (50), contact (34) and CSeq (36).
    allow();
    s = take();
    ASSERT_EQ(s.count(43), 1);
    EXPECT_EQ(s.first(43)->fields.at(50), "3600");
    EXPECT_EQ(s.first(43)->fields.at(34), "<sip:100@192.0.2.10:5060>");
    EXPECT_EQ(s.first(43)->fields.at(36), "1");
    EXPECT_TRUE(s.sent.empty());

    // Field 36 picks the queued request by its CSeq. The grant of 360 differs from the 3600 asked
    // for, so the check below can tell which of the two the 200 announces.
    run(45, { { 19, "reg-1" }, { 36, "1" }, { 50, "360" } });
    s = take();
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(status_line(s.sent[0]), "SIP/2.0 200 Ok");
    std::string contact = header(s.sent[0], "Contact");
    size_t at = contact.find(";expires=");
    ASSERT_NE(at, std::string::npos) << contact;
    int announced = std::stoi(contact.substr(at + 9));
    // Two seconds either way around the granted 360.
    EXPECT_GE(announced, 358);
    EXPECT_LE(announced, 362);
    EXPECT_FALSE(header(s.sent[0], "Server").empty());
    EXPECT_TRUE(srv_registrations.at(from_std("reg-1")).confirmed);

    // The same request again is a plain refresh: reported, answered here.
    reg_text again;
    again.cseq = 2;
    send(again);
    s = take();
    EXPECT_EQ(s.count(44), 1);
    EXPECT_EQ(s.count(43), 0);
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(status_line(s.sent[0]), "SIP/2.0 200 Ok");

    // A changed contact goes to the control side again.
    again.cseq = 3;
    again.contact = "<sip:100@192.0.2.10:5070>";
    send(again);
    s = take();
    EXPECT_EQ(s.count(43), 1);
    EXPECT_TRUE(s.sent.empty());
    // This decision restarts the lifetime, and the times below count from here.
    run(45, { { 19, "reg-1" }, { 36, "3" }, { 50, "360" } });
    take();

    // The record outlives the granted 360 s by about 15 s: still there at 374 s, gone at 376 s.
    sip_test::advance_ms(374 * 1000);
    EXPECT_EQ(srv_registrations.count(from_std("reg-1")), 1u);
    sip_test::advance_ms(2 * 1000);
    EXPECT_EQ(srv_registrations.count(from_std("reg-1")), 0u);
    EXPECT_EQ(take().count(42), 1);
    // The removal must take the address index entry along, or the key would keep a Call-ID that
    // has no registration.
    EXPECT_EQ(srv_registration_addresses.size(), 0u);
}

// A REGISTER sent again while its first copy waits for the registrar
// (a phone's resend when the answer is slow) is that request, not a
// refresh: nothing is answered before the decision, the registrar hears of
// it once, and the one 200 carries the granted lifetime, whether the copy
// came before the policy or after it. A copy after the answer gets it again.
TEST_F(Registrations, ResentRequestWaitsForTheDecision)
{
    // Gives -1 when no lifetime is announced, which fails the range checks below instead of
    // throwing from stoi. The 9 is the length of ";expires=".
    auto announced = [](const std::string& sent) {
        std::string contact = header(sent, "Contact");
        size_t at = contact.find(";expires=");
        return at == std::string::npos ? -1 : std::stoi(contact.substr(at + 9));
    };
    // The first turn has the copy arrive while the security queue waits for the policy, the second
    // while the registration queue waits for the decision.
    for (bool before_policy : { true, false }) {
        SCOPED_TRACE(before_policy ? "copy before the policy" : "copy after the policy");
        clear_srv_registrations();
        send(reg_text());
        if (before_policy)
            send(reg_text());
        allow();
        if (!before_policy)
            send(reg_text());
        seen s = take();
        EXPECT_EQ(s.count(43), 1);
        EXPECT_EQ(s.count(44), 0);
        // The streamed text is evaluated only when the check fails, and then sent has an element,
        // so the index is valid.
        EXPECT_TRUE(s.sent.empty()) << s.sent[0];

        run(45, { { 19, "reg-1" }, { 36, "1" }, { 50, "360" } });
        s = take();
        ASSERT_EQ(s.sent.size(), 1u);
        EXPECT_EQ(status_line(s.sent[0]), "SIP/2.0 200 Ok");
        EXPECT_GE(announced(s.sent[0]), 358) << s.sent[0];
        EXPECT_LE(announced(s.sent[0]), 362) << s.sent[0];
        // That line would mean the decision found no queued request of CSeq 1.
        EXPECT_FALSE(was_logged("RegisterResponse 1 not found"));

        // Same branch and CSeq as before; the repeated answer must still name the granted time and
        // not the 3600 of the request.
        send(reg_text());
        s = take();
        ASSERT_EQ(s.sent.size(), 1u);
        EXPECT_GE(announced(s.sent[0]), 358) << s.sent[0];
        EXPECT_LE(announced(s.sent[0]), 362) << s.sent[0];
    }
}

// The Authorization value of a right answer to the nonce for 100 with
// challenge_policy's realm and password; python3's hashlib makes the
// response.
std::string digest_answer(const std::string& nonce)
{
    // Has to equal the request URI that make writes, because the URI is part of the hash.
    const std::string uri = "sip:pbx.example.com";
    // Digest without qop: MD5 of MD5(user:realm:password), the nonce and MD5(method:uri), joined
    // by colons. The "::" picks the shell helper over the run above that sends commands, and
    // end='' keeps a newline out of the response value.
    std::string response = ::run("python3 -c \"import hashlib;h=lambda s:hashlib.md5(s.encode()).hexdigest();"
                                 "print(h(h('100:tenant.example.com:pw')+':" + nonce + ":'+h('REGISTER:" + uri +
                                 "')),end='')\"");
    return "Digest username=\"100\",realm=\"tenant.example.com\",nonce=\"" + nonce + "\",uri=\"" + uri +
           "\",response=\"" + response + "\"";
}

// A loaded control side may decide seconds after the digest passed: the
// registration waits for it as long as the phone's transaction lasts (a
// phone on TCP sends no copy to start it again), and goes only after that.
TEST_F(Registrations, DecisionSecondsAfterTheDigestIsStillAnswered)
{
    if (!run_ok("python3 -c 1"))
        GTEST_SKIP() << "python3 missing";
    // The limit lies between 31 and 33 s, where SIP's transaction timeout of 64*T1 falls: 32 s
    // with T1 at 500 ms.
    static const struct {
        int wait_ms;
        bool answered;
    } rows[] = { { 1500, true }, { 20 * 1000, true }, { 31 * 1000, true }, { 33 * 1000, false } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.wait_ms);
        clear_srv_registrations();
        reg_text t;
        // TCP, the case where no resend from the phone would revive the registration.
        t.transport = 2;
        send(t);
        challenge_policy();
        seen s = take();
        ASSERT_EQ(s.sent.size(), 1u);
        std::string challenge = header(s.sent[0], "WWW-Authenticate");
        size_t at = challenge.find("nonce=\"");
        ASSERT_NE(at, std::string::npos) << challenge;
        // The request with credentials is a new one and needs its own CSeq; make derives a new
        // branch from it as well.
        t.cseq = 2;
        // Skips the 7 characters of nonce=" and takes the 32 of the nonce itself; a nonce of
        // another length would need another number here.
        t.extra = "Authorization: " + digest_answer(challenge.substr(at + 7, 32)) + "\r\n";
        send(t);
        s = take();
        ASSERT_EQ(s.count(43), 1) << "the digest passed: " << t.extra;
        sip_test::advance_ms(r.wait_ms);
        // Names CSeq 2, the request that passed the digest; the one with CSeq 1 was already
        // answered by the 401.
        run(45, { { 19, "reg-1" }, { 36, "2" }, { 50, "360" } });
        s = take();
        if (r.answered) {
            ASSERT_EQ(s.sent.size(), 1u);
            EXPECT_EQ(status_line(s.sent[0]), "SIP/2.0 200 Ok");
        } else {
            // After 33 s the registration is gone, so the late decision has nothing to answer. The
            // one 42 was posted when the timer ran out, before the decision came.
            EXPECT_TRUE(s.sent.empty());
            EXPECT_EQ(s.count(42), 1) << "the registrar hears that it went";
        }
    }
}

// "*" with Expires 0 clears the account's bindings: it reaches the
// registrar as the contact "*" with lifetime 0, and the 200 names no
// contact. With a lifetime it is answered at once and changes nothing.
TEST_F(Registrations, StarWithZeroExpiresGoesToTheRegistrar)
{
    send(reg_text());
    allow();
    run(45, { { 19, "reg-1" }, { 36, "1" }, { 50, "360" } });
    take();

    // The account has a confirmed binding by now, so a "*" handled wrongly would have something to
    // remove.
    reg_text keep;
    keep.cseq = 2;
    keep.contact = "*";
    keep.expires = "60";
    send(keep);
    seen s = take();
    EXPECT_EQ(s.count(43), 0);
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(status_line(s.sent[0]), "SIP/2.0 200 Ok");
    // The 200 alone does not show that nothing changed; the binding must still exist.
    EXPECT_EQ(srv_registrations.count(from_std("reg-1")), 1u);

    reg_text clear;
    clear.cseq = 3;
    clear.contact = "*";
    clear.expires = "0";
    send(clear);
    s = take();
    ASSERT_EQ(s.count(43), 1);
    EXPECT_EQ(s.first(43)->fields.at(34), "*");
    EXPECT_EQ(s.first(43)->fields.at(50), "0");
    EXPECT_TRUE(s.sent.empty());
    // A grant of 0 confirms the removal. The 200 then has no Contact, which header() reports as
    // "".
    run(45, { { 19, "reg-1" }, { 36, "3" }, { 50, "0" } });
    s = take();
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(status_line(s.sent[0]), "SIP/2.0 200 Ok");
    EXPECT_EQ(header(s.sent[0], "Contact"), "");
    // A registration granted 0 goes within a second and does not get the 15 s that are added to a
    // real lifetime.
    sip_test::advance_ms(1000);
    EXPECT_EQ(srv_registrations.count(from_std("reg-1")), 0u);
}

TEST_F(Registrations, AnUnansweredRegistrationGoesAfterFifteenSeconds)
{
    send(reg_text());
    take();
    // No policy comes at all. The two checks bracket the limit: present at 14 s, gone at 15.5 s.
    sip_test::advance_ms(14 * 1000);
    EXPECT_EQ(srv_registrations.count(from_std("reg-1")), 1u);
    sip_test::advance_ms(1500);
    EXPECT_EQ(srv_registrations.count(from_std("reg-1")), 0u);
}

TEST_F(Registrations, RefusedAccountIsAnswered404AndCountedAsAFailure)
{
    send(reg_text());
    take();
    // Field 55 false refuses the account itself, so no credentials are needed and no 401 is sent.
    run(76, { { 19, "reg-1" }, { 55, "false" } });
    seen s = take();
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(status_line(s.sent[0]), "SIP/2.0 404 Not Found");
    EXPECT_EQ(header(s.sent[0], "Retry-After"), "3600");
    // Reported like a wrong password, so a scan is blacklisted.
    EXPECT_EQ(s.count(28), 1);
    // Counted by IP address without the port, so a scan cannot start afresh by changing its source
    // port.
    EXPECT_EQ(digest_wrong_answers(parse_ip_address(from_std("192.0.2.10"))), 1);
    // A refused registration is kept for about a second at most and not for the 15 s an unanswered
    // one gets.
    sip_test::advance_ms(1100);
    EXPECT_EQ(srv_registrations.count(from_std("reg-1")), 0u);
}

TEST_F(Registrations, AddressFilterRefusalIsCounted)
{
    send(reg_text());
    take();
    run(76, { { 19, "reg-1" }, { 55, "true" }, { 148, "198.51.100.0/24" }, { 153, "100" },
              { 95, "pw" }, { 43, "1" } });
    seen s = take();
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(status_line(s.sent[0]), "SIP/2.0 403 Forbidden");
    EXPECT_EQ(s.count(28), 1);
}

// The 401 carries the policy's realm; 15 s to answer it. A REGISTER sent
// again while the policy is still asked for is challenged once: a second
// 401 would carry another nonce, and a phone that answered the first would
// take it for a new challenge of the same request. (A copy that comes after
// the 401 gets that packet again from the transport.)
TEST_F(Registrations, ChallengeCarriesTheRealmOfThePolicy)
{
    for (int copies : { 1, 2 }) {
        SCOPED_TRACE(std::to_string(copies) + " copies");
        clear_srv_registrations();
        for (int i = 0; i < copies; i++)
            send(reg_text());
        // Drops the question for the policy, so that the next take() holds only what the policy
        // caused.
        take();
        challenge_policy();
        seen s = take();
        ASSERT_EQ(s.sent.size(), 1u);
        EXPECT_EQ(status_line(s.sent[0]), "SIP/2.0 401 Authentication Required");
        std::string challenge = header(s.sent[0], "WWW-Authenticate");
        EXPECT_NE(challenge.find("realm=\"tenant.example.com\""), std::string::npos) << challenge;
        EXPECT_NE(challenge.find("algorithm=MD5"), std::string::npos);
        // One second short of the time allowed for an answer, the registration must still be there
        // to check it.
        sip_test::advance_ms(14 * 1000);
        EXPECT_EQ(srv_registrations.count(from_std("reg-1")), 1u);
    }
}

TEST_F(Registrations, SecurityQueueKeepsTheLastTen)
{
    // Eleven different CSeqs, so these are separate requests and not resends, and each takes a
    // place in the queue.
    for (int i = 1; i <= 11; i++) {
        reg_text t;
        t.cseq = i;
        send(t);
    }
    // The logged number includes the request that overflowed the limit of 10.
    EXPECT_TRUE(was_logged("Security has 11 pending packets"));
    // The policy is asked for once, however many requests wait for it.
    EXPECT_EQ(take().count(33), 1);
    allow();
    // Ten replayed in order: the first is a full registration, the others
    // repeat it and are plain refreshes.
    seen s = take();
    EXPECT_EQ(s.count(43), 1);
    EXPECT_EQ(s.count(44), 9);
    // CSeq 1 was the oldest and was dropped, so the replay starts at 2 and ends at 11: one full
    // registration and nine refreshes.
    EXPECT_EQ(s.first(43)->fields.at(36), "2");
}

TEST_F(Registrations, DecisionForAnUnknownCSeqIsLogged)
{
    send(reg_text());
    allow();
    take();
    // A decision without a matching request must leave the queue alone; the next command still
    // finds CSeq 1 there.
    run(45, { { 19, "reg-1" }, { 36, "9" }, { 50, "60" } });
    EXPECT_TRUE(was_logged("RegisterResponse 9 not found"));
    // Field 26 carries the status code and 51 the reason, and both reach the device as they are.
    run(45, { { 19, "reg-1" }, { 36, "1" }, { 26, "480" }, { 51, "Temporarily Unavailable" } });
    seen s = take();
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(status_line(s.sent[0]), "SIP/2.0 480 Temporarily Unavailable");
    EXPECT_EQ(header(s.sent[0], "Retry-After"), "3600");
}

TEST_F(Registrations, NatDetection)
{
    // Each request asks for 3600 in its Expires header, and the posted lifetime shows what was
    // detected: 30 for a UDP phone behind NAT, 60 over TCP, otherwise the value asked for. A phone
    // counts as behind NAT when rport or received differs from the packet's source, as 5062 does
    // from 5060. In the last row the contact's own expires=0 wins over the header and is not
    // raised to 30.
    struct nat_case {
        const char* name;
        int transport;
        std::string via_params;
        int vias;
        // With "true" a request with more than one Via is not tested for NAT, so a differing rport
        // leaves 3600; with "false" it is tested and gives 30.
        const char* via_count_setting;
        const char* contact;
        std::string expires; // posted in 43
    } cases[] = {
        { "rport differs", 1, ";rport=5062", 1, "true", "<sip:100@192.0.2.10:5060>", "30" },
        { "rport same", 1, ";rport=5060", 1, "true", "<sip:100@192.0.2.10:5060>", "3600" },
        { "received", 1, ";received=192.0.2.99", 1, "true", "<sip:100@192.0.2.10:5060>", "30" },
        { "two vias", 1, ";rport=5062", 2, "true", "<sip:100@192.0.2.10:5060>", "3600" },
        { "two vias tested", 1, ";rport=5062", 2, "false", "<sip:100@192.0.2.10:5060>", "30" },
        { "tcp", 2, "", 1, "true", "<sip:100@192.0.2.10:5060;transport=tcp>", "60" },
        { "asks for 0", 1, ";rport=5062", 1, "true", "<sip:100@192.0.2.10:5060>;expires=0", "0" },
    };
    for (const nat_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_srv_registrations();
        // Set in every turn, because the "false" of one row would otherwise carry over to the
        // next.
        sip_test::set_setting(SETTING_REGISTER_VIA_COUNT, c.via_count_setting);
        reg_text t;
        t.transport = c.transport;
        t.via_params = c.via_params;
        t.vias = c.vias;
        t.contact = c.contact;
        send(t);
        allow();
        seen s = take();
        ASSERT_EQ(s.count(43), 1);
        EXPECT_EQ(s.first(43)->fields.at(50), c.expires);
    }
}

TEST_F(Registrations, UnconfirmedRegistrationsOfOneAddressAreCapped)
{
    // All of these share one key and the clock stands still, so none expires before the limit of
    // 2000 is reached.
    for (int i = 0; i < unconfirmed_registration_limit; i++) {
        reg_text t;
        t.call_id = "scan-" + std::to_string(i);
        send(t);
    }
    take();
    reg_text over;
    over.call_id = "scan-over";
    send(over);
    EXPECT_EQ(srv_registrations.count(from_std("scan-over")), 0u);
    EXPECT_TRUE(was_logged(
        "Too many unconfirmed registrations from udp:192.0.2.10:5060, dropping the request"));
    // The dropped request must not reach the control side either: no policy is asked for.
    EXPECT_EQ(take().count(33), 0);
    // Another port of the same host is another key.
    over.port = 5061;
    send(over);
    EXPECT_EQ(srv_registrations.count(from_std("scan-over")), 1u);
    // A confirmed one makes room.
    clear_srv_registrations();
    // The same key was at its limit a moment ago. This request gets in only because clearing the
    // registrations also clears the count of unconfirmed ones; otherwise the at() below would
    // throw.
    send(reg_text());
    allow();
    run(45, { { 19, "reg-1" }, { 36, "1" }, { 50, "60" } });
    EXPECT_TRUE(srv_registrations.at(from_std("reg-1")).confirmed);
}

TEST_F(Registrations, SubscribeForDialogWithEventlist)
{
    reg_text t;
    t.method = "SUBSCRIBE";
    t.extra = "Event: dialog\r\nSupported: eventlist\r\n";
    t.expires = "300";
    send(t);
    allow();
    seen s = take();
    ASSERT_EQ(s.count(43), 1);
    EXPECT_EQ(s.first(43)->fields.at(49), "dialog");
    run(45, { { 19, "reg-1" }, { 36, "1" }, { 50, "300" } });
    s = take();
    ASSERT_EQ(s.sent.size(), 1u);
    // Sent because the request listed eventlist as supported.
    EXPECT_EQ(header(s.sent[0], "Require"), "eventlist");
    // The 200 to a SUBSCRIBE names the server's own contact, whose address is still a placeholder
    // at this point.
    EXPECT_NE(header(s.sent[0], "Contact").find("{x-pre-adr}"), std::string::npos);

    // A NOTIFY of the subscription: its Call-ID, "active" with the time left.
    sip_test::advance_ms(15 * 1000);
    run(53, { { 19, "reg-1" }, { 49, "dialog" }, { 149, "application/dialog-info+xml" },
              { 15, "<x/>" } });
    s = take();
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(header(s.sent[0], "Call-ID"), "reg-1");
    // The record is kept about 15 s longer than granted, and the time left is taken from that: 300
    // + 15 - 15 s passed = 300.
    EXPECT_EQ(header(s.sent[0], "Subscription-State"), "active;expires=300");
    // This NOTIFY belongs to the subscription's dialog and so needs the tag; one sent to a plain
    // REGISTER binding has none, as the next test shows.
    EXPECT_NE(header(s.sent[0], "To").find(";tag="), std::string::npos);
}

TEST_F(Registrations, NotifyToABinding)
{
    send(reg_text());
    allow();
    run(45, { { 19, "reg-1" }, { 36, "1" }, { 50, "360" } });
    take();
    std::vector<int> cseqs;
    for (int i = 0; i < 2; i++) {
        run(53, { { 19, "reg-1" }, { 49, "message-summary" },
                  { 149, "application/simple-message-summary" }, { 15, "Messages-Waiting: yes\r\n" } });
        seen s = take();
        ASSERT_EQ(s.sent.size(), 1u);
        const std::string& n = s.sent[0];
        // The request URI is the registered contact, without its angle brackets.
        EXPECT_EQ(status_line(n), "NOTIFY sip:100@192.0.2.10:5060 SIP/2.0");
        std::string call_id = header(n, "Call-ID");
        // Outside a subscription the NOTIFY gets a Call-ID of its own, 10 characters and "@pbx",
        // instead of that of the REGISTER.
        EXPECT_EQ(call_id.size(), 14u);
        EXPECT_EQ(call_id.substr(10), "@pbx");
        EXPECT_EQ(header(n, "Subscription-State"), "terminated;reason=noresource");
        EXPECT_EQ(header(n, "To").find("tag="), std::string::npos);
        EXPECT_TRUE(header(n, "MIME-Version").empty());
        cseqs.push_back(std::stoi(header(n, "CSeq")));
    }
    // The CSeq is counted per registration and goes on from one NOTIFY to the next, although their
    // Call-IDs are generated.
    EXPECT_EQ(cseqs[1], cseqs[0] + 1);
    run(53, { { 19, "nobody" }, { 49, "x" } });
    EXPECT_TRUE(was_logged("Did not find call-id nobody"));
}

TEST_F(Registrations, RequestsFollowTheRouteSet)
{
    // The two ways of routing in SIP. With ;lr the request URI stays the device's contact and the
    // proxy goes into Route; without it the proxy becomes the request URI and the contact moves to
    // Route.
    struct route_case {
        const char* path;
        const char* request_line;
        const char* route;
    } cases[] = {
        { "<sip:198.51.100.7;lr>", "MESSAGE sip:100@192.0.2.10:5060 SIP/2.0",
          "<sip:198.51.100.7;lr>" },
        { "<sip:198.51.100.7>", "MESSAGE sip:198.51.100.7 SIP/2.0",
          "<sip:100@192.0.2.10:5060>" },
    };
    for (const route_case& c : cases) {
        SCOPED_TRACE(c.path);
        clear_srv_registrations();
        reg_text t;
        t.extra = std::string("Path: ") + c.path + "\r\n";
        t.via_params = ";rport=5060";
        send(t);
        allow();
        run(45, { { 19, "reg-1" }, { 36, "1" }, { 50, "360" } });
        take();
        // Field 19 is the Call-ID of the MESSAGE itself, and each 64 names a registration to send
        // it through. "reg-1" is given twice but must be used once, and "gone" has no
        // registration.
        run(52, { { 19, "msg-1" }, { 64, "reg-1" }, { 64, "reg-1" }, { 64, "gone" },
                  { 57, "<sip:200@pbx.example.com>" }, { 144, "<sip:100@pbx.example.com>" },
                  { 75, "MESSAGE" }, { 149, "text/plain" }, { 15, "hi" } });
        seen s = take();
        ASSERT_EQ(s.sent.size(), 1u);
        EXPECT_EQ(status_line(s.sent[0]), c.request_line);
        EXPECT_EQ(header(s.sent[0], "Route"), c.route);
        EXPECT_EQ(header(s.sent[0], "Call-ID"), "msg-1");
        // Logged for the target "gone", but the line names the message's Call-ID.
        EXPECT_TRUE(was_logged("Send Message: Did not find call-id msg-1"));
    }
}

TEST_F(Registrations, EmptyRouteSetSendsNothing)
{
    // A record outside the global map with nothing in its route set, so there is no address to
    // send to.
    srv_registration reg;
    reg.call_id = from_std("r");
    send_notify(reg, from_std("x"), from_std("text/plain"), from_std("y"));
    EXPECT_TRUE(take().sent.empty());
    EXPECT_TRUE(was_logged("Empty Route set, not sending NOTIFY"));
}

TEST_F(Registrations, ClosedConnectionRemovesItsRegistrations)
{
    reg_text t;
    t.transport = 2;
    t.contact = "<sip:100@192.0.2.10:5060;transport=tcp>";
    send(t);
    allow();
    run(45, { { 19, "reg-1" }, { 36, "1" }, { 50, "60" } });
    take();
    // The removal is called directly, with 60 s still granted. The first call posts the 42; the
    // second finds nothing and only logs.
    remove_registration(from_std("reg-1"));
    EXPECT_EQ(take().count(42), 1);
    remove_registration(from_std("reg-1"));
    EXPECT_TRUE(was_logged("Cannot find registration reg-1"));
}

// The address index answers by exact key: a key that is a prefix of another
// ("...:5" and "...:5060") or the same Call-ID under two keys must not mix.
TEST(RegistrationAddressIndex, LooksUpByExactKeyAndCallId)
{
    registration_address_index index;
    static const struct { const char* key; const char* call_id; } rows[] = {
        { "udp:192.0.2.1:5", "a" },    { "udp:192.0.2.1:5060", "b" },
        { "udp:192.0.2.1:5060", "c" }, { "udp:192.0.2.1:5060", "b" }, // repeated
        { "tcp:192.0.2.1:5060", "b" }, { "udp:192.0.2.1:50600", "d" },
    };
    for (const auto& r : rows)
        index.emplace(from_std(r.key), from_std(r.call_id));
    // Six rows, one of them a repeat: the size counts distinct pairs.
    EXPECT_EQ(index.size(), 5u);
    std::vector<std::string> ids;
    auto range = index.equal_range(from_std("udp:192.0.2.1:5060"));
    for (auto it = range.first; it != range.second; ++it)
        ids.push_back(to_std(it->second));
    // "b" comes once and before "c": the Call-IDs of a key are kept in order and without
    // duplicates.
    EXPECT_EQ(ids, (std::vector<std::string>{ "b", "c" }));
    EXPECT_TRUE(index.contains(from_std("tcp:192.0.2.1:5060"), from_std("b")));
    EXPECT_FALSE(index.contains(from_std("tcp:192.0.2.1:5060"), from_std("c")));
    // Falls between the stored ports 5 and 5060 as a prefix, which a search by order alone could
    // mistake for a hit.
    EXPECT_FALSE(index.contains_key(from_std("udp:192.0.2.1:506")));
    index.erase(from_std("udp:192.0.2.1:5060"), from_std("b"));
    index.erase(from_std("udp:192.0.2.1:5060"), from_std("zz")); // absent: no effect
    EXPECT_EQ(index.count(from_std("udp:192.0.2.1:5060")), 1u);
    // The erased pair had the same Call-ID under another key, and this one must survive.
    EXPECT_TRUE(index.contains(from_std("tcp:192.0.2.1:5060"), from_std("b")));
    EXPECT_EQ(index.size(), 4u);
}

namespace {

// Replaces only the parsed From. To and Contact still name 100, so a lookup that used either of
// them would give the wrong user.
sip_message from_user(const reg_text& t, const std::string& user)
{
    sip_message m = make(t);
    name_addr_from_text(m.from, from_std("<sip:" + user + "@pbx.example.com>;tag=f1"));
    return m;
}

} // namespace

// The REGISTER a request's sender holds is found among many Call-IDs of its
// address by the sender's user alone: another user's bindings and
// subscriptions from that address do not count, confirming it keeps it
// found, and an address change or its removal takes it out of the lookup.
TEST_F(Registrations, SenderAmongManyCallIdsOfOneAddress)
{
    for (int i = 0; i < 300; i++) {
        reg_text t;
        t.call_id = "n-" + std::to_string(i);
        send(t);
    }
    take();
    // Never sent, only looked up: its Call-ID "reg-1" has no registration, so the sender must be
    // found by address and user.
    reg_text probe;
    clear_log();
    // Call-IDs sort by bytes and not by number, so the last of n-0 to n-299 is "n-99": '9' is
    // above '2'.
    EXPECT_EQ(to_std(registration_of_sender(make(probe))), "n-99") << "the last Call-ID of 100's";
    EXPECT_TRUE(was_logged("Cannot determine from what registration the request was sent"));
    EXPECT_EQ(to_std(registration_of_sender(from_user(probe, "200"))), "");

    reg_text own;
    own.call_id = "u200";
    sip_message m = from_user(own, "200");
    travel_forward(m);
    // Same user and address but a SUBSCRIBE, so it is filed under another kind and must not be
    // taken for the sender's REGISTER.
    reg_text sub;
    sub.method = "SUBSCRIBE";
    sub.call_id = "s200";
    sub.extra = "Event: presence\r\n";
    m = from_user(sub, "200");
    travel_forward(m);
    allow("u200");
    // Confirming changes the kind the registration is filed under; the lookup has to find it in
    // its new place.
    run(45, { { 19, "u200" }, { 36, "1" }, { 50, "360" } });
    take();
    ASSERT_TRUE(srv_registrations.at(from_std("u200")).confirmed);
    clear_log();
    EXPECT_EQ(to_std(registration_of_sender(from_user(probe, "200"))), "u200");
    // With a single candidate for the user the choice is clear and nothing is logged, unlike for
    // 100 with its 300.
    EXPECT_FALSE(was_logged("Cannot determine from what registration the request was sent"));
    EXPECT_EQ(to_std(registration_of_sender(make(probe))), "n-99");

    // The same Call-ID from another source port: the registration moves to the new key and must
    // leave the old one.
    own.port = 5070;
    m = from_user(own, "200");
    travel_forward(m);
    take();
    EXPECT_EQ(to_std(registration_of_sender(from_user(probe, "200"))), "");
    reg_text moved = probe;
    moved.port = 5070;
    EXPECT_EQ(to_std(registration_of_sender(from_user(moved, "200"))), "u200");
    remove_registration(from_std("u200"));
    take();
    EXPECT_EQ(to_std(registration_of_sender(from_user(moved, "200"))), "");
    for (int i = 0; i < 300; i++)
        remove_registration(from_std("n-" + std::to_string(i)));
    remove_registration(from_std("s200"));
    take();
    EXPECT_EQ(to_std(registration_of_sender(make(probe))), "");
    // With every registration removed, no empty group and no record of a filed pair may remain, or
    // these maps would grow with each sender that ever came.
    EXPECT_TRUE(srv_registration_addresses.senders.empty());
    EXPECT_TRUE(srv_registration_addresses.filed.empty());
}

namespace {

// The index's one-memcmp order sorts as the strings' own operator< does:
// bytes unsigned, a prefix first, the empty string before all.
TEST(RegistrationOrder, AgreesWithLessThan)
{
    // The lengths are given for the texts with a zero byte, which would otherwise end at it.
    // "\x80" and "\xff" would sort before "a" if bytes were compared as signed.
    const std::string texts[] = {
        "",  "a", "ab", "abc", "abd", "b", std::string("a\0b", 3), std::string("a\0", 2),
        "\x80", "\xff", "udp:127.0.0.1:5060", "udp:127.0.0.1:50600", "1-42@127.0.0.1",
    };
    // Every text against every other in both directions, and against itself: 13 * 13 = 169 pairs.
    for (const std::string& x : texts)
        for (const std::string& y : texts) {
            str a = str_from_bytes(x.data(), static_cast<int>(x.size()));
            str b = str_from_bytes(y.data(), static_cast<int>(y.size()));
            int c = registration_order(a, b);
            // Only the sign of the result is promised. The two checks together also cover
            // equality: neither text is less, so the result must be 0.
            EXPECT_EQ(c < 0, less_than(a, b)) << x << " / " << y;
            EXPECT_EQ(c > 0, less_than(b, a)) << x << " / " << y;
        }
}

} // namespace
