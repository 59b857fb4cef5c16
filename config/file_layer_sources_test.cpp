// Tests of the file layer with the table store and the account names under
// it: the order of its sources (user, domain and system copies in
// "webpages", the five directories as setting 114 allows, the built-in
// copies), the names that stay inside the directories, the log lines, and
// "helplinks.txt".
#include "core/file_layer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "config/accounts.h"
#include "core/dictionary.h"
#include "core/setting_test_util.h"
#include "core/test_util.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "store/schema_tables.h"
#include "store/store_install.h"
#include "store/table.h"


namespace fs = std::filesystem;

namespace {

using std::string;

str S(const string& s) { return from_std(s); }

const int DOMAIN = 3;
const int USER = 7;

void put(const string& path, const string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

int add_webpage(const string& name, const string& domain, const string& user,
                const string& content, const string& timestamp)
{
    int id = create_row(webpages, false);
    set(webpages, id, S("name"), S(name), false, false);
    set(webpages, id, S("domain"), S(domain), false, false);
    set(webpages, id, S("user"), S(user), false, false);
    set(webpages, id, S("content"), S(content), false, false);
    set(webpages, id, S("timestamp"), S(timestamp), false, false);
    return id;
}

// "Mon, D YYYY hh:mm:ss GMT", the day without a leading zero.
bool has_file_time_form(const string& t)
{
    string shape;
    for (char c : t)
        shape += isdigit(static_cast<unsigned char>(c)) ? '9' : isalpha(static_cast<unsigned char>(c)) ? 'a' : c;
    if (t.size() > 5 && t[5] == '0')
        return false;
    return shape == "aaa, 9 9999 99:99:99 aaa" || shape == "aaa, 99 9999 99:99:99 aaa";
}

void set_http_content(const char* value)
{
    test_setting_write(SETTING_HTTP_CONTENT, S(value), false);
}

// The WEBSERVER lines that f logged, globally and in the domain's own log.
struct logged {
    std::vector<string> global;
    std::vector<string> domain;
};

std::vector<string> store_lines(log_store& store)
{
    std::vector<string> lines;
    for (const log_node* n = store.entries.head; n != nullptr; n = n->next)
        lines.push_back(to_std(n->entry.text));
    return lines;
}

template <class F>
logged lines_logged_by(F f)
{
    logging_active = 1;
    set_log_level(LOG_WEBSERVER, S("9"));
    set_log_length(-1);
    set_domain_log_level(DOMAIN, LOG_WEBSERVER, S("9"));
    set_domain_log_length(DOMAIN, 500);
    static int serial = 0;
    // A line of its own closes any fold of repeats still open.
    str marker = S("marker " + std::to_string(++serial));
    log_add_message_global(LOG_WEBSERVER, 1, DOMAIN, marker, empty_str);
    log_add_message_domain(LOG_WEBSERVER, 1, DOMAIN, marker, empty_str);
    clear_log();
    clear_log_domain(DOMAIN);
    f();
    marker = S("marker " + std::to_string(++serial));
    log_add_message_global(LOG_WEBSERVER, 1, DOMAIN, marker, empty_str);
    log_add_message_domain(LOG_WEBSERVER, 1, DOMAIN, marker, empty_str);
    logged out;
    mutex_lock(log_mutex, "lines_logged_by", 1);
    out.global = store_lines(global_log());
    out.domain = store_lines(domain_log(DOMAIN));
    mutex_unlock(log_mutex, "lines_logged_by", 2);
    out.global.pop_back();
    out.domain.pop_back();
    return out;
}

// Every test starts with empty directories, no rows, no built-in files
// and the default setting "none".
class FileLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all("layer");
        set_admin_dir(S("layer/admin"));
        set_user_dir(S("layer/user"));
        set_pnp_dir(S("layer/pnp"));
        set_js_dir(S("layer/js"));
        set_email_dir(S("layer/email"));
        store_install();
        file_layer_name_hooks = { domain_name, account_name };
        for (const char* column : { "name", "domain", "user", "content", "timestamp" })
            add_column(webpages, S(column), false, false);
        add_column(domains, S("name"), false, false);
        // In the schema's order: the accessors use its column constants.
        add_column(users, S("alias"), false, false);
        for (const char* column : { "user", "domain", "name" })
            add_column(user_alias, S(column), false, false);
        clear_table(webpages);
        clear_table(domains);
        clear_table(users);
        clear_table(user_alias);
        set(domains, DOMAIN, S("name"), S("example.com"), false, false);
        set(users, USER, S("alias"), S("12"), false, false);
        set(user_alias, 12, S("name"), S("alice"), false, false);
        builtin_files.clear();
        set_http_content("none");
        test_setting_write(SETTING_APP_DOC, empty_str, false);
    }

