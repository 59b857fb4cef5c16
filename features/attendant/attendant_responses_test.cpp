// The attendant's side of a ringing call, driven through call control's own
// entries (leg responses, hang-ups, timers, hold and transfer) with the
// attendant installed: when a plain call connects, which failure takes
// which path, who ends when someone hangs up, and what each timer does.
// The other attendant units run for real; what they did is read back from
// the call object, the mailbox diversions and the service registry's
// double.
#include <gtest/gtest.h>

#include <algorithm>

#include "calls/call_records.h"
#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/dialling.h"
#include "calls/control/event_dispatch.h"
#include "calls/control/leg_responses.h"
#include "calls/control/service_test_util.h"
#include "calls/messaging/call_events.h"
#include "features/attendant/attendant_calls.h"
#include "features/attendant/attendant_leg.h"

using namespace control_test;

namespace {

// The mailbox diversions asked of dialling.
std::vector<std::string>& diversions()
{
    static std::vector<std::string> lines;
    return lines;
}
void record_diversion(int, int, const str& reason) { diversions().push_back("diversion " + to_std(reason)); }
std::string text(const str& s) { return to_std(s); }

std::string field(const messaging_test::posted& p, int code)
{
    for (const auto& [c, v] : p.values)
        if (c == code)
            return v;
    return "";
}

// "65 <leg> <code>" for the answers, "10 <a> <b>" for a join; the rest
// (music and the like) is left out.
std::vector<std::string> answers(const std::vector<messaging_test::posted>& sent)
{
    std::vector<std::string> out;
    for (const auto& p : sent) {
        if (p.code == 65)
            out.push_back("65 " + field(p, 19) + " " + field(p, 136));
        else if (p.code == 10)
            out.push_back("10 " + p.values[0].second + " " + p.values[1].second);
    }
    return out;
}

leg_response response(const char* leg, int code, const char* contact = "")
{
    leg_response r;
    r.leg = S(leg);
    r.code = code;
    r.reason = S("x");
    r.contact = S(contact);
    return r;
}

hangup_event hangup(const char* leg)
{
    hangup_event e;
    e.leg = S(leg);
    e.reason = S("bye");
    return e;
}

class AttendantResponses : public ::testing::Test {
protected:
    void SetUp() override
    {
        attendant_install();
        std::vector<int> others;
        // No outside calls: dialling refuses a number no account has.
        for (int t = 0; t < CALL_TYPE_COUNT; t++)
            if (t != CALL_TYPE_ATTENDANT && t != CALL_TYPE_EXTCALL)
                others.push_back(t);
        service_test::install_fake_services(others);
        dial_service_hooks = dial_service_defaults();
        dial_service_hooks.mailbox_set_diversion = record_diversion;
        diversions().clear();
        caller_account = h.add_extension("100");
        callee = h.add_extension("101");
        other_extension = h.add_extension("102");
        // No camp-on offers unless a test turns them on.
        domain_column("camp_enabled", "false");
    }
    void TearDown() override
    {
        call_service_hooks = call_service_defaults();
        dial_service_hooks = dial_service_defaults();
        clear_call_services();
    }

