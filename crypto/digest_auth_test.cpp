/*
 * Exercises both halves of the digest code: building answers to challenges, and judging the
 * answers that phones send. Tests of remembered challenges share the static record last, which two
 * hook functions fill in place of real ports and trunks; the DigestAnswer fixture resets that
 * record, installs the hooks and holds srv_run_mutex around each test body. Header texts are
 * picked apart by param_of. Where an answer holds a client nonce that is new every time, the
 * expected response is recomputed with digest_response from the client nonce found in the answer.
 * The checking tests work the other way round: phone_answer builds a header, and the verdict and
 * the remaining nonces are compared.
 */
#include "crypto/digest_auth.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "core/test_util.h"
#include "crypto/hmac.h"
#include "runtime/trace_mutex.h"

static str s(const char* text)
{
    return str_from_cstr(text);
}

// A name=value of an answer as this side writes it (quoted or bare).
static std::string param_of(const std::string& header, const std::string& name)
{
    // The leading comma keeps a search for nonce from stopping inside cnonce. It also means the
    // first parameter, realm, which follows "Digest " without a comma, can't be found here; tests
    // compare the start of the text for it.
    size_t at = header.find("," + name + "=");
    // A marker instead of an empty string, so that a missing parameter and one with an empty value
    // stay apart.
    if (at == std::string::npos)
        return "<absent>";
    // Skips the comma, the name and the equals sign: for ",nc=00000001" that is 2 + 2 characters,
    // landing on the first 0.
    size_t start = at + name.size() + 2;
    if (header[start] == '"') {
        // Ends at the next quote and knows nothing of backslash escapes, so values with an escaped
        // quote are checked with find on the whole text instead.
        size_t end = header.find('"', start + 1);
        return header.substr(start + 1, end - start - 1);
    }
    // For the last parameter no comma follows; find then gives npos, and the huge count npos -
    // start is clipped by substr to the rest of the text.
    return header.substr(start, header.find(',', start) - start);
}

// Accepts lower-case digits only, and the length must match exactly, so an upper-case or shortened
// nonce fails.
static bool is_hex(const std::string& text, size_t length)
{
    if (text.size() != length)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// What the hooks saw. The starting values show which hook ran: port stays -1 unless remember_port
// was called, and call_id stays empty unless remember_trunk was given one.
struct remembered {
    int port = -1;
    std::string call_id;
    digest_answer_state state;
    int calls = 0;
};
// Static because the hooks are plain function pointers without a context argument, so they have no
// other way to reach the running test.
static remembered last;

static void remember_port(int port_index, const digest_answer_state& state)
{
    last.port = port_index;
    digest_answer_state_assign(last.state, state);
    // Both hooks count into the same field, so calls == 1 proves that one challenge was reported
    // to one place and not to port and trunk alike.
    last.calls++;
}

// Leaves last.port alone; a test that still finds -1 there knows that the port hook did not run.
static void remember_trunk(const str& call_id, const digest_answer_state& state)
{
    last.call_id = to_std(call_id);
    digest_answer_state_assign(last.state, state);
    last.calls++;
}

// For the tests that call answer_challenge_header or digest_answer_next, which report to the hooks
// or work on a remembered state.
class DigestAnswer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drops whatever the previous test recorded. This has to come before the init call, which
        // prepares the state inside the new record, and before the hooks can write to it.
        last = remembered();
        digest_answer_state_init(last.state);
        digest_set_remember_hooks(digest_remember_hooks{ remember_port, remember_trunk });
        // Held until TearDown, so the whole test body runs under the mutex that the digest code
        // expects its callers to hold.
        mutex_lock(srv_run_mutex, "DigestAnswer", 1);
    }
    void TearDown() override
    {
        mutex_unlock(srv_run_mutex, "DigestAnswer", 1);
        // The hooks go before the state they write to is destroyed; left installed, they would let
        // a later test assign into a destroyed record.
        digest_set_remember_hooks(digest_remember_hooks{ nullptr, nullptr });
        digest_answer_state_destroy(last.state);
    }
};

