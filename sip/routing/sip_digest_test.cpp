// Tests of the digest checks of received requests, with the answers
// computed by python3's hashlib as RFC 2617 defines them.
#include "sip/routing/sip_digest.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/ip_address.h"
#include "core/shell_test_util.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "sip/message/sip_message.h"
#include "sip/routing/srv_registration.h"
#include "sip/transport/transport_test_util.h"
#include "sip/trunks/srv_trunk.h"

namespace {

// Feeds hand-made SIP requests to the authorization checks and reads back the answers and failure
// reports they post. request() builds the message, a check_ function or challenge_request judges
// it, and answers() empties the message queue and picks out status and headers. For a right or
// wrong password the nonce of a first challenge goes through authorization(), which has python3
// compute the response; tests that need it are skipped without python3. The queue is shared, so
// what one check posted must be taken before the next one is counted.
const char* const realm = "pbx.example.com";
// The host equals realm on purpose: a check with no stored realm takes it from the host of the
// request URI.
const char* const uri = "sip:pbx.example.com";

class SipDigest : public ::testing::Test {
protected:
    // Wrong answers are kept in a table outside the fixture, by source address. Nearly all
    // requests here share one source, so counts left from an earlier test could lock it out in the
    // next.
    void SetUp() override
    {
        sip_test::reset_all();
        digest_wrong_answers_reset();
        reg = srv_registration();
        reg.credentials.push_back({ from_std("alice"), from_std("s3cret") });
    }
    srv_registration reg;
};

// Makes a parsed request as if received from source. The part of connection before the first colon
// matters to the checks: tud, ttc and ttl mark a tunnel, whose claimed address an address list
// does not accept.
sip_message request(const char* method, const std::string& authorization = "",
                    const char* source = "192.0.2.10", const char* connection = "udp:1")
{
    std::string text = std::string(method) + " " + uri + " SIP/2.0\r\n" +
                       "Via: SIP/2.0/UDP " + source + ";branch=z9hG4bK1;received=" + source +
                       "\r\nFrom: <sip:alice@pbx.example.com>;tag=1\r\n" +
                       "To: <sip:alice@pbx.example.com>\r\nCall-ID: d1\r\nCSeq: 1 " + method +
                       "\r\n";
    if (!authorization.empty())
        text += "Authorization: " + authorization + "\r\n";
    text += "\r\n";
    sip_message m;
    sip_message_from_text(m, from_std(text));
    // The checks count, filter and compare by remote_address, not by the Via text, so it is set
    // here as raw bytes.
    m.remote_address.address = parse_ip_address(from_std(source));
    m.remote_address.port = 5060;
    m.transport = 1;
    m.connection = from_std(connection);
    return m;
}

// The answer's status line and the headers asked for, of every 58.
struct answer_seen {
    std::string status;
    std::string www_authenticate;
    std::string warning;
};

// Takes everything posted so far, so a second call in a row finds nothing. When failures is given
// it is set to zero first and then counts the failure reports (type 28) of this call alone.
std::vector<answer_seen> answers(int* failures = nullptr)
{
    std::vector<answer_seen> out;
    if (failures != nullptr)
        *failures = 0;
    for (const auto& m : sip_test::take_messages()) {
        if (m.type == 28 && failures != nullptr)
            ++*failures;
        if (m.type != 58)
            continue;
        answer_seen a;
        for (const auto& [code, line] : sip_test::form_records(m.form())) {
            size_t colon = line.find(": ");
            // Cuts off the ": " in front and the line end behind. For "Warning: x" with CR LF,
            // colon is 7 and the size 12, so one character is taken from position 9. The size test
            // keeps the unsigned subtraction from wrapping on a shorter line.
            std::string value = colon == std::string::npos || line.size() < colon + 4
                                    ? ""
                                    : line.substr(colon + 2, line.size() - colon - 4);
            if (code == 54)
                a.status = line.substr(0, line.find("\r\n"));
            else if (line.rfind("WWW-Authenticate: ", 0) == 0)
                a.www_authenticate = value;
            else if (line.rfind("Warning: ", 0) == 0)
                a.warning = value;
        }
        out.push_back(a);
    }
    return out;
}

// Empty unless the challenge holds a nonce of exactly 32 lower-case hex digits; the closing quote
// in the pattern rules out a longer one.
std::string nonce_of(const std::string& challenge)
{
    std::smatch m;
    std::regex re("nonce=\"([0-9a-f]{32})\"");
    return std::regex_search(challenge, m, re) ? m[1].str() : "";
}

// The Authorization value of a right answer, made by python3.
std::string authorization(const std::string& nonce, const char* method, const char* user,
                          const char* password, const char* in_realm = realm)
{
    // The response is MD5(MD5(user:realm:password):nonce:MD5(method:uri)), the form without qop.
    // The arguments land inside Python's single quotes, so none may contain one. end='' keeps a
    // line break out of the header value.
    std::string script =
        "import hashlib;h=lambda s:hashlib.md5(s.encode()).hexdigest();"
        "u,r,p,m,i,n='" + std::string(user) + "','" + in_realm + "','" + password + "','" + method +
        "','" + uri + "','" + nonce +
        "';print('Digest username=\"%s\",realm=\"%s\",nonce=\"%s\",uri=\"%s\",response=\"%s\"'"
        "%(u,r,n,i,h(h(u+':'+r+':'+p)+':'+n+':'+h(m+':'+i))),end='')";
    // The script stands in double quotes on the shell's command line, so its own double quotes are
    // escaped.
    return run("python3 -c \"" + std::regex_replace(script, std::regex("\""), "\\\"") + "\"");
}

// Gets a nonce by sending a REGISTER without Authorization. The nonce is remembered in reg, so the
// answer must be checked against the same registration. EXPECT is used because the ASSERT macros
// only work in functions returning void.
std::string challenge(srv_registration& reg)
{
    sip_message m = request("REGISTER");
    EXPECT_TRUE(check_register_authorization(reg, m));
    auto a = answers();
    EXPECT_EQ(a.size(), 1u);
    if (a.empty())
        return "";
    EXPECT_EQ(a[0].status, "SIP/2.0 401 Authentication Required");
    return nonce_of(a[0].www_authenticate);
}

} // namespace

