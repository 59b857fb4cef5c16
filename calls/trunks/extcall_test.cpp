/*
 * Runs the call-out record against in-memory tables: a fixture builds one call with one leg, a
 * test loads both into an extcall with extcall_leg_create, changes the record or its state, and
 * then looks at table cells or at the commands posted. Changes to the record reach the call row in
 * extcall_leg_destroy, so cells are compared after it. Reading the posted commands also takes them
 * away, which lets a test check one step at a time.
 */
#include "calls/trunks/extcall.h"

#include <gtest/gtest.h>
#include "calls/control/control_test_util.h"

using namespace control_test;

namespace {

// The first value posted under the code. A missing code gives "", so a test can't tell it from an
// empty value.
std::string field(const messaging_test::posted& p, int code)
{
    for (const auto& [c, v] : p.values)
        if (c == code)
            return v;
    return "";
}

// A value that is missing or anything but "true" counts as 0.
std::string flag(const messaging_test::posted& p, int code) { return field(p, code) == "true" ? "1" : "0"; }

struct fixture {
    fixture()
    {
        account = h.add_extension("100");
        call = h.add_call("c1");
        set(cobjs, call, cobjs_type, S("extcall"), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(account), false, false);
        // The leg names the call in legs_ref and the call names the leg in cobjs_leg; the record
        // takes its leg from this pair.
        leg = create_row(legs, false);
        set(legs, leg, legs_id, S("7"), false, false);
        set(legs, leg, legs_ref, str_from_int(call), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        // Drops whatever the setup posted, so that a test sees its own commands first.
        h.commands();
    }
    // The play commands (65) posted: "<list> loop=<..> end=<..> cache=<..> <code>".
    std::vector<std::string> plays()
    {
        // "audio_en/busy.wav|010|183" reads as not looped, end reported, not cached, sent with
        // 183.
        std::vector<std::string> out;
        for (const auto& p : h.commands())
            if (p.code == 65)
                out.push_back(field(p, 99) + "|" + flag(p, 100) + flag(p, 98) + flag(p, 16) + "|" +
                              field(p, 136));
        return out;
    }
    harness h;
    int account = 0;
    int call = 0;
    int leg = 0;
};

} // namespace

// Only what a handler changed is written, and "i3" is the number and the
// further numbers.
TEST(Extcall, TheRecordWritesBackWhatChanged)
{
    fixture f;
    set(cobjs, f.call, cobjs_i3, S("0891234 0301234 0401234"), false, false);
    set(cobjs, f.call, cobjs_i6, S("12"), false, false);
    extcall r;
    extcall_leg_create(r, f.call, 0);
    EXPECT_EQ(r.leg, f.leg);
    EXPECT_EQ(to_std(r.leg_ref), "7");
    EXPECT_EQ(r.account, f.account);
    EXPECT_EQ(to_std(r.number), "0891234");
    // The split is at the first blank: the rest keeps its own blanks as one string.
    EXPECT_EQ(to_std(r.more_numbers), "0301234 0401234");
    set(cobjs, f.call, cobjs_i6, S("written meanwhile"), false, false);
    extcall_leg_destroy(r); // nothing changed: nothing written
    // The cell was changed behind the record, so a destroy that wrote back every field would
    // restore "12" here.
    EXPECT_EQ(cell(cobjs, f.call, cobjs_i6), "written meanwhile");
    EXPECT_EQ(cell(cobjs, f.call, cobjs_i3), "0891234 0301234 0401234");

    extcall_leg_create(r, f.call, 0);
    r.number = S("0301234");
    r.more_numbers = S("");
    extcall_leg_destroy(r);
    EXPECT_EQ(cell(cobjs, f.call, cobjs_i3), "0301234"); // no trailing blank

    // A record handed on writes nothing.
    extcall_leg_create(r, f.call, 0);
    r.state = S("noise");
    // Call 0 is how external_call.cpp lets go of a call that another service took over, so the
    // changed state must not reach the row.
    r.call = 0;
    extcall_leg_destroy(r);
    EXPECT_EQ(cell(cobjs, f.call, cobjs_is), "");

    // A call that ended during the event keeps nothing either.
    extcall_leg_create(r, f.call, 0);
    r.state = S("busy");
    delete_row(cobjs, f.call);
    extcall_leg_destroy(r);
    EXPECT_FALSE(row_exists(cobjs, f.call));
}

TEST(Extcall, EachStatePlaysItsPrompts)
{
    static const struct {
        const char* state;
        std::vector<std::string> plays;
    } rows[] = {
        { "noise", { "audio_moh/noise.wav|101|183" } },
        { "ringing1", { "audio_en/ringback.wav|101|183" } },
        { "connected", {} },
        { "busy", { "audio_en/busy.wav|010|183" } },
        { "notallowed", { "audio_en/ex_permission.wav|010|183" } },
        { "num", { "audio_en/ex_enter_number.wav|010|183" } },
        { "no-such-state", {} },
    };
    // A fresh fixture for each row keeps queued prompts and posted commands of one state out of
    // the next.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.state);
        fixture f;
        extcall e;
        extcall_leg_create(e, f.call, 0);
        extcall_set_state(e, S(r.state));
        EXPECT_EQ(f.plays(), r.plays);
        extcall_leg_destroy(e);
    }
    fixture f;
    clear_log();
    extcall e;
    extcall_leg_create(e, f.call, 0);
    extcall_set_state(e, S("no-such-state"));
    EXPECT_TRUE(was_logged("Extcall: Illegal state no-such-state"));
    // Busy plays its two items one after the other, then the queue is empty.
    extcall_set_state(e, S("busy"));
    EXPECT_EQ(to_std(e.prompts), "space10");
    // Throws away the play of busy.wav, so the next check sees just the queued item.
    f.plays();
    EXPECT_TRUE(extcall_play_next(e));
    EXPECT_EQ(f.plays(), (std::vector<std::string>{ "space10|010|183" }));
    EXPECT_FALSE(extcall_play_next(e));
    EXPECT_TRUE(f.plays().empty());
    // Answered calls hear prompts with 200.
    set(cobjs, f.call, cobjs_state, S("connected"), false, false);
    // The code follows the call's own state cell, not the record's state: the same prompt went out
    // with 183 in the table above.
    extcall_set_state(e, S("num"));
    EXPECT_EQ(f.plays(), (std::vector<std::string>{ "audio_en/ex_enter_number.wav|010|200" }));
    // Busy and error arm the 30 s hang-up timer.
    EXPECT_TRUE(extcall_call_answered(e));
    // Answered is about the call, connected about the record: in state "num" the caller is
    // answered but not yet talking to the dialled party.
    EXPECT_FALSE(extcall_is_connected(e));
    extcall_leg_destroy(e);
}

