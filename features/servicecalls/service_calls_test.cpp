// Service calls on call control's harness and the virtual clock: a wake-up
// queued by the extension's setting rings the guest's registered phone with
// From and To swapped, plays the time and the snooze on the answer, hangs
// up after its minute, snoozes on "1", and mails the refusal. Mails are
// read back from the queue's rows.
#include "features/servicecalls/service_calls.h"

#include <gtest/gtest.h>

#include "calls/call_records.h"
#include "calls/control/call_hooks.h"
#include "calls/trunks/number_forms.h"
#include "runtime/wire_schema.h"
#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "calls/control/control_test_util.h"
#include "config/accounts.h"
#include "config/config_hooks.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "features/attendant/attendant_calls.h"
#include "features/email/email_test_util.h"
#include "features/schedules/scheduled_calls.h"

namespace {

using namespace control_test;

// 2026-03-02 07:04:30 GMT, a Monday.
constexpr uint64_t MORNING_MS = 1772435070000ull;

// The fixture gives extension 300 one registered phone, lets a test start a call, and then plays
// the server side by hand. The tests put the row numbers into call and leg; answer(), key() and
// hung_up() work on those, so a test that starts a second call must set both again.
class ServiceCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.reset();
        h = std::make_unique<harness>();
        // The tables, the queue of scheduled calls and the hooks are global, so rows left by
        // another test would be found by find_row and counted by the checks below.
        clear_table(registrations);
        paged_delete_all_rows(emails);
        scheduled_call_map.clear();
        // event() looks the "caller" type up by name, so the type has to be registered before a
        // test delivers an answer or a key.
        caller_install();
        // With this hook a write to the "wakeup" setting also queues the call in
        // scheduled_call_map; start_wakeup() and the snooze tests depend on it.
        config_hooks.wakeup_changed = wakeup_setting_changed;
        ctrl_write_registry(SETTING_EMAIL_SMTP, S("mail.example.com"), false);
        ctrl_write_registry(SETTING_EMAIL_FROM, S("PBX <pbx@example.com>"), false);
        // 07:04:30 leaves the wake-up of 7:05 in the next minute. The clock is set before anything
        // is queued, because queue entries are keyed by wall time.
        at_ms(MORNING_MS);
        guest = h->add_extension("300");
        // The registration ties the phone's contact address to the extension. Without this row the
        // guest cannot be rung, which two of the tests bring about by deleting it.
        int r = create_row(registrations, false);
        set(registrations, r, registrations_domain, str_from_int(h->domain), false, false);
        set(registrations, r, registrations_tuser, str_from_int(guest), false, false);
        set(registrations, r, registrations_fuser, str_from_int(guest), false, false);
        set(registrations, r, registrations_contact, S("<sip:300@127.0.0.1:5070>"), false, false);
        set(registrations, r, registrations_callid, S("reg300@phone"), false, false);
        set(registrations, r, registrations_socket, S("udp:1"), false, false);
        // The row number is kept so that a test can take the phone away again.
        phone = r;
        clear_log();
    }
    void TearDown() override
    {
        // What SetUp put into global state is undone here, the wall clock's base included, so that
        // the next test starts neither with a queued call nor on this fixture's date.
        scheduled_call_map.clear();
        config_hooks.wakeup_changed = nullptr;
        clear_call_services();
        clear_table(registrations);
        paged_delete_all_rows(emails);
        virtual_clock::wall_base_ms() = WALL_START_MS;
    }
    // Makes the wall clock read ms from now on, however far the virtual clock has run. The wall
    // time is the base plus the running time, so with 5000 ms run the base becomes ms - 5000.
    // Later advances move the wall time on from there.
    void at_ms(uint64_t ms)
    {
        virtual_clock::wall_base_ms() = ms - static_cast<uint64_t>(virtual_clock::now_ns() / 1000000);
    }
    // The service call that the wake-up at the next minute starts.
    void start_wakeup()
    {
        // 7:05 is one minute on from 07:04. The full 60 s are then advanced, to 07:05:30, because
        // a queue entry keeps the seconds of the time at which it was made.
        set_account_setting(guest, S("wakeup"), S("7:05"));
        h->advance_ms(60000);
        // The queue is run by hand, after the advance, so the due entry starts its call at a known
        // point of the test.
        run_scheduled_calls();
        // Both numbers stay 0 when no call was started, so a test can check for that instead of
        // reading a row that is not there.
        call = find_row(cobjs, cobjs_type.name, S("caller"));
        leg = call != 0 ? find_row(legs, legs_ref.name, str_from_int(call)) : 0;
        // The call port the server side gives the new leg.
        if (leg != 0)
            set(legs, leg, legs_id, S("41"), false, false);
    }
    // Delivers one event the way call control does: a view is made from the row, the handler works
    // on the view, and destroying it ends the event. The tests read the table cells after this
    // returns, not the view. The function must return void, as ASSERT_NE leaves it with a plain
    // return.
    template <class F> void event(F f)
    {
        const call_service* s = call_service_of(S("caller"));
        ASSERT_NE(s, nullptr);
        call_view* v = s->create(call, 0);
        f(s, v);
        s->destroy(v);
    }
    // The response names its leg by the id column and not by the row number, so the leg needs its
    // id set before this is called.
    void answer()
    {
        leg_response r;
        r.leg = get(legs, leg, legs_id);
        r.code = 200;
        event([&](const call_service* s, call_view* v) { s->on_answered(v, r); });
    }
    void key(const char* k)
    {
        event([&](const call_service* s, call_view* v) { s->on_dtmf(v, S(k), leg); });
    }
    // Collects the play lists sent since the commands were last fetched. Fetching empties the
    // harness's list, so a test that wants the prompts of one step calls h->commands() just before
    // that step.
    std::vector<std::string> prompts()
    {
        std::vector<std::string> out;
        for (const auto& p : h->commands()) {
            // The fields go into a map because operator[] gives an empty string for a field the
            // command lacks; such a command then fails the test below instead of needing a lookup
            // of its own.
            std::map<int, std::string> f(p.values.begin(), p.values.end());
            if (p.code == 65 && f[136] == "200" && !f[99].empty())
                out.push_back(f[99]);
        }
        return out;
    }
    // An ended leg may have lost its row already or still stand there as "terminated", and both
    // count. The row is checked first so that the state is read from an existing row.
    bool hung_up() { return !row_exists(legs, leg) || cell(legs, leg, legs_state) == "terminated"; }

    std::unique_ptr<harness> h;
    int guest = 0, phone = 0, call = 0, leg = 0;
};