    // A call from 100 to 101 in the attendant state: the caller's leg "c"
    // and the phones "p1", "p2", ... ringing at 101.
    int ring(const char* state, int phones)
    {
        clear_table(legs);
        clear_table(cobjs);
        call = h.add_call("a@host", "\"Al\" <sip:100@pbx.example>", "<sip:101@pbx.example>");
        set(cobjs, call, cobjs_type, S("attendant"), false, false);
        set(cobjs, call, cobjs_is, S(state), false, false);
        set(cobjs, call, cobjs_i1, from_std(std::to_string(callee) + " 101 0"), false, false);
        caller = create_leg(true, S("c"), S("c@host"), S("<sip:100@pbx.example>"),
                            S("<sip:101@pbx.example>"), call, false);
        set(legs, caller, legs_ext, str_from_int(caller_account), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(caller), false, false);
        phone.clear();
        for (int i = 1; i <= phones; i++) {
            int leg = create_leg(false, from_std("p" + std::to_string(i)), from_std("p" + std::to_string(i) + "@host"),
                                 S("<sip:100@pbx.example>"), S("<sip:101@pbx.example>"), call, false);
            set(legs, leg, legs_ext, str_from_int(callee), false, false);
            phone.push_back(leg);
        }
        h.commands();
        diversions().clear();
        service_test::take_lines();
        start_state = state;
        return call;
    }
    // What the attendant did since ring(), in this order: the state it
    // entered (while the call stays the attendant's), the call marked as
    // missed, the mailbox diversions and the services that took the call.
    std::vector<std::string> steps()
    {
        std::vector<std::string> out;
        if (cell(cobjs, call, cobjs_type) == "attendant" && state() != start_state)
            out.push_back("state " + state());
        if (cell(cobjs, call, cobjs_tr) == "missed")
            out.push_back("missed");
        out.insert(out.end(), diversions().begin(), diversions().end());
        for (const std::string& line : service_test::take_lines())
            out.push_back(line);
        diversions().clear();
        return out;
    }
    std::string state() { return cell(cobjs, call, cobjs_is); }
    std::string leg_state(int leg) { return cell(legs, leg, legs_state); }
    void domain_column(const char* column, const char* value)
    {
        set(domains, h.domain, S(column), S(value), false, false);
    }

    harness h;
    std::string start_state;
    int caller_account = 0, callee = 0, other_extension = 0;
    int call = 0, caller = 0;
    std::vector<int> phone;
};

// --- ringing and answer --------------------------------------------------------------

TEST_F(AttendantResponses, RingingMovesTheCallerToTheDestinationsRingback)
{
    static const struct {
        const char* state;
        const char* call_state;
        std::vector<std::string> steps;
        const char* call_state_after;
    } rows[] = {
        { "noise", "idle", { "state ringing" }, "alerting" },
        { "findapp", "", { "state ringing" }, "alerting" },
        // Already ringing: the ringback goes on as it is.
        { "ringing", "alerting", {}, "alerting" },
        { "ask3", "idle", {}, "alerting" },
        // A connected call keeps its call state.
        { "connected", "connected", {}, "connected" },
        { "ringing", "onhold", {}, "onhold" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.state) + " " + row.call_state);
        ring(row.state, 1);
        set(cobjs, call, cobjs_state, S(row.call_state), false, false);
        schedule_call_callback(call, 20000, S("timeout"), S(""), false);
        schedule_call_callback(call, 30000, S("noanswer"), S(""), false);
        on_leg_response(response("p1", 180));
        EXPECT_EQ(steps(), row.steps);
        EXPECT_EQ(cell(cobjs, call, cobjs_state), row.call_state_after);
        // The dialogue time-out ends; the no-answer timer stays.
        EXPECT_EQ(call_callback_count(), 1);
        clear_call_callbacks();
    }
}

TEST_F(AttendantResponses, AnswerConnectsAPlainCallAndStopsTheOtherPhones)
{
    ring("ringing", 2);
    set(cobjs, call, cobjs_state, S("alerting"), false, false);
    schedule_call_callback(call, 30000, S("noanswer"), S(""), false);
    schedule_call_callback(call, 30000, S("mailbox"), S(""), false);
    on_leg_response(response("p2", 200));
    EXPECT_EQ(steps(), std::vector<std::string>{ "state connected" });
    EXPECT_EQ(state(), "connected");
    EXPECT_EQ(cell(cobjs, call, cobjs_sc), "200");
    EXPECT_EQ(call_callback_count(), 0);
    // Call control connects: the other phone ends as completed elsewhere,
    // both sides get 200 and the media of the two ports is joined.
    EXPECT_EQ(answers(h.commands()),
              (std::vector<std::string>{ "65 p1 1487", "65 p2 200", "65 c 200", "10 p2 c" }));
    EXPECT_EQ(leg_state(phone[0]), "terminated");
    EXPECT_EQ(leg_state(phone[1]), "connected");
    EXPECT_FALSE(cell(legs, phone[1], legs_connect).empty());

    // An answer for a leg that is gone lets call control go on.
    attendant_leg r;
    attendant_leg_create(r, call, 0);
    EXPECT_TRUE(attendant_on_answered(r, S("gone"), false));
    attendant_leg_destroy(r);
}

