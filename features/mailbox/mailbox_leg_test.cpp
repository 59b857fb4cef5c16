// The mailbox call on call control's harness: the mailbox registered in the
// real service table, a call object and its caller's leg, events handed in
// through the registry's handlers, the commands read back from the inbox
// recorder, the timers from the call's callback list and the virtual clock.
#include "features/mailbox/mailbox_leg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/dialling.h"
#include "core/files.h"
#include "features/mailbox/message_store.h"
#include "runtime/clock.h"
#include "runtime/wire_schema.h"

namespace {

using namespace control_test;

// Lets a test look up a recorded command's values by field number. If a number occurs twice, the
// range constructor keeps one of the entries. Reading a missing field with [] gives an empty
// string, so a test that must tell absent from empty has to use count().
std::map<int, std::string> fields_of(const messaging_test::posted& p)
{
    return std::map<int, std::string>(p.values.begin(), p.values.end());
}

// Fixture with one call in progress: extension 200 calls extension 101, whose mailbox answers.
// owner is the row of 101 and other the row of 200. Tests drive the call through the event helpers
// below and then read tables, recorded commands and armed timers, so no test holds on to a mailbox
// object between two events.
class MailboxLeg : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = std::make_unique<harness>();
        // The tables outlive the harness object, so rows from an earlier test would change message
        // counts and row lookups here.
        clear_table(messages);
        clear_table(cells);
        ::mkdir("recordings", 0755);
        remove_directory_tree(S("recordings"));
        // The hooks are global. They go back to their defaults before mailbox_install, and again
        // in TearDown, so that what one test installs does not reach the next.
        dial_service_hooks = dial_service_defaults();
        mailbox_install();
        owner = h->add_extension("101");
        other = h->add_extension("200");
        call = h->add_call("mb1@host", "<sip:200@pbx.example>", "<sip:101@pbx.example>");
        set(cobjs, call, cobjs_iu, str_from_int(owner), false, false);
        set(cobjs, call, cobjs_type, S("mailbox"), false, false);
        // The leg's id text 51 comes back in the fax detection command and in leg_id_text, and
        // leg-cid@phone comes back as the call id of a stored message. Changing either means
        // changing those expectations.
        leg = create_leg(true, S("51"), S("leg-cid@phone"), S("<sip:200@pbx.example>"),
                         S("<sip:101@pbx.example>"), call, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        // Reading the recorder also empties it. This drops whatever the setup itself sent, so a
        // test counts only its own commands.
        h->commands();
        clear_log();
    }
    void TearDown() override
    {
        dial_service_hooks = dial_service_defaults();
        clear_table(messages);
    }

    // One event through the registry: build, handle, write back.
    template <typename F> void event(F handle)
    {
        const call_service* s = call_service_of(S("mailbox"));
        // A failed ASSERT returns from this helper only; the calling test runs on and fails again
        // on its later checks.
        ASSERT_NE(s, nullptr);
        call_view* v = s->create(call, 0);
        handle(s, v);
        // Destroying the view is what stores the changed fields in the call's row. Until then
        // state() still shows the old value.
        s->destroy(v);
    }
    void play_end()
    {
        event([](const call_service* s, call_view* v) { s->on_play_end(v); });
    }
    // Hands the timer's name straight to the handler. It neither checks that such a timer is armed
    // nor moves the clock, so a test that measures a duration must call advance_ms first.
    void timeout(const char* reason)
    {
        event([reason](const call_service* s, call_view* v) { s->on_timeout(v, S(reason), str(), 0); });
    }
    void hangup()
    {
        event([this](const call_service* s, call_view* v) { s->on_hangup(v, leg, leg); });
    }
    void dial() { run_dial_handler(call, DIAL_PLAIN, 0, 0, 0, str()); }
    // Reads the stored column, so it shows the state as the last finished event left it.
    std::string state() { return cell(cobjs, call, cobjs_is); }
    // Picks the commands with one code out of everything sent since the last read. Commands with
    // other codes are lost in the process, so a test that needs two codes from the same event must
    // call h->commands() once and search that list itself.
    std::vector<messaging_test::posted> of_code(int code)
    {
        std::vector<messaging_test::posted> out;
        for (const auto& p : h->commands())
            if (p.code == code)
                out.push_back(p);
        return out;
    }
    // Stores a new message for the owner that began age_s seconds before the virtual now, together
    // with a stub recording file. The clock counts milliseconds, hence the factor 1000. A larger
    // age makes an older message, which decides what the "room" policy removes first.
    int row(const char* type, int64_t age_s = 60)
    {
        int id = create_row(messages, false);
        set(messages, id, messages_user, str_from_int(owner), false, false);
        set(messages, id, messages_start,
            format_sec_ms(virtual_clock::wall() - static_cast<uint64_t>(age_s) * 1000), false, false);
        set(messages, id, messages_filename, message_file_path(id, S("wav")), false, false);
        set(messages, id, messages_new, S("true"), false, false);
        set(messages, id, messages_type, S(type), true, false);
        write_file(S("RIFF...."), message_file_path(id, S("wav")));
        return id;
    }
    std::string entry_state(bool own)
    {
        mailbox_leg* r = mailbox_leg_create(call, 0);
        std::string s = to_std(mailbox_entry_state(*r, own));
        // Clearing the call detaches the object, so destroying it writes nothing back. The
        // question can then be asked for row after row without moving the real call to another
        // state.
        r->call = 0;
        mailbox_leg_destroy(r);
        return s;
    }
    // Records a caller's message of the given length in ms and hangs up.
    int leave_message(int64_t length_ms)
    {
        dial();
        play_end();
        // This has to be an EXPECT: the ASSERT macros return without a value and do not compile in
        // a function that returns int.
        EXPECT_EQ(state(), "record");
        // The id is picked up while the recording runs, because the row itself may be gone after
        // the hangup when the message is too short.
        int message = to_int(get(cobjs, call, cobjs_i4));
        h->advance_ms(length_ms);
        hangup();
        return message;
    }