// RFC 2617 3.5: the worked example, in this side's order and quoting.
TEST(DigestAnswerText, BuildsRfc2617Example)
{
    str got = digest_answer_text(s("testrealm@host.com"), s("dcd98b7102dd2f0e8b11d0f600bfb0c093"),
                                 s("Mufasa"), s("Circle Of Life"), s("GET"), s("/dir/index.html"),
                                 s("auth"), s("00000001"), s("0a4f113b"),
                                 s("5ccc069c403ebaf9f0171e9517f40e41"));
    // Comparing the whole text pins the parameter order, the missing blanks after commas, and
    // which values are bare: qop has no comma here, so it is written without quotes, as is nc.
    EXPECT_EQ(to_std(got),
              "Digest realm=\"testrealm@host.com\",nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\","
              "response=\"6629fae49393a05397450978507c4ef1\",username=\"Mufasa\","
              "uri=\"/dir/index.html\",qop=auth,nc=00000001,cnonce=\"0a4f113b\","
              "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\",algorithm=MD5");
}

TEST(DigestAnswerText, QuotesValues)
{
    // Awkward input on purpose: a quote and a backslash in the realm, a quote in the username, an
    // empty password, a qop list with a comma, and an empty opaque.
    str got = digest_answer_text(s("a\"b\\c"), s("n"), s("u\""), s(""), s("INVITE"), s("sip:x"),
                                 s("auth,auth-int"), s("00000001"), s("c"), str());
    std::string text = to_std(got);
    // Quote and backslash each gain a backslash: a"b\c is sent as a\"b\\c.
    EXPECT_NE(text.find("Digest realm=\"a\\\"b\\\\c\",nonce=\"n\""), std::string::npos) << text;
    EXPECT_NE(text.find(",username=\"u\\\"\""), std::string::npos) << text;
    // The comma would end a bare value, so this qop has to be quoted, while nc stays bare even
    // here.
    EXPECT_NE(text.find(",qop=\"auth,auth-int\",nc=00000001,"), std::string::npos) << text;
    EXPECT_EQ(text.find("opaque"), std::string::npos);
    // ",algorithm=MD5" is 14 characters long, so this checks that it closes the text.
    EXPECT_EQ(text.substr(text.size() - 14), ",algorithm=MD5");
}

TEST_F(DigestAnswer, AnswersFirstDigestChallenge)
{
    // The NTLM entry must be skipped, the lower-case "digest" must match, and the third entry must
    // be ignored because the second was already answerable. Of "auth-int,auth" only auth is taken;
    // stale and the algorithm named there leave the expected MD5 answer as it is.
    std::vector<str> challenges = {
        s("NTLM realm=\"x\""),
        s("digest realm=\"carrier.example\", nonce=\"abc123\", qop=\"auth-int,auth\", "
          "opaque=\"op\\\"q\", algorithm=SHA-256, stale=true"),
        s("Digest realm=\"second\",nonce=\"zzz\""),
    };
    // Port 7 lies within 0..1023 and the method is INVITE, so the port hook is the one expected to
    // run.
    str got = answer_challenge_header(s("Proxy-Authorization"), s("call-1"), challenges,
                                      s("default.example"), s("INVITE"), s("sip:bob@carrier.example"),
                                      s("alice"), s("pw"), 7);
    std::string text = to_std(got);
    EXPECT_EQ(param_of(text, "nonce"), "abc123");
    // rfind with position 0 can match only at the very start, which makes it a starts-with test;
    // param_of can't see the realm.
    EXPECT_EQ(text.rfind("Digest realm=\"carrier.example\",", 0), 0u) << text;
    EXPECT_EQ(param_of(text, "qop"), "auth");
    EXPECT_EQ(param_of(text, "nc"), "00000001");
    std::string cnonce = param_of(text, "cnonce");
    EXPECT_TRUE(is_hex(cnonce, 8)) << cnonce;
    EXPECT_NE(text.find(",opaque=\"op\\\"q\","), std::string::npos) << text;
    // The client nonce differs from run to run, so the expected response is computed from the one
    // the answer carries.
    EXPECT_EQ(param_of(text, "response"),
              to_std(digest_response(s("abc123"), s("alice"), s("carrier.example"), s("pw"),
                                     s("INVITE"), s("sip:bob@carrier.example"), s("auth"),
                                     s("00000001"), from_std(cnonce))));
    // Remembered on the port only: the method is not REGISTER.
    EXPECT_EQ(last.calls, 1);
    EXPECT_EQ(last.port, 7);
    EXPECT_EQ(to_std(last.state.qop), "auth");
    // The first answer already used count 1; digest_answer_next goes on from this number.
    EXPECT_EQ(last.state.nonce_count, 1);
    EXPECT_EQ(to_std(last.state.realm), "carrier.example");
    EXPECT_EQ(to_std(last.state.nonce), "abc123");
    EXPECT_EQ(to_std(last.state.username), "alice");
    EXPECT_EQ(to_std(last.state.password), "pw");
    // Remembered without its escape: op\"q in the challenge is stored as op"q and escaped again
    // when written, as the check on the answer text above shows.
    EXPECT_EQ(to_std(last.state.opaque), "op\"q");
    EXPECT_EQ(to_std(last.state.header_name), "Proxy-Authorization");
}

