// Resetting an extension for its next user: what goes, what the keep flag
// brings back, what other accounts keep, and the change-log entry.
#include "config/accounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_hooks.h"
#include "core/files.h"
#include "core/http_session.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"
#include "store/domain_export.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/row_file.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table_search.h"

namespace fs = std::filesystem;

namespace {

// The fixture's hooks append here in the order they are called. Their lambdas capture nothing, so
// the list is a function static they can reach by name.
std::vector<std::string>& heard()
{
    static std::vector<std::string> list;
    return list;
}

// Gives each test an emptied working directory, rebuilt tables, one domain and two hooks replaced
// by recorders. SetUp changes the directory before it calls build_tables, so that relative paths
// used from then on land inside it.
class ResetExtension : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TearDown leaves the directory behind, so the files of the previous test are removed
        // here.
        fs::remove_all("reset_extension");
        fs::create_directories("reset_extension/recordings");
        fs::current_path("reset_extension");
        build_tables();
        log_capture_all();
        // These two tables are emptied explicitly: LeavesOtherAccountsAlone expects no change-log
        // row at all, and the reset test counts calls and log entries.
        paged_delete_all_rows(cdre);
        paged_delete_all_rows(extlog);
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        int alias = create_row(domain_alias, false);
        set(domain_alias, alias, domain_alias_domain, str_from_int(domain), false, false);
        set(domain_alias, alias, domain_alias_name, S("pbx.example"), true, false);
        heard().clear();
        config_hooks.delete_account_messages = [](int account) {
            heard().push_back("messages " + std::to_string(account));
        };
        config_hooks.mark_adrbook_changed = [](int account) { heard().push_back("adrbook " + std::to_string(account)); };
    }
    void TearDown() override
    {
        // Puts the default hooks back, since other test files of the folder share this program and
        // must not reach the recorders.
        config_hooks = config_services{};
        // Without this the relative path in the next SetUp would point inside the current test
        // directory.
        fs::current_path("..");
    }
    // An extension with everything a guest leaves behind.
    int used_extension(const char* name)
    {
        int account = to_int(create_user(domain, 0, { S(name) }, S("extensions"), 1, 1));
        // The number of this row goes into users_id, the link that reset_extension follows;
        // without it the reset would return at once.
        int row = create_row(extensions, true);
        set(users, account, users_id, str_from_int(row), true, false);
        static const struct { const char* column; const char* value; } columns[] = {
            { "password", "sip-secret" }, { "web_pass", "web-secret" }, { "mb_pin", "8642" },
            { "euse", "true" },           { "max_regs", "3" },          { "first_name", "Ann" },
            { "cfa", "555" },             { "name_use", "true" },       { "personal_greetings", "1 2" },
        };
        for (const auto& c : columns)
            set(extensions, row, S(c.column), S(c.value), false, false);
        write_row(extensions, row, true);
        // These files match the "1 2" stored in personal_greetings, the list through which the
        // reset finds the greeting files.
        for (const char* greeting : { "1", "2" })
            write_file(S("RIFF"), personal_greeting_path(account, S(greeting)));
        write_file(S("RIFF"), name_recording_path(account));
        int entry = create_row(adrbook, false);
        set(adrbook, entry, adrbook_user, str_from_int(account), true, false);
        for (int i = 0; i < 2; i++) {
            int cdr = paged_create_row(cdre, false);
            paged_set(cdre, cdr, cdre_u.name, str_from_int(account), false);
            paged_write_row(cdre, cdr);
        }
        return account;
    }
    int domain = 0;
};

