// Account parameter changes with their permissions and change log, and
// registrations added by hand.
#include <gtest/gtest.h>

#include "core/setting_names.h"
#include "config/accounts.h"
#include "runtime/log_test_util.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/table_search.h"
#include "web/pages/account_forms.h"
#include "web/pages/pages_test_util.h"

namespace {

// Drives the account form handlers against the fixture's tables and checks what they leave in
// cells, settings, the change log and the log. Tests reach a handler in two ways: directly, with a
// session built by as(), or by posting fields through poster() and run_form_verb(). The statistics
// hooks append to the list behind stats(), which is one static object for the whole run, so SetUp
// empties it before a test starts. ext and row stand for the same account in two tables, and the
// form functions take both.
std::vector<std::string>& stats()
{
    static std::vector<std::string> lines;
    return lines;
}

// Gives a test one account, "41", and a registration limit of 5 to start from. The sessions from
// as() exist only as local objects, while those made by poster() belong to a connection.
class AccountForms : public pages_test::PagesTest {
protected:
    void SetUp() override
    {
        PagesTest::SetUp();
        stats().clear();
        // The limits test builds on this 5: with no domain limit, a SESSION_DOMAIN session may
        // store "5" but not "6".
        ctrl_write_setting(SETTING_MAX_REGS, str_from_cstr("5"));
        ext = account("41");
        // ext is the account's row in users; users_id leads from there to its row in extensions.
        // The two numbers need not be equal, so cells of the one table must not be read with the
        // row of the other.
        row = to_int(get(users, ext, users_id));
    }
    // Builds a session without a connection. in_domain 0 stands for the fixture's domain, and
    // account_id 0 leaves "id" unset, which gives a session that works for no account.
    http_session as(int level, int in_domain = 0, int account_id = 0)
    {
        http_session s;
        s.level = level;
        s.variables[str_from_cstr("domain")] = str_from_int(in_domain == 0 ? domain : in_domain);
        if (account_id != 0)
            s.variables[str_from_cstr("id")] = str_from_int(account_id);
        s.variables[str_from_cstr("ipadr")] = str_from_cstr("10.1.1.1");
        s.variables[str_from_cstr("login_name")] = str_from_cstr("boss");
        return s;
    }
    // "u a w m" of every change-log entry.
    static std::vector<std::string> change_log()
    {
        // Entries are gathered in the order the paged table hands them out, and the comparison
        // with a whole vector checks their number and order as well as their text.
        std::vector<std::string> out;
        for (int r = paged_first(extlog); r > 0; r = paged_next(extlog, r))
            out.push_back(to_std(paged_get(extlog, r, extlog_u.name)) + " " + to_std(paged_get(extlog, r, extlog_a.name)) +
                          " " + to_std(paged_get(extlog, r, extlog_w.name)) + " " +
                          to_std(paged_get(extlog, r, extlog_m.name)));
        return out;
    }
    // Row of the account in users, and its row in extensions.
    int ext = 0, row = 0;
};

// Sets a preset of "1" before each case and then asks for another limit, so a refused request
// shows as the "1" still standing.
TEST_F(AccountForms, RegistrationLimitsFollowTheLevel)
{
    // The admin's "50" passes although the setting says 5. For a user the domain's own limit
    // counts too: with "2" a request for "3" is refused, while with an empty limit the same "3" is
    // stored. A domain limit of "x", which is no number, does not stand in the way of "5".
    static const struct {
        int level;
        const char* domain_limit;
        const char* value;
        bool stored;
    } rows[] = {
        { SESSION_ADMIN, "", "50", true },   { SESSION_DOMAIN, "", "6", false }, { SESSION_DOMAIN, "", "5", true },
        { SESSION_USER, "", "3", true },     { SESSION_USER, "2", "3", false },  { SESSION_USER, "x", "5", true },
        { SESSION_LOGIN, "", "1", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.level) + " " + r.domain_limit + " " + r.value);
        set(extensions, row, extensions_max_regs, str_from_cstr("1"), false, false);
        set(domains, domain, domains_max_regs, str_from_cstr(r.domain_limit), false, false);
        http_session s = as(r.level);
        // The answer is true for a refused value as well, because it says that the handler has
        // dealt with the parameter, not that it stored it. Only the cell read afterwards tells the
        // two apart.
        EXPECT_TRUE(change_parameter_form(s, str_from_cstr("extensions"), ext, row, str_from_cstr("max_regs"),
                                          str_from_cstr(r.value)));
        EXPECT_EQ(to_std(get(extensions, row, extensions_max_regs)), r.stored ? r.value : "1");
    }
}