    std::unique_ptr<harness> h;
    int owner = 0, other = 0, call = 0, leg = 0;
};

// Checks which state a call enters first, for the owner and for a stranger, from PIN rules,
// account settings and mailbox size. Each row is one full set of inputs, and empty text means the
// setting is not given.
TEST_F(MailboxLeg, EntryStateByCallerAndSettings)
{
    // The account's size comes before the domain's. With 3 against 2 and two messages stored, the
    // caller is still let in. An own size of "x" is no number, so the domain's " 2 " applies,
    // blanks and all, and two messages make the mailbox full. Sizes 0 and -1 both give a mailbox
    // that only greets.
    static const struct {
        bool own;
        const char* enter_pin;
        const char* pin;
        const char* euse;
        const char* inbound;
        const char* name_use;
        const char* own_size;
        const char* domain_size;
        int messages;
        const char* policy;
        const char* want;
        // Messages remaining after the entry decision. It differs from the starting count only for
        // the "room" policy, where a mailbox of size 2 holding 2 messages drops to 1.
        int left;
    } rows[] = {
        // "always" locks out an owner who has no PIN yet.
        { true, "always", "", "", "", "true", "", "", 0, "", "ask_pin", 0 },
        { true, "", "1234", "", "", "true", "", "", 0, "", "ask_pin", 0 },
        { true, "false", "1234", "", "", "true", "", "", 0, "", "menu", 0 },
        { true, "", "", "", "", "", "", "", 0, "", "name_greet", 0 },
        { true, "", "", "", "", "true", "", "", 1, "", "read_messages", 1 },
        { true, "always", "1234", "hotel", "", "", "", "", 0, "", "menu", 0 },
        { true, "always", "1234", "", "false", "", "", "", 0, "", "menu", 0 },
        { false, "always", "1234", "", "", "", "", "", 3, "", "announcement", 3 },
        { false, "", "", "", "", "", "0", "", 0, "", "anorec", 0 },
        { false, "", "", "", "", "", "-1", "", 0, "", "anorec", 0 },
        { false, "", "", "", "", "", "2", "", 2, "", "full", 2 },
        { false, "", "", "", "", "", "x", " 2 ", 2, "", "full", 2 },
        { false, "", "", "", "", "", "3", "2", 2, "", "announcement", 2 },
        // "room" frees one place (the oldest row) for the caller.
        { false, "", "", "", "", "", "2", "", 2, "room", "announcement", 1 },
    };
    // The users row holds the number of the matching extensions row, and the mailbox size is kept
    // in the latter.
    int extension_row = to_int(get(users, owner, users_id));
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.own ? "owner" : "caller") + " pin=" + r.enter_pin + "/" + r.pin +
                     " euse=" + r.euse + " inbound=" + r.inbound + " name_use=" + r.name_use +
                     " size=" + r.own_size + "/" + r.domain_size + " count=" +
                     std::to_string(r.messages) + " policy=" + r.policy);
        // Every round clears the messages and writes all inputs again, empty ones included, so no
        // row depends on the one before it.
        clear_table(messages);
        set(domains, h->domain, domains_mb_enter_pin, S(r.enter_pin), false, false);
        set(domains, h->domain, domains_mb_size, S(r.domain_size), false, false);
        set(extensions, extension_row, extensions_mb_size, S(r.own_size), false, false);
        set_account_setting(owner, S("mb_pin"), S(r.pin));
        set_account_setting(owner, S("euse"), S(r.euse));
        set_account_setting(owner, S("name_use"), S(r.name_use));
        set_account_setting(owner, S("mb_policy"), S(r.policy));
        set(legs, leg, legs_inbound, S(r.inbound), false, false);
        set(legs, leg, legs_ext, r.own ? str_from_int(owner) : str(), false, false);
        // Ages run 100, 99, 98 seconds, so the first row is the oldest. The others are faxes,
        // which shows that faxes count towards the size as well.
        for (int i = 0; i < r.messages; i++)
            row(i == 0 ? "vmail" : "fax", 100 - i);
        EXPECT_EQ(entry_state(r.own), r.want);
        EXPECT_EQ(count_account_messages(owner), r.left);
    }
}

