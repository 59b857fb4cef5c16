// One account's settings over REST: what GET lists, the alias rules with
// the trunk reload, agents in and out, the writes refused to each caller,
// and that a write is checked whole.
#include <gtest/gtest.h>

#include "config/trunk_loader.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Sends GET and POST requests for one account's user_settings and checks the reply together with
// the table rows and hook calls behind it. The fixture swaps the trunk loader and agent login
// hooks for recorders that write into function-level statics, which outlive a test and so are
// cleared in SetUp. A test picks its caller by the connection it passes: domain administrator,
// system administrator, plain user or no session. A refused member often still answers "{}", so
// the tests read the stored value back instead of relying on the reply.
int& trunk_loads()
{
    static int n = 0;
    return n;
}
void count_trunk_load(const str*, int) { trunk_loads()++; }

// Login and logout share this one list, so comparing it also checks the order of the calls, not
// just their number.
std::vector<std::string>& agent_moves()
{
    static std::vector<std::string> moves;
    return moves;
}
void record_login(int agent, int group, int flag)
{
    agent_moves().push_back("in " + to_std(account_name(agent)) + " " + to_std(account_name(group)) + " " +
                            std::to_string(flag));
}
void record_logout(int agent, int group, int flag)
{
    agent_moves().push_back("out " + to_std(account_name(agent)) + " " + to_std(account_name(group)) + " " +
                            std::to_string(flag));
}
// Stands in for the list expansion hook. Names are split at a space and looked up in the given
// domain; a name that finds no account yields 0 and is left out, so tests must create the agents
// they list.
resultset named_extensions(int domain, const str& list)
{
    resultset out;
    for (const str& name : split(list, ' '))
        if (int a = find_account(domain, name); a != 0)
            resultset_insert(out, a);
    return out;
}

class UserSettings : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The copy has to be taken before the next line replaces a member, or TearDown would put
        // the counting hook back instead of the original.
        saved_trunks = trunk_loader_hooks;
        trunk_loader_hooks.post_setup_trunk = count_trunk_load;
        trunk_loads() = 0;
        agent_moves().clear();
        web_service_hooks.acd_login_agent = record_login;
        web_service_hooks.acd_logout_agent = record_logout;
        web_service_hooks.expand_extension_list = named_extensions;
        // WritesAreCheckedWhole depends on this policy: its "weak", "short" and "1234" bodies are
        // expected to fail under it.
        ctrl_write_setting(SETTING_PASSWORD_POLICY, str_from_cstr("medium"));
        // A second domain, so that tests can offer accounts and dial plans that exist but belong
        // to somebody else.
        other = add_domain("b.example");
        // The domain gets one trunk, so a reload shows up as a single count_trunk_load call, the 1
        // in the AliasRules table.
        int trunk = create_row(trunks, false);
        set(trunks, trunk, trunks_name, str_from_cstr("carrier"), false, false);
        set(trunks, trunk, trunks_domain, str_from_int(domain), false, false);
    }
    void TearDown() override
    {
        trunk_loader_hooks = saved_trunks;
        RestTest::TearDown();
    }
    // An account spans two rows: one in users, indexed by the account itself, and one in the table
    // of its type, whose index users_id holds. Columns of extensions, acds or attendants need this
    // translation; users columns must not get it.
    int row_of(int account) { return to_int(get(users, account, users_id)); }
    connection& admin()
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, domain);
        return c;
    }
    connection& system_admin()
    {
        connection& c = client();
        session(c, SESSION_ADMIN);
        return c;
    }
    // The path addresses the account by name within pbx.example, so after a rename the caller has
    // to pass the new name.
    rest_reply post(connection& c, const std::string& name, const std::string& body)
    {
        return request(c, "POST", "/rest/domain/pbx.example/user_settings/" + name, body);
    }
    // Reads as the system administrator, the caller who may see secrets once the setting allows
    // it.
    std::string read(const std::string& name)
    {
        return request(system_admin(), "GET", "/rest/domain/pbx.example/user_settings/" + name).body;
    }
    // Gives each alias row as name/type, such as "201/acc", so one comparison covers both which
    // names exist and how they were classified.
    std::vector<std::string> aliases_of(int account)
    {
        std::vector<std::string> out;
        for (int row : find_rows(user_alias, user_alias_user.name, str_from_int(account)))
            out.push_back(to_std(get(user_alias, row, user_alias_name)) + "/" +
                          to_std(get(user_alias, row, user_alias_type)));
        return out;
    }
    int other = 0;
    trunk_loader_hook_record saved_trunks;
};

