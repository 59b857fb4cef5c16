// The administrator settings form, its administrator list and a domain's
// log levels.
#include <gtest/gtest.h>

#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "crypto/hash.h"
#include "runtime/log_test_util.h"
#include "store/table_search.h"
#include "web/pages/pages_test_util.h"

namespace {

using pages_test::fields;

std::vector<std::string>& syslog_lines()
{
    static std::vector<std::string> lines;
    return lines;
}
void record_syslog(const str& text) { syslog_lines().push_back(to_std(text)); }

class AdminForms : public pages_test::PagesTest {
protected:
    void SetUp() override
    {
        PagesTest::SetUp();
        syslog_lines().clear();
        web_service_hooks.syslog_message = record_syslog;
        ctrl_write_setting(SETTING_PASSWORD_POLICY, str_from_cstr("medium"));
        ctrl_write_setting(SETTING_PW_USER, str_from_cstr("admin"));
        ctrl_write_setting(SETTING_PW_PASS, from_std(old_digest));
    }
    int save(int level, fields form)
    {
        form.emplace_back("save", "Save");
        connection& c = poster(level, form, 0);
        find_http_session(c).variables[str_from_cstr("ip")] = str_from_cstr("10.0.0.9");
        bool answered = false;
        return run_form_verb(c, answered);
    }
    int add_admin(const char* name, const char* password, const char* in_domain = "")
    {
        int row = create_row(admins, false);
        set(admins, row, admins_domain, str_from_cstr(in_domain), false, false);
        set(admins, row, admins_name, str_from_cstr(name), false, false);
        set(admins, row, admins_password, str_from_cstr(password), false, false);
        return row;
    }
    static std::vector<std::string> admin_rows(const char* in_domain = "")
    {
        std::vector<std::string> out;
        for (int row : find_rows(admins, admins_domain.name, str_from_cstr(in_domain)))
            out.push_back(std::to_string(row) + " " + to_std(get(admins, row, admins_name)) + " " +
                          to_std(get(admins, row, admins_password)) + " " + to_std(get(admins, row, admins_email)));
        return out;
    }
    const std::string old_digest = to_std(md5_hex(str_from_cstr("Old-Pass-99")));
    const std::string changed = "Admininistrator password changed from 10.0.0.9";
};

TEST_F(AdminForms, TheBuiltInAdministratorsPassword)
{
    static const struct {
        const char* what;
        int level;
        fields form;
        std::string user;
        bool digest_changed;
    } rows[] = {
        { "strong, level 0", SESSION_ADMINISTRATOR, { { "pw_pass", "New-Pass-1234" }, { "pw_user", "root" } }, "root", true },
        { "weak", SESSION_ADMINISTRATOR, { { "pw_pass", "abc" } }, "admin", false },
        { "blank keeps it", SESSION_ADMINISTRATOR, { { "pw_pass", "" }, { "pw_user", "" } }, "admin", false },
        { "level 1", SESSION_ADMIN, { { "pw_pass", "New-Pass-1234" }, { "pw_user", "root" } }, "admin", false },
        { "level 1, other case", SESSION_ADMIN, { { "PW_PASS", "0123" }, { "Pw_User", "root" } }, "admin", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ctrl_write_setting(SETTING_PW_USER, str_from_cstr("admin"));
        ctrl_write_setting(SETTING_PW_PASS, from_std(old_digest));
        clear_log();
        syslog_lines().clear();
        EXPECT_EQ(save(r.level, r.form), 1);
        EXPECT_EQ(setting(SETTING_PW_USER), r.user);
        std::string want = r.digest_changed ? to_std(md5_hex(str_from_cstr("New-Pass-1234"))) : old_digest;
        EXPECT_EQ(setting(SETTING_PW_PASS), want);
        EXPECT_EQ(count_logged(changed), r.digest_changed ? 1 : 0);
        EXPECT_EQ(syslog_lines(), r.digest_changed ? std::vector<std::string>{ changed } : std::vector<std::string>{});
    }
}

TEST_F(AdminForms, SettingsAreWrittenAndSavedOnce)
{
    ctrl_write_setting(SETTING_EMAIL_PASS, str_from_cstr("mail-secret"));
    EXPECT_EQ(save(SESSION_ADMIN, { { "email_pass", "" }, { "session_timeout", "1800" }, { "no_such_setting", "x" },
                                    { "provpass2", "" }, { "provuser", "u" } }),
              1);
    EXPECT_EQ(setting(SETTING_EMAIL_PASS), "");
    EXPECT_EQ(setting(setting_index_by_name(str_from_cstr("session_timeout"))), "1800");
    EXPECT_NE(to_std(settings_file_text()).find("1800"), std::string::npos);
    // A user's or domain administrator's post reaches no settings.
    EXPECT_EQ(save(SESSION_DOMAIN, { { "session_timeout", "5" } }), 0);
    EXPECT_EQ(setting(setting_index_by_name(str_from_cstr("session_timeout"))), "1800");
}

TEST_F(AdminForms, TheListUpdatesFirstAndKeepsRowIds)
{
    int ann = add_admin("ann", "ann-pass");
    int bob = add_admin("bob", "bob-pass");
    int dom = add_admin("dora", "dora-pass", "1");
    save(SESSION_ADMINISTRATOR, { { "save_admin", "" },
                                  { "admin_name0", " bob " }, { "admin_pass0", "" }, { "admin_email0", "b@x" },
                                  { "admin_name1", "cid" }, { "admin_pass1", "cid-pass" }, { "admin_email1", "c@x" },
                                  { "admin_name2", "" }, { "admin_pass2", "lost" },
                                  { "admin_name3", "bob" }, { "admin_email3", "b2@x" } });
    (void)ann;
    int cid = find_row2(admins, admins_domain.name, str(), admins_name.name, str_from_cstr("cid"));
    EXPECT_EQ(admin_rows(), (std::vector<std::string>{ std::to_string(bob) + " bob bob-pass b2@x",
                                                        std::to_string(cid) + " cid cid-pass c@x" }));
    EXPECT_EQ(admin_rows("1"), std::vector<std::string>{ std::to_string(dom) + " dora dora-pass " });
    // Level 1 cannot replace the list.
    save(SESSION_ADMIN, { { "save_admin", "" }, { "admin_name0", "eve" } });
    EXPECT_EQ(admin_rows().size(), 2u);
}

TEST_F(AdminForms, DomainLogLevels)
{
    fields form = { { "webserver", "9" }, { "general", "5" }, { "sip", "3" }, { "bogus", "7" } };
    for (int level : { SESSION_USER, SESSION_DOMAIN }) {
        set(domains, domain, domains_log_level, str_from_cstr("old"), false, false);
        connection& c = poster(level, form);
        std::map<str, str> fields_map = c.variables;
        EXPECT_EQ(save_domain_log_levels(fields_map, find_http_session(c)), level == SESSION_DOMAIN);
        EXPECT_EQ(to_std(get(domains, domain, domains_log_level)),
                  level == SESSION_DOMAIN ? "general=5 sip=3 webserver=9" : "old");
    }
    EXPECT_TRUE(log_enabled_domain(LOG_WEBSERVER, 9, domain));
    EXPECT_FALSE(log_enabled_domain(LOG_SIP, 4, domain));
    connection& c = poster(SESSION_ADMIN, { { "domain_log_level", "1" }, { "unknown", "1" } });
    bool answered = false;
    EXPECT_EQ(run_form_verb(c, answered), 72);
    EXPECT_EQ(to_std(get(domains, domain, domains_log_level)), "");
    connection& nowhere = poster(SESSION_ADMIN, { { "sip", "1" } }, 99);
    EXPECT_FALSE(save_domain_log_levels(nowhere.variables, find_http_session(nowhere)));
}

} // namespace
