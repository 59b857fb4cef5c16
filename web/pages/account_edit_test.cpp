// The account edit form: hints, secrets drawn anew, the field loop and the
// limits of the "table:column:attribute" fields by level.
#include <gtest/gtest.h>

#include "config/accounts.h"
#include "core/dictionary.h"
#include "core/http_session.h"
#include "store/row_file.h"
#include "store/table_search.h"
#include "web/pages/account_edit.h"
#include "web/pages/pages_test_util.h"
#include "web/server/http_sessions.h"

namespace {

// Fixture with four accounts: extensions 41 and 42 and hunt group 50 in the request's domain, and
// a second extension 41 in another domain. The equal names make sure a test tells the two apart by
// account number and domain, not by name. A test builds a session with as(), posts fields with
// edit() and reads the stored result back with of(); the session is passed by value, so nothing
// the form does to it carries over to the next post.
class AccountEdit : public pages_test::PagesTest {
protected:
    void SetUp() override
    {
        PagesTest::SetUp();
        ext = account("41");
        other_ext = account("42");
        hunt = account("50", "hunts");
        foreign_domain = add_domain("other.example");
        foreign = account("41", "extensions", foreign_domain);
    }
    // Sets "id" and "login_id" to the same account, so the session edits itself; a test for a user
    // at somebody else's account overwrites "login_id" afterwards. "location" is set only when not
    // 0 and is the attribute the linked fields name as their row.
    http_session as(int level, int id, int location = 0)
    {
        http_session s;
        s.level = level;
        s.variables[str_from_cstr("domain")] = str_from_int(domain);
        s.variables[str_from_cstr("id")] = str_from_int(id);
        s.variables[str_from_cstr("login_id")] = str_from_int(id);
        if (location != 0)
            s.variables[str_from_cstr("location")] = str_from_int(location);
        return s;
    }
    // The fields land in a map, so their order in a test has no effect and a name given twice
    // keeps its last value. The request's domain is the fixture's in each call, whatever account
    // the session names.
    void edit(http_session s, std::vector<std::pair<const char*, const char*>> fields)
    {
        std::map<str, str> form;
        for (const auto& [name, value] : fields)
            form[str_from_cstr(name)] = str_from_cstr(value);
        edit_account_form(s, domain, form);
    }
    std::string of(int account, const char* column) { return to_std(get_account_setting(account, str_from_cstr(column))); }
    int ext = 0, other_ext = 0, hunt = 0, foreign_domain = 0, foreign = 0;
};

TEST_F(AccountEdit, HintsAndSecrets)
{
    set_account_setting(ext, str_from_cstr("password"), str_from_cstr("old"));
    // "dnd" is listed in the hint but not posted, while "call_waiting" is posted empty; the pair
    // separates an unsent box from a sent empty one.
    edit(as(SESSION_DOMAIN, ext), { { "check_hint", "false dnd call_waiting" },
                                    { "call_waiting", "" },
                                    { "password", "*" },
                                    { "mb_pin", "*" },
                                    { "alias_hint", "names:x" },
                                    { "names", "41 4141" } });
    EXPECT_EQ(of(ext, "dnd"), "false") << "unsent check box gets the default";
    EXPECT_EQ(of(ext, "call_waiting"), "") << "a sent empty one stays empty";
    // The drawn values are random, so only their lengths are checked. 16 rules out both the old
    // value (3 characters) and a literally stored "*" (1 character).
    EXPECT_EQ(of(ext, "password").size(), 16u);
    EXPECT_EQ(of(ext, "mb_pin").size(), 10u);
    // The hint's part before the colon names the field that holds the alias list, and its
    // blank-separated second name must now lead to the account.
    EXPECT_EQ(find_account(domain, str_from_cstr("4141")), ext);

    // A hunt group's "*" is a value like any other.
    table& hunts_table = table_by_name(str_from_cstr("hunts"));
    // Runs only when the hunts table has such a column; without it there is nothing to store and
    // the check is left out.
    if (column_index(hunts_table, str_from_cstr("password")) >= 0) {
        edit(as(SESSION_DOMAIN, hunt), { { "password", "*" } });
        EXPECT_EQ(of(hunt, "password"), "*");
    }
}

TEST_F(AccountEdit, LinkedFieldsByLevel)
{
    // The extension's row in its type table, whose number need not equal the account number.
    int own_row = to_int(get(users, ext, users_id));
    // Each row posts one linked field. The column is given again on its own because the result is
    // read straight from the table, and location_of picks the account whose row the field aims at.
    static const struct {
        const char* what;
        int level;
        const char* field;
        int location_of;  // 0: ext, 1: other_ext, 2: foreign account
        const char* column;
        bool written;
    } rows[] = {
        { "user, own users row, not a portal setting", SESSION_USER, "users:department:location", 0, "department", false },
        { "user, own privilege", SESSION_USER, "extensions:access_level:location", 0, "access_level", false },
        { "user, another account", SESSION_USER, "users:department:location", 1, "department", false },
        { "user, own domain column", SESSION_USER, "users:domain:location", 0, "domain", false },
        { "user, a protected setting", SESSION_USER, "extensions:barge:location", 0, "barge", false },
        { "domain admin, account of the domain", SESSION_DOMAIN, "users:department:location", 1, "department", true },
        { "domain admin, another domain", SESSION_DOMAIN, "users:department:location", 2, "department", false },
        { "domain admin, type column", SESSION_DOMAIN, "users:type:location", 1, "type", false },
        { "system admin anywhere", SESSION_ADMIN, "users:department:location", 2, "department", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int target = r.location_of == 0 ? ext : r.location_of == 1 ? other_ext : foreign;
        // A "users" row has the account's number, but an "extensions" row is found through the
        // account's users_id. With account 12 linked to row 5, "users:department:location" needs
        // location 12 and "extensions:barge:location" needs 5.
        int row = target;
        if (std::string(r.field).rfind("extensions", 0) == 0)
            row = to_int(get(users, target, users_id));
        // Kept for the failure message only; the verdict depends on the value after the post.
        str before = get(std::string(r.field).rfind("users", 0) == 0 ? users : extensions, row, str_from_cstr(r.column));
        // The session is always that of ext, so a case differs only in level, field and target
        // row.
        edit(as(r.level, ext, row), { { r.field, "changed" } });
        str after = get(std::string(r.field).rfind("users", 0) == 0 ? users : extensions, row, str_from_cstr(r.column));
        EXPECT_EQ(equals_cstr(after, "changed"), r.written) << to_std(before) << " -> " << to_std(after);
    }
    // Row 0 (no such attribute) is the row numbered like the type row.
    edit(as(SESSION_DOMAIN, ext), { { "extensions:display_name:nothing", "Front" } });
    // Read at ext's own type row, the one the missing attribute must fall back to.
    EXPECT_EQ(to_std(get(extensions, own_row, str_from_cstr("display_name"))), "Front");
    // Tables no form has business in.
    edit(as(SESSION_DOMAIN, ext, domain), { { "domains:display:location", "X" } });
    // The location was the request's own domain number, so the refusal comes from the table, not
    // from a row of a different domain.
    EXPECT_EQ(to_std(get(domains, domain, str_from_cstr("display"))), "");
}

TEST_F(AccountEdit, NothingForAnotherDomainsAccountOrAnotherUser)
{
    // A domain administrator whose session names an account of the other domain: the request's
    // domain and the account's differ, so the plain column must stay unwritten.
    edit(as(SESSION_DOMAIN, foreign), { { "display_name", "Mine" } });
    EXPECT_EQ(of(foreign, "display_name"), "");
    http_session s = as(SESSION_USER, other_ext);
    // Logged in as ext while "id" names other_ext. Both are in the same domain, so the domain
    // check alone would let this through.
    s.variables[str_from_cstr("login_id")] = str_from_int(ext);
    std::map<str, str> form = { { str_from_cstr("display_name"), str_from_cstr("Mine") } };
    edit_account_form(s, domain, form);
    EXPECT_EQ(of(other_ext, "display_name"), "");
}

} // namespace

// The page post keeps the REST resource's rules: a user's own password
// only with the current one beside it, no weak web password, and a change
// ends the account's sessions.
TEST_F(AccountEdit, UserPasswordNeedsTheOldOneAndEndsSessions)
{
    set_account_setting(ext, str_from_cstr("web_pass"), str_from_cstr("Old-secret-1"));
    // Two stored sessions, one of the account that changes its password and one of a neighbour.
    // The sessions that post the form are built separately and never enter the map.
    http_session other = as(SESSION_USER, ext);
    http_session_map[str_from_cstr("other-session-of-ext")] = other;
    http_session_map[str_from_cstr("session-of-other-ext")] = as(SESSION_USER, other_ext);
    // The cases share one account and run in order. The accepted change must stay last, because
    // after it "Old-secret-1" is no longer the current password and the earlier cases would fail
    // for the wrong reason.
    static const struct {
        const char* what;
        const char* old_value;   // nullptr: not posted
        const char* value;
        const char* stored;
    } rows[] = {
        { "without the old one", nullptr, "Tall-garden-7", "Old-secret-1" },
        { "with a wrong old one", "nope", "Tall-garden-7", "Old-secret-1" },
        { "too short", "Old-secret-1", "Ab1", "Old-secret-1" },
        { "a common one", "Old-secret-1", "password123", "Old-secret-1" },
        { "with the old one", "Old-secret-1", "Tall-garden-7", "Tall-garden-7" },
    };
    // Supplies the list of common passwords for the fourth case. It must be in place before the
    // loop and is erased after it, so that other tests do not see it.
    builtin_files[str_from_cstr("common-passwords.txt")] = str_from_cstr("123456\npassword123\n");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::pair<const char*, const char*>> fields = { { "web_pass", r.value } };
        // A null old value leaves the field out of the form altogether, which is not the same as
        // posting it empty.
        if (r.old_value != nullptr)
            fields.push_back({ "old_web_pass", r.old_value });
        edit(as(SESSION_USER, ext), fields);
        EXPECT_EQ(of(ext, "web_pass"), r.stored);
    }
    builtin_files.erase(str_from_cstr("common-passwords.txt"));
    EXPECT_EQ(http_session_map.count(str_from_cstr("other-session-of-ext")), 0u);
    // The neighbour's session survives: a password change ends sessions by account, not all of the
    // domain's.
    EXPECT_EQ(http_session_map.count(str_from_cstr("session-of-other-ext")), 1u);
}
