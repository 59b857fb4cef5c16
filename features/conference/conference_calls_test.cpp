// Conference calls on call control's harness: a room account with its
// "conferences" row, callers' legs with extensions, the conference type
// registered. What the room did is read back from the call objects, the
// commands posted to the media engine (as short lines) and the log.
#include "features/conference/conference_leg.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/service_test_util.h"
#include "config/wipers.h"
#include "core/setting_names.h"
#include "runtime/wire_schema.h"

namespace {

using namespace control_test;

// Fixture that plays both the callers and the media engine. A test reports each dial, key, end of
// play and hang-up itself, and the room's answers are read from table rows, from drained commands
// and from the log. Nothing is kept in a view between events, so what a call remembers has to be
// in its rows.
class ConferenceCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table tests call SetUp again for each of their rows. The old harness is released
        // first, as the assignment below would otherwise build the new one while the old one still
        // exists.
        h.reset();
        h = std::make_unique<harness>();
        // Rooms, schedules, music and wipers from an earlier pass must be gone before the new room
        // is made, or counts and lookups would find them.
        for (table* t : { &conferences, &schedules, &mohs, &wipers })
            clear_table(*t);
        service_test::install_fake_services();
        conference_install();
        room = h->add_account("800", "conferences");
        // Two numbers belong to the room: "room" is its row in users and names the mixer, "row" is
        // its row in conferences and holds the settings that put() writes.
        row = to_int(get(users, room, users_id));
        ext = h->add_extension("201");
        // "false" is the mode in which "#" ends a PIN; PinTable writes "true" for the mode that
        // goes by length. Written on each SetUp because that test changes it.
        ctrl_write_registry(SETTING_TERMINATE_DTMF, S("false"), false);
        // Drains what the setup itself posted, so the first posted() of a test shows only the
        // test's own commands.
        h->commands();
        clear_log();
    }
    void TearDown() override { clear_call_services(); }

    void put(const table_column& c, const char* v) { set(conferences, row, c, S(v), false, false); }

    // A caller in the room's call type, its leg named "p<leg>".
    int caller(const char* from = "<sip:201@pbx.example>")
    {
        // "calls" is not reset by SetUp, so call names stay distinct even across the passes of a
        // table test: "conf1@host", "conf2@host" and so on.
        int call = h->add_call(("conf" + std::to_string(++calls) + "@host").c_str(), from, "<sip:800@pbx.example>");
        set(cobjs, call, cobjs_type, S("conference"), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(room), false, false);
        int leg = create_leg(true, S("x"), from_std("cid" + std::to_string(call)), S(from),
                             S("<sip:800@pbx.example>"), call, false);
        set(legs, leg, legs_id, from_std("p" + std::to_string(leg)), false, false);
        set(legs, leg, legs_ext, str_from_int(ext), false, false);
        set(legs, leg, legs_source, S("udp:127.0.0.9:5060"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        // The call has its type, room and leg but has not been dialled, so a test can still change
        // its rows before dial().
        return call;
    }
    // Runs one event on a view made for it and destroyed afterwards. The cast holds because the
    // service is looked up under "conference", the type conference_install() registers.
    template <class F> void event(int call, F f)
    {
        const call_service* s = call_service_of(S("conference"));
        // A fatal assertion returns from this helper only: the failure is recorded, but the
        // calling test goes on. It also needs the helper to return void.
        ASSERT_NE(s, nullptr);
        call_view* v = s->create(call, 0);
        f(*static_cast<conference_leg*>(v));
        s->destroy(v);
    }
    void dial(int call) { event(call, [](conference_leg& v) { conference_on_dial(v); }); }
    // Each character is an event of its own with its own view, so "1234" arrives as four separate
    // keys and the digits so far must be found in the call's rows. An empty string sends nothing.
    void keys(int call, const std::string& typed)
    {
        for (char c : typed)
            event(call, [&](conference_leg& v) { conference_on_dtmf(v, from_std(std::string(1, c))); });
    }
    void play_end(int call) { event(call, [](conference_leg& v) { conference_on_play_end(v); }); }
    // Plays every prompt list out until the state stops changing.
    void play_out(int call)
    {
        // The bound of 20 ends the loop should states keep alternating. The list left to play is
        // compared along with the state, since a play end may only take the next file and leave
        // the state as it was.
        for (int i = 0; i < 20 && row_exists(cobjs, call); ++i) {
            std::string before = state(call) + "|" + cell(cobjs, call, cobjs_if);
            play_end(call);
            // A play end can remove the call, so the row is checked before its cells are read
            // again.
            if (!row_exists(cobjs, call) || state(call) + "|" + cell(cobjs, call, cobjs_if) == before)
                return;
        }
    }
    // A caller dialled in, PIN typed and prompts played out.
    int member(const std::string& pin)
    {
        // Prompts are played out twice: first to reach the PIN entry, then to get from the
        // admission into the room. The commands of the whole way in stay queued until the test
        // calls posted().
        int call = caller();
        dial(call);
        play_out(call);
        keys(call, pin);
        play_out(call);
        return call;
    }
    std::string state(int call) { return row_exists(cobjs, call) ? cell(cobjs, call, cobjs_is) : "(gone)"; }
    // Empty until a PIN is accepted, then "chair" or "participant"; in a scheduled room the
    // schedule's row number follows, as in "chair 5".
    std::string role(int call) { return cell(cobjs, call, cobjs_i3); }
    std::string leg_name(int call) { return cell(legs, to_int(get(cobjs, call, cobjs_leg)), legs_id); }

    // The posted commands as short lines: "play FILE", "join MIXER chair",
    // "end CODE", "announce MIXER FILES", "confmute MIXER on", "mute LEG
    // on", "music LEG SOURCE TARGET STEP", "record TAG FILE".
    std::vector<std::string> posted()
    {
        // Reading drains the queue, so each call returns what was posted since the last one. Tests
        // call it, or h->commands(), just before the step they want to look at alone.
        std::vector<std::string> out;
        for (const auto& p : h->commands()) {
            // Fields become a map so that one missing from a command reads as an empty string, the
            // same as one sent empty.
            std::map<int, std::string> f(p.values.begin(), p.values.end());
            if (p.code == WIRE_DIALOG_STATE_SET) {
                // The order of the cases matters: a command with a conference counts as a join
                // whatever else it carries, and a play list is looked at only when the code is
                // 200. The leg comes first, as in "join p3 7 chair" or "end p3 486". A 200 without
                // a play list gives no line.
                if (!f[DIALOG_STATE_CONFERENCE].empty())
                    out.push_back("join " + f[DIALOG_STATE_LEG] + " " + f[DIALOG_STATE_CONFERENCE] +
                                  (f[DIALOG_STATE_CHAIR] == "true" ? " chair" : ""));
                else if (f[DIALOG_STATE_CODE] != "200")
                    out.push_back("end " + f[DIALOG_STATE_LEG] + " " + f[DIALOG_STATE_CODE]);
                else if (!f[DIALOG_STATE_PLAY_LIST].empty())
                    out.push_back("play " + f[DIALOG_STATE_PLAY_LIST]);
            } else if (p.code == WIRE_CONFERENCE_ANNOUNCEMENT) {
                out.push_back("announce " + f[CONF_ANNOUNCE_CONFERENCE] + " " + f[CONF_ANNOUNCE_FILES]);
            } else if (p.code == WIRE_CONF_MUTE) {
                out.push_back("confmute " + f[CONF_MUTE_CONFERENCE] + " " + f[CONF_MUTE_ON]);
            } else if (p.code == WIRE_CALL_MUTE) {
                out.push_back("mute " + f[CALL_MUTE_LEG] + " " + f[CALL_MUTE_ON]);
            } else if (p.code == WIRE_SET_MOHFILE) {
                out.push_back("music " + f[MOHFILE_LEG] + " " + f[MOHFILE_SOURCE] + " " + f[MOHFILE_TARGET] +
                              " " + f[MOHFILE_STEP]);
            } else if (p.code == WIRE_SET_RECORDING) {
                out.push_back("record " + f[SET_RECORDING_TAG] + " " + f[SET_RECORDING_TARGET]);
            }
        }
        return out;
    }
    // Compares from the start of the line, so "mute" does not match "confmute". A number at the
    // end of the prefix also matches longer ones; a closing space, as in "announce 7 ", keeps
    // mixer 7 apart from 71.
    bool has(const std::vector<std::string>& lines, const std::string& prefix)
    {
        for (const std::string& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    // Finds the text anywhere in a line. The log is cleared in SetUp only, so a match may stem
    // from any earlier step of the same pass.
    bool logged(const std::string& text)
    {
        for (const std::string& line : logged_lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // The mixer of a permanent room. A scheduled room has another number, see
    // ScheduledRoomAdmitsByTheRowsPins.
    std::string mixer() { return std::to_string(room); }

    std::unique_ptr<harness> h;
    int room = 0, row = 0, ext = 0, calls = 0;
};

TEST_F(ConferenceCall, DialArmsTheDialogueTimeOutAndWelcomes)
{
    put(conferences_pin, "1234");
    int call = caller();
    dial(call);
    EXPECT_EQ(state(call), "welcome");
    EXPECT_EQ(cell(cobjs, call, cobjs_sc), "200");
    EXPECT_EQ(armed_callbacks(call), std::vector<std::string>{ " 90" });
    std::vector<std::string> p = posted();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0], "play space10");
    // No key is typed and no play end is reported, so only the clock can have ended the call. The
    // welcome was already drained above.
    h->advance_ms(CONF_DIALOGUE_TIMEOUT_MS);
    EXPECT_TRUE(has(posted(), "end " + leg_name(call) + " 486"));
}

// Permanent room, 4-digit moderator PIN 1234 and 2-digit participant PIN
// 56 (or 12, a prefix of the moderator's), in both entry modes.
TEST_F(ConferenceCall, PinTable)
{
    // With the terminator a wrong PIN is judged at "#", yet a right one that no longer PIN starts
    // with is taken at its last digit: "56" needs no "#". By length, a wrong entry is judged once
    // it is as long as a PIN: "99" fails at two digits while "9" still waits. "12" could become
    // 1234, so it is not judged there, and "1299" fails at four.
    static const struct {
        const char* upin;
        // True writes "false" to SETTING_TERMINATE_DTMF, see below.
        bool terminator;
        const char* typed;
        const char* state;
        // Empty means the caller was not admitted.
        const char* role;
    } rows[] = {
        { "56", true, "1234", "entconf", "chair" },
        { "56", true, "56", "entconf", "participant" },
        { "56", true, "99#", "wrongpin", "" },
        { "56", true, "#", "wrongpin", "" },
        { "56", true, "*", "enterpin", "" },
        { "56", true, "99", "enterpin", "" },
        { "56", false, "99", "wrongpin", "" },
        { "56", false, "9", "enterpin", "" },
        { "56", false, "1234", "entconf", "chair" },
        // Prefixes: "12" waits for the next key; "#" takes the short PIN.
        { "12", true, "12", "enterpin", "" },
        { "12", true, "12#", "entconf", "participant" },
        { "12", true, "1234", "entconf", "chair" },
        { "12", true, "125#", "wrongpin", "" },
        { "12", false, "12", "enterpin", "" },
        { "12", false, "12#", "entconf", "participant" },
        { "12", false, "1234", "entconf", "chair" },
        { "12", false, "1299", "wrongpin", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.upin) + " " + (r.terminator ? "terminator " : "length ") + r.typed);
        SetUp();
        put(conferences_pin, "1234");
        put(conferences_upin, r.upin);
        ctrl_write_registry(SETTING_TERMINATE_DTMF, S(r.terminator ? "false" : "true"), false);
        int call = caller();
        dial(call);
        play_out(call);
        EXPECT_EQ(state(call), "enterpin");
        keys(call, r.typed);
        EXPECT_EQ(state(call), r.state);
        EXPECT_EQ(role(call), r.role);
        // An admitted caller carries the permanent room's key, a minus and the room number, such
        // as "-7" for room 7; before that the cell is empty. The same key tags the room's
        // recording and its wiper rows.
        EXPECT_EQ(cell(cobjs, call, cobjs_i4), *r.role ? "-" + std::to_string(room) : "");
    }
}

TEST_F(ConferenceCall, AKeyDuringTheWrongPinPromptStartsTheNextPin)
{
    put(conferences_pin, "1234");
    int call = caller();
    dial(call);
    play_out(call);
    keys(call, "9#");
    EXPECT_EQ(state(call), "wrongpin");
    // The key both breaks off the prompt and counts as the first digit: with "234" after it the
    // PIN is 1234. The rejected "9" must not be left in front of it.
    keys(call, "1");
    EXPECT_EQ(state(call), "enterpin");
    keys(call, "234");
    EXPECT_EQ(role(call), "chair");
}

// "mb_fail_count" empty: three wrong PINs are tolerated, the fourth plays
// the prompt and ends the call; each is counted against the caller.
TEST_F(ConferenceCall, TheFourthWrongPinEndsTheCall)
{
    put(conferences_pin, "1234");
    int call = caller();
    dial(call);
    play_out(call);
    for (int i = 1; i <= 3; ++i) {
        keys(call, "0000#");
        EXPECT_EQ(state(call), "wrongpin") << i;
        play_out(call);
        EXPECT_EQ(state(call), "enterpin") << i;
    }
    keys(call, "0000#");
    EXPECT_EQ(state(call), "refused");
    EXPECT_TRUE(logged("4 wrong PINs for room 800 from 127.0.0.9"));
    EXPECT_FALSE(logged("1234"));
    // Drained here so that the 486 found below can only come from the end of the last prompt.
    h->commands();
    play_end(call);
    EXPECT_TRUE(has(posted(), "end " + leg_name(call) + " 486"));
}

TEST_F(ConferenceCall, LanguageSelectionOffersOnlyLanguagesWithPrompts)
{
    // The room wants "de fr" but prompts exist for "en de", so "de" on key 1 is the only offer.
    // "2" does not stand for the missing "fr", and "22" is read as one number; whatever is not on
    // offer leaves the call's own "en".
    static const struct {
        const char* typed;
        const char* lang;
    } rows[] = { { "1#", "de" }, { "2#", "en" }, { "0#", "en" }, { "22#", "en" } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed);
        SetUp();
        put(conferences_conflangs, "de fr");
        ctrl_write_registry(SETTING_LANGUAGES_AUDIO, S("en de"), false);
        int call = caller();
        set(cobjs, call, cobjs_lang, S("en"), false, false);
        dial(call);
        EXPECT_EQ(state(call), "sellang");
        std::vector<std::string> p = posted();
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p[0], "play audio_de/bi_for_language.wav");
        // The first file has gone out; the cell holds those still to be played, and only "press 1"
        // is among them.
        EXPECT_EQ(cell(cobjs, call, cobjs_if), "audio_de/bi_press_1.wav audio_de/mb_record_menu4b.wav");
        keys(call, r.typed);
        EXPECT_EQ(state(call), "welcome");
        EXPECT_EQ(cell(cobjs, call, cobjs_lang), r.lang);
    }
    // SetUp writes no audio languages itself, so "en" is put back for the tests that follow.
    ctrl_write_registry(SETTING_LANGUAGES_AUDIO, S("en"), false);
}

