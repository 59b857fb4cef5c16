// The caller's keys and the end of each prompt, through call control's own
// entries: the input check, the timers every key cancels (and "F" keeps),
// the state x key table as data, PIN entry and its wrong-PIN limit, the
// callback request, the door opener, and the menu cycle of the prompt ends.
#include "features/attendant/attendant_keys_test_util.h"

#include "calls/control/call_clock.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "net/web_client.h"
#include "runtime/clock.h"

namespace {

using namespace keys_test;

class AttendantKeys : public keypad {};

TEST_F(AttendantKeys, AKeyTextOfTwoCharactersIsLoggedAndChangesNothing)
{
    start("ask_extension");
    schedule_call_callback(call, 30000, S("mailbox"), S(""), false);
    key("12");
    EXPECT_TRUE(logged("Attendant: Received unknown DTMF 12"));
    EXPECT_EQ(state(), "ask_extension");
    EXPECT_EQ(timers(), "mailbox 30");
    EXPECT_EQ(column(cobjs_loop), "");
}

TEST_F(AttendantKeys, TheFaxToneKeepsTheRingingTimersAndAnyOtherKeyEndsThem)
{
    put(attendants_hangup, "60");
    start("ringing");
    for (const char* t : { "mailbox", "noanswer", "extension", "cell" })
        schedule_call_callback(call, 30000, S(t), S(""), false);
    key("F");
    EXPECT_EQ(timers(), "mailbox 30\nnoanswer 30\nextension 30\ncell 30");
    EXPECT_EQ(column(cobjs_loop), "0");
    key("5");
    // Only the dialogue time-out is armed again.
    EXPECT_EQ(timers(), "timeout 60");
    EXPECT_EQ(state(), "ringing");
}

// One row: the attendant's settings, the state, the keys, and what they
// leave: the state, the typed number and the timers.
struct key_row {
    std::vector<std::pair<const table_column*, const char*>> settings;
    const char* state;
    const char* keys;
    const char* want_state;
    const char* want_target_name; // word 1 of "i1"; null: not checked
    const char* want_timers;      // null: not checked
};

TEST_F(AttendantKeys, StateByKeyTable)
{
    const key_row rows[] = {
        // The special prefix, then setting 73's code.
        { {}, "ask_extension", "*#", "special", nullptr, "" },
        { {}, "welcome", "*#5120934#", "say_ver", nullptr, nullptr },
        // A stray "*" stays in the buffer: "*", "5", "*" and "#" open it.
        { {}, "ask_extension", "*5*#", "special", nullptr, nullptr },
        // A code that is none of the two leaves the call collecting.
        { {}, "ask_extension", "*#99#", "special", nullptr, nullptr },
        // The first digits of an alias: wait with the press timer.
        { {}, "welcome", "10", "wait_digits", "10", "press 3" },
        { { { &attendants_digit_timeout, "7" } }, "ask_extension", "1", "wait_digits", "1", "press 7" },
        // 0 or a text that is no number: no inter-digit timer.
        { { { &attendants_digit_timeout, "0" } }, "ask_extension", "10", "wait_digits", "10", "" },
        { { { &attendants_digit_timeout, "soon" } }, "ask_extension", "10", "wait_digits", "10", "" },
        // An extension: its name is said first ("verify" is not "false").
        { {}, "ask_extension", "103", "say_name", "103", "" },
        // "*" while typing starts over (a cleared name reads back as "0").
        { {}, "ask_extension", "10*", "ask_extension", "0", nullptr },
        // The name trigger is tested before the menu.
        { { { &attendants_name_trigger, "9" }, { &attendants_input_9, "9" }, { &attendants_code_9, "102" } },
          "ask_extension", "9", "search_name", nullptr, "" },
        // The same state again: the error prompts return to typing.
        { {}, "not_existing", "10", "wait_digits", "10", "press 3" },
        // A ringing destination: only "*" leaves it, back to the menu.
        { {}, "noise", "5#", "noise", nullptr, nullptr },
        { {}, "ringing", "*", "ask_extension", "0", nullptr },
        // Keys without meaning in the state.
        { {}, "say_name", "1*#", "say_name", nullptr, "" },
        { {}, "callback_active", "1", "callback_active", nullptr, "" },
    };
    for (const key_row& row : rows) {
        SCOPED_TRACE(std::string(row.state) + " " + row.keys);
        clear_row(attendants, attendant_row());
        for (const auto& [c, v] : row.settings)
            put(*c, v);
        start(row.state);
        keys(row.keys);
        EXPECT_EQ(state(), row.want_state);
        if (row.want_target_name != nullptr) {
            attendant_leg r;
            attendant_leg_create(r, call, 0);
            EXPECT_EQ(to_std(r.target_name), row.want_target_name);
            attendant_leg_destroy(r);
        }
        if (row.want_timers != nullptr) {
            EXPECT_EQ(timers(), row.want_timers);
        }
    }
}

// The address code (empty by default, so never matched): its keys say
// the server's address; the same keys without it only collect.
TEST_F(AttendantKeys, TheAddressCodeSaysTheAddress)
{
    start("ask_extension");
    keys("*#47#");
    EXPECT_EQ(state(), "special");
    ctrl_write_registry(SETTING_CODE_IPADR, S("*#47#"), false);
    start("ask_extension");
    keys("*#47#");
    EXPECT_EQ(state(), "say_ip");
    // The version code still wins over a different address code.
    start("ask_extension");
    keys("*#5120934#");
    EXPECT_EQ(state(), "say_ver");
    ctrl_write_registry(SETTING_CODE_IPADR, str(), false);
}

TEST_F(AttendantKeys, OnAPlainExtensionCallStarAndPoundDoNothing)
{
    start("busy", false);
    key("*");
    key("#");
    EXPECT_EQ(state(), "busy");
    EXPECT_EQ(column(cobjs_i4), "");
    EXPECT_TRUE(logged("Attendant: Ignoring the DTMF # in the state busy"));
    // Digits are still classified, with an empty configuration.
    key("1");
    EXPECT_EQ(state(), "wait_digits");
}

TEST_F(AttendantKeys, ThePressTimerEndsTheNumberAsIfPoundWasPressed)
{
    start("ask_extension");
    keys("10");
    ASSERT_EQ(timers(), "press 3");
    h.advance_ms(3000);
    // "10" names nobody and is a prefix of 100 and 101: the pound ends
    // it anyway, and nobody has that number.
    EXPECT_EQ(state(), "not_existing");
}

TEST_F(AttendantKeys, AChoiceBeyondTheMatchesLeavesTheTargetUnset)
{
    start("select_name");
    set(cobjs, call, cobjs_i6, from_std(std::to_string(ext[1]) + " " + std::to_string(ext[2])),
        false, false);
    key("3");
    EXPECT_EQ(state(), "select_name");
    EXPECT_EQ(column(cobjs_i1).substr(0, 2), "0 ");
    key("2");
    EXPECT_EQ(state(), "say_name");
    EXPECT_EQ(column(cobjs_i1), std::to_string(ext[2]) + " 102 0");
}

// --- PIN entry -----------------------------------------------------------------------

class AttendantPin : public keypad {
protected:
    // The hot-desk action on extension 101, whose PIN is given.
    void pin_dialogue(const char* pin)
    {
        put(attendants_action, "hotdesk");
        put(attendants_parameter, "102");
        set_account_setting(ext[1], S("mb_pin"), S(pin));
        start("action_pin");
        set(cobjs, call, cobjs_i1, from_std(std::to_string(ext[1]) + " 101 0"), false, false);
    }
    std::string cfr() { return to_std(get_account_setting(ext[1], S("cfr"))); }
};

TEST_F(AttendantPin, TheVerdictComesAtTheDigitTheLengthsDecide)
{
    static const struct {
        const char* pin;
        const char* keys;
        const char* want;
    } rows[] = {
        { "1234", "1234", "action_thanks" },
        { "1234", "1235", "action_pin" },        // four digits: still waiting
        { "1234", "12355", "action_wrong_pin" }, // the fifth decides
        { "12", "9999", "action_wrong_pin" },    // at the fourth
        { "12", "999", "action_pin" },
        { "", "0000", "action_wrong_pin" },      // an empty PIN never matches
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.pin) + " " + row.keys);
        set_account_setting(ext[1], S("cfr"), S(""));
        pin_dialogue(row.pin);
        keys(row.keys);
        EXPECT_EQ(state(), row.want);
        EXPECT_EQ(cfr(), std::string(row.want) == "action_thanks" ? "102" : "");
    }
}