// Entering "ringing2" plays nothing and joins the legs for early media.
TEST(Extcall, EarlyMediaJoinsTheLegs)
{
    fixture f;
    int trunk_leg = create_row(legs, false);
    set(legs, trunk_leg, legs_id, S("9"), false, false);
    set(legs, trunk_leg, legs_ref, str_from_int(f.call), false, false);
    extcall e;
    extcall_leg_create(e, f.call, 0);
    extcall_set_state(e, S("ringing2"));
    std::vector<std::string> got;
    for (const auto& p : f.h.commands())
        got.push_back(std::to_string(p.code) + " " + field(p, 19) + " " + field(p, 136));
    ASSERT_EQ(got.size(), 2u);
    // The middle value is the leg's id: first the caller's leg 7 with 183, then the trunk leg 9,
    // which carries no code.
    EXPECT_EQ(got[0], "65 7 183");
    EXPECT_EQ(got[1], "10 9 ");
    extcall_leg_destroy(e);
    EXPECT_EQ(cell(cobjs, f.call, cobjs_is), "ringing2");
    EXPECT_EQ(cell(cobjs, f.call, cobjs_st), "dr");
}

TEST(Extcall, DigitsAndHoldMusic)
{
    // An empty string passes as all digits, so a caller that needs a number has to test for empty
    // itself.
    for (const auto& [text, want] : std::vector<std::pair<const char*, bool>>{
             { "", true }, { "0891234", true }, { "089a", false }, { "+49", false } })
        EXPECT_EQ(is_all_digits(S(text)), want) << text;

    fixture f;
    clear_table(mohs);
    int music = create_row(mohs, false);
    set(mohs, music, mohs_domain, str_from_int(f.h.domain), false, false);
    set(mohs, music, mohs_type, S("wavein"), false, false);
    set(mohs, music, mohs_file, S("jazz.wav"), false, false);
    set(mohs, music, mohs_volume, S("80"), false, false);
    str source, seek;
    int volume = 100, id = 0;
    // Not an extension and no extension on the leg: the domain's music.
    set(cobjs, f.call, cobjs_iu, S(""), false, false);
    extcall_hold_music(f.leg, f.h.domain, source, seek, volume, id);
    EXPECT_EQ(to_std(source), "moh.wav");
    EXPECT_EQ(volume, 100);
    // The leg's extension with its own music.
    set(legs, f.leg, legs_ext, str_from_int(f.account), false, false);
    set_account_setting(f.account, S("moh"), str_from_int(music));
    // Cleared so that the second answer can't lean on the first.
    source = str();
    extcall_hold_music(f.leg, f.h.domain, source, seek, volume, id);
    EXPECT_EQ(to_std(source), "jazz.wav");
    EXPECT_EQ(volume, 80);
    EXPECT_EQ(id, music);
}