// Follows one message through its whole life: greeting, recording, hangup, listing. The row's type
// is "com" while the recording runs and becomes "vmail" once the message is kept.
TEST_F(MailboxLeg, CallerLeavesAMessageThatIsKept)
{
    dial();
    EXPECT_EQ(state(), "announcement");
    // 487 is only the provisional result. It turns into 200 below, once the caller has really left
    // a message.
    EXPECT_EQ(cell(cobjs, call, cobjs_sc), "487");
    EXPECT_EQ(cell(cobjs, call, cobjs_state), "connected");
    // Read once and kept, since both commands looked for below come from this one batch and a
    // second read would find nothing.
    auto sent = h->commands();
    ASSERT_GE(sent.size(), 2u);
    bool detection = false;
    std::string greeting;
    for (const auto& p : sent) {
        if (p.code == WIRE_FAX_DETECTION)
            detection = fields_of(p)[FAX_DETECTION_LEG] == "51";
        if (p.code == WIRE_DIALOG_STATE_SET)
            greeting = fields_of(p)[DIALOG_STATE_PLAY_LIST];
    }
    EXPECT_TRUE(detection);
    EXPECT_NE(greeting.find("mb_leave_msg_after_tone.wav"), std::string::npos);
    // Guards the next line: the size is unsigned, so subtracting 12 from a shorter text would wrap
    // round and make substr throw. 12 is the length of "/mb_beep.wav".
    ASSERT_GT(greeting.size(), 12u);
    // The beep must close the list, because the end of playback is what starts the recording.
    EXPECT_EQ(greeting.substr(greeting.size() - 12), "/mb_beep.wav");
    // Each armed timer is given as its name and its delay in seconds.
    EXPECT_EQ(armed_callbacks(call), std::vector<std::string>{ "inactive 300" });

    play_end();
    EXPECT_EQ(state(), "record");
    int message = to_int(get(cobjs, call, cobjs_i4));
    ASSERT_NE(message, 0);
    EXPECT_EQ(cell(messages, message, messages_type), "com");
    auto recording = of_code(WIRE_SET_RECORDING);
    // Exactly one command may start the recording; its target is built from the id of the message
    // row.
    ASSERT_EQ(recording.size(), 1u);
    EXPECT_EQ(fields_of(recording[0])[SET_RECORDING_TARGET],
              "recordings/msg" + std::to_string(message) + ".wav");
    EXPECT_EQ(fields_of(recording[0])[SET_RECORDING_TAG], "mailbox");
    // The default limit of 300 s stops the recording and lengthens the
    // inactivity timer by as much.
    EXPECT_EQ(armed_callbacks(call), (std::vector<std::string>{ "inactive 600", "stop 300" }));

    // 5400 ms are stored as a duration of 5, in whole seconds.
    h->advance_ms(5400);
    hangup();
    EXPECT_EQ(cell(messages, message, messages_type), "vmail");
    EXPECT_EQ(cell(messages, message, messages_duration), "5");
    EXPECT_EQ(cell(messages, message, messages_callid), "leg-cid@phone");
    EXPECT_EQ(cell(cobjs, call, cobjs_sc), "200");
    // The delivery waits for the file; the mark survives a restart.
    EXPECT_EQ(cell(messages, message, messages_when), "send");
    // Listed although the server side has not written its file yet.
    int counts[6];
    // Each list entry is the message row and its sequence number joined by a colon, the form the
    // prompt code later takes apart again.
    EXPECT_EQ(to_std(list_mailbox_messages(owner, counts)), std::to_string(message) + ":1");
    EXPECT_EQ(counts[0], 1);
}