// The real password must reach the table while the change log gets asterisks in its place; an
// ordinary field such as first_name is logged in clear.
TEST_F(AccountForms, ChangesAreLoggedWithoutSecrets)
{
    http_session s = as(SESSION_DOMAIN);
    EXPECT_TRUE(change_parameter_form(s, str_from_cstr("extensions"), ext, row, str_from_cstr("password"),
                                      str_from_cstr("Secret-123")));
    EXPECT_EQ(to_std(get(extensions, row, extensions_password)), "Secret-123");
    EXPECT_TRUE(change_parameter_form(s, str_from_cstr("extensions"), ext, row, str_from_cstr("first_name"),
                                      str_from_cstr("Ann")));
    // No change, no entry.
    change_parameter_form(s, str_from_cstr("extensions"), ext, row, str_from_cstr("first_name"), str_from_cstr("Ann"));
    std::string id = std::to_string(ext);
    // Three calls lead to two entries, since the third one repeats "Ann". Each entry starts with
    // the users row of the account, not with its row in extensions.
    EXPECT_EQ(change_log(), (std::vector<std::string>{ id + " 10.1.1.1 boss Change parameter password to \"**********\"",
                                                        id + " 10.1.1.1 boss Change parameter first_name to \"Ann\"" }));
    // Other tables are the caller's to write.
    EXPECT_FALSE(change_parameter_form(s, str_from_cstr("hunts"), ext, row, str_from_cstr("x"), str_from_cstr("1")));
    // The users table is handled here only in part: "display" is handed back with false, while
    // "epid" in the next test is answered with true.
    EXPECT_FALSE(change_parameter_form(s, str_from_cstr("users"), ext, row, str_from_cstr("display"), str_from_cstr("1")));
}

// Covers two parameters of the users table. A row of 0 is enough for these calls, because the
// cells checked lie in the users row that ext already names.
TEST_F(AccountForms, EmergencyIdsStayUniqueAndCallerIdsNeedTheRight)
{
    int other = account("42");
    http_session s = as(SESSION_ADMIN);
    // The other account takes the number first, so the same request for ext in the next step meets
    // a duplicate.
    change_parameter_form(s, str_from_cstr("users"), other, 0, str_from_cstr("epid"), str_from_cstr("5550001111"));
    EXPECT_TRUE(change_parameter_form(s, str_from_cstr("users"), ext, 0, str_from_cstr("epid"), str_from_cstr("5550001111")));
    // The duplicate was answered with true yet nothing was stored, so the cell is still empty.
    EXPECT_EQ(to_std(get(users, ext, users_epid)), "");
    EXPECT_TRUE(change_parameter_form(s, str_from_cstr("users"), ext, 0, str_from_cstr("epid"), str_from_cstr("*")));
    // A "*" asks for a number to be drawn instead of naming one. The result has ten characters and
    // must differ from the one the other account holds.
    std::string drawn = to_std(get(users, ext, users_epid));
    EXPECT_EQ(drawn.size(), 10u);
    EXPECT_NE(drawn, "5550001111");

    // For "ani" the expected answer is the refusal itself: true ends the matter for SESSION_USER
    // and SESSION_LOGIN, and false lets the change go on for the three other levels.
    static const struct {
        int level;
        bool refused;
    } rows[] = { { SESSION_ADMINISTRATOR, false }, { SESSION_ADMIN, false }, { SESSION_DOMAIN, false },
                 { SESSION_USER, true },           { SESSION_LOGIN, true } };
    for (const auto& r : rows) {
        http_session t = as(r.level);
        EXPECT_EQ(change_parameter_form(t, str_from_cstr("users"), ext, 0, str_from_cstr("ani"), str_from_cstr("212")),
                  r.refused)
            << r.level;
    }
}

