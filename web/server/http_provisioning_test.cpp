// Provisioning files and device applications through the router on
// loopback connections, with the provisioning engine and the script host
// scripted in web_service_hooks: curl --digest as a device, python3's
// requests with Basic credentials, the 10-second address trust on the
// virtual clock, the device without a user, and the query that names an
// account; the "app/" answers.
#include "web/server/http_provisioning.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "calls/web_services.h"
#include "core/encoding.h"
#include "net/access_list.h"
#include "store/table_search.h"
#include "web/server/router.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::RoutedTest;

str S(const std::string& text) { return from_std(text); }

// What the scripted engine saw and made.
struct engine_record {
    // Counts calls of the load hook. Tests compare it with 0 to show that a refused request was
    // stopped before any file was made.
    int loads = 0;
    std::string last_parameters;   // "auth=... mac=... macauth=... ip4=..."
    std::vector<std::string> devices_seen;
};
// One record shared by the hooks, which are plain functions and can carry no state. SetUp()
// replaces it, so nothing leaks from one test into the next.
engine_record& engine()
{
    static engine_record r;
    return r;
}

// Prints "-" for a missing name, so a variable that was never set can be told from one set to an
// empty text.
std::string value(const std::map<str, str>& m, const char* name)
{
    auto it = m.find(str_from_cstr(name));
    return it == m.end() ? "-" : to_std(it->second);
}

bool is_hex12(const std::string& s)
{
    return s.size() == 12 && std::all_of(s.begin(), s.end(), [](char ch) { return isxdigit(ch) != 0; });
}

// Names ending ".cfg" are the engine's; "none*.cfg" it does not know. A
// name beginning with 12 hex digits carries the device's MAC; "digest" in
// it asks for a Digest challenge. Credentials are asked unless the access
// lists trust the address.
bool scripted_authenticate(int, const str& file, const str&, const str&, std::map<str, str>& parameters,
                           pnp_file_answer& out)
{
    std::string name = to_std(file);
    if (name.rfind("none", 0) == 0)
        return false;
    out.template_name = S("tmpl-" + name);
    std::string prefix = name.substr(0, 12);
    // A name shorter than 12 characters gives a shorter prefix, which is_hex12() rejects.
    // "001565AABBCC.cfg" yields a MAC, "common.cfg" none.
    out.mac = is_hex12(prefix) ? S(prefix) : str();
    out.match = S(name.substr(0, name.size() - 4));
    out.digest = name.find("digest") != std::string::npos;
    // Relies on the unit having put the raw peer address under "ip" before calling the hook. A
    // lookup result of 1 is the trusted case, in which no credentials are asked.
    out.auth_required = acl_lookup(parameters[str_from_cstr("ip")], ACL_TRANSPORT_HTTP) != 1;
    return true;
}

// Each row of the MAC adds its user. A row with user 0 adds nothing, so 001565DDEEFF exists as a
// device and yet serves nobody.
std::vector<int> scripted_accounts(int, const str& mac, const str&, bool, const str&)
{
    std::vector<int> out;
    for (int row : find_rows(macs, macs_adr.name, mac)) {
        int user = to_int(get(macs, row, macs_user));
        if (user != 0)
            out.push_back(user);
    }
    return out;
}

// The file's text spells out the account and the list it was made for, so a test can check both by
// comparing the whole reply.
str scripted_load(int, int account, const std::vector<int>& accounts, const str& template_name,
                  std::map<str, str>& parameters)
{
    engine().loads++;
    std::string list;
    for (int a : accounts)
        list += (list.empty() ? "" : ",") + std::to_string(a);
    engine().last_parameters = "auth=" + value(parameters, "auth") + " mac=" + value(parameters, "mac") +
                               " macauth=" + value(parameters, "macauth") +
                               " ip=" + std::to_string(value(parameters, "ip").size()) + "bytes";
    return S("file " + to_std(template_name) + " account " + std::to_string(account) + " accounts " + list);
}

void scripted_record(const str& mac, const str&, const str&) { engine().devices_seen.push_back(to_std(mac)); }

