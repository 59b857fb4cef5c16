// Action URL requests as they would go out: method, address, body, header
// lines in their order, time-outs, the logged copies; the DNS Made Easy
// signature recomputed by python's hmac; the Rackspace reply handling.
#include "integrations/action_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "config/settings.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "net/outbound_address.h"
#include "runtime/log_test_util.h"

namespace {

// The template rule the mail code applies ({name}, {name/default}, an
// unknown name left as it is), enough for these requests.
str substitute_for_test(const str& pattern, const std::vector<str_pair>& values)
{
    std::string text = to_std(pattern), out;
    for (size_t i = 0; i < text.size();) {
        size_t close = text.find('}', i + 1);
        size_t open_again = text.find('{', i + 1);
        if (text[i] != '{' || close == std::string::npos || (open_again != std::string::npos && open_again < close)) {
            out += text[i++];
            continue;
        }
        std::string inner = text.substr(i + 1, close - i - 1);
        std::string name = inner.substr(0, inner.find('/'));
        std::string fallback = inner.find('/') == std::string::npos ? "" : inner.substr(inner.find('/') + 1);
        bool found = false;
        for (const str_pair& v : values)
            if (to_std(v.first) == name) {
                out += string_is_empty(v.second) ? fallback : to_std(v.second);
                found = true;
                break;
            }
        if (!found)
            out += "{" + inner + "}";
        i = close + 1;
    }
    return from_std(out);
}

uint64_t fixed_wall_ms() { return 1611841507000ULL; } // Thu, 28 Jan 2021 13:45:07 GMT
int64_t fixed_monotonic_ns() { return 1; }

class ActionUrl : public ::testing::Test {
protected:
    void SetUp() override
    {
        call_hooks.substitute_variables = substitute_for_test;
        set_call_clocks(fixed_wall_ms, fixed_monotonic_ns);
        log_capture_all();
        clear_log();
    }
    void TearDown() override
    {
        call_hooks.substitute_variables = nullptr;
        set_call_clocks(nullptr, nullptr);
        identity_requests.clear();
        clear_log();
    }
    action_request build(const std::string& config, const action_parameters& p = {},
                         std::map<str, str> credentials = {})
    {
        action_request r;
        EXPECT_TRUE(build_action_request(from_std(config), p, credentials, r)) << config;
        return r;
    }
    // The credentials the entry point makes of a configuration.
    static std::map<str, str> basic(const std::string& auth, const std::string& user, const std::string& pass)
    {
        return { { S("auth"), from_std(auth) }, { S("user"), from_std(user) }, { S("pass"), from_std(pass) } };
    }
};

TEST_F(ActionUrl, RequestsAsTheyGoOut)
{
    static const struct {
        const char* config;
        std::map<str, str> credentials;
        const char* method;
        const char* url;
        const char* body;
        const char* headers;
        int connect_ms;
    } rows[] = {
        { R"({"url":"http://h/x"})", {}, "POST", "http://h/x", "", "", 15000 },
        { R"({"url":"http://h/x","method":"get","contimeout":2500})", {}, "GET", "http://h/x", "", "", 15000 },
        { R"({"url":"http://h/x","contimeout":"2500","readtimeout":"7"})", {}, "POST", "http://h/x", "", "", 2500 },
        // The address's values percent-encoded; the body's JSON-escaped.
        { R"({"url":"http://h/{from}","body":"{\"f\":\"{from}\",\"n\":\"{nope}\"}","encoding":"JSON"})", {},
          "POST", "http://h/a%20b%26c%2f", R"({"f":"a b&c/","n":"{nope}"})", "Content-Type: application/json\r\n",
          15000 },
        { R"({"url":"http://h/","body":"<a>{to}</a>","encoding":"xml"})", {}, "POST", "http://h/",
          "<a>&lt;&quot;x&quot;&gt;</a>", "Content-Type: application/xml\r\n", 15000 },
        { R"({"url":"http://h/","body":"t={to}","encoding":"url"})", {}, "POST", "http://h/", "t=%3c%22x%22%3e",
          "Content-Type: application/x-www-form-urlencoded\r\n", 15000 },
        { R"({"url":"http://h/","body":"{to}","encoding":"ascii"})", {}, "POST", "http://h/", "<\"x\">",
          "Content-Type: text/ascii\r\n", 15000 },
        // Configured lines first (an empty one dropped), then the
        // authentication, then the content type.
        { R"({"url":"http://h/","headers":"A: 1\r\n\r\nB: 2\n","encoding":"json"})",
          basic("basic", "u", "p"), "POST", "http://h/", "", "A: 1\r\nB: 2\r\nAuthorization: Basic dTpw\r\n"
          "Content-Type: application/json\r\n", 15000 },
        { R"({"url":"http://h/"})", basic("", "u", "p"), "POST", "http://h/", "", "Authorization: Basic dTpw\r\n", 15000 },
        { R"({"url":"http://h/"})", basic("", "", "p"), "POST", "http://h/", "", "", 15000 },
        { R"({"url":"http://h/"})", basic("other", "u", "p"), "POST", "http://h/", "", "", 15000 },
        // Sixty characters of user and password: still one line.
        { R"({"url":"http://h/"})", basic("basic", std::string(30, 'u'), std::string(30, 'p')), "POST", "http://h/",
          "", "Authorization: Basic dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1dXV1OnBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcA==\r\n",
          15000 },
        // A sender's own "user" gives way to the configuration's (empty).
        { R"({"url":"http://h/{user/none}"})", {}, "POST", "http://h/none", "", "", 15000 },
    };
    action_parameters p = { { S("from"), S("a b&c/") }, { S("to"), S("<\"x\">") }, { S("user"), S("sender") } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.config);
        action_request out = build(r.config, p, r.credentials);
        EXPECT_EQ(to_std(out.method), r.method);
        EXPECT_EQ(to_std(out.url), r.url);
        EXPECT_EQ(to_std(out.body), r.body);
        EXPECT_EQ(to_std(out.headers), r.headers);
        EXPECT_EQ(out.connect_timeout_ms, r.connect_ms);
    }
    action_request none;
    EXPECT_FALSE(build_action_request(S(R"({"body":"x"})"), p, {}, none));
    EXPECT_FALSE(build_action_request(S("not json"), p, {}, none));
    EXPECT_FALSE(build_action_request(S(R"({"url":5})"), p, {}, none));
}

// The JSON escape of a quote between two letters.
TEST_F(ActionUrl, QuoteInsideAJsonStringIsEscaped)
{
    action_request r = build(R"({"url":"http://h/","body":"{\"from\":\"{from}\"}","encoding":"json"})",
                             { { S("from"), S("a\"b") } });
    EXPECT_EQ(to_std(r.body), "{\"from\":\"a\\\"b\"}");
}

// The secrets show as "***" in the logged copies only.
TEST_F(ActionUrl, PassAndTokenAreMaskedInTheLoggedCopies)
{
    std::map<str, str> credentials = basic("", "u", "s3cret");
    credentials[S("token")] = S("tok-9");
    action_request r = build(R"({"url":"http://h/?k={pass}&t={token}","body":"p={pass} t={token}"})", {}, credentials);
    EXPECT_EQ(to_std(r.url), "http://h/?k=s3cret&t=tok-9");
    EXPECT_EQ(to_std(r.body), "p=s3cret t=tok-9");
    EXPECT_EQ(to_std(r.logged_url), "http://h/?k=***&t=***");
    EXPECT_EQ(to_std(r.logged_body), "p=*** t=***");
}

// DNS Made Easy: the key, the request date and the HMAC-SHA1 of it keyed
// with the secret, as python's hmac computes it.
TEST_F(ActionUrl, DnsMadeEasySignature)
{
    action_request r = build(R"({"url":"https://api.example/dns"})", {}, basic("dnsme", "key-1", "secret-2"));
    const std::string date = "Thu, 28 Jan 2021 13:45:07 GMT";
    std::string mac = run_checked("python3 -c 'import hmac, hashlib; print(hmac.new(b\"secret-2\", b\"" + date +
                                  "\", hashlib.sha1).hexdigest(), end=\"\")'");
    ASSERT_EQ(mac.size(), 40u);
    EXPECT_EQ(to_std(r.headers),
              "x-dnsme-apiKey: key-1\r\nx-dnsme-requestDate: " + date + "\r\nx-dnsme-hmac: " + mac + "\r\n");
}

// Rackspace: the token headers, and the address is the endpoint with the
// configured path.
TEST_F(ActionUrl, RackspaceTokenHeadersAndEndpoint)
{
    std::map<str, str> credentials = basic("rackspace", "u", "k");
    credentials[S("token")] = S("tok");
    credentials[S("tenant")] = S("t-1");
    credentials[S("endpoint")] = S("https://dns.example/v1.0/123/");
    action_request r = build(R"({"url":"https://x/domains/{to}","auth":"rackspace"})", { { S("to"), S("a.b") } },
                             credentials);
    EXPECT_EQ(to_std(r.url), "https://dns.example/v1.0/123/domains/a.b");
    EXPECT_EQ(to_std(r.headers), "X-Auth-Token: tok\r\nX-Project-Id: t-1\r\n");
}

std::vector<std::string>& replies()
{
    static std::vector<std::string> list;
    return list;
}
void record_reply(const str& data, const str&, const str&, int code, const str& body, const header_list&)
{
    replies().push_back(to_std(data) + " " + std::to_string(code) + " " + to_std(body));
}

// A failed identity exchange hands the identity reply to the caller and
// logs the status; an unknown request id is dropped without a line.
TEST_F(ActionUrl, FailedIdentityExchangeGoesToTheCaller)
{
    replies().clear();
    static const char* bodies[] = {
        R"({"access":{"token":{"id":"t"}}})",                                        // no tenant
        R"({"access":{"token":{"id":"t","tenant":{"id":"x"}},"serviceCatalog":[]}})", // no endpoint
        R"({"access":{"token":{"id":5,"tenant":{"id":"x"}}}})",                      // id not a string
        "junk",
    };
    int id = 40;
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        identity_request& r = identity_requests[id];
        r.configuration = S(R"({"url":"https://x/y","auth":"rackspace","region":"ORD"})");
        r.callback = record_reply;
        r.data = S("mine");
        clear_log();
        header_list none;
        identity_token_reply(str_from_int(id), str(), str(), 401, S(body), none);
        EXPECT_EQ(identity_requests.count(id), 0u);
        ASSERT_EQ(replies().size(), 1u);
        EXPECT_EQ(replies()[0], std::string("mine 401 ") + body);
        EXPECT_TRUE(was_logged("Rackspace authentication failed with code 401"));
        replies().clear();
        id++;
    }
    header_list none;
    identity_token_reply(S("999"), str(), str(), 200, S("{}"), none);
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(logged_lines().empty() || !was_logged("Rackspace authentication failed with code 200"));
}

// Fired requests for no domain, and an empty configuration, send nothing
// to anyone's callback.
TEST_F(ActionUrl, EmptyConfigurationDoesNothing)
{
    replies().clear();
    http_request_with_auth(0, str(), {}, record_reply, S("d"));
    http_request_with_auth(0, S(R"({"method":"GET"})"), {}, record_reply, S("d"));
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(identity_requests.empty());
    EXPECT_FALSE(was_logged("Action URL request"));
}

} // namespace

// A domain's request to another scheme or an internal address is refused
// before the client sees it; the allow list lets a named host through to
// the client's own address check.
TEST_F(ActionUrl, DomainRequestsStayOutOfTheInternalNetwork)
{
    replies().clear();
    log_capture_all();
    for (const char* config : { R"({"url":"http://127.0.0.1:9/x"})", R"({"url":"file:///etc/passwd"})",
                                R"({"url":"http://{host}/x"})", R"({"url":"http://10.1.2.3/hook"})" }) {
        SCOPED_TRACE(config);
        clear_log();
        http_request_with_auth(3, S(config), { { S("host"), S("localhost") } }, record_reply, S("d"));
        ASSERT_EQ(replies().size(), 1u);
        EXPECT_EQ(replies()[0], "d 403 ");
        std::vector<std::string> lines = logged_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("refused: not http(s) or an internal address"), std::string::npos) << lines.back();
        replies().clear();
    }
    EXPECT_TRUE(action_url_allowed(S("https://hooks.example.com/x")));
    ctrl_write_setting(SETTING_WEB_CONTACT_ALLOW_LIST, S("127.0.0.1:9"));
    EXPECT_TRUE(action_url_allowed(S("http://127.0.0.1:9/x")));
    EXPECT_FALSE(action_url_allowed(S("http://127.0.0.1:10/x")));
    ctrl_write_setting(SETTING_WEB_CONTACT_ALLOW_LIST, str());
}
