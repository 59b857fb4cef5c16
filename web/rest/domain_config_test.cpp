// A domain's configuration and its administrators through the dispatcher:
// who may read and write them, the names, limits and administrator list a
// write replaces, and the administrator's own record.
#include <gtest/gtest.h>

#include "core/setting_names.h"
#include "formats/json_value.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

class DomainConfig : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        ctrl_write_setting(SETTING_PW_PASS, str_from_cstr("x"));
        ctrl_write_setting(SETTING_PASSWORD_POLICY, str_from_cstr("medium"));
        other = add_domain("other.example");
        a = admin_row("a", "Strong-Pass-1", domain);
        b = admin_row("b", "Strong-Pass-2", domain);
    }
    int admin_row(const char* name, const char* password, int in_domain)
    {
        int row = create_row(admins, false);
        set(admins, row, admins_name, str_from_cstr(name), false, false);
        set(admins, row, admins_password, str_from_cstr(password), false, false);
        set(admins, row, admins_domain, str_from_int(in_domain), false, false);
        return row;
    }
    // A domain administrator's session as the login leaves it.
    connection& domain_admin(const char* name)
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, domain);
        find_http_session(c).variables[str_from_cstr("login_name")] =
            from_std(std::string("[") + name + "@pbx.example]");
        return c;
    }
    connection& system_admin(int level)
    {
        connection& c = client();
        session(c, level);
        return c;
    }
    std::string config_path() const { return "/rest/domain/pbx.example/config"; }
    int other = 0, a = 0, b = 0;
};

TEST_F(DomainConfig, DocumentListsNamesAdministratorsAndEveryColumn)
{
    set(domains, domain, domains_max_calls, str_from_cstr("7"), false, false);
    set(domains, domain, domains_voice2text, str_from_cstr("true"), false, false);
    rest_reply r = request(system_admin(SESSION_ADMIN), "GET", config_path());
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body.rfind("{\"primary\":\"pbx.example\",\"alias\":[\"pbx.example\",\"localhost\"],\"admins\":"
                           "[{\"name\":\"a\",\"email\":\"\",\"phone\":\"\",\"adr\":\"\"},"
                           "{\"name\":\"b\",\"email\":\"\",\"phone\":\"\",\"adr\":\"\"}],\"country_code\":\"\",",
                           0),
              0u)
        << r.body;
    EXPECT_NE(r.body.find("\"max_calls\":\"7\""), std::string::npos);
    EXPECT_NE(r.body.find("\"voice2text\":\"false\""), std::string::npos) << "no key: no transcription";
    EXPECT_NE(r.body.find(",\"visible\":\"\"}"), std::string::npos);
    json_value v;
    json_parse(v, from_std(r.body));
    EXPECT_EQ(json_object_size(v), 36u);
}

TEST_F(DomainConfig, OnlySystemAdministratorsAndHiddenDomainsOnlyTheBuiltInOne)
{
    EXPECT_EQ(request(domain_admin("a"), "GET", config_path()).status, 403);
    EXPECT_EQ(request(client(), "GET", config_path()).status, 403);
    set(domains, domain, domains_visible, str_from_cstr("false"), false, false);
    EXPECT_EQ(request(system_admin(SESSION_ADMIN), "GET", config_path()).status, 403);
    EXPECT_EQ(request(system_admin(SESSION_ADMINISTRATOR), "GET", config_path()).status, 200);
    EXPECT_EQ(request(system_admin(SESSION_ADMINISTRATOR), "DELETE", config_path()).status, 404);
}

TEST_F(DomainConfig, WritesAreWholeOrNothing)
{
    connection& c = system_admin(SESSION_ADMIN);
    static const struct {
        const char* body;
        int status;
        const char* answer;
    } rows[] = {
        { "{\"max_calls\":9}", 400, "" },                           // a number would empty the column
        { "{\"alias\":\"x\"}", 400, "" },
        { "{\"admins\":[{\"name\":1}]}", 400, "" },
        { "[1]", 400, "" },
        { "{\"alias\":[],\"max_calls\":\"9\"}", 200, "\"empty\"" },
        { "{\"alias\":[\"other.example\"],\"max_calls\":\"9\"}", 200, "\"invalid\"" },
        { "{\"alias\":[\"bad_name\"],\"max_calls\":\"9\"}", 200, "\"invalid\"" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        rest_reply r = request(c, "POST", config_path(), row.body);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.body, row.answer);
        EXPECT_EQ(to_std(get(domains, domain, domains_max_calls)), "");
    }
    EXPECT_EQ(to_std(domain_name(domain)), "pbx.example");
    EXPECT_EQ(find_domain_exact(str_from_cstr("localhost")), domain);
}