// A right answer uses up its nonce, so the same header sent again counts as an unknown nonce and
// gets a fresh challenge.
TEST_F(SipDigest, RightAnswerPassesOnceAndItsReplayIsChallengedAgain)
{
    if (!run_ok("python3 -c 1"))
        GTEST_SKIP() << "python3 missing";
    std::string nonce = challenge(reg);
    ASSERT_EQ(nonce.size(), 32u);
    std::string right = authorization(nonce, "REGISTER", "alice", "s3cret");
    ASSERT_FALSE(right.empty());
    sip_message m = request("REGISTER", right);
    EXPECT_FALSE(check_register_authorization(reg, m));
    EXPECT_TRUE(answers().empty());

    sip_message replay = request("REGISTER", right);
    EXPECT_TRUE(check_register_authorization(reg, replay));
    auto a = answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, "SIP/2.0 401 Authentication Required");
    EXPECT_EQ(nonce_of(a[0].www_authenticate).size(), 32u);
    EXPECT_NE(nonce_of(a[0].www_authenticate), nonce);
    // The Warning header goes out only with the wrong-password verdict, which is also the one that
    // is counted. Its absence shows that a replay does not bring the source closer to the limit.
    EXPECT_TRUE(a[0].warning.empty());
}

TEST_F(SipDigest, WrongAnswersAreWarnedThenRefusedFromTheTenth)
{
    if (!run_ok("python3 -c 1"))
        GTEST_SKIP() << "python3 missing";
    std::string nonce = challenge(reg);
    std::string wrong = authorization(nonce, "REGISTER", "alice", "guess");
    // All nine guesses use the same nonce, since a wrong answer does not use it up. Each adds one
    // entry for the source, and with 9 entries the limit of 10 is not yet reached.
    for (int i = 1; i <= 9; i++) {
        SCOPED_TRACE(i);
        sip_message m = request("REGISTER", wrong);
        EXPECT_TRUE(check_register_authorization(reg, m));
        int failures = 0;
        auto a = answers(&failures);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].status, "SIP/2.0 401 Authentication Required");
        EXPECT_EQ(a[0].warning, "399 pbx.example.com Password does not match");
        // A wrong password gets no new challenge, just the 401 with its Warning.
        EXPECT_TRUE(a[0].www_authenticate.empty());
        EXPECT_EQ(failures, 1);
    }
    // This guess adds the tenth entry before the limit is tested, so it already gets the 403
    // itself.
    sip_message tenth = request("REGISTER", wrong);
    EXPECT_TRUE(check_register_authorization(reg, tenth));
    int failures = 0;
    auto a = answers(&failures);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, "SIP/2.0 403 Forbidden");
    EXPECT_EQ(failures, 1);

    // Locked out: even the right password is not compared.
    sip_message right = request("REGISTER", authorization(nonce, "REGISTER", "alice", "s3cret"));
    // The refusal comes before the digest is looked at, so the nonce is not used up and the same
    // message can pass further down. It is reported as a failure but adds no entry, so asking
    // again does not prolong the lockout.
    EXPECT_TRUE(check_register_authorization(reg, right));
    a = answers(&failures);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, "SIP/2.0 403 Forbidden");

    // Another source is not affected, and after ten minutes the source is free.
    sip_message other = request("REGISTER", "", "192.0.2.11");
    EXPECT_TRUE(check_register_authorization(reg, other));
    EXPECT_EQ(answers()[0].status, "SIP/2.0 401 Authentication Required");
    // 600000 ms is the whole window of 600 s. An entry of exactly that age is dropped, because the
    // comparison is >=.
    sip_test::advance_ms(600000);
    EXPECT_FALSE(check_register_authorization(reg, right));
    EXPECT_EQ(digest_wrong_answers(parse_ip_address(from_std("192.0.2.10"))), 0);
}