TEST_F(DigestAnswer, LaterRequestsCountUp)
{
    std::vector<str> challenges = { s("Digest realm=\"r\",nonce=\"n1\",qop=auth") };
    // Port -1 is outside 0..1023, so with method REGISTER only the trunk hook can be reached. The
    // qop is bare in this challenge and must be understood just like a quoted one.
    std::string first = to_std(answer_challenge_header(s("Authorization"), s("reg-9"), challenges,
                                                       s("d"), s("REGISTER"), s("sip:r"), s("u"),
                                                       s("p"), -1));
    ASSERT_EQ(last.calls, 1);
    EXPECT_EQ(last.call_id, "reg-9");
    EXPECT_EQ(last.port, -1);
    // Works on last.state in place: the count in the state goes from 1 to 2 and the answer carries
    // the new number.
    std::string second = to_std(digest_answer_next(last.state, s("REGISTER"), s("sip:r")));
    EXPECT_EQ(param_of(second, "nc"), "00000002");
    EXPECT_EQ(param_of(second, "nonce"), "n1");
    EXPECT_TRUE(is_hex(param_of(second, "cnonce"), 8));
    // The nonce count and client nonce are part of the hashed text, so a later request needs a new
    // response even for the same method and URI.
    EXPECT_EQ(param_of(second, "response"),
              to_std(digest_response(s("n1"), s("u"), s("r"), s("p"), s("REGISTER"), s("sip:r"),
                                     s("auth"), s("00000002"),
                                     from_std(param_of(second, "cnonce")))));
    // Shows that nc is eight hex digits and not decimal: 0xfe + 1 gives 000000ff, where decimal
    // would read 00000255.
    last.state.nonce_count = 0xfe;
    EXPECT_EQ(param_of(to_std(digest_answer_next(last.state, s("BYE"), s("sip:r"))), "nc"),
              "000000ff");
    EXPECT_EQ(last.state.nonce_count, 0xff);
}

TEST_F(DigestAnswer, ChallengeWithoutAuthIsNotRemembered)
{
    // Four ways of not offering auth: no qop at all, another option only, auth behind an empty
    // option, and auth in the wrong case, since options are compared exactly.
    static const char* rows[] = {
        "Digest realm=\"r\",nonce=\"n\"",
        "Digest realm=\"r\",nonce=\"n\",qop=\"auth-int\"",
        "Digest realm=\"r\",nonce=\"n\",qop=\"auth-int,,auth\"", // an empty option ends the list
        "Digest realm=\"r\",nonce=\"n\",qop=\"Auth\"",
    };
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        // The record lives for the whole test, so the counter is cleared for each row.
        last.calls = 0;
        std::vector<str> challenges = { s(row) };
        // Method REGISTER and port 3 together would satisfy both hooks, so zero calls means the
        // missing auth alone kept the challenge from being remembered.
        std::string text = to_std(answer_challenge_header(s("Authorization"), s("c"), challenges,
                                                          s("d"), s("REGISTER"), s("sip:r"),
                                                          s("u"), s("p"), 3));
        EXPECT_EQ(param_of(text, "qop"), "<absent>");
        EXPECT_EQ(param_of(text, "nc"), "<absent>");
        EXPECT_EQ(param_of(text, "cnonce"), "<absent>");
        // With qop, nc and cnonce absent from the header, the response must be the one computed
        // with all three empty.
        EXPECT_EQ(param_of(text, "response"),
                  to_std(digest_response(s("n"), s("u"), s("r"), s("p"), s("REGISTER"),
                                         s("sip:r"), str(), str(), str())));
        EXPECT_EQ(last.calls, 0);
    }
    // An initialised state has an empty qop, which means nothing is remembered: the answer is
    // empty and the count stays 0, so the failed call uses up no number.
    digest_answer_state empty;
    digest_answer_state_init(empty);
    EXPECT_TRUE(string_is_empty(digest_answer_next(empty, s("BYE"), s("sip:r"))));
    EXPECT_EQ(empty.nonce_count, 0);
    digest_answer_state_destroy(empty);
}

