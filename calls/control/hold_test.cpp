// Hold: which directions hold, the leg states and hold timer, the service's
// say over the other party, the music and its gain, the trunk and Teams
// cases and the busy-lamp refresh.
#include "calls/control/hold.h"

#include <gtest/gtest.h>

#include <set>

#include "calls/control/call_objects.h"
#include "calls/control/call_view.h"
#include "calls/control/control_test_util.h"
#include "core/records.h"

using namespace control_test;

namespace {

// The stand-in service's answer and what it was told.
bool& passes()
{
    // The callbacks in stand_in capture nothing, so the answer they give has to live outside them.
    // SetUp puts it back to true for each test.
    static bool value = true;
    return value;
}
// Gets one entry for each time the service is asked, "main" or "other" after the flag on_hold
// passed, in the order of the events.
std::vector<std::string>& asked()
{
    static std::vector<std::string> lines;
    return lines;
}

// Builds a service whose create and destroy pair up as new and delete, because on_hold makes and
// releases a view for each event. Without with_music the hold_music slot is not assigned, and
// on_hold then takes the domain's music source.
call_service stand_in(bool with_music)
{
    call_service s;
    s.create = [](int call, int leg) {
        call_view* v = new call_view();
        v->call = call;
        v->leg = leg;
        return v;
    };
    s.destroy = [](call_view* v) { delete v; };
    s.on_hold = [](call_view*, bool main_leg) {
        asked().push_back(main_leg ? "main" : "other");
        return passes();
    };
    if (with_music)
        s.hold_music = [](call_view*, int, int, str& file, str& seek, int& volume, int& source) {
            // Volume 80 and source 9 differ from the defaults and from the rows of the music test,
            // so the posted command shows who chose the music.
            file = S("queue.wav");
            seek = S("7");
            volume = 80;
            source = 9;
        };
    return s;
}

// Gives each test one call with two connected legs: leg 1 inbound from extension 100, which is the
// call's main leg, and leg 2 outbound to extension 101. hold() sends an event through on_hold, and
// media() then shows what was posted for the audio side since the last read.
class Hold : public ::testing::Test {
protected:
    harness h;
    int a = 0, b = 0, call = 0, a_leg = 0, b_leg = 0;

    void SetUp() override
    {
        // A leftover music row would change the file and the gain that the tests expect.
        clear_table(mohs);
        passes() = true;
        asked().clear();
        register_call_service(CALL_TYPE_ACD, stand_in(false));
        register_call_service(CALL_TYPE_HUNT, stand_in(true));
        a = h.add_extension("100");
        b = h.add_extension("101");
        call = h.add_call("ab@host");
        set(cobjs, call, cobjs_type, S("acd"), false, false);
        a_leg = create_leg(true, S("1"), S("ab@host"), S("<sip:100@pbx.example>"), S("<sip:101@pbx.example>"),
                           call, false);
        b_leg = create_leg(false, S("2"), S("ab-b@host"), S("<sip:100@pbx.example>"),
                           S("<sip:101@pbx.example>"), call, false);
        set(legs, a_leg, legs_ext, str_from_int(a), false, false);
        set(legs, b_leg, legs_ext, str_from_int(b), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(a_leg), false, false);
        set_leg_state(a_leg, S("connected"));
        set_leg_state(b_leg, S("connected"));
        // Takes away the commands posted during set-up, so that a test sees just its own.
        h.commands();
    }

    void hold(const char* leg, const char* direction)
    {
        str_pair e;
        str_pair_init(e);
        e.first = S(leg);
        e.second = S(direction);
        on_hold(e);
        str_pair_destroy(e);
    }

