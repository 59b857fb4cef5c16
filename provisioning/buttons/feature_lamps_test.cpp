// Feature-key lamps in process on fresh tables: the first evaluation of
// each code, the agent log-in keys the registrar names by subscriber, and
// an unknown shared line.
#include "provisioning/buttons/feature_lamps.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "calls/presence/dialog_state.h"
#include "calls/presence/presence_hooks.h"
#include "calls/provisioning_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/str_literal.h"
#include "provisioning/pnp_test_util.h"
#include "runtime/log_test_util.h"
#include "store/schema_tables.h"

namespace {

std::vector<int> asked_groups;

class FeatureLamps : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::current_path(start);
        fs::remove_all("lamps_scratch");
        fs::create_directories("lamps_scratch");
        fs::current_path("lamps_scratch");
        build_tables();
        init_setting_defaults();
        log_capture_all();
        virtual_dialogs.clear();
        saved = provisioning_hooks;
        saved_presence = presence_hooks;
        // As provisioning_install() puts it in.
        presence_hooks.notify_button_user_state = notify_button_user_state;
        asked_groups.clear();
        provisioning_hooks.acd_agent_logged_in = [](int, int group) {
            asked_groups.push_back(group);
            return group == 9;
        };
        provisioning_hooks.acd_agent_logged_in_any = [](int) { return true; };
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), true, false);
        set(domains, domain, domains_code_dndt, S("*606"), true, false);
        set(domains, domain, domains_code_agent_toggle, S("*605"), true, false);
        set(domains, domain, domains_code_pickup, S("*87"), true, false);
        account = pnp_test_account(domain, "40", "extensions");
    }
    void TearDown() override
    {
        provisioning_hooks = saved;
        presence_hooks = saved_presence;
        std::filesystem::current_path(start);
    }
    // The lamp's state, -1 when there is none.
    int lamp(const char* key)
    {
        auto lamps = virtual_dialogs.find(account);
        if (lamps == virtual_dialogs.end())
            return -1;
        auto l = lamps->second.find(S(key));
        return l == lamps->second.end() ? -1 : l->second.state;
    }
    std::filesystem::path start = std::filesystem::current_path();
    provisioning_services saved;
    presence_services saved_presence;
    int domain = 0, account = 0;
};

} // namespace

TEST_F(FeatureLamps, FirstEvaluationFollowsTheAccountsState)
{
    // An empty "dnd" is not "false".
    notify_button_user_state(account, S("*606"), 5);
    EXPECT_EQ(lamp("*606"), 2);
    set_account_setting(account, S("dnd"), S("false"));
    feature_lamp_setting(account, S("dnd"), S("false"));
    EXPECT_EQ(lamp("*606"), 0);
    // The pickup code has no lamp of its own; an unknown key nothing.
    notify_button_user_state(account, S("*87"), 6);
    notify_button_user_state(account, S("*999"), 7);
    notify_button_user_state(account, S(""), 8);
    EXPECT_EQ(lamp("*87"), -1);
    EXPECT_EQ(lamp("*999"), -1);
}

// The registrar names a new log-in subscription by the subscriber's id:
// the lamps live under the code, and under code, group and ":".
TEST_F(FeatureLamps, AgentKeysMapOntoTheirLamps)
{
    std::string id = std::to_string(account);
    notify_button_user_state(account, S(("*605" + id).c_str()), 11);
    EXPECT_EQ(lamp("*605"), 2);
    notify_button_user_state(account, S(("*6059:" + id).c_str()), 12);
    EXPECT_EQ(lamp("*6059:"), 2);
    notify_button_user_state(account, S(("*6054:" + id).c_str()), 13);
    EXPECT_EQ(lamp("*6054:"), 0);
    EXPECT_EQ(asked_groups, (std::vector<int>{ 9, 4 }));
    // A lamp that exists is only sent again.
    notify_button_user_state(account, S(("*6054:" + id).c_str()), 14);
    EXPECT_EQ(asked_groups.size(), 2u);
}

TEST_F(FeatureLamps, SeizingAnUnknownLineOnlyLogs)
{
    seize_line(domain, 1, S("555"));
    EXPECT_TRUE(was_logged("Seize line: Cannot find line 555"));
}