    static string find(const string& name, int domain, int user, string* timestamp = nullptr)
    {
        str ts;
        string content = to_std(find_file(S(name), ts, domain, user));
        if (timestamp != nullptr)
            *timestamp = to_std(ts);
        return content;
    }
};

} // namespace

TEST_F(FileLayer, FindsLayersInOrder)
{
    const string name = "page.htm";
    add_webpage(name, "3", "7", "user copy", "ts-user");
    add_webpage(name, "3", "", "domain copy", "ts-domain");
    add_webpage(name, "", "", "system copy", "ts-system");
    add_webpage(name, "4", "", "other domain", "ts-other");
    put("layer/admin/page.htm", "disk copy");
    struct timespec times[2] = { { 1234567890, 0 }, { 1234567890, 0 } };
    ASSERT_EQ(utimensat(AT_FDCWD, "layer/admin/page.htm", times, 0), 0);
    builtin_files[S(name)] = S("built-in copy");
    set_http_content("plain");

    struct step {
        const char* content;
        const char* timestamp;
        std::vector<string> global;
        std::vector<string> domain;
    };
    const step steps[] = {
        { "user copy", "ts-user", { "Load modified file page.htm for user alice" },
          { "Load modified file page.htm for user alice" } },
        { "domain copy", "ts-domain", { "Load modified file page.htm from domain" },
          { "Load modified file page.htm from domain" } },
        { "system copy", "ts-system", { "Load modified file page.htm" },
          { "Load modified file page.htm" } },
        { "disk copy", "Feb, 13 2009 23:31:30 GMT",
          { "Load file page.htm from the admin directory" },
          { "Load file page.htm from the admin directory" } },
        { "built-in copy", nullptr, {}, {} },
        { "", "", {}, {} },
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
        const step& s = steps[i];
        SCOPED_TRACE(s.content);
        string content, timestamp;
        logged lines = lines_logged_by([&] { content = find(name, DOMAIN, USER, &timestamp); });
        EXPECT_EQ(content, s.content);
        if (s.timestamp != nullptr) {
            EXPECT_EQ(timestamp, s.timestamp);
        } else {
            // The build time, in the form that file times have.
            EXPECT_TRUE(has_file_time_form(timestamp)) << timestamp;
        }
        EXPECT_EQ(lines.global, s.global);
        EXPECT_EQ(lines.domain, s.domain);
        // Peel the source that answered.
        if (i < 3) {
            delete_file(S(name), i < 2 ? DOMAIN : 0, i < 1 ? USER : 0);
        } else if (i == 3) {
            set_http_content("none");
        } else if (i == 4) {
            builtin_files.clear();
        }
    }
    EXPECT_FALSE(system_has_web_file(S(name)));
    EXPECT_FALSE(domain_has_web_file(S(name), DOMAIN));
    EXPECT_TRUE(domain_has_web_file(S(name), 4));
}

