// Who is an agent of a group, who is logged in, who manages it; and the
// login and logout rules with their lamps and event rows.
#include "features/acd/acd_members.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "calls/presence/dialog_state.h"
#include "config/config_hooks.h"
#include "core/setting_names.h"
#include "features/acd/acd_leg.h"
#include "features/acd/acd_login.h"
#include "features/acd/acd_test_util.h"

namespace {

using namespace acd_test;

// Shared ground for both test classes: one domain with agents 40, 41 and 50, and an extension 500
// that tests look up by name when they need it.
class AcdMembers : public ::testing::Test {
protected:
    void SetUp() override
    {
        a40 = f.agent("40");
        a41 = f.agent("41");
        a50 = f.agent("50");
        f.h.add_extension("500"); // matches "5*" as well
        set(users, a50, users_alias, get(users, a50, users_alias), false, false);
    }
    fixture f;
    int a40 = 0, a41 = 0, a50 = 0;
};

// Runs each list through expand_extension_list and through acd_is_agent_member, so that the two
// separate implementations of the list rules cannot drift apart unnoticed.
TEST_F(AcdMembers, ExpandsExtensionLists)
{
    int a500 = find_account(f.h.domain, S("500"));
    // Disabled, so it appears in no expected result, not even for the list "42" that names it
    // outright.
    int off = f.agent("42");
    set(users, off, users_disabled, S("true"), false, false);
    // Gives extension 41 a second name, which tells an alias match from a match on the primary
    // name.
    create_user(f.h.domain, a41, { S("sales41") }, S("extensions"), 1, 1);
    // Serves twice: its "all_agents" takes each list for the membership check, and its own name
    // "q" is a list item that finds an account which is no extension.
    int queue = f.group("q");
    static const struct {
        const char* list;
        std::vector<int> want;
    } rows[] = {
        { "", {} },
        { "   ", {} },
        { "40 41", { a40, a41 } },
        { "40  41 ", { a40, a41 } },
        // "*" anywhere is every active extension.
        { "40 *", { a40, a41, a50, a500 } },
        { "* nobody", { a40, a41, a50, a500 } },
        // An alias adds its extension; as a pattern it matches primary names only.
        { "sales41", { a41 } },
        // A disabled extension becomes a pattern, which walks active ones only.
        { "42", {} },
        { "42 40", { a40 } },
        { "5*", { a50, a500 } },
        { "50 4?", { a40, a41, a50 } },
        // Only extensions count.
        { "q", {} },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.list);
        EXPECT_EQ(members(expand_extension_list(f.h.domain, S(r.list))), r.want);
        // Membership answers the same without expanding the list.
        f.setting(queue, "all_agents", r.list);
        // All the extensions are asked, not only the expected ones, so a membership test that
        // accepts too much fails as well.
        for (int agent : { a40, a41, a50, a500, off }) {
            bool listed = std::find(r.want.begin(), r.want.end(), agent) != r.want.end();
            EXPECT_EQ(acd_is_agent_member(agent, queue), listed) << agent;
        }
    }
}

TEST_F(AcdMembers, PoolsCountWhileTheirConditionIsSet)
{
    // "pool3" is filled but "cond3" is not, so 41 is on a list that does not count yet.
    int g = f.group("sales", { { "all_agents", "40" }, { "pool3", "41" } });
    EXPECT_TRUE(acd_is_agent_member(a40, g));
    EXPECT_FALSE(acd_is_agent_member(a41, g));
    EXPECT_EQ(members(acd_agent_list(f.h.domain, g)), std::vector<int>{ a40 });
    f.setting(g, "cond3", "true");
    EXPECT_TRUE(acd_is_agent_member(a41, g));
    EXPECT_TRUE(acd_agent_logged_in(a41, g));
    EXPECT_EQ(members(acd_agent_list(f.h.domain, g)), (std::vector<int>{ a40, a41 }));
    // Clearing the condition takes 41 out at once, though no logout ran and its "loggedout" was
    // not touched: membership alone decides here.
    f.setting(g, "cond3", "");
    EXPECT_FALSE(acd_agent_logged_in(a41, g));
    EXPECT_TRUE(resultset_empty(domain_acd_list(a41)));
}