TEST_F(SipDigest, FailureMessageFields)
{
    if (!run_ok("python3 -c 1"))
        GTEST_SKIP() << "python3 missing";
    std::string nonce = challenge(reg);
    sip_message m = request("REGISTER", authorization(nonce, "REGISTER", "alice", "guess"));
    check_register_authorization(reg, m);
    const sip_test::posted_message* failure = nullptr;
    // The messages are read directly because answers() only counts the failure reports. The
    // pointer refers into all, which must stay alive until the last check.
    auto all = sip_test::take_messages();
    for (const auto& p : all)
        if (p.type == 28)
            failure = &p;
    ASSERT_NE(failure, nullptr);
    // The source address as four raw bytes, 0xc0 being 192 and 0x0a being 10. The length is given
    // because the second byte is zero and would end a C string.
    EXPECT_EQ(failure->fields.at(4), std::string("\xc0\x00\x02\x0a", 4));
    EXPECT_EQ(failure->fields.at(101), "5060");
    // 1 stands for a datagram connection, here "udp:1"; a stream would be reported as 2.
    EXPECT_EQ(failure->fields.at(107), "1");
    EXPECT_EQ(failure->fields.at(149), "REGISTER");
    EXPECT_EQ(failure->fields.at(12).rfind("REGISTER sip:pbx.example.com SIP/2.0", 0), 0u);
}

// Three outcomes: a listed source passes and is marked authenticated without a digest, any other
// gets 403, and a list of blanks counts as no list and leads on to the digest.
TEST_F(SipDigest, AddressFilter)
{
    struct row {
        const char* name;
        const char* list;
        const char* source;
        const char* connection;
        const char* status; // "" = passes without a digest check
    } rows[] = {
        { "listed source", "192.0.2.0/24", "192.0.2.10", "udp:1", "" },
        { "unlisted source", "192.0.2.0/24", "203.0.113.5", "udp:1", "SIP/2.0 403 Forbidden" },
        { "listed source over a tunnel", "192.0.2.0/24", "192.0.2.10", "tud:4:1",
          "SIP/2.0 403 Forbidden" },
        { "listed source over a tunnel stream", "192.0.2.10", "192.0.2.10", "ttl:4:1",
          "SIP/2.0 403 Forbidden" },
        { "listed source over a tunnelled TCP stream", "192.0.2.10", "192.0.2.10",
          "ttc:4:9:c000020a:5060", "SIP/2.0 403 Forbidden" },
        { "no list: the digest decides", "  ", "203.0.113.5", "udp:1",
          "SIP/2.0 401 Authentication Required" },
    };
    // Refusals by address are counted like wrong passwords and are not reset between rows. The
    // last row expects a 401, so its source must stay below ten refusals in the rows before it.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reg.address_filter = from_std(r.list);
        sip_message m = request("REGISTER", "", r.source, r.connection);
        EXPECT_EQ(check_register_authorization(reg, m), r.status[0] != 0);
        auto a = answers();
        EXPECT_EQ(a.empty() ? "" : a[0].status, r.status);
        EXPECT_EQ(m.authenticated, r.status[0] == 0);
    }
}