TEST_F(ServiceCalls, WakeupRingsTheGuestWithFromAndToSwapped)
{
    start_wakeup();
    ASSERT_NE(call, 0);
    EXPECT_EQ(cell(cobjs, call, cobjs_is), "wakeup");
    EXPECT_EQ(cell(cobjs, call, cobjs_i1), std::to_string(guest));
    EXPECT_EQ(cell(cobjs, call, cobjs_i2), "60");
    EXPECT_EQ(cell(cobjs, call, cobjs_i4), "300");
    EXPECT_EQ(cell(cobjs, call, cobjs_state), "idle");
    // Fires once.
    EXPECT_EQ(to_std(get_account_setting(guest, S("wakeup"))), "");
    // The entry has left the queue as well as the setting, so another run of the queue would not
    // ring the guest again.
    EXPECT_TRUE(scheduled_call_map.empty());
    EXPECT_TRUE(was_logged("Wakeup call for 300@pbx.example"));
    // The call is from the guest to "wakeup"; the leg rings the guest from
    // "wakeup".
    EXPECT_NE(cell(cobjs, call, cobjs_to).find("<sip:wakeup@pbx.example>"), std::string::npos);
    ASSERT_NE(leg, 0);
    EXPECT_NE(cell(legs, leg, legs_from).find("sip:wakeup@pbx.example"), std::string::npos);
    EXPECT_NE(cell(legs, leg, legs_to).find("300@pbx.example"), std::string::npos);
}

TEST_F(ServiceCalls, AnsweredWithoutAKeyEndsAfterItsMinute)
{
    start_wakeup();
    ASSERT_NE(leg, 0);
    // Drops the commands of the ringing, so that prompts() sees what the answer alone sent.
    h->commands();
    answer();
    EXPECT_EQ(cell(cobjs, call, cobjs_state), "connected");
    std::vector<std::string> p = prompts();
    // Time and snooze offer come as one play list, not as two commands, hence one entry that holds
    // both files.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_NE(p[0].find("wk_call.wav"), std::string::npos);
    EXPECT_NE(p[0].find("wk_snooze.wav"), std::string::npos);
    // Call start and answer fall on the same instant of the virtual clock, so the 60 s of "i2" end
    // exactly 60000 ms on: the call still stands after 59000 ms and is gone after 1000 more.
    h->advance_ms(59000);
    EXPECT_FALSE(hung_up());
    h->advance_ms(1000);
    EXPECT_TRUE(hung_up());
    EXPECT_TRUE(was_logged("Caller: No answer from called party, hanging up"));
    // The answer timer names no leg: no failure notice.
    EXPECT_TRUE(email_test::stored_mails().empty());
}

