// What an attendant caller hears in each state, the answer it goes out with, the music and time
// bucket of a state change, the welcome, and the owner of a cell-phone number, over real tables and
// the posted commands. attendant_ip_probe is set to 127.0.0.1 so that "say_ip" needs no route off
// the machine; service flags are real "srvflags" rows; answers, music and recordings are read from
// the posted WIRE_DIALOG_STATE_SET, WIRE_SET_MOHFILE and WIRE_SET_RECORDING. The golden table walks
// every row of attendant_states, so a new state needs its expected list there.
#include "features/attendant/attendant_calls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "calls/control/call_callbacks.h"
#include "calls/control/control_test_util.h"
#include "calls/control/spoken_prompts.h"
#include "core/files.h"
#include "core/setting_names.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/attendant_states.h"
#include "features/attendant/extension_checks.h"
#include "runtime/startup_options.h"
#include "runtime/version.h"

namespace {

using namespace control_test;
using field_map = std::map<int, std::string>;

// A manual service flag's state, as a user's toggle leaves it.
void set_flag_state(int flag, const char* state)
{
    set(srvflags, to_int(get(users, flag, users_id)), srvflags_state, S(state), false, false);
}

// Holds the types of the timed callbacks that ran, in order. The list is static and outlives each
// test, so SetUp empties it, and tests that check it empty it again before the step they measure.
std::vector<std::string>& fired()
{
    static std::vector<std::string> lines;
    return lines;
}

// Builds one attendant call for each test: attendant account 700, extensions 100 and 200 as
// possible targets, and a leg with id "31". The call points at the leg through cobjs_leg and the
// leg points back through legs_ref, so a new test can start at open() without building its own
// call.
class AttendantWelcome : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both tables are emptied here and again in TearDown, so a cell-phone number or music row
        // that one test adds cannot be found by the next.
        clear_table(cells);
        clear_table(mohs);
        attendant = h.add_account("700", "attendants");
        // Two ids belong to the same attendant: "attendant" is its row in users, while "row" is
        // its row in attendants, which put() writes to. Mixing them up would set another row's
        // columns.
        row = to_int(get(users, attendant, users_id));
        ext = h.add_extension("100");
        caller_ext = h.add_extension("200");
        call = h.add_call("aa@host");
        set(cobjs, call, cobjs_type, S("attendant"), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(attendant), false, false);
        // Posted commands name the leg by this text id, not by its row number, so the tests expect
        // "31" in field 19.
        leg = add_leg("31");
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);

        fired().clear();
        clear_table(srvflags);
        // A lambda without captures reaches its log through fired(). It keeps just the callback
        // type, so a test sees that a timer ran and in what order, but not its call or its data.
        set_call_callback_handler([](int, int, const str& type, const str&) {
            fired().push_back(to_std(type));
        });
        // The probe address is a global of four bytes, so its old value is kept here and put back
        // in TearDown; otherwise later tests in the same program would run with the loopback
        // address.
        memcpy(saved_probe, attendant_ip_probe, 4);
        const unsigned char loopback[4] = { 127, 0, 0, 1 };
        memcpy(attendant_ip_probe, loopback, 4);
    }
    void TearDown() override
    {
        set_call_callback_handler(nullptr);
        memcpy(attendant_ip_probe, saved_probe, 4);
        clear_table(cells);
        clear_table(mohs);
    }

    // Ties a new leg to the call through legs_ref alone. The call's own leg stays the one in
    // cobjs_leg, which SetUp sets to "31"; a second leg made here is a further leg of the same
    // call, as the welcome test needs.
    int add_leg(const char* id)
    {
        int l = create_row(legs, false);
        set(legs, l, legs_id, S(id), false, false);
        set(legs, l, legs_ref, str_from_int(call), false, false);
        return l;
    }
    void put(const table_column& c, const char* value) { set(attendants, row, c, S(value), false, false); }
    // Writes the state straight into the record instead of going through attendant_set_state, so
    // no prompt is played and no music or time bucket changes on the way in. Whatever a test then
    // finds posted comes from the step it runs next.
    void open(attendant_leg& r, const char* state)
    {
        attendant_leg_create(r, call, 0);
        r.state = S(state);
    }
    // The record's fields go back to the call; the next open reads them.
    static void close(attendant_leg& r) { attendant_leg_destroy(r); }

    // Reading empties the queue, so a bare sent() throws away what earlier steps posted. Tests
    // that count commands rely on this: without it, the second round of a loop would find the
    // first round's commands too.
    std::vector<messaging_test::posted> sent() { return h.commands(); }
    static field_map fields(const messaging_test::posted& p)
    {
        // With a map, indexing a field that was not posted gives an empty string. A check that a
        // field equals "" therefore passes both for an empty field and for an absent one.
        return field_map(p.values.begin(), p.values.end());
    }
    // The posted commands of one code.
    std::vector<field_map> sent_of(int code)
    {
        // One call takes all waiting commands and drops those with another code. A test that needs
        // two codes from the same step has to call sent() once and sort them itself, as the
        // recording test does with 65 and 75.
        std::vector<field_map> out;
        for (const auto& p : sent())
            if (p.code == code)
                out.push_back(fields(p));
        return out;
    }

    // As a member, the harness is built before SetUp and destroyed after TearDown, so the tables
    // can be used in both.
    harness h;
    int attendant = 0, row = 0, ext = 0, caller_ext = 0, call = 0, leg = 0;
    unsigned char saved_probe[4] = {};
};

// The expected text comes from the same prompt_number the product offers, so the "say_ip" row
// checks the order of numbers, dots and pauses, not how a number is spelled out.
std::string say_number(int n) { return to_std(prompt_number(n, S(""))); }

