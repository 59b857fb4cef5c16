// Domains and accounts: lookups, the type predicates, settings spread over
// `users` and the type tables, the rebuild of `cells`, and create_user.
#include "config/accounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_hooks.h"
#include "config/settings.h"
#include "core/files.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"
#include "store/row_file.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table_search.h"

namespace fs = std::filesystem;

namespace {


// Gives each test its own working directory, tables and two domains. SetUp and TearDown must stay
// a pair: the directory is entered and left by relative paths, and hooks and settings outlive a
// single test.
class Accounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Leftovers of an earlier run go first, since row files are read and checked by paths
        // relative to this directory, such as "users/<id>.xml".
        fs::remove_all("accounts");
        fs::create_directories("accounts");
        fs::current_path("accounts");
        build_tables();
        log_capture_all();
        // Only this domain carries the alias "localhost", which makes it the one that unknown
        // domain names fall back to in the tests below.
        local = add_domain("pbx.example", { "pbx.example", "Alias.Example", "localhost" });
        other = add_domain("other.example", { "other.example" });
    }
    void TearDown() override
    {
        // The hooks are global and several tests install their own, so they are emptied here;
        // otherwise a later test's setting changes would still call them. Setting 208 is emptied
        // for the same reason, as one test sets it to "false".
        config_hooks = config_services{};
        ctrl_write_setting(208, str());
        fs::current_path("..");
    }
    // Creates a domain row and one alias row per name, and returns the domain's id. Aliases are
    // stored lower-cased because find_domain lower-cases the name it is asked for and then
    // compares exactly: "Alias.Example" is stored as "alias.example" and so is found by
    // "ALIAS.example".
    int add_domain(const char* name, std::initializer_list<const char*> aliases)
    {
        int d = create_row(domains, false);
        set(domains, d, domains_name, S(name), true, false);
        for (const char* a : aliases) {
            int row = create_row(domain_alias, false);
            set(domain_alias, row, domain_alias_domain, str_from_int(d), false, false);
            set(domain_alias, row, domain_alias_name, to_lower(S(a)), true, false);
        }
        return d;
    }
    // Creates an account and returns its id. It passes skip_permission 1 and local_check 1, so "+"
    // names pass whatever setting 208 says and a "+" name used in another domain is no obstacle.
    int make(int domain, std::vector<const char*> names, const char* type)
    {
        std::vector<str> list;
        for (const char* n : names)
            list.push_back(S(n));
        str result = create_user(domain, 0, list, S(type), 1, 1);
        int id = to_int(result);
        // create_user returns either an id or an error word, so the raw text goes into the failure
        // message. The check doesn't stop the test, since gtest's ASSERT macros can't be used in a
        // function that returns a value.
        EXPECT_GT(id, 0) << to_std(result);
        return id;
    }
    int local = 0;
    int other = 0;
};