// Checks the minimum length at its edges. The limit itself is long enough: with a minimum of 3
// seconds, 2500 ms is dropped and 3000 ms is kept. The unreadable "x" acts like 1 second, so 900
// ms goes and 1000 ms stays, while "0" keeps even 10 ms.
TEST_F(MailboxLeg, ShortMessageIsDiscardedOnHangup)
{
    static const struct {
        const char* minimum;
        int64_t length_ms;
        bool kept;
    } rows[] = {
        { "3", 2500, false }, { "3", 3000, true }, { "x", 900, false }, { "x", 1000, true },
        { "0", 10, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.minimum) + " " + std::to_string(r.length_ms));
        // The log is emptied per round; otherwise the lines of an earlier discarded message would
        // satisfy the checks of a kept one.
        clear_log();
        set(domains, h->domain, domains_mb_min_dur, S(r.minimum), false, false);
        set(cobjs, call, cobjs_is, str(), false, false);
        int message = leave_message(r.length_ms);
        // Discarding removes the whole row, it does not merely mark it. Both log lines must appear
        // in exactly those cases.
        EXPECT_EQ(row_exists(messages, message), r.kept);
        EXPECT_EQ(was_logged("Voicemail from <sip:200@pbx.example> to 101 too short, discarding it"),
                  !r.kept);
        EXPECT_EQ(was_logged("Voice mail message " + std::to_string(message) +
                             " may be too short, not sending MWI"),
                  !r.kept);
    }
}

// Takes the other way out of a recording: the time limit ends it and the caller stays on the line
// with a menu.
TEST_F(MailboxLeg, RecordingLimitThenAfterRecordingThenInactivity)
{
    set(domains, h->domain, domains_max_mb_duration, S("20"), false, false);
    dial();
    play_end();
    int message = to_int(get(cobjs, call, cobjs_i4));
    // The domain's limit of 20 seconds replaces the default of 300. The stop timer takes it as it
    // is, and the inactivity timer becomes 300 + 20 = 320, so it cannot run out before the
    // recording has ended.
    EXPECT_EQ(armed_callbacks(call), (std::vector<std::string>{ "inactive 320", "stop 20" }));
    // The clock moves before the timer event is handed in, because the stored duration is taken
    // from the virtual time.
    h->advance_ms(20000);
    timeout("stop");
    EXPECT_EQ(state(), "after_recording");
    // Leaving record by the limit keeps the message whatever its length.
    EXPECT_EQ(cell(messages, message, messages_type), "vmail");
    EXPECT_EQ(cell(messages, message, messages_duration), "20");
    // The stop timer is gone and the caller now has 30 seconds to choose.
    EXPECT_EQ(armed_callbacks(call), std::vector<std::string>{ "inactive 30" });
    // Hanging up in the menu without pressing a key still delivers the message: the result is 200
    // and the row is marked for sending.
    hangup();
    EXPECT_EQ(cell(cobjs, call, cobjs_sc), "200");
    EXPECT_EQ(cell(messages, message, messages_when), "send");
}

// With a size of 0 the mailbox plays its greeting and ends the call itself. No message row may be
// created on the way.
TEST_F(MailboxLeg, GreetingOnlyMailboxEndsAfterItsPrompts)
{
    set(extensions, to_int(get(users, owner, users_id)), extensions_mb_size, S("0"), false, false);
    dial();
    EXPECT_EQ(state(), "anorec");
    // Drops the command that started the greeting. It has the same code as the one that ends the
    // call, and only the latter is to be counted.
    h->commands();
    play_end();
    auto end = of_code(WIRE_DIALOG_STATE_SET);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(fields_of(end[0])[DIALOG_STATE_CODE], "487");
    EXPECT_EQ(fields_of(end[0])[DIALOG_STATE_REASON], "Temporarily Unavailable");
    EXPECT_EQ(row_count(messages), 0);
}

