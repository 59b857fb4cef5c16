// Button lists and pickup-group lamps.
#include "calls/presence/pickup_state.h"

#include "calls/presence/presence_test_util.h"
#include "config/account_removal.h"
#include "config/config_hooks.h"

using namespace presence_test;

namespace {

TEST(Buttons, LoadedFromTheirJson)
{
    device_buttons.clear();
    load_account_buttons(3, S("{\"buttons\":[{\"number\":\"1\",\"type\":\"blf\",\"parameter\":\"101\","
                              "\"label\":\"Bob \\u00e9\",\"mode\":\"x\"},{\"type\":\"line\"}]}"), 0);
    ASSERT_EQ(device_buttons[3].size(), 2u);
    const button& b = device_buttons[3][0];
    EXPECT_EQ(to_std(b.number), "1");
    EXPECT_EQ(to_std(b.type), "blf");
    EXPECT_EQ(to_std(b.parameter), "101");
    EXPECT_EQ(to_std(b.pickup), "");
    EXPECT_EQ(to_std(b.label), "Bob \xc3\xa9");
    EXPECT_EQ(to_std(b.mode), "x");
    EXPECT_EQ(to_std(device_buttons[3][1].type), "line");
    // Three ways to have no button array: another key, text that is no JSON, and a "buttons" value
    // that is an object. Row 3 held two buttons before, so the empty list also shows that the old
    // ones went.
    for (const char* text : { "{\"keys\":[]}", "not json", "{\"buttons\":{}}" }) {
        SCOPED_TRACE(text);
        load_account_buttons(3, S(text), 0);
        // Asked before the next line, because operator[] would itself create a missing entry and
        // hide the difference from a removed one.
        ASSERT_EQ(device_buttons.count(3), 1u);
        EXPECT_TRUE(device_buttons[3].empty());
    }
    load_account_buttons(3, str(), 0);
    EXPECT_EQ(device_buttons.count(3), 0u);
    load_domain_buttons(8, S("{\"buttons\":[{\"identity\":\"i\"}]}"));
    ASSERT_EQ(template_buttons[8].size(), 1u);
    EXPECT_EQ(to_std(template_buttons[8][0].identity), "i");
}

// Extensions 40 and 41 each have both in their group. The list of 41 also holds a doubled blank, a
// name without an account and an attendant, none of which may produce a watcher set.
class Pickup : public PresenceTest {
protected:
    void SetUp() override
    {
        PresenceTest::SetUp();
        e40 = account("40", "extensions");
        e41 = account("41", "extensions");
        e42 = account("42", "extensions");
        aa = account("500", "attendants");
        setting(e40, "pickups", "40 41");
        setting(e41, "pickups", "40  41 nobody 500");
        // The groups are read after both settings are written. This also stores the first pickup
        // states, so later changes in the tests start from version 1.
        refresh_pickup_group(domain, e40);
        refresh_pickup_group(domain, e41);
    }
    int e40 = 0, e41 = 0, e42 = 0, aa = 0;
};

TEST_F(Pickup, WatchersFollowTheGroups)
{
    // The size is compared before operator[] is used, which could add sets. Two means that neither
    // "nobody" nor attendant 500 got one.
    ASSERT_EQ(pickup_watchers.size(), 2u);
    EXPECT_EQ(resultset_size(pickup_watchers[e40]), 2u);
    EXPECT_EQ(resultset_size(pickup_watchers[e41]), 2u);
    // 42 has no own list: the domain's.
    set(domains, domain, domains_pickups, S("42"), false, false);
    refresh_pickup_group(domain, e42);
    EXPECT_TRUE(resultset_contains(pickup_watchers[e42], e42));
    // Replacing the list moves 40 from the sets of its old members to the set of 42.
    setting(e40, "pickups", "42");
    refresh_pickup_group(domain, e40);
    EXPECT_FALSE(resultset_contains(pickup_watchers[e40], e40));
    EXPECT_TRUE(resultset_contains(pickup_watchers[e42], e40));
    // Out of every group: the member's set goes.
    setting(e41, "pickups", "42");
    refresh_pickup_group(domain, e41);
    EXPECT_EQ(pickup_watchers.count(e40), 0u);
    EXPECT_EQ(pickup_watchers.count(e41), 0u);
    update_pickup_state(domain, e41); // nothing watches 41 now
    EXPECT_TRUE(notifies().empty());
}

TEST_F(Pickup, RingingMemberLightsTheGroupWithTheCodeAlone)
{
    int sub40 = subscribe(e40, "*87");
    int sub41 = subscribe(e41, "*87");
    int c = call(aa, "attendant", "ringing", "\"Caller\" <sip:200@pbx.example>;tag=a",
                 "<sip:500@pbx.example>");
    leg(c, e41, "alerting", false, "cid-1");
    calculate_dialog_state(e41);
    auto sent = notifies();
    // One ringing member gives one NOTIFY to each of the two watchers, first to 40 and then to 41,
    // who watches itself.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].call_id, "sub-" + std::to_string(sub40));
    EXPECT_EQ(sent[1].call_id, "sub-" + std::to_string(sub41));
    // Version 1 was the empty state stored when the groups were read.
    for (const notify_sent& n : sent) {
        EXPECT_EQ(version_of(n.body), "2");
        EXPECT_NE(n.body.find("<state>early</state>"), std::string::npos);
        // The closing quote and slash belong to the search text: the target must be the bare code,
        // without the number of the ringing extension.
        EXPECT_NE(n.body.find("<target uri=\"sip:*87@pbx.example\"/>"), std::string::npos) << n.body;
    }
    // 40's own state did not change: its recalculation still runs the
    // groups, which did not change either.
    calculate_dialog_state(e40);
    // The log is cleared between the two recalculations, so the lines checked below come from the
    // second one.
    clear_log();
    calculate_dialog_state(e40);
    // Covers both recalculations, since the commands were last taken before the first.
    EXPECT_TRUE(notifies().empty());
    EXPECT_TRUE(was_logged("No pickup state change for user 40"));
    EXPECT_TRUE(was_logged("No pickup state change for user 41"));
}

TEST_F(Pickup, EarlyWinsOverTheSameCallConfirmedElsewhere)
{
    int c = call(aa, "attendant", "ringing", "<sip:200@pbx.example>", "<sip:500@pbx.example>");
    leg(c, e40, "connected", true, "cid-1");   // placed by 40: confirmed there
    leg(c, e41, "alerting", false, "cid-2");   // ringing at 41: early
    calculate_dialog_state(e40);
    calculate_dialog_state(e41);
    dialog_list merged;
    build_pickup_dialogs(domain, e40, merged);
    // Both legs belong to one call, so the merge must leave one entry. The Call-ID cid-2 tells
    // that it is the ringing one of 41.
    ASSERT_EQ(merged.entries.size(), 1u);
    EXPECT_EQ(merged.entries[0].state, uint32_t{ DIALOG_EARLY });
    EXPECT_EQ(to_std(merged.entries[0].call_id), "cid-2");
    // Without groups the list is empty.
    dialog_list none;
    build_pickup_dialogs(domain, e42, none);
    EXPECT_TRUE(none.entries.empty());
}

TEST_F(Pickup, DeletedMemberLeavesTheGroupsAndItsLamps)
{
    config_hooks.user_deleted = presence_user_deleted;
    // Gives 41 a feature lamp, so that the deletion has a virtual dialog to remove.
    set_virtual_dialog(e41, S("*78"), true);
    delete_user(e41);
    // The hooks are global: they are reset before the checks so that a failing check can't leave
    // them set for the next test.
    config_hooks = config_services{};
    EXPECT_EQ(virtual_dialogs.count(e41), 0u);
    EXPECT_FALSE(resultset_contains(pickup_watchers[e40], e41));
    EXPECT_FALSE(resultset_contains(pickup_watchers[e41], e41));
}

TEST_F(Pickup, FirstSubscriptionBeforeAnyChangeIsVersionZero)
{
    // This line was logged by SetUp, which captures the log before it reads the groups.
    EXPECT_TRUE(was_logged("New pickup state for user 40"));
    // Dropping the stored states puts 40 back to having none, the case in which the answer must
    // carry version 0.
    pickup_states.clear();
    int row = subscribe(e40, "*87");
    // subscribe writes just the table row, so the first NOTIFY has to be asked for here.
    notify_pickup_subscriber(domain, e40, row);
    auto sent = notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(version_of(sent[0].body), "0");
}

} // namespace
