// The service-flag call on call control's harness: a real "srvflags" row, a
// call object of type "srvflag" with the caller's leg, the registered
// handlers, and the prompts read from the posted play commands.
#include "features/schedules/srvflag_call.h"

#include <gtest/gtest.h>

#include "calls/control/call_services.h"
#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "config/accounts.h"
#include "core/ip_address.h"
#include "net/access_list.h"
#include "features/schedules/time_ranges.h"

namespace {

using namespace control_test;

// 2026-03-02 is a Monday.
constexpr uint64_t MONDAY_MIDNIGHT_MS = 1772409600000ull;

// Extension 100 calls flag 900. Each event looks up the registered service, loads a new view, runs
// one handler and stores the view, so a test sees just what survives in the call object, the
// flag's row and the posted commands.
class SrvflagCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Several tests call SetUp repeatedly. The old harness has to be destroyed before the new
        // one is built; assigning alone would build the new one first.
        h.reset();
        h = std::make_unique<harness>();
        clear_table(srvflags);
        // Needed on every run, as TearDown removes the registered services.
        srvflag_install();
        flag = h->add_account("900", "srvflags");
        row = to_int(get(users, flag, users_id));
        caller = h->add_extension("100");
        call = h->add_call("flag@host", "<sip:100@pbx.example>", "<sip:900@pbx.example>");
        set(cobjs, call, cobjs_type, S("srvflag"), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(flag), false, false);
        // "31" is the dialog id by which played() recognises commands for this leg. The source set
        // below is the address that wrong PINs are counted against.
        leg = create_leg(true, S("31"), S("flag@host"), S("<sip:100@pbx.example>"),
                         S("<sip:900@pbx.example>"), call, false);
        set(legs, leg, legs_ext, str_from_int(caller), false, false);
        set(legs, leg, legs_source, S("udp:127.0.0.1:5062"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        put(srvflags_sound, "night");
        // Fetching the commands empties the queue, so played() later returns only what the test
        // itself caused.
        h->commands();
        clear_log();
    }
    void TearDown() override
    {
        clear_call_services();
        clear_table(srvflags);
        virtual_clock::wall_base_ms() = WALL_START_MS;
    }
    void put(const table_column& c, const char* v) { set(srvflags, row, c, S(v), false, false); }
    std::string col(const table_column& c) { return to_std(get(srvflags, row, c)); }
    void at_monday(int hour)
    {
        // Subtracts the virtual time already elapsed, so the wall clock reads the wanted hour
        // exactly, however long the harness has run.
        virtual_clock::wall_base_ms() = MONDAY_MIDNIGHT_MS + hour * 3600000ull -
                                        static_cast<uint64_t>(virtual_clock::now_ns() / 1000000);
    }
    template <class F> void event(F f)
    {
        const call_service* s = call_service_of(S("srvflag"));
        // A failed ASSERT leaves only this helper, not the test, so the checks after it still run.
        ASSERT_NE(s, nullptr);
        call_view* v = s->create(call, 0);
        f(v);
        s->destroy(v);
    }
    void dial() { event([](call_view* v) { srvflag_on_dial(v); }); }
    void keys(const char* text)
    {
        // One event per character, with the view stored and loaded in between, as single key
        // presses would arrive.
        for (const char* p = text; *p != 0; p++) {
            std::string k(1, *p);
            event([&](call_view* v) { srvflag_on_dtmf(v, S(k.c_str())); });
        }
    }
    void play_end() { event([](call_view* v) { srvflag_on_play_end(v); }); }
    std::string state() { return row_exists(cobjs, call) ? cell(cobjs, call, cobjs_is) : "(gone)"; }
    std::string prompt() { return row_exists(cobjs, call) ? cell(cobjs, call, cobjs_if) : "(gone)"; }
    // The play lists posted since the last look, "" for a stop.
    std::vector<std::string> played()
    {
        std::vector<std::string> out;
        for (const auto& p : h->commands()) {
            // A field that the command lacks reads as empty through operator[] and so fails the
            // comparisons below.
            std::map<int, std::string> f(p.values.begin(), p.values.end());
            if (p.code == 65 && f[19] == "31" && f[136] == "200")
                out.push_back(f[99]);
        }
        return out;
    }
    // The caller's leg was ended (it stays "terminated" until the server
    // side reports the dialog's end).
    bool hung_up() { return !row_exists(legs, leg) || cell(legs, leg, legs_state) == "terminated"; }

    std::unique_ptr<harness> h;
    int flag = 0, row = 0, caller = 0, call = 0, leg = 0;
};

TEST_F(SrvflagCall, AllowedCallerTogglesAndHearsTheNewState)
{
    // "1*" matches extension 100, so no PIN is asked and the dial alone flips the flag.
    put(srvflags_allow_ext, "1*");
    put(srvflags_state, "false");
    dial();
    EXPECT_EQ(col(srvflags_state), "true");
    EXPECT_EQ(state(), "on");
    EXPECT_EQ(prompt(), "$a/bi_night_on.wav");
    auto p = played();
    // Exactly one prompt: the toggle itself must not play a second one.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_NE(p[0].find("bi_night_on.wav"), std::string::npos);
    play_end();
    EXPECT_TRUE(hung_up());
}

TEST_F(SrvflagCall, WhoMayToggleWithoutAPin)
{
    // "**" admits even a caller without an extension and a hotel room. "2* 10$" matches 100 by its
    // second word. Those turned away get "pin" if the flag has one and "invalid" if not. In the
    // last row the pattern would match, but the leg has no extension.
    static const struct {
        const char *allow, *euse, *pin, *want;
        bool from_extension;
    } rows[] = {
        { "**", "", "", "on", false },
        { "**", "hotel", "", "on", true },
        { "1*", "", "", "on", true },
        { "2* 10$", "", "", "on", true },
        { "2*", "", "6669", "pin", true },
        { "1*", "hotel", "6669", "pin", true },
        { "1*", "resident", "", "invalid", true },
        { "", "", "", "invalid", true },
        { "1*", "", "", "invalid", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.allow) + "|" + r.euse + "|" + r.pin);
        // Every row needs an untouched call and flag. The framework runs SetUp and TearDown around
        // the whole test as well, so both must bear being repeated.
        SetUp();
        put(srvflags_allow_ext, r.allow);
        put(srvflags_pin, r.pin);
        set_account_setting(caller, S("euse"), S(r.euse));
        // Taken away before the dial, because the caller's rights are decided there.
        if (!r.from_extension)
            set(legs, leg, legs_ext, S(""), false, false);
        dial();
        EXPECT_EQ(state(), r.want);
        TearDown();
    }
}

