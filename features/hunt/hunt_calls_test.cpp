// Hunt calls on call control's harness: a real "hunts" row, extensions
// with registrations, a caller's leg, the hunt type registered and every
// other type faked, so a hand-over shows as the fake's line. What the
// hunt did is read back from the legs ("party", state), the ending codes
// it posted, the armed timers and the log.
#include "features/hunt/hunt_leg.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "calls/call_records.h"
#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/dialling.h"
#include "calls/control/ring_melodies.h"
#include "calls/control/service_test_util.h"
#include "core/resultset.h"
#include "config/music_sources.h"
#include "features/feature_seams.h"
#include "store/table_search.h"

namespace {

using namespace control_test;

// Fixture whose tests mostly follow one path: SetUp builds the tables and one call, put() adjusts
// the group's row, dial() or respond() runs a handler on a fresh view, and the helpers read the
// outcome back. Several tests call SetUp again inside a loop, so it must cope with the leftovers
// of an earlier pass, and any put() meant for that pass has to come after it.
class HuntCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old harness is destroyed before the new one is built; a plain assignment would
        // construct the second while the first still existed. On the first pass h is empty and
        // this does nothing.
        h.reset();
        h = std::make_unique<harness>();
        // Rows left in these tables by an earlier pass would otherwise mix with the ones created
        // below.
        for (table* t : { &registrations, &fcmregs, &cells, &adrbook, &srvflags, &hunts })
            clear_table(*t);
        service_test::install_fake_services();
        hunt_install();
        ring_melody_hooks.default_melody = [](bool internal) { return S(internal ? "int-tone" : "ext-tone"); };
        group = h->add_account("700", "hunts");
        // The account's users_id cell holds the id of its row in the hunts table. put() writes to
        // this row, so it has to be read before the stage lists are filled in.
        row = to_int(get(users, group, users_id));
        for (const char* name : { "201", "202", "203" }) {
            int m = h->add_extension(name);
            members[name] = m;
            registration(m, (std::string("<sip:") + name + "@127.0.0.1:5070>").c_str());
        }
        // The From header names Bob at 0301234, while cobjs_ofrom names Ann at 0305555. The two
        // differ on purpose: the black list test expects Bob's number in the log line.
        call = h->add_call("hunt@host", "\"Bob\" <sip:0301234@pbx.example>", "<sip:700@pbx.example>");
        set(cobjs, call, cobjs_type, S("hunt"), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(group), false, false);
        set(cobjs, call, cobjs_ofrom, S("\"Ann\" <sip:0305555@pbx.example>"), false, false);
        // The caller's leg gets the fixed id "9", which the loop guard test looks for in the
        // posted endings.
        caller_leg = create_leg(true, S("9"), S("caller@host"), S("\"Bob\" <sip:0301234@pbx.example>"),
                                S("<sip:700@pbx.example>"), call, false);
        set(cobjs, call, cobjs_leg, str_from_int(caller_leg), false, false);
        // Default plan: stage 1 rings 201 and 202, stage 2 rings 203. No durations are set, so a
        // test that needs a stage timer has to add one.
        put(hunts_st1_ext, "201 202");
        put(hunts_st2_ext, "203");
        // Reads off the commands posted during setup and empties the log, so that a test sees just
        // what its own steps caused.
        h->commands();
        clear_log();
    }
    void TearDown() override
    {
        // The hooks are global and SetUp put a lambda in them; a default-constructed value takes
        // it out again before other tests run.
        ring_melody_hooks = ring_melody_calls();
        clear_call_services();
    }
    int registration(int account, const char* contact)
    {
        // The Call-ID contains the row id, so two registrations never share one, even for the same
        // account.
        int r = create_row(registrations, false);
        set(registrations, r, registrations_domain, str_from_int(h->domain), false, false);
        set(registrations, r, registrations_tuser, str_from_int(account), false, false);
        set(registrations, r, registrations_fuser, str_from_int(account), false, false);
        set(registrations, r, registrations_contact, S(contact), false, false);
        set(registrations, r, registrations_callid, from_std("reg" + std::to_string(r) + "@phone"), false, false);
        set(registrations, r, registrations_socket, S("udp:1"), false, false);
        return r;
    }
    void put(const table_column& c, const char* v) { set(hunts, row, c, S(v), false, false); }
    // Runs one handler on a view made for that single event and destroyed afterwards. Whatever
    // must last from one event to the next therefore has to be in the tables, not in the view.
    template <class F> void event(F f)
    {
        // Looks the service up by the fixed name "hunt", not by the call's present type. A failed
        // ASSERT leaves just this function; the test that called it carries on.
        const call_service* s = call_service_of(S("hunt"));
        ASSERT_NE(s, nullptr);
        call_view* v = s->create(call, 0);
        f(*static_cast<hunt_leg*>(v));
        s->destroy(v);
    }
    // The member legs get their call ports as the server side would
    // report them.
    void dial()
    {
        // The id step must follow the dial, because the legs don't exist before it, and respond()
        // identifies a leg by legs_id.
        event([](hunt_leg& v) { hunt_on_dial(v, str()); });
        name_legs();
    }
    void name_legs()
    {
        // Fills in just the ids that were never set, so the caller keeps "9" and a second call
        // changes nothing. Leg 12 without an id becomes "p12". Legs that a later stage creates
        // stay without one until this runs again.
        for (int leg : call_legs(call))
            if (get(legs, leg, legs_id).block == nullptr)
                set(legs, leg, legs_id, from_std("p" + std::to_string(leg)), false, false);
    }
    // The call's row may have been deleted by the time a test asks, so that case gets a text of
    // its own instead of a cell read.
    std::string state() { return row_exists(cobjs, call) ? cell(cobjs, call, cobjs_is) : "(gone)"; }
    // "party state" of every member leg, in id order.
    std::vector<std::string> member_legs()
    {
        // Terminated legs are listed too. A leg without a state yet gives a trailing space, which
        // is why the tests expect "201 " and not "201".
        std::vector<std::string> out;
        for (int leg : call_legs(call))
            if (leg != caller_leg)
                out.push_back(cell(legs, leg, legs_party) + " " + cell(legs, leg, legs_state));
        return out;
    }
    // Returns 0 when no leg matches. By default terminated legs are passed over, so a party rung
    // again in a later stage yields its new leg; pass live = false to find one that has ended.
    int leg_of(const char* party, bool live = true)
    {
        for (int leg : call_legs(call))
            if (cell(legs, leg, legs_party) == party && (!live || cell(legs, leg, legs_state) != "terminated"))
                return leg;
        return 0;
    }
    // The ending codes posted for legs ("party code"), in order.
    std::vector<std::string> endings()
    {
        std::vector<std::string> out;
        // Reading the commands also uses them up, so a second call reports just what was posted in
        // between. Tests call h->commands() beforehand to discard what came earlier.
        for (const auto& p : h->commands()) {
            if (p.code != 65)
                continue;
            // With the fields in a map, an absent number reads as an empty string instead of
            // needing a check.
            std::map<int, std::string> f(p.values.begin(), p.values.end());
            for (int leg : call_legs(call)) {
                // A leg is matched by its id, or by its cid while it has no id. Endings of the
                // caller's leg are left out; a test that wants those must go through the commands
                // itself.
                std::string ref = cell(legs, leg, legs_id).empty() ? cell(legs, leg, legs_cid) : cell(legs, leg, legs_id);
                if (leg != caller_leg && ref == f[19])
                    out.push_back(cell(legs, leg, legs_party) + " " + f[136]);
            }
        }
        return out;
    }
    // Feeds one response to the handler for its range: 302 and 486 go to hunt_on_failed, 200 to
    // hunt_on_answered, and anything below 200 to hunt_on_ringing. The leg itself isn't hung up
    // here.
    void respond(int leg, int code, const char* contact = "")
    {
        leg_response r;
        r.leg = get(legs, leg, legs_id);
        r.code = code;
        r.contact = S(contact);
        // Failure codes are stored on the call before the handler runs. A 200 is not stored here,
        // so a test that finds "200" in cobjs_sc knows the handler wrote it.
        if (code >= 300)
            set(cobjs, call, cobjs_sc, str_from_int(code), false, false);
        event([&](hunt_leg& v) {
            if (code >= 300)
                hunt_on_failed(v, r);
            else if (code >= 200)
                hunt_on_answered(v, r);
            else
                hunt_on_ringing(v, r);
        });
    }
    // Matches a part of a line and searches everything since the last clear_log(), so a text from
    // an earlier step also counts.
    bool logged(const std::string& text)
    {
        for (const std::string& line : logged_lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::unique_ptr<harness> h;
    std::map<std::string, int> members;
    int group = 0, row = 0, call = 0, caller_leg = 0;
};

// Empty text and whole numbers come back unchanged, including the sign and surrounding blanks: "
// 7\t" is not trimmed. Anything else becomes "10", even "5s" with its leading digit and a lone
// blank.
TEST(HuntStageDuration, NumbersBlanksAndEverythingElse)
{
    static const struct { const char *in, *want; } rows[] = {
        { "", "" }, { "5", "5" }, { " 7\t", " 7\t" }, { "-5", "-5" },
        { "abc", "10" }, { "5s", "10" }, { "-", "10" }, { " ", "10" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(to_std(hunt_stage_duration(S(r.in))), r.want);
    }
}

TEST_F(HuntCall, StageOneRingsUntilItsTimerThenStageTwoTakesOver)
{
    for (bool miss : { false, true }) {
        SCOPED_TRACE(miss ? "st1_miss true" : "st1_miss empty");
        SetUp();
        put(hunts_st1_dur, "5");
        put(hunts_st1_miss, miss ? "true" : "");
        dial();
        EXPECT_EQ(state(), "stage1");
        EXPECT_EQ(member_legs(), (std::vector<std::string>{ "201 ", "202 " }));
        EXPECT_EQ(armed_callbacks(call), std::vector<std::string>{ "next_hunt 5" });
        // Discards the commands posted by dialling, so endings() below holds just those of the
        // stage change.
        h->commands();
        // 4999 ms is the last moment before the 5 second timer is due; the further 1 ms makes
        // exactly 5000 and must switch the stage.
        h->advance_ms(4999);
        EXPECT_EQ(state(), "stage1");
        h->advance_ms(1);
        EXPECT_EQ(state(), "stage2");
        // st1_miss decides the code that the stage 1 legs are ended with: 487 when it is "true",
        // 1487 when it is empty.
        std::string code = miss ? "487" : "1487";
        EXPECT_EQ(endings(), (std::vector<std::string>{ "201 " + code, "202 " + code }));
        EXPECT_NE(leg_of("203"), 0);
        EXPECT_TRUE(armed_callbacks(call).empty()); // "st2_dur" empty: no timer
    }
}

// 202 is listed in both stages. At the change just 201 is ended, and 202 must keep the very same
// leg id, which shows that it wasn't ended and rung afresh.
TEST_F(HuntCall, MembersOfBothStagesKeepRinging)
{
    put(hunts_st1_dur, "5");
    put(hunts_st2_ext, "202 203");
    dial();
    int first_202 = leg_of("202");
    h->commands();
    h->advance_ms(5000);
    EXPECT_EQ(endings(), std::vector<std::string>{ "201 1487" });
    EXPECT_EQ(leg_of("202"), first_202);
    EXPECT_NE(leg_of("203"), 0);
}

TEST_F(HuntCall, FailuresOfMembers)
{
    static const struct {
        const char* name;
        const char* fail; // the member that fails first
        int code;
        const char* contact;
        const char* allow_redirect;
        const char* st1_dur;
        const char* want_state;
        bool want_203; // stage 2 rang 203
        const char* want_line;
    } rows[] = {
        { "one of two fails: nothing", "201", 486, "", "", "", "stage1", false, "" },
        { "302 with allow_redirect dials the contact", "201", 302, "<sip:0309999@pbx.example>", "true", "",
          "(handed on)", false, "extcall dial" },
        { "302 without allow_redirect is a failure", "201", 302, "<sip:0309999@pbx.example>", "", "", "stage1",
          false, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        put(hunts_allow_redirect, r.allow_redirect);
        put(hunts_st1_dur, r.st1_dur);
        dial();
        // Drops the lines that the fakes recorded up to here, so lines[0] below comes from the
        // failure.
        service_test::take_lines();
        respond(leg_of(r.fail), r.code, r.contact);
        // After a hand-over the call's type is no longer "hunt" and its state belongs to the new
        // service, so a fixed text stands in for it.
        std::string got = cell(cobjs, call, cobjs_type) == "hunt" ? state() : "(handed on)";
        EXPECT_EQ(got, r.want_state);
        EXPECT_EQ(leg_of("203") != 0, r.want_203);
        if (*r.want_line != 0) {
            auto lines = service_test::take_lines();
            ASSERT_FALSE(lines.empty());
            // Compares just the beginning of the line; the arguments after "extcall dial" are left
            // open.
            EXPECT_EQ(lines[0].substr(0, std::string(r.want_line).size()), r.want_line) << lines[0];
        }
    }
}

TEST_F(HuntCall, TheLastRingingMemberFailingStartsTheNextStageAtOnce)
{
    dial();
    int a = leg_of("201"), b = leg_of("202");
    respond(a, 486);
    hangup_leg(call, a, 486, S("Busy Here")); // what call control does after the handler
    EXPECT_EQ(state(), "stage1");
    // No stage time is set, so this failure alone can move the hunt on. 202 isn't hung up yet when
    // its handler runs, so the stage change also shows that the failing leg doesn't count as still
    // ringing.
    respond(b, 486);
    EXPECT_EQ(state(), "stage2");
    EXPECT_NE(leg_of("203"), 0);
    EXPECT_TRUE(logged("Hunt member returns error code (2 members)"));
}

// A negative duration passes through hunt_stage_duration unchanged, and the timer is then armed
// with 0. The stage changes once the clock is run, even by 0 ms.
TEST_F(HuntCall, ANegativeStageTimeFiresAtOnce)
{
    put(hunts_st1_dur, "-5");
    dial();
    EXPECT_EQ(armed_callbacks(call), std::vector<std::string>{ "next_hunt 0" });
    h->advance_ms(0);
    EXPECT_EQ(state(), "stage2");
}

TEST_F(HuntCall, EmptyStagesAreSkippedToTheFinalStep)
{
    put(hunts_st1_ext, "");
    put(hunts_st2_ext, "");
    // With stages 1 to 3 empty, dialling goes straight to st4_ext. An empty one ends the caller's
    // leg; from "0309876 more" just the first word is dialled.
    for (const char* final_destination : { "", "0309876 more" }) {
        SCOPED_TRACE(final_destination);
        SetUp();
        put(hunts_st1_ext, "");
        put(hunts_st2_ext, "");
        put(hunts_st4_ext, final_destination);
        dial();
        if (*final_destination == 0) {
            EXPECT_TRUE(logged("Hunt: Last stage, no destination"));
            EXPECT_EQ(cell(legs, caller_leg, legs_state), "terminated");
        } else {
            auto lines = service_test::take_lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "extcall dial 0 0 0 0309876");
        }
    }
}

TEST_F(HuntCall, TheLoopGuardCountsStagesAsRedirections)
{
    // Eight redirections before, and the one that brought the call here.
    set(cobjs, call, cobjs_loop, S("9"), false, false);
    put(hunts_st1_dur, "5");
    put(hunts_st2_dur, "5");
    // Gives stage 3 a member that would ring if the guard let the stage start. The 201 leg of
    // stage 1 has ended by then, so leg_of("201") returning 0 at the end proves that no new one
    // was made.
    put(hunts_st3_ext, "201");
    dial();
    EXPECT_EQ(state(), "stage1");
    h->advance_ms(5000);
    EXPECT_EQ(state(), "stage2");
    // Clears the commands of the first two stages, so the 482 must come from the attempt to start
    // the third.
    h->commands();
    h->advance_ms(5000);
    bool ended_482 = false;
    for (const auto& p : h->commands()) {
        std::map<int, std::string> f(p.values.begin(), p.values.end());
        // endings() skips the caller, so the commands are searched directly for the caller's leg
        // id "9" with code 482.
        ended_482 = ended_482 || (p.code == 65 && f[19] == "9" && f[136] == "482");
    }
    EXPECT_TRUE(ended_482);
    EXPECT_EQ(leg_of("201"), 0);
}

TEST_F(HuntCall, RoundRobinRotatesLeastRecentlyChosenFirst)
{
    // These ids are taken once and compared after later SetUp calls, so the test relies on each
    // pass giving the extensions the same account ids.
    int first = members["201"], second = members["202"], third = members["203"];
    put(hunts_st1_ext, "203 201 202 0301111");
    put(hunts_st2_ext, "");
    set_account_setting(group, S("algo"), S("roundrobin"));
    std::vector<std::string> rung;
    std::string memory;
    for (int i = 0; i < 4; i++) {
        SetUp();
        // SetUp makes a new group row, so the rotation memory is carried over by hand. It starts
        // empty, and each pass hands on what the last call wrote.
        put(hunts_state, memory.c_str());
        put(hunts_st1_ext, "203 201 202 0301111");
        put(hunts_st2_ext, "");
        set_account_setting(group, S("algo"), S("roundrobin"));
        dial();
        name_legs();
        memory = cell(hunts, row, hunts_state);
        auto legs_now = member_legs();
        ASSERT_EQ(legs_now.size(), 1u);
        rung.push_back(legs_now[0]);
        if (i == 2) {
            // The memory lists account ids with the latest choice first: after 201, 202 and 203
            // have been rung it reads 203, 202, 201. The fourth call takes the last entry, 201,
            // again.
            EXPECT_EQ(cell(hunts, row, hunts_state),
                      std::to_string(third) + " " + std::to_string(second) + " " + std::to_string(first));
        }
    }
    EXPECT_EQ(rung, (std::vector<std::string>{ "201 ", "202 ", "203 ", "201 " }));
}

// Flags and destinations pair up by position. With "201 #t" and "0300001 0300002", 201 is no
// service flag, so its 0300001 is passed over and #t selects 0300002. An empty result means that
// no night service applies.
TEST_F(HuntCall, NightServiceWalksBothListsInStep)
{
    int flag = h->add_account("77", "srvflags");
    int flag_row = to_int(get(users, flag, users_id));
    // Without this, 203 from the default plan would also be a member, and the #r cases are meant
    // to depend on st1 alone.
    put(hunts_st2_ext, "");
    static const struct {
        const char* name;
        const char *flag, *night, *flag_state, *st1;
        bool unregister;
        const char* want;
        const char* line;
    } rows[] = {
        { "#T in capitals matches", "#T", "0300001", "", "201", false, "0300001", "" },
        { "past the shorter list", "xx #t", "0300001", "", "201", false, "", "Account xx is not a Service Flag" },
        { "an empty destination is skipped", "#t #t", " 0300002", "", "201", false, "0300002", "" },
        { "#r without extension members", "#r", "0300001", "", "0301111", true, "", "" },
        { "#r with every member unregistered", "#r", "0300001", "", "201 202", true, "0300001",
          "Hunt: All agents are unregistered. Send calls to 0300001" },
        { "#r with a registered member", "#r", "0300001", "", "201 202", false, "", "" },
        { "a non-flag is logged, the walk goes on", "201 #t", "0300001 0300002", "", "201", false, "0300002",
          "Account 201 is not a Service Flag" },
        { "a flag that is on", "77", "0300001", "true", "201", false, "0300001", "" },
        { "a flag that is off", "77", "0300001", "false", "201", false, "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        clear_log();
        put(hunts_flag, r.flag);
        put(hunts_night, r.night);
        put(hunts_st1_ext, r.st1);
        set(srvflags, flag_row, srvflags_state, S(r.flag_state), false, false);
        if (r.unregister)
            clear_table(registrations);
        std::string got;
        // Asks for the destination without dialling, so the call stays a hunt and can serve every
        // row of the table.
        event([&](hunt_leg& v) { got = to_std(hunt_night_destination(v)); });
        EXPECT_EQ(got, r.want);
        if (*r.line != 0) {
            EXPECT_TRUE(logged(r.line));
        }
        // The fixture isn't rebuilt between rows, so the registrations removed for this one are
        // put back for the next.
        if (r.unregister)
            for (const auto& [name, m] : members)
                registration(m, ("<sip:" + name + "@127.0.0.1:5070>").c_str());
    }
}

// Night service is decided before any member is rung: the call goes to the destination and no
// member leg exists.
TEST_F(HuntCall, NightServiceHandsTheCallOn)
{
    put(hunts_flag, "#t");
    put(hunts_night, "0300001");
    dial();
    EXPECT_TRUE(logged("Hunt group: Night service"));
    EXPECT_EQ(service_test::take_lines(), std::vector<std::string>{ "extcall dial 0 0 0 0300001" });
    EXPECT_TRUE(member_legs().empty());
}

TEST_F(HuntCall, AnswerConnectsOnceAndHoldWaitsForIt)
{
    dial();
    bool held = true;
    event([&](hunt_leg& v) { held = hunt_on_hold(v); });
    EXPECT_FALSE(held);
    int a = leg_of("201");
    respond(a, 200);
    EXPECT_EQ(state(), "connected");
    EXPECT_EQ(cell(cobjs, call, cobjs_sc), "200");
    EXPECT_EQ(cell(cobjs, call, cobjs_ia), std::to_string(members["201"]));
    // A second 200, from 202, comes in after 201 has been connected; it must be logged as already
    // connected.
    respond(leg_of("202"), 200);
    EXPECT_TRUE(logged("Hunt: Call"));
    EXPECT_TRUE(logged("already connected"));
    event([&](hunt_leg& v) { held = hunt_on_hold(v); });
    EXPECT_TRUE(held);
}

TEST_F(HuntCall, HoldMusicComesFromTheGroupsOwnRowOnly)
{
    clear_table(mohs);
    int own = create_row(mohs, false), shared = create_row(mohs, false), other = create_row(mohs, false);
    for (int r : { own, shared, other }) {
        set(mohs, r, mohs_type, S("file"), false, false);
        set(mohs, r, mohs_file, from_std("m" + std::to_string(r) + ".wav"), false, false);
        set(mohs, r, mohs_volume, S("40"), false, false);
    }
    set(mohs, own, mohs_domain, str_from_int(h->domain), false, false);
    set(mohs, other, mohs_domain, S("999"), false, false);
    // The table is static and the row ids are known just at run time, so 1, 2 and 3 stand for own,
    // shared and other. A row without a domain is accepted like the group's own.
    static const struct { const char* name; int row; bool group_music; } rows[] = {
        { "the group's domain", 1, true }, { "no domain", 2, true }, { "another domain", 3, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        int row_id = r.row == 1 ? own : r.row == 2 ? shared : other;
        put(hunts_moh, std::to_string(row_id).c_str());
        str source, seek;
        // Both start at values the group's rows don't produce, so finding 40 and the row id shows
        // that the call filled them in.
        int volume = 100, music = 0;
        event([&](hunt_leg& v) { hunt_hold_music(v, v.domain, source, seek, volume, music); });
        EXPECT_EQ(music == row_id, r.group_music);
        if (r.group_music) {
            EXPECT_EQ(volume, 40);
            EXPECT_EQ(to_std(source), to_std(moh_source_id(S("file"), from_std("m" + std::to_string(row_id) + ".wav"))));
        }
    }
}

TEST_F(HuntCall, CellPhoneLegConfirmsWithOneOnly)
{
    dial();
    int a = leg_of("201");
    set(legs, a, legs_cell_leg, S("alerting"), false, false);
    std::string name = cell(legs, a, legs_id);
    // Another key keeps the leg waiting; two keys at once are only logged.
    event([&](hunt_leg& v) { hunt_on_other_leg_dtmf(v, from_std(name), S("2")); });
    event([&](hunt_leg& v) { hunt_on_other_leg_dtmf(v, from_std(name), S("12")); });
    EXPECT_EQ(cell(legs, a, legs_cell_leg), "alerting");
    EXPECT_EQ(state(), "stage1");
    EXPECT_TRUE(logged("Hunt: Received unknown DTMF 12"));
    event([&](hunt_leg& v) { hunt_on_other_leg_dtmf(v, from_std(name), S("1")); });
    EXPECT_EQ(cell(legs, a, legs_cell_leg), "confirmed");
    EXPECT_EQ(state(), "connected");
    // 202 has been ended by the confirmation, so the default search would pass over it; live =
    // false finds it.
    EXPECT_EQ(cell(legs, leg_of("202", false), legs_state), "terminated");
}

TEST_F(HuntCall, BlackListedCallerIsDroppedOrSentOn)
{
    for (const char* anonymous_dest : { "", "0300007" }) {
        SCOPED_TRACE(anonymous_dest);
        SetUp();
        set(cobjs, call, cobjs_score, S("black"), false, false);
        put(hunts_hunt_anonymous_dest, anonymous_dest);
        dial();
        if (*anonymous_dest == 0) {
            EXPECT_TRUE(logged("Hunt: Caller 0301234 is on black list, dropping the call"));
            EXPECT_EQ(cell(legs, caller_leg, legs_state), "terminated");
        } else {
            EXPECT_EQ(service_test::take_lines(), std::vector<std::string>{ "extcall dial 0 0 0 0300007" });
        }
        EXPECT_TRUE(member_legs().empty());
    }
}

// The score is "black" as in the test before, but the caller's leg carries an extension, so both
// members of stage 1 are rung all the same.
TEST_F(HuntCall, AnExtensionCallerIsNeverScreened)
{
    set(legs, caller_leg, legs_ext, str_from_int(members["203"]), false, false);
    set(cobjs, call, cobjs_score, S("black"), false, false);
    dial();
    EXPECT_EQ(state(), "stage1");
    EXPECT_EQ(member_legs().size(), 2u);
}

} // namespace
