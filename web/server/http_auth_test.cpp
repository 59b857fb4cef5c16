// Digest and Basic checks against curl on the real connection layer (a
// test route answers each request: a challenge without credentials, the
// check's result with them), and the cases curl cannot make (an aged or
// replayed nonce, a zero nonce count, the hold after a failure) by hand on
// the same route with the virtual clock.
#include "web/server/http_auth.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/encoding.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "crypto/hmac.h"
#include "web/server/http_reply.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;


// The fixture gives a test one account "100" with a web password, one device under the MAC with
// its own password, and a provisioning password on the domain, then installs answer() as the
// server's route. Tests reach that route either through curl(), which runs the real client as a
// child process, or through by_hand(), which writes raw bytes on a connected socket. The server
// runs in the test's own process, so it answers while a helper is letting its loop run.
class Auth : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        // The skip returns from SetUp before any account exists. GoogleTest still calls TearDown
        // after a skipped SetUp, so TearDown must not rely on what the lines below create.
        if (!run_ok("curl --version"))
            GTEST_SKIP() << "curl missing";
        // The account comes first because the web password and the device are both attached to its
        // number.
        user = account("100");
        set_account_setting(user, S("web_pass"), S("webpw"));
        device(mac, user, "devpw");
        set(domains, domain, domains_prov_pass, S("m:provpw"), false, false);
        // The lambda holds this, so the route may be called only while the fixture object is
        // alive.
        web_test::route() = [this](connection& c, const str& request) { answer(c, request); };
    }
    void TearDown() override
    {
        // Single tests write these two settings. They are emptied here rather than at the end of
        // those tests, because a fatal assertion leaves a test early and would carry the value
        // into the next one.
        ctrl_write_setting(SETTING_TWO_STEP_AUTH, str());
        ctrl_write_setting(SETTING_LOG_SIP_WATCHLIST, str());
        WebTest::TearDown();
    }
    // The route: "/digest" challenges with Digest, others with Basic.
    void answer(connection& c, const str& request)
    {
        static const str name = S("Authorization");
        c.request_host = S("pbx.example");
        str line = line_at(request, 0);
        // Words count from 0: in "GET /basic HTTP/1.0" word 1 is the path and word 2 the version.
        // It is stored before either reply is sent, since the status line repeats it.
        c.http_version = word_by_set(line, 2, space_str);
        bool digest = equals_cstr(word_by_set(line, 1, space_str), "/digest");
        str authorization = header_block_value(request, name, ':', blank_chars);
        // With --digest curl first asks without credentials, gets the challenge here and comes
        // back with an answer. With plain -u it sends Basic credentials at once, so the curl rows
        // for "/basic" do not pass through this branch.
        if (string_is_empty(authorization)) {
            send_auth_challenge(c, ctrl_read_registry(SETTING_APP_PRODUCT), 4, digest);
            // The clock moves right after the challenge is issued, so curl's second request, which
            // really follows within moments, arrives with a nonce 9 s old.
            if (age_challenges)
                advance_s(9);
            return;
        }
        // The start values differ from those of a real success: a check that passed without
        // filling them in would print account 0 and device 1, and the "200 0" rows would fail.
        int a = 0, d = 0;
        bool dev = true;
        if (!check_digest_auth(c, request, authorization, a, d, dev)) {
            str body = S("refused");
            send_http_response(c, 403, S("Forbidden"), S("text/plain"), body);
            return;
        }
        str body;
        str_format3(body, "account %d domain %d device %d", format_arg_int(a), format_arg_int(d),
                    format_arg_int(dev ? 1 : 0));
        send_http_response(c, 200, S("OK"), S("text/plain"), body);
    }
    // curl's status code and body, "-" separated.
    std::string curl(const std::string& args, const std::string& path)
    {
        // The arguments go into a shell line, so a row whose user name holds a ';' needs its own
        // quotes, or the shell would end the command there. The body goes to body.out while -w
        // prints the status code to standard output, which lands in status.out.
        std::string command = "curl -s -o body.out -w '%{http_code}' --max-time 30 " + args +
                              " http://127.0.0.1:" + std::to_string(listen_port()) + path;
        pid_t pid = spawn(command, "status.out");
        // The loop has to run while curl waits. A plain wait for the child would leave its request
        // unanswered until --max-time ends it.
        int status = pump_until_exit(pid);
        // Without -f curl exits with 0 for a 403 too, so another status means a failed transfer
        // and not a refusal.
        EXPECT_EQ(status, 0) << command;
        return read_whole("status.out") + "-" + read_whole("body.out");
    }
    // A request written by hand; what came back once the loop served it.
    std::string by_hand(int client, const std::string& request)
    {
        EXPECT_EQ(write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        // An empty result means that the server has sent nothing yet, which is how the tests
        // recognise a held answer.
        serve_pass(1000);
        return drain_client(client);
    }
    // This must stay in step with the format string in answer(), since the tests compare whole
    // bodies.
    std::string expected_body(bool dev) const
    {
        return "account " + std::to_string(user) + " domain " + std::to_string(domain) + " device " +
               (dev ? "1" : "0");
    }
    const char* mac = "0004F2A1B2C3";
    int user = 0;
    bool age_challenges = false;
};

