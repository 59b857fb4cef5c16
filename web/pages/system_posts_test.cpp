// The system administration verbs through the dispatcher: what each one
// changes, what it tells the services beside it, and what a name leading
// out of the working folder or a key read from a form must never do.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/str_literal.h"
#include "crypto/cert_store.h"
#include "runtime/log_test_util.h"
#include "store/store_install.h"
#include "store/table_search.h"
#include "web/pages/pages_test_util.h"
#include "web/server/translations.h"

namespace {

using pages_test::fields;

std::vector<std::string>& heard()
{
    static std::vector<std::string> calls;
    return calls;
}
void heard_syslog(const str& text) { heard().push_back("syslog " + to_std(text)); }
void heard_restore(const str& archive) { heard().push_back("restore " + to_std(archive)); }
void heard_daily() { heard().push_back("daily_run"); }
void heard_mail(const str& to, const str& subject, const str& text, const str& attachment)
{
    heard().push_back("mail " + to_std(to) + "|" + to_std(subject) + "|" + to_std(text) + "|" + to_std(attachment));
}

class SystemPosts : public pages_test::PagesTest {
protected:
    void SetUp() override
    {
        PagesTest::SetUp();
        // The file layer reads "webpages" through the store's entries.
        store_install();
        heard().clear();
        web_service_hooks.syslog_message = heard_syslog;
        web_service_hooks.restore_configuration = heard_restore;
        web_service_hooks.daily_run = heard_daily;
        web_service_hooks.send_plain_email = heard_mail;
    }
    // Runs the post; the verb-table row that ran.
    int post(int level, const fields& form, int in_domain = -1)
    {
        connection& c = poster(level, form, in_domain);
        last = &c;
        bool answered = false;
        return run_form_verb(c, answered);
    }
    static std::string slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void fresh_log()
    {
        static int round = 0;
        log_add_message_global(LOG_GENERAL, 0, 0, from_std("test round " + std::to_string(++round)), empty_str);
        clear_log();
    }
    connection* last = nullptr;
};

TEST_F(SystemPosts, RestoreTellsTheSystemLogOnlyTheMask)
{
    EXPECT_EQ(post(SESSION_ADMIN, { { "savetar", "1" }, { "tar", std::string("ab\0c", 4) } }), 2);
    std::string id = to_std(last->session_id);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(heard(), (std::vector<std::string>{ "syslog Restore config (4 bytes, session=**********)",
                                                  "restore " + std::string("ab\0c", 4) }));
    for (const std::string& line : logged_lines())
        EXPECT_EQ(line.find(id), std::string::npos) << line;
    // Nothing to restore, nothing said.
    heard().clear();
    post(SESSION_ADMIN, { { "savetar", "1" } });
    EXPECT_TRUE(heard().empty());
    // Without the backup service the configuration stays as it is.
    web_service_hooks.restore_configuration = nullptr;
    post(SESSION_ADMIN, { { "savetar", "1" }, { "tar", "x" } });
    EXPECT_TRUE(was_logged("Configuration: Restore is not available, the configuration is left as it was"));
}

TEST_F(SystemPosts, ProvisioningParametersKnownOnly)
{
    int row = create_row(pnp_parms, false);
    set(pnp_parms, row, pnp_parms_name, S("ntp_server"), false, false);
    set(pnp_parms, row, pnp_parms_value, S("old"), false, false);
    post(SESSION_ADMIN, { { "savepnp", "1" }, { "ntp_server", "ntp.example" }, { "made_up", "x" } });
    EXPECT_EQ(to_std(get(pnp_parms, row, pnp_parms_value)), "ntp.example");
    EXPECT_EQ(find_row(pnp_parms, pnp_parms_name.name, S("made_up")), 0);
}

TEST_F(SystemPosts, CertificatesImportedAndDeleted)
{
    if (!run_ok("openssl version >/dev/null 2>&1"))
        GTEST_SKIP() << "openssl missing";
    ASSERT_TRUE(run_ok("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj '/CN=pages.example' "
                       "-keyout pages.key -out pages.pem 2>/dev/null && openssl genrsa -out other.key 2048 2>/dev/null"));
    std::string pem = slurp("pages.pem"), key = slurp("pages.key"), other = slurp("other.key");
    auto rows = [] { return find_rows(certificates, certificates_subject.name, S("pages.example")); };
    post(SESSION_ADMIN, { { "importcert", "1" }, { "public", pem }, { "private", key }, { "type", "server" } });
    post(SESSION_ADMIN, { { "importcert", "1" }, { "public", pem }, { "private", key }, { "type", "server" } });
    EXPECT_EQ(resultset_size(rows()), 1u);
    EXPECT_TRUE(certificate_exists(S("server"), S("pages.example")));
    post(SESSION_ADMIN, { { "importcert", "1" }, { "public", pem }, { "private", key }, { "type", "client" } });
    EXPECT_EQ(resultset_size(rows()), 2u);
    // A key of another pair is refused and stores nothing.
    post(SESSION_ADMIN, { { "importcert", "1" }, { "public", pem }, { "private", other }, { "type", "domain" } });
    EXPECT_EQ(resultset_size(rows()), 2u);
    EXPECT_FALSE(certificate_exists(S("domain"), S("pages.example")));
    int server = find_row2(certificates, certificates_subject.name, S("pages.example"), certificates_type.name,
                           S("server"));
    post(SESSION_ADMIN, { { "deletecert", std::to_string(server) } });
    EXPECT_FALSE(row_exists(certificates, server));
    EXPECT_FALSE(certificate_exists(S("server"), S("pages.example")));
    EXPECT_TRUE(certificate_exists(S("client"), S("pages.example")));
    delete_certificate(S("client"), S("pages.example"));
}

TEST_F(SystemPosts, UploadStaysInTheWorkingFolder)
{
    static const struct {
        const char* name;
        const char* lands; // the path written, or null
    } rows[] = {
        { "a/b.txt", "a/b.txt" },
        { "../x.txt", nullptr },
        { "/tmp/pages_upload_abs.txt", nullptr },
        { "a/../../y.txt", nullptr },
        { ".hidden", nullptr },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fresh_log();
        EXPECT_EQ(post(SESSION_ADMIN, { { "upload", "1" }, { "name", r.name }, { "file", "content" } }), 11);
        bool logged = was_logged(std::string("Uploaded file ") + r.name + " (7 bytes)");
        EXPECT_EQ(logged, r.lands != nullptr);
        if (r.lands != nullptr) {
            EXPECT_EQ(slurp(r.lands), "content");
        }
    }
    EXPECT_FALSE(std::filesystem::exists("../x.txt"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/pages_upload_abs.txt"));
    EXPECT_FALSE(std::filesystem::exists("../y.txt"));
}

TEST_F(SystemPosts, TemplatesKeepTheirDefaultText)
{
    int system = create_row(webpages, false);
    set(webpages, system, webpages_name, S("tpl.htm"), false, false);
    set(webpages, system, webpages_content, S("system text"), false, false);
    std::string d = std::to_string(domain);
    auto row = [&] { return find_row2(webpages, webpages_name.name, S("tpl.htm"), webpages_domain.name, from_std(d)); };
    post(SESSION_DOMAIN, { { "templates", "1" }, { "page", "tpl.htm" }, { "content", "first" } });
    int r = row();
    ASSERT_GT(r, 0);
    EXPECT_EQ(to_std(get(webpages, r, webpages_original)), "system text");
    EXPECT_EQ(to_std(get(webpages, r, webpages_content)), "first");
    EXPECT_FALSE(string_is_empty(get(webpages, r, webpages_timestamp)));
    set(webpages, system, webpages_content, S("changed default"), false, false);
    post(SESSION_DOMAIN, { { "templates", "1" }, { "page", "tpl.htm" }, { "content", "second" } });
    EXPECT_EQ(row(), r);
    EXPECT_EQ(to_std(get(webpages, r, webpages_original)), "system text");
    EXPECT_EQ(to_std(get(webpages, r, webpages_content)), "second");
    // A user, and a page name that leads out, change nothing.
    post(SESSION_USER, { { "templates", "1" }, { "page", "tpl.htm" }, { "content", "user" } });
    post(SESSION_ADMIN, { { "templates", "1" }, { "page", "../pbx.xml" }, { "content", "x" } });
    EXPECT_EQ(to_std(get(webpages, r, webpages_content)), "second");
    EXPECT_EQ(find_row(webpages, webpages_name.name, S("../pbx.xml")), 0);
}

TEST_F(SystemPosts, TranslationsFromTheEditor)
{
    EXPECT_EQ(post(SESSION_ADMIN, { { "translation", "1" }, { "page", "p" }, { "lang", "de" },
                                    { "content", "title: Titel: lang\r\nempty\n" } }),
              15);
    EXPECT_EQ(to_std(lookup_translation(S("p"), S("title"), S("de"))), "Titel: lang");
    post(SESSION_DOMAIN, { { "translation", "1" }, { "page", "p" }, { "lang", "de" }, { "content", "title: x" } });
    EXPECT_EQ(to_std(lookup_translation(S("p"), S("title"), S("de"))), "Titel: lang");
}

TEST_F(SystemPosts, ClearLogOfADomainOrAll)
{
    int other = add_domain("other.example");
    set_domain_log_level(domain, LOG_GENERAL, S("9"));
    set_domain_log_length(domain, -1);
    set_domain_log_level(other, LOG_GENERAL, S("9"));
    set_domain_log_length(other, -1);
    // Each round's lines differ: a repeat of the last line is folded.
    int round = 0;
    auto fill = [&] {
        round++;
        log_add_message_both(LOG_GENERAL, 0, domain, from_std("line of the domain " + std::to_string(round)));
        log_add_message_both(LOG_GENERAL, 0, other, from_std("line of the other " + std::to_string(round)));
    };
    auto size = [](int d) {
        mutex_lock(log_mutex, "test", 1);
        int n = d == 0 ? global_log().entries.size : domain_log(d).entries.size;
        mutex_unlock(log_mutex, "test", 2);
        return n;
    };
    fill();
    post(SESSION_ADMIN, { { "clearlog", std::to_string(domain) } });
    EXPECT_EQ(size(domain), 0);
    EXPECT_GT(size(other), 0);
    EXPECT_GT(size(0), 0);
    fill();
    post(SESSION_ADMIN, { { "clearlog", "0" } });
    EXPECT_EQ(size(0), 0);
    EXPECT_GT(size(domain), 0);
}

TEST_F(SystemPosts, MailDailyRunAndEditMode)
{
    ctrl_write_setting(SETTING_EMAIL_LIST_PERFORMANCE, S("ops@example.com"));
    post(SESSION_ADMIN, { { "testemail", "1" } });
    post(SESSION_ADMIN, { { "midnight_event", "1" } });
    EXPECT_EQ(heard(), (std::vector<std::string>{ "mail ops@example.com|Test|This is a test email.|", "daily_run" }));
    // None of it for a domain administrator.
    heard().clear();
    post(SESSION_DOMAIN, { { "testemail", "1" } });
    post(SESSION_DOMAIN, { { "midnight_event", "1" } });
    EXPECT_TRUE(heard().empty());
    post(SESSION_ADMIN, { { "edit_texts", "1" }, { "editmode", "true" } });
    EXPECT_EQ(to_std(session_variable(find_http_session(*last), S("editmode"))), "true");
}

} // namespace