// Runs the same reset once with the keep flag and once without, each time on a new extension
// beside an equally filled neighbour, so that a deletion reaching too far shows up as well.
TEST_F(ResetExtension, ClearsTheGuestsDataAndKeepsCredentialsOnlyWhenAsked)
{
    static const struct {
        int keep;
        const char* password;
        const char* web_pass;
        const char* mb_pin;
        const char* euse;
        const char* max_regs;
    } rows[] = {
        { 1, "sip-secret", "web-secret", "8642", "true", "3" },
        { 0, "", "", "", "", "" },
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.keep);
        heard().clear();
        // Names must differ between rounds because both use one domain: first 200 with neighbour
        // 30200, then 201 with neighbour 30201.
        std::string name = "20" + std::to_string(n++);
        int account = used_extension(name.c_str());
        int neighbour = used_extension(("30" + name).c_str());
        http_session session;
        session.variables[S("ipadr")] = S("192.0.2.7");
        session.variables[S("login_name")] = S("front-desk");

        reset_extension(account, session, r.keep);

        int row = to_int(get(users, account, users_id));
        EXPECT_EQ(to_std(get(extensions, row, extensions_password)), r.password);
        EXPECT_EQ(to_std(get(extensions, row, extensions_web_pass)), r.web_pass);
        EXPECT_EQ(to_std(get(extensions, row, extensions_mb_pin)), r.mb_pin);
        EXPECT_EQ(to_std(get(extensions, row, extensions_euse)), r.euse);
        EXPECT_EQ(to_std(get(extensions, row, extensions_max_regs)), r.max_regs);
        // Expected empty in both rounds: reset_extension restores none of these columns, and it
        // blanks name_use once more after the restore.
        for (const char* cleared : { "first_name", "cfa", "name_use", "personal_greetings" })
            EXPECT_EQ(to_std(get(extensions, row, S(cleared))), "") << cleared;
        for (const char* greeting : { "1", "2" })
            EXPECT_FALSE(file_exists(personal_greeting_path(account, S(greeting))));
        EXPECT_FALSE(file_exists(name_recording_path(account)));
        EXPECT_EQ(resultset_size(find_rows(adrbook, adrbook_user.name, str_from_int(account))), 0u);
        EXPECT_EQ(resultset_size(paged_find_rows(cdre, cdre_u.name, str_from_int(account))), 0u);
        // The whole list is compared, so order and number count too: the message hook runs first,
        // from drop_personal_data, and each hook runs exactly once.
        std::vector<std::string> want = { "messages " + std::to_string(account), "adrbook " + std::to_string(account) };
        EXPECT_EQ(heard(), want);

        // The neighbour keeps all of his.
        int other_row = to_int(get(users, neighbour, users_id));
        EXPECT_EQ(to_std(get(extensions, other_row, extensions_first_name)), "Ann");
        EXPECT_TRUE(file_exists(name_recording_path(neighbour)));
        EXPECT_EQ(resultset_size(paged_find_rows(cdre, cdre_u.name, str_from_int(neighbour))), 2u);
        EXPECT_EQ(resultset_size(find_rows(adrbook, adrbook_user.name, str_from_int(neighbour))), 1u);

        // The stored row file holds the reset values too.
        build_tables();
        // Looked up again because the tables were just rebuilt.
        row = to_int(get(users, account, users_id));
        EXPECT_EQ(to_std(get(extensions, row, extensions_password)), r.password);
        EXPECT_EQ(to_std(get(extensions, row, extensions_first_name)), "");

        resultset log = paged_find_rows(extlog, extlog_u.name, str_from_int(account));
        // ASSERT stops the test here, because the checks below need an entry to read.
        ASSERT_EQ(resultset_size(log), 1u);
        int entry = resultset_first(log);
        EXPECT_EQ(to_std(paged_get(extlog, entry, extlog_m.name)), "Reset extension");
        EXPECT_EQ(to_std(paged_get(extlog, entry, extlog_a.name)), "192.0.2.7");
        EXPECT_EQ(to_std(paged_get(extlog, entry, extlog_w.name)), "front-desk");
    }
}

TEST_F(ResetExtension, LeavesOtherAccountsAlone)
{
    int hunt = to_int(create_user(domain, 0, { S("500") }, S("hunts"), 1, 1));
    http_session session;
    // Zero, a negative number, a number no account here has, and an existing account of another
    // type: extension_row gives 0 for each, so the reset returns before it calls a hook or logs
    // anything, even with the keep flag set.
    for (int account : { 0, -3, 999, hunt })
        reset_extension(account, session, 1);
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(paged_first(extlog), 0);
}

} // namespace