// Adds one registration by a direct call and one by a posted form, checks rows and statistics,
// then tries three additions that must leave the table as it was.
TEST_F(AccountForms, RegistrationsAddedByHand)
{
    // The lambdas capture nothing and reach their list through stats(). They leave the unnamed
    // int64_t argument out of the text, so the expected lines do not depend on its value.
    web_service_hooks.stats_record_global_registrations = [](int64_t, int all, int plain) {
        stats().push_back("global " + std::to_string(all) + " " + std::to_string(plain));
    };
    web_service_hooks.stats_record_domain_registrations = [](int d, int64_t, int all, int plain) {
        stats().push_back("domain " + std::to_string(d) + " " + std::to_string(all) + " " + std::to_string(plain));
    };
    web_service_hooks.stats_record_extension_registrations = [](int a, int64_t, int all, int plain) {
        stats().push_back("account " + std::to_string(a) + " " + std::to_string(all) + " " + std::to_string(plain));
    };
    // Needed further down for a session whose domain is not the account's.
    int other_domain = add_domain("other.example");
    http_session s = as(SESSION_USER, 0, ext);
    add_registration_form(s, str_from_cstr("sip:41@10.0.0.5:5060"), str());
    connection& c = poster(SESSION_USER, { { "addreg", "1" }, { "contact", "https://hook.example/x" } }, domain, ext);
    find_http_session(c).variables[str_from_cstr("id")] = str_from_int(ext);
    bool answered = false;
    EXPECT_EQ(run_form_verb(c, answered), 31);
    std::vector<std::string> rows;
    for (int r : all_rows(registrations))
        rows.push_back(to_std(get(registrations, r, registrations_contact)) + " " +
                       to_std(get(registrations, r, registrations_event)) + " " +
                       to_std(get(registrations, r, registrations_from)) + " " +
                       to_std(get(registrations, r, registrations_fuser)));
    std::string id = std::to_string(ext);
    // The two blanks after the SIP contact are an empty event between two separators. The https
    // contact is stored with the event "dialog", though the form names no event.
    EXPECT_EQ(rows, (std::vector<std::string>{ "sip:41@10.0.0.5:5060  41 " + id, "https://hook.example/x dialog 41 " + id }));
    std::string d = std::to_string(domain);
    // Each addition reports the global, the domain and the account figures, in that order. The
    // second one raises the first figure from 1 to 2 but leaves the second at 1, so a registration
    // with the event "dialog" counts in the total and not among the plain ones.
    EXPECT_EQ(stats(), (std::vector<std::string>{ "global 1 1", "domain " + d + " 1 1", "account " + id + " 1 1",
                                                   "global 2 1", "domain " + d + " 2 1", "account " + id + " 2 1" }));

    // Refusals: no domain, a foreign account, an account without registrations.
    http_session none = as(SESSION_USER, 0, ext);
    // Without the variable the domain reads as 0, which is the number the log message shows.
    none.variables.erase(str_from_cstr("domain"));
    add_registration_form(none, str_from_cstr("sip:x@y"), str());
    EXPECT_EQ(count_logged("Add Registration: Domain 0 does not exist"), 1);
    // The session names the other domain, but its account lives in the fixture's, so the domain
    // exists and the mismatch is what stops the addition.
    http_session foreign = as(SESSION_USER, other_domain, ext);
    add_registration_form(foreign, str_from_cstr("sip:x@y"), str());
    EXPECT_EQ(count_logged("Add Registration: User " + id + " is not in domain " + std::to_string(other_domain)), 1);
    set(extensions, row, str_from_cstr("euse"), str_from_cstr("mailbox"), false, false);
    // The session s has added a registration before; what differs now is the "mailbox" value just
    // written to the account's extensions row.
    add_registration_form(s, str_from_cstr("sip:x@y"), str());
    // Only the two registrations from the start remain, so none of the three refusals left a row
    // behind.
    EXPECT_EQ(row_count(registrations), 2);
}