    // Keeps four kinds of command and writes each as its code and its values with a blank before
    // each value. An empty value leaves a lone blank, hence the one at the end of "69 2 moh.wav
    // 65536 4 ", where the seek is empty.
    std::vector<std::string> media()
    {
        std::vector<std::string> out;
        for (const auto& p : h.commands()) {
            if (p.code != WIRE_SET_MOHFILE && p.code != WIRE_CLEAR_RTP_DEST && p.code != WIRE_CONNECT_CALLS &&
                p.code != WIRE_DIALOG_CID_SET)
                continue;
            std::string line = std::to_string(p.code);
            for (const auto& [f, v] : p.values)
                line += " " + v;
            out.push_back(line);
        }
        return out;
    }
};

// Checks the predicate by itself and then its effect through on_hold, where the empty direction
// has to act as a resume.
TEST_F(Hold, DirectionsThatHold)
{
    static const struct {
        const char* direction;
        bool hold;
    } rows[] = {
        { "recvonly", true }, { "sendonly", true }, { "inactive", true },
        { "sendrecv", false }, { "", false }, { "SENDONLY", false },
    };
    for (const auto& r : rows)
        EXPECT_EQ(is_hold_direction(S(r.direction)), r.hold) << r.direction;
    hold("1", "inactive");
    EXPECT_EQ(cell(legs, a_leg, legs_state), "holding");
    EXPECT_EQ(cell(legs, b_leg, legs_state), "onhold");
    hold("1", "");
    EXPECT_EQ(cell(legs, a_leg, legs_state), "connected");
    EXPECT_EQ(cell(legs, b_leg, legs_state), "connected");
}

TEST_F(Hold, HoldPlaysMusicAndCutsTheMediaResumeJoinsThem)
{
    hold("1", "sendonly");
    // No music row: the built-in file at unity gain, faded in.
    EXPECT_EQ(media(), (std::vector<std::string>{ "69 2 moh.wav 65536 4 ", "7 1", "7 2" }));
    // A stored "0" means music without a music row, while an empty cell, expected after the
    // resume, means no music at all.
    EXPECT_EQ(cell(legs, b_leg, legs_moh), "0");
    EXPECT_EQ(asked(), std::vector<std::string>{ "main" });
    hold("1", "sendrecv");
    std::vector<std::string> resumed = media();
    // Stops the test before back(), which is undefined on an empty vector. Other commands may come
    // before the connect, so just the last one is compared.
    ASSERT_FALSE(resumed.empty());
    EXPECT_EQ(resumed.back(), "10 1 2");
    EXPECT_EQ(cell(legs, b_leg, legs_moh), "");
    // The held party's own re-offer is not the main leg.
    hold("2", "sendonly");
    EXPECT_EQ(asked().back(), "other");
}

// Compares whole play commands, since file, gain and seek must come from the same source. The gain
// is volume * 65536 / 100, cut to an integer: 50 gives 32768, 33 gives 21626 and the service's 80
// gives 52428. In the last case a music row with volume 50 exists too, and the service's own music
// has to win over it.
TEST_F(Hold, MusicVolumeAndSource)
{
    static const struct {
        const char* what;
        const char* type;
        const char* volume; // "" for no music row
        const char* play;
    } rows[] = {
        { "no music row", "acd", "", "69 2 moh.wav 65536 4 " },
        { "volume 100", "acd", "100", "69 2 audio_moh/tone.wav 65536 4 3" },
        { "volume 50", "acd", "50", "69 2 audio_moh/tone.wav 32768 4 3" },
        { "volume 33 truncates", "acd", "33", "69 2 audio_moh/tone.wav 21626 4 3" },
        { "the service's own music", "hunt", "50", "69 2 queue.wav 52428 4 7" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        clear_table(mohs);
        int row = 0;
        if (*r.volume) {
            row = create_row(mohs, false);
            set(mohs, row, mohs_type, S("file"), false, false);
            set(mohs, row, mohs_file, S("tone.wav"), false, false);
            set(mohs, row, mohs_seek, S("3"), false, false);
            set(mohs, row, mohs_volume, S(r.volume), false, false);
        }
        set(cobjs, call, cobjs_type, S(r.type), false, false);
        hold("1", "sendonly");
        std::vector<std::string> m = media();
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(m.front(), r.play);
        // The far leg remembers the id of the music row, or 0 when there is none; the "hunt"
        // service reports its own 9.
        EXPECT_EQ(cell(legs, b_leg, legs_moh), std::string(r.type) == "hunt" ? "9" : std::to_string(row));
        // Brings both legs back to connected and drops the resume's commands, as the next round
        // looks at the first command it finds.
        hold("1", "sendrecv");
        h.commands();
    }
}

// The harness moves the clock by hand, so the sums are exact: 1500 after the first hold, 1500 +
// 2500 = 4000 after the second. The last resume finds the timer cell empty and leaves the sum
// alone.
TEST_F(Hold, HeldTimeAddsUp)
{
    hold("1", "sendonly");
    EXPECT_NE(cell(cobjs, call, cobjs_hs), "");
    h.advance_ms(1500);
    hold("1", "sendrecv");
    EXPECT_EQ(cell(cobjs, call, cobjs_dh), "1500");
    EXPECT_EQ(cell(cobjs, call, cobjs_hs), "");
    hold("1", "inactive");
    h.advance_ms(2500);
    hold("1", "");
    EXPECT_EQ(cell(cobjs, call, cobjs_dh), "4000");
    EXPECT_EQ(cell(cobjs, call, cobjs_hs), "");
    // A resume without a hold adds nothing.
    hold("1", "sendrecv");
    EXPECT_EQ(cell(cobjs, call, cobjs_dh), "4000");
}

// The far leg can stay out of a hold in three ways: the service answers false, the type has no
// handler, or the call has no type. The holding leg's state and the timer must change all the
// same, since on_hold sets them before it asks.
TEST_F(Hold, ServiceThatDeclinesLeavesTheOtherPartyAlone)
{
    static const struct {
        const char* what;
        const char* type;
        bool service_passes;
    } rows[] = {
        { "service says no (an attendant still in its menu)", "acd", false },
        { "type without a hold handler (paging, caller)", "hoot", true },
        { "no type", "", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        set(cobjs, call, cobjs_type, S(r.type), false, false);
        set(cobjs, call, cobjs_hs, S(""), false, false);
        passes() = r.service_passes;
        hold("1", "sendonly");
        EXPECT_EQ(cell(legs, a_leg, legs_state), "holding");
        EXPECT_NE(cell(cobjs, call, cobjs_hs), "");
        EXPECT_EQ(cell(legs, b_leg, legs_state), "connected");
        EXPECT_TRUE(media().empty());
        hold("1", "sendrecv");
        h.commands();
    }
}

// Neither leg changes state and no timer starts, because on_hold returns for a trunk leg before it
// reaches them.
TEST_F(Hold, HoldFromATrunkIsOnlyLogged)
{
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_domain, str_from_int(h.domain), false, false);
    set(legs, b_leg, legs_trunk, str_from_int(trunk), false, false);
    hold("2", "sendonly");
    EXPECT_TRUE(was_logged("Call hold from trunk"));
    EXPECT_EQ(cell(legs, b_leg, legs_state), "connected");
    EXPECT_EQ(cell(legs, a_leg, legs_state), "connected");
    EXPECT_EQ(cell(cobjs, call, cobjs_hs), "");
    EXPECT_TRUE(media().empty());
}

// Covers the one trunk event that does more than log. The flag has to be cleared, the losing
// candidate ended and the remaining target joined to the Teams leg.
TEST_F(Hold, TeamsResumeCompletesTheTransfer)
{
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_teams, S("true"), false, false);
    // b_leg is the Teams leg kept up by a transfer; leg 3 rings the new
    // target, leg 4 another candidate that loses.
    set(legs, b_leg, legs_trunk, str_from_int(trunk), false, false);
    set(legs, b_leg, legs_teamshold, S("true"), false, false);
    set(legs, b_leg, legs_inbound, S("true"), false, false);
    set(legs, a_leg, legs_state, S("terminated"), false, false);
    int target = create_leg(false, S("3"), S("t@host"), S("<sip:100@pbx.example>"), S("<sip:102@pbx.example>"),
                            call, false);
    int loser = create_leg(false, S("4"), S("l@host"), S("<sip:100@pbx.example>"), S("<sip:103@pbx.example>"),
                           call, false);
    set(cobjs, call, cobjs_leg, str_from_int(target), false, false);
    h.commands();
    hold("2", "sendrecv");
    EXPECT_EQ(cell(legs, b_leg, legs_teamshold), "false");
    EXPECT_EQ(cell(legs, loser, legs_state), "terminated");
    EXPECT_NE(cell(legs, target, legs_state), "terminated");
    // The trunk branch still runs after teams_resume, so its log line appears for this resume too.
    EXPECT_TRUE(was_logged("Call hold from trunk"));
    // Leg 2 is inbound, so its party is the "from" address with 100; leg 3 is outbound, so its
    // party is the "to" address with 102. Each is sent to the opposite leg.
    std::vector<std::string> m = media();
    // Each side is shown the other, then the two are joined (their music
    // stopped first).
    EXPECT_EQ(m, (std::vector<std::string>{ "62 2 <sip:102@pbx.example>", "62 3 <sip:100@pbx.example>",
                                            "69 3  0 0 ", "69 2  0 0 ", "10 3 2" }));
}

// An id without a row must leave a log line with that id and touch no leg of the existing call.
TEST_F(Hold, UnknownLeg)
{
    hold("77", "sendonly");
    EXPECT_TRUE(was_logged("Hold: Call 77 not found"));
    EXPECT_EQ(cell(legs, a_leg, legs_state), "connected");
}

} // namespace