// The last blank-separated word of the user agent, with the separator
// between its digit pairs.
str scripted_mac(const str& user_agent, char separator)
{
    std::string ua = to_std(user_agent);
    // Without a blank, rfind() returns npos, and adding 1 wraps to 0, so the whole user agent is
    // taken as the word.
    std::string word = ua.substr(ua.rfind(' ') + 1);
    std::string mac;
    for (size_t i = 0; i < word.size(); i++) {
        // With a separator, every third character (index 2, 5, 8 and so on) must be that separator
        // and is dropped. "00:15:65:aa:bb:cc" leaves 12 digits, returned in upper case; the same
        // word tried with '-' fails at index 2.
        if (separator != 0 && i % 3 == 2) {
            if (word[i] != separator)
                return str();
            continue;
        }
        mac += static_cast<char>(toupper(word[i]));
    }
    return is_hex12(mac) && (separator != 0 || word.size() == 12) ? S(mac) : str();
}

// Answers with a status and texts unlike the unit's defaults and echoes its arguments, so one
// comparison covers what was passed in and what was sent out.
void scripted_app(int domain, int account, const str& method, const str& base, const str& path, const str& body,
                  const str&, int& code, str& reason, str& type, str& answer)
{
    code = 201;
    reason = str_from_cstr("Made");
    type = str_from_cstr("application/json");
    answer = S("{\"domain\":" + std::to_string(domain) + ",\"account\":" + std::to_string(account) + ",\"call\":\"" +
               to_std(method) + " " + to_std(base) + to_std(path) + " " + to_std(body) + "\"}");
}

// Installs the scripted hooks and two devices: 001565AABBCC, which serves account "100", and
// 001565DDEEFF, which has a password but no user.
class Provisioning : public RoutedTest {
protected:
    void SetUp() override
    {
        RoutedTest::SetUp();
        // A skip in the base class returns only from the base's SetUp(), so this one has to stop
        // by itself before it uses a setup that was not completed.
        if (IsSkipped())
            return;
        // Tells the router which paths are provisioning files. More than 4 characters are
        // required, so ".cfg" alone is not one, and the engine can cut the ending off without
        // leaving an empty name.
        web_service_hooks.pnp_http_request = [](const str&, const str& path, const str&, str& file) {
            file = path;
            int n = string_length(path);
            return n > 4 && equals_cstr(substr_from(path, n - 4), ".cfg");
        };
        web_service_hooks.pnp_authenticate = scripted_authenticate;
        web_service_hooks.pnp_device_accounts = scripted_accounts;
        web_service_hooks.pnp_load_file = scripted_load;
        web_service_hooks.record_http_device = scripted_record;
        web_service_hooks.extract_mac_address = scripted_mac;
        engine() = engine_record();
        user = account("100");
        set_account_setting(user, S("web_pass"), S("webpw"));
        set(domains, domain, domains_prov_pass, S("m:provpw"), false, false);
        device("001565AABBCC", user, "devpw");
        device("001565DDEEFF", 0, "lonepw");
    }
    void TearDown() override
    {
        RoutedTest::TearDown();
    }
    std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(listen_port()) + path; }
    // Returns status, dash and body in one string, such as "200-file ...". The body goes to a file
    // first so that the status can be printed ahead of it.
    std::string curl(const std::string& args, const std::string& path)
    {
        return peer_output("curl -s --max-time 30 -o body.out -w '%{http_code}' " + args + " '" + url(path) +
                    "' && printf -- - && cat body.out");
    }
    // Gives the same "status-body" form as curl(). requests sends Basic credentials with its first
    // request, without waiting for a challenge.
    std::string requests_basic(const std::string& user_name, const std::string& password, const std::string& path)
    {
        return peer_output("/usr/bin/python3 -c 'import requests, sys; r = requests.get(sys.argv[1], auth=(sys.argv[2], "
                    "sys.argv[3]), timeout=30); print(r.status_code, r.text, sep=\"-\", end=\"\")' '" +
                    url(path) + "' '" + user_name + "' '" + password + "'");
    }
    int user = 0;
};

