// A domain's settings through the dispatcher: what each administrator sees,
// what a domain administrator may not change, references kept inside the
// domain, provisioning secrets, and the administrator's own contact data.
#include <gtest/gtest.h>

#include "core/setting_names.h"
#include "crypto/hash.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

class DomainSettings : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        ctrl_write_setting(SETTING_PW_PASS, str_from_cstr("x"));
        ctrl_write_setting(SETTING_PASSWORD_POLICY, str_from_cstr("medium"));
        other = add_domain("other.example");
        admin = create_row(admins, false);
        set(admins, admin, admins_name, str_from_cstr("a"), false, false);
        set(admins, admin, admins_domain, str_from_int(domain), false, false);
        set(admins, admin, admins_password, str_from_cstr("Strong-Pass-1"), false, false);
        set(admins, admin, admins_email, str_from_cstr("a@x"), false, false);
    }
    connection& domain_admin()
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, domain);
        find_http_session(c).variables[str_from_cstr("login_admin")] = str_from_cstr("a");
        return c;
    }
    connection& system_admin()
    {
        connection& c = client();
        session(c, SESSION_ADMIN);
        return c;
    }
    int plan(int in_domain, const char* global = "")
    {
        int p = create_row(dial_plan, false);
        set(dial_plan, p, dial_plan_domain, str_from_int(in_domain), false, false);
        set(dial_plan, p, dial_plan_global, str_from_cstr(global), false, false);
        return p;
    }
    std::string path() const { return "/rest/domain/pbx.example/settings"; }
    int other = 0, admin = 0;
};

TEST_F(DomainSettings, EachAdministratorSeesItsShare)
{
    set(domains, domain, domains_bill_plan, str_from_cstr("gold"), false, false);
    set(domains, domain, domains_prov_pass, str_from_cstr("a:made"), false, false);
    set(domains, domain, domains_prov_pin, str_from_cstr("m:mine"), false, false);
    set(domains, domain, domains_cdr_pass, str_from_cstr("secret"), false, false);
    std::string own = request(domain_admin(), "GET", path()).body;
    EXPECT_EQ(own.find("bill_plan"), std::string::npos);
    EXPECT_EQ(own.find("cdr_pass"), std::string::npos);
    EXPECT_NE(own.find("\"prov_pass\":\"made\""), std::string::npos) << own;
    EXPECT_EQ(own.find("prov_pin"), std::string::npos) << "an administrator's own PIN is never shown";
    EXPECT_NE(own.find("\"email\":\"a@x\""), std::string::npos);
    EXPECT_NE(own.find("\"email_global\":"), std::string::npos);
    std::string system = request(system_admin(), "GET", path()).body;
    EXPECT_NE(system.find("\"bill_plan\":\"gold\""), std::string::npos);
    EXPECT_EQ(system.find("cdr_pass"), std::string::npos);
    ctrl_write_setting(SETTING_REST_SHOW_PASSWORDS, str_from_cstr("true"));
    EXPECT_NE(request(system_admin(), "GET", path()).body.find("\"cdr_pass\":\"secret\""), std::string::npos);
    ctrl_write_setting(SETTING_REST_SHOW_PASSWORDS, str_from_cstr("false"));
    EXPECT_EQ(request(client(), "GET", path()).status, 403);
    EXPECT_EQ(request(domain_admin(), "DELETE", path()).status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain settings").size(), 1u);
}

TEST_F(DomainSettings, DomainAdministratorsChangeOnlyTheirShare)
{
    int own_plan = plan(domain), foreign_plan = plan(other), global_plan = plan(other, "true");
    static const struct {
        bool system;
        const char* member;
        std::string value;
        bool stored;
    } rows[] = {
        { false, "max_calls", "99", false },
        { false, "credit", "1000", false },
        { false, "bill_customer", "me", false },
        { false, "name", "taken.example", false },
        { true, "max_calls", "99", true },
        { false, "ani", "123", true },
        { false, "default_dialplan", std::to_string(own_plan), true },
        { false, "default_dialplan", std::to_string(foreign_plan), false },
        { false, "default_dialplan", std::to_string(global_plan), true },
        { true, "roomdp0", std::to_string(foreign_plan), false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.member) + "=" + row.value);
        str before = get(domains, domain, str_from_cstr(row.member));
        rest_reply r = request(row.system ? system_admin() : domain_admin(), "POST", path(),
                               "{\"" + std::string(row.member) + "\":\"" + row.value + "\"}");
        EXPECT_EQ(r.body, "{}");
        EXPECT_EQ(to_std(get(domains, domain, str_from_cstr(row.member))), row.stored ? row.value : to_std(before));
    }
}