// Silence in the menu ends the call with 486. The exception for a message being played has its own
// test further down.
TEST_F(MailboxLeg, InactivityHangsUpOutsideMessagePlayback)
{
    // Without a PIN and without messages, this setting is what brings the owner to the menu. Left
    // empty, the entry state would be name_greet.
    set_account_setting(owner, S("name_use"), S("true"));
    set(legs, leg, legs_ext, str_from_int(owner), false, false);
    dial();
    EXPECT_EQ(state(), "menu");
    // Removes the menu's own playback command, so that the single one found after the timeout is
    // the hangup.
    h->commands();
    timeout("inactive");
    auto ended = of_code(WIRE_DIALOG_STATE_SET);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(fields_of(ended[0])[DIALOG_STATE_CODE], "486");
    EXPECT_EQ(fields_of(ended[0])[DIALOG_STATE_REASON], "Busy Here");
}

// A call dialled as fax first plays annfax and, if a switch value allows it, goes over to fax
// reception when the force_t38 timer fires. The account's value comes before the domain's: 1
// against 3 arms 5 seconds, whereas 3 alone arms 22. With both empty the delay is 14, and 9 arms
// no timer.
TEST_F(MailboxLeg, FaxMailboxSwitchesToFaxReception)
{
    static const struct {
        const char* account;
        const char* domain;
        // A null pointer leaves the leg without a trunk. A trunk that has T.38 disabled changes
        // what the start command offers.
        const char* trunk_t38;
        const char* timer;
        // Empty text stands for an expected "false" in the start command.
        const char* offered;
    } rows[] = {
        { "", "", nullptr, "force_t38 14", "true" },
        { "1", "3", nullptr, "force_t38 5", "true" },
        { "", "3", "false", "force_t38 22", "" },
        { "", "9", nullptr, "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.account) + "/" + r.domain);
        clear_table(messages);
        // A timer surviving from the round before would show up in this round's list of armed
        // timers.
        cancel_call_callbacks(call, true);
        set_account_setting(owner, S("t38_switch"), S(r.account));
        set(domains, h->domain, domains_t38_switch, S(r.domain), false, false);
        int trunk = 0;
        if (r.trunk_t38 != nullptr) {
            trunk = create_row(trunks, false);
            set(trunks, trunk, trunks_t38_enabled, S(r.trunk_t38), false, false);
        }
        set(legs, leg, legs_trunk, trunk != 0 ? str_from_int(trunk) : str(), false, false);
        run_dial_handler(call, DIAL_FAX, 0, 0, 0, str());
        EXPECT_EQ(state(), "annfax");
        std::vector<std::string> armed = armed_callbacks(call);
        if (*r.timer == 0) {
            // Only the inactivity timer is armed in this case, so there is no switch to follow and
            // the rest of the round is skipped.
            EXPECT_EQ(armed, std::vector<std::string>{ "inactive 300" });
            continue;
        }
        EXPECT_EQ(armed, (std::vector<std::string>{ "inactive 300", r.timer }));
        h->commands();
        timeout("force_t38");
        EXPECT_EQ(state(), "fax");
        int fax = to_int(get(cobjs, call, cobjs_i4));
        EXPECT_EQ(cell(messages, fax, messages_type), "fax");
        auto start = of_code(WIRE_START_T38);
        ASSERT_EQ(start.size(), 1u);
        auto f = fields_of(start[0]);
        EXPECT_EQ(f[START_T38_FILE], "recordings/msg" + std::to_string(fax) + ".pdf");
        // Reached through the timer, reception is told to send the answer tone. Reached through
        // state fax, as in the test near the end, the field is missing altogether.
        EXPECT_EQ(f[START_T38_TONE], "ced");
        EXPECT_EQ(f[START_T38_T38], *r.offered != 0 ? "true" : "false");
        // Starting reception also removes the inactivity timer, which would otherwise run on while
        // pages are coming in.
        EXPECT_TRUE(armed_callbacks(call).empty());
    }
}

// The address in the diversion is the mailbox owner's, not the caller's, and the reason stands in
// quotes.
TEST_F(MailboxLeg, DiversionNamesTheReasonGiven)
{
    mailbox_set_diversion(call, owner, S("no-answer"));
    EXPECT_EQ(cell(cobjs, call, cobjs_diversion), "<sip:101@pbx.example>;reason=\"no-answer\"");
}

// The return value and the command have to agree: a replay reports true and sends one playlist, a
// refusal reports false and sends nothing.
TEST_F(MailboxLeg, ReplayOnlyInGreetingStates)
{
    for (const char* s : { "announcement", "full", "menu", "record" }) {
        SCOPED_TRACE(s);
        set(cobjs, call, cobjs_is, S(s), false, false);
        // Empties the recorder so the playlist of the previous state is not counted for this one.
        h->commands();
        mailbox_leg* r = mailbox_leg_create(call, 0);
        bool replayed = mailbox_replay_announcement(*r);
        mailbox_leg_destroy(r);
        bool greeting = std::string(s) == "announcement" || std::string(s) == "full";
        EXPECT_EQ(replayed, greeting);
        auto sent = of_code(WIRE_DIALOG_STATE_SET);
        EXPECT_EQ(sent.size(), greeting ? 1u : 0u);
        if (greeting) {
            EXPECT_EQ(fields_of(sent[0])[DIALOG_STATE_PLAY_LIST].substr(0, 6), "space2");
        }
    }
}

// Shows how the object and the call's row relate. Creation loads the fields from the columns;
// destruction stores state in cobjs_is and pin_failures in cobjs_i6, while the untouched message
// number keeps its 7. With call set to 0, the changed state "thanks" is lost and the row still
// says "menu".
TEST_F(MailboxLeg, RecordWritesOnlyChangedColumnsAndNothingOnceDetached)
{
    set(cobjs, call, cobjs_i4, S("7"), false, false);
    mailbox_leg* r = mailbox_leg_create(call, 0);
    EXPECT_EQ(r->current_message, 7);
    EXPECT_EQ(r->account, owner);
    EXPECT_EQ(to_std(r->leg_id_text), "51");
    r->state = S("menu");
    r->pin_failures = 2;
    mailbox_leg_destroy(r);
    EXPECT_EQ(state(), "menu");
    EXPECT_EQ(cell(cobjs, call, cobjs_i6), "2");
    EXPECT_EQ(cell(cobjs, call, cobjs_i4), "7");

    r = mailbox_leg_create(call, 0);
    r->state = S("thanks");
    r->call = 0;
    mailbox_leg_destroy(r);
    EXPECT_EQ(state(), "menu");
}

// In the domain's pattern, $a stands for the called account, so "8$a" turns 101 into 8101. The
// call changes its type to extcall and its mailbox state stays empty, which means the mailbox
// itself was not entered.
TEST_F(MailboxLeg, ExternalVoicemailTakesTheCall)
{
    set(domains, h->domain, domains_voicemail, S("8$a"), false, false);
    dial();
    EXPECT_EQ(cell(cobjs, call, cobjs_type), "extcall");
    EXPECT_EQ(state(), "");
    EXPECT_TRUE(was_logged("Redirecting to external voicemail account 101 destination sip:8101@pbx.example"));
}

} // namespace