TEST_F(ConferenceCall, AFullRoomSaysTryLaterThenEndsTheCall)
{
    put(conferences_limit, "1");
    put(conferences_intro, "none");
    int first = caller();
    dial(first);
    // With no PIN and no intro a caller is in the room straight after dialling, which uses up the
    // limit of 1.
    EXPECT_EQ(state(first), "conference");
    int second = caller();
    dial(second);
    EXPECT_EQ(state(second), "later");
    h->advance_ms(CONF_DIALOGUE_TIMEOUT_MS);
    EXPECT_EQ(state(second), "later"); // no time-out in "later"
    h->commands();
    play_end(second);
    EXPECT_TRUE(has(posted(), "end " + leg_name(second) + " 486"));
}

TEST_F(ConferenceCall, EntryAnnouncementCountsTheMembersInTheRoom)
{
    put(conferences_upin, "56");
    put(conferences_record, "true");
    std::vector<std::string> lists;
    for (int i = 0; i < 3; ++i) {
        int call = caller();
        dial(call);
        play_out(call);
        keys(call, "56");
        EXPECT_EQ(state(call), "entconf");
        // Read before playing out, which uses the list up. Playing out then brings the caller into
        // the room, so the next one finds one member more: 0, 1 and 2 for the three passes.
        lists.push_back(cell(cobjs, call, cobjs_if));
        play_out(call);
        EXPECT_EQ(state(call), "conference");
    }
    EXPECT_EQ(lists[0], "$a/co_only_one.wav $a/co_record.wav");
    EXPECT_EQ(lists[1], "$a/co_there_is.wav $a/co_record.wav");
    // Looked for in two pieces, so what is played between "there are" and "more participants" is
    // left open.
    EXPECT_NE(lists[2].find("$a/co_there_are.wav"), std::string::npos);
    EXPECT_NE(lists[2].find("$a/co_more_participants.wav $a/co_record.wav"), std::string::npos);
}