// Every state against one fixed attendant: a menu with a two-key option, a
// language option, a name trigger and an operator; an extension as the
// target; two name matches.
TEST_F(AttendantWelcome, ComposesThePromptListOfEveryState)
{
    // The "12#" of this option is heard as bi_1 and bi_2; the final pound key is not spoken.
    put(attendants_prompt_1, "sales");
    put(attendants_input_1, "12#");
    // With German as the second language and no language set on the call, key 7 is announced from
    // audio_de, so the offer is heard in the language it leads to.
    put(attendants_prompt_2, "lang");
    put(attendants_input_2, "7");
    // A language option takes a single digit, so this one with "12" must add nothing. The expected
    // "ask_extension" list goes straight from the option on key 7 to the name trigger.
    put(attendants_prompt_3, "lang");
    put(attendants_input_3, "12");
    put(attendants_first_lang, "en");
    put(attendants_second_lang, "de");
    put(attendants_name_trigger, "5");
    // The general assistance hint needs both a numeric timeout and an operator, so these two lines
    // together put aa_general_assistance.wav into the "ask_extension" list.
    put(attendants_timeout, "30");
    put(attendants_operator, "0 x");
    set(cobjs, call, cobjs_i6, S((std::to_string(ext) + " " + std::to_string(caller_ext)).c_str()),
        false, false);
    set(cobjs, call, cobjs_i1, S((std::to_string(ext) + " 100 0").c_str()), false, false);

    std::string ip = "$a/aa_your_ip_is.wav " + say_number(127) + " $a/bi_dot.wav " + say_number(0) +
                     " $a/bi_dot.wav " + say_number(0) + " $a/bi_dot.wav " + say_number(1) +
                     " space50";
    std::string version = to_std(prompt_keypad_string_default(S(telsrvd_version)));
    // Lists are compared as whole strings, so the order of files and the pauses count too. In
    // "select_name" the two ids in cobjs_i6 are spoken as the account names 100 and 200, followed
    // by keys 1 and 2, with space10 between the matches and space50 at the end.
    const std::map<std::string, std::string> want = {
        { "welcome", "$a/aa_welcome_auto.wav space20" },
        { "wait", "$m/noise.wav" },
        { "ask_extension",
          "$a/aa_enter_extension_number.wav space20 $a/sales.wav $a/bi_1.wav $a/bi_2.wav "
          "audio_de/bi_for_language.wav audio_de/bi_press_7.wav space10 "
          "$a/aa_dial_name_prompt.wav $a/bi_5.wav space10 $a/aa_general_assistance.wav space20" },
        { "wait_digits", "" },
        { "special", "" },
        { "say_ip", ip },
        { "say_ver", version },
        { "search_name", "$a/aa_enter_first_name.wav space50" },
        { "select_name",
          "$a/aa_for.wav $a/bi_1.wav $a/bi_0.wav $a/bi_0.wav $a/bi_press_1.wav space10 "
          "$a/aa_for.wav $a/bi_2.wav $a/bi_0.wav $a/bi_0.wav $a/bi_press_2.wav space50" },
        { "name_not_existing", "$a/aa_not_existing.wav space20" },
        { "say_name", "$a/aa_say_extension.wav $a/bi_1.wav $a/bi_0.wav $a/bi_0.wav" },
        { "noise", "$m/noise.wav" },
        { "findapp", "$m/searchapp.wav" },
        { "ringing", "$t/ringback.wav" },
        { "ring_redirect", "" },
        { "redirecting", "$a/pb_hold_redirect.wav" },
        { "busy", "$a/aa_busy_callback.wav space50" },
        { "no_answer", "$a/aa_no_answer.wav space50" },
        { "not_existing", "$a/aa_not_existing.wav space20" },
        { "blocked", "$a/aa_no_anonymous.wav $a/aa_try_valid.wav space50" },
        { "ask_cb",
          "$a/aa_busy_callback.wav space10 $a/aa_receive_callback.wav $a/aa_leave_message.wav "
          "space50" },
        { "ask_cb2",
          "$a/aa_no_answer.wav space10 $a/aa_receive_callback.wav $a/aa_leave_message.wav "
          "space50" },
        { "callback_active", "$a/bi_active.wav" },
        { "callback_added", "$a/aa_callback_added.wav" },
        { "ask1", "$a/aa_say_name.wav $m/mb_beep.wav" },
        { "ask2", "" },
        { "ask3", "$a/pb_hold.wav space50" },
        { "ask4", "$a/pb_hold.wav space50" },
        { "connected", "" },
        { "action_pin", "$a/ex_enter_access_code.wav space20" },
        { "action_wrong_pin", "$a/ex_wrong_pin_try_again.wav space20" },
        { "action_thanks", "$a/aa_thanks.wav" },
        { "action_failed", "$a/busy.wav" },
    };
    // Walks the product's own table rather than the map, so a state added there without an
    // expected list fails here by name.
    for (int i = 0; i < attendant_state_count; i++) {
        const char* state = attendant_states[i].name;
        SCOPED_TRACE(state);
        auto expected = want.find(state);
        // This has to be an ASSERT: the next check reads expected->second, which must not happen
        // on the end iterator.
        ASSERT_NE(expected, want.end()) << "no expected list";
        attendant_leg r;
        open(r, state);
        EXPECT_EQ(to_std(attendant_state_prompt(r)), expected->second);
        // Tests that read the call's columns after close() leave r.call as it is; the others set
        // it to 0 first, as here. Keep that difference when you add a check on cobjs, because
        // close() is what brings the record's fields back to the call.
        r.call = 0;
        close(r);
    }
    // The loop catches states missing from the map; this catches the reverse, an entry in the map
    // whose state is no longer in the table.
    EXPECT_EQ(want.size(), static_cast<size_t>(attendant_state_count));
}

TEST_F(AttendantWelcome, AnUnknownStatePlaysNothingAndSaysSo)
{
    attendant_leg r;
    // "parked" is a name that attendant_states does not contain. The result is an empty list plus
    // a log line, so a mistyped state leaves the caller in silence but leaves a trace.
    open(r, "parked");
    EXPECT_EQ(to_std(attendant_state_prompt(r)), "");
    r.call = 0;
    close(r);
    EXPECT_TRUE(was_logged("Attendant: Unhandled state parked"));
}