TEST_F(Accounts, FindDomainByAliasWithFallback)
{
    static const struct {
        const char* name;
        // True also for a name that no domain has, because the fall-back leads to the domain
        // aliased "localhost".
        bool local_domain;
    } rows[] = {
        { "pbx.example", true }, { "ALIAS.example", true }, { "other.example", false },
        { "OTHER.EXAMPLE", false }, { "unknown.example", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(find_domain(S(r.name)), r.local_domain ? local : other);
        // The exact form has no fall-back for the unknown name.
        EXPECT_EQ(find_domain_exact(S(r.name)),
                  equals_cstr(S(r.name), "unknown.example") ? 0 : find_domain(S(r.name)));
    }
    EXPECT_EQ(find_domain(str()), 0);
    EXPECT_EQ(find_domain_exact(str()), 0);
    // Without the "localhost" alias there is nothing left to fall back to, so the unknown name
    // that gave the local domain above must now give 0.
    int row = find_row(domain_alias, domain_alias_name.name, S("localhost"));
    delete_row(domain_alias, row);
    EXPECT_EQ(find_domain(S("unknown.example")), 0);
    EXPECT_EQ(to_std(domain_name(other)), "other.example");
    EXPECT_EQ(to_std(domain_name(99)), "");
}

TEST_F(Accounts, NamesPredicatesAndLookups)
{
    // The first name becomes the primary alias, which account_name and account_address show;
    // "Alice" is a further alias that only lookups use.
    int ext = make(local, { "40", "Alice" }, "extensions");
    int hoot = make(local, { "50" }, "hoots");
    EXPECT_EQ(to_std(account_name(ext)), "40");
    EXPECT_EQ(account_domain(ext), local);
    EXPECT_EQ(to_std(account_address(ext)), "40@pbx.example");
    // Any number at the domain, as a click-to-dial call's parties are made.
    EXPECT_EQ(to_std(domain_user_uri(local, S("+4930123"))), "<sip:+4930123@pbx.example>");
    EXPECT_TRUE(is_extension(ext));
    EXPECT_FALSE(is_hoot(ext));
    EXPECT_TRUE(is_hoot(hoot));
    EXPECT_FALSE(is_extension(0));
    EXPECT_FALSE(is_hoot(0));
    EXPECT_EQ(to_std(account_name(0)), "");
    EXPECT_EQ(account_domain(0), 0);

    EXPECT_EQ(find_account(local, S("ALICE")), ext);
    EXPECT_EQ(find_account(local, S("40")), ext);
    // Names belong to a domain: "40" exists in the local one only, and an account lookup doesn't
    // go on to other domains.
    EXPECT_EQ(find_account(other, S("40")), 0);
    set(users, ext, users_disabled, S("true"), true, false);
    // The alias row is still there; the disabled mark on the account alone makes the lookup give
    // 0.
    EXPECT_EQ(find_account(local, S("alice")), 0);
}

TEST_F(Accounts, TypePredicatesAndAddresses)
{
    typedef bool (*predicate)(int);
    static const struct {
        const char* type;
        predicate is;
    } types[] = {
        { "extensions", is_extension }, { "hoots", is_hoot },       { "attendants", is_attendant },
        { "ivrnodes", is_ivrnode },     { "conferences", is_conference }, { "acds", is_acd },
        { "hunts", is_hunt },
    };
    std::vector<int> ids;
    // Each account is named after its type, which gives seven distinct names and lets the address
    // table below look for "hunts".
    for (const auto& t : types)
        ids.push_back(make(local, { t.type }, t.type));
    for (size_t i = 0; i < std::size(types); i++) {
        SCOPED_TRACE(types[i].type);
        // Every predicate is tried on every account, so one that accepts a second type fails as
        // surely as one that misses its own.
        for (size_t j = 0; j < ids.size(); j++)
            EXPECT_EQ(types[i].is(ids[j]), i == j);
        EXPECT_FALSE(types[i].is(0));
    }
    int ext = make(other, { "41" }, "extensions");
    static const struct {
        const char* address;
        // The account id expected. -1 stands for the last entry of ids, the "hunts" account, whose
        // id is not known when the table is written.
        int want;
    } rows[] = {
        { "41@other.example", ext },  { "41@OTHER.example", ext }, { "41@@other.example", ext },
        { "41", 0 },                  // the "localhost" domain has no 41
        { "hunts@nowhere.example", -1 }, // falls back to the "localhost" domain
        { "hunts", 0 },               // no domain part: none to fall back from
        { "@other.example", 0 },      { "", 0 },
    };
    // "41@@other.example" finds the same account as a single '@' because the whole run is skipped;
    // an empty name before the '@' gives 0 even in an existing domain.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.address);
        EXPECT_EQ(find_account_by_address(S(r.address)), r.want < 0 ? ids.back() : r.want);
    }
}

TEST_F(Accounts, SettingsComeFromTheTypeRowThenUsers)
{
    int ext = make(local, { "41" }, "extensions");
    // The type row is made by hand and tied to the account through the `id` column of its `users`
    // row; get_account_setting follows that link to find "dnd".
    int row = create_row(extensions, true);
    set(users, ext, users_id, str_from_int(row), true, false);
    set(extensions, row, extensions_dnd, S("true"), true, false);
    set(users, ext, users_epid, S("e-1"), true, false);
    EXPECT_EQ(to_std(get_account_setting(ext, S("dnd"))), "true");
    EXPECT_EQ(to_std(get_account_setting(ext, S("epid"))), "e-1");
    EXPECT_EQ(to_std(get_account_setting(ext, S("no_such_column"))), "");
    // A column both declare reads from the type row.
    set(users, ext, users_dial_plan, S("from users"), true, false);
    set(extensions, row, extensions_dial_plan, S("from extensions"), true, false);
    EXPECT_EQ(to_std(get_account_setting(ext, S("dial_plan"))), "from extensions");

    // A write goes where a read would look: "location" lands in the `users` row, while "dnd" lands
    // in the type row.
    set_account_setting(ext, S("location"), S("berlin"));
    EXPECT_EQ(to_std(get(users, ext, users_location)), "berlin");
    set_account_setting(ext, S("dnd"), S("false"));
    EXPECT_EQ(to_std(get(extensions, row, extensions_dnd)), "false");
}