// The call runs at 07:05:30, so "1" writes 7:10 into the setting, and the hook queues the next
// call from that write.
TEST_F(ServiceCalls, SnoozeQueuesTheNextWakeupFiveMinutesOn)
{
    start_wakeup();
    answer();
    key("1");
    EXPECT_TRUE(hung_up());
    EXPECT_EQ(to_std(get_account_setting(guest, S("wakeup"))), "7:10");
    ASSERT_EQ(scheduled_call_map.size(), 1u);
    // The entry is due a full five minutes from now, at 07:10:30, although the setting names just
    // the minute.
    EXPECT_EQ(scheduled_call_map.begin()->first, virtual_clock::wall() + 5 * 60000);
    // Five minutes later the guest is rung again.
    clear_log();
    // This lands exactly on the entry's due time, so an entry counts as due once the clock reaches
    // it. The log was cleared before because the first call wrote the same line.
    h->advance_ms(5 * 60000);
    run_scheduled_calls();
    EXPECT_TRUE(was_logged("Wakeup call for 300@pbx.example"));
}

// The rows cover the carries: 07:58 goes over the hour to 8:03, 23:57 over midnight to 0:02, and
// 09:00 to 9:05 shows a minute padded to two digits beside an hour that is not. 08:10 to 8:15 is
// the plain case.
TEST_F(ServiceCalls, SnoozeWritesTheSettingsForm)
{
    static const struct {
        uint64_t at_ms;
        const char* want;
    } rows[] = {
        { 1772438280000ull, "8:03" },  // 07:58
        { 1772495820000ull, "0:02" },  // 23:57
        { 1772442000000ull, "9:05" },  // 09:00
        { 1772439000000ull, "8:15" },  // 08:10
    };
    // Without the hook the writes leave the queue alone, so the loop tests the text of the setting
    // and nothing else.
    config_hooks.wakeup_changed = nullptr;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        at_ms(r.at_ms);
        caller_snooze(guest);
        EXPECT_EQ(to_std(get_account_setting(guest, S("wakeup"))), r.want);
    }
}

TEST_F(ServiceCalls, OtherKeysOnlyStopTheTimeout)
{
    start_wakeup();
    answer();
    key("5");
    key("12");
    EXPECT_TRUE(was_logged("Caller: Received unknown DTMF 12"));
    // Twice the answer time-out passes without a hang-up, so the timer was stopped and not merely
    // started afresh.
    h->advance_ms(120000);
    EXPECT_FALSE(hung_up());
}

TEST_F(ServiceCalls, RefusedWakeupMailsTheFailure)
{
    // The address has to be in the guest's settings before the leg fails, since the notice is made
    // while on_failed runs.
    set_account_setting(guest, S("wakeup_fail_email"), S("desk@example.com"));
    start_wakeup();
    ASSERT_NE(leg, 0);
    leg_response r;
    r.leg = get(legs, leg, legs_id);
    // A refusal by the phone, which the notice reports as reason "error"; a time-out would read
    // "timeout".
    r.code = 486;
    event([&](const call_service* s, call_view* v) { s->on_failed(v, r); });
    EXPECT_TRUE(was_logged("Caller: Called party rejected or did not press any DTMF after connecting"));
    std::vector<email_test::stored_mail> mails = email_test::stored_mails();
    ASSERT_EQ(mails.size(), 1u);
    // The mail row keeps its recipients as a JSON array, with the address in angle brackets.
    EXPECT_EQ(mails[0].to, "[\"<desk@example.com>\"]");
    EXPECT_NE(mails[0].header.find("Wakeup service: 300@pbx.example did not answer the wakeup call."),
              std::string::npos);
    EXPECT_NE(mails[0].body.find("Reason error"), std::string::npos);
    EXPECT_NE(mails[0].body.find("Please send someone to the guest room and wake them up!"),
              std::string::npos);
}