TEST_F(AttendantWelcome, WaitArmsItsTimerAndRingsBackOnlyWithAWaitTime)
{
    // An empty, zero or negative answer_wait falls back to one second of noise.wav. A positive one
    // is taken as seconds and turns the sound into ringback: "3" rings for 3000 ms.
    static const struct {
        const char* answer_wait;
        const char* want;
        int fires_ms;
    } rows[] = {
        { "", "$m/noise.wav", 1000 },
        { "0", "$m/noise.wav", 1000 },
        { "-4", "$m/noise.wav", 1000 },
        { "3", "$t/ringback.wav", 3000 },
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.answer_wait);
        put(attendants_answer_wait, w.answer_wait);
        fired().clear();
        attendant_leg r;
        open(r, "wait");
        // Composing the prompt of "wait" is also what starts the timer, since open() set the state
        // directly. Calling attendant_state_prompt just to look at the list would therefore have a
        // side effect in this state.
        EXPECT_EQ(to_std(attendant_state_prompt(r)), w.want);
        r.call = 0;
        close(r);
        // Checks both sides of the due time: for "3" nothing has run at 2999 ms, and "wait" has
        // run once at 3000 ms. The record is closed by then, so the timer must not depend on it.
        h.advance_ms(w.fires_ms - 1);
        EXPECT_TRUE(fired().empty());
        h.advance_ms(1);
        EXPECT_EQ(fired(), std::vector<std::string>{ "wait" });
    }
}

TEST_F(AttendantWelcome, ChoosesTheWelcomeFile)
{
    int flag_on = h.add_account("801", "srvflags");
    int flag_off = h.add_account("802", "srvflags");
    // wf1 and wf2 are files guarded by the flags named in wc1 and wc2; then come the unguarded
    // wavfile and last the default. The default name gets "$a/" in front and ".wav" behind, so
    // "hello" becomes "$a/hello.wav" in spirit only: the expected text is "$a/hello" as written,
    // while wavfile and the guarded files are used unchanged.
    static const struct {
        const char *wf1, *wc1, *wf2, *wc2, *wavfile, *play_def, *def_file, *def_gap, *want;
    } rows[] = {
        { "", "", "", "", "", "", "", "", "$a/aa_welcome_auto.wav space20" },
        { "", "", "", "", "", "", "", "1", "$a/aa_welcome_auto.wav space10" },
        { "", "", "", "", "", "", "hello", "3", "$a/hello space20 space10" },
        // Without any file the pause is the short one, whatever def_gap says.
        { "", "", "", "", "", "false", "hello", "4", "space5" },
        { "", "", "", "", "day.wav", "false", "", "0", "day.wav space5" },
        // A file plays only while its flag is on; the first such file wins.
        { "night.wav", "802", "", "", "day.wav", "", "", "", "day.wav space20" },
        { "night.wav", "801", "", "", "day.wav", "", "", "", "night.wav space20" },
        { "night.wav", "802", "xmas.wav", "801", "day.wav", "", "", "", "xmas.wav space20" },
        // No flag, or a flag that names no account, never plays.
        { "night.wav", "", "", "", "", "", "", "", "$a/aa_welcome_auto.wav space20" },
        { "night.wav", "999", "", "", "", "false", "", "", "space5" },
    };
    set_flag_state(flag_on, "true");
    set_flag_state(flag_off, "false");
    for (const auto& w : rows) {
        SCOPED_TRACE(std::string(w.wf1) + "|" + w.wc1 + "|" + w.wf2 + "|" + w.wavfile + "|" +
                     w.play_def + "|" + w.def_gap);
        // Every row writes all eight columns, the empty ones too, because the attendant's row
        // lives through the whole loop and a file from an earlier round would otherwise still win.
        put(attendants_wf1, w.wf1);
        put(attendants_wc1, w.wc1);
        put(attendants_wf2, w.wf2);
        put(attendants_wc2, w.wc2);
        put(attendants_wavfile, w.wavfile);
        put(attendants_play_def, w.play_def);
        put(attendants_def_file, w.def_file);
        put(attendants_def_gap, w.def_gap);
        attendant_leg r;
        open(r, "welcome");
        EXPECT_EQ(to_std(attendant_state_prompt(r)), w.want);
        r.call = 0;
        close(r);
    }
}

TEST_F(AttendantWelcome, SpeaksOneMenuOption)
{
    // The gap is played before the option's file, and each piece begins with a space so that it
    // can be appended to a longer list. For "*9" with gap "5" that gives space20 space20 space10,
    // the file, then star and 9. A key such as "f" has no spoken file, so "fax.wav" is heard
    // alone. Language options carry no gap.
    static const struct {
        const char *prompt, *input, *gap, *first, *second, *call_lang, *want;
    } rows[] = {
        { "sales", "12#", "", "", "", "", " space20 $a/sales.wav $a/bi_1.wav $a/bi_2.wav" },
        { "support", "3", "0", "", "", "", " space5 $a/support.wav $a/bi_3.wav" },
        { "support", "*9", "5", "", "", "", " space20 space20 space10 $a/support.wav $a/bi_star.wav $a/bi_9.wav" },
        { "fax", "f", "1", "", "", "", " space10 $a/fax.wav" },
        // Keys that are only the final pound key, or none, or no prompt name.
        { "sales", "#", "", "", "", "", "" },
        { "sales", "", "", "", "", "", "" },
        { "", "3", "", "", "", "", "" },
        // The language option: one digit and a second language.
        { "lang", "7", "", "en", "de", "", " audio_de/bi_for_language.wav audio_de/bi_press_7.wav" },
        { "lang", "7#", "", "en", "de", "", " audio_de/bi_for_language.wav audio_de/bi_press_7.wav" },
        { "lang", "12", "", "en", "de", "", "" },
        { "lang", "*", "", "en", "de", "", "" },
        { "lang", "7", "", "en", "", "", "" },
        // A caller already in the second language is offered the first.
        { "lang", "7", "", "en", "de", "de", " audio_en/bi_for_language.wav audio_en/bi_press_7.wav" },
        { "lang", "7", "", "", "de", "de", " audio_de/bi_for_language.wav audio_de/bi_press_7.wav" },
    };
    for (const auto& m : rows) {
        SCOPED_TRACE(std::string(m.prompt) + "|" + m.input + "|" + m.gap + "|" + m.call_lang);
        put(attendants_prompt_4, m.prompt);
        put(attendants_input_4, m.input);
        put(attendants_gap_4, m.gap);
        put(attendants_first_lang, m.first);
        put(attendants_second_lang, m.second);
        set(cobjs, call, cobjs_lang, S(m.call_lang), false, false);
        // The columns are passed by name and the attendants row by number, so one function serves
        // every option; the row comes from the argument, which is why 0 can stand for no attendant
        // below.
        EXPECT_EQ(to_std(attendant_menu_item_prompt(call, row, "prompt_4", "input_4", "gap_4")), m.want);
    }
    // A call without an attendant has no menu.
    EXPECT_EQ(to_std(attendant_menu_item_prompt(call, 0, "prompt_4", "input_4", "gap_4")), "");
}