TEST_F(AcdMembers, LoggedOutListsAndAnyGroup)
{
    int g12 = f.group("g12", { { "all_agents", "40" } });
    int g13 = f.group("g13", { { "all_agents", "40" } });
    std::string id = std::to_string(g12);
    // The rows cover stray blanks, a repeated id, a sign and trailing text around the number. "7
    // 8" stands for foreign ids, so neither group may happen to get one of them.
    static const struct {
        const char* loggedout; // "#" stands for group g12
        bool in_g12;
    } rows[] = {
        { "", true }, { "#", false }, { " # ", false }, { "# #", false }, { "7 8", true },
        { "+#", false }, { "#x", false },
    };
    for (const auto& r : rows) {
        std::string text = r.loggedout;
        // Ends because the inserted id is made of digits and so brings in no new "#".
        for (size_t p; (p = text.find('#')) != std::string::npos;)
            text.replace(p, 1, id);
        SCOPED_TRACE(text);
        f.setting(a40, "loggedout", text.c_str());
        EXPECT_EQ(acd_agent_logged_in(a40, g12), r.in_g12);
        // No row lists g13, so the agent stays in that group and the question for group 0 is true
        // in each row, even where g12 is logged out.
        EXPECT_TRUE(acd_agent_logged_in(a40, g13));
        EXPECT_TRUE(acd_agent_logged_in(a40, 0));
    }
    f.setting(a40, "loggedout", (std::to_string(g12) + " " + std::to_string(g13)).c_str());
    EXPECT_FALSE(acd_agent_logged_in_any(a40));
    EXPECT_FALSE(acd_agent_logged_in(a40, 0));
    // Passes an extension where a group is expected. It is no agent group, so the question becomes
    // "any group", and both groups are logged out.
    EXPECT_FALSE(acd_agent_logged_in(a40, a41));
    // Not an agent: never logged in, whatever "loggedout" holds.
    EXPECT_FALSE(acd_agent_logged_in(a41, g12));
    f.setting(a40, "loggedout", std::to_string(g13).c_str());
    EXPECT_EQ(members(domain_acd_list(a40)), std::vector<int>{ g12 });
}

TEST_F(AcdMembers, ManagersByTheirSetting)
{
    // The pair ":12:15" and "12:15" shows the skipped first field: 12 is managed only with the
    // leading colon, 15 in both. Group 0 is granted by "true" alone.
    static const struct {
        const char* value;
        int group;
        bool want;
    } rows[] = {
        { "true", 12, true }, { "true", 0, true }, { "", 12, false }, { "false", 12, false },
        { ":12:15", 12, true }, { ":12:15", 15, true }, { "12:15", 12, false },
        { "12:15", 15, true }, { ":12:15", 0, false }, { ":12", 13, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.value) + " " + std::to_string(r.group));
        f.setting(a40, "acd_manager", r.value);
        EXPECT_EQ(acd_is_manager(a40, r.group), r.want);
    }
}

// Adds the lamp checks to the same agents; the tests below go through the login and logout calls
// and then look at settings, events, lamps and log lines.
class AcdLogin : public AcdMembers {
protected:
    void SetUp() override
    {
        AcdMembers::SetUp();
        // The lamp table lives outside the fixture, so lamps set by an earlier test would
        // otherwise still be found.
        virtual_dialogs.clear();
    }
    // 2 lit, 0 off, -1 never set.
    static int lamp(int agent, const std::string& key)
    {
        // Looks up agent, then key. A miss on either level gives -1, which keeps "never set" apart
        // from "set to off".
        auto lamps = virtual_dialogs.find(agent);
        if (lamps == virtual_dialogs.end())
            return -1;
        auto found = lamps->second.find(S(key.c_str()));
        return found == lamps->second.end() ? -1 : found->second.state;
    }
};

TEST_F(AcdLogin, LampsFollowTheGroupsLoggedInto)
{
    int g1 = f.group("g1", { { "all_agents", "40" } });
    int g2 = f.group("g2", { { "all_agents", "40" } });
    // The toggle code followed by group id and colon, the key set_lamps builds for a single group.
    std::string k1 = "*64" + std::to_string(g1) + ":", k2 = "*64" + std::to_string(g2) + ":";
    EXPECT_TRUE(acd_logout_agent(a40, g1, true));
    EXPECT_EQ(lamp(a40, "*64"), 2); // still in g2
    EXPECT_EQ(lamp(a40, k1), 0);
    EXPECT_TRUE(acd_logout_agent(a40, g2, true));
    // g2 was the last group, so the general lamp goes out only with this second logout.
    EXPECT_EQ(lamp(a40, "*64"), 0);
    EXPECT_TRUE(acd_login_agent(a40, g2, true));
    EXPECT_EQ(lamp(a40, "*64"), 2);
    EXPECT_EQ(lamp(a40, k2), 2);
    // Logging into g2 writes the general lamp and the one for g2; the lamp of g1 keeps the state
    // its logout left.
    EXPECT_EQ(lamp(a40, k1), 0);
}