TEST_F(Provisioning, AFileTheEngineDoesNotKnowIsNotFoundAndCounted)
{
    int before = acl_failure_count();
    std::string reply = curl("", "/none.cfg");
    EXPECT_EQ(reply.substr(0, 4), "404-") << reply;
    EXPECT_NE(reply.find("File none.cfg not found"), std::string::npos);
    EXPECT_EQ(acl_failure_count(), before + 1);
    EXPECT_TRUE(was_logged("HTTP: Error finding none.cfg, Send back 404 Not Found to 127.0.0.1"));
}

TEST_F(Provisioning, CredentialsOfADeviceAUserOrTheDomain)
{
    // The file name carries no MAC, so the account comes from the device that logged in. The
    // connection's own account is never set on this path, hence "account 0" beside a filled list.
    std::string digest = curl("--digest -u 001565AABBCC:devpw", "/common-digest.cfg");
    EXPECT_EQ(digest, "200-file tmpl-common-digest.cfg account 0 accounts " + std::to_string(user));
    EXPECT_TRUE(was_logged("HTTP: file common-digest.cfg based on template tmpl-common-digest.cfg is sent to 127.0.0.1"));
    EXPECT_EQ(engine().last_parameters, "auth=true mac=- macauth=- ip=4bytes");

    if (!run_ok("/usr/bin/python3 -c 'import requests'"))
        GTEST_SKIP() << "python3-requests missing";
    for (const char* password : { "webpw", "provpw" }) {
        SCOPED_TRACE(password);
        acl_clear();   // no trust left from the file before
        std::string basic = requests_basic("100", password, "/common.cfg");
        EXPECT_EQ(basic, "200-file tmpl-common.cfg account 0 accounts " + std::to_string(user));
    }
    // Needed because the last good login left the address trusted; without clearing, the wrong
    // password would not be looked at and the reply would be 200.
    acl_clear();
    std::string wrong = requests_basic("100", "guess", "/common.cfg");
    EXPECT_EQ(wrong.substr(0, 4), "401-") << wrong;

    // The device's own file: its MAC names it; the row gives its accounts.
    acl_clear();
    // No credentials are sent. The MAC's row already supplies an account, so the list is not empty
    // and the login step is passed over; "macauth" stays false for the same reason.
    std::string own = curl("", "/001565AABBCC.cfg");
    EXPECT_EQ(own, "200-file tmpl-001565AABBCC.cfg account " + std::to_string(user) + " accounts " +
                       std::to_string(user));
    EXPECT_EQ(engine().last_parameters, "auth=true mac=001565AABBCC macauth=false ip=4bytes");
    // A MAC without a row is noted as seen; "000000000000" is no MAC.
    curl("", "/0015650000AA.cfg");
    curl("", "/000000000000.cfg");
    EXPECT_EQ(engine().devices_seen, std::vector<std::string>{ "0015650000AA" });
}

TEST_F(Provisioning, ADeviceWithoutAUserIsToldToCheckItsPassword)
{
    // The login itself succeeds, but the device has no user, so the check yields neither account
    // nor domain and the answer is 400 instead of another challenge.
    int before = acl_failure_count();
    std::string reply = curl("--digest -u 001565DDEEFF:lonepw", "/common-digest.cfg");
    EXPECT_EQ(reply.substr(0, 4), "400-") << reply;
    EXPECT_NE(reply.find("Check the password settings on your device"), std::string::npos);
    EXPECT_EQ(acl_failure_count(), before + 2);   // curl's first try got the challenge, which counts too
    EXPECT_EQ(engine().loads, 0);
}

TEST_F(Provisioning, AProvisionedAddressIsTrustedForTenSeconds)
{
    if (!run_ok("/usr/bin/python3 -c 'import requests'"))
        GTEST_SKIP() << "python3-requests missing";
    EXPECT_EQ(requests_basic("100", "webpw", "/first.cfg").substr(0, 4), "200-");
    // Nine of the ten seconds are used, so the window opened by the first file is still open.
    advance_s(9);
    // No credentials: the trusted address gets the file (for no account).
    std::string second = curl("", "/second.cfg");
    EXPECT_EQ(second, "200-file tmpl-second.cfg account 0 accounts ");
    EXPECT_EQ(engine().last_parameters, "auth=false mac=- macauth=- ip=4bytes");
    // Now 11 seconds after the login. The second file was made for no account and opened no window
    // of its own, so the address has to log in again.
    advance_s(2);
    std::string third = curl("", "/third.cfg");
    EXPECT_EQ(third.substr(0, 4), "401-") << third;
    EXPECT_EQ(engine().loads, 2);
}