// The first member of a room with music (volume 50) hears it ramp up to
// 32768; the second member's entry stops it; each entry rings the tone.
TEST_F(ConferenceCall, EnteringJoinsTheMixerWithToneAndMusic)
{
    put(conferences_upin, "56");
    int moh = create_row(mohs, false);
    set(mohs, moh, mohs_type, S("wavein"), false, false);
    set(mohs, moh, mohs_file, S("in1"), false, false);
    set(mohs, moh, mohs_volume, S("50"), false, false);
    set(mohs, moh, mohs_domain, str_from_int(h->domain), false, false);
    put(conferences_moh, std::to_string(moh).c_str());
    int first = member("56");
    std::vector<std::string> p = posted();
    std::string l1 = leg_name(first);
    EXPECT_TRUE(has(p, "join " + l1 + " " + mixer())) << testing::PrintToString(p);
    EXPECT_TRUE(has(p, "announce " + mixer() + " "));
    EXPECT_TRUE(has(p, "music " + l1 + " "));
    for (const std::string& l : p) {
        if (l.rfind("music", 0) == 0) {
            EXPECT_NE(l.find(" 32768 4"), std::string::npos) << l;
        }
    }
    EXPECT_FALSE(cell(cobjs, first, cobjs_i5).empty());
    int second = member("56");
    p = posted();
    // Stopping is the same command with an empty source, target 0 and step -512, hence the two
    // spaces after the leg.
    EXPECT_TRUE(has(p, "music " + l1 + "  0 -512")) << testing::PrintToString(p);
    EXPECT_FALSE(has(p, "music " + leg_name(second)));

    // Volumes past 1000 % are clamped before the gain is computed.
    set(mohs, moh, mohs_volume, S("5000000"), false, false);
    // Called directly, this starts music even with two members in the room; the test for being
    // alone is made on the way in, not here.
    event(second, [](conference_leg& v) { conference_play_music(v); });
    EXPECT_TRUE(has(posted(), "music " + leg_name(second) + " ")) ;
    str source, seek;
    int volume = 0;
    event(second, [&](conference_leg& v) { conference_moh_source(v, source, seek, volume); });
    EXPECT_EQ(volume, 1000);
    // Another domain's music is not played.
    set(mohs, moh, mohs_domain, S("999"), false, false);
    event(second, [](conference_leg& v) { conference_play_music(v); });
    EXPECT_FALSE(has(posted(), "music"));
}

