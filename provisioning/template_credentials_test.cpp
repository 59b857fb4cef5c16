// The credential keywords on fresh tables: secrets escaped and recorded at
// their escaped length, the domain's prefixed administrator values, the
// LDAP password made once, the device password shortening an open window,
// and require-credentials' device check.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "crypto/hash.h"
#include "provisioning/pnp_records.h"
#include "provisioning/pnp_test_util.h"
#include "provisioning/template_credentials.h"
#include "runtime/clock.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

class TemplateCredentials : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::remove_all("credentials_scratch");
        fs::create_directories("credentials_scratch");
        fs::current_path("credentials_scratch");
        build_tables();
        init_setting_defaults();
        log_capture_all();
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        // Made out of name order: the device's accounts come back by name.
        b = pnp_test_account(domain, "41", "extensions");
        a = pnp_test_account(domain, "40", "extensions");
        set_account_setting(a, S("password"), S("p&<\"w"));
        set_account_setting(a, S("web_pass"), S("web40"));
        set_account_setting(a, S("mb_pin"), S("1234"));
        set_account_setting(b, S("password"), S("pw-41"));
        set_account_setting(a, S("first_name"), S("Ann"));
        set_account_setting(b, S("first_name"), S("Bob"));
        device = create_row(macs, false);
        set(macs, device, macs_adr, S("0004F2ABCDEF"), true, false);
        set(macs, device, macs_domain, str_from_int(domain), true, false);
        set(macs, device, macs_user, from_std(std::to_string(b) + " " + std::to_string(a)), true, false);
        set(macs, device, macs_pass, S("devpw"), true, false);
    }
    void TearDown() override { std::filesystem::current_path(".."); }
    std::string expand(const std::string& text, const std::vector<int>& list, const char* encoding = "ascii")
    {
        secrets.clear();
        return to_std(pnp_expand_template(domain, from_std(text), S("cfg.txt"), str_from_cstr(encoding), list,
                                          parameters, 0, secrets));
    }
    std::string basic(const char* user_password)
    {
        return "Basic " + to_std(base64_encode(str_from_cstr(user_password), 0));
    }
    int domain = 0, a = 0, b = 0, device = 0;
    pnp_request_parameters parameters;
    pnp_secret_ranges secrets;
};

TEST_F(TemplateCredentials, SecretsAreEscapedAndRecorded)
{
    set(domains, domain, domains_prov_user, S("admin&co"), true, false);
    set(domains, domain, domains_prov_pass, S("a:1234567"), true, false);
    set(domains, domain, domains_prov_pin, S("m:"), true, false);
    parameters[S("mac")] = S("0004f2abcdef");
    std::string webhash = to_std(md5_hex(S("40:web40")));
    static const struct {
        const char* text;
        const char* encoding;
        bool with_account;
        std::string want;
        pnp_secret_ranges ranges;
    } rows[] = {
        { "x{password}", "xml", true, "xp&amp;&lt;&quot;w", { { 1, 17 } } },
        { "x{sip-pass}", "json", true, "xp&<\\\"w", { { 1, 6 } } },
        { "{web-pass}|{pin}", "ascii", true, "web40|1234", { { 0, 5 }, { 6, 4 } } },
        { "{webhash}", "ascii", true, webhash, { { 0, 32 } } },
        { "[{admin-user}]", "xml", true, "[admin&amp;co]", {} },
        { "[{admin-pass}][{admin-pin}]", "ascii", true, "[1234567][]", { { 1, 7 } } },
        { "{password-start}{mac-hash}{password-end}", "ascii", true, "devpw", { { 0, 5 } } },
        { "[{password}{web-pass}{pin}{webhash}{admin-user}{admin-pass}{mac-hash}{ldap-pass}]", "ascii", false, "[]",
          {} },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        std::vector<int> list;
        if (r.with_account)
            list.push_back(a);
        EXPECT_EQ(expand(r.text, list, r.encoding), r.want);
        EXPECT_EQ(secrets, r.ranges);
    }
    // An unknown MAC has no device password.
    parameters[S("mac")] = S("0004F2000000");
    EXPECT_EQ(expand("[{mac-hash}]", { a }), "[]");
}

