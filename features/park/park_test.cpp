// Park, pickup and listen-in on call control's harness: orbit accounts
// with their "orbits" rows, calls of two legs each, the orbit type and
// fake services for the others. What happened is read from the call
// objects, the log and the posted commands as short lines.
#include "features/park/park.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/service_test_util.h"
#include "runtime/clock.h"
#include "runtime/wire_schema.h"

namespace {

using namespace control_test;

// SetUp builds a harness with three extensions and installs the real orbit service. The helpers
// make calls row by row, run one event through the registered service, or turn posted commands and
// log lines into text to compare. Time passes in a test through advance_ms, which also fires the
// reminders that have come due.
class Park : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.reset();
        h = std::make_unique<harness>();
        // The tables are globals that outlive a test, so orbit, music and contact rows left by one
        // would be found by the next.
        for (table* t : { &orbits, &mohs, &fcmregs })
            clear_table(*t);
        service_test::install_fake_services();
        service_test::lines().clear();
        // Comes after the fake services, so that the "orbit" slot ends up with the functions under
        // test.
        park_install();
        parker = h->add_extension("100");
        remote = h->add_extension("200");
        third = h->add_extension("300");
        // Takes away what the set-up posted, as clear_log does for what it logged, so a test sees
        // its own output only.
        h->commands();
        clear_log();
    }
    void TearDown() override { clear_call_services(); }

    int orbit(const char* name)
    {
        int a = h->add_account(name, "orbits");
        return a;
    }
    // The account's "id" in users is the row number of its settings in orbits, the same step
    // orbit_leg_create takes for orbit_row.
    void orbit_put(int account, const table_column& c, const char* v)
    {
        set(orbits, to_int(get(users, account, users_id)), c, S(v), false, false);
    }
    // Account 0 makes an outside party: the leg gets no "ext", so searches by account do not find
    // it. The ids must differ from leg to leg, since posted commands name a leg by its id.
    int add_leg(int call, int account, bool inbound, const char* state = "connected")
    {
        int leg = create_leg(inbound, S("x"), from_std("cid" + std::to_string(++legs_made)),
                             get(cobjs, call, cobjs_from), get(cobjs, call, cobjs_to), call, false);
        set(legs, leg, legs_id, from_std("p" + std::to_string(leg)), false, false);
        if (account != 0)
            set(legs, leg, legs_ext, str_from_int(account), false, false);
        set(legs, leg, legs_state, S(state), false, false);
        return leg;
    }
    // A call from the remote party (inbound leg) to the user (outbound leg).
    struct two_legs {
        int call, outside, user;
    };
    // The outside leg is created first and has the lower id, and the call's "leg" points to it. No
    // hold time is set, so with several calls find_user_held_leg takes the user's newest leg.
    two_legs talk(int user, const char* type = "attendant")
    {
        int call = h->add_call(("c" + std::to_string(++calls_made) + "@host").c_str(),
                               "\"Bob\" <sip:200@pbx.example>", "<sip:100@pbx.example>");
        set(cobjs, call, cobjs_type, S(type), false, false);
        int outside = add_leg(call, 0, true);
        int mine = add_leg(call, user, false);
        set(cobjs, call, cobjs_leg, str_from_int(outside), false, false);
        return { call, outside, mine };
    }
    std::string leg_name(int leg) { return cell(legs, leg, legs_id); }

    // "answer LEG CODE LIST", "music LEG SOURCE TARGET STEP", "dest FROM TO",
    // "clear LEG", "listen LEG ADD", "play LEG LIST", "cid LEG IDENTITY".
    std::vector<std::string> posted()
    {
        std::vector<std::string> out;
        // Fetching the commands also empties the queue, so a second call returns only what was
        // posted in between.
        for (const auto& p : h->commands()) {
            std::map<int, std::string> f(p.values.begin(), p.values.end());
            switch (p.code) {
            case WIRE_DIALOG_STATE_SET:
                out.push_back("answer " + f[DIALOG_STATE_LEG] + " " + f[DIALOG_STATE_CODE] + " " +
                              f[DIALOG_STATE_PLAY_LIST]);
                break;
            case WIRE_SET_MOHFILE:
                out.push_back("music " + f[MOHFILE_LEG] + " " + f[MOHFILE_SOURCE] + " " +
                              f[MOHFILE_TARGET] + " " + f[MOHFILE_STEP]);
                break;
            case WIRE_CHANGE_RTP_DEST:
                out.push_back("dest " + f[CHANGE_RTP_LEG] + " " + f[CHANGE_RTP_CONNECT]);
                break;
            case WIRE_CLEAR_RTP_DEST:
                out.push_back("clear " + f[CLEAR_RTP_LEG]);
                break;
            case WIRE_SET_LISTENER:
                out.push_back("listen " + f[SET_LISTENER_LEG] + " " + f[SET_LISTENER_ADD]);
                break;
            case WIRE_SET_PLAYFILE:
                out.push_back("play " + f[PLAYFILE_LEG] + " " + f[PLAYFILE_LIST]);
                break;
            default:
                break;
            }
        }
        return out;
    }
    static bool has(const std::vector<std::string>& lines, const std::string& prefix)
    {
        for (const std::string& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    static int logged(const std::string& text)
    {
        // Counts the lines that contain the text, so "Park reminder" also counts each "Park
        // reminder failed" line; the expected totals include those.
        int n = 0;
        for (const std::string& line : logged_lines())
            if (line.find(text) != std::string::npos)
                n++;
        return n;
    }
    // Runs one handler in a view of its own, created and destroyed through the service table, so
    // changes reach the row only by the write-back. Leg 0 selects the call's own "leg".
    template <class F> void event(int call, F f)
    {
        const call_service* s = call_service_of(S("orbit"));
        ASSERT_NE(s, nullptr);
        call_view* v = s->create(call, 0);
        f(*static_cast<orbit_leg*>(v));
        s->destroy(v);
    }
    void give_contact(int account)
    {
        // The tests in which the reminder is to ring the parker add this row first; it stands for
        // a device that can be reached.
        int row = create_row(fcmregs, false);
        set(fcmregs, row, fcmregs_user, str_from_int(account), false, false);
        set(fcmregs, row, fcmregs_token, from_std("token" + std::to_string(row)), false, false);
    }
    // Back-dates the call's "ss" against the current call time, so that age checks such as the
    // one-second pickup limit can be hit to the millisecond.
    void set_start(int call, int64_t ms_ago)
    {
        set(cobjs, call, cobjs_ss, format_sec_ms(call_time_now() - static_cast<uint64_t>(ms_ago)),
            false, false);
    }

    std::unique_ptr<harness> h;
    int parker = 0, remote = 0, third = 0;
    int legs_made = 0, calls_made = 0;
};

// Covers both rules of find_user_held_leg. In "latest hold" the middle call wins with 401.000 over
// 400.500 and 400.900, though its leg is neither first nor last; without holds the highest leg id
// decides.
TEST_F(Park, HeldLegIsTheLatestHoldElseTheLastLeg)
{
    static const struct {
        const char* name;
        const char* hold[3]; // "hs" of the user's three calls, by leg id
        int want;            // index of the call whose leg wins, -1 none
        int excluded;        // index of the call whose leg is excluded, -1 none
    } rows[] = {
        { "none held: the last", { "", "", "" }, 2, -1 },
        { "the held one though lower", { "1772366400.500", "", "" }, 0, -1 },
        { "latest hold", { "1772366400.500", "1772366401.000", "1772366400.900" }, 1, -1 },
        { "excluded skipped", { "", "", "" }, 1, 2 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts with empty tables, or legs of the previous row would compete for the
        // last place.
        clear_table(cobjs);
        clear_table(legs);
        int user_legs[3];
        for (int i = 0; i < 3; i++) {
            two_legs t = talk(parker);
            set(cobjs, t.call, cobjs_hs, S(r.hold[i]), false, false);
            user_legs[i] = t.user;
        }
        int excluded = r.excluded >= 0 ? user_legs[r.excluded] : 0;
        EXPECT_EQ(find_user_held_leg(parker, excluded), r.want >= 0 ? user_legs[r.want] : 0);
    }
    EXPECT_EQ(find_user_held_leg(third, 0), 0);
}

// Runs park_call through its outcomes: a named orbit that is free, occupied or no orbit, then the
// domain's list with a free entry, without one, and empty. The log line tells apart the cases that
// all return 0.
TEST_F(Park, ParkChoosesAFreeOrbit)
{
    int o701 = orbit("701");
    int o702 = orbit("702");
    int o703 = orbit("703");
    static const struct {
        const char* name;
        const char* orbit_name;
        const char* list;
        bool busy_701;
        const char* want; // orbit account name, "" for none
        const char* line;
    } rows[] = {
        { "named free", "702", "", false, "702", "Parking call on orbit 702" },
        { "named busy", "701", "", true, "", "There is already a parked call in the orbit 701" },
        { "named no orbit", "200", "", false, "", "No orbit found for 200" },
        { "list: busy, no orbit, free", "", "701 300 703", true, "703", "Park call from user 100" },
        { "list all busy", "", "701", true, "",
          "The call of user 100 cannot be parked as there was no free orbit available in 701" },
        { "empty list", "", "", false, "", "No orbit found for " },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        clear_table(cobjs);
        clear_table(legs);
        clear_log();
        set(domains, h->domain, domains_orbits, S(r.list), false, false);
        int occupant = 0;
        // A call object without legs is enough to occupy the orbit, since only "iu" is looked at.
        if (r.busy_701) {
            occupant = h->add_call("occupant@host");
            set(cobjs, occupant, cobjs_type, S("orbit"), false, false);
            set(cobjs, occupant, cobjs_iu, str_from_int(o701), false, false);
        }
        two_legs t = talk(parker);
        int got = park_call(h->domain, parker, 0, S(r.orbit_name));
        EXPECT_EQ(to_std(account_name(got)), r.want);
        EXPECT_EQ(logged(r.line), 1) << testing::PrintToString(logged_lines());
        if (*r.want == 0) {
            // Nothing changed: neither the call nor the occupant.
            EXPECT_EQ(cell(cobjs, t.call, cobjs_type), "attendant");
            if (occupant != 0) {
                EXPECT_EQ(cell(cobjs, occupant, cobjs_iu), std::to_string(o701));
            }
        } else {
            EXPECT_EQ(cell(cobjs, t.call, cobjs_type), "orbit");
            EXPECT_EQ(cell(cobjs, t.call, cobjs_iu), std::to_string(got));
        }
    }
    (void)o702;
    (void)o703;
    // Only the star-code leg: nothing to park.
    clear_table(cobjs);
    clear_table(legs);
    clear_log();
    int sc = h->add_call("sc@host");
    int own = add_leg(sc, parker, true);
    // The user's only leg is excluded, so the search ends with 0 and the name 702 is not looked up
    // at all.
    EXPECT_EQ(park_call(h->domain, parker, own, S("702")), 0);
    EXPECT_EQ(logged("Could not find call of user 100 that should be parked"), 1);
}

TEST_F(Park, ParkedCallIsAnsweredHearsMusicAndKeepsItsPast)
{
    int o = orbit("701");
    int moh = create_row(mohs, false);
    set(mohs, moh, mohs_type, S("wavein"), false, false);
    set(mohs, moh, mohs_file, S("tone.wav"), false, false);
    set(mohs, moh, mohs_volume, S("50"), false, false);
    orbit_put(o, orbits_moh, std::to_string(moh).c_str());
    // "false" on the orbit rules out a reminder whatever the domain says, which the last check of
    // this test relies on.
    orbit_put(o, orbits_reminder, "false");
    two_legs t = talk(parker);
    h->commands();
    EXPECT_EQ(park_call(h->domain, parker, 0, S("701")), o);
    EXPECT_EQ(cell(cobjs, t.call, cobjs_type), "orbit");
    EXPECT_EQ(cell(cobjs, t.call, cobjs_ia), std::to_string(parker));
    EXPECT_EQ(cell(cobjs, t.call, cobjs_leg), std::to_string(t.outside));
    EXPECT_EQ(cell(cobjs, t.call, cobjs_i8), "attendant");
    EXPECT_EQ(cell(cobjs, t.call, cobjs_i3), "\"Bob\" <sip:200@pbx.example>");
    EXPECT_EQ(cell(cobjs, t.call, cobjs_state), "connected");
    // Ended, but the row is still there; park_call_in_orbit reads its id for the clear command
    // after orbit_enter has ended the leg.
    EXPECT_EQ(cell(legs, t.user, legs_state), "terminated");
    std::vector<std::string> p = posted();
    std::string l = leg_name(t.outside);
    EXPECT_TRUE(has(p, "answer " + l + " 200")) << testing::PrintToString(p);
    // 50 percent is 50 * 65536 / 100 = 32768; the 4 is the step that orbit_enter passes.
    EXPECT_TRUE(has(p, "music " + l + " tone.wav 32768 4")) << testing::PrintToString(p);
    EXPECT_TRUE(has(p, "clear " + leg_name(t.user)));
    EXPECT_TRUE(has(p, "clear " + l));
    EXPECT_FALSE(has_call_callbacks(t.call));
}

// Limits at both ends: "5000000" comes out as 1000 and "-20" as 0, while an empty volume means
// 100. The last row gives the music to domain 999, so the orbit's row is passed over and its 80
// must not show through.
TEST_F(Park, MusicVolumeIsClampedAndForeignRowsIgnored)
{
    int o = orbit("701");
    int moh = create_row(mohs, false);
    set(mohs, moh, mohs_type, S("wavein"), false, false);
    set(mohs, moh, mohs_file, S("tone.wav"), false, false);
    orbit_put(o, orbits_moh, std::to_string(moh).c_str());
    static const struct {
        const char* volume;
        const char* domain; // "" every domain, "other" another one
        int want_volume;
        bool own_row;
    } rows[] = {
        { "", "", 100, true },         { "50", "", 50, true },     { "5000000", "", 1000, true },
        { "-20", "", 0, true },        { "80", "other", 100, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.volume);
        set(mohs, moh, mohs_volume, S(r.volume), false, false);
        set(mohs, moh, mohs_domain, equals_cstr(S(r.domain), "other") ? S("999") : S(""), false,
            false);
        // No legs are needed: the music choice depends on the orbit's row and domain only.
        int call = h->add_call("m@host");
        set(cobjs, call, cobjs_type, S("orbit"), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(o), false, false);
        str source, seek;
        int volume = 100, row = -1;
        event(call, [&](orbit_leg& v) { row = orbit_music_source(v, source, seek, volume); });
        EXPECT_EQ(volume, r.want_volume);
        EXPECT_EQ(row == moh, r.own_row);
        delete_row(cobjs, call);
    }
}

// Only "false" or two empty texts switch the reminder off. Text without a number, such as "yes" or
// "abc", counts as on and gets 60, and the domain's value is used only when the orbit's is empty.
TEST_F(Park, ReminderDelays)
{
    static const struct {
        const char* own;
        const char* domain;
        int want;
    } rows[] = {
        { "false", "30", -1 }, { "0", "", 60 },   { "-3", "", 60 },     { "true", "", 60 },
        { "yes", "", 60 },     { "5", "30", 5 },  { "", "30", 30 },     { "", "", -1 },
        { "", "false", -1 },   { "", "abc", 60 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.own) + "|" + r.domain);
        EXPECT_EQ(park_reminder_seconds(S(r.own), S(r.domain)), r.want);
    }
}

TEST_F(Park, BusyParkerIsRemindedAgainEveryTwentySeconds)
{
    int o = orbit("701");
    orbit_put(o, orbits_reminder, "5");
    give_contact(parker);
    two_legs t = talk(parker);
    // The parker talks to somebody else meanwhile.
    two_legs busy = talk(parker);
    set(cobjs, busy.call, cobjs_hs, S(""), false, false);
    set(cobjs, t.call, cobjs_hs, S("1772366400.100"), false, false);
    // Two calls have a leg of the parker; the hold time makes t the one that is parked, although
    // the leg in busy is newer.
    ASSERT_EQ(park_call(h->domain, parker, 0, S("701")), o);
    // The server side would report the parker's ended leg gone.
    delete_row(legs, t.user);
    // 4.9 s and 5.1 s enclose the 5 s delay, so the reminder is neither early nor late.
    h->advance_ms(4900);
    EXPECT_EQ(logged("Park reminder failed, retry in 20 seconds"), 0);
    h->advance_ms(200);
    EXPECT_EQ(logged("Park reminder failed, retry in 20 seconds"), 1);
    // Without a limit while the parker stays busy.
    for (int i = 2; i <= 4; i++) {
        // Each round adds 19.7 s and then 0.3 s, 20 s in all, so exactly one retry falls into it,
        // in the second step.
        h->advance_ms(19700);
        EXPECT_EQ(logged("Park reminder failed, retry in 20 seconds"), i - 1);
        h->advance_ms(300);
        EXPECT_EQ(logged("Park reminder failed, retry in 20 seconds"), i);
    }
    EXPECT_EQ(cell(cobjs, t.call, cobjs_type), "orbit");

    // Free at last: the next try rings the parker through the attendant.
    hangup_leg(busy.call, busy.user, 486, S("Busy Here"));
    // Hanging up does not take the rows away here; they are deleted by hand so that the parker is
    // left with no other leg.
    delete_row(legs, busy.user);
    delete_row(legs, busy.outside);
    h->advance_ms(20100);
    // Four failed tries and the one that rang: the text is part of both log lines.
    EXPECT_EQ(logged("Park reminder"), 5);
    EXPECT_EQ(cell(cobjs, t.call, cobjs_type), "attendant");

}

// The parker placed the call: the reminder rings with the parked party,
// not the parker, as the caller.
TEST_F(Park, ReminderShowsTheParkedPartyAsCaller)
{
    int o = orbit("701");
    orbit_put(o, orbits_reminder, "1");
    give_contact(parker);
    // Here the user is the caller: "from" names the parker and "to" names Bob, the reverse of what
    // talk() makes.
    int call = h->add_call("out@host", "<sip:100@pbx.example>", "\"Bob\" <sip:200@pbx.example>");
    set(cobjs, call, cobjs_type, S("attendant"), false, false);
    int mine = add_leg(call, parker, true);
    int bob = add_leg(call, 0, false);
    set(cobjs, call, cobjs_leg, str_from_int(mine), false, false);
    ASSERT_EQ(park_call(h->domain, parker, 0, S("701")), o);
    EXPECT_EQ(cell(cobjs, call, cobjs_i3), "\"Bob\" <sip:200@pbx.example>");
    EXPECT_EQ(cell(cobjs, call, cobjs_leg), std::to_string(bob));
    delete_row(legs, mine);
    h->advance_ms(1100);
    EXPECT_EQ(logged("Park reminder"), 1);
    // orbit_on_timeout copied "i3" over "from" before ringing; without that the parker would be
    // shown as its own caller.
    EXPECT_EQ(cell(cobjs, call, cobjs_from), "\"Bob\" <sip:200@pbx.example>");
}

TEST_F(Park, ReminderToAGroupDialsItWithoutTheLine)
{
    int o = orbit("701");
    h->add_account("600", "hunts");
    // "0" does not mean off but the default of 60 s, hence the 60.1 s below.
    orbit_put(o, orbits_reminder, "0");
    orbit_put(o, orbits_destination, "600");
    two_legs t = talk(parker);
    ASSERT_EQ(park_call(h->domain, parker, 0, S("701")), o);
    clear_log();
    h->advance_ms(60100);
    // The branch for destinations that are no extension dials and returns before the log line is
    // written, and it does not ask whether the target is free.
    EXPECT_EQ(logged("Park reminder"), 0);
    EXPECT_EQ(cell(cobjs, t.call, cobjs_type), "hunt");
    // A destination that names nothing keeps retrying.
    two_legs u = talk(parker);
    int o2 = orbit("702");
    orbit_put(o2, orbits_reminder, "1");
    // No account 999 exists, so the reminder has nothing to ring and takes the retry path, leaving
    // the call in its orbit.
    orbit_put(o2, orbits_destination, "999");
    ASSERT_EQ(park_call(h->domain, parker, 0, S("702")), o2);
    h->advance_ms(1100);
    EXPECT_EQ(logged("Park reminder failed, retry in 20 seconds"), 1);
    EXPECT_EQ(cell(cobjs, u.call, cobjs_type), "orbit");
}

TEST_F(Park, NoReminderForAParkerThatIsNoExtension)
{
    int o = orbit("701");
    orbit_put(o, orbits_reminder, "1");
    int group = h->add_account("600", "hunts");
    two_legs t = talk(parker);
    // The group is passed as the parker directly, since park_call starts from a leg of the user.
    // The orbit asks for 1 s, but orbit_enter sets the timer for an extension only.
    park_call_in_orbit(h->domain, group, t.call, t.outside, t.user, o, 0);
    EXPECT_FALSE(has_call_callbacks(t.call));
}

// "##" parks on the extension itself: the "orbits" row that happens to
// share the extension's row id must not lend its settings.
TEST_F(Park, OwnExtensionParkUsesTheDomainsSettings)
{
    int unrelated;
    // Adds rows until one has the extension's row number, so that a mistaken lookup would find
    // real settings: a reminder of "false" and destination 300.
    do {
        unrelated = create_row(orbits, false);
    } while (unrelated < to_int(get(users, parker, users_id)));
    int row = to_int(get(users, parker, users_id));
    set(orbits, row, orbits_reminder, S("false"), false, false);
    set(orbits, row, orbits_destination, S("300"), false, false);
    set(domains, h->domain, domains_park_reminder, S("2"), false, false);
    give_contact(parker);
    two_legs t = talk(parker);
    // Parker and orbit are the same account, so orbit_row is 0 and the domain's 2 s apply.
    park_call_in_orbit(h->domain, parker, t.call, t.outside, t.user, parker, 1);
    EXPECT_EQ(cell(cobjs, t.call, cobjs_iu), std::to_string(parker));
    // keep-legs 1: the parker's leg stays for call control to deal with.
    EXPECT_EQ(cell(legs, t.user, legs_state), "connected");
    // With keep_legs 1 the caller ends the parker's leg, so the test does it here; otherwise the
    // parker would still have a leg in the call when the reminder fires.
    hangup_leg(t.call, t.user, 486, S("Busy Here"));
    delete_row(legs, t.user);
    h->advance_ms(2100);
    // One line after 2.1 s shows that the domain's value was used: the unrelated row's "false"
    // would have meant no timer.
    EXPECT_EQ(logged("Park reminder"), 1);
    EXPECT_EQ(cell(cobjs, t.call, cobjs_type), "attendant");
}

TEST_F(Park, SingleDigitsAreCollected)
{
    int o = orbit("701");
    two_legs t = talk(parker);
    ASSERT_EQ(park_call(h->domain, parker, 0, S("701")), o);
    // Each digit comes in a view of its own, so "57" also shows that "i1" is written back and read
    // again between events. The two-character text is only logged.
    event(t.call, [](orbit_leg& v) { orbit_on_dtmf(v, S("5")); });
    event(t.call, [](orbit_leg& v) { orbit_on_dtmf(v, S("7")); });
    event(t.call, [](orbit_leg& v) { orbit_on_dtmf(v, S("12")); });
    EXPECT_EQ(cell(cobjs, t.call, cobjs_i1), "57");
    EXPECT_EQ(logged("Received unknown DTMF 12"), 1);
}

TEST_F(Park, FindParkedCall)
{
    int o701 = orbit("701");
    int o702 = orbit("702");
    int node = h->add_account("900", "ivrnodes");
    // A waiting call without legs; "type" follows the owner, as an IVR node's caller is not an
    // orbit call.
    auto waiting = [&](int owner) {
        int c = h->add_call(("w" + std::to_string(++calls_made) + "@host").c_str());
        set(cobjs, c, cobjs_type, S(owner == node ? "ivrnode" : "orbit"), false, false);
        set(cobjs, c, cobjs_iu, str_from_int(owner), false, false);
        return c;
    };
    int in702 = waiting(o702);
    int in_node = waiting(node);
    EXPECT_EQ(find_parked_call(third, 0, S("702")), in702);
    EXPECT_EQ(find_parked_call(third, 0, S("701")), 0);
    EXPECT_EQ(find_parked_call(third, 0, S("200")), 0);
    // An IVR node only for a supervisor.
    EXPECT_EQ(find_parked_call(third, 0, S("900")), 0);
    // The setting names the account third may barge into; has_call_permission then lets the node's
    // caller be found.
    set_account_setting(third, S("barge"), S("900"));
    EXPECT_EQ(find_parked_call(third, 0, S("900")), in_node);
    // The list in order, then the domain's first parked call.
    set_account_setting(third, extensions_orbits.name, S("701 702"));
    EXPECT_EQ(find_parked_call(third, 0, str()), in702);
    set_account_setting(third, extensions_orbits.name, S("701"));
    // 702 has a caller, but third's list holds only 701, and a list with entries ends the search.
    EXPECT_EQ(find_parked_call(third, 0, str()), 0);
    set_account_setting(third, extensions_orbits.name, S(""));
    // The domain search steps over calls that are not of type "orbit", so the node's caller is no
    // candidate.
    EXPECT_EQ(find_parked_call(third, 0, str()), in702);
    (void)o701;
    // A first parked call on an extension ("##") gives none.
    clear_table(cobjs);
    // Created first, so it is the first orbit call the domain search meets; its 0 ends the search
    // before the one in 702.
    waiting(parker);
    waiting(o702);
    EXPECT_EQ(find_parked_call(third, 0, str()), 0);
}

// --- pickup ----------------------------------------------------------------

TEST_F(Park, DirectedPickupOfAnExtensionWaitsASecond)
{
    two_legs young = talk(parker);
    set_start(young.call, 800);
    EXPECT_EQ(directed_pickup(third, 0, S("100"), 1), 0);
    EXPECT_EQ(logged("Ignoring directed pickup request for call leg because the difference of 800 "
                     "is too short"),
              1);
    // An older call ringing the same extension is taken instead.
    two_legs old = talk(parker);
    set_start(old.call, 1500);
    EXPECT_EQ(directed_pickup(third, 0, S("100"), 1), old.outside);
    // One millisecond under the limit still counts as too short, so the choice moves to young at
    // 1200 ms.
    set_start(old.call, 999);
    set_start(young.call, 1200);
    EXPECT_EQ(directed_pickup(third, 0, S("100"), 1), young.outside);
    // Connected calls and the picker's own leg are not offered.
    set(cobjs, young.call, cobjs_is, S("connected"), false, false);
    // Neither call is left: young is connected and old is still at 999 ms.
    EXPECT_EQ(directed_pickup(third, young.user, S("100"), 1), 0);
}

TEST_F(Park, DirectedPickupByTargetType)
{
    int group = h->add_account("600", "hunts");
    int queue = h->add_account("610", "acds");
    int node = h->add_account("900", "ivrnodes");
    auto owned = [&](int owner, const char* type, const char* state, const char* ss) {
        // The parker's leg makes 100 the extension being rung, while "iu" says which group, queue
        // or node owns the call.
        two_legs t = talk(parker, type);
        set(cobjs, t.call, cobjs_iu, str_from_int(owner), false, false);
        set(cobjs, t.call, cobjs_is, S(state), false, false);
        set(cobjs, t.call, cobjs_ss, S(ss), false, false);
        return t;
    };
    // A member rung by a group that does not show its calls.
    two_legs hunted = owned(group, "hunt", "stage1", "1772366300.000");
    EXPECT_EQ(directed_pickup(third, 0, S("100"), 1), 0);
    set(hunts, to_int(get(users, group, users_id)), hunts_ext_blink, S("true"), false, false);
    EXPECT_EQ(directed_pickup(third, 0, S("100"), 1), hunted.outside);
    EXPECT_EQ(directed_pickup(third, 0, S("600"), 1), hunted.outside);
    set(cobjs, hunted.call, cobjs_is, S("connected"), false, false);
    EXPECT_EQ(directed_pickup(third, 0, S("600"), 1), 0);
    EXPECT_EQ(logged("No directed pickup found for hunt group 600"), 1);

    // The queue: the caller waiting since 10:00:02 before the one since
    // 10:00:05; equal seconds go to the higher call id.
    owned(queue, "acd", "waiting", "1772359205.100");
    two_legs early = owned(queue, "acd", "waiting", "1772359202.900");
    EXPECT_EQ(directed_pickup(third, 0, S("610"), 1), early.outside);
    two_legs same = owned(queue, "acd", "waiting", "1772359202.100");
    EXPECT_EQ(directed_pickup(third, 0, S("610"), 1), same.outside);
    // "next" goes before "waiting" although this caller came later, and "ringing" below goes
    // before "next": state counts for more than waiting time.
    two_legs next = owned(queue, "acd", "next", "1772359209.000");
    EXPECT_EQ(directed_pickup(third, 0, S("610"), 1), next.outside);
    two_legs ringing = owned(queue, "acd", "ringing", "1772359209.000");
    EXPECT_EQ(directed_pickup(third, 0, S("610"), 1), ringing.outside);

    two_legs in_node = owned(node, "ivrnode", "", "");
    EXPECT_EQ(directed_pickup(third, 0, S("900"), 1), in_node.outside);

    int flag = h->add_account("650", "srvflags");
    EXPECT_EQ(directed_pickup(third, 0, S("650"), 1), 0);
    EXPECT_EQ(logged("Cannot perform directed pick up for account 650 with type srvflags"), 1);
    // verbose 0 gives the same result without a log line, so the count below stays at 1.
    EXPECT_EQ(directed_pickup(third, 0, S("650"), 0), 0);
    EXPECT_EQ(logged("Cannot perform directed pick up for account 650"), 1);
    (void)flag;

    // The target's watch list refuses a picker flagged "np".
    set(users, group, users_dialog_subscribe, S("300:np"), false, false);
    set(cobjs, hunted.call, cobjs_is, S("stage2"), false, false);
    // The call has left "connected" and could be offered again, so the 0 comes from the "np" flag,
    // as the log line confirms.
    EXPECT_EQ(directed_pickup(third, 0, S("600"), 1), 0);
    EXPECT_EQ(logged("User 300 has no permission to pick up a call from 600"), 1);
}

TEST_F(Park, UndirectedPickup)
{
    int group = h->add_account("600", "hunts");
    // Empty lists: the whole domain, hunt calls before attendant calls.
    two_legs plain = talk(parker);
    set(cobjs, plain.call, cobjs_is, S("ringing"), false, false);
    set(legs, plain.outside, legs_ext, str_from_int(remote), false, false);
    EXPECT_EQ(undirected_pickup(third, 0), plain.outside);
    two_legs hunted = talk(parker, "hunt");
    set(cobjs, hunted.call, cobjs_iu, str_from_int(group), false, false);
    set(cobjs, hunted.call, cobjs_is, S("stage1"), false, false);
    // The hunt call wins although it was made later and has the higher id.
    EXPECT_EQ(undirected_pickup(third, 0), hunted.outside);
    set(users, group, users_dialog_subscribe, S("300:np"), false, false);
    // Being refused the group's call does not end the search; the attendant call is offered
    // instead.
    EXPECT_EQ(undirected_pickup(third, 0), plain.outside);
    set(cobjs, plain.call, cobjs_is, S("connected"), false, false);
    EXPECT_EQ(undirected_pickup(third, 0), 0);
    EXPECT_EQ(logged("Undirected call pickup failed"), 1);

    // A pickup list: its targets in order, with the extension threshold.
    set(users, group, users_dialog_subscribe, S(""), false, false);
    set_account_setting(third, extensions_pickups.name, S("100"));
    set(cobjs, plain.call, cobjs_is, S("ringing"), false, false);
    set_start(plain.call, 500);
    EXPECT_EQ(undirected_pickup(third, 0), 0);
    EXPECT_EQ(logged("Undirected call pickup from 100 failed"), 1);
    set_start(plain.call, 5000);
    EXPECT_EQ(undirected_pickup(third, 0), plain.outside);
}

TEST_F(Park, ListenInModes)
{
    // The prompts go out as the media side's file names.
    static const struct {
        const char* mode;
        // With a third leg in the call "barge" plays the prompt to neither side; it stays in the
        // answer's play list alone.
        bool three_legs;
        const char* answer_list;
        std::vector<std::string> media; // M, P, L stand for the legs
        bool listener;
    } rows[] = {
        { "barge", false, "audio_moh/dingdong.wav",
          { "play M audio_moh/dingdong.wav", "play P audio_moh/dingdong.wav", "dest L M", "dest M L", "dest L P",
            "dest P L" },
          true },
        { "barge", true, "audio_moh/dingdong.wav", { "dest L M", "dest M L", "dest L P", "dest P L" }, true },
        { "teach", false, "", { "dest L M", "dest M L", "dest P L" }, false },
        { "mixin", false, "", { "dest L M" }, false },
        { "listen", false, "", { "listen M L" }, true },
        { "other", false, "", { "listen M L" }, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.mode) + (r.three_legs ? " of three" : ""));
        two_legs t = talk(parker);
        int p = t.outside;
        if (r.three_legs)
            p = add_leg(t.call, 0, true); // the highest id is the peer
        // The supervisor's leg starts in a call of its own, apart from the one it is to hear.
        int sc = h->add_call("sup@host");
        int l = add_leg(sc, third, true);
        h->commands();
        EXPECT_EQ(listen_in_call(t.user, l, S(r.mode)), 1);
        std::map<std::string, std::string> names = { { leg_name(t.user), "M" },
                                                     { leg_name(p), "P" },
                                                     { leg_name(l), "L" } };
        std::vector<std::string> media;
        std::string answer;
        for (const std::string& line : posted()) {
            std::vector<std::string> w;
            size_t start = 0;
            // The <= keeps an empty word after a trailing blank, so "answer p3 200 " still has
            // four words, the last one empty.
            while (start <= line.size()) {
                size_t blank = line.find(' ', start);
                w.push_back(line.substr(start, blank == std::string::npos ? std::string::npos
                                                                          : blank - start));
                if (blank == std::string::npos)
                    break;
                start = blank + 1;
            }
            if (w[0] == "answer") {
                answer = w.size() > 3 ? w[3] : "";
                continue;
            }
            std::string out = w[0];
            for (size_t i = 1; i < w.size(); i++)
                out += " " + (names.count(w[i]) ? names[w[i]] : w[i]);
            media.push_back(out);
        }
        EXPECT_EQ(answer, r.answer_list);
        EXPECT_EQ(media, r.media);
        // The mode is stored as it was passed in, even "other", which otherwise acts like
        // "listen".
        EXPECT_EQ(cell(legs, l, legs_tap), r.mode);
        EXPECT_EQ(cell(legs, l, legs_listener), r.listener ? std::to_string(t.user) : "");
    }
}

TEST_F(Park, ConnectedLegOfAnAccount)
{
    EXPECT_EQ(find_user_connected_leg(parker), -1);
    two_legs ringing = talk(parker);
    set(legs, ringing.user, legs_state, S("alerting"), false, false);
    EXPECT_EQ(find_user_connected_leg(parker), -1);
    two_legs a = talk(parker);
    talk(parker);
    // The lowest leg id wins among connected legs, while find_user_held_leg without holds takes
    // the highest; the leg in ringing is lower still but only alerting.
    EXPECT_EQ(find_user_connected_leg(parker), a.user);
}

} // namespace