TEST_F(AttendantPin, PastTheToleratedWrongPinsTheDialogueEnds)
{
    for (const char* tolerated : { "", "1" }) {
        SCOPED_TRACE(std::string("mb_fail_count ") + tolerated);
        put_domain(domains_mb_fail_count, tolerated);
        int limit = *tolerated == 0 ? 3 : 1;
        pin_dialogue("4711");
        for (int i = 0; i < limit; i++) {
            keys("00000");
            EXPECT_EQ(state(), "action_wrong_pin");
            prompt_ended();
            ASSERT_EQ(state(), "action_pin");
        }
        // "#" after some digits is a guess too.
        keys("00#");
        EXPECT_EQ(state(), "action_failed");
        EXPECT_TRUE(logged("Attendant: PIN of 101@pbx.example failed " + std::to_string(limit + 1) +
                           " times from 192.0.2.9, ending the call"));
        EXPECT_EQ(cfr(), "");
        // Its prompt ends the call.
        prompt_ended();
        bool ended = false;
        for (const auto& p : h.commands())
            for (const auto& [code, value] : p.values)
                ended = ended || value == "486";
        EXPECT_TRUE(ended);
    }
}

// --- callback request, door opener ----------------------------------------------------

TEST_F(AttendantKeys, OneInTheCallbackOfferStoresTheRequest)
{
    for (bool target_busy : { false, true }) {
        SCOPED_TRACE(target_busy);
        clear_table(autocallback);
        start("ask_cb");
        set(cobjs, call, cobjs_i1, from_std(std::to_string(ext[1]) + " 101 0"), false, false);
        if (target_busy) {
            int other = create_leg(false, S("o"), S("o@host"), S(""), S(""), 0, false);
            set(legs, other, legs_ext, str_from_int(ext[1]), false, false);
        }
        key("1");
        EXPECT_EQ(state(), "callback_active");
        ASSERT_EQ(row_count(autocallback), 1);
        int row = 0;
        for (int id : all_rows(autocallback))
            row = id;
        EXPECT_EQ(cell(autocallback, row, autocallback_active), target_busy ? "false" : "true");
        EXPECT_EQ(cell(autocallback, row, autocallback_fuser), std::to_string(ext[0]));
        EXPECT_EQ(cell(autocallback, row, autocallback_number), "100");
        EXPECT_EQ(cell(autocallback, row, autocallback_tuser), std::to_string(ext[1]));
        // Seconds, a point, and the milliseconds without leading zeros.
        std::string ts = cell(autocallback, row, autocallback_ts);
        EXPECT_EQ(ts, to_std(format_sec_ms(call_time_now())));
        EXPECT_NE(ts.find('.'), std::string::npos);
    }
}