TEST_F(UserSettings, ReadShowsBothRowsAndHidesSecrets)
{
    int a = account("100");
    set(extensions, row_of(a), extensions_first_name, str_from_cstr("Ada"), false, false);
    set(extensions, row_of(a), extensions_password, str_from_cstr("Sip-Secret-1"), false, false);
    set(users, a, users_ani, str_from_cstr("+4930"), false, false);
    int extra = create_row(user_alias, false);
    set(user_alias, extra, user_alias_name, str_from_cstr("ada"), false, false);
    set(user_alias, extra, user_alias_user, str_from_int(a), false, false);
    set(user_alias, extra, user_alias_domain, str_from_int(domain), false, false);
    std::string body = request(admin(), "GET", "/rest/domain/pbx.example/user_settings/100").body;
    // The whole text is compared, so a new member in the reply breaks this line. The password is
    // stored but absent, while mac is listed although it is empty.
    EXPECT_EQ(body, "{\"first_name\":\"Ada\",\"ani\":\"+4930\",\"alias\":[\"100\",\"ada\"],\"mac\":\"\"}");
    ctrl_write_setting(SETTING_REST_SHOW_PASSWORDS, str_from_cstr("true"));
    EXPECT_NE(read("100").find("\"password\":\"Sip-Secret-1\""), std::string::npos);
    EXPECT_EQ(request(admin(), "GET", "/rest/domain/pbx.example/user_settings/100").body, body)
        << "only the system administrator sees secrets";
    int flag = account("700", "srvflags");
    (void)flag;
    // The reply for this account carries the current time, so the clock is pinned to make the text
    // predictable.
    rest_test::wall_ms() = 1600000000000ULL; // 2020-09-13 12:26:40 UTC, a Sunday
    EXPECT_NE(read("700").find("\"time\":\"2020 09 13 12:26:40 1\""), std::string::npos) << read("700");
    EXPECT_EQ(request(admin(), "GET", "/rest/domain/pbx.example/user_settings/999").status, 404);
    EXPECT_EQ(request(admin(), "DELETE", "/rest/domain/pbx.example/user_settings/100").status, 404);
    // The two entries come from the unknown account 999 and the DELETE; both answer 404 through
    // the same log line.
    EXPECT_EQ(logged("REST: Unsupported call for domain settings").size(), 2u);
    EXPECT_EQ(request(client(), "GET", "/rest/domain/pbx.example/user_settings/100").status, 403);
}