// Camp-on: the waiting caller is rung for the extension that became free;
// 3 only stops the time-out, 1 hands the call object to the attendant
// for that extension, 2 hangs up.
TEST_F(ServiceCalls, CampOnCallbackKeys)
{
    int freed = h->add_extension("200");
    // Extension 200 needs a phone of its own, because after "1" the attendant rings it and the
    // second leg is counted.
    int r = create_row(registrations, false);
    set(registrations, r, registrations_domain, str_from_int(h->domain), false, false);
    set(registrations, r, registrations_tuser, str_from_int(freed), false, false);
    set(registrations, r, registrations_fuser, str_from_int(freed), false, false);
    set(registrations, r, registrations_contact, S("<sip:200@127.0.0.1:5072>"), false, false);
    set(registrations, r, registrations_callid, S("reg200@phone"), false, false);
    set(registrations, r, registrations_socket, S("udp:1"), false, false);
    // The call of the first round is still up while the second runs, so each round has its own
    // call identifier and its own leg id; a shared one could lead to the wrong row.
    for (const char* digit : { "1", "2" }) {
        SCOPED_TRACE(digit);
        caller_leg* view = nullptr;
        std::string id = std::string("camp-") + digit;
        caller_start_call(view, freed, S("<sip:200@pbx.example>"), S("<sip:300@pbx.example>"),
                          S(id.c_str()));
        ASSERT_NE(view, nullptr);
        call = find_row(cobjs, cobjs_id.name, S(id.c_str()));
        caller_start_callback(view, S("300"), 1, 30);
        // Destroying the view writes the changed columns back, so the cells below are checked
        // after it. The view must not be used from here on.
        caller_leg_destroy(view);
        EXPECT_EQ(cell(cobjs, call, cobjs_is), "camp");
        EXPECT_EQ(cell(cobjs, call, cobjs_i2), "30");
        leg = find_row(legs, legs_ref.name, str_from_int(call));
        ASSERT_NE(leg, 0);
        set(legs, leg, legs_id, S(digit[0] == '1' ? "51" : "52"), false, false);
        // Not swapped for a camp-on: From stays the extension that is free.
        EXPECT_NE(cell(legs, leg, legs_from).find("200@pbx.example"), std::string::npos);
        answer();
        key("3");
        // 40 s is past the 30 s allowed for the answer, so the call survives only because "3"
        // stopped the timer.
        h->advance_ms(40000);
        EXPECT_FALSE(hung_up());
        key(digit);
        if (digit[0] == '1') {
            // The attendant rings the extension for the waiting caller.
            EXPECT_EQ(cell(cobjs, call, cobjs_type), "attendant");
            EXPECT_FALSE(hung_up());
            // One leg is the waiting caller's, kept through the hand-over, and the other is the
            // new one to extension 200.
            EXPECT_EQ(count(legs, legs_ref.name, str_from_int(call)), 2);
        } else {
            EXPECT_TRUE(hung_up());
        }
    }
}

// A scheduled callback rings the number (here an extension), plays a pause
// and goes on as a trunk call for the account when the pause ended (or at
// once on a key).
TEST_F(ServiceCalls, ScheduledCallbackGoesOnAsATrunkCall)
{
    // The first round ends the pause by the play-end event, the second cuts it short with a key;
    // both must lead to the same trunk call.
    for (bool by_key : { false, true }) {
        SCOPED_TRACE(by_key ? "key" : "pause");
        h->commands();
        // An entry due at the present time starts its call at once, so neither an advance nor a
        // run of the queue is needed here.
        schedule_call(virtual_clock::wall(), guest, S("callback"), S("300"), S("x"));
        call = 0;
        // The search goes by kind. The row of the first round is marked "done" at the end of its
        // round, which leaves the new call as the one match in the second.
        for (int c : all_rows(cobjs))
            if (cell(cobjs, c, cobjs_is) == "cb")
                call = c;
        ASSERT_NE(call, 0);
        EXPECT_EQ(cell(cobjs, call, cobjs_i3), "x");
        EXPECT_EQ(cell(cobjs, call, cobjs_i5), std::to_string(guest));
        leg = find_row(legs, legs_ref.name, str_from_int(call));
        ASSERT_NE(leg, 0);
        set(legs, leg, legs_id, S(by_key ? "62" : "61"), false, false);
        answer();
        std::vector<std::string> p = prompts();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0], "space20");
        if (by_key)
            key("7");
        else
            event([](const call_service* s, call_view* v) { s->on_play_end(v); });
        EXPECT_EQ(cell(cobjs, call, cobjs_type), "extcall");
        // The hand-over changes what the columns hold: "i1" was the owning account's row and now
        // reads the number that was rung first.
        EXPECT_EQ(cell(cobjs, call, cobjs_i1), "300");
        set(cobjs, call, cobjs_is, S("done"), false, false);
    }
}