TEST_F(AttendantWelcome, LeavesOutTheMenuHintsItsSettingsTurnOff)
{
    // Each hint has its own switch, and the closing space20 stays even when all are off. The
    // operator hint also needs usable values: " 20 " counts as a number despite its blanks, "soon"
    // does not, and an operator made of blanks counts as none. Setting sd to "false" silences the
    // name hint even though a trigger is set.
    static const struct {
        const char *se, *completion, *sd, *trigger, *sl, *timeout, *op, *want;
    } rows[] = {
        { "", "", "", "", "", "", "", "$a/aa_enter_extension_number.wav space20" },
        { "", "pound", "", "", "", "", "", "$a/aa_enter_extension_number_pound.wav space20" },
        { "false", "pound", "", "", "", "", "", "space20" },
        { "false", "", "", "*1", "", "", "", "space10 $a/aa_dial_name_prompt.wav $a/bi_star.wav $a/bi_1.wav space20" },
        { "false", "", "false", "*1", "", "", "", "space20" },
        { "false", "", "", "", "", " 20 ", "100", "space10 $a/aa_general_assistance.wav space20" },
        { "false", "", "", "", "false", "20", "100", "space20" },
        { "false", "", "", "", "", "soon", "100", "space20" },
        { "false", "", "", "", "", "20", "  ", "space20" },
    };
    for (const auto& m : rows) {
        SCOPED_TRACE(std::string(m.se) + "|" + m.completion + "|" + m.sd + "|" + m.trigger + "|" +
                     m.sl + "|" + m.timeout + "|" + m.op);
        put(attendants_se, m.se);
        put(attendants_completion, m.completion);
        put(attendants_sd, m.sd);
        put(attendants_name_trigger, m.trigger);
        put(attendants_sl, m.sl);
        put(attendants_timeout, m.timeout);
        put(attendants_operator, m.op);
        attendant_leg r;
        open(r, "ask_extension");
        EXPECT_EQ(to_std(attendant_state_prompt(r)), m.want);
        r.call = 0;
        close(r);
    }
}

TEST_F(AttendantWelcome, PausesByGap)
{
    // Values 1 to 5 stand for that many tens of pause, built from space20 pieces with a space10
    // for the rest: "5" is 20 + 20 + 10. Zero gives space5. An empty value or a number outside 0
    // to 5 gives space20, but text that is no number behaves like "0".
    static const struct {
        const char *gap, *want;
    } rows[] = {
        { "", "space20" }, { "0", "space5" }, { "1", "space10" }, { "2", "space20" },
        { "3", "space20 space10" }, { "4", "space20 space20" }, { "5", "space20 space20 space10" },
        { "6", "space20" }, { "-1", "space20" }, { " 3 ", "space20 space10" }, { "x", "space5" },
    };
    for (const auto& p : rows) {
        SCOPED_TRACE(p.gap);
        EXPECT_EQ(to_std(attendant_pause_prompt(S(p.gap))), p.want);
    }
}

TEST_F(AttendantWelcome, NamesUpToNineMatchesWithTheirKeys)
{
    std::string matches;
    std::vector<int> accounts;
    // Accounts 301 to 310 make ten matches, one more than there are single-digit keys from 1 to 9.
    // Their row ids, not their names, go into the list.
    for (int i = 0; i < 10; i++) {
        accounts.push_back(h.add_extension(std::to_string(301 + i).c_str()));
        matches += std::to_string(accounts.back()) + " ";
    }
    // A recorded name is played instead of the spelled number, unless the
    // extension asks for the number ("name_aa").
    make_dirs(S("recordings"));
    // A recorded name is found by the account's row id in the file name, so the paths can be built
    // only after the accounts exist.
    str recorded = S(("recordings/name" + std::to_string(accounts[0]) + ".wav").c_str());
    str asks_number = S(("recordings/name" + std::to_string(accounts[1]) + ".wav").c_str());
    str empty_file = S(("recordings/name" + std::to_string(accounts[2]) + ".wav").c_str());
    ASSERT_TRUE(write_file(S("RIFF"), recorded));
    ASSERT_TRUE(write_file(S("RIFF"), asks_number));
    // An empty file does not count as a recording: the third match is expected to be spelled as 3,
    // 0, 3.
    ASSERT_TRUE(write_file(S(""), empty_file));
    set_account_setting(accounts[1], S("name_aa"), S("number"));
    set(cobjs, call, cobjs_i6, S((matches + "0 " + std::to_string(ext)).c_str()), false, false);

    attendant_leg r;
    open(r, "select_name");
    std::string got = to_std(attendant_state_prompt(r));
    r.call = 0;
    close(r);
    // The files go before the comparison, since they are real files on disk and not part of the
    // tables that the harness builds.
    remove_file(recorded, true);
    remove_file(asks_number, true);
    remove_file(empty_file, true);

    // The first match has no space10 in front; every later one does, because the pause separates
    // matches.
    std::string want = "$a/aa_for.wav " + to_std(recorded) + " $a/bi_press_1.wav";
    want += " space10 $a/aa_for.wav $a/bi_3.wav $a/bi_0.wav $a/bi_2.wav $a/bi_press_2.wav";
    want += " space10 $a/aa_for.wav $a/bi_3.wav $a/bi_0.wav $a/bi_3.wav $a/bi_press_3.wav";
    // Here i is the position in the list and i + 1 the key: i = 3 is account 304 on key 4, and i =
    // 8 is account 309 on key 9, the last key there is.
    for (int i = 3; i < 9; i++)
        want += " space10 $a/aa_for.wav " + to_std(prompt_keypad_string_default(str_from_int(301 + i))) +
                " $a/bi_press_" + std::to_string(i + 1) + ".wav";
    // The tenth has no key; the 0 ends the list before the extension after it.
    want += " space10 $a/aa_for.wav $a/bi_3.wav $a/bi_1.wav $a/bi_0.wav space50";
    EXPECT_EQ(got, want);
}