TEST_F(AcdLogin, LogoutAndLoginRewriteTheListAndRecordEvents)
{
    int g = f.group("sales", { { "all_agents", "40 41" } });
    std::string id = std::to_string(g);
    EXPECT_TRUE(acd_logout_agent(a40, g, true));
    // The id was appended to an empty list, hence the leading blank.
    EXPECT_EQ(f.setting_of(a40, "loggedout"), " " + id);
    EXPECT_FALSE(acd_agent_logged_in(a40, g));
    EXPECT_TRUE(was_logged("Agent \"40\" <sip:40@pbx.example> logged out from ACD \"sales\" <sip:sales@pbx.example>"));
    // Logging out again changes nothing and records nothing.
    EXPECT_TRUE(acd_logout_agent(a40, g, true));
    // One row for two logouts: the second call returns true before it reaches the list or the
    // event table.
    EXPECT_EQ(f.events(a40), std::vector<std::string>{ id + " false login" });

    EXPECT_TRUE(acd_login_agent(a40, g, true));
    EXPECT_EQ(f.setting_of(a40, "loggedout"), "");
    EXPECT_EQ(to_std(get(users, a40, users_acdani)), id);
    EXPECT_TRUE(was_logged("Agent 40 logged into sales"));
    // Already logged in, with checks: true, no second row.
    EXPECT_TRUE(acd_login_agent(a40, g, true));
    EXPECT_EQ(f.events(a40), (std::vector<std::string>{ id + " false login", id + " true login" }));
    // Not an agent of the group.
    EXPECT_FALSE(acd_logout_agent(a50, g, true));

    // Logging out clears a matching "acdani".
    EXPECT_TRUE(acd_logout_agent(a40, g, false));
    EXPECT_EQ(to_std(get(users, a40, users_acdani)), "");
}

TEST_F(AcdLogin, JumpInAppendsTheAgent)
{
    int g = f.group("sales", { { "all_agents", "40" } });
    // Refused because 50 is not on the list and "jump" is still empty, which admits nobody.
    EXPECT_FALSE(acd_login_agent(a50, g, true));
    EXPECT_TRUE(was_logged("Agent 50 is not part of jump in-out setting of sales"));
    f.setting(g, "jump", "5?");
    EXPECT_TRUE(acd_login_agent(a50, g, true));
    EXPECT_TRUE(was_logged("Adding agent 50 to sales"));
    EXPECT_EQ(f.setting_of(g, "all_agents"), "40 50");
    EXPECT_TRUE(acd_logout_agent(a50, g, true));
    // Logging out does not take the name off "all_agents", so an agent that jumped in once stays a
    // member and its next login skips the "jump" test.
    EXPECT_TRUE(acd_is_agent_member(a50, g));
    // An administrative login adds without asking "jump".
    EXPECT_TRUE(acd_login_agent(a41, g, false));
    EXPECT_EQ(f.setting_of(g, "all_agents"), "40 50 41");
}