TEST_F(AttendantResponses, AnswersTheAttendantKeepsForAKey)
{
    int trunk = create_row(trunks, false);
    static const struct {
        const char* name;
        const char* state;
        bool trunk_leg, cell_conn, internal;
        std::vector<std::string> steps;
        std::vector<std::string> sent;
    } rows[] = {
        // A cell phone that must confirm hears the menu; the caller keeps
        // its ringback and the other phone rings on.
        { "cell phone", "ringing", true, true, false, {}, { "65 p1 200" } },
        // Its key comes back as an internal answer, which connects.
        { "confirmed", "ringing", true, true, true, { "state connected" },
          { "65 p2 1487", "65 p1 200", "65 c 200", "10 p1 c" } },
        { "no cell_conn", "ringing", true, false, false, { "state connected" },
          { "65 p2 1487", "65 p1 200", "65 c 200", "10 p1 c" } },
        { "not over a trunk", "ringing", false, true, false, { "state connected" },
          { "65 p2 1487", "65 p1 200", "65 c 200", "10 p1 c" } },
        // Screening: the other phones stop, the answering one hears who
        // calls, the caller hears the waiting music.
        { "screening", "ask3", false, false, false, { "state ask4" },
          { "65 p2 1487", "65 p1 200", "65 c 200" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ring(row.state, 2);
        set(cobjs, call, cobjs_i2, S("recordings/anonymous3.wav"), false, false);
        set_account_setting(callee, S("cell_conn"), S(row.cell_conn ? "true" : ""));
        if (row.trunk_leg)
            set(legs, phone[0], legs_trunk, str_from_int(trunk), false, false);
        leg_response r = response("p1", 200);
        r.internal = row.internal ? 1 : 0;
        on_leg_response(r);
        EXPECT_EQ(steps(), row.steps);
        std::vector<messaging_test::posted> sent = h.commands();
        EXPECT_EQ(answers(sent), row.sent);
        if (row.sent.size() == 1 || std::string(row.state) == "ask3") {
            // The called party's prompt plays once, its end reported.
            std::string list;
            for (const auto& p : sent)
                if (p.code == 65 && field(p, 19) == "p1")
                    list = field(p, 99);
            EXPECT_NE(list.find("audio_en/aa_connect_call.wav"), std::string::npos) << list;
            if (std::string(row.state) == "ask3") {
                EXPECT_EQ(list.rfind("audio_en/aa_incoming_anonymous.wav recordings/anonymous3.wav "
                                     "audio_en/aa_trying_to_reach.wav",
                                     0),
                          0u)
                    << list;
            }
        }
    }
}

TEST_F(AttendantResponses, CalledPartyPromptByState)
{
    static const struct {
        const char* state;
        const char* from;
        bool voicemail;
        const char* escape;
        const char* list;
    } rows[] = {
        { "ringing", "<sip:+49301@pbx.example>", true, "",
          "$a/bi_plus.wav $a/bi_4.wav $a/bi_9.wav $a/bi_3.wav $a/bi_0.wav "
          "$a/bi_1.wav $a/aa_trying_to_reach.wav "
          "$a/aa_connect_call.wav $a/aa_reject_call.wav $a/aa_voicemail_call.wav "
          "$a/aa_redirect_call.wav $a/aa_park_call.wav $a/aa_add_callback.wav space50" },
        // An anonymous caller cannot be called back; without voicemail no
        // voicemail option; an escape number offers the operator.
        { "connected", "<sip:anonymous@anonymous.invalid>", false, "0",
          "$a/aa_connect_call.wav $a/aa_reject_call.wav $a/aa_redirect_call.wav "
          "$a/aa_park_call.wav $a/aa_send_operator.wav space50" },
        { "ask4", "<sip:102@pbx.example>", false, "-",
          "$a/aa_incoming_anonymous.wav rec.wav $a/aa_trying_to_reach.wav "
          "$a/aa_connect_call.wav $a/aa_reject_call.wav $a/aa_redirect_call.wav "
          "$a/aa_park_call.wav $a/aa_add_callback.wav space50" },
        { "ring_redirect", "<sip:102@pbx.example>", true, "0", "$a/aa_redirect_dest.wav" },
        { "callback_added", "<sip:102@pbx.example>", true, "0", "$a/aa_callback_added.wav" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        ring(row.state, 1);
        set(cobjs, call, cobjs_from, S(row.from), false, false);
        set(cobjs, call, cobjs_i2, S("rec.wav"), false, false);
        set_account_setting(callee, S("mb_enable"), S(row.voicemail ? "true" : "false"));
        set_account_setting(callee, S("mailbox_escape"), S(row.escape));
        attendant_leg r;
        attendant_leg_create(r, call, 0);
        EXPECT_EQ(text(attendant_called_party_prompt(r)), row.list);
        r.call = 0;
        attendant_leg_destroy(r);
    }
}

TEST_F(AttendantResponses, CalledPartysMenuRepeatsUntilAKey)
{
    for (const char* state : { "ask4", "callback_added", "ringing", "connected" }) {
        SCOPED_TRACE(state);
        ring(state, 1);
        play_end_event e;
        e.leg = S("p1");
        on_play_end(e);
        std::vector<std::string> sent = answers(h.commands());
        bool repeats = std::string(state) == "ask4" || std::string(state) == "callback_added";
        EXPECT_EQ(sent, repeats ? std::vector<std::string>{ "65 p1 200" } : std::vector<std::string>{});
    }
}

// --- failures ------------------------------------------------------------------------

// What the busy and the unavailable handling make of the call here.
const std::vector<std::string> BUSY = { "missed", "diversion user-busy", "mailbox dial 0 0 0 " };
const std::vector<std::string> UNAVAILABLE = { "diversion unavailable", "mailbox dial 0 0 0 " };
const std::vector<std::string> TO_MAILBOX = { "diversion user-busy", "mailbox dial 0 0 0 " };

TEST_F(AttendantResponses, FailureOfTheLastPhoneOrOfOneOfSeveral)
{
    static const struct {
        const char* name;
        int phones;
        int code;
        const char* urc;
        bool other_ended; // a second phone that already ended before
        std::vector<std::string> steps;
        std::vector<std::string> sent;
    } rows[] = {
        // Busy is a missed call; either way the target's mailbox takes it.
        { "busy", 1, 486, "", false, BUSY, { "65 p1 486" } },
        { "unavailable", 1, 480, "", false, UNAVAILABLE, { "65 p1 486" } },
        { "not found", 1, 404, "", false, UNAVAILABLE, { "65 p1 486" } },
        { "declined", 1, 603, "", false, UNAVAILABLE, { "65 p1 486" } },
        // The other phones go on ringing.
        { "one of two", 2, 486, "", false, {}, { "65 p1 486" } },
        { "one of three", 3, 603, "486", false, {}, { "65 p1 486" } },
        // "urc" ends the ringing everywhere at once.
        { "urc", 3, 603, "486 603", false, UNAVAILABLE, { "65 p2 1487", "65 p3 1487", "65 p1 486" } },
        { "urc busy", 2, 486, " 486", false, BUSY, { "65 p2 1487", "65 p1 486" } },
        // Whole words only.
        { "urc words", 2, 486, "4860 1486 48", false, {}, { "65 p1 486" } },
        // A phone that has ended already keeps nothing ringing.
        { "other ended", 2, 480, "", true, UNAVAILABLE, { "65 p1 486" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ring("ringing", row.phones);
        domain_column("urc", row.urc);
        if (row.other_ended) {
            hangup_leg(call, phone[1], 486, S("Busy Here"));
            h.commands();
        }
        schedule_call_callback(call, 30000, S("noanswer"), S(""), false);
        on_leg_response(response("p1", row.code));
        EXPECT_EQ(steps(), row.steps);
        EXPECT_EQ(answers(h.commands()), row.sent);
        EXPECT_EQ(cell(cobjs, call, cobjs_sc), std::to_string(row.code));
        // An attempt that ends takes its timers with it.
        EXPECT_EQ(call_callback_count(), row.steps.empty() ? 1 : 0);
        clear_call_callbacks();
    }
}

TEST_F(AttendantResponses, RedirectionByWhatTheContactNames)
{
    int orbit = h.add_account("800", "orbits");
    int trunk = create_row(trunks, false);
    static std::vector<std::string> parked;
    static const struct {
        const char* name;
        const char* contact;
        bool voicemail;
        bool from_trunk;
        bool orbit_taken;
        std::vector<std::string> steps;
    } rows[] = {
        // A phone that redirects to its own extension sends the caller to
        // its mailbox; without one the redirect to itself is refused as
        // unavailable, which ends the missed call.
        { "itself", "<sip:101@192.0.2.1>", true, false, false, TO_MAILBOX },
        { "itself, no voicemail", "<sip:101@192.0.2.1>", false, false, false, { "missed" } },
        { "voicemail code", "<sip:*97@pbx.example>", true, false, false, TO_MAILBOX },
        // A number that is no account is redirected to after the caller
        // heard the redirect prompt.
        { "voicemail code, no voicemail", "<sip:*97@pbx.example>", false, false, false,
          { "state redirecting" } },
        { "free orbit", "<sip:800@pbx.example>", true, false, false, { "park" } },
        { "taken orbit", "<sip:800@pbx.example>", true, false, true, UNAVAILABLE },
        { "another number", "sip:555@192.0.2.1", true, false, false, { "state redirecting" } },
        // An outside party's redirect is no number to dial with the
        // extension's rights, unless it names an account of the domain;
        // 102 has no phone either, so its mailbox takes the call.
        { "trunk to outside", "<sip:0900123@198.51.100.1>", true, true, false, UNAVAILABLE },
        { "trunk to account", "<sip:102@198.51.100.1>", true, true, false,
          { "diversion user-busy", "diversion unavailable", "mailbox dial 0 0 0 " } },
        { "no contact", "", true, false, false, UNAVAILABLE },
        { "no user", "<sip:192.0.2.1:5060>", true, false, false, UNAVAILABLE },
    };
    call_service_hooks.park_call_in_orbit = [](int, int account, int, int, int, int orbit_account, int) {
        (void)account;
        (void)orbit_account;
        diversions().push_back("park");
        parked.push_back(std::to_string(account) + " " + std::to_string(orbit_account));
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ring("ringing", 1);
        domain_column("code_govm", "*97");
        set_account_setting(callee, S("mb_enable"), S(row.voicemail ? "true" : "false"));
        if (row.from_trunk)
            set(legs, phone[0], legs_trunk, str_from_int(trunk), false, false);
        if (row.orbit_taken) {
            int held = h.add_call("held@host");
            set(cobjs, held, cobjs_iu, str_from_int(orbit), false, false);
        }
        parked.clear();
        on_leg_response(response("p1", 302, row.contact));
        EXPECT_EQ(steps(), row.steps);
        if (!parked.empty()) {
            EXPECT_EQ(parked[0], std::to_string(caller_account) + " " + std::to_string(orbit));
        }
    }

    // With "urc", one phone's redirect to an orbit is a redirect like any
    // other.
    ring("ringing", 2);
    domain_column("urc", "302");
    clear_log();
    on_leg_response(response("p1", 302, "<sip:800@pbx.example>"));
    EXPECT_EQ(steps(), std::vector<std::string>{ "diversion user-busy" });
    EXPECT_TRUE(was_logged("Attendant: Redirect to 800"));
}

// The trunk's failover policy tries no other trunk until the trunk side
// places calls: the failed trunk leg leaves the target unavailable.
TEST_F(AttendantResponses, FailedTrunkLegWithoutFailover)
{
    int trunk = create_row(trunks, false);
    ring("ringing", 1);
    set(legs, phone[0], legs_trunk, str_from_int(trunk), false, false);
    set(legs, phone[0], legs_number, S("0171"), false, false);
    set(legs, phone[0], legs_prio, S("3"), false, false);
    set(legs, phone[0], legs_cell_leg, S("alerting"), false, false);
    int before = count(legs, legs_ref.name, str_from_int(call));
    on_leg_response(response("p1", 503));
    EXPECT_EQ(steps(), (std::vector<std::string>{ "diversion unavailable", "mailbox dial 0 0 0 " }));
    EXPECT_EQ(count(legs, legs_ref.name, str_from_int(call)), before);
}

// --- hang-up -------------------------------------------------------------------------

TEST_F(AttendantResponses, HangUpBeforeAndAfterTheAnswer)
{
    static const struct {
        const char* name;
        const char* state;
        const char* who;
        std::vector<std::string> steps;
        std::vector<std::string> sent;
        const char* sc;
        const char* state_after;
    } rows[] = {
        // The caller gives up while the phones ring: they are cancelled
        // and the call is a missed one.
        { "caller while ringing", "ringing", "c", { "missed" },
          { "65 c 486", "65 p1 486", "65 p2 486" }, "487", "ringing" },
        { "caller while noise", "noise", "c", { "missed" },
          { "65 c 486", "65 p1 486", "65 p2 486" }, "487", "noise" },
        { "caller after no answer", "no_answer", "c", { "missed" },
          { "65 c 486", "65 p1 486", "65 p2 486" }, "487", "no_answer" },
        // Hearing the busy prompt the destination missed nothing.
        { "caller while busy", "busy", "c", {}, { "65 c 486", "65 p1 486", "65 p2 486" },
          "", "busy" },
        // Either side of a connected call ends the other.
        { "caller when connected", "connected", "c", {},
          { "65 c 486", "65 p1 486", "65 p2 486" }, "", "connected" },
        { "callee when connected", "connected", "p1", {},
          { "65 c 486", "65 p1 486", "65 p2 486" }, "", "connected" },
        // One phone of several ends: the others ring on.
        { "a phone while ringing", "ringing", "p1", {}, {}, "", "ringing" },
        // The called party left the screening prompt: another may answer.
        { "called party deciding", "ask4", "p1", { "state ask3" }, {}, "", "ask3" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ring(row.state, 2);
        schedule_call_callback(call, 30000, S("noanswer"), S(""), false);
        on_hangup(hangup(row.who));
        EXPECT_EQ(steps(), row.steps);
        EXPECT_EQ(answers(h.commands()), row.sent);
        EXPECT_EQ(cell(cobjs, call, cobjs_sc), row.sc);
        EXPECT_EQ(state(), row.state_after);
        if (!row.sent.empty()) {
            EXPECT_EQ(call_callback_count(), 0);
        }
        clear_call_callbacks();
    }
}

TEST_F(AttendantResponses, HangUpOfACellPhoneCall)
{
    // The cell phone ends: what its extension parked from it ends too.
    ring("connected", 1);
    set(legs, phone[0], legs_cell_leg, S("confirmed"), false, false);
    int orbit_call = h.add_call("orbit@host");
    set(cobjs, orbit_call, cobjs_type, S("orbit"), false, false);
    set(cobjs, orbit_call, cobjs_ia, str_from_int(callee), false, false);
    int parked = create_leg(true, S("o"), S("o@host"), S("<sip:103@pbx.example>"),
                            S("<sip:800@pbx.example>"), orbit_call, false);
    h.commands();
    on_hangup(hangup("p1"));
    EXPECT_EQ(leg_state(parked), "terminated");
    EXPECT_EQ(leg_state(caller), "terminated");

    // The caller ends: a confirmed cell phone would stay up with the star
    // codes, which are not built yet. A Teams user's is never moved.
    ring("connected", 1);
    set(legs, phone[0], legs_cell_leg, S("confirmed"), false, false);
    set_account_setting(caller_account, S("euse"), S("teams"));
    on_hangup(hangup("c"));
    EXPECT_EQ(leg_state(phone[0]), "terminated");
}

// --- hold and transfer ---------------------------------------------------------------

TEST_F(AttendantResponses, HoldPassesOnlyOnAConnectedCall)
{
    for (const char* state : { "connected", "ringing", "welcome", "ask4" }) {
        SCOPED_TRACE(state);
        ring(state, 1);
        EXPECT_EQ(dispatch_hold(call), std::string(state) == "connected");
    }
    set(cobjs, call, cobjs_type, S("conference"), false, false);
    EXPECT_FALSE(dispatch_hold(call));
}

TEST_F(AttendantResponses, BlindTransferReturnsAfterTrback)
{
    static const struct {
        const char* trback;
        std::vector<std::string> steps;
        const char* transferred_by;
    } rows[] = {
        { "30", { "blind 30" }, "102" },
        { "0", {}, "" },
        { "", {}, "" },
        { "-5", {}, "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.trback);
        ring("noise", 1);
        clear_call_callbacks();
        domain_column("trback", row.trback);
        dispatch_refer(call, other_extension);
        EXPECT_EQ(armed_callbacks(call), row.steps);
        EXPECT_EQ(cell(cobjs, call, cobjs_i5), row.transferred_by);
    }

    // Still ringing when the timer fires: back to the transferring extension.
    ring("ringing", 1);
    set(cobjs, call, cobjs_i5, S("102"), false, false);
    on_timeout(call, 0, S("blind"), S(""));
    // Welcomed back towards 102, which has no phone here: its mailbox.
    EXPECT_EQ(steps(), UNAVAILABLE);
    EXPECT_TRUE(was_logged("Transfer call back to the origin"));
    EXPECT_EQ(cell(cobjs, call, cobjs_iu), std::to_string(other_extension));
    // Answered in time, or transferred by no extension: nothing.
    for (const char* state : { "connected", "ask4" }) {
        ring(state, 1);
        set(cobjs, call, cobjs_i5, S("102"), false, false);
        on_timeout(call, 0, S("blind"), S(""));
        EXPECT_TRUE(steps().empty()) << state;
    }
    ring("ringing", 1);
    set(cobjs, call, cobjs_i5, S("nobody"), false, false);
    on_timeout(call, 0, S("blind"), S(""));
    EXPECT_TRUE(steps().empty());
}

// --- time-outs -----------------------------------------------------------------------

TEST_F(AttendantResponses, EachTimerType)
{
    int attendant = h.add_account("700", "attendants");
    set(attendants, to_int(get(users, attendant, users_id)), attendants_operator, S("0 x"), false,
        false);
    int cells_row = create_row(cells, false);
    set(cells, cells_row, cells_user, str_from_int(callee), false, false);
    set(cells, cells_row, cells_number, S("0171"), false, false);
    int cells_off = create_row(cells, false);
    set(cells, cells_off, cells_user, str_from_int(callee), false, false);
    set(cells, cells_off, cells_number, S("0172"), false, false);
    set(cells, cells_off, cells_out, S("false"), false, false);

    enum { NONE = 0, CAMP = 1, FORWARD = 2, NO_VOICEMAIL = 4, AUTO = 8, CFN_SELF = 16 };
    static const struct {
        const char* type;
        const char* argument;
        const char* state;
        int setup;
        std::vector<std::string> steps;
        bool others_end; // the phone is ended with 486
        bool hung_up;    // the whole call ends with 486
        const char* log; // a line that must be logged, or ""
    } rows[] = {
        // The press timer's "#" ends the typed number (101): its name is
        // said before it rings.
        { "press", "#", "wait_digits", NONE, { "state say_name" }, false, false, "" },
        { "timeout", "", "welcome", NONE, {}, false, true, "Attendant: Timeout in state welcome" },
        { "loopout", "", "ask_extension", NONE, {}, false, true, "Attendant: Timeout in state ask_extension" },
        { "timeout", "", "connected", NONE, {}, false, false, "Attendant: Received timeout when connected" },
        // No trunk leg can start yet: the phone rings on alone.
        { "cell", "", "ringing", NONE, {}, false, false, "" },
        { "cell", "", "connected", NONE, {}, false, false, "" },
        // The forward to an outside number starts with the redirect prompt.
        { "extension", "", "ringing", FORWARD, { "state redirecting" }, true, false, "" },
        { "extension", "", "ringing", NONE, {}, false, false, "" },
        { "extension", "", "ringing", FORWARD | CFN_SELF, {}, false, false, "" },
        { "extension", "", "ask4", FORWARD, {}, false, false, "" },
        { "noanswer", "", "ringing", CAMP | FORWARD, { "state ask_cb2" }, true, false, "" },
        { "noanswer", "", "ringing", FORWARD, { "state redirecting" }, true, false, "" },
        { "noanswer", "", "ringing", NONE, {}, true, true, "" },
        { "noanswer", "", "connected", NONE, {}, false, false, "" },
        { "mailbox", "", "ringing", CAMP, { "state ask_cb2" }, true, false, "" },
        { "mailbox", "", "ringing", NONE, { "diversion no-answer", "mailbox dial 0 0 0 " }, true, false, "" },
        { "mailbox", "", "ringing", NO_VOICEMAIL, {}, true, false, "" },
        { "mailbox", "", "ask4", NONE, {}, false, false, "" },
        // Nobody has the operator number 0 here: dialling refuses it.
        { "operator", "", "ask_extension", AUTO, {}, true, true, "" },
        { "operator", "", "connected", AUTO, {}, false, false, "" },
        { "wait", "", "wait", AUTO, { "state welcome" }, false, false, "" },
        { "wait", "", "connected", AUTO, {}, false, false, "" },
        { "on_dtmf_timeout", "", "connected", NONE, {}, false, false,
          "Attendant: No input for 5 seconds, clearing collected DTMF " },
        { "max_call_duration", "", "connected", NONE, {}, false, true, "Hangup: Due to max duration" },
        { "max_call_duration", "", "ringing", NONE, {}, false, true, "Hangup: Due to max duration" },
        { "unknown", "", "ringing", NONE, {}, false, false, "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " in " + row.state + " setup " + std::to_string(row.setup));
        ring(row.state, 1);
        clear_log();
        domain_column("camp_enabled", row.setup & CAMP ? "" : "false");
        // The caller is an extension: a forward for outside callers only
        // does not apply.
        set_account_setting(callee, S("cfn_numbers"), S(row.setup & FORWARD ? "" : "external"));
        set_account_setting(callee, S("cfn"), S(row.setup & CFN_SELF ? "100" : "555"));
        set_account_setting(callee, S("mb_enable"), S(row.setup & NO_VOICEMAIL ? "false" : ""));
        if (row.setup & AUTO)
            set(cobjs, call, cobjs_iu, str_from_int(attendant), false, false);
        on_timeout(call, 0, S(row.type), S(row.argument));
        EXPECT_EQ(steps(), row.steps);
        EXPECT_EQ(leg_state(phone[0]) == "terminated", row.others_end || row.hung_up);
        EXPECT_EQ(leg_state(caller) == "terminated", row.hung_up);
        if (*row.log != '\0') {
            EXPECT_TRUE(was_logged(row.log)) << row.log;
        }
    }
}

TEST_F(AttendantResponses, CampOnAndOperatorChangeTheCall)
{
    // Camp-on keeps the caller: the call state becomes connected.
    ring("ringing", 1);
    set(cobjs, call, cobjs_state, S("alerting"), false, false);
    domain_column("camp_enabled", "");
    on_timeout(call, 0, S("noanswer"), S(""));
    EXPECT_EQ(cell(cobjs, call, cobjs_state), "connected");
    EXPECT_EQ(state(), "ask_cb2");

    // The operator (the first word, normalised) is dialled on behalf of the
    // auto attendant, and the call handed on to what dialling finds.
    int attendant = h.add_account("701", "attendants");
    set(attendants, to_int(get(users, attendant, users_id)), attendants_operator, S(" 102  103"), false,
        false);
    ring("ask_extension", 1);
    set(cobjs, call, cobjs_iu, str_from_int(attendant), false, false);
    on_timeout(call, 0, S("operator"), S(""));
    EXPECT_EQ(leg_state(phone[0]), "terminated");
    bool dialled = false;
    for (const std::string& line : logged_lines())
        dialled = dialled || line.rfind("Dial number 102 from user 701", 0) == 0;
    EXPECT_TRUE(dialled);

    // The answer wait over, the talk time starts.
    ring("wait", 1);
    on_timeout(call, 0, S("wait"), S(""));
    EXPECT_EQ(cell(cobjs, call, cobjs_st), "dt");
}

// The no-answer timer armed on the call reaches the attendant when it falls due.
TEST_F(AttendantResponses, ArmedTimerFiresIntoTheAttendant)
{
    ring("ringing", 1);
    schedule_call_callback(call, 5000, S("noanswer"), S(""), false);
    h.advance_ms(4999);
    EXPECT_NE(leg_state(caller), "terminated");
    h.advance_ms(1);
    // Nobody answered: the caller ends with 408.
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_EQ(cell(legs, caller, legs_code), "408");
}

} // namespace
