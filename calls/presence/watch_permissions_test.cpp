// Watch and pickup permissions, and the feature-event bodies of desk phones.
#include "calls/presence/watch_permissions.h"

#include "calls/presence/presence_test_util.h"
#include "core/http_session.h"

using namespace presence_test;

namespace {

class WatchPermissions : public PresenceTest {
protected:
    void SetUp() override
    {
        PresenceTest::SetUp();
        watched = account("100", "extensions");
        a150 = account("150", "extensions");
        a200 = account("200", "extensions");
        a300 = account("300", "extensions");
    }
    int watched = 0, a150 = 0, a200 = 0, a300 = 0;
};

TEST_F(WatchPermissions, ListDecidesWatchAndPickup)
{
    static const struct {
        const char* list;
        const char* watcher;
        bool watch, pickup;
    } rows[] = {
        { "150 200:np", "150", true, true },
        { "150 200:np", "200", true, false },
        { "150 200:np", "300", false, false },
        { "", "300", true, true },
        { "  1%:np 300", "150", true, false },  // the first match decides
        { ":np 3$$", "300", true, true },       // empty pattern skipped
        { "100", "100", true, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.list) + " / " + r.watcher);
        set(users, watched, users_dialog_subscribe, S(r.list), false, false);
        int watcher = find_account(domain, S(r.watcher));
        EXPECT_EQ(dialog_subscribe_allowed(watched, watcher), r.watch);
        EXPECT_EQ(pickup_allowed(watched, watcher), r.pickup);
    }
    set(users, watched, users_dialog_subscribe, S("150"), false, false);
    EXPECT_TRUE(dialog_subscribe_allowed(watched, watched));
}

TEST_F(WatchPermissions, FeatureEventBodies)
{
    static const struct {
        const char* name;
        const char* body;
        std::vector<std::pair<const char*, const char*>> want; // column, value
    } rows[] = {
        { "forward immediately",
          "<?xml version=\"1.0\"?><x:SetForwarding xmlns:x=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">"
          "<x:device>100</x:device><x:forwardingType>forwardImmediate</x:forwardingType>"
          "<x:activateForward>true</x:activateForward><x:forwardDN>2000</x:forwardDN></x:SetForwarding>",
          { { "cfa", "2000" } } },
        { "forward on no answer after three rings",
          "<SetForwarding><forwardingType>forwardNoAns</forwardingType><activateForward>TRUE</activateForward>"
          "<forwardDN>&lt;3000&gt;</forwardDN><ringCount>3</ringCount></SetForwarding>",
          { { "cfn", "<3000>" }, { "cfn_timeout", "15" } } },
        { "forward on busy cleared", 
          "<SetForwarding><forwardingType>forwardBusy</forwardingType><activateForward>false</activateForward>"
          "<forwardDN>9</forwardDN></SetForwarding>",
          { { "cfb", "" } } },
        { "forwarding wins over do-not-disturb",
          "<SetDoNotDisturb><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>"
          "<SetForwarding><forwardingType>forwardImmediate</forwardingType><activateForward>true</activateForward>"
          "<forwardDN>4000</forwardDN></SetForwarding>",
          { { "cfa", "4000" }, { "dnd", "" } } },
        { "do-not-disturb TRUE", "<SetDoNotDisturb><doNotDisturbOn>TRUE</doNotDisturbOn></SetDoNotDisturb>",
          { { "dnd", "true" } } },
        { "do-not-disturb yes is off", "<SetDoNotDisturb><doNotDisturbOn>yes</doNotDisturbOn></SetDoNotDisturb>",
          { { "dnd", "false" } } },
        { "not XML at all", "garbage <<< &", { { "cfa", "" }, { "dnd", "" } } },
    };
    int row = create_row(registrations, false);
    set(registrations, row, registrations_adr, S("udp:192.0.2.7:5060"), false, false);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (const char* column : { "cfa", "cfb", "cfn", "cfn_timeout", "dnd" })
            set_account_setting(watched, S(column), str());
        if (std::string(r.name) == "forward on busy cleared")
            set_account_setting(watched, S("cfb"), S("55"));
        phone_feature_event(watched, row, S(r.body));
        for (const auto& [column, value] : r.want)
            EXPECT_EQ(to_std(get_account_setting(watched, S(column))), value) << column;
    }
    EXPECT_EQ(to_std(registration_ipadr_params(row).variables[S("ipadr")]), "udp:192.0.2.7:5060");
}

TEST_F(WatchPermissions, AgentStates)
{
    static std::vector<std::string> seen;
    seen.clear();
    presence_hooks.acd_login_agent_all = [](int a) { seen.push_back("login " + std::to_string(a)); };
    presence_hooks.acd_logout_agent_all = [](int a, int f) {
        seen.push_back("logout " + std::to_string(a) + " " + std::to_string(f));
    };
    for (const char* state : { "loggedOff", "ready", "LoggedOn", "notReady" })
        phone_feature_event(watched, 0,
                            S(std::string("<SetAgentState><requestedAgentState>") + state +
                              "</requestedAgentState></SetAgentState>"));
    EXPECT_EQ(seen, (std::vector<std::string>{ "logout " + std::to_string(watched) + " 1",
                                               "login " + std::to_string(watched) }));
}

} // namespace