TEST_F(ConferenceCall, OnlyTheFirstChairRecordsAPermanentRoom)
{
    put(conferences_pin, "1234");
    put(conferences_record, "true");
    put(conferences_intro, "none");
    int first = member("1234");
    std::vector<std::string> p = posted();
    // Only the fixed start of the file name is compared, such as "record -7 recordings/conf-" for
    // room 7.
    std::string want = "record -" + std::to_string(room) + " recordings/conf-";
    EXPECT_TRUE(has(p, want)) << testing::PrintToString(p);
    EXPECT_FALSE(cell(legs, to_int(get(cobjs, first, cobjs_leg)), legs_reci).empty());
    member("1234");
    EXPECT_FALSE(has(posted(), "record"));
}

TEST_F(ConferenceCall, ModeratorEntryPolicies)
{
    // The participant comes in before any moderator, the chair second. "X" stands for the mixer,
    // whose number is known only after SetUp. An empty text means the chair's entry must post no
    // conference mute at all.
    static const struct {
        const char* policy;
        bool muted_at_participant;
        const char* at_chair;
    } rows[] = {
        { "unmute_enter", true, "confmute X false" },
        { "unmute_explicit", true, "confmute X true" },
        { "no_mod", false, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.policy);
        SetUp();
        put(conferences_pin, "1234");
        put(conferences_upin, "56");
        put(conferences_mod_enter, r.policy);
        put(conferences_intro, "none");
        member("56");
        std::vector<std::string> p = posted();
        EXPECT_EQ(has(p, "confmute " + mixer() + " true"), r.muted_at_participant);
        EXPECT_EQ(logged("No moderator present in conference -" + std::to_string(room) + " yet"),
                  r.muted_at_participant);
        member("1234");
        p = posted();
        std::string want = r.at_chair;
        if (!want.empty()) {
            want.replace(want.find('X'), 1, mixer());
            EXPECT_TRUE(has(p, want)) << testing::PrintToString(p);
        } else {
            EXPECT_FALSE(has(p, "confmute"));
        }
    }
}