TEST_F(AttendantWelcome, SaysTheTargetsRecordedNameOrSpellsWhatWasDialled)
{
    make_dirs(S("recordings"));
    str file = S(("recordings/name" + std::to_string(ext) + ".wav").c_str());
    ASSERT_TRUE(write_file(S("RIFF"), file));
    // Row ids are known only at run time, so EXT, ATT and RECORDED are placeholders that the loop
    // replaces. In the last row the target is 0, and then nothing is spelled even though "100" was
    // dialled.
    static const struct {
        const char* i1;
        bool to_extension;
        const char* want;
    } rows[] = {
        { "EXT 100 0", true, "$a/aa_say_extension.wav RECORDED" },
        // An auto attendant has no recorded name: what was dialled is spelled.
        { "ATT 700 0", false, "$a/aa_say_extension.wav $a/bi_7.wav $a/bi_0.wav $a/bi_0.wav" },
        { "0 100 0", false, "$a/aa_say_extension.wav" },
    };
    for (const auto& s : rows) {
        SCOPED_TRACE(s.i1);
        std::string i1 = s.i1;
        // rfind with start position 0 is a prefix test: it matches just at the beginning and does
        // not search the rest of the string.
        if (i1.rfind("EXT", 0) == 0)
            i1.replace(0, 3, std::to_string(ext));
        if (i1.rfind("ATT", 0) == 0)
            i1.replace(0, 3, std::to_string(attendant));
        set(cobjs, call, cobjs_i1, S(i1.c_str()), false, false);
        std::string want = s.want;
        if (s.to_extension)
            want.replace(want.find("RECORDED"), 8, to_std(file));
        attendant_leg r;
        open(r, "say_name");
        EXPECT_EQ(to_std(attendant_state_prompt(r)), want);
        r.call = 0;
        close(r);
    }
    remove_file(file, true);
}

TEST_F(AttendantWelcome, OffersNoCellPhoneOrMailboxWhereTheTargetHasNone)
{
    set(cobjs, call, cobjs_i1, S((std::to_string(ext) + " 100 0").c_str()), false, false);
    // Compared with the "ask_cb2" list of the golden table, turning the mailbox off removes
    // aa_leave_message.wav and nothing else; the callback offer stays.
    set_account_setting(ext, S("mb_enable"), S("false"));
    attendant_leg r;
    open(r, "ask_cb2");
    EXPECT_EQ(to_std(attendant_state_prompt(r)),
              "$a/aa_no_answer.wav space10 $a/aa_receive_callback.wav space50");
    r.call = 0;
    close(r);
}

// (code, reason, loop, end reported, cached) of the list of each state, on
// a caller's leg that is neither a trunk's nor an extension's (183).
TEST_F(AttendantWelcome, PostsEachStatesListWithItsAnswer)
{
    struct answer {
        int code;
        const char* reason;
        bool loop, cached;
    };
    const answer ok = { 200, "Ok", false, false };
    // States not listed here are answered with 200 Ok and played once. The five listed are waiting
    // sounds: they loop under a provisional code. "noise" differs by using 100, and "busy" by not
    // being cached.
    const std::map<std::string, answer> want = {
        { "noise", { 100, "Session Progress", true, true } },
        { "ringing", { 183, "Session Progress", true, true } },
        { "findapp", { 183, "Session Progress", true, true } },
        { "wait", { 183, "Session Progress", true, true } },
        { "busy", { 183, "Session Progress", true, false } },
    };
    // Runs one round past the table, where the name becomes "parked", to pin that an unknown state
    // is answered with 200 Ok like the unlisted ones.
    for (int i = 0; i <= attendant_state_count; i++) {
        const char* state = i < attendant_state_count ? attendant_states[i].name : "parked";
        SCOPED_TRACE(state);
        auto found = want.find(state);
        const answer& a = found == want.end() ? ok : found->second;
        attendant_leg r;
        open(r, state);
        // The same list is passed in every state, so differences in the posted answer can come
        // only from the state.
        EXPECT_TRUE(attendant_play_prompt(r, S("$m/x.wav")));
        r.call = 0;
        close(r);
        auto posted = sent_of(65);
        // An ASSERT, because the lines below index posted[0]. It also pins that one call to
        // attendant_play_prompt posts one command.
        ASSERT_EQ(posted.size(), 1u);
        field_map& f = posted[0];
        EXPECT_EQ(f[19], "31");
        EXPECT_EQ(f[136], std::to_string(a.code));
        EXPECT_EQ(f[137], a.reason);
        EXPECT_EQ(f[100], a.loop ? "true" : "false");
        // The end of the list is reported exactly when it does not loop, so fields 98 and 100 are
        // opposites in every state.
        EXPECT_EQ(f[98], a.loop ? "false" : "true");
        EXPECT_EQ(f[16], a.cached ? "true" : "false");
        EXPECT_NE(f[99], "");
    }
    // The trunk's choice reaches the caller in the ringing states.
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_ring180, S("true"), false, false);
    set(legs, leg, legs_trunk, str_from_int(trunk), false, false);
    attendant_leg r;
    open(r, "ringing");
    attendant_play_prompt(r, S("$m/x.wav"));
    r.call = 0;
    close(r);
    auto posted = sent_of(65);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0][136], "180");
    EXPECT_EQ(posted[0][137], "Ringing");
}