// Posts one extension with its phone and follows the values to where they are kept: the users row,
// the account settings and the macs table.
TEST_F(AccountForms, AddAccountCreatesAnExtensionWithItsPhone)
{
    // Both settings are in place before the post, because pnp_open is expected to be filled while
    // the account is being created.
    ctrl_write_setting(SETTING_PNP_OPEN_ON_CREATION, str_from_cstr("true"));
    ctrl_write_setting(SETTING_PNP_DURATION, str_from_cstr("30"));
    // "201/alice" gives one account two names. The password is sent empty and no web password is
    // sent at all, so both have to be made up.
    connection& c = poster(SESSION_DOMAIN, { { "addacc", "1" },        { "type", "extensions" },
                                             { "account_ext", "201/alice" }, { "first_name", "Alice" },
                                             { "last_name", "Smith" }, { "department", "Sales" },
                                             { "building", "B" },      { "password", "" },
                                             { "mac", "00:0b:82:aa:bb:cc" }, { "email", "a@x" } });
    bool answered = false;
    ASSERT_EQ(run_form_verb(c, answered), 27);
    int alice = find_account(domain, str_from_cstr("201"));
    ASSERT_GT(alice, 0);
    // The second name leads to the same users row as "201", not to an account of its own.
    EXPECT_EQ(find_account(domain, str_from_cstr("alice")), alice);
    // The last name of an extension is kept under "display_name".
    EXPECT_EQ(to_std(get_account_setting(alice, str_from_cstr("display_name"))), "Smith");
    EXPECT_EQ(to_std(get_account_setting(alice, str_from_cstr("first_name"))), "Alice");
    EXPECT_EQ(to_std(get(users, alice, users_department)), "Sales");
    // The form gives no epid, so this one was drawn on creation, with ten characters like the one
    // drawn for "*".
    EXPECT_EQ(to_std(get(users, alice, users_epid)).size(), 10u);
    std::string sip = to_std(get_account_setting(alice, str_from_cstr("password")));
    std::string web = to_std(get_account_setting(alice, str_from_cstr("web_pass")));
    EXPECT_EQ(sip.size(), 16u);
    EXPECT_EQ(web.size(), 16u);
    // The two secrets must be drawn separately: one value used for both would let the web password
    // open the SIP account.
    EXPECT_NE(sip, web);
    // The MAC is stored in capitals and without separators, so "00:0b:82:aa:bb:cc" has to be
    // looked up as "000B82AABBCC".
    int device = find_row(macs, macs_adr.name, str_from_cstr("000B82AABBCC"));
    ASSERT_GT(device, 0);
    EXPECT_EQ(to_std(get(macs, device, macs_user)), std::to_string(alice));
    EXPECT_EQ(to_std(get(macs, device, macs_domain)), std::to_string(domain));
    EXPECT_FALSE(string_is_empty(get_account_setting(alice, str_from_cstr("pnp_open"))));

    // An 11-character MAC text binds nothing and opens nothing.
    connection& d = poster(SESSION_DOMAIN, { { "addacc", "1" }, { "type", "extensions" }, { "account_ext", "202" },
                                             { "mac", "000b82aabbc" } });
    run_form_verb(d, answered);
    int bob = find_account(domain, str_from_cstr("202"));
    // The short MAC does not stop the account itself from being created.
    ASSERT_GT(bob, 0);
    EXPECT_TRUE(string_is_empty(get_account_setting(bob, str_from_cstr("pnp_open"))));
    // The one row is the phone of the first post.
    EXPECT_EQ(row_count(macs), 1);
}

TEST_F(AccountForms, AddAccountCreatesGroupsOfOtherTypes)
{
    // A blank separates accounts and a slash separates the names of one account, so "200/300 201"
    // makes two hunts with three names.
    connection& c = poster(SESSION_ADMIN, { { "addacc", "1" }, { "type", "hunts" }, { "account", "200/300 201" } });
    bool answered = false;
    run_form_verb(c, answered);
    int first = find_account(domain, str_from_cstr("200"));
    ASSERT_GT(first, 0);
    EXPECT_EQ(find_account(domain, str_from_cstr("300")), first);
    int second = find_account(domain, str_from_cstr("201"));
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    // For a hunt the users_id cell points into the hunts table, as it points into extensions for
    // an extension.
    EXPECT_TRUE(row_exists(hunts, to_int(get(users, second, users_id))));
    // A type that is no account table creates nothing.
    connection& d = poster(SESSION_ADMIN, { { "addacc", "1" }, { "type", "admins" }, { "account", "777" } });
    run_form_verb(d, answered);
    EXPECT_EQ(find_account(domain, str_from_cstr("777")), 0);
}