TEST_F(ConferenceCall, KeySequencesInTheRoom)
{
    put(conferences_pin, "1234");
    put(conferences_upin, "56");
    put(conferences_intro, "none");
    int chair = member("1234");
    int p1 = member("56");
    int p2 = member("56");
    std::string l1 = leg_name(p1);
    h->commands();
    keys(p1, "*1");
    EXPECT_EQ(posted(), std::vector<std::string>{ "mute " + l1 + " true" });
    // The keys after a match are still collected, so "2" makes "*12" rather than a new start. A
    // "*" begins afresh, which is why "*2" works next.
    keys(p1, "2");
    EXPECT_TRUE(posted().empty()); // "*12" matches nothing
    keys(p1, "*2");
    EXPECT_TRUE(has(posted(), "mute " + l1 + " false"));
    keys(p1, "*7");
    EXPECT_TRUE(posted().empty()); // a participant's moderator key
    keys(chair, "*7");
    EXPECT_EQ(posted(), std::vector<std::string>{ "confmute " + mixer() + " true" });
    // Likewise "*7" and "9" make "*79", so nobody is cleared until "*9" is typed whole. That ends
    // both participants' calls and leaves the chair in the room.
    keys(chair, "9");
    EXPECT_EQ(state(p2), "conference");
    keys(chair, "*9");
    std::vector<std::string> p = posted();
    EXPECT_TRUE(has(p, "end " + l1 + " 486"));
    EXPECT_TRUE(has(p, "end " + leg_name(p2) + " 486"));
    EXPECT_TRUE(logged("Conference cleared up by pressing *9"));
    EXPECT_EQ(state(chair), "conference");
}