// With only empty passwords the request is refused outright instead of challenged. Once the
// setting is "true" it passes even without an Authorization header; the setting is read at each
// check, so the change works at once.
TEST_F(SipDigest, EmptyPasswords)
{
    reg.credentials = { { from_std("alice"), str() } };
    sip_message m = request("REGISTER");
    EXPECT_TRUE(check_register_authorization(reg, m));
    EXPECT_EQ(answers()[0].status, "SIP/2.0 403 Forbidden");
    sip_test::set_setting(SETTING_ALLOW_EMPTY_PASSWORDS, "true");
    m = request("REGISTER");
    EXPECT_FALSE(check_register_authorization(reg, m));
    EXPECT_TRUE(answers().empty());
}

TEST_F(SipDigest, InviteAuthorizationOfAPort)
{
    int port = allocate_call_port(from_std("d1"), from_std("t"));
    ASSERT_GE(port, 0);
    call_port& p = call_port_at(port);
    p.auth.credentials.push_back({ from_std("alice"), from_std("s3cret") });
    struct row {
        const char* method;
        bool challenged;
    } rows[] = { { "INVITE", true }, { "ACK", false }, { "CANCEL", false }, { "BYE", false } };
    // CANCEL and BYE pass because their flags are still 0. An ACK is never challenged, as SIP has
    // no response to it.
    for (const row& r : rows) {
        SCOPED_TRACE(r.method);
        sip_message m = request(r.method);
        EXPECT_EQ(check_invite_authorization(port, m), r.challenged);
        EXPECT_EQ(answers().size(), r.challenged ? 1u : 0u);
    }
    // Flag 0 asks for proof on CANCEL, flag 1 on BYE.
    p.auth.auth_flags[0] = p.auth.auth_flags[1] = 1;
    for (const char* method : { "CANCEL", "BYE" }) {
        sip_message m = request(method);
        EXPECT_TRUE(check_invite_authorization(port, m)) << method;
    }
    EXPECT_EQ(answers().size(), 2u);
    // The nonces given out stay with the port.
    EXPECT_EQ(p.auth.auth_set.size(), 3u);
    // A trunk's leg is not challenged.
    p.route.trunk = from_std("5");
    sip_message m = request("INVITE");
    EXPECT_FALSE(check_invite_authorization(port, m));
    erase_call_port(port);
}

// The realm is the one given with the control side's answer, not the host
// of the request URI: a REFER or re-INVITE in the dialog is addressed to
// our Contact's address.
TEST_F(SipDigest, PortChallengesWithTheRealmItWasGiven)
{
    if (!run_ok("python3 -c 1"))
        GTEST_SKIP() << "python3 missing";
    int port = allocate_call_port(from_std("d1"), from_std("t"));
    ASSERT_GE(port, 0);
    call_port& p = call_port_at(port);
    p.auth.credentials.push_back({ from_std("alice"), from_std("s3cret") });
    // auth_user holds the realm here. It differs from the host in uri, so finding it in the
    // challenge proves that it came from the port.
    p.auth.auth_user = from_std("example.com");
    sip_message m = request("REFER");
    EXPECT_TRUE(check_invite_authorization(port, m));
    auto a = answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_NE(a[0].www_authenticate.find("realm=\"example.com\""), std::string::npos) << a[0].www_authenticate;
    // The realm is part of the hash, so the answer has to be computed with the port's realm too.
    m = request("REFER", authorization(nonce_of(a[0].www_authenticate), "REFER", "alice", "s3cret", "example.com"));
    EXPECT_FALSE(check_invite_authorization(port, m));
    EXPECT_TRUE(answers().empty());
    erase_call_port(port);
}

