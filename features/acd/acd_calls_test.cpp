// Queued calls on call control's harness: a real "acds" row, agents with
// registrations, the caller's leg, the "acd" type registered and every
// other type faked (a hand-over shows as the fake's "dial" line). What
// the group did is read back from the call object, the agent legs, the
// ending codes posted, the armed timers and the log.
#include "features/acd/acd_calls.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "calls/call_records.h"
#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/ring_melodies.h"
#include "calls/control/service_test_util.h"
#include "core/encoding.h"
#include "features/email/mail_queue.h"
#include "features/acd/acd_group.h"
#include "features/acd/acd_leg.h"
#include "runtime/clock.h"
#include "store/paged_search.h"
#include "store/paged_table.h"

namespace {

using namespace control_test;

// Each test sets columns of the group's row with put, feeds handlers through event, then reads
// back state, ringing agents, endings, timers and log lines. SetUp can be called again inside a
// test: table-driven tests do so for every row, which gives each row a fresh harness and new row
// numbers. Settings therefore go in after SetUp, and no row number may be carried across it.
class AcdCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old harness is destroyed before the next one is built; a plain assignment of
        // make_unique would construct the new one while the old still lives.
        h.reset();
        h = std::make_unique<harness>();
        // These tables are emptied by hand so that no earlier row leaks into a test. The "#a"
        // night rule, for example, needs an address book without the caller.
        for (table* t : { &registrations, &fcmregs, &cells, &adrbook, &srvflags, &mohs })
            clear_table(*t);
        // CallbackRequestKeepsThePlaceOrIsRefused depends on this: its first pass leaves an entry
        // for the group, and its second pass expects to find none.
        paged_delete_all_rows(outbounds);
        paged_delete_all_rows(login);
        // The fakes go in before acd_install_calls, so the "acd" type is registered last and stays
        // the real one.
        service_test::install_fake_services();
        acd_install_calls();
        // Fixed tone names stand in for the melody lookup; TearDown resets the hooks, which are
        // global and would reach later tests.
        ring_melody_hooks.default_melody = [](bool internal) { return S(internal ? "int-tone" : "ext-tone"); };
        group = h->add_account("700", "acds");
        row = to_int(get(users, group, users_id));
        // Every agent gets a registration, so all three can be rung.
        // StageNightRulesKnowOnlyLoggedOutAndUnregistered clears them again for the opposite case.
        for (const char* name : { "101", "102", "103" }) {
            int a = h->add_extension(name);
            agents[name] = a;
            registration(a, (std::string("<sip:") + name + "@127.0.0.1:5070>").c_str());
        }
        put("all_agents", "101 102 103");
        // With this left empty an admitted call counts as connected at once; "pickup" leaves that
        // to the agent's answer.
        put("contyp", "pickup");
        // This is how many agents one stage adds: with 3 and the "list" order the first stage
        // rings 101, 102 and 103 together. Tests of staging lower it to 1.
        put("speed_limit", "3");
        put("algorithm", "list");
        call = new_call("q1@host", "\"Bob\" <sip:0301234@pbx.example>");
        caller_leg = to_int(get(cobjs, call, cobjs_leg));
        // Drops the commands and log lines the set-up itself produced, so a test sees only its
        // own.
        h->commands();
        clear_log();
    }
    void TearDown() override
    {
        ring_melody_hooks = ring_melody_calls();
        clear_call_services();
    }
    // Builds a call to the group without dialling it: the object first, because the caller's leg
    // is created with its row number, then the leg is written back into the object. The leg's ids
    // are made from id, so each call in a test needs a different one.
    int new_call(const char* id, const char* from)
    {
        int c = h->add_call(id, from, "<sip:700@pbx.example>");
        set(cobjs, c, cobjs_type, S("acd"), false, false);
        set(cobjs, c, cobjs_iu, str_from_int(group), false, false);
        int l = create_leg(true, from_std(std::string("c-") + id), from_std(std::string("cid-") + id), S(from),
                           S("<sip:700@pbx.example>"), c, false);
        set(cobjs, c, cobjs_leg, str_from_int(l), false, false);
        return c;
    }
    // Writes one contact for the account, as both tuser and fuser. The row number goes into the
    // call id, which keeps the registrations apart.
    int registration(int account, const char* contact)
    {
        int r = create_row(registrations, false);
        set(registrations, r, registrations_domain, str_from_int(h->domain), false, false);
        set(registrations, r, registrations_tuser, str_from_int(account), false, false);
        set(registrations, r, registrations_fuser, str_from_int(account), false, false);
        set(registrations, r, registrations_contact, S(contact), false, false);
        set(registrations, r, registrations_callid, from_std("reg" + std::to_string(r) + "@phone"), false, false);
        set(registrations, r, registrations_socket, S("udp:1"), false, false);
        return r;
    }
    void put(const char* column, const char* value) { set(acds, row, S(column), S(value), false, false); }
    // Runs f the way an event reaches the call: an acd_leg is created for it, passed to f and
    // destroyed afterwards. Legs that f caused to be dialled get their ids only after that, so a
    // test can look them up once event returns.
    template <class F> void event(int c, F f)
    {
        acd_leg r;
        acd_leg_create(r, c, 0);
        f(r);
        acd_leg_destroy(r);
        name_legs(c);
    }
    template <class F> void event(F f) { event(call, f); }
    // Legs dialled in the harness may have no id, and the answer and key handlers are told the leg
    // by its id. Giving each the text "p" plus its row number makes them distinct. The call may
    // have ended during the event, hence the check of the row first.
    void name_legs(int c)
    {
        if (!row_exists(cobjs, c))
            return;
        for (int leg : call_legs(c))
            if (get(legs, leg, legs_id).block == nullptr)
                set(legs, leg, legs_id, from_std("p" + std::to_string(leg)), false, false);
    }
    // An argument of 0 means the fixture's own call, here and in ringing and armed. A deleted call
    // object reads as "(gone)" rather than being accessed.
    std::string state(int c = 0) { return row_exists(cobjs, c ? c : call) ? cell(cobjs, c ? c : call, cobjs_is) : "(gone)"; }
    // The agents that have a live leg in the call, by name.
    std::vector<std::string> ringing(int c = 0)
    {
        std::vector<std::string> out;
        c = c ? c : call;
        // The caller's leg is left out by its row number and ended legs by their state; what
        // remains is named through the account in legs_ext, in the order call_legs gives.
        for (int leg : call_legs(c))
            if (leg != to_int(get(cobjs, c, cobjs_leg)) && cell(legs, leg, legs_state) != "terminated")
                out.push_back(to_std(account_name(to_int(get(legs, leg, legs_ext)))));
        return out;
    }
    // A connected agent's leg in the call.
    int agent_leg_of(const char* agent)
    {
        int l = create_leg(false, S("a1"), S("a1-cid"), S("<sip:700@pbx.example>"), S("<sip:101@pbx.example>"),
                           call, false);
        set(legs, l, legs_ext, str_from_int(agents[agent]), false, false);
        return l;
    }
    // Gives the first leg of that agent, ended or not, and 0 if there is none. The name must be
    // one SetUp stored, since operator[] inserts 0 for any other.
    int leg_of(const char* agent)
    {
        for (int leg : call_legs(call))
            if (to_int(get(legs, leg, legs_ext)) == agents[agent])
                return leg;
        return 0;
    }
    // Ending codes posted: "leg-id code" for each.
    std::vector<std::string> endings()
    {
        std::vector<std::string> out;
        // Reading the commands also takes them, so a test calls h->commands() just before the step
        // it measures to drop what came earlier.
        for (const auto& p : h->commands()) {
            if (p.code != 65)
                continue;
            std::map<int, std::string> f(p.values.begin(), p.values.end());
            out.push_back(f[19] + " " + f[136]);
        }
        return out;
    }
    // Matches part of a line, so a test need not know the rest of the message.
    bool logged(const std::string& text)
    {
        for (const std::string& line : logged_lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Compares the whole entry, name and seconds: "mute 15" is not satisfied by "mute 30".
    bool armed(const std::string& entry, int c = 0)
    {
        for (const std::string& a : armed_callbacks(c ? c : call))
            if (a == entry)
                return true;
        return false;
    }
    // The entry is the outbounds row of a called-back caller; 0 stands for an ordinary incoming
    // call.
    void dial(int entry = 0)
    {
        event([&](acd_leg& r) { acd_on_dial(r, entry); });
    }
    // Dial, then the entry announcement ends.
    void queue()
    {
        dial();
        // A call that waits for no announcement has already left "init", and must not be given the
        // end of one.
        if (state() == "init")
            event([](acd_leg& r) { acd_on_play_end(r); });
    }

    std::unique_ptr<harness> h;
    std::map<std::string, int> agents;
    // Row numbers: the group's account, its "acds" row, the call object and the caller's leg.
    // SetUp replaces them all.
    int group = 0, row = 0, call = 0, caller_leg = 0;
};

// The limit is passed only when the count exceeds it: with maxcall 2, two others and the new call
// make 3 and are refused, while one other makes 2 and is admitted.
TEST_F(AcdCall, AdmissionByMaximumCallsAndItsAction)
{
    static const struct {
        const char *maxcall, *action;
        int others;
        const char* want; // state, or "rejected"
    } rows[] = {
        { "2", "reject", 2, "rejected" },   // the count includes the new call
        { "2", "reject", 1, "init" },
        { "2", "", 5, "init" },             // no action: no limit
        { "", "reject", 5, "init" },
        { "1", "play_audio", 1, "rejecting" },
        { "1", "nonsense", 1, "rejected" }, // unknown action: rejected, not left hanging
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(std::string(c.maxcall) + "/" + c.action + "/" + std::to_string(c.others));
        SetUp();
        put("maxcall", c.maxcall);
        put("max_call_action", c.action);
        // With an entry announcement set, an admitted call is still in "init" when it is checked.
        put("wavfile0", "welcome.wav");
        // The other calls are never dialled; their call objects alone are enough to be counted.
        for (int i = 0; i < c.others; i++)
            new_call(("o" + std::to_string(i)).c_str(), "<sip:555@pbx.example>");
        dial();
        if (std::string(c.want) == "rejected") {
            EXPECT_EQ(cell(cobjs, call, cobjs_tr), "max");
            EXPECT_EQ(cell(legs, caller_leg, legs_state), "terminated");
            // A refused call must leave no timer behind that could still fire for it.
            EXPECT_TRUE(armed_callbacks(call).empty());
        } else {
            EXPECT_EQ(state(), c.want);
        }
    }
}

// A flag and a number belong together by word index. "#x  #t" splits at single blanks into "#x",
// an empty word and "#t", so "#t" has index 2 and picks "950" from "800 900 950". A matching flag
// with no number at its index redirects nowhere.
TEST_F(AcdCall, NightRulesPairByPositionAndRedirect)
{
    static const struct {
        const char *flag, *night, *want;
    } rows[] = {
        { "#t", "800", "800" },
        { "#x  #t", "800 900 950", "950" }, // two blanks: the second rule is the third word
        { "#t", "", "" },
        { "#a", "800", "" },                // caller not in the address book
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(std::string(c.flag) + "|" + c.night);
        SetUp();
        put("flag", c.flag);
        put("night", c.night);
        dial();
        std::vector<std::string> lines = service_test::take_lines();
        if (*c.want) {
            ASSERT_EQ(lines.size(), 1u);
            // The blank in front makes the number start a word, so it is not found in the middle
            // of a longer one.
            EXPECT_NE(lines[0].find(std::string(" ") + c.want), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty());
            EXPECT_NE(state(), "(gone)");
        }
    }
}

TEST_F(AcdCall, WaitTimerAndTheCallbackPlace)
{
    // A waiting time of 0 still arms a timer, raised to one second.
    put("wait_time", "0");
    dial();
    EXPECT_TRUE(armed("wait 1"));
    // A called-back caller keeps the place of its request.
    SetUp();
    int entry = paged_create_row(outbounds, false);
    // The position has the same seconds-and-fraction form as the call's "i7", into which it is
    // copied in place of the current time.
    paged_set(outbounds, entry, outbounds_pos.name, S("1772366000.5"), false);
    dial(entry);
    EXPECT_EQ(cell(cobjs, call, cobjs_i7), "1772366000.5");
}

TEST_F(AcdCall, WaitingCycleOfMusicAndAnnouncements)
{
    put("wavfile2", "two.wav");
    put("wavfile5", "five.wav");
    // Without agents nobody rings, so the call stays in "next" and only the music and announcement
    // timers act.
    put("all_agents", "");
    queue();
    EXPECT_EQ(state(), "next");
    EXPECT_TRUE(armed("mute 15"));
    std::vector<std::string> played;
    for (int round = 0; round < 3; round++) {
        // The first stretch of music lasts 15 seconds, and each one after an announcement 30.
        h->advance_ms(round == 0 ? 15000 : 30000);
        ASSERT_TRUE(armed("prompt 2"));
        // The prompt timeout is delivered directly instead of waiting out its two seconds.
        event([](acd_leg& r) { acd_on_timeout(r, S("prompt"), str()); });
        played.push_back(cell(cobjs, call, cobjs_i2));
        event([](acd_leg& r) { acd_on_play_end(r); });
        EXPECT_TRUE(armed("mute 30"));
    }
    // Unset announcements are passed over and the search wraps round: file 2, then 5, then 2
    // again.
    EXPECT_EQ(played, (std::vector<std::string>{ "two.wav", "five.wav", "two.wav" }));
}

// Full level is 65536 at 100 percent. Without a setting the announcement level is one eighth of
// it, 8192; with one it is that percentage, so 25 gives 16384. For 33 and 10 the result is 65536 *
// 0.33 * 0.10 = 2162.688, cut to 2162.
TEST_F(AcdCall, MusicLevels)
{
    EXPECT_EQ(acd_full_level(100), 65536);
    EXPECT_EQ(acd_announcement_level(100, S("")), 8192);
    EXPECT_EQ(acd_announcement_level(50, S("")), 4096);
    EXPECT_EQ(acd_announcement_level(100, S("25")), 16384);
    EXPECT_EQ(acd_announcement_level(33, S("10")), 2162); // truncated
}

TEST_F(AcdCall, StagesEveryDelaySecondsWhileRinging)
{
    put("delay", "5");
    put("speed_limit", "1");
    queue();
    EXPECT_EQ(state(), "ringing");
    EXPECT_EQ(ringing(), std::vector<std::string>{ "101" });
    EXPECT_TRUE(armed("next_stage 5"));
    h->advance_ms(5000);
    // This stage was started by the timer and not through event, so the new leg has to be named
    // here.
    name_legs(call);
    EXPECT_EQ(ringing(), (std::vector<std::string>{ "101", "102" }));
    h->advance_ms(5000);
    name_legs(call);
    EXPECT_EQ(ringing(), (std::vector<std::string>{ "101", "102", "103" }));
    // The stage timer is armed again even though every agent is already ringing.
    EXPECT_TRUE(armed("next_stage 5"));
}

TEST_F(AcdCall, PoolWaitConditionJoinsAfterItsSeconds)
{
    // With no ordinary agents the pool is the only source, so any ringing comes from its
    // condition.
    put("all_agents", "");
    put("pool1", "102");
    put("cond1", "wait");
    put("parm1", "30");
    queue();
    EXPECT_EQ(state(), "next");
    // While nobody can be rung the stage is tried again every second, which is how the pool's
    // condition gets noticed soon after it becomes true.
    EXPECT_TRUE(armed("next_stage 1"));
    h->advance_ms(30000);
    EXPECT_TRUE(ringing().empty()); // 30 > 30 is false
    h->advance_ms(1000);
    EXPECT_EQ(ringing(), std::vector<std::string>{ "102" });
    EXPECT_EQ(state(), "ringing");
}

TEST_F(AcdCall, MaximumCallsCountsConnectedQueueCallsOnly)
{
    // "contyp" empty marks every admitted call connected: still they wait
    // and must not stop the stage.
    put("contyp", "");
    put("maxcall", "3");
    for (int connected : { 3, 4 }) {
        SCOPED_TRACE(connected);
        SetUp();
        put("contyp", "");
        put("maxcall", "3");
        // All six others have the connected call state, but only the first 3 or 4 have "connected"
        // in "is". Counting the former would give 6 and stop both passes; counting the latter
        // gives 3, still within the limit of 3, and then 4, which exceeds it.
        for (int i = 0; i < 6; i++) {
            int c = new_call(("x" + std::to_string(i)).c_str(), "<sip:555@pbx.example>");
            set(cobjs, c, cobjs_state, S(CALL_STATE_CONNECTED), false, false);
            set(cobjs, c, cobjs_is, S(i < connected ? "connected" : "waiting"), false, false);
        }
        set(cobjs, call, cobjs_is, S("next"), false, false);
        clear_log();
        event([](acd_leg& r) { acd_next_stage(r); });
        if (connected == 3) {
            EXPECT_EQ(state(), "ringing");
        } else {
            EXPECT_TRUE(logged("Maximum calls 3 reached"));
            // The stopped stage arms no timer of its own for this call.
            EXPECT_TRUE(armed_callbacks(call).empty());
            EXPECT_TRUE(ringing().empty());
        }
    }
}

// acd_next_waiting_call gives the call in line after the one passed, or the first for 0, and
// returns 0 when there is none. Another call already ringing holds back the whole line unless
// "parallel_ring" is set.
TEST_F(AcdCall, OneCallAtATimeUnlessParallelRing)
{
    int other = new_call("q2@host", "<sip:555@pbx.example>");
    set(cobjs, other, cobjs_is, S("ringing"), false, false);
    set(cobjs, call, cobjs_is, S("waiting"), false, false);
    set(cobjs, call, cobjs_i7, S("100.5"), false, false);
    EXPECT_EQ(acd_next_waiting_call(group, 0), 0);
    put("parallel_ring", "true");
    EXPECT_EQ(acd_next_waiting_call(group, 0), call);
    EXPECT_EQ(acd_next_waiting_call(group, call), 0);
    // The same entry millisecond: both stay in line, the lower id first.
    int third = new_call("q3@host", "<sip:556@pbx.example>");
    set(cobjs, third, cobjs_is, S("waiting"), false, false);
    set(cobjs, third, cobjs_i7, S("100.5"), false, false);
    EXPECT_EQ(acd_next_waiting_call(group, 0), call);
    EXPECT_EQ(acd_next_waiting_call(group, call), third);
}

TEST_F(AcdCall, StageNightRulesKnowOnlyLoggedOutAndUnregistered)
{
    // No agent has a contact any more, which is the condition the "#r" rule needs.
    clear_table(registrations);
    put("flag", "#b #r");
    put("night", "100 200");
    set(cobjs, call, cobjs_is, S("next"), false, false);
    event([](acd_leg& r) { acd_next_stage(r); });
    std::vector<std::string> lines = service_test::take_lines();
    ASSERT_EQ(lines.size(), 1u);
    // The "#b" rule in front does not match, so the number at the second place is used.
    EXPECT_NE(lines[0].find(" 200"), std::string::npos) << lines[0];
}

TEST_F(AcdCall, AnswerConnectsAndCancelsTheOthers)
{
    queue();
    ASSERT_EQ(ringing().size(), 3u);
    int leg = leg_of("102");
    // Clears what the ringing posted, so that only endings caused by the answer are counted.
    h->commands();
    bool connected = false;
    event([&](acd_leg& r) { connected = acd_on_answered(r, get(legs, leg, legs_id), false); });
    EXPECT_TRUE(connected);
    EXPECT_EQ(state(), "connected");
    // The call object stores the agent's account number, not the name.
    EXPECT_EQ(cell(cobjs, call, cobjs_ia), std::to_string(agents["102"]));
    int cancelled = 0;
    for (const std::string& e : endings())
        cancelled += e.size() > 5 && e.substr(e.size() - 5) == " 1487";
    EXPECT_EQ(cancelled, 2); // the two other agents, completed elsewhere
    // A second answer is ignored.
    event([&](acd_leg& r) { connected = acd_on_answered(r, get(legs, leg, legs_id), false); });
    EXPECT_FALSE(connected);
}

TEST_F(AcdCall, CellPhoneConfirmation)
{
    queue();
    int leg = leg_of("101");
    set(legs, leg, legs_cell_leg, S("alerting"), false, false);
    set_account_setting(agents["101"], S("cell_conn"), S("true"));
    bool connected = true;
    event([&](acd_leg& r) { connected = acd_on_answered(r, get(legs, leg, legs_id), false); });
    EXPECT_FALSE(connected);
    EXPECT_EQ(state(), "ringing");
    // 2: the others stop, the prompt keeps playing; its end fails the leg.
    h->commands();
    event([&](acd_leg& r) { acd_on_other_leg_dtmf(r, get(legs, leg, legs_id), S("2")); });
    EXPECT_EQ(endings().size(), 2u);
    event([&](acd_leg& r) { acd_on_other_leg_play_end(r, get(legs, leg, legs_id)); });
    EXPECT_EQ(cell(legs, leg, legs_state), "terminated");
}

// The second argument of acd_on_hangup is the leg that hung up and the third the caller's leg. The
// caller's hang-up ends the call with a reason that depends on the state; another leg's hang-up
// while waiting changes nothing.
TEST_F(AcdCall, HangupByStateAndWho)
{
    static const struct {
        const char* state;
        bool caller;
        const char *reason, *code;
    } rows[] = {
        { "waiting", true, "hw", "486" }, { "init", true, "hw", "486" },  { "next", true, "hw", "486" },
        { "rejecting", true, "hb", "486" }, { "cbreq", true, "cb", "486" }, { "connected", true, "hc", "486" },
        { "suv1", true, "hc", "486" },      { "waiting", false, "", "" },
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(std::string(c.state) + (c.caller ? " caller" : " other"));
        SetUp();
        set(cobjs, call, cobjs_is, S(c.state), false, false);
        int other = agent_leg_of("101");
        h->commands();
        clear_log();
        event([&](acd_leg& r) { acd_on_hangup(r, c.caller ? caller_leg : other, caller_leg); });
        if (*c.reason) {
            EXPECT_EQ(cell(cobjs, call, cobjs_tr), c.reason);
            EXPECT_TRUE(logged("Regular disconnect"));
        } else {
            EXPECT_TRUE(logged("Hangup has no impact"));
            EXPECT_EQ(state(), c.state);
        }
    }
}

// With no policy the number of ringing agents decides: two get 1487, a single one 486. "always"
// gives 486 even to two, and "never" gives 1487 even to one.
TEST_F(AcdCall, RingingHangupPolicy)
{
    static const struct {
        const char* policy;
        int agents;
        const char* code;
    } rows[] = { { "", 2, "1487" }, { "", 1, "486" }, { "always", 2, "486" }, { "never", 1, "1487" } };
    for (const auto& c : rows) {
        SCOPED_TRACE(std::string(c.policy) + " " + std::to_string(c.agents));
        SetUp();
        put("hangup_policy", c.policy);
        // In this test the limit sets how many agents are ringing when the caller gives up.
        put("speed_limit", std::to_string(c.agents).c_str());
        put("algorithm", "list");
        queue();
        ASSERT_EQ(ringing().size(), static_cast<size_t>(c.agents));
        h->commands();
        event([&](acd_leg& r) { acd_on_hangup(r, caller_leg, caller_leg); });
        EXPECT_EQ(cell(cobjs, call, cobjs_tr), "hr");
        std::vector<std::string> ends = endings();
        ASSERT_FALSE(ends.empty());
        // The caller's own ending is skipped by its leg id at the start of the text; the policy
        // concerns the agents' codes.
        for (const std::string& e : ends)
            if (e.rfind(cell(legs, caller_leg, legs_id), 0) != 0) {
                EXPECT_NE(e.find(c.code), std::string::npos) << e;
            }
    }
}

TEST_F(AcdCall, CallbackRequestKeepsThePlaceOrIsRefused)
{
    put("offer_callback", "1");
    put("act1", "text");
    for (bool allowed : { true, false }) {
        SCOPED_TRACE(allowed);
        SetUp();
        put("offer_callback", "1");
        put("allow_callback", allowed ? "*" : "");
        put("all_agents", "");
        queue();
        // The place in line is noted before the key is pressed, because the outbounds entry must
        // carry exactly this value.
        std::string place = cell(cobjs, call, cobjs_i7);
        event([](acd_leg& r) { acd_on_dtmf(r, S("1"), to_int(get(cobjs, r.call, cobjs_leg))); });
        int entry = paged_find_row(outbounds, outbounds_user.name, str_from_int(group));
        if (allowed) {
            EXPECT_EQ(state(), "cbreq");
            ASSERT_NE(entry, 0);
            EXPECT_EQ(to_std(paged_get(outbounds, entry, outbounds_pos.name)), place);
        } else {
            EXPECT_EQ(entry, 0);
            EXPECT_EQ(state(), "next"); // still queued
        }
    }
}

// The call has to be connected to an agent first; when that agent's leg ends, the caller is kept
// for the survey instead of being disconnected.
TEST_F(AcdCall, SurveyAfterTheAgentLeaves)
{
    set_account_setting(group, S("rate_method"), S("#"));
    set(cobjs, call, cobjs_is, S("connected"), false, false);
    int agent_leg = agent_leg_of("101");
    set(cobjs, call, cobjs_ia, str_from_int(agents["101"]), false, false);
    event([&](acd_leg& r) { acd_on_hangup(r, agent_leg, caller_leg); });
    EXPECT_EQ(state(), "suv1");
    EXPECT_TRUE(armed("endsurvey 20"));
    // Keys that are no valid rating leave the survey at its first question.
    for (const char* bad : { "6", "0", "*" })
        event([&](acd_leg& r) { acd_on_dtmf(r, S(bad), caller_leg); });
    EXPECT_EQ(state(), "suv1");
    event([&](acd_leg& r) { acd_on_dtmf(r, S("3"), caller_leg); });
    EXPECT_EQ(cell(cobjs, call, cobjs_rating), "3");
    EXPECT_EQ(state(), "suv2");
}

TEST_F(AcdCall, OutboundAttemptCounting)
{
    int entry = paged_create_row(outbounds, false);
    paged_set(outbounds, entry, outbounds_status.name, S("calling"), false);
    set(cobjs, call, cobjs_i5, str_from_int(entry), false, false);
    // A failure with "U" leaves the entry's status alone; one with "P" is evaluated against
    // "cumt".
    event([](acd_leg& r) { acd_outbound_attempt_failed(r, S("U")); });
    EXPECT_EQ(to_std(paged_get(outbounds, entry, outbounds_status.name)), "calling");
    event([](acd_leg& r) { acd_outbound_attempt_failed(r, S("P")); });
    EXPECT_EQ(to_std(paged_get(outbounds, entry, outbounds_status.name)), "Error"); // "cumt" empty
    put("cumt", "3");
    paged_set(outbounds, entry, outbounds_atts.name, S("1"), false);
    event([](acd_leg& r) { acd_outbound_attempt_failed(r, S("P")); });
    // With 1 in the attempts column and "cumt" at 3 the status is cleared, replacing the "Error"
    // from the step before.
    EXPECT_EQ(to_std(paged_get(outbounds, entry, outbounds_status.name)), "");
}

// Pool 1 counts as taken because "cond1" is set, so agents and time move to pool 2 under the
// condition "ringing". Emptying "escagents" marks the move as done.
TEST_F(AcdCall, EscalationMovesIntoTheFirstFreePool)
{
    put("escagents", "103");
    put("esctime", "20");
    put("cond1", "flag");
    acd_update_escalation(group);
    EXPECT_EQ(to_std(get(acds, row, S("cond2"))), "ringing");
    EXPECT_EQ(to_std(get(acds, row, S("pool2"))), "103");
    EXPECT_EQ(to_std(get(acds, row, S("parm2"))), "20");
    EXPECT_EQ(to_std(get(acds, row, S("escagents"))), "");
}

} // namespace