TEST_F(AccountForms, CsvImportsCreateAndUpdateAccounts)
{
    // The sheet names its dial plan by text, so a plan called "Local" has to exist for the name to
    // be turned into a row id.
    int plan = create_row(dial_plan, false);
    set(dial_plan, plan, dial_plan_domain, str_from_int(domain), false, false);
    set(dial_plan, plan, dial_plan_name, str_from_cstr("Local"), false, false);
    int other = add_domain("other.example");
    // The header line names the columns and shows the separator. The first sheet also has a blank
    // after "alias", an unknown column "nosuch", a quoted field that runs over two lines, and a
    // last record without a type.
    static const struct {
        const char* what;
        const char* csv;
    } sheets[] = {
        { "commas, quotes, doubled quotes and a newline",
          "type, alias ,first_name,department,dial_plan,domain,id,nosuch\n"
          "extensions,301 bob,\"Bob \"\"B\"\"\",\"Sales\nWest\",Local,2,77,x\n"
          "hunts,350,,Ops,Nothing,,,\n"
          ",302,,,,,,\n" },
        { "semicolons", "type;alias;department\r\nextensions;303;R&D\r\n" },
        { "tabs", "type\talias\tdepartment\nextensions\t304\tLab\n" },
    };
    for (const auto& sheet : sheets) {
        SCOPED_TRACE(sheet.what);
        // The form's own type is empty, so the type column of each record decides the table.
        connection& c = poster(SESSION_ADMIN, { { "addacc", "1" }, { "type", "" }, { "csv", sheet.csv } });
        bool answered = false;
        run_form_verb(c, answered);
    }
    int bob = find_account(domain, str_from_cstr("301"));
    ASSERT_GT(bob, 0);
    EXPECT_EQ(find_account(domain, str_from_cstr("bob")), bob);
    EXPECT_EQ(to_std(get_account_setting(bob, str_from_cstr("first_name"))), "Bob \"B\"");
    EXPECT_EQ(to_std(get(users, bob, users_department)), "Sales\nWest");
    // "Local" became the row id of the plan; "Nothing", which matches no plan, gives "0" for the
    // hunt below.
    EXPECT_EQ(to_std(get(users, bob, users_dial_plan)), std::to_string(plan));
    // "domain" and "id" are never written from a sheet.
    EXPECT_EQ(to_std(get(users, bob, users_domain)), std::to_string(domain));
    // The sheet's id of 77 was ignored, and users_id still leads to a row of the extensions table.
    EXPECT_TRUE(row_exists(extensions, to_int(get(users, bob, users_id))));
    int hunt = find_account(domain, str_from_cstr("350"));
    ASSERT_GT(hunt, 0);
    EXPECT_EQ(to_std(get(users, hunt, users_dial_plan)), "0");
    // Neither the record nor the form gave a type, so 302 was not created.
    EXPECT_EQ(find_account(domain, str_from_cstr("302")), 0);
    EXPECT_EQ(to_std(get(users, find_account(domain, str_from_cstr("303")), users_department)), "R&D");
    EXPECT_EQ(to_std(get(users, find_account(domain, str_from_cstr("304")), users_department)), "Lab");

    // Update: an unknown name is logged, the others updated; a line of
    // another type than the account's is skipped and logged.
    connection& u = poster(SESSION_ADMIN, { { "addacc", "1" }, { "type", "modify" },
                                            { "csv1", "type,alias,department,domain\n"
                                                      "extensions,301 999 303,Support," + std::to_string(other) + "\n"
                                                      "hunts,304,Moved,\n" } });
    bool answered = false;
    run_form_verb(u, answered);
    // One line updates several accounts: "301 999 303" changes 301 and 303, although the unknown
    // 999 stands between them.
    EXPECT_EQ(to_std(get(users, bob, users_department)), "Support");
    // The update sheet named the other domain's id, and the account stayed where it was.
    EXPECT_EQ(to_std(get(users, bob, users_domain)), std::to_string(domain));
    EXPECT_EQ(to_std(get(users, find_account(domain, str_from_cstr("303")), users_department)), "Support");
    EXPECT_EQ(count_logged("Account 999 not found in domain pbx.example for the update"), 1);
    EXPECT_EQ(to_std(get(users, find_account(domain, str_from_cstr("304")), users_department)), "Lab");
    EXPECT_EQ(count_logged("Account 304 in domain pbx.example is of type extensions, not hunts: line skipped"), 1);
}

} // namespace