// What every call changes reaches the row file at the next flush, once
// per row and without fsync; the extension's settings are written at once
// and synced.
TEST_F(Accounts, CallStateIsWrittenLaterWithoutFsync)
{
    int ext = make(local, { "42" }, "extensions");
    int row = create_row(extensions, true);
    set(users, ext, users_id, str_from_int(row), true, false);
    std::string file = "extensions/" + std::to_string(row) + ".xml";
    // Empties the queue of waiting rows first, so that the counts returned by later flushes cover
    // only the changes made below.
    flush_deferred_rows();
    uint64_t before = file_sync_count();
    set_account_call_state(ext, S("call_return"), S("<sip:100@pbx.example>"));
    set_account_call_state(ext, S("avail"), S("1c7eda4623020000"));
    EXPECT_EQ(to_std(get_account_setting(ext, S("call_return"))), "<sip:100@pbx.example>");
    // The file may already exist from the row's creation, so what is checked is that the new value
    // has not reached it, although the read above already sees the change in memory.
    EXPECT_FALSE(fs::exists(file) && read_whole(file).find("<avail>") != std::string::npos);
    // Two columns were changed but both are in one row, so one row is counted.
    EXPECT_EQ(flush_deferred_rows(), 1);
    EXPECT_EQ(file_sync_count(), before);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_NE(read_whole(file).find("<avail>1c7eda4623020000</avail>"), std::string::npos);
    EXPECT_EQ(flush_deferred_rows(), 0);
    // A setting written in between takes the waiting value along, synced.
    set_account_call_state(ext, S("avail"), S("2"));
    // The whole row is written at once, so "avail" reaches the file together with "dnd" and needs
    // no flush of its own.
    set_account_setting(ext, S("dnd"), S("true"));
    EXPECT_GT(file_sync_count(), before);
    EXPECT_NE(read_whole(file).find("<avail>2</avail>"), std::string::npos);
    // Removing the file shows whether the next flush writes. The row is still in the queue and
    // counts as 1, but its value went out with the synced write, so the file must not come back.
    fs::remove(file);
    EXPECT_EQ(flush_deferred_rows(), 1);
    EXPECT_FALSE(fs::exists(file));
    // An unknown account or column leaves nothing waiting.
    set_account_call_state(9999, S("avail"), S("x"));
    set_account_call_state(ext, S("no_such_column"), S("x"));
    EXPECT_EQ(flush_deferred_rows(), 0);
}

int wakeups = 0;
std::string wakeup_value;
// Stands in for the wake-up service: counts the calls and keeps the last value, ignoring the
// account.
void on_wakeup(int, const str& value)
{
    wakeups++;
    wakeup_value = to_std(value);
}

TEST_F(Accounts, CellListsRebuildTheCellsRowsAlways)
{
    int ext = make(local, { "42" }, "extensions");
    int row = create_row(extensions, true);
    set(users, ext, users_id, str_from_int(row), true, false);
    // Entries may be separated by commas or blanks. "+4917012345" is on both lists but gets a
    // single row, with `cells_out` "true" from `cell_dis`; "+4930111" is only in `cell_in` and
    // gets "false". That makes three rows from four entries.
    set_account_setting(ext, S("cell_dis"), S("+4917012345, +4917099999"));
    set_account_setting(ext, S("cell_in"), S("+4930111 +4917012345"));
    resultset rows = find_rows(cells, cells_user.name, str_from_int(ext));
    std::vector<std::string> seen;
    for (resultset_iterator it = resultset_begin(rows); it.value >= 0; resultset_iterator_next(it))
        seen.push_back(to_std(get(cells, it.value, cells_number)) + " " +
                       to_std(get(cells, it.value, cells_out)));
    EXPECT_EQ(seen, (std::vector<std::string>{ "+4917012345 true", "+4917099999 true",
                                                "+4930111 false" }));
    // The same value again: no change to write, the rows still rebuilt.
    clear_table(cells);
    // The table was just emptied, so the three rows counted next can only come from this call,
    // even though the value is unchanged.
    set_account_setting(ext, S("cell_in"), S("+4930111 +4917012345"));
    EXPECT_EQ(count(cells, cells_user.name, str_from_int(ext)), 3);

    config_hooks.wakeup_changed = on_wakeup;
    set_account_setting(ext, S("wakeup"), S("0700"));
    EXPECT_EQ(wakeups, 1);
    EXPECT_EQ(wakeup_value, "0700");
    EXPECT_EQ(to_std(get(extensions, row, extensions_wakeup)), "0700");
}