TEST_F(ServiceCalls, GuestWithoutAPhoneIsNotCalled)
{
    delete_row(registrations, phone);
    start_wakeup();
    EXPECT_TRUE(call == 0 || leg == 0);
    // A call whose first party cannot be rung must leave no call object behind.
    EXPECT_EQ(count(cobjs, cobjs_type.name, S("caller")), 0);
}

// Click-to-dial: the user's phone rings first (its leg acts as the calling
// leg), then "c2d" waits for 1 after naming the number while "c2d2" dials at
// once; the second party sees the caller-ID number in canonical form.
class ClickToDial : public ServiceCalls {
protected:
    void SetUp() override
    {
        // The base goes first: it builds the harness and empties the registrations, so a callee
        // added earlier would be lost.
        ServiceCalls::SetUp();
        // The number dialled is an extension: the attendant rings it.
        attendant_install();
        callee = h->add_extension("200");
        int r = create_row(registrations, false);
        set(registrations, r, registrations_domain, str_from_int(h->domain), false, false);
        set(registrations, r, registrations_tuser, str_from_int(callee), false, false);
        set(registrations, r, registrations_fuser, str_from_int(callee), false, false);
        set(registrations, r, registrations_contact, S("<sip:200@127.0.0.1:5072>"), false, false);
        set(registrations, r, registrations_callid, S("reg200@phone"), false, false);
        set(registrations, r, registrations_socket, S("udp:1"), false, false);
    }
    // Makes a call object owned by the guest and sets call to its row. The caller owns the
    // returned view and must pass it to caller_leg_destroy, after the starter has run and also
    // when the starter failed.
    caller_leg* start(const char* id)
    {
        caller_leg* view = nullptr;
        caller_start_call(view, guest, S("<sip:300@pbx.example>"), S("<sip:200@pbx.example>"), S(id));
        call = find_row(cobjs, cobjs_id.name, S(id));
        return view;
    }
    int legs_of_call() { return count(legs, legs_ref.name, str_from_int(call)); }
    int callee = 0;
};

// Both kinds should end in the same state, two legs with the changed From; they differ in whether
// the second leg waits for "1" or is made by the answer itself.
TEST_F(ClickToDial, UserRungFirstThenTheNumber)
{
    for (bool with_prompt : { true, false }) {
        SCOPED_TRACE(with_prompt ? "c2d" : "c2d2");
        const char* id = with_prompt ? "c2d-1" : "c2d-2";
        caller_leg* view = start(id);
        ASSERT_NE(view, nullptr);
        bool rung = with_prompt ? click_to_dial(view, S("200"), S("300"), S("4930123"), 20)
                                : click_to_dial_for_user(view, S("200"), S("300"), S("4930123"), 20);
        caller_leg_destroy(view);
        EXPECT_TRUE(rung);
        EXPECT_EQ(cell(cobjs, call, cobjs_is), with_prompt ? "c2d" : "c2d2");
        EXPECT_EQ(cell(cobjs, call, cobjs_i3), "200");
        EXPECT_EQ(cell(cobjs, call, cobjs_i4), "300");
        EXPECT_EQ(cell(cobjs, call, cobjs_i6), "4930123");
        leg = find_row(legs, legs_ref.name, str_from_int(call));
        ASSERT_NE(leg, 0);
        // The number must not be dialled while the user's phone is still ringing.
        EXPECT_EQ(legs_of_call(), 1);
        EXPECT_EQ(cell(legs, leg, legs_inbound), "true");
        // The user's phone shows the number it is about to call.
        EXPECT_NE(cell(legs, leg, legs_from).find("200@pbx.example"), std::string::npos);
        EXPECT_NE(cell(legs, leg, legs_to).find("300@pbx.example"), std::string::npos);
        set(legs, leg, legs_id, S(with_prompt ? "81" : "82"), false, false);
        h->commands();
        answer();
        if (with_prompt) {
            std::vector<std::string> p = prompts();
            ASSERT_EQ(p.size(), 1u);
            EXPECT_NE(p[0].find("/aa_clickdial.wav "), std::string::npos) << p[0];
            EXPECT_NE(p[0].find("bi_2.wav"), std::string::npos) << p[0];
            EXPECT_NE(p[0].find("/bi_press_1.wav space50"), std::string::npos) << p[0];
            // Naming the number has not dialled it; the second leg may come from the key alone.
            EXPECT_EQ(legs_of_call(), 1);
            key("1");
        }
        // The second party rings, from the caller-ID number.
        EXPECT_EQ(legs_of_call(), 2);
        // The expected number is built with canonical_number because its form depends on the
        // domain's settings; the number as typed need not appear in From.
        std::string user = to_std(canonical_number(h->domain, S("4930123")));
        EXPECT_NE(cell(cobjs, call, cobjs_from).find("sip:" + user + "@"), std::string::npos)
            << cell(cobjs, call, cobjs_from);
        // The user's leg has to outlive the hand-over to the second call; its state is still empty
        // and not "terminated".
        EXPECT_EQ(cell(legs, leg, legs_state), "");
        // The answer timer does not reach the number's call.
        h->advance_ms(30000);
        EXPECT_EQ(legs_of_call(), 2);
        // The call is ended so that the next round does not begin with the user's phone still in a
        // call.
        hangup_call(call, 200, S("Ok"), true);
    }
}