TEST_F(AttendantWelcome, RingsWith180OnlyWhereTheTrunkOrTheSystemSaysSo)
{
    int trunk = create_row(trunks, false);
    // A leg with a trunk follows the trunk alone: "true" gives 180 against a setting of "false",
    // and an empty value gives 183 against a setting of "true". The system setting counts only for
    // an extension's leg without a trunk, and a leg with neither gets 183. Upper and lower case
    // make no difference.
    static const struct {
        const char* what;
        const char* trunk_ring180; // null: no trunk
        bool extension;
        const char* setting;
        int want;
    } rows[] = {
        { "trunk TRUE", "TRUE", false, "false", 180 },
        { "trunk true beats the setting", "true", true, "false", 180 },
        { "trunk false", "false", false, "true", 183 },
        { "trunk empty", "", true, "true", 183 },
        { "extension, setting true", nullptr, true, "true", 180 },
        { "extension, setting True", nullptr, true, "True", 180 },
        { "extension, setting false", nullptr, true, "false", 183 },
        { "extension, setting empty", nullptr, true, "", 183 },
        { "neither", nullptr, false, "true", 183 },
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.what);
        // A new leg for each row keeps the trunk or extension of an earlier row from deciding a
        // later one.
        int l = create_row(legs, false);
        if (c.trunk_ring180 != nullptr) {
            set(trunks, trunk, trunks_ring180, S(c.trunk_ring180), false, false);
            set(legs, l, legs_trunk, str_from_int(trunk), false, false);
        }
        if (c.extension)
            set(legs, l, legs_ext, str_from_int(ext), false, false);
        ctrl_write_setting(SETTING_RING180, S(c.setting));
        EXPECT_EQ(ringing_response_code(l), c.want);
    }
    // The last row left the setting at "true", so it is put back to "false" before the check of
    // leg 0.
    ctrl_write_setting(SETTING_RING180, S("false"));
    EXPECT_EQ(ringing_response_code(0), 183);
}

TEST_F(AttendantWelcome, ScalesTheMusicIn64Bits)
{
    // Both inputs are percentages and 65536 is full volume, so the gain is muting * volume * 65536
    // / 10000: 50 and 80 give 26214.4, cut to 26214. Negative results are cut towards zero as
    // well. What does not fit an int stops at its limits instead of wrapping round.
    static const struct {
        int muting, volume, want;
    } muted[] = {
        { 50, 80, 26214 },
        { 100, 400, 262144 },
        { 100, 100, 65536 },
        { 0, 100, 0 },
        { 33, 100, 21626 }, // truncated: 21626.88
        { -50, 80, -26214 },
        { 1000000000, 1000000000, 2147483647 },
        { -1000000000, 1000000000, -2147483647 - 1 },
    };
    for (const auto& m : muted) {
        SCOPED_TRACE(std::to_string(m.muting) + "/" + std::to_string(m.volume));
        EXPECT_EQ(attendant_muted_gain(m.muting, m.volume), m.want);
    }
    // With one percentage the divisor is 100: 80 gives 52428.8, cut to 52428. Volumes above 100
    // amplify, so 400 gives four times 65536.
    EXPECT_EQ(attendant_music_gain(100), 65536);
    EXPECT_EQ(attendant_music_gain(80), 52428);
    EXPECT_EQ(attendant_music_gain(400), 262144);
    EXPECT_EQ(attendant_music_gain(2000000000), 2147483647);
}

TEST_F(AttendantWelcome, FadesTheMusicWithTheState)
{
    int music = create_row(mohs, false);
    set(mohs, music, mohs_type, S("file"), false, false);
    set(mohs, music, mohs_file, S("moh.wav"), false, false);
    set(mohs, music, mohs_seek, S("12"), false, false);
    set(mohs, music, mohs_volume, S("80"), false, false);
    put(attendants_moh, std::to_string(music).c_str());
    // Entering a menu state brings the music to its full volume in steps of 4; leaving the menu
    // lowers it to the muted gain in steps of -128. The step follows the state, not the numbers:
    // with muting 100, "ringing" keeps the full gain of 262144 and still posts -128. Stopping uses
    // -512 and an empty source.
    static const struct {
        const char *from, *to, *muting, *volume;
        bool posted;
        const char *source_kind, *gain, *step;
    } rows[] = {
        { "welcome", "noise", "50", "80", true, "file", "26214", "-128" },
        { "noise", "ask_extension", "50", "80", true, "file", "52428", "4" },
        { "ask_extension", "welcome", "50", "80", true, "file", "52428", "4" },
        { "welcome", "ringing", "100", "400", true, "file", "262144", "-128" },
        // Without "muting" the music stops as the caller leaves the menu.
        { "ask_extension", "busy", "", "80", true, "none", "0", "-512" },
        // The same state again leaves the music alone.
        { "noise", "noise", "50", "80", false, "", "", "" },
    };
    for (const auto& m : rows) {
        SCOPED_TRACE(std::string(m.from) + " -> " + m.to + " muting " + m.muting);
        put(attendants_muting, m.muting);
        set(mohs, music, mohs_volume, S(m.volume), false, false);
        // Drops what is still waiting, so the count of music commands below covers this one change
        // of state.
        sent();
        attendant_leg r;
        open(r, m.from);
        attendant_set_state(r, S(m.to));
        r.call = 0;
        close(r);
        auto music_commands = sent_of(69);
        if (!m.posted) {
            EXPECT_TRUE(music_commands.empty());
            continue;
        }
        ASSERT_EQ(music_commands.size(), 1u);
        field_map& f = music_commands[0];
        EXPECT_EQ(f[19], "31");
        if (std::string(m.source_kind) == "none") {
            EXPECT_EQ(f[82], "");
            EXPECT_EQ(f[165], "");
        } else {
            // Only the file name is searched for, as field 82 may hold more than the bare name.
            // The row's seek value goes along unchanged in field 165.
            EXPECT_NE(f[82].find("moh.wav"), std::string::npos) << f[82];
            EXPECT_EQ(f[165], "12");
        }
        EXPECT_EQ(f[81], m.gain);
        EXPECT_EQ(f[80], m.step);
    }
    // An attendant without music posts none, muted or not.
    put(attendants_moh, "");
    attendant_leg r;
    open(r, "welcome");
    attendant_set_state(r, S("noise"));
    r.call = 0;
    close(r);
    EXPECT_TRUE(sent_of(69).empty());
}