TEST_F(ConferenceCall, LastModeratorLeavingAppliesTheExitPolicy)
{
    // Two participants stay behind so that a clear-up is seen to reach more than one call. The
    // empty policy neither mutes nor ends anything.
    static const struct {
        const char* policy;
        bool muted;
        bool cleared;
    } rows[] = { { "mute_all", true, false }, { "hangup_all", false, true }, { "", false, false } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.policy);
        SetUp();
        put(conferences_pin, "1234");
        put(conferences_upin, "56");
        put(conferences_mod_exit, r.policy);
        put(conferences_intro, "none");
        int chair = member("1234");
        int p1 = member("56");
        int p2 = member("56");
        h->commands();
        event(chair, [](conference_leg& v) { conference_on_hangup(v); });
        std::vector<std::string> p = posted();
        EXPECT_EQ(has(p, "confmute " + mixer() + " true"), r.muted);
        EXPECT_EQ(has(p, "end " + leg_name(p1) + " 486"), r.cleared);
        EXPECT_EQ(has(p, "end " + leg_name(p2) + " 486"), r.cleared);
        EXPECT_FALSE(has(p, "announce")); // "intro" "none": no leave tone
        if (r.cleared) {
            EXPECT_TRUE(logged("Conference -" + std::to_string(room) +
                               " is configured to hang up all when the last moderator exited"));
            EXPECT_TRUE(logged("Conference is configured to clear call " + std::to_string(p1) +
                               " when last moderator exited"));
        }
    }
}