TEST_F(SrvflagCall, PinEntryWrongAndRetry)
{
    // "allow_ext" stays empty, so the extension is not admitted and has to key the PIN.
    put(srvflags_pin, "6669");
    put(srvflags_state, "true");
    dial();
    EXPECT_EQ(state(), "pin");
    keys("1235");
    EXPECT_EQ(state(), "wrong");
    EXPECT_EQ(prompt(), "$a/ex_wrong_pin_try_again.wav space20");
    // A key during the wrong prompt starts the next attempt.
    keys("9123");
    EXPECT_EQ(state(), "wrong");
    play_end();
    EXPECT_EQ(state(), "pin");
    // The flag was "true", so the right PIN switches it off.
    keys("6669");
    EXPECT_EQ(state(), "off");
    EXPECT_EQ(col(srvflags_state), "false");
    EXPECT_EQ(prompt(), "$a/bi_night_off.wav");
}

TEST_F(SrvflagCall, StarAndPoundArePartOfThePin)
{
    // In a time entry "*" would clear the digits; in a PIN it is a key like the others.
    put(srvflags_pin, "*1#");
    dial();
    keys("*1#");
    EXPECT_EQ(state(), "on");
}

// The domain's "mb_fail_count" wrong PINs are tolerated; the next plays the
// wrong prompt and ends the call with one line.
TEST_F(SrvflagCall, TooManyWrongPinsEndTheCall)
{
    put(srvflags_pin, "6669");
    set(domains, h->domain, domains_mb_fail_count, S("2"), false, false);
    acl_clear(); // no failures of earlier tests
    dial();
    // With a tolerance of 2 both of these attempts lead back to the PIN prompt; the third exceeds
    // it.
    for (int i = 0; i < 2; i++) {
        keys("1111");
        EXPECT_EQ(state(), "wrong");
        play_end();
        EXPECT_EQ(state(), "pin");
    }
    keys("1111");
    EXPECT_EQ(state(), "wrong");
    // Keys no longer start an attempt.
    keys("6669");
    EXPECT_EQ(state(), "wrong");
    EXPECT_EQ(col(srvflags_state), "");
    // The call ends with the wrong prompt, not already at the third PIN.
    play_end();
    EXPECT_TRUE(hung_up());
    EXPECT_EQ(count_logged("Service flag 900@pbx.example: too many wrong PINs from 127.0.0.1, call ended"), 1);
    // Each wrong PIN counted against the caller's raw address, as a
    // refused digest answer.
    EXPECT_EQ(acl_failure_weight(parse_ip_address(S("127.0.0.1"))), 3 * 32);
}