TEST_F(DomainSettings, WritesAreCheckedWhole)
{
    connection& c = domain_admin();
    static const struct {
        const char* body;
        int status;
    } rows[] = {
        { "{\"ani\":\"5\",\"area_code\":7}", 400 },   // a number would empty the column
        { "{\"ani\":\"5\",\"password\":\"weak\"}", 400 },
        { "{\"ani\":", 400 },
        { "[1]", 400 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        EXPECT_EQ(request(c, "POST", path(), row.body).status, row.status);
        EXPECT_EQ(to_std(get(domains, domain, domains_ani)), "");
    }
    EXPECT_EQ(request(c, "POST", path(), "{\"prov_pin\":\"4711\",\"phone\":\"12\",\"password\":\"New-Own-Pass-2\"}").body,
              "{}");
    EXPECT_EQ(to_std(get(domains, domain, domains_prov_pin)), "m:4711");
    EXPECT_EQ(to_std(get(admins, admin, admins_phone)), "12");
    EXPECT_EQ(to_std(get(admins, admin, admins_password)), "New-Own-Pass-2");
    // Header credentials have no administrator row to change.
    ctrl_write_setting(SETTING_PW_PASS, md5_hex(str_from_cstr("adminpw")));
    connection& header = client();
    headers(header, basic("admin", "adminpw"));
    EXPECT_EQ(request(header, "POST", path(), "{\"phone\":\"34\"}").body, "{}");
    EXPECT_EQ(to_std(get(admins, admin, admins_phone)), "12");
}

} // namespace

namespace {

std::vector<std::string>& pms_calls()
{
    static std::vector<std::string> calls;
    return calls;
}
void record_pms_connect(int domain, const str& address, const str& dmm, const str& type)
{
    pms_calls().push_back("connect " + std::to_string(domain) + " " + to_std(address) + " " + to_std(dmm) + " " +
                          to_std(type));
}
void record_pms_disconnect(int domain) { pms_calls().push_back("disconnect " + std::to_string(domain)); }

TEST_F(DomainSettings, TheSystemAdministratorsColumns)
{
    static const char* const restricted[] = {
        "max_extensions", "max_attendants", "max_callingcards", "max_hunts", "max_hoots", "max_srvflags",
        "max_ivrnodes", "max_alerts", "max_acds", "max_conferences", "max_colines", "max_calls",
        "max_trunk_calls", "max_trunk_notify", "max_call_duration", "max_regs", "parm1", "parm2", "parm3",
        "billing_start", "bill_admin", "bill_data", "bill_plan", "voice2text", "spamreject", "sms_enabled",
        "rec_enabled", "cdr_keep", "rec_keep", "visible", "credit", "bill_customer", "name",
    };
    for (const char* name : restricted) {
        SCOPED_TRACE(name);
        str column = str_from_cstr(name);
        str before = get(domains, domain, column);
        std::string body = std::string("{\"") + name + "\":\"7\"}";
        EXPECT_EQ(request(domain_admin(), "POST", path(), body).body, "{}");
        EXPECT_EQ(get(domains, domain, column), before);
        EXPECT_EQ(request(system_admin(), "POST", path(), body).body, "{}");
        // The name changes with the aliases only, never here.
        EXPECT_EQ(to_std(get(domains, domain, column)), std::string(name) == "name" ? to_std(before) : "7");
    }
}

TEST_F(DomainSettings, ProvisioningSecretsAndTheHotelLink)
{
    static const struct {
        const char* stored;
        const char* shown;   // "" for not listed
    } rows[] = {
        { "m:x", "" },
        { "a:x", "x" },
        { "ab", "" },
        { "a:", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.stored);
        set(domains, domain, domains_prov_pass, str_from_cstr(r.stored), false, false);
        std::string body = request(domain_admin(), "GET", path()).body;
        if (r.shown[0] == 0)
            EXPECT_EQ(body.find("\"prov_pass\""), std::string::npos) << body;
        else
            EXPECT_NE(body.find(std::string("\"prov_pass\":\"") + r.shown + "\""), std::string::npos) << body;
    }
    web_service_hooks.pms_connect = record_pms_connect;
    web_service_hooks.pms_disconnect = record_pms_disconnect;
    pms_calls().clear();
    set(domains, domain, domains_uhll_dmm, str_from_cstr("old"), false, false);
    set(domains, domain, domains_uhll_type, str_from_cstr("fias"), false, false);
    EXPECT_EQ(request(domain_admin(), "POST", path(),
                      "{\"uhll_type\":\"other\",\"uhll_dmm\":\"new\",\"uhll_adr\":\"127.0.0.1:5010\"}").body,
              "{}");
    // The link opens once, with the request's own type and dmm, though the
    // address sorts before them.
    EXPECT_EQ(pms_calls(), (std::vector<std::string>{ "connect " + std::to_string(domain) + " 127.0.0.1:5010 new other" }));
    EXPECT_EQ(to_std(get(domains, domain, domains_uhll_type)), "other");
    // A later change of the type alone reconnects with the stored address;
    // a write of the same type does not.
    EXPECT_EQ(request(domain_admin(), "POST", path(), "{\"uhll_type\":\"gcpabx\"}").body, "{}");
    EXPECT_EQ(pms_calls().back(), "connect " + std::to_string(domain) + " 127.0.0.1:5010 new gcpabx");
    size_t calls = pms_calls().size();
    EXPECT_EQ(request(domain_admin(), "POST", path(), "{\"uhll_type\":\"gcpabx\"}").body, "{}");
    EXPECT_EQ(pms_calls().size(), calls);
    EXPECT_EQ(request(domain_admin(), "POST", path(), "{\"uhll_adr\":\"\"}").body, "{}");
    EXPECT_EQ(pms_calls().back(), "disconnect " + std::to_string(domain));
}

} // namespace