TEST_F(UserSettings, AliasRules)
{
    int a = account("200");
    int taken = account("300");
    (void)taken;
    // The rows run in order on one account, each starting from what the previous one left. The
    // first trims " 201 " and renames 200 to 201; an empty list or one with only unusable names
    // changes nothing. 12345 becomes acc while 123456 becomes did. Rows that drop an existing name
    // expect a trunk reload, the one that only adds names expects none. In the last row ADA is
    // stored in lower case, and 201 stays primary although it is listed second.
    static const struct {
        const char* body;
        const char* aliases;  // the account's rows afterwards, ascending
        const char* primary;
        int trunk_loads;
    } rows[] = {
        { "{\"alias\":[\" 201 \",\"+49301234567\"]}", "201/acc +49301234567/did", "201", 1 },
        { "{\"alias\":[]}", "201/acc +49301234567/did", "201", 0 },
        { "{\"alias\":[\"300\",\"a/b\",\"..\"]}", "201/acc +49301234567/did", "201", 0 },
        { "{\"alias\":[\"201\",\"+49301234567\",\"12345\",\"123456\"]}",
          "201/acc +49301234567/did 12345/acc 123456/did", "201", 0 },
        { "{\"alias\":[\"ADA\",\"201\"]}", "201/acc ada/acc", "201", 1 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        trunk_loads() = 0;
        // The name is looked up afresh for each row because the first row renames the account,
        // after which a fixed "200" would no longer be found.
        EXPECT_EQ(post(admin(), to_std(account_name(a)), r.body).body, "{}");
        std::string got;
        for (const std::string& x : aliases_of(a))
            got += (got.empty() ? "" : " ") + x;
        EXPECT_EQ(got, r.aliases);
        EXPECT_EQ(to_std(account_name(a)), r.primary);
        EXPECT_EQ(trunk_loads(), r.trunk_loads);
    }
    EXPECT_EQ(find_account(domain, str_from_cstr("200")), 0) << "the old name is gone";
    // The third row asked for 300, which must still belong to its first owner.
    EXPECT_EQ(find_account(domain, str_from_cstr("300")), taken);
}

TEST_F(UserSettings, AgentsLogInAndOut)
{
    account("201");
    account("202");
    account("203");
    int group = account("800", "acds");
    set(acds, row_of(group), acds_all_agents, str_from_cstr("202 203"), false, false);
    // The stored list was "202 203". Against "201 202", 201 is new and logs in, 203 is gone and
    // logs out, and 202 is in both and must cause no call.
    EXPECT_EQ(post(admin(), "800", "{\"all_agents\":\"201 202\"}").body, "{}");
    EXPECT_EQ(agent_moves(), (std::vector<std::string>{ "in 201 800 0", "out 203 800 0" }));
    EXPECT_EQ(to_std(get(acds, row_of(group), acds_all_agents)), "201 202");
}

TEST_F(UserSettings, RefusedWritesChangeNothing)
{
    int a = account("100");
    // This account serves two refusals: its id is no agent group, so it cannot be an acdani, and
    // it already holds the sani that account 100 asks for.
    int b = account("101");
    set(users, b, users_sani, str_from_cstr("4930555"), false, false);
    int foreign_group = account("900", "acds", other);
    int own_group = account("800", "acds");
    int att = account("600", "attendants");
    int foreign_plan = create_row(dial_plan, false);
    set(dial_plan, foreign_plan, dial_plan_domain, str_from_int(other), false, false);
    static const struct {
        const char* name;
        std::string body;
        table* t;
        table_column* column;
        int account;
    } rows[] = {
        { "100", "{\"credit\":\"1000\"}", &users, &users_credit, a },
        { "100", "{\"acdani\":\"" + std::to_string(foreign_group) + "\"}", &users, &users_acdani, a },
        { "100", "{\"acdani\":\"" + std::to_string(b) + "\"}", &users, &users_acdani, a },
        { "100", "{\"sani\":\"4930555\"}", &users, &users_sani, a },
        { "100", "{\"dial_plan\":\"" + std::to_string(foreign_plan) + "\"}", &users, &users_dial_plan, a },
        { "600", "{\"wavfile\":\"../x\"}", &attendants, &attendants_wavfile, att },
        { "600", "{\"wavfile\":\"/etc/passwd\"}", &attendants, &attendants_wavfile, att },
        { "600", "{\"wf1\":\"recordings/../../x\"}", &attendants, &attendants_wf1, att },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        // Chooses the index that fits the table: the account for users, the type's own row for the
        // others.
        int row = r.t == &users ? r.account : row_of(r.account);
        str before = get(*r.t, row, *r.column);
        EXPECT_EQ(post(admin(), r.name, r.body).body, "{}");
        // The reply is "{}" in each case, so only the unchanged column shows that the write was
        // refused.
        EXPECT_EQ(get(*r.t, row, *r.column), before);
    }
    // The same members that are allowed are stored.
    EXPECT_EQ(post(admin(), "600", "{\"wavfile\":\"recordings/att.wav\"}").body, "{}");
    EXPECT_EQ(to_std(get(attendants, row_of(att), attendants_wavfile)), "recordings/att.wav");
    EXPECT_EQ(post(admin(), "100", "{\"acdani\":\"" + std::to_string(own_group) + "\"}").body, "{}");
    EXPECT_EQ(to_std(get(users, a, users_acdani)), std::to_string(own_group));
    // The first table row refused credit to the domain administrator; the same member is stored
    // for the system administrator.
    EXPECT_EQ(post(system_admin(), "100", "{\"credit\":\"5\"}").body, "{}");
    EXPECT_EQ(to_std(get(users, a, users_credit)), "5");
}

TEST_F(UserSettings, AgentGroupManagers)
{
    int manager = account("100");
    int group = account("800", "acds");
    int foreign = account("900", "acds", other);
    int foreign_manager = account("100", "extensions", other);
    rest_test::services().managers.insert({ manager, group });
    // This entry names a group outside the manager's own domain. It must not be enough by itself:
    // the request for 800 below still gets 403, while 900 in the manager's own domain is readable.
    rest_test::services().managers.insert({ foreign_manager, group });
    rest_test::services().managers.insert({ foreign_manager, foreign });
    int plan = create_row(dial_plan, false);
    set(dial_plan, plan, dial_plan_domain, str_from_int(domain), false, false);
    connection& own = client();
    session(own, SESSION_USER, domain, manager);
    EXPECT_EQ(request(own, "GET", "/rest/domain/pbx.example/user_settings/800").status, 200);
    // One body mixes an allowed member with three refused ones. Only all_agents is stored. The
    // dial plan belongs to the group's own domain, so its refusal is due to the caller and not to
    // the plan.
    EXPECT_EQ(post(own, "800", "{\"all_agents\":\"100\",\"dial_plan\":\"" + std::to_string(plan) +
                                   "\",\"visible\":\"false\",\"alias\":[\"801\"]}").body,
              "{}");
    EXPECT_EQ(to_std(get(acds, to_int(get(users, group, users_id)), acds_all_agents)), "100");
    EXPECT_EQ(to_std(get(users, group, users_dial_plan)), "");
    EXPECT_EQ(to_std(get(users, group, users_visible)), "");
    EXPECT_EQ(to_std(account_name(group)), "800");
    // Managing a group gives access to that group's settings, not to those of the manager's own
    // extension.
    EXPECT_EQ(request(own, "GET", "/rest/domain/pbx.example/user_settings/100").status, 403);
    connection& stranger = client();
    session(stranger, SESSION_USER, other, foreign_manager);
    EXPECT_EQ(request(stranger, "GET", "/rest/domain/pbx.example/user_settings/800").status, 403);
    EXPECT_EQ(request(stranger, "GET", "/rest/domain/b.example/user_settings/900").status, 200);
}

TEST_F(UserSettings, WritesAreCheckedWhole)
{
    int a = account("100");
    set(extensions, row_of(a), extensions_password, str_from_cstr("Old-Sip-Pass-1"), false, false);
    // The bodies that parse as objects put a valid first_name ahead of the bad member, so a write
    // applied member by member would leave "X" behind. The last two cover broken JSON and a
    // top-level array.
    static const char* const bodies[] = {
        "{\"first_name\":\"X\",\"password\":\"weak\"}",
        "{\"first_name\":\"X\",\"mb_pin\":\"1234\"}",
        "{\"first_name\":\"X\",\"web_pass\":\"short\"}",
        "{\"first_name\":\"X\",\"ani\":5}",
        "{\"first_name\":\"X\",\"alias\":\"100\"}",
        "{\"first_name\":\"X\",\"alias\":[1]}",
        "{\"first_name\":",
        "[1]",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_EQ(post(admin(), "100", body).status, 400);
        // An empty first name proves that nothing was stored before the error was found.
        EXPECT_EQ(to_std(get(extensions, row_of(a), extensions_first_name)), "");
    }
    // Unknown members are ignored, so a client may post GET's text back.
    EXPECT_EQ(post(admin(), "100", "{\"first_name\":\"X\",\"password\":\"Old-Sip-Pass-1\",\"zzz\":7}").body, "{}");
    EXPECT_EQ(to_std(get(extensions, row_of(a), extensions_first_name)), "X");
    EXPECT_EQ(post(admin(), "100", "{\"password\":\"New-Sip-Pass-2\",\"mb_pin\":\"1357\"}").body, "{}");
    EXPECT_EQ(to_std(get(extensions, row_of(a), extensions_password)), "New-Sip-Pass-2");
    EXPECT_EQ(to_std(get(extensions, row_of(a), extensions_mb_pin)), "1357");
    EXPECT_EQ(post(admin(), "100", "{\"mb_pin\":\"\"}").body, "{}") << "an empty PIN unsets it";
    EXPECT_EQ(to_std(get(extensions, row_of(a), extensions_mb_pin)), "");
    ctrl_write_setting(SETTING_PASSWORD_POLICY, str_from_cstr(""));
    EXPECT_EQ(post(admin(), "100", "{\"password\":\"\"}").status, 400) << "an empty SIP password under any policy";
    // Three letters pass only because the medium policy was replaced above.
    EXPECT_EQ(post(admin(), "100", "{\"password\":\"abc\"}").body, "{}");
}

} // namespace