TEST_F(Accounts, CreateUserErrorsWithTheirLines)
{
    // These two accounts hold the names that the table below collides with: "43" in the same
    // domain, and "+4930555" in the other one, which only a check over all domains finds.
    make(local, { "43" }, "extensions");
    make(other, { "+4930555" }, "extensions");
    ctrl_write_setting(208, S("false"));
    static const struct {
        std::vector<const char*> names;
        const char* type;
        int skip;
        int local_check;
        const char* result;
        // The log line expected, or nullptr where the row checks the result only. It separates the
        // cases that share "user_exists": a name in use and a "+" name refused by setting 208.
        const char* line;
    } rows[] = {
        { { "44" }, "faxes", 1, 1, "invalid_user_type", nullptr },
        { { "", " " }, "extensions", 1, 1, "no_username", "No username provided" },
        { { "43" }, "hunts", 1, 1, "user_exists", "Create user: The name 43 is already in use" },
        { { "+49 30 555" }, "extensions", 1, 0, "user_exists",
          "Create user: The name +4930555 is already in use" },
        { { "+4940777" }, "extensions", 0, 1, "user_exists", "No permission to setup +4940777" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.result);
        // Clears earlier lines so that a match must come from this row's call.
        clear_log();
        std::vector<str> names;
        for (const char* n : r.names)
            names.push_back(S(n));
        EXPECT_EQ(to_std(create_user(local, 0, names, S(r.type), r.skip, r.local_check)), r.result);
        if (r.line != nullptr) {
            EXPECT_TRUE(was_logged(r.line));
        }
    }
    // The local check looks in the domain only; the skip flag skips the
    // permission.
    std::vector<str> plus{ S("+4930555") };
    // The other domain has this number and setting 208 is still "false", yet the account is
    // created: local_check 1 ignores the other domain and skip_permission 1 ignores the setting.
    EXPECT_GT(to_int(create_user(local, 0, plus, S("extensions"), 1, 1)), 0);
}

TEST_F(Accounts, CreateUserAliasRows)
{
    // The names cover both alias types: "+49 30 1" and the six-digit "123456" become "did", while
    // the five-digit "12345" and "Bob" become "acc".
    std::vector<str> names{ S("+49 30 1"), S("12345"), S("123456"), S("Bob") };
    int id = to_int(create_user(local, 0, names, S("extensions"), 1, 1));
    ASSERT_GT(id, 0);
    EXPECT_EQ(to_std(get(users, id, users_type)), "extensions");
    EXPECT_EQ(to_int(get(users, id, users_domain)), local);
    int primary = to_int(get(users, id, users_alias));
    // The name is stored normalised for lookups, without blanks, while the display column keeps
    // the text as it was given.
    EXPECT_EQ(to_std(get(user_alias, primary, user_alias_name)), "+49301");
    EXPECT_EQ(to_std(get(user_alias, primary, user_alias_display)), "+49 30 1");
    static const struct {
        const char* name;
        const char* type;
    } rows[] = { { "+49301", "did" }, { "12345", "acc" }, { "123456", "did" }, { "bob", "acc" } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        int alias = find_row2(user_alias, user_alias_user.name, str_from_int(id),
                              user_alias_name.name, S(r.name));
        ASSERT_GT(alias, 0);
        EXPECT_EQ(to_std(get(user_alias, alias, user_alias_type)), r.type);
        EXPECT_EQ(to_int(get(user_alias, alias, user_alias_domain)), local);
    }
    EXPECT_TRUE(fs::exists("users/" + std::to_string(id) + ".xml"));
}