TEST_F(Provisioning, AQueryNeverPicksTheAccountOrSkipsTheChallenge)
{
    // The device now serves nobody, so no account can come from the engine. Anything but a 401
    // would mean that one of the query's names had been believed.
    web_service_hooks.pnp_device_accounts = [](int, const str&, const str&, bool, const str&) {
        return std::vector<int>();
    };
    std::string reply = curl("", "/common.cfg?curr_user=" + std::to_string(user) + "&auth=true&challenge=false&mac=001565AABBCC");
    EXPECT_EQ(reply.substr(0, 4), "401-") << reply;
    EXPECT_NE(reply.find("Unauthorized request"), std::string::npos);
    EXPECT_EQ(engine().loads, 0);
}

TEST_F(Provisioning, DeviceApplicationsLogInAsTheirMac)
{
    set(macs, find_row(macs, macs_adr.name, S("001565DDEEFF")), macs_pass, S("a:b"), false, false);
    // Each row is refused at a different point of app_request() or by a different part of its
    // credentials test. The agents also cover the MAC with colons, with dashes and without
    // separators.
    static const struct {
        const char* what;
        const char* agent;
        const char* credentials;   // curl -u; "" none
        const char* want;          // status line, then the head's other lines
    } rows[] = {
        { "unknown device", "App/1.0 00:15:65:00:00:01", "001565000001:x", "HTTP/1.1 404 Not Found" },
        { "no credentials", "App/1.0 00:15:65:aa:bb:cc", "", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"pbx.example\"" },
        { "lower-case MAC as the user", "App/1.0 00:15:65:aa:bb:cc", "001565aabbcc:devpw", "HTTP/1.1 403 Forbidden" },
        { "wrong password", "App/1.0 00-15-65-AA-BB-CC", "001565AABBCC:guess", "HTTP/1.1 403 Forbidden" },
        { "a password holding ':'", "App/1.0 001565DDEEFF", "001565DDEEFF:a:b", "HTTP/1.1 403 Forbidden" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::string args = std::string("-A '") + r.agent + "' -D head.out";
        if (*r.credentials != 0)
            args += std::string(" -u '") + r.credentials + "'";
        std::string reply = curl(args, "/app/list");
        std::string head = read_whole("head.out");
        // The whole head is compared, so an additional header or a missing one fails the test as
        // well as a wrong status.
        EXPECT_EQ(head, std::string(r.want) + "\r\nCache-Control: no-cache\r\nContent-Length: 0\r\n\r\n");
        // Nothing after the dash means that the refusal carried no body.
        EXPECT_EQ(reply.substr(reply.find('-')), "-");
    }
    // Without a script the answer is 500 with empty texts; the script's
    // answer goes out as it made it.
    std::string none = curl("-A 'App/1.0 001565AABBCC' -u 001565AABBCC:devpw -D head.out", "/app/list");
    // The first 17 characters reach just into the next header. They show the blank left after 500
    // by the empty reason, followed directly by the line end.
    EXPECT_EQ(read_whole("head.out").substr(0, 17), "HTTP/1.1 500 \r\nCa");
    web_service_hooks.js_app_request = scripted_app;
    // -d turns the request into a POST. The script must receive the method, the base address, the
    // path with its query, and the body, and the echoed answer shows all of them.
    std::string made = curl("-A 'App/1.0 001565AABBCC' -u 001565AABBCC:devpw -D head.out -d x=1", "/app/list?y=2");
    EXPECT_EQ(made, "201-{\"domain\":" + std::to_string(domain) + ",\"account\":" + std::to_string(user) +
                        ",\"call\":\"POST http://127.0.0.1:" + std::to_string(listen_port()) + "/app/list?y=2 x=1\"}");
    EXPECT_NE(read_whole("head.out").find("Content-Type: application/json\r\n"), std::string::npos);
}

} // namespace