TEST_F(TemplateCredentials, LdapPasswordIsMadeOnceAndKept)
{
    std::string first = expand("{ldap-pass}", { a });
    ASSERT_EQ(first.size(), 16u);
    for (char c : first)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << first;
    EXPECT_EQ(expand("{ldap-pass}", { a }), first);
    EXPECT_EQ(to_std(get_account_setting(a, S("ldap_pass"))), first);
    // Not UTF-8: replaced.
    set_account_setting(a, S("ldap_pass"), S("\xff\xfe"));
    std::string again = expand("{ldap-pass}", { a });
    EXPECT_EQ(again.size(), 16u);
    EXPECT_NE(again, "\xff\xfe");
}

TEST_F(TemplateCredentials, DevicePasswordShortensAnOpenWindowOnly)
{
    parameters[S("mac")] = S("0004f2abcdef");
    // Closed: stays closed.
    EXPECT_EQ(expand("{mac-hash}", { a }), "devpw");
    EXPECT_EQ(to_std(get_account_setting(a, S("pnp_open"))), "");
    int64_t hour = 3600LL * 1000000000LL;
    for (const char* text : { "{mac-hash}", "{mac-hash 40}" }) {
        SCOPED_TRACE(text);
        int64_t seconds = std::string(text) == "{mac-hash}" ? 15 : 40;
        set_account_setting(a, S("pnp_open"), u64_to_hex(static_cast<uint64_t>(clock_now_ns() + hour)));
        int64_t before = clock_now_ns();
        EXPECT_EQ(expand(text, { a }), "devpw");
        int64_t after = clock_now_ns();
        int64_t end = static_cast<int64_t>(hex_to_u64(get_account_setting(a, S("pnp_open"))));
        EXPECT_GE(end, before + seconds * 1000000000LL);
        EXPECT_LE(end, after + seconds * 1000000000LL);
    }
}

TEST_F(TemplateCredentials, RequireCredentialsChecksTheDevice)
{
    const std::string head = "head;{require-credentials}";
    const std::string body = "{get first_name}:{password}{loop-start}[{get first_name}]{loop-end}";
    std::string served = "head;Ann:p&<\"w[Ann][Bob]";
    const struct {
        const char* mac;
        std::string authorization;
        bool window_open;
        bool served;
    } rows[] = {
        { "0004F2ABCDEF", basic("0004F2ABCDEF:devpw"), false, true },
        { "0004f2abcdef", "basic  " + to_std(base64_encode(S("0004f2abcdef:devpw"), 0)), false, true },
        { "0004F2ABCDEF", basic("0004F2ABCDEF:devpw:x"), false, true },
        { "0004F2ABCDEF", basic("0004F2ABCDEF:devpwx"), false, false },
        { "0004F2ABCDEF", basic("0004F2ABCDEF:dev"), false, false },
        { "0004F2ABCDEF", basic("0004F2000000:devpw"), false, false },
        { "0004F2ABCDEF", basic("0004F2ABCDEF"), false, false },
        { "0004F2ABCDEF", "Digest " + to_std(base64_encode(S("0004F2ABCDEF:devpw"), 0)), false, false },
        { "0004F2ABCDEF", "", false, false },
        { "0004F2ABCDEF", "", true, true },
        { "0004F2ABCDEF", basic("0004F2ABCDEF:wrong"), true, true },
        { "0004F2000000", basic("0004F2000000:devpw"), true, false },
        { "", "", true, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.mac) + " " + r.authorization);
        parameters.clear();
        parameters[S("mac")] = str_from_cstr(r.mac);
        parameters[S("authorization")] = from_std(r.authorization);
        set_account_setting(a, S("pnp_open"),
                            r.window_open ? u64_to_hex(static_cast<uint64_t>(clock_now_ns() + 3600000000000LL))
                                          : str());
        std::string out = expand(head + body, {});
        if (r.served) {
            EXPECT_EQ(out, served);
            EXPECT_EQ(parameters.count(S("challenge")), 0u);
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(to_std(parameters[S("challenge")]), "true");
        }
    }
    // A request with an account of its own is left as it is.
    parameters.clear();
    parameters[S("mac")] = S("0004F2ABCDEF");
    EXPECT_EQ(expand("{require-credentials}{get first_name}", { b }), "Bob");
    EXPECT_EQ(parameters.count(S("challenge")), 0u);
    // Inside a false branch it does nothing either.
    EXPECT_EQ(expand("{if \"a\" == \"b\"}{require-credentials}{fi}x", {}), "x");
}

} // namespace