TEST_F(AttendantWelcome, CountsTheTimeOfEachStateInItsBucket)
{
    // "dr" collects the states in which a destination is being tried, "dw" those in which the
    // caller is in a menu or waiting, and "dt" the connected time. Each round starts from
    // "wait_digits", which is none of the rows, so every round is a real change of state.
    static const struct {
        const char *state, *bucket;
    } rows[] = {
        { "welcome", "dw" }, { "noise", "dr" }, { "findapp", "dr" }, { "ringing", "dr" },
        { "redirecting", "dr" }, { "ring_redirect", "dr" }, { "busy", "dw" },
        { "ask_extension", "dw" }, { "ask3", "dw" }, { "connected", "dt" },
    };
    for (const auto& b : rows) {
        SCOPED_TRACE(b.state);
        attendant_leg r;
        open(r, "wait_digits");
        attendant_set_state(r, S(b.state));
        EXPECT_EQ(to_std(r.state), b.state);
        close(r);
        EXPECT_EQ(cell(cobjs, call, cobjs_st), b.bucket);
        EXPECT_EQ(cell(cobjs, call, cobjs_is), b.state);
    }
    // Reads what the last round left behind, so "connected" has to remain the last row of the
    // table.
    EXPECT_EQ(cell(cobjs, call, cobjs_state), "connected");
}

TEST_F(AttendantWelcome, EnteringAStateReplaysItsPromptButConnectedPlaysNone)
{
    // Each round starts in "busy", so both "busy" rounds set the state the record already has, and
    // the prompt must be posted again. "ring_redirect" posts nothing because its prompt list is
    // empty.
    for (const char* state : { "busy", "busy", "connected", "ring_redirect" }) {
        SCOPED_TRACE(state);
        sent();
        attendant_leg r;
        open(r, "busy");
        attendant_set_state(r, S(state));
        r.call = 0;
        close(r);
        auto played = sent_of(65);
        if (std::string(state) == "busy") {
            ASSERT_EQ(played.size(), 1u);
            EXPECT_EQ(played[0][100], "true");
        } else {
            EXPECT_TRUE(played.empty());
        }
    }
}

TEST_F(AttendantWelcome, RecordsTheCallersNameInAsk2)
{
    attendant_leg r;
    open(r, "ask1");
    attendant_set_state(r, S("ask2"));
    std::string file = to_std(r.name_recording);
    close(r);
    // An ASSERT guards the next line: once the prefix is there, the name is long enough for size()
    // - 4 not to wrap below zero.
    ASSERT_EQ(file.rfind("recordings/anonymous", 0), 0u) << file;
    EXPECT_EQ(file.substr(file.size() - 4), ".wav");
    EXPECT_EQ(cell(cobjs, call, cobjs_i2), file);
    auto posted = sent();
    // Order matters here: the call is answered first with 200 and an empty list, and then the
    // recording starts, so the caller is connected before the name is taken.
    ASSERT_EQ(posted.size(), 2u);
    field_map answer = fields(posted[0]), record = fields(posted[1]);
    EXPECT_EQ(posted[0].code, 65);
    EXPECT_EQ(answer[136], "200");
    EXPECT_EQ(answer[137], "Ok");
    EXPECT_EQ(answer[99], "");
    EXPECT_EQ(posted[1].code, 75);
    EXPECT_EQ(record[64], "recname");
    EXPECT_EQ(record[108], "ulaw");
    EXPECT_EQ(record[109], file);

    // A second caller gets the next name.
    set(cobjs, call, cobjs_i2, S(""), false, false);
    open(r, "ask1");
    attendant_set_state(r, S("ask2"));
    std::string next = to_std(r.name_recording);
    r.call = 0;
    close(r);
    EXPECT_NE(next, file);
    sent();

    // Staying in "ask2" starts nothing; leaving it stops the recording.
    open(r, "ask2");
    attendant_set_state(r, S("ask2"));
    // Unlike "busy", setting "ask2" again must do nothing; a second start would break into the
    // recording that is already running.
    EXPECT_TRUE(sent().empty());
    attendant_set_state(r, S("ask3"));
    r.call = 0;
    close(r);
    auto stop = sent_of(75);
    // Stopping uses the same code 75 and the same name "recname" as starting; the empty file in
    // field 109 is what tells the two apart.
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0][64], "recname");
    EXPECT_EQ(stop[0][109], "");
}