// Returns what stands between the quotes after name=, or an empty string when the name is missing.
// The name is searched as plain text, so "nonce" would also match the tail of "cnonce"; the first
// match counts.
std::string quoted_value(const std::string& text, const std::string& name)
{
    size_t at = text.find(name + "=\"");
    if (at == std::string::npos)
        return "";
    // The 2 skips the equals sign and the opening quote.
    at += name.size() + 2;
    return text.substr(at, text.find('"', at) - at);
}

TEST_F(Auth, CurlCredentialsAgainstDevicesAccountsAndTheDomain)
{
    static const struct {
        const char* what;
        const char* args;
        const char* path;
        const char* two_step;
        // The stored value is a kind letter, a colon and the password, which may hold colons
        // itself: "m:prov:pw" lets in "100:prov:pw". "a:" has no password behind the prefix, so
        // neither an empty password nor "a" passes.
        const char* prov_pass;
        const char* web_pass;
        const char* want; // "200" with the device flag, or "403"
    } rows[] = {
        { "device by Digest", "--digest -u 0004F2A1B2C3:devpw", "/digest", "", "m:provpw", "webpw", "200 1" },
        { "lower-case MAC", "--digest -u 0004f2a1b2c3:devpw", "/digest", "", "m:provpw", "webpw", "200 1" },
        { "wrong device password", "--digest -u 0004F2A1B2C3:nope", "/digest", "", "m:provpw", "webpw", "403" },
        { "device by Basic", "-u 0004f2a1b2c3:devpw", "/basic", "", "m:provpw", "webpw", "200 1" },
        { "web password", "-u 100:webpw", "/basic", "", "m:provpw", "webpw", "200 0" },
        { "web password, name@domain", "-u 100@pbx.example:webpw", "/basic", "", "m:provpw", "webpw", "200 0" },
        { "web password, domain option", "-u '100;domain=pbx.example:webpw'", "/basic", "", "m:provpw", "webpw",
          "200 0" },
        { "provisioning password", "-u 100:provpw", "/basic", "", "m:provpw", "webpw", "200 0" },
        { "password with a colon", "-u 100:prov:pw", "/basic", "", "m:prov:pw", "webpw", "200 0" },
        { "second factor: web password refused", "-u 100:webpw", "/basic", "totp", "m:x", "webpw", "403" },
        { "second factor: provisioning passes", "-u 100:x", "/basic", "totp", "m:x", "webpw", "200 0" },
        { "a bare kind prefix", "-u 100:", "/basic", "", "a:", "webpw", "403" },
        { "a bare kind prefix, a guess", "-u 100:a", "/basic", "", "a:", "webpw", "403" },
        { "an empty web password", "-u 100:", "/basic", "", "", "", "403" },
        { "an unknown MAC is an account", "-u 0004F2FFFFFF:", "/basic", "", "", "", "403" },
        { "an unknown account", "-u 999:webpw", "/basic", "", "m:provpw", "webpw", "403" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // All three values are written anew for each row, so no row depends on the one before it.
        ctrl_write_setting(SETTING_TWO_STEP_AUTH, S(r.two_step));
        set(domains, domain, domains_prov_pass, S(r.prov_pass), false, false);
        set_account_setting(user, S("web_pass"), S(r.web_pass));
        std::string got = curl(r.args, r.path);
        // "403" has to be told apart first: r.want[4] is the device flag in "200 1" but lies past
        // the end of "403".
        if (std::string(r.want) == "403") {
            EXPECT_EQ(got, "403-refused");
        } else {
            EXPECT_EQ(got, "200-" + expected_body(r.want[4] == '1'));
        }
    }
    // The successes trusted the clients' addresses with their comments.
    std::string entries = to_std(acl_entries_json());
    // The rows succeed in four ways: Digest, a device by Basic, the web password and the
    // provisioning password. The list is read once after the loop, so all four comments must be
    // there together.
    EXPECT_NE(entries.find("HTTP Digest"), std::string::npos) << entries;
    EXPECT_NE(entries.find("HTTP device"), std::string::npos);
    EXPECT_NE(entries.find("HTTP web password"), std::string::npos);
    EXPECT_NE(entries.find("HTTP prov password"), std::string::npos);
    // No secret reached the log.
    for (const std::string& line : logged_lines()) {
        EXPECT_EQ(line.find("devpw"), std::string::npos) << line;
        EXPECT_EQ(line.find("webpw"), std::string::npos) << line;
    }
}

TEST_F(Auth, NoncesServeOneRequestWithinEightSeconds)
{
    // curl's answer, replayed as it was: the nonce is gone.
    std::string command = "curl -s -v -o body.out --max-time 30 --digest -u 0004F2A1B2C3:devpw http://127.0.0.1:" +
                          std::to_string(listen_port()) + "/digest 2>&1 | grep -i '^> Authorization:'";
    // The pipeline's status is grep's, so 0 says that curl sent an Authorization line, not that it
    // was accepted. The body is checked for that.
    pid_t pid = spawn(command, "trace.out");
    ASSERT_EQ(pump_until_exit(pid), 0);
    EXPECT_EQ(read_whole("body.out"), expected_body(true));
    // The first two characters are curl's "> " trace mark, which is not part of the header.
    std::string header = lines_of(read_whole("trace.out")).at(0).substr(2);
    while (!header.empty() && (header.back() == '\r' || header.back() == '\n'))
        header.pop_back();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before curl reads it.
    std::ofstream("replay.hdr") << header;
    // The header goes out with the first request and --digest is absent, so no new challenge is
    // issued and the old nonce is what gets checked.
    EXPECT_EQ(curl("-H @replay.hdr", "/digest"), "403-refused");
    EXPECT_TRUE(digest_nonces.empty());

    // An answer 9 s after its challenge: the nonce expired at 8 s.
    age_challenges = true;
    EXPECT_EQ(curl("--digest -u 0004F2A1B2C3:devpw", "/digest"), "403-refused");
    EXPECT_TRUE(digest_nonces.empty());
}

TEST_F(Auth, ZeroNonceCountAndWrongResponses)
{
    int client;
    connection& c = connect_pair(false, &client);
    // The number is kept so that the connection can be looked up again later, instead of trusting
    // that the reference is still good.
    int id = c.id;
    std::string challenge = by_hand(client, "GET /digest HTTP/1.1\r\nHost: pbx.example\r\n\r\n");
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // check is fatal because the steps below need the nonce.
    ASSERT_EQ(challenge.rfind("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"Orvik PBX\",qop=\"auth\",nonce=\"", 0),
              0u)
        << challenge;
    EXPECT_NE(challenge.find("\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n\r\nUnauthorized request\r\n"),
              std::string::npos);
    std::string nonce = quoted_value(challenge, "nonce");
    std::string opaque = quoted_value(challenge, "opaque");
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_EQ(opaque.size(), 32u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(nonce, opaque);

    // The count is both hashed and sent, so the response fits its header and only the count's
    // value is under test. The password enters the hash alone. Method, URI and cnonce must equal
    // those in the request text, because the hash covers them.
    auto answer_with = [&](const std::string& nc, const std::string& password) {
        str response = digest_response(from_std(nonce), from_std(mac), S("Orvik PBX"), from_std(password),
                                       S("GET"), S("/digest"), S("auth"), from_std(nc), S("c0ffee"));
        return "GET /digest HTTP/1.1\r\nHost: pbx.example\r\nAuthorization: Digest username=\"" +
               std::string(mac) + "\", realm=\"Orvik PBX\", nonce=\"" + nonce +
               "\", uri=\"/digest\", qop=auth, nc=" + nc + ", cnonce=\"c0ffee\", response=\"" +
               to_std(response) + "\", opaque=\"" + opaque + "\"\r\n\r\n";
    };
    // nc 00000000 is no count above 0: checked as Basic, which a Digest
    // value fails, and the connection is held 5 s before the answer.
    EXPECT_EQ(by_hand(client, answer_with("00000000", "devpw")), "");
    // Fatal, because the next line reads c, which must still be the live connection.
    ASSERT_EQ(find_connection(id), &c);
    EXPECT_TRUE(c.output_held);
    // 4.9 s and then 0.1 s put the checks on both sides of the 5 s limit.
    advance_s(4.9);
    EXPECT_EQ(drain_client(client), "");
    advance_s(0.1);
    EXPECT_EQ(drain_client(client).rfind("HTTP/1.1 403 Forbidden", 0), 0u);
    EXPECT_EQ(digest_nonces.size(), 1u) << "the nonce was not used";

    // A wrong response uses the nonce up, logs the user, holds nothing.
    EXPECT_EQ(by_hand(client, answer_with("00000001", "nope")).rfind("HTTP/1.1 403 Forbidden", 0), 0u);
    // Only 5 s of the nonce's 8 s have passed, so an empty table means that it was used up, not
    // that it expired.
    EXPECT_TRUE(digest_nonces.empty());
    EXPECT_TRUE(was_logged(std::string("Digest authentication failed for ") + mac));
    // So the right one comes too late.
    EXPECT_EQ(by_hand(client, answer_with("00000001", "devpw")), "");
    advance_s(5);
    EXPECT_EQ(drain_client(client).rfind("HTTP/1.1 403 Forbidden", 0), 0u);
}

TEST_F(Auth, ChallengesCountAttemptsAndWatchedPeersAreLogged)
{
    // The test client connects from this address, so it counts as watched and its challenge is
    // logged.
    ctrl_write_setting(SETTING_LOG_SIP_WATCHLIST, S("127.0.0.1"));
    int client;
    connect_pair(false, &client);
    std::string basic = by_hand(client, "GET /basic HTTP/1.0\r\n\r\n");
    EXPECT_EQ(basic, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Orvik PBX\"\r\n"
                     "Content-Type: text/plain\r\nContent-Length: 22\r\n\r\nUnauthorized request\r\n");
    EXPECT_TRUE(was_logged("Challenging request"));
    EXPECT_EQ(acl_failure_count(), 1) << "the challenge counted an attempt";
}

} // namespace