TEST_F(AttendantKeys, PoundOnAConnectedCallOpensTheDoorForInternalCallersOnly)
{
    set_account_setting(ext[1], S("door_url"), S("http://127.0.0.1:9/open"));
    static const struct {
        bool internal;
        const char* cell_leg;
        bool opens;
    } rows[] = {
        { true, "", true },
        { false, "", false },    // a trunk or attendant caller
        { true, "confirmed", false }, // a cell-phone leg
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.internal) + " " + row.cell_leg);
        start("connected", true, row.internal);
        set(legs, leg, legs_cell_leg, S(row.cell_leg), false, false);
        set(cobjs, call, cobjs_i1, from_std(std::to_string(ext[1]) + " 101 0"), false, false);
        std::string before = to_std(web_requests_size());
        key("#");
        std::string after = to_std(web_requests_size());
        EXPECT_EQ(before != after, row.opens) << before << " / " << after;
        EXPECT_EQ(timers(), "on_dtmf_timeout 5");
        EXPECT_EQ(state(), "connected");
    }
}

// --- the end of a prompt --------------------------------------------------------------

TEST_F(AttendantKeys, TheMenuCycleLoopsTheWelcomeThenSendsTheCallerOn)
{
    static const struct {
        const char* loop;
        const char* operator_number;
        std::vector<std::string> states;
        const char* timers;
    } rows[] = {
        { "2", "100", { "ask_extension", "welcome", "ask_extension", "ask_extension" }, "operator 1" },
        { "2", "", { "ask_extension", "welcome", "ask_extension", "ask_extension" }, "loopout 1" },
        // Empty: the menu repeats, the welcome plays only once.
        { "", "", { "ask_extension", "ask_extension", "ask_extension", "ask_extension" }, "" },
        // 0 is never reached.
        { "0", "", { "ask_extension", "welcome", "ask_extension", "welcome" }, "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.loop) + "/" + row.operator_number);
        put(attendants_welcome_loop, row.loop);
        put(attendants_operator, row.operator_number);
        start("welcome");
        std::vector<std::string> seen;
        for (size_t i = 0; i < row.states.size(); i++) {
            prompt_ended();
            seen.push_back(state());
        }
        EXPECT_EQ(seen, row.states);
        EXPECT_EQ(timers(), row.timers);
    }
}

TEST_F(AttendantKeys, TheWelcomeArmsTheOperatorTimer)
{
    static const struct {
        const char* timeout;
        const char* operator_number;
        const char* timers;
    } rows[] = {
        { "0", "100 x", "operator 0" }, // at once
        { "20", "100", "operator 20" },
        { "20", "", "" },               // nobody to send the caller to
        { "soon", "100", "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.timeout) + "/" + row.operator_number);
        put(attendants_timeout, row.timeout);
        put(attendants_operator, row.operator_number);
        start("welcome");
        prompt_ended();
        EXPECT_EQ(state(), "ask_extension");
        EXPECT_EQ(timers(), row.timers);
    }
}

TEST_F(AttendantKeys, PromptEndsByState)
{
    static const struct {
        const char* state;
        bool with_attendant;
        const char* next;
        const char* log; // null: none looked for
    } rows[] = {
        { "name_not_existing", true, "search_name", nullptr },
        { "action_wrong_pin", true, "action_pin", nullptr },
        { "say_ip", true, "ask_extension", nullptr },
        { "not_existing", true, "ask_extension", nullptr },
        { "busy", false, "busy", "Attendant: Hang up because of end of audio in state busy" },
        { "special", true, "special", "Attendant: Illegal state special" },
        { "noise", true, "noise", nullptr },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        start(row.state, row.with_attendant);
        prompt_ended();
        EXPECT_EQ(state(), row.next);
        if (row.log != nullptr) {
            EXPECT_TRUE(logged(row.log));
        }
    }
}

} // namespace