TEST_F(AttendantWelcome, WelcomesAnExtensionCallerAtOnceAndATrunkCallerAfterRingback)
{
    put(attendants_announce, "reception");
    put(attendants_answer_wait, "5");
    int trunk = create_row(trunks, false);
    // The leg decides the path. Without a trunk the caller goes straight to the welcome, answered
    // with 200; with one, the answer_wait of 5 leads through "wait", with looping ringback under
    // 183.
    static const struct {
        bool from_trunk;
        const char *state, *list, *code, *loop;
    } rows[] = {
        { false, "welcome", "aa_welcome_auto.wav", "200", "false" },
        { true, "wait", "ringback.wav", "183", "true" },
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.state);
        set(legs, leg, legs_trunk, w.from_trunk ? str_from_int(trunk) : S(""), false, false);
        set(cobjs, call, cobjs_state, S("connected"), false, false);
        set(cobjs, call, cobjs_i6, S("5 6"), false, false);
        set(cobjs, call, cobjs_i7, S("3"), false, false);
        // The second leg, the pending "noanswer" timer and the old values in cobjs_i6 and cobjs_i7
        // stand for an earlier attempt to reach someone. The welcome has to end or clear each of
        // them, which the checks below follow one by one.
        int other = add_leg("32");
        // What rang before goes: its timer and its leg.
        schedule_call_callback(call, 2000, S("noanswer"), S(""), false);
        fired().clear();
        sent();
        attendant_leg r;
        open(r, "busy");
        attendant_welcome(r, S(""), false);
        EXPECT_EQ(to_std(r.state), w.state);
        EXPECT_EQ(r.target, 0);
        EXPECT_EQ(to_std(r.name_matches), "");
        EXPECT_EQ(r.loop_count, 0);
        close(r);
        EXPECT_EQ(cell(cobjs, call, cobjs_is), w.state);
        EXPECT_EQ(cell(cobjs, call, cobjs_state), "connected");
        // The call was already connected, so its time stays in "dt", although entering "welcome"
        // from "wait_digits" on a call not yet connected counts as "dw".
        EXPECT_EQ(cell(cobjs, call, cobjs_st), "dt");
        EXPECT_EQ(cell(legs, other, legs_state), "terminated");
        auto played = sent_of(65);
        ASSERT_FALSE(played.empty());
        // Takes the last prompt command, since the welcome may post others before it; the last one
        // is what the caller goes on hearing.
        field_map& f = played.back();
        EXPECT_EQ(f[19], "31");
        EXPECT_NE(f[99].find(w.list), std::string::npos) << f[99];
        EXPECT_EQ(f[136], w.code);
        EXPECT_EQ(f[100], w.loop);
        // Moves past the 2000 ms of "noanswer" to exactly the 5 seconds of answer_wait. The trunk
        // caller's log must hold "wait" alone, which shows that the old timer was cancelled, and
        // the extension caller's log must stay empty.
        h.advance_ms(5000);
        EXPECT_EQ(fired(), w.from_trunk ? std::vector<std::string>{ "wait" } : std::vector<std::string>{});
    }
}

TEST_F(AttendantWelcome, StartsTheNameSearchOrTheChosenDestinationInstead)
{
    // The trigger "START" is not a key to press but opens the name search at once. It goes ahead
    // of the announcement set below, so a single prompt command is expected.
    put(attendants_name_trigger, "START");
    put(attendants_announce, "reception");
    attendant_leg r;
    open(r, "busy");
    attendant_welcome(r, S(""), false);
    EXPECT_EQ(to_std(r.state), "search_name");
    r.call = 0;
    close(r);
    auto played = sent_of(65);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_NE(played[0][99].find("aa_enter_first_name.wav"), std::string::npos);

    // A name already chosen goes to its account, without welcome or menu.
    open(r, "busy");
    // The given name is looked up as an account: "100" sets the target to that extension and keeps
    // the text in target_name. The state stays "busy", so the attendant itself does not start
    // over.
    attendant_welcome(r, S("100"), false);
    EXPECT_EQ(r.target, ext);
    EXPECT_EQ(to_std(r.target_name), "100");
    EXPECT_EQ(to_std(r.state), "busy");
    r.call = 0;
    close(r);
    // Routing may answer the caller; the welcome itself plays nothing.
    for (auto& m : sent_of(65))
        EXPECT_EQ(m[99].find("welcome"), std::string::npos) << m[99];
    open(r, "busy");
    // A name without an account leaves the target at 0.
    attendant_welcome(r, S("555"), false);
    EXPECT_EQ(r.target, 0);
    r.call = 0;
    close(r);
}

TEST_F(AttendantWelcome, FindsTheOwnerOfACellPhoneNumber)
{
    int other_domain = create_row(domains, false);
    // The account in the other domain has the same name and, below, the same cell-phone number as
    // extension 100, so only the domain can tell the two apart.
    int stranger = to_int(create_user(other_domain, 0, { S("100") }, S("extensions"), 1, 1));
    auto add_cell = [](const char* number, int account) {
        int c = create_row(cells, false);
        set(cells, c, cells_number, S(number), false, false);
        set(cells, c, cells_user, str_from_int(account), false, false);
    };
    // The stranger's row is added first on purpose: a search that stopped at the first matching
    // number would return the wrong domain's account.
    add_cell("4930555123", stranger);
    add_cell("4930555123", ext);
    add_cell("7654321", caller_ext);
    add_cell("12345", caller_ext);
    // With the domain's seven-digit setting on, the last seven digits decide: "4917654321" and
    // "+4917654321" both end in 7654321, the number stored for the second extension. Without it
    // the whole number must match. "2345" finds nothing although "12345" ends in it, because a
    // number under seven digits is compared whole.
    static const struct {
        const char *number, *seven;
        const char* owner; // "ext", "caller", "none"
    } rows[] = {
        // The row of another domain is passed over.
        { "4930555123", "", "ext" },
        { "4917654321", "", "none" },
        { "4917654321", "true", "caller" },
        { "+4917654321", "true", "caller" },
        { "4917654321", "false", "none" },
        // Shorter than seven: the whole number, as it is.
        { "12345", "true", "caller" },
        { "2345", "true", "none" },
        { "", "true", "none" },
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(std::string(c.number) + "/" + c.seven);
        set(domains, h.domain, domains_seven_digits, S(c.seven), false, false);
        // The table names owners by word because row ids exist only at run time; "none" becomes 0,
        // the result for a number without an owner.
        int want = std::string(c.owner) == "ext" ? ext : std::string(c.owner) == "caller" ? caller_ext : 0;
        EXPECT_EQ(find_account_seven_digits(h.domain, S(c.number)), want);
    }
    EXPECT_EQ(find_account_seven_digits(other_domain, S("4930555123")), stranger);
}

} // namespace