TEST_F(AcdLogin, GroupLimitAndMinimumStaff)
{
    int g1 = f.group("g1", { { "all_agents", "40 41" } });
    int g2 = f.group("g2", { { "all_agents", "40" } });
    int g3 = f.group("g3", { { "all_agents", "40" } });
    f.setting(a40, "loggedout", (" " + std::to_string(g2) + " " + std::to_string(g3)).c_str());
    // With g1 the only group logged into, limit 1 refuses (1 >= 1) and 2 passes (1 < 2). "0"
    // refuses even at a count of 0, unless the login is unchecked, and an empty limit sets none.
    static const struct {
        const char* limit;
        bool check, want;
    } rows[] = {
        { "1", true, false }, { "2", true, true }, { "0", true, false }, { "0", false, true },
        { "", true, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.limit) + (r.check ? " check" : ""));
        f.setting(a40, "num_acds", r.limit);
        // Set again for each row, because a login that passed has removed g2 from the list.
        f.setting(a40, "loggedout", (" " + std::to_string(g2) + " " + std::to_string(g3)).c_str());
        if (std::string(r.limit) == "0") // logged out of every group
            f.setting(a40, "loggedout",
                      (std::to_string(g1) + " " + std::to_string(g2) + " " + std::to_string(g3)).c_str());
        EXPECT_EQ(acd_login_agent(a40, g2, r.check), r.want);
    }
    EXPECT_TRUE(was_logged("Agent 40 is allowed to login to only 1 ACD but is already logged into 1 ACD"));

    // "num_acds" 2 over three groups: the first two in ascending id.
    f.setting(a40, "num_acds", "2");
    f.setting(a40, "loggedout",
              (std::to_string(g1) + " " + std::to_string(g2) + " " + std::to_string(g3)).c_str());
    // The count is taken afresh for each group: 0 and 1 are below 2, so g1 and g2 pass, then 2 >=
    // 2 refuses g3.
    EXPECT_TRUE(acd_login_agent_all(a40));
    EXPECT_EQ(members(domain_acd_list(a40)), (std::vector<int>{ g1, g2 }));

    // "minstaff" 1: the last agent logged in may not leave by itself.
    f.setting(g1, "minstaff", "1");
    // Leaves 40 alone in g1, so the others number 0 and the minimum of 1 is not met.
    f.setting(a41, "loggedout", std::to_string(g1).c_str());
    EXPECT_FALSE(acd_logout_agent(a40, g1, true));
    EXPECT_TRUE(was_logged("Agent 40 attempted to to log out from g1, but the minimum number of 1 agents in the "
                           "queue does not allow that"));
    EXPECT_TRUE(acd_agent_logged_in(a40, g1));
    EXPECT_TRUE(acd_logout_agent(a40, g1, false));
    // With another agent in, its own logout passes.
    EXPECT_TRUE(acd_login_agent(a40, g1, true));
    EXPECT_TRUE(acd_login_agent(a41, g1, true));
    // Now 41 is the one other agent logged in, and 1 < 1 does not refuse.
    EXPECT_TRUE(acd_logout_agent(a40, g1, true));
}

TEST_F(AcdLogin, LoginDropsStaleItemsOnlyWhileLoggedIn)
{
    int g = f.group("sales", { { "all_agents", "40" } });
    // Agent 40 does not belong to this group, so the group's id in "loggedout" must survive both
    // logins below.
    int other = f.group("other", { { "all_agents", "41" } });
    // 999 names no group: it stays while the agent is in no group...
    f.setting(a40, "loggedout", (std::to_string(g) + " 999 " + std::to_string(other)).c_str());
    EXPECT_TRUE(acd_login_agent(a40, g, true));
    // While the list is being filtered, the old one still holds this group, so 40 counts as being
    // in no group and 999 is kept.
    EXPECT_EQ(f.setting_of(a40, "loggedout"), "999 " + std::to_string(other));
    // ... and goes once it is logged into some group.
    f.group("third", { { "all_agents", "40" } });
    f.setting(a40, "loggedout", (std::to_string(g) + " 999 " + std::to_string(other)).c_str());
    // The third group is not in "loggedout", so the any-group question that 999 leads to is now
    // true and the item is dropped.
    EXPECT_TRUE(acd_login_agent(a40, g, true));
    EXPECT_EQ(f.setting_of(a40, "loggedout"), std::to_string(other));
}