TEST_F(ConferenceCall, TheLastMemberLeavingRemovesTheNameRecordings)
{
    put(conferences_upin, "56");
    put(conferences_intro, "ask_name");
    int call = caller();
    dial(call);
    play_out(call);
    keys(call, "56");
    EXPECT_EQ(state(call), "ask");
    // Playing out stops in "rec", as a play end does not finish the recording; the "#" below does.
    play_out(call);
    EXPECT_EQ(state(call), "rec");
    std::string name = cell(cobjs, call, cobjs_i6);
    EXPECT_EQ(name.rfind("recordings/conf", 0), 0u) << name;
    keys(call, "#");
    EXPECT_EQ(state(call), "entconf");
    play_out(call);
    EXPECT_EQ(state(call), "conference");
    // One wiper row is held under the room's key while the member is in, and it goes with the last
    // hang-up.
    EXPECT_EQ(count(wipers, S("context"), from_std("c:-" + std::to_string(room))), 1);
    event(call, [](conference_leg& v) { conference_on_hangup(v); });
    EXPECT_EQ(count(wipers, S("context"), from_std("c:-" + std::to_string(room))), 0);
}

TEST_F(ConferenceCall, EventTextCarriesTheIdAsAStringAndEscapesQuotes)
{
    int call = caller("\"A \\\"b\\\"\" <sip:201@pbx.example>");
    std::string text = to_std(conference_event_text(call, "conf-add-id"));
    // Quotes and backslashes are both escaped: the caller's \" comes out as \\\" in the JSON, and
    // each of those characters is escaped once more for the C++ literal.
    std::string want = "{\"action\":\"conf-add-id\",\"id\":\"" + std::to_string(call) +
                       "\",\"from\":\"\\\"A \\\\\\\"b\\\\\\\"\\\" <sip:201@pbx.example>\",\"to\":\"<sip:800@pbx.example>\"}";
    EXPECT_EQ(text, want);
}

// A scheduled room admits by a row's PINs at "#", participant PIN first;
// the mixer is the row's, so two tenants' equal PIN texts stay apart.
TEST_F(ConferenceCall, ScheduledRoomAdmitsByTheRowsPins)
{
    put(conferences_type, "scheduled");
    // The schedule points at the room by its users row, not by its conferences row.
    int s = create_row(schedules, false);
    set(schedules, s, schedules_id, str_from_int(room), false, false);
    set(schedules, s, schedules_mpin, S("4711"), false, false);
    set(schedules, s, schedules_upin, S("0815"), false, false);
    int call = caller();
    dial(call);
    play_out(call);
    // The complete moderator PIN still waits for "#", unlike in a permanent room, where 1234 is
    // taken at its last digit.
    keys(call, "4711");
    EXPECT_EQ(state(call), "enterpin");
    keys(call, "#");
    EXPECT_EQ(role(call), "chair " + std::to_string(s));
    EXPECT_EQ(cell(cobjs, call, cobjs_i4), "4711");
    play_out(call);
    // The schedule's row is added to 2^30, so row 5 gets mixer 1073741829, far above the small row
    // numbers that name permanent rooms' mixers.
    std::string m = std::to_string((1 << 30) + s);
    EXPECT_TRUE(has(posted(), "join " + leg_name(call) + " " + m + " chair"));
    int other = caller();
    dial(other);
    play_out(other);
    keys(other, "0815#");
    EXPECT_EQ(role(other), "participant " + std::to_string(s));
    keys(other, "");
    int third = caller();
    dial(third);
    play_out(third);
    keys(third, "#");
    EXPECT_EQ(state(third), "wrongpin");
}

// The key goes into the name unchanged, in both its forms: a scheduled room's PIN text and a
// permanent room's "-12".
TEST_F(ConferenceCall, RecordingPathAndMixerIds)
{
    EXPECT_EQ(to_std(conference_recording_path(S("4711"))), "recordings/conference4711.wav");
    EXPECT_EQ(to_std(conference_recording_path(S("-12"))), "recordings/conference-12.wav");
}

} // namespace