namespace {

// Recording a message marks the owner's missed-call entry of this call as
// read (only a missed one, only the owner's).
TEST_F(MailboxLeg, RecordingMarksTheMissedCallRead)
{
    struct entry {
        std::string call_id;
        int account;
        const char* type;
        const char* want;
    };
    // The first entry matches in call id, account and type. Each of the others differs in exactly
    // one of the three, so a condition that is lost makes one particular entry fail.
    std::vector<entry> entries = { { "mb1@host", owner, "m", "true" },
                                   { "mb1@host", other, "m", "" },
                                   { "other@host", owner, "m", "" },
                                   { "mb1@host", owner, "a", "" } };
    std::vector<int> rows;
    for (const entry& e : entries) {
        // Call records live in a paged table, which has its own create and set functions that take
        // the column name.
        int r = paged_create_row(cdre, false);
        paged_set(cdre, r, cdre_i.name, from_std(e.call_id), false);
        paged_set(cdre, r, cdre_u.name, str_from_int(e.account), false);
        paged_set(cdre, r, cdre_ct.name, S(e.type), true);
        rows.push_back(r);
    }
    dial();
    play_end();
    // The mark belongs to the start of the recording, so the later checks mean nothing unless this
    // state has been reached.
    ASSERT_EQ(state(), "record");
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ(cell(cdre, rows[i], cdre_rd), entries[i].want) << "entry " << i;
}

// A star code opens one message: the owner on the own phone without a PIN
// hears it at once; anyone else gets the mailbox's normal entry.
TEST_F(MailboxLeg, PlayMessageWithoutLogInOnlyForTheOwner)
{
    int id = row("vmail");
    std::string text = std::to_string(id);
    set(legs, leg, legs_ext, str_from_int(owner), false, false);
    set_account_setting(owner, S("name_use"), S("true"));
    event([&](const call_service*, call_view* v) { mailbox_play_message(mailbox_of(v), from_std(text)); });
    EXPECT_EQ(state(), "read_short");
    // The list holds the bare row number without a sequence part. The header therefore has no
    // number to announce, and the playlist below is just the recording.
    EXPECT_EQ(cell(cobjs, call, cobjs_i1), text);
    auto plays = of_code(WIRE_DIALOG_STATE_SET);
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(fields_of(plays[0])[DIALOG_STATE_PLAY_LIST], "recordings/msg" + text + ".wav");

    // With a PIN set, the same owner on the same phone is asked for it first and the requested
    // message is not opened.
    set_account_setting(owner, S("mb_pin"), S("4321"));
    set(cobjs, call, cobjs_is, str(), false, false);
    event([&](const call_service*, call_view* v) { mailbox_play_message(mailbox_of(v), from_std(text)); });
    EXPECT_EQ(state(), "ask_pin");
}

} // namespace

