// Call-wide operations: which legs disconnect_other_legs ends, the codec
// record, the account/domain flag, the maximum call duration and where a
// dial plan is used.
#include "calls/control/call_wide.h"

#include <gtest/gtest.h>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/messaging/call_events.h"
#include "core/setting_names.h"

using namespace control_test;

namespace {

class CallWide : public ::testing::Test {
protected:
    harness h;
};

// The six legs get the ports "0" to "5", so the expected strings read as leg indexes. Leg 0 is the
// call's main leg, leg 1 is already terminated and leg 5 is held for teams; each is spared for its
// own reason, which leaves 2, 3 and 4, less the kept one.
TEST_F(CallWide, DisconnectOtherLegsKeepsMainKeptAndTeamsHeldLegs)
{
    static const struct {
        const char* what;
        int kept;          // index of the kept leg
        const char* ended; // ports that get WIRE_DIALOG_STATE_SET
    } rows[] = {
        { "kept is another leg", 2, "3 4" },
        { "kept is the main leg", 0, "2 3 4" },
        { "kept is no leg", -1, "2 3 4" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int call = h.add_call("d@host");
        std::vector<int> ids;
        for (int i = 0; i < 6; i++)
            ids.push_back(create_leg(i == 0, str_from_int(i), S("d@host"), S(""), S(""), call, false));
        set(cobjs, call, cobjs_leg, str_from_int(ids[0]), false, false);
        set(legs, ids[5], legs_teamshold, S("true"), false, false);
        set(legs, ids[1], legs_state, S("terminated"), false, false);
        // Index -1 becomes id 0, which belongs to no leg, so none of the candidates is spared.
        int kept = r.kept >= 0 ? ids[static_cast<size_t>(r.kept)] : 0;
        disconnect_other_legs(call, kept, 1487, S("Request Terminated"));
        std::string ended;
        // The ports are joined in the order the messages were sent, so a changed order fails the
        // test as well as a missing or extra leg.
        for (const auto& p : h.commands())
            for (const auto& [c, v] : p.values)
                if (p.code == 65 && c == 19)
                    ended += (ended.empty() ? "" : " ") + v;
        EXPECT_EQ(ended, r.ended);
        EXPECT_TRUE(was_logged("Port " + std::to_string(call) + ": Disconnect all others except leg " +
                               std::to_string(kept)));
        // The held leg is not only spared the message: its state stays untouched too.
        EXPECT_EQ(cell(legs, ids[5], legs_state), "");
        // Each row reuses the name d@host and the same ports, so this call must end before the
        // next row adds its own.
        finish_call_object(call);
    }
}

TEST_F(CallWide, CodecIsRecordedByCallPort)
{
    int call = h.add_call("c@host");
    int leg = create_leg(true, S("42"), S("c@host"), S(""), S(""), call, false);
    codec_event e;
    e.leg = S("42");
    e.codec = S("G722");
    set_leg_codec(e);
    EXPECT_EQ(cell(legs, leg, legs_codec), "G722");
    EXPECT_TRUE(was_logged("Use codec G722 for call-leg 42"));
    set_leg_codec(S("43"), S("PCMA"));
    EXPECT_TRUE(was_logged("Set codec: Call 43 not found"));
    set_leg_codec(S(""), S("PCMA"));
    EXPECT_EQ(cell(legs, leg, legs_codec), "G722");
}

// Both hold states count as connected, ringback does not, and the comparison is exact: "Connected"
// with a capital is refused.
TEST_F(CallWide, ConnectedStates)
{
    for (const char* s : { "connected", "holding", "onhold" })
        EXPECT_TRUE(is_connected_state(S(s))) << s;
    for (const char* s : { "", "ringing", "alerting", "ringback", "terminated", "Connected" })
        EXPECT_FALSE(is_connected_state(S(s))) << s;
}

// The account's own "true" or "false" decides; empty or other text leaves the decision to the
// domain's column. An attendant's own value is not looked at: its "true" with an empty domain
// column still gives false.
TEST_F(CallWide, AccountFlagFallsBackToTheDomain)
{
    int ext = h.add_extension("100");
    int hunt = h.add_account("hg", "hunts");
    int attendant = h.add_account("aa", "attendants");
    static const struct {
        const char* what;
        int which; // 0 none, 1 extension, 2 hunt group, 3 attendant
        const char* own;
        const char* domain;
        const char* column;
        bool want;
    } rows[] = {
        { "no account, domain on", 0, "", "true", "rec_extension", true },
        { "no account, domain off", 0, "", "", "rec_extension", false },
        { "extension empty, domain on", 1, "", "true", "rec_extension", true },
        { "extension false wins", 1, "false", "true", "rec_extension", false },
        { "extension true wins", 1, "true", "false", "rec_external", true },
        { "extension other text falls through", 1, "yes", "", "rec_internal", false },
        { "hunt group's rec", 2, "true", "", "rec", true },
        { "attendant reads the domain", 3, "true", "", "rec", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int account = r.which == 1 ? ext : r.which == 2 ? hunt : r.which == 3 ? attendant : 0;
        // A hunt group keeps its flag in "rec" while its domain default is in "rec_hunt"; in the
        // other rows both sides share one column name.
        std::string domain_column = r.which == 2 ? "rec_hunt" : r.column;
        if (account != 0)
            set_account_setting(account, S(r.column), S(r.own));
        set(domains, h.domain, from_std(domain_column), S(r.domain), false, false);
        EXPECT_EQ(account_domain_flag(account, S(r.column), h.domain, from_std(domain_column)), r.want);
    }
}

// A positive number on the domain wins over the system value, even a larger one: 60 against 90000
// gives 90000. Empty, 0, negative and non-numeric text fall back to the system value.
TEST_F(CallWide, MaximumCallDuration)
{
    static const struct {
        const char* system;
        const char* domain;
        int want;
    } rows[] = {
        { "7200", "", 7200 }, { "7200", "0", 7200 }, { "7200", "30", 30 },
        { "60", "90000", 90000 }, { "7200", "-5", 7200 }, { "7200", "abc", 7200 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.system) + "/" + r.domain);
        ctrl_write_registry(SETTING_MAX_CALL_DURATION, S(r.system), false);
        set(domains, h.domain, domains_max_call_duration, S(r.domain), false, false);
        EXPECT_EQ(domain_max_call_duration(h.domain), r.want);
    }
    // The last row left the system value at 7200, and domain 0 brings no value of its own to
    // override it.
    EXPECT_EQ(domain_max_call_duration(0), 7200);
}

// The uses are added from the last place searched to the first, so each new one hides those before
// it: trunk, then user, then rooms, then domain default.
TEST_F(CallWide, DialPlanUsageFirstMatchInOrder)
{
    // The rooms use sits in this second domain, so the search has to go past the harness's own.
    int other = create_row(domains, false);
    set(domains, other, domains_name, S("second.example"), false, false);
    int account = h.add_extension("100");
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_name, S("carrier"), false, false);
    set(trunks, trunk, trunks_dialplan, S("5"), false, false);
    EXPECT_EQ(to_std(dial_plan_usage(5)), "trunk carrier");
    set(users, account, users_dial_plan, S("5"), false, false);
    EXPECT_EQ(to_std(dial_plan_usage(5)), "user 100@pbx.example");
    set(domains, other, domains_roomdp1, S("5"), false, false);
    EXPECT_EQ(to_std(dial_plan_usage(5)), "rooms second.example");
    set(domains, h.domain, domains_default_dialplan, S("5"), false, false);
    EXPECT_EQ(to_std(dial_plan_usage(5)), "domain pbx.example");
    EXPECT_EQ(to_std(dial_plan_usage(6)), "");
}

} // namespace