// Bad challenge texts give an answer or nothing, never a crash or a read
// past the end (the sanitizers watch).
TEST_F(DigestAnswer, MalformedChallengesAreSafe)
{
    // answered says only whether some text comes back. "Digestive" shows that the scheme must be a
    // whole word, while a lone "Digest" without parameters still counts as a challenge. Leading
    // blanks and a tab after the scheme are accepted.
    static const struct { const char* challenge; bool answered; } rows[] = {
        { "", false }, { "   ", false }, { "Basic realm=\"x\"", false }, { "Digestive", false },
        { "Digest", true }, { "Digest ", true }, { "Digest ,,,,", true },
        { "Digest realm=\"unterminated", true }, { "Digest nonce=\"a\\", true },
        { "Digest =,=x,\"\"=\"\",realm", true }, { "  Digest\trealm=r,nonce=n", true },
        { "Digest qop=\",\"", true }, { "Digest qop=", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.challenge);
        std::vector<str> challenges = { s(r.challenge) };
        str got = answer_challenge_header(s("Authorization"), s("c"), challenges, s("d.example"),
                                          s("INVITE"), s("sip:x"), s("u"), s("p"), 1);
        EXPECT_EQ(!string_is_empty(got), r.answered) << to_std(got);
    }
    // With no challenge in the list there is nothing to answer, just as with a list of foreign
    // schemes.
    std::vector<str> none;
    EXPECT_TRUE(string_is_empty(answer_challenge_header(s("Authorization"), s("c"), none, s("d"),
                                                        s("INVITE"), s("sip:x"), s("u"), s("p"), 1)));
    // No realm in the challenge: the default one.
    std::vector<str> bare = { s("Digest nonce=\"n\"") };
    EXPECT_EQ(to_std(answer_challenge_header(s("Authorization"), s("c"), bare, s("d.example"),
                                             s("INVITE"), s("sip:x"), s("u"), s("p"), 1))
                  .rfind("Digest realm=\"d.example\",nonce=\"n\",", 0),
              0u);
}

TEST(DigestNonces, KeepsAtMost257)
{
    digest_nonces nonces;
    std::string first = to_std(digest_nonce_add(nonces));
    EXPECT_TRUE(is_hex(first, 32)) << first;
    // Fills to exactly 256, the number that an add leaves in place; the next add therefore drops
    // nothing and reaches 257.
    while (nonces.set.size() < 256)
        digest_nonce_add(nonces);
    digest_nonce_add(nonces);
    EXPECT_EQ(nonces.set.size(), 257u);
    str smallest = *nonces.set.begin();
    // Now 257 are present: the smallest is dropped to get down to 256, then the new one is added,
    // so the size stays 257.
    str added = digest_nonce_add(nonces);
    EXPECT_EQ(nonces.set.size(), 257u);
    // The new nonce could by chance equal the one just dropped; it would then rightly be in the
    // set, so the check is left out for that case.
    if (!equals(added, smallest)) {
        EXPECT_EQ(nonces.set.count(smallest), 0u);
    }
    EXPECT_EQ(nonces.set.count(added), 1u);
}