// What a changed extension setting tells the phones; an unchanged value
// tells nothing.
std::vector<std::string>& heard()
{
    static std::vector<std::string> lines;
    return lines;
}

TEST_F(Accounts, ChangedExtensionSettingsReachTheirHooks)
{
    int ext = make(local, { "42" }, "extensions");
    int named = make(local, { "43" }, "extensions");
    for (int a : { ext, named })
        set(users, a, users_id, str_from_int(create_row(extensions, true)), true, false);
    heard().clear();
    config_hooks.notify_new_voicemail = [](int account, int row) {
        heard().push_back("mwi " + std::to_string(account) + " " + std::to_string(row));
    };
    config_hooks.as_feature_event_body = [](int account, int dnd, int cfa, int cfb, int cfn, int row) {
        heard().push_back("feature " + std::to_string(account) + " " + std::to_string(dnd) +
                          std::to_string(cfa) + std::to_string(cfb) + std::to_string(cfn) + " " +
                          std::to_string(row));
    };
    // The body is derived from the account, so the text shows whom it was made for: account 7
    // would give "700", which the table writes as the id followed by "00".
    config_hooks.mwi_notify_body = [](int account) { return str_from_int(account * 100); };
    config_hooks.send_mwi_notify = [](int account, int row, const str& event, const str& type, const str& body) {
        heard().push_back("send " + std::to_string(account) + " " + std::to_string(row) + " " + to_std(event) +
                          " " + to_std(type) + " " + to_std(body));
    };
    const std::string e = std::to_string(ext), n = std::to_string(named);
    static const struct {
        const char* column;
        const char* value;
        // For a feature event the four digits are the dnd, cfa, cfb and cfn flags and the last
        // number is the row: "1000 0" means dnd alone, row 0. Reason and timeout columns raise the
        // flag of the feature they belong to.
        std::string want; // "" when nothing is heard
    } rows[] = {
        { "vm_indicator", "1/0 (0/0)", "mwi " + e + " 0" },
        { "vm_indicator", "1/0 (0/0)", "" },
        { "dnd", "true", "feature " + e + " 1000 0" },
        { "dnd_reason", "away", "feature " + e + " 1000 0" },
        { "dnd_cust_reason", "x", "feature " + e + " 1000 0" },
        { "cfa", "200", "feature " + e + " 0100 0" },
        { "cfb", "201", "feature " + e + " 0010 0" },
        { "cfb", "201", "" },
        { "cfn", "202", "feature " + e + " 0001 0" },
        { "cfn_timeout", "20", "feature " + e + " 0001 0" },
        { "cfr", "43", "send " + n + " 0 message-summary application/simple-message-summary " + n + "00" },
        // Emptied: the account it named until now loses the lamp.
        { "cfr", "", "send " + n + " 0 message-summary application/simple-message-summary " + n + "00" },
        { "cfr", "nobody", "" },
    };
    // The rows build on each other, since the account keeps its values between them. A repeated
    // value expects silence only because the row before set it, so the order matters.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.column) + "=" + r.value);
        heard().clear();
        set_account_setting(ext, S(r.column), S(r.value));
        EXPECT_EQ(heard(), r.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{ r.want });
    }
}

} // namespace

namespace {

std::vector<std::string> forgotten;

TEST_F(Accounts, DeviceNoAccountUsesLeavesTheDiscoveredPhones)
{
    forgotten.clear();
    // The hook gets the MAC as six raw bytes, not as the hex text that set_account_macs takes.
    config_hooks.forget_device = [](const str& raw) { forgotten.push_back(to_std(raw)); };
    int a = make(local, { "40" }, "extensions");
    int b = make(local, { "41" }, "extensions");
    // Both spellings normalise to "000413AABBCC", so the two accounts share one device.
    set_account_macs(a, local, { S("00:04:13:aa:bb:cc") });
    set_account_macs(b, local, { S("000413AABBCC") });
    // Still used by the other account: kept.
    set_account_macs(a, local, {});
    EXPECT_TRUE(forgotten.empty());
    // The last account leaves the device, and only now is the hook called, once.
    set_account_macs(b, local, {});
    // The length 6 is needed because the first byte is zero; built from the literal alone, the
    // string would end there and be empty.
    EXPECT_EQ(forgotten, std::vector<std::string>{ std::string("\x00\x04\x13\xaa\xbb\xcc", 6) });
}

} // namespace