TEST_F(SrvflagCall, PromptEndsHangUpOrReplay)
{
    put(srvflags_pin, "6669");
    dial();
    // No key was pressed, so the end of the PIN prompt hangs up.
    play_end();
    EXPECT_TRUE(hung_up());

    // Starts a second, independent call on a new harness, this time for a clock flag with its
    // menu.
    SetUp();
    put(srvflags_allow_ext, "**");
    put(srvflags_mode, "clock");
    dial();
    EXPECT_EQ(state(), "menu");
    // Drops the menu's first playing, so the one counted below is the replay.
    played();
    play_end();
    EXPECT_EQ(state(), "menu");
    EXPECT_EQ(played().size(), 1u);
    EXPECT_FALSE(hung_up());
}

TEST_F(SrvflagCall, SilentMinuteEndsTheCallAndKeysRestartIt)
{
    put(srvflags_allow_ext, "**");
    put(srvflags_mode, "clock");
    dial();
    h->advance_ms(59000);
    // 9 is no menu choice but still restarts the minute. After 118 s the call is up, and at 119 s,
    // 60 s after the key, it ends.
    keys("9");
    h->advance_ms(59000);
    EXPECT_FALSE(hung_up());
    h->advance_ms(1000);
    EXPECT_TRUE(hung_up());
}

TEST_F(SrvflagCall, MenuOffersTheHolidayThatIsNot)
{
    put(srvflags_allow_ext, "**");
    put(srvflags_mode, "clock");
    // The override carries the date, so the clock must stand on a known day for the comparison
    // with "2026 03 02".
    at_monday(10);
    dial();
    EXPECT_NE(prompt().find("ex_holiday_turn_on.wav $a/bi_press_4.wav"), std::string::npos);
    keys("4");
    EXPECT_EQ(state(), "holiday_on");
    EXPECT_EQ(col(srvflags_today), "2026 03 02 true");
    EXPECT_TRUE(was_logged("Holiday has been turned on"));
    // In "holiday_on" the 1 only leads back to the menu and does not open the end-of-day entry.
    keys("1");
    EXPECT_EQ(state(), "menu");
    EXPECT_NE(prompt().find("ex_holiday_turn_off.wav $a/bi_press_3.wav"), std::string::npos);
    // Key 4 works although the menu offered 3.
    keys("4");
    EXPECT_EQ(col(srvflags_today), "2026 03 02 true");
    // Leaves "holiday_on" first; otherwise the 3 would be used up by the return to the menu.
    keys("0");
    keys("3");
    EXPECT_EQ(col(srvflags_today), "2026 03 02 false");
    EXPECT_TRUE(was_logged("Holiday has been turned off"));
}

TEST_F(SrvflagCall, StartAndEndOfDayByKeys)
{
    // "830" completes at its third digit, "130" needs the "#" because "1300" is possible, and in
    // "97*845" the star drops the 97. With Monday's hours the other end of the range is kept;
    // without them it becomes 24:00 or 00:00.
    static const struct {
        const char *mon, *menu_key, *keys, *today;
        const char* log;
    } rows[] = {
        { "08:00-17:00", "2", "830", "2026 03 02 8:30-17:00", "Start of day has been set to 8:30" },
        { "08:00-17:00", "1", "1600", "2026 03 02 08:00-16:00", "End of day has been set to 16:00" },
        { "", "2", "830", "2026 03 02 8:30-24:00", "Start of day has been set to 8:30" },
        { "", "1", "1600", "2026 03 02 00:00-16:00", "End of day has been set to 16:00" },
        { "", "2", "130#", "2026 03 02 1:30-24:00", "Start of day has been set to 1:30" },
        { "", "2", "1300", "2026 03 02 13:00-24:00", "Start of day has been set to 13:00" },
        { "", "2", "97*845", "2026 03 02 8:45-24:00", "Start of day has been set to 8:45" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.menu_key) + " " + r.keys);
        SetUp();
        put(srvflags_allow_ext, "**");
        put(srvflags_mode, "clock");
        put(srvflags_mon, r.mon);
        at_monday(10);
        dial();
        // The key both picks the entry and clears "i1", so the digits that follow start from
        // nothing.
        keys(r.menu_key);
        EXPECT_EQ(state(), std::string(r.menu_key) == "1" ? "eod1" : "sod1");
        keys(r.keys);
        EXPECT_EQ(col(srvflags_today), r.today);
        EXPECT_EQ(state(), std::string(r.menu_key) == "1" ? "eod2" : "sod2");
        EXPECT_TRUE(was_logged(r.log));
        TearDown();
    }
    // "97" never completes.
    SetUp();
    put(srvflags_allow_ext, "**");
    put(srvflags_mode, "clock");
    dial();
    keys("2");
    // "971" fails on its tens of minutes, "9712" on the hour 97, and five digits are too many even
    // with "#". The entry stays open and no override is written.
    keys("97123#");
    EXPECT_EQ(state(), "sod1");
    EXPECT_EQ(col(srvflags_today), "");
}

} // namespace