TEST_F(ClickToDial, UserWithoutAPhoneFailsAtOnce)
{
    delete_row(registrations, phone);
    static const struct {
        bool for_user;
        const char* line;
    } rows[] = {
        { false, "Click to dial: Initiate new call from 200 to 300 failed" },
        { true, "Click to dial: Creating new call for user 300 from 200 to 300 failed" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        // Both rows run in one test, so a line logged by the first must not satisfy the check of
        // the second.
        clear_log();
        caller_leg* view = start(r.for_user ? "c2d-f2" : "c2d-f1");
        bool rung = r.for_user ? click_to_dial_for_user(view, S("200"), S("300"), str(), 20)
                               : click_to_dial(view, S("200"), S("300"), str(), 20);
        caller_leg_destroy(view);
        EXPECT_FALSE(rung);
        EXPECT_TRUE(was_logged(r.line));
        // The failed dialling must leave no leg that still refers to the call object.
        EXPECT_EQ(legs_of_call(), 0);
    }
}

// The starters of the other kinds keep their columns; the answered call of
// a queue or an IVR node goes to its owner (the queue admits it; the
// IVR node's stand-in ends it while it is not built) and the answer timer
// does not fire into it.
TEST_F(ClickToDial, StartersSetTheirColumns)
{
    // "mwi" has no second party and leaves "i3" empty, and "acd" alone carries an extra id, the
    // list entry 17; the others keep "0" there.
    static const struct {
        const char* kind;
        const char* i3;
        const char* i5;
    } rows[] = {
        { "mwi", "", "0" }, { "c2c", "200", "0" }, { "ivrnode", "200", "0" }, { "acd", "200", "17" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind);
        std::string id = std::string("kind-") + r.kind;
        caller_leg* view = start(id.c_str());
        std::string k = r.kind;
        if (k == "mwi")
            caller_start_voicemail_delivery(view, S("300"), 25);
        else if (k == "c2c")
            caller_start_c2c(view, S("300"), S("200"), 25);
        else if (k == "ivrnode")
            caller_start_ivrnode_call(view, S("300"), S("200"), 25);
        else
            caller_start_acd_outbound(view, S("300"), S("200"), 17, 25);
        caller_leg_destroy(view);
        EXPECT_EQ(cell(cobjs, call, cobjs_is), r.kind);
        EXPECT_EQ(cell(cobjs, call, cobjs_i2), "25");
        EXPECT_EQ(cell(cobjs, call, cobjs_i3), r.i3);
        EXPECT_EQ(cell(cobjs, call, cobjs_i4), "300");
        EXPECT_EQ(cell(cobjs, call, cobjs_i5), r.i5);
        EXPECT_EQ(cell(cobjs, call, cobjs_i6), "");
        leg = find_row(legs, legs_ref.name, str_from_int(call));
        ASSERT_NE(leg, 0);
        set(legs, leg, legs_id, S(("9" + std::to_string(&r - rows)).c_str()), false, false);
        answer();
        // For "ivrnode" and "acd" the answer turns the row's type from "caller" into the name of
        // the kind, which is how the owner takes the call over.
        if (k == "ivrnode") {
            // The node answers the called party with its announcement.
            EXPECT_EQ(cell(cobjs, call, cobjs_type), k);
            EXPECT_FALSE(hung_up());
            EXPECT_EQ(cell(cobjs, call, cobjs_state), "connected");
            hangup_call(call, 200, S("Ok"), true);
        } else if (k == "acd") {
            // The queue admits the answered customer (entry 17).
            EXPECT_EQ(cell(cobjs, call, cobjs_type), k);
            EXPECT_FALSE(hung_up());
            EXPECT_EQ(cell(cobjs, call, cobjs_i5), "17");
            hangup_call(call, 200, S("Ok"), true);
        } else {
            EXPECT_EQ(cell(cobjs, call, cobjs_state), "connected");
            hangup_call(call, 200, S("Ok"), true);
        }
    }
}

// Fax pages are coded at once but wait for the leg's call port; on the
// answer every page goes out stating the page count, and the fax calling
// tone plays.
TEST_F(ClickToDial, FaxPagesGoToTheDialledLeg)
{
    // The hook is global, so the original is kept here and put back at the end.
    auto saved = call_hooks.code_fax_page;
    // Stands in for the real coder and returns the bitmap's length and the page size as text, so
    // "ccc" becomes "3/1728x1145" and a sent page can be told from the others.
    call_hooks.code_fax_page = [](const str& bitmap, int width, int height) {
        return str_from_cstr((std::to_string(string_length(bitmap)) + "/" + std::to_string(width) + "x" +
                              std::to_string(height))
                                 .c_str());
    };
    caller_leg* view = start("fax-1");
    std::vector<str> pages = { S("a"), S("bb"), S("ccc") };
    h->commands();
    EXPECT_TRUE(send_fax_call(view, S("300"), pages, 60));
    caller_leg_destroy(view);
    EXPECT_EQ(cell(cobjs, call, cobjs_is), "fax");
    EXPECT_EQ(cell(cobjs, call, cobjs_i2), "60");
    leg = find_row(legs, legs_ref.name, str_from_int(call));
    ASSERT_NE(leg, 0);
    std::string tone;
    // Fetches and so empties the command list, returning port and page of the fax commands. On the
    // way it notes the last play list in tone, because a second fetch would no longer find it.
    auto fax_pages = [&] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& p : h->commands()) {
            std::map<int, std::string> f(p.values.begin(), p.values.end());
            if (p.code == WIRE_DIALOG_STATE_SET && !f[DIALOG_STATE_PLAY_LIST].empty())
                tone = f[DIALOG_STATE_PLAY_LIST];
            if (p.code != WIRE_ADD_FAX_PAGE)
                continue;
            // Every page states the total of 3, so the count is known before the last page
            // arrives.
            EXPECT_EQ(f[ADD_FAX_PAGE_COUNT], "3");
            out.push_back({ f[ADD_FAX_PAGE_PORT], f[ADD_FAX_PAGE_PAGE] });
        }
        return out;
    };
    // The leg has no id yet, so the pages must wait: sent now, they would name no port.
    EXPECT_TRUE(fax_pages().empty());
    set(legs, leg, legs_id, S("77"), false, false);
    answer();
    std::vector<std::pair<std::string, std::string>> sent = fax_pages();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& [port, page] : sent) {
        EXPECT_EQ(port, "77");
        EXPECT_NE(page.find("/1728x1145"), std::string::npos);
    }
    // The third bitmap is also the third one sent, so the queue keeps the order of the pages.
    EXPECT_EQ(sent[2].second, "3/1728x1145");
    EXPECT_NE(tone.find("/bi_cng.wav space35"), std::string::npos) << tone;
    call_hooks.code_fax_page = saved;
    hangup_call(call, 200, S("Ok"), true);
}

TEST_F(ClickToDial, FaxToANumberThatCannotBeRungHangsUp)
{
    delete_row(registrations, phone);
    caller_leg* view = start("fax-2");
    EXPECT_FALSE(send_fax_call(view, S("300"), { S("a") }, 60));
    caller_leg_destroy(view);
    // No leg remains, and with it no queue that could hold the coded page.
    EXPECT_EQ(legs_of_call(), 0);
}

} // namespace