namespace {

// The connect mail carries the caller's display name: escaped in the HTML
// template, and never a second header line in the Subject.
TEST_F(AcdCall, ConnectMailEscapesTheCallersName)
{
    // Old connections are removed so that the one found below holds this test's mail.
    smtp_connections_clear();
    paged_delete_all_rows(emails); // mails left from an earlier run would be sent first
    set(domains, h->domain, domains_email_from, S("pbx@pbx.example"), false, false);
    set(domains, h->domain, domains_email_smtp, S("127.0.0.1:1"), false, false);
    put("ecf", "true");
    put("display", "Sales");
    // The name is inserted twice, in the title and in the body, so both places are covered by the
    // checks.
    put("ecc", "<html><head><title>{ssi variable from}</title></head><body>{ssi variable from}</body></html>");
    set_account_setting(agents["101"], S("email_address"), S("agent@pbx.example"));
    set(cobjs, call, cobjs_from, S("\"<b>Bob</b>\r\nBcc: evil@example.com\" <sip:0301234@pbx.example>"), false,
        false);
    put("speed_limit", "1");
    queue();
    int leg = leg_of("101");
    ASSERT_NE(leg, 0);
    event([&](acd_leg& r) { acd_on_answered(r, get(legs, leg, legs_id), false); });
    smtp_connection* smtp = find_smtp_connection(S("127.0.0.1:1"));
    ASSERT_NE(smtp, nullptr);
    std::string headers, body = to_std(smtp->mail.body);
    for (const str_pair& hdr : smtp->mail.headers)
        headers += to_std(hdr.first) + ": " + to_std(hdr.second) + "\n";
    // A line break of either kind before "Bcc" would begin a new header, so both are looked for.
    EXPECT_EQ(headers.find("\nBcc"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("\rBcc"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Subject: "), std::string::npos) << headers;
    // The body is checked as it stands and after base64 decoding, since markup inside an encoded
    // body would not show in the raw text.
    std::string decoded = to_std(base64_decode(from_std(body)));
    EXPECT_EQ(body.find("<b>"), std::string::npos);
    EXPECT_EQ(decoded.find("<b>Bob"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("&#60;b&#62;Bob"), std::string::npos) << decoded;
}

} // namespace