TEST_F(FileLayer, LevelsBelowTheCallerAreSkipped)
{
    add_webpage("a.htm", "3", "", "domain copy", "t");
    add_webpage("a.htm", "", "", "system copy", "t");
    // Without a domain only the system copy counts; without a user the
    // user copies of the domain do not.
    add_webpage("b.htm", "3", "7", "user copy", "t");
    EXPECT_EQ(find("a.htm", 0, USER), "system copy");
    EXPECT_EQ(find("a.htm", DOMAIN, 0), "domain copy");
    EXPECT_EQ(find("b.htm", DOMAIN, 0), "");
    EXPECT_EQ(find("b.htm", 0, 0), "");
    EXPECT_TRUE(user_has_web_file(S("b.htm"), DOMAIN, USER));
    EXPECT_FALSE(user_has_web_file(S("b.htm"), 4, USER));

    // A user without a copy of its own: deleting for it leaves the domain's.
    delete_file(S("a.htm"), DOMAIN, 8);
    EXPECT_TRUE(domain_has_web_file(S("a.htm"), DOMAIN));
    EXPECT_EQ(find("a.htm", DOMAIN, 8), "domain copy");
}

TEST_F(FileLayer, SettingDecidesWhichFoldersAreRead)
{
    put("layer/admin/example.com/alice/p.htm", "alice's");
    put("layer/admin/example.com/p.htm", "domain's");
    put("layer/admin/p.htm", "plain");
    static const struct {
        const char* setting;
        int domain, user;
        const char* want;
    } rows[] = {
        { "all", DOMAIN, USER, "alice's" }, { "all", DOMAIN, 0, "domain's" },
        { "all", 0, 0, "plain" },           { "all", DOMAIN, 8, "domain's" },
        { "some", DOMAIN, USER, "plain" },  { "", DOMAIN, USER, "plain" },
        { "none", DOMAIN, USER, "" },       { "None", 0, 0, "plain" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(string(r.setting) + " " + std::to_string(r.domain) + "/" +
                     std::to_string(r.user));
        set_http_content(r.setting);
        EXPECT_EQ(find("p.htm", r.domain, r.user), r.want);
    }
}

TEST_F(FileLayer, WebSourcesWithoutASession)
{
    // What find_file would give anyone (other levels, other folders) next
    // to what a client without a session may read.
    put("layer/admin/example.com/alice/p.htm", "alice's");
    put("layer/admin/example.com/p.htm", "domain's");
    put("layer/admin/css/site.css", "css");
    put("layer/user/js/app.js", "script of the pages");
    put("layer/admin/lang/de.json", "not an asset folder");
    put("layer/js/css/x.css", "script folder");
    put("layer/pnp/css/y.css", "provisioning folder");
    put("layer/email/css/z.css", "e-mail folder");
    add_webpage("sys.htm", "", "", "\xEF\xBB\xBFsystem copy", "ts-system");
    add_webpage("dom.htm", "3", "", "domain copy", "ts");
    add_webpage("usr.htm", "3", "7", "user copy", "ts");
    builtin_files[S("welcome.htm")] = S("built-in");
    set_http_content("all");
    static const struct {
        const char* name;
        const char* want;  // null: refused
    } rows[] = {
        { "css/site.css", "css" },         { "js/app.js", "script of the pages" },
        { "sys.htm", "system copy" },      { "welcome.htm", "built-in" },
        { "example.com/p.htm", nullptr },  { "example.com/alice/p.htm", nullptr },
        { "lang/de.json", nullptr },       { "css/x.css", nullptr },
        { "css/y.css", nullptr },          { "css/z.css", nullptr },
        { "dom.htm", nullptr },            { "usr.htm", nullptr },
        { "css", nullptr },                { "css/../example.com/p.htm", nullptr },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        str timestamp = S("old"), content = S("old");
        EXPECT_EQ(find_web_source_file(S(r.name), timestamp, content), r.want != nullptr);
        EXPECT_EQ(to_std(content), r.want != nullptr ? r.want : "");
        if (r.want == nullptr) {
            EXPECT_EQ(to_std(timestamp), "");
        }
    }
    EXPECT_EQ(find("example.com/alice/p.htm", 0, 0), "alice's") << "the layer itself serves it";
    set_http_content("none");
    str timestamp, content;
    EXPECT_FALSE(find_web_source_file(S("css/site.css"), timestamp, content));
    EXPECT_TRUE(find_web_source_file(S("sys.htm"), timestamp, content));
    EXPECT_EQ(to_std(timestamp), "ts-system");
}

TEST_F(FileLayer, DomainAndAccountNamesStayInside)
{
    set_http_content("all");
    put("layer/admin/p.htm", "plain");
    put("layer/p.htm", "outside");
    put("layer/admin/ok/p.htm", "ok's");
    static const struct {
        const char* domain_name;
        const char* account_name;
        const char* want;
    } rows[] = {
        { "..", "", "plain" },    { "../admin/ok", "", "plain" }, { ".hidden", "", "plain" },
        { "/etc", "", "plain" },  { "ok", "..", "ok's" },       { "ok", "../..", "ok's" },
        { "", "x", "plain" },     { "ok", "", "ok's" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(string(r.domain_name) + "/" + r.account_name);
        set(domains, DOMAIN, S("name"), S(r.domain_name), false, false);
        set(user_alias, 12, S("name"), S(r.account_name), false, false);
        EXPECT_EQ(find("p.htm", DOMAIN, USER), r.want);
    }
}

TEST_F(FileLayer, NeverReadsUnsafeNamesFromDisk)
{
    set_http_content("plain");
    put("layer/x", "outside");
    put("layer/admin/.hidden", "hidden");
    put("layer/admin/a", "a");
    put("layer/admin/sub/.secret", "secret");
    static const string names[] = {
        "../x", "/etc/hostname", ".hidden", string("a\0", 2), string("\0a", 2), "sub/.secret",
        "..\\x", "sub/../a",
    };
    for (const string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(find(name, DOMAIN, USER), "");
        str ts, content;
        EXPECT_FALSE(load_file(0, S(name), S(name), ts, content));
        // The table and the built-in copies may still answer for the name.
        builtin_files[S(name)] = S("built-in");
        EXPECT_EQ(find(name, 0, 0), "built-in");
        add_webpage(name, "", "", "row", "t");
        EXPECT_EQ(find(name, 0, 0), "row");
    }
    EXPECT_EQ(find("a", 0, 0), "a");
}

TEST_F(FileLayer, DirectoriesInOrderAndEmptyFilesDoNotHide)
{
    set_http_content("plain");
    static const struct {
        const char* dir;
        const char* line;
    } rows[] = {
        { "admin", "Load file f.htm from the admin directory" },
        { "user", "Load file f.htm from the user directory" },
        { "pnp", "Load file f.htm from the PnP directory" },
        { "js", "Load file f.htm from the JS directory" },
        { "email", "Load file f.htm from the email directory" },
    };
    // Fill the directories from the back, so each step adds one in front.
    for (int i = 4; i >= 0; i--) {
        SCOPED_TRACE(rows[i].dir);
        put(string("layer/") + rows[i].dir + "/f.htm", rows[i].dir);
        put(string("layer/") + rows[i].dir + "/e.htm", "");
        put(string("layer/email/e.htm"), "last");
        string content;
        logged lines = lines_logged_by([&] { content = find("f.htm", 0, 0); });
        EXPECT_EQ(content, rows[i].dir);
        EXPECT_EQ(lines.global, std::vector<string>{ rows[i].line });
        EXPECT_TRUE(lines.domain.empty());
        EXPECT_EQ(find("e.htm", 0, 0), "last");
    }
}

TEST_F(FileLayer, ByteOrderMarkGoesOnlyInFindFile)
{
    const string bom = "\xef\xbb\xbf";
    builtin_files[S("bom.txt")] = S(bom + "text");
    builtin_files[S("bom2.txt")] = S(bom + bom + "x");
    str ts;
    EXPECT_EQ(to_std(get_file2(S("bom.txt"), ts, 0, 0)), bom + "text");
    EXPECT_EQ(find("bom.txt", 0, 0), "text");
    EXPECT_EQ(find("bom2.txt", 0, 0), bom + "x");
    EXPECT_EQ(to_std(find_system_file(S("bom.txt"))), "text");
    EXPECT_EQ(to_std(load_default_web_file(S("bom.txt"), 0)), "text");
}

TEST_F(FileLayer, DefaultWebFileIsTheLevelAbove)
{
    add_webpage("d.htm", "3", "7", "user copy", "t");
    add_webpage("d.htm", "3", "", "domain copy", "t");
    add_webpage("d.htm", "", "", "system copy", "t");
    add_webpage("s.htm", "", "", "system copy", "t");
    builtin_files[S("d.htm")] = S("built-in");
    builtin_files[S("s.htm")] = S("built-in");
    EXPECT_EQ(to_std(load_default_web_file(S("d.htm"), DOMAIN)), "domain copy");
    EXPECT_EQ(to_std(load_default_web_file(S("s.htm"), DOMAIN)), "system copy");
    // The system's own default is what ships: no table look-up at all.
    EXPECT_EQ(to_std(load_default_web_file(S("d.htm"), 0)), "built-in");

    set_http_content("all");
    put("layer/admin/example.com/disk.htm", "domain folder");
    put("layer/admin/disk.htm", "plain");
    EXPECT_EQ(to_std(load_default_web_file(S("disk.htm"), DOMAIN)), "domain folder");
    EXPECT_EQ(to_std(load_default_web_file(S("disk.htm"), 0)), "plain");

    string miss;
    logged lines = lines_logged_by(
        [&] { miss = to_std(load_default_web_file(S("missing.htm"), DOMAIN)); });
    EXPECT_EQ(miss, "");
    EXPECT_EQ(lines.global, std::vector<string>{ "Web Server: Default file missing.htm not found" });
    EXPECT_EQ(lines.domain, lines.global);
}

TEST_F(FileLayer, HelpLinksAndLanguageFolders)
{
    EXPECT_EQ(to_std(localized_file_path(S("Manual"), S("de"), false)), "");
    builtin_files[S("helplinks.txt")] = S(
        "# help links\r\n"
        "Manual: manual.htm\r\n"
        "  FAQ : faq.htm  \n"
        "\n"
        "path: docs-de/ de\r"
        "path: docs-en/\n"
        "nocolon\n"
        ": no name\n"
        "manual: manual-v2.htm\n");
    load_language_config();
    static const struct {
        const char* name;
        const char* language;
        bool with_folder;
        const char* want;
    } rows[] = {
        { "MANUAL", "de", false, "manual-v2.htm" },
        { "faq", "de", true, "docs-de/faq.htm" },
        { "faq", "fr", true, "docs-en/faq.htm" },
        { "nocolon", "en", false, "" },
        { "missing", "de", true, "" },
        { "path", "de", false, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(to_std(localized_file_path(S(r.name), S(r.language), r.with_folder)), r.want);
    }
    EXPECT_EQ(to_std(language_folder(S("de"))), "docs-de");
    EXPECT_EQ(to_std(language_folder(S("xx"))), "docs-en");

    // A reload rebuilds the links but keeps the folders seen before.
    builtin_files[S("helplinks.txt")] = S("other: o.htm\npath: docs-fr fr\n");
    load_language_config();
    EXPECT_EQ(to_std(localized_file_path(S("faq"), S("de"), false)), "");
    EXPECT_EQ(to_std(localized_file_path(S("other"), S("fr"), false)), "o.htm");
    EXPECT_EQ(to_std(language_folder(S("de"))), "docs-de");
    EXPECT_EQ(to_std(language_folder(S("fr"))), "docs-fr");

    test_setting_write(SETTING_APP_DOC, S("/opt/doc/"), false);
    EXPECT_EQ(to_std(language_folder(S("de"))), "/opt/doc");
}