namespace {

// While a message plays, its prompts go one file at a time at the speed in
// force; listening never times out.
TEST_F(MailboxLeg, MessagePlaysFileByFileAndListeningNeverTimesOut)
{
    int id = row("vmail");
    set(cobjs, call, cobjs_i1, from_std(std::to_string(id) + ":1"), false, false);
    event([](const call_service*, call_view* v) { mailbox_enter_state(mailbox_of(v), S("read_short")); });
    EXPECT_EQ(cell(cobjs, call, cobjs_i5), "1");
    std::vector<std::string> files;
    // Runs until the call has no files left to play. The limit of 10 rounds keeps a playlist that
    // never empties from hanging the test.
    for (int i = 0; i < 10 && !cell(cobjs, call, cobjs_if).empty(); i++) {
        for (const auto& p : of_code(WIRE_SET_PLAYFILE)) {
            auto f = fields_of(p);
            EXPECT_EQ(f[PLAYFILE_SPEED], "1");
            files.push_back(f[PLAYFILE_LIST]);
        }
        play_end();
    }
    // The loop stops as soon as the remaining list is empty, before it has read the command sent
    // by the last play_end. That final file is collected here.
    for (const auto& p : of_code(WIRE_SET_PLAYFILE))
        files.push_back(fields_of(p)[PLAYFILE_LIST]);
    // The four are the word for "number", the spoken 1, a space entry and the recording itself.
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0], "audio_en/mb_number.wav");
    EXPECT_EQ(files[3], "recordings/msg" + std::to_string(id) + ".wav");
    // The timeout neither hangs up nor changes the state, and the inactivity timer stands at 300
    // seconds afterwards.
    timeout("inactive");
    EXPECT_EQ(state(), "read_short");
    EXPECT_EQ(armed_callbacks(call), std::vector<std::string>{ "inactive 300" });
}

} // namespace

namespace {

// The fax tones heard in the greeting lead to state fax, whose short
// prompt ends in reception without the answer tone.
TEST_F(MailboxLeg, FaxStateReceivesWithoutTheAnswerTone)
{
    set(cobjs, call, cobjs_is, S("fax"), false, false);
    // Armed only so that the check for an empty timer list below has something to prove.
    schedule_call_callback(call, 5000, S("inactive"), str(), false);
    play_end();
    auto start = of_code(WIRE_START_T38);
    ASSERT_EQ(start.size(), 1u);
    auto f = fields_of(start[0]);
    int fax = to_int(get(cobjs, call, cobjs_i4));
    EXPECT_EQ(f[START_T38_FILE], "recordings/msg" + std::to_string(fax) + ".pdf");
    // Checks for the key itself, since reading it with [] would give the same empty text for a
    // missing field as for an empty one.
    EXPECT_EQ(f.count(START_T38_TONE), 0u);
    EXPECT_EQ(cell(messages, fax, messages_type), "fax");
    EXPECT_TRUE(armed_callbacks(call).empty());
    EXPECT_EQ(state(), "fax");
}

} // namespace