// After the INVITE proved itself, the dialog's other requests from the same
// source are taken without a challenge (phones that never answer one for
// an INFO); a transfer, another source, or a dialog whose INVITE did not
// prove itself is still challenged.
TEST_F(SipDigest, InDialogRequestsAfterAnAuthenticatedInvite)
{
    if (!run_ok("python3 -c 1"))
        GTEST_SKIP() << "python3 missing";
    int port = allocate_call_port(from_std("d1"), from_std("t"));
    ASSERT_GE(port, 0);
    call_port& p = call_port_at(port);
    p.auth.credentials.push_back({ from_std("alice"), from_std("s3cret") });
    sip_message m = request("INFO");
    // A processed INVITE alone is not enough; the INFO passes only if that INVITE also proved
    // itself.
    p.dialog.invite_processed = 1;
    EXPECT_TRUE(check_invite_authorization(port, m)) << "no INVITE proved itself yet";
    answers();
    // Set back because an INVITE on a port with a processed one passes unchallenged unless flag 2
    // is set, and then nothing would be proved.
    p.dialog.invite_processed = 0;
    m = request("INVITE");
    EXPECT_TRUE(check_invite_authorization(port, m));
    auto a = answers();
    ASSERT_EQ(a.size(), 1u);
    m = request("INVITE", authorization(nonce_of(a[0].www_authenticate), "INVITE", "alice", "s3cret"));
    // Passing stores the sender's address and port as the INVITE's source, with which the rows
    // below are compared.
    EXPECT_FALSE(check_invite_authorization(port, m));
    p.dialog.invite_processed = 1;
    struct row {
        const char* method;
        const char* source;
        bool challenged;
    } rows[] = {
        { "INFO", "192.0.2.10", false },    { "UPDATE", "192.0.2.10", false },
        { "NOTIFY", "192.0.2.10", false },  { "INFO", "203.0.113.5", true },
        { "REFER", "192.0.2.10", true },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.method) + " from " + r.source);
        sip_message in = request(r.method, "", r.source);
        EXPECT_EQ(check_invite_authorization(port, in), r.challenged);
        // A request taken on the strength of the INVITE is also marked authenticated, so later
        // checks let it through.
        EXPECT_EQ(in.authenticated, !r.challenged);
        EXPECT_EQ(answers().size(), r.challenged ? 1u : 0u);
    }
    erase_call_port(port);
}

TEST_F(SipDigest, TrunkWithoutInboundCredentialsIsNotChallenged)
{
    srv_trunk t;
    sip_message m = request("MESSAGE");
    EXPECT_FALSE(challenge_request(t, m));
    EXPECT_TRUE(answers().empty());
    t.inbound_user = from_std("carrier");
    t.inbound_pass = from_std("pw");
    // The same message can be used again because the first call returned without marking it
    // authenticated.
    EXPECT_TRUE(challenge_request(t, m));
    auto a = answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_NE(a[0].www_authenticate.find("realm=\"pbx.example.com\""), std::string::npos);
}

TEST_F(SipDigest, LaterRequestsAnswerTheRememberedChallenge)
{
    int port = allocate_call_port(from_std("d2"), from_std("t"));
    ASSERT_GE(port, 0);
    // Nothing is remembered on a new port, so the text is empty.
    EXPECT_EQ(to_std(digest_authorize_request(port, from_std("BYE"), from_std(uri))), "");
    call_port& p = call_port_at(port);
    p.auth.auth_qop = from_std("auth");
    // The count is raised before it is written: from 1 the first answer carries 00000002. It is
    // then stored in the port, or the second answer would repeat that number instead of carrying
    // 00000003.
    p.auth.auth_nonce_count = 1;
    p.auth.auth_realm = from_std(realm);
    p.auth.auth_nonce = from_std("abc");
    p.auth.auth_username = from_std("alice");
    p.auth.auth_password = from_std("s3cret");
    std::string first = to_std(digest_authorize_request(port, from_std("BYE"), from_std(uri)));
    EXPECT_NE(first.find("nc=00000002"), std::string::npos) << first;
    std::string second = to_std(digest_authorize_request(port, from_std("BYE"), from_std(uri)));
    EXPECT_NE(second.find("nc=00000003"), std::string::npos) << second;
    erase_call_port(port);
}