TEST_F(DomainConfig, WriteReplacesNamesColumnsAndAdministrators)
{
    connection& c = system_admin(SESSION_ADMIN);
    rest_reply r = request(c, "POST", config_path(),
                           "{\"alias\":[\"New.Example\",\"pbx.example\"],\"max_calls\":\"9\","
                           "\"admins\":[{\"name\":\"a\",\"phone\":\"1\"},{\"name\":\"c\",\"password\":\"Third-Pass-3\"},"
                           "{\"name\":\"weak\",\"password\":\"x\"},{\"name\":\"nopass\"}]}");
    EXPECT_EQ(r.body, "\"ok\"");
    EXPECT_EQ(to_std(domain_name(domain)), "new.example");
    EXPECT_EQ(find_domain_exact(str_from_cstr("localhost")), 0);
    EXPECT_EQ(find_domain_exact(str_from_cstr("pbx.example")), domain);
    EXPECT_EQ(to_std(get(domains, domain, domains_max_calls)), "9");
    EXPECT_EQ(to_std(get(admins, a, admins_password)), "Strong-Pass-1");
    EXPECT_EQ(to_std(get(admins, a, admins_phone)), "1");
    EXPECT_FALSE(row_exists(admins, b));
    str id = str_from_int(domain);
    EXPECT_NE(find_row2(admins, admins_domain.name, id, admins_name.name, str_from_cstr("c")), 0);
    EXPECT_EQ(find_row2(admins, admins_domain.name, id, admins_name.name, str_from_cstr("weak")), 0);
    EXPECT_EQ(find_row2(admins, admins_domain.name, id, admins_name.name, str_from_cstr("nopass")), 0);
    EXPECT_EQ(request(c, "POST", config_path(), "{\"admins\":[]}").body, "\"ok\"");
    EXPECT_TRUE(resultset_empty(find_rows(admins, admins_domain.name, id)));
}

TEST_F(DomainConfig, AdministratorChangesItsOwnRecord)
{
    connection& own = domain_admin("a");
    EXPECT_EQ(request(own, "GET", "/rest/domain/pbx.example/admin").body,
              "{\"admin\":{\"name\":\"a\",\"email\":\"\",\"phone\":\"\",\"adr\":\"\"}}");
    EXPECT_EQ(request(system_admin(SESSION_ADMIN), "GET", "/rest/domain/pbx.example/admin").body, "{\"admin\":{}}");
    static const struct {
        const char* body;
        const char* answer;
        const char* password_a;
        const char* password_b;
    } rows[] = {
        { "{\"admin\":{\"name\":\"b\",\"password\":\"Taken-Over-99\"}}", "\"\"", "Strong-Pass-1", "Strong-Pass-2" },
        { "{\"admin\":{\"name\":\"a\",\"password\":\"weak\"}}", "\"\"", "Strong-Pass-1", "Strong-Pass-2" },
        { "{\"admin\":{\"name\":\"nobody\"}}", "\"\"", "Strong-Pass-1", "Strong-Pass-2" },
        { "{\"admin\":{\"name\":\"a\",\"email\":\"a@x\"}}", "\"ok\"", "Strong-Pass-1", "Strong-Pass-2" },
        { "{\"admin\":{\"name\":\"a\",\"password\":\"Own-New-Pass-4\"}}", "\"ok\"", "Own-New-Pass-4", "Strong-Pass-2" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        EXPECT_EQ(request(own, "POST", "/rest/domain/pbx.example/admin", row.body).body, row.answer);
        EXPECT_EQ(to_std(get(admins, a, admins_password)), row.password_a);
        EXPECT_EQ(to_std(get(admins, b, admins_password)), row.password_b);
    }
    EXPECT_EQ(to_std(get(admins, a, admins_email)), "");
    // A system administrator may change any of them.
    EXPECT_EQ(request(system_admin(SESSION_ADMIN), "POST", "/rest/domain/pbx.example/admin",
                      "{\"admin\":{\"name\":\"b\",\"password\":\"Reset-By-Sys-5\"}}").body, "\"ok\"");
    EXPECT_EQ(to_std(get(admins, b, admins_password)), "Reset-By-Sys-5");
    EXPECT_EQ(request(client(), "GET", "/rest/domain/pbx.example/admin").status, 403);
}

} // namespace