TEST_F(AcdLogin, RetentionPrunesOnlyThisAgentsOldRows)
{
    int g = f.group("sales", { { "all_agents", "40 41" } });
    // Four weeks are 2,419,200 seconds; the first two rows lie one second on either side. For "1d"
    // an age of exactly 86400 s is already pruned.
    static const struct {
        const char* domain_keep;
        const char* system_keep;
        int64_t age_s;
        bool pruned;
    } rows[] = {
        { "", "4w", 4 * 604800 + 1, true },
        { "", "4w", 4 * 604800 - 1, false },
        { "1d", "4w", 86400, true },
        { "1d", "4w", 86399, false },
        // 0 or no number would delete everything: "4w" applies.
        { "abc", "", 86400 * 27, false },
        { "", "", 86400 * 29, true },
        { "0", "0", 10, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.domain_keep) + "/" + r.system_keep + " " + std::to_string(r.age_s));
        // Each row starts from an empty event table, so the expected lists hold only the events
        // written below.
        paged_delete_all_rows(login);
        set(domains, f.h.domain, domains_login_keep, S(r.domain_keep), false, false);
        ctrl_write_registry(SETTING_LOGIN_KEEP, S(r.system_keep), false);
        acd_record_agent_event(a40, g, S("login"), false);
        acd_record_agent_event(a41, g, S("login"), false);
        // The virtual clock counts nanoseconds. Moving it ages both rows written above without any
        // waiting.
        virtual_clock::now_ns() += r.age_s * 1000000000LL;
        acd_record_agent_event(a40, g, S("login"), true);
        std::string gid = std::to_string(g);
        std::vector<std::string> want = { gid + " false login", gid + " true login" };
        if (r.pruned)
            want.erase(want.begin());
        EXPECT_EQ(f.events(a40), want);
        // The old row of 41 stays even when it is past the retention, because recording an event
        // prunes only the rows of the agent it is for.
        EXPECT_EQ(f.events(a41).size(), 1u);
    }
    // The last row left "0" in the system setting; "4w" is put back before the test ends.
    ctrl_write_registry(SETTING_LOGIN_KEEP, S("4w"), false);
}

TEST_F(AcdLogin, AgentLoginSettingAndDndRows)
{
    // With the hook in place, the plain setting writes below reach acd_agent_setting_changed by
    // themselves.
    config_hooks.agent_setting_changed = acd_agent_setting_changed;
    // One agent can never meet a minimum of 5, so a checked logout from g1 would be refused.
    int g1 = f.group("g1", { { "all_agents", "40" }, { "minstaff", "5" } });
    int g2 = f.group("g2", { { "all_agents", "40" } });
    std::string id1 = std::to_string(g1), id2 = std::to_string(g2);
    // Not a stored column: an administrative logout of every group, past "minstaff".
    f.setting(a40, "agent_login", "no");
    EXPECT_FALSE(acd_agent_logged_in_any(a40));
    EXPECT_EQ(f.setting_of(a40, "agent_login"), "");
    f.setting(a40, "agent_login", "TRUE");
    EXPECT_EQ(members(domain_acd_list(a40)), (std::vector<int>{ g1, g2 }));
    // Takes the agent out of g2 by writing the list directly, which records no event; the "dnd"
    // rows that follow therefore name g1 only.
    f.setting(a40, "loggedout", id2.c_str());
    f.setting(a40, "dnd", "true");
    f.setting(a40, "dnd_reason", "lunch");
    f.setting(a40, "dnd", "false");
    // The reason "lunch" gives a second "false dnd" row, because "dnd" was still "true" when it
    // changed. Setting "dnd" to "false" then gives "true dnd".
    EXPECT_EQ(f.events(a40), (std::vector<std::string>{ id1 + " false login", id2 + " false login",
                                                        id1 + " true login", id2 + " true login",
                                                        id1 + " false dnd", id1 + " false dnd",
                                                        id1 + " true dnd" }));
    // Removed again so that setting writes in other tests do not log agents in or out.
    config_hooks.agent_setting_changed = nullptr;
}

TEST_F(AcdLogin, RingTimeOutLogsRungAgentsOut)
{
    int g = f.group("sales", { { "all_agents", "40 41" } });
    // The call rings for "sales" only; this second group shows how far the logout reaches.
    int g2 = f.group("support", { { "all_agents", "40" } });
    int call = f.queued_call(g, "ringing", fixture::wall_now());
    f.leg(call, a40);
    f.leg(call, a41);
    acd_leg record;
    acd_leg_create(record, call, 0);
    f.setting(g, "autologout", "false");
    acd_logout_unanswered_agents(record);
    EXPECT_TRUE(acd_agent_logged_in(a40, g));
    // An empty "autologout" is not "false", so the same call now logs the agents out.
    f.setting(g, "autologout", "");
    acd_logout_unanswered_agents(record);
    EXPECT_FALSE(acd_agent_logged_in_any(a40));
    // Out of "support" as well, although the unanswered call came from the other group.
    EXPECT_FALSE(acd_agent_logged_in(a40, g2));
    EXPECT_FALSE(acd_agent_logged_in(a41, g));
    EXPECT_TRUE(was_logged("Call " + std::to_string(call) + ": [ACD sales] Logout agent 40 who did not answer the call"));
    record.call = 0;
    acd_leg_destroy(record);
}

} // namespace
