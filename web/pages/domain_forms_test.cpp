// Domain settings from the pages, domain selection and alias removal.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/setting_names.h"
#include "runtime/log_test_util.h"
#include "store/table_search.h"
#include "web/pages/pages_test_util.h"

namespace {

using pages_test::fields;

class DomainForms : public pages_test::PagesTest {
protected:
    std::string column(const char* name, int d = 0) { return to_std(get(domains, d == 0 ? domain : d, str_from_cstr(name))); }
    void post(int level, fields form, int in_domain = -1)
    {
        form.emplace_back("editdomain", "1");
        connection& c = poster(level, form, in_domain);
        bool answered = false;
        EXPECT_EQ(run_form_verb(c, answered), 28);
    }
};

TEST_F(DomainForms, EachAdministratorWritesItsShare)
{
    static const struct {
        const char* field;
        const char* column;
        bool by_domain_admin, by_system_admin;
    } rows[] = {
        { "display", "display", true, true },
        { "x:area_code:y", "area_code", true, true },
        { "max_calls", "max_calls", false, false },
        { "p:max_calls", "max_calls", false, false },
        { "max_regs", "max_regs", false, false },
        { "max_hunts", "max_hunts", false, true },
        { "name", "name", false, true },
        { "visible", "visible", false, true },
        { "bill_plan", "bill_plan", false, true },
        { "google_client_id", "google_client_id", false, true },
        // "ani_dom_admin" is "true" by default.
        { "ani", "ani", true, true },
        { "p:ani", "ani", true, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.field);
        for (int level : { SESSION_DOMAIN, SESSION_ADMIN }) {
            set(domains, domain, str_from_cstr(r.column), str_from_cstr("old"), false, false);
            post(level, { { r.field, "new" } });
            bool written = level == SESSION_DOMAIN ? r.by_domain_admin : r.by_system_admin;
            EXPECT_EQ(column(r.column), written ? "new" : "old") << level;
        }
    }
    // Anything but "true" keeps the caller numbers to system administrators.
    for (const char* policy : { "false", "TRUE" }) {
        SCOPED_TRACE(policy);
        ctrl_write_setting(SETTING_ANI_DOM_ADMIN, str_from_cstr(policy));
        set(domains, domain, domains_ani, str_from_cstr("old"), false, false);
        post(SESSION_DOMAIN, { { "ani", "new" } });
        EXPECT_EQ(column("ani"), "old");
        post(SESSION_ADMIN, { { "ani", "new" } });
        EXPECT_EQ(column("ani"), "new");
    }
    ctrl_write_setting(SETTING_ANI_DOM_ADMIN, str_from_cstr("true"));
}

TEST_F(DomainForms, OthersChangeNothing)
{
    int other = add_domain("other.example");
    set(domains, domain, domains_display, str_from_cstr("old"), false, false);
    post(SESSION_USER, { { "display", "user" } });
    // A domain administrator of another domain posting to this one.
    connection& c = poster(SESSION_DOMAIN, { { "editdomain", "1" }, { "display", "foreign" } }, other);
    c.domain_id = domain;
    bool answered = false;
    run_form_verb(c, answered);
    EXPECT_EQ(column("display"), "old");
    // A missing domain gets no row.
    post(SESSION_ADMIN, { { "display", "x" } }, 99);
    EXPECT_FALSE(row_exists(domains, 99));
}

TEST_F(DomainForms, OnlyChangesAreWrittenAndTheAddressBookRebuiltOnce)
{
    account("41");
    set(domains, domain, domains_country_code, str_from_cstr("1"), true, false);
    clear_table(adrbook);
    post(SESSION_ADMIN, { { "country_code", "1" }, { "nosuchcolumn", "v" } });
    EXPECT_EQ(row_count(adrbook), 0);
    std::string file = "domains/" + std::to_string(domain) + ".xml";
    std::filesystem::remove(file);
    post(SESSION_ADMIN, { { "country_code", "1" } });
    EXPECT_FALSE(std::filesystem::exists(file));
    post(SESSION_ADMIN, { { "country_code", "49" } });
    EXPECT_EQ(column("country_code"), "49");
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_GT(row_count(adrbook), 0);
}

TEST_F(DomainForms, GoToDomainByIdOrName)
{
    int other = add_domain("other.example");
    static const struct {
        const char* value;
        int chosen; // 0: unchanged
    } rows[] = { { "", 0 }, { "2", 2 }, { "OTHER.example", 2 }, { "nothing.example", 1 }, { "77", 1 } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        connection& c = poster(SESSION_ADMIN, { { "gotodomain", r.value } }, domain, 40);
        http_session& s = find_http_session(c);
        s.variables[str_from_cstr("id")] = str_from_cstr("40");
        bool answered = false;
        run_form_verb(c, answered);
        int want = r.chosen == 2 ? other : domain;
        EXPECT_EQ(c.domain_id, want);
        EXPECT_EQ(to_std(s.variables[str_from_cstr("domain")]), std::to_string(want));
        // "nothing.example" falls back to the domain of "localhost".
        bool moved = r.value[0] != '\0';
        EXPECT_EQ(to_std(s.variables[str_from_cstr("id")]), moved ? "" : "40");
        EXPECT_EQ(c.account_id, moved ? 0 : c.account_id);
    }
}

TEST_F(DomainForms, DomainEditNamesItsAliases)
{
    int alias = create_row(domain_alias, false);
    set(domain_alias, alias, domain_alias_domain, str_from_int(domain), false, false);
    set(domain_alias, alias, domain_alias_name, str_from_cstr("third.example"), false, false);
    connection& c = poster(SESSION_ADMINISTRATOR, { { "domainedit", std::to_string(domain) } }, 0);
    bool answered = false;
    EXPECT_EQ(run_form_verb(c, answered), 41);
    http_session& s = find_http_session(c);
    EXPECT_EQ(c.domain_id, domain);
    EXPECT_EQ(to_std(s.variables[str_from_cstr("primary_name")]), "pbx.example");
    EXPECT_EQ(to_std(s.variables[str_from_cstr("alias_name")]), "localhost third.example");
}

TEST_F(DomainForms, DeletingTheLastAliasRemovesTheDomain)
{
    int other = add_domain("other.example");
    int second = create_row(domain_alias, false);
    set(domain_alias, second, domain_alias_domain, str_from_int(other), false, false);
    set(domain_alias, second, domain_alias_name, str_from_cstr("second.example"), false, false);
    connection& user = poster(SESSION_DOMAIN, { { "domaindel", "other.example" } });
    bool answered = false;
    EXPECT_EQ(run_form_verb(user, answered), 0);
    EXPECT_EQ(find_domain_exact(str_from_cstr("other.example")), other);

    // The primary name goes: the next alias becomes the name.
    connection& a = poster(SESSION_ADMIN, { { "domaindel", "Other.Example" } });
    EXPECT_EQ(run_form_verb(a, answered), 39);
    EXPECT_EQ(column("name", other), "second.example");
    EXPECT_EQ(count_logged("Deleting last alias, removing all domain data"), 0);

    connection& b = poster(SESSION_ADMIN, { { "domaindel", std::to_string(second) } });
    run_form_verb(b, answered);
    EXPECT_FALSE(row_exists(domains, other));
    EXPECT_EQ(count_logged("Deleting last alias, removing all domain data"), 1);
    EXPECT_TRUE(row_exists(domains, domain));
}

} // namespace