// An answer as a phone would send it (no qop), for the checks.
static str phone_answer(const char* nonce, const char* username, const char* password,
                        const char* method, const char* uri, bool with_username = true,
                        bool with_uri = true)
{
    std::string value = std::string("Digest realm=\"pbx.example\",nonce=\"") + nonce + "\"";
    if (with_username)
        value += std::string(",username=\"") + username + "\"";
    if (with_uri)
        value += std::string(",uri=\"") + uri + "\"";
    // Leaving out username or uri changes the header only. The response is still computed over
    // both, so the checker has to fill the gap with the expected username or the request URI to
    // arrive at the same value.
    value += ",response=\""
             + to_std(digest_response(s(nonce), s(username), s("pbx.example"), s(password),
                                      s(method), s(uri), str(), str(), str()))
             + "\",algorithm=MD5";
    return from_std(value);
}

TEST(DigestCheck, ChecksAnswers)
{
    // In each row the checker expects user 100, password secret and method INVITE. A foreign
    // username is turned down before the nonce is looked at, hence -1. The unterminated row still
    // counts as a known nonce, because its nonce parameter is complete before the broken response.
    static const struct {
        const char* name;
        str header;
        bool nonce_outstanding;
        bool want_ok;
        int want_known; // -1: left unchanged
    } rows[] = {
        { "correct", phone_answer("N", "100", "secret", "INVITE", "sip:200@pbx.example"), true, true, 1 },
        { "no username parameter", phone_answer("N", "100", "secret", "INVITE", "sip:200@pbx.example", false), true, true, 1 },
        { "no uri: request URI", phone_answer("N", "100", "secret", "INVITE", "sip:req@pbx.example", true, false), true, true, 1 },
        { "other username", phone_answer("N", "101", "secret", "INVITE", "sip:200@pbx.example"), true, false, -1 },
        { "wrong password", phone_answer("N", "100", "guess", "INVITE", "sip:200@pbx.example"), true, false, 1 },
        { "other method", phone_answer("N", "100", "secret", "BYE", "sip:200@pbx.example"), true, false, 1 },
        { "unknown nonce", phone_answer("N", "100", "secret", "INVITE", "sip:200@pbx.example"), false, false, 0 },
        { "empty", s(""), true, false, 0 },
        { "word only", s("Digest"), true, false, 0 },
        { "garbage", s("Digest ,=,\"\\"), true, false, 0 },
        { "unterminated", s("Digest nonce=\"N\",response=\"abc"), true, false, 1 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        digest_nonces nonces;
        if (r.nonce_outstanding)
            nonces.set.insert(s("N"));
        // Rows with -1 keep this true and expect it to be true afterwards; the others start from
        // the opposite of what they want.
        bool known = true;
        if (r.want_known == 0 || r.want_known == 1)
            known = r.want_known == 0;  // start opposite to see it set
        // The default URI differs from the sip:200 URI in the other headers, so the row without
        // uri can pass only if this fallback is used.
        bool ok = digest_check_credentials(r.header, s("INVITE"), s("sip:req@pbx.example"),
                                           s("pbx.example"), s("100"), s("secret"), nonces, known);
        EXPECT_EQ(ok, r.want_ok);
        if (r.want_known >= 0)
            EXPECT_EQ(known, r.want_known == 1);
        else
            EXPECT_TRUE(known);
        // A correct answer uses its nonce up.
        EXPECT_EQ(nonces.set.count(s("N")), (r.nonce_outstanding && !r.want_ok) ? 1u : 0u);
    }
}

TEST(DigestCheck, PasswordVerdicts)
{
    // Set and header text are shared by all steps below, so their order matters: each one builds
    // on the nonces that the previous one left.
    digest_nonces nonces;
    str header;
    std::vector<str> none;
    str uri = s("sip:200@pbx.example");

    // No answer yet: a challenge with a new nonce.
    EXPECT_EQ(digest_check_password(none, s("INVITE"), uri, nonces, s("pbx.example"), s("100"),
                                    s("secret"), false, header),
              DIGEST_CHALLENGE);
    // Must hold before the next line reads the first element; an empty set has none.
    ASSERT_EQ(nonces.set.size(), 1u);
    std::string nonce = to_std(*nonces.set.begin());
    // The challenge names the request URI as domain and offers no qop, so an answer in the form of
    // phone_answer, without nc and cnonce, fits it.
    EXPECT_EQ(to_std(header), "Digest realm=\"pbx.example\",nonce=\"" + nonce
                                  + "\",domain=\"sip:200@pbx.example\",algorithm=MD5");

    // Wrong password: a warning, no new nonce, and the nonce stays valid.
    std::vector<str> wrong = { phone_answer(nonce.c_str(), "100", "guess", "INVITE", "sip:200@pbx.example") };
    // The nonce is known and only the response is wrong. That separates this verdict from the
    // fresh challenge that an unknown nonce gets.
    EXPECT_EQ(digest_check_password(wrong, s("INVITE"), uri, nonces, s("pbx.example"), s("100"),
                                    s("secret"), false, header),
              DIGEST_WRONG_PASSWORD);
    EXPECT_EQ(to_std(header), "399 pbx.example Password does not match");
    EXPECT_EQ(nonces.set.size(), 1u);

    // A later header of the request may be the correct one.
    std::vector<str> right = { s("Digest garbage"),
                               phone_answer(nonce.c_str(), "100", "secret", "INVITE", "sip:200@pbx.example") };
    // The first header can't be parsed into an answer; it must not end the search before the
    // second one is tried.
    EXPECT_EQ(digest_check_password(right, s("INVITE"), uri, nonces, s("pbx.example"), s("100"),
                                    s("secret"), false, header),
              DIGEST_ACCEPT);
    EXPECT_TRUE(nonces.set.empty());

    // The same answer again: its nonce is gone, so a fresh challenge.
    EXPECT_EQ(digest_check_password(right, s("INVITE"), uri, nonces, s("pbx.example"), s("100"),
                                    s("secret"), false, header),
              DIGEST_CHALLENGE);
    // Only the nonce of the new challenge is in the set, as the old one was removed on acceptance.
    EXPECT_EQ(nonces.set.size(), 1u);

    // Empty passwords.
    EXPECT_EQ(digest_check_password(none, s("INVITE"), uri, nonces, s("pbx.example"), s("100"),
                                    str(), false, header),
              DIGEST_FORBIDDEN);
    EXPECT_EQ(digest_check_password(none, s("INVITE"), uri, nonces, s("pbx.example"), s("100"),
                                    str(), true, header),
              DIGEST_ACCEPT);
}

TEST(DigestCheck, CredentialListVerdicts)
{
    // A single credential with an empty password is decided by allow_empty. In a longer list such
    // an entry is skipped and the others still count. An empty list ends in a challenge even with
    // allow_empty set, so nobody gets in without credentials.
    static const struct {
        const char* name;
        std::vector<digest_credential> credentials;
        bool allow_empty;
        bool answer_for_second; // the request answers for "200"/"two"
        digest_verdict want;
    } rows[] = {
        { "single empty", { { s("100"), str() } }, false, false, DIGEST_FORBIDDEN },
        { "single empty allowed", { { s("100"), str() } }, true, false, DIGEST_ACCEPT },
        { "empty skipped, second answered", { { s("100"), str() }, { s("200"), s("two") } }, false, true, DIGEST_ACCEPT },
        { "second answered", { { s("100"), s("one") }, { s("200"), s("two") } }, false, true, DIGEST_ACCEPT },
        { "none answered", { { s("100"), s("one") }, { s("300"), s("three") } }, false, true, DIGEST_CHALLENGE },
        { "no credentials", {}, true, true, DIGEST_CHALLENGE },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        digest_nonces nonces;
        // Put in by hand so that the prepared answer for nonce N meets an outstanding nonce.
        nonces.set.insert(s("N"));
        std::vector<str> headers;
        // Rows without an answer send no Authorization value, so their verdict comes from the
        // credentials alone.
        if (r.answer_for_second)
            headers.push_back(phone_answer("N", "200", "two", "REGISTER", "sip:pbx.example"));
        str header;
        EXPECT_EQ(digest_check_credential_list(headers, s("REGISTER"), s("sip:pbx.example"), nonces,
                                               s("pbx.example"), r.credentials, r.allow_empty,
                                               header),
                  r.want);
    }
}
