// The attendant's actions and timers: where a chosen target goes, what each
// action changes or hands on, the typed number's dialling, the door
// opener's result, the ring-group condition, the no-answer and mailbox
// delays, and the call-object timers.
#include <gtest/gtest.h>

#include "calls/control/control_test_util.h"
#include "calls/control/dialling.h"
#include "calls/control/service_test_util.h"
#include "core/http_session.h"
#include "features/attendant/attendant_calls.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/extension_checks.h"

namespace {

using namespace control_test;

// The mailbox diversions asked of dialling.
std::vector<std::string>& seen()
{
    // The hook and the timer callbacks are plain functions without a fixture pointer, so what they
    // record sits in a function-local static. It outlives a single test, which is why SetUp
    // empties it.
    static std::vector<std::string> lines;
    return lines;
}

// Takes the place of the mailbox_set_diversion hook. Call, account and reason go into one line,
// for example "diversion 7 3 deflection" for call 7 and account 3, so a test can compare all three
// at once.
void record_diversion(int call, int account, const str& reason)
{
    seen().push_back("diversion " + std::to_string(call) + " " + std::to_string(account) + " " +
                     to_std(reason));
}

// A manual service flag's state, as a user's toggle leaves it.
void set_flag_state(int flag, const char* state)
{
    set(srvflags, to_int(get(users, flag, users_id)), srvflags_state, S(state), false, false);
}

// The timers that fired: "call type argument @ms".
std::vector<std::string>& fired()
{
    // Kept apart from seen() so that a timer test can check for silence without regard to
    // diversions.
    static std::vector<std::string> lines;
    return lines;
}

// Swapping with an empty vector hands over the lines and leaves the shared list empty, so the next
// check sees only what was added since this one.
std::vector<std::string> take(std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    out.swap(lines);
    return out;
}

// Each test starts with one domain, a few extensions, a conference, an attendant and an open call
// from 40 to 10. The usual path is to write the settings, build an attendant_leg with record(),
// run one action on it, then read outcome(), commands() or the log.
class AttendantActions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GoogleTest builds a new fixture object for each test, but the static lists and the hook
        // table live as long as the process and must be reset by hand.
        seen().clear();
        fired().clear();
        clear_table(srvflags);
        // The defaults go in before the single override, so a hook that another test replaced
        // cannot carry over.
        dial_service_hooks = dial_service_defaults();
        dial_service_hooks.mailbox_set_diversion = record_diversion;
        service_test::install_fake_services();

        // The accounts have to exist before new_call(), which writes the attendant's id into the
        // call and the caller's id into its leg.
        caller = h.add_extension("40");
        other = h.add_extension("50");
        target = h.add_extension("42");
        desk = h.add_extension("500");
        room = h.add_account("800", "conferences");
        attendant = h.add_account("10", "attendants");

        new_call();
    }
    // A call from extension 40 to the auto attendant 10.
    void new_call()
    {
        call = h.add_call("act@host", "<sip:40@pbx.example>", "<sip:10@pbx.example>");
        set(cobjs, call, cobjs_type, S("attendant"), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(attendant), false, false);
        // add_leg() links the new leg to the member "call", so the call row above must be created
        // and stored first.
        leg = add_leg("caller-leg", caller);
        set(legs, leg, legs_source, S("192.0.2.7"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        // Reading the queue also empties it. What the setup posted is dropped here, so commands()
        // in a test returns only what the tested step sent.
        h.commands();
    }
    void TearDown() override
    {
        // Hooks and callback handler are global. Putting them back keeps later tests from reaching
        // this file's recorders.
        dial_service_hooks = dial_service_defaults();
        set_call_callback_handler(nullptr);
    }

    // Adds a leg to the current call and returns its row. An ext of 0 leaves legs_ext unset, which
    // is how the tests model a party without an extension, such as an outside caller.
    int add_leg(const char* id, int ext)
    {
        int l = create_row(legs, false);
        set(legs, l, legs_id, S(id), false, false);
        set(legs, l, legs_ref, str_from_int(call), false, false);
        if (ext != 0)
            set(legs, l, legs_ext, str_from_int(ext), false, false);
        return l;
    }
    // The attendant's settings are not stored under its account id: the users row of the account
    // holds the row number in "attendants".
    int attendant_row() const { return to_int(get(users, attendant, users_id)); }
    void set_attendant(const table_column& column, const char* value)
    {
        set(attendants, attendant_row(), column, S(value), false, false);
    }
    void set_domain(const table_column& column, const char* value)
    {
        set(domains, h.domain, column, S(value), false, false);
    }
    // The record takes its attendant from the call row at the moment of creation, so a test that
    // clears cobjs_iu must do so before calling this. With it cleared, attendant_row is 0.
    attendant_leg record(int destination)
    {
        attendant_leg r;
        attendant_leg_create(r, call, 0);
        // The target is set directly, as if the caller had already chosen it; 0 means that no
        // target was found.
        r.target = destination;
        return r;
    }
    // Turns each posted command into text such as "66 19=caller-leg 52=false". Since this drains
    // the queue, a second call shows only newer commands.
    std::vector<std::string> commands()
    {
        std::vector<std::string> out;
        for (const auto& p : h.commands())
            out.push_back(messaging_test::describe(p));
        return out;
    }
    // What became of the call: the state the attendant entered, or the
    // service that took it over.
    std::string outcome(const attendant_leg& r)
    {
        std::vector<std::string> lines = service_test::take_lines();
        // A record whose call is 0 has let go of the call. The first line of the fake services
        // then names the taker, and "handed on" stands for a hand-over that none of them reported,
        // such as a dialled number.
        if (r.call == 0)
            return lines.empty() ? "handed on" : lines.front();
        return "state " + to_std(r.state);
    }
    bool dialled(const std::string& number, const std::string& as)
    {
        // rfind with position 0 is a starts-with test. The blank after the user name matters:
        // without it, user "4" would also match a line for user "42". The rest of the log line is
        // left open.
        for (const std::string& line : logged_lines())
            if (line.rfind("Dial number " + number + " from user " + as + " ", 0) == 0)
                return true;
        return false;
    }

    harness h;
    int caller = 0, other = 0, target = 0, desk = 0, room = 0, attendant = 0;
    int call = 0, leg = 0;
};

// A number at the extension wins, then one at the domain, then 30 seconds. Blanks around a number
// are accepted, but "20s" is not a number, so that row ends at the domain's 45.
TEST_F(AttendantActions, DelaysComeFromTheExtensionThenTheDomain)
{
    static const struct {
        const char *own, *shared, *mb_enable;
        int mailbox, no_answer;
    } rows[] = {
        { "20", "45", "", 20, 20 },
        { " 20 ", "", "", 20, 20 },
        { "", "45", "", 45, 45 },
        // Text that is no number falls through, at either level.
        { "20s", " 45\t", "", 45, 45 },
        { "", "soon", "", 30, 30 },
        { "", "", "true", 30, 30 },
        // No voice messages: no mailbox timer, the forward keeps its delay.
        { "20", "45", "false", 100000, 20 },
        { "20", "45", "fax", 100000, 20 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.own) + "|" + row.shared + "|" + row.mb_enable);
        // The same text goes into the mailbox and the no-answer setting, so one row checks both
        // functions. They part only where mb_enable rules out voice messages: 100000 against 20.
        set_account_setting(target, S("mb_timeout"), S(row.own));
        set_account_setting(target, S("cfn_timeout"), S(row.own));
        set_account_setting(target, S("mb_enable"), S(row.mb_enable));
        set_domain(domains_mb_timeout, row.shared);
        set_domain(domains_cfn_timeout, row.shared);
        EXPECT_EQ(extension_mailbox_timeout(target), row.mailbox);
        EXPECT_EQ(extension_no_answer_timeout(target), row.no_answer);
    }
    // Only an extension has a mailbox.
    EXPECT_EQ(extension_mailbox_timeout(room), 100000);
    EXPECT_EQ(extension_mailbox_timeout(0), 100000);
}

TEST_F(AttendantActions, ProceedSaysTheNameRoutesRunsOrAsksForThePin)
{
    // The verify text is compared exactly: the lower-case "false" skips saying the name, while
    // "FALSE" and an empty value do not.
    static const struct {
        const char *action, *verify;
        int destination;
        const char* result;
    } rows[] = {
        { "", "", 42, "state say_name" },
        { "", "FALSE", 42, "state say_name" },
        // Routed at once: the conference's own service takes the call, and
        // no target at all does not exist.
        { "", "false", 800, "conference dial 0 0 0 " },
        { "", "", 0, "state not_existing" },
        // Actions without a PIN run at once; these targets fail them.
        { "mailbox", "", 800, "state action_failed" },
        { "conference", "", 42, "state action_failed" },
        { "wakeup", "", 42, "state action_failed" },
        // Every other action acts on the target's account: its PIN first.
        { "hotdesk", "", 42, "state action_pin" },
        { "callreview", "", 42, "state action_pin" },
        { "whatever", "", 42, "state action_pin" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.action) + "|" + row.verify);
        set_attendant(attendants_action, row.action);
        set_attendant(attendants_verify, row.verify);
        attendant_leg r = record(row.destination == 42 ? target : row.destination == 800 ? room : 0);
        // Filled with digits beforehand so that the check below proves something: on entering the
        // PIN state the list must be empty, or old digits would mix with the typed PIN.
        r.name_matches = S("12 13");
        attendant_proceed(r);
        std::string expected = row.result;
        EXPECT_EQ(outcome(r), expected);
        if (expected == "state action_pin") {
            EXPECT_EQ(to_std(r.name_matches), "");
        }
        // The record keeps its call exactly when the result is an attendant state; a service that
        // takes the call leaves 0 behind.
        EXPECT_EQ(r.call == call, expected.rfind("state ", 0) == 0);
        // A handed-on call now belongs to another service, so the next row needs a fresh call that
        // points to the attendant again.
        if (r.call == 0)
            new_call();
    }
}

TEST_F(AttendantActions, ProceedOnAnExtensionCallHasNoAttendantSettings)
{
    set(cobjs, call, cobjs_iu, str(), false, false);
    attendant_leg r = record(target);
    // Without this precondition the test could pass as an ordinary attendant call, since empty
    // attendant settings lead to the same state.
    ASSERT_EQ(r.attendant_row, 0);
    attendant_proceed(r);
    EXPECT_EQ(outcome(r), "state say_name");
}

TEST_F(AttendantActions, HotDeskPointsTheTargetAtTheDesk)
{
    set_attendant(attendants_action, "hotdesk");
    set_attendant(attendants_parameter, "500");
    attendant_leg r = record(target);
    attendant_run_action(r);
    // The setting receives the desk's number "500" as configured, not the account id. The call
    // itself stays with the attendant, which goes on to say thanks.
    EXPECT_EQ(to_std(get_account_setting(target, S("cfr"))), "500");
    EXPECT_EQ(outcome(r), "state action_thanks");
    EXPECT_EQ(r.call, call);
}

TEST_F(AttendantActions, HotDeskWithoutAnExtensionChangesNothing)
{
    // Both ends must be extensions: the desk named by the parameter and the typed target. The last
    // row has a valid desk but a conference as target, which is why the room's setting is checked
    // too.
    static const struct {
        const char* parameter;
        bool to_room;
    } rows[] = {
        { "777", false }, // no such account
        { "800", false }, // a conference, not an extension
        { "", false },
        { "500", true },  // the typed target is no extension
    };
    set_attendant(attendants_action, "hotdesk");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.parameter);
        set_attendant(attendants_parameter, row.parameter);
        attendant_leg r = record(row.to_room ? room : target);
        attendant_run_action(r);
        EXPECT_EQ(to_std(get_account_setting(target, S("cfr"))), "");
        EXPECT_EQ(to_std(get_account_setting(room, S("cfr"))), "");
        EXPECT_EQ(outcome(r), "state action_failed");
    }
}

TEST_F(AttendantActions, MailboxTakesTheCallAsADeflection)
{
    set_attendant(attendants_action, "mailbox");
    attendant_leg r = record(target);
    attendant_run_action(r);
    // The record gives up the call, while the call row lives on with its type and account switched
    // from the attendant to the target's mailbox.
    EXPECT_EQ(r.call, 0);
    EXPECT_EQ(cell(cobjs, call, cobjs_type), "mailbox");
    EXPECT_EQ(cell(cobjs, call, cobjs_iu), std::to_string(target));
    EXPECT_EQ(take(seen()), std::vector<std::string>{ "diversion " + std::to_string(call) + " " +
                                                      std::to_string(target) + " deflection" });
    // Not the owner, the current greeting.
    EXPECT_EQ(service_test::take_lines(), std::vector<std::string>{ "mailbox dial 0 0 0 " });
}

TEST_F(AttendantActions, MailboxFailsWithoutVoiceMessages)
{
    set_attendant(attendants_action, "mailbox");
    set_account_setting(target, S("mb_enable"), S("false"));
    attendant_leg r = record(target);
    attendant_run_action(r);
    EXPECT_EQ(r.call, call);
    // On refusal the call row must still name the attendant, because the attendant goes on
    // handling the call in the failed state.
    EXPECT_EQ(cell(cobjs, call, cobjs_type), "attendant");
    EXPECT_EQ(outcome(r), "state action_failed");
}

TEST_F(AttendantActions, ConferenceOnlyForAConferenceTarget)
{
    set_attendant(attendants_action, "conference");
    attendant_leg refused = record(target);
    attendant_run_action(refused);
    EXPECT_EQ(outcome(refused), "state action_failed");

    // The refused attempt left the call with the attendant, so the second record can use the same
    // call without new_call().
    attendant_leg r = record(room);
    attendant_run_action(r);
    EXPECT_EQ(r.call, 0);
    EXPECT_EQ(cell(cobjs, call, cobjs_type), "conference");
    EXPECT_EQ(cell(cobjs, call, cobjs_iu), std::to_string(room));
    EXPECT_EQ(service_test::take_lines(), std::vector<std::string>{ "conference dial 0 0 0 " });
    EXPECT_TRUE(seen().empty());
}

TEST_F(AttendantActions, CallReviewDialsTheDomainsCodeAsTheTarget)
{
    set_attendant(attendants_action, "callreview");
    // The domain has no code yet, so there is nothing to dial and the call stays. Only after the
    // code is set does the same call go out, with the target 42 as the dialling user instead of
    // the caller 40.
    attendant_leg missing = record(target);
    attendant_run_action(missing);
    EXPECT_EQ(outcome(missing), "state action_failed");
    EXPECT_EQ(missing.call, call);

    set_domain(domains_code_play_recs, "*97");
    attendant_leg r = record(target);
    attendant_run_action(r);
    EXPECT_EQ(r.call, 0);
    EXPECT_TRUE(dialled("*97", "42"));
    EXPECT_TRUE(seen().empty());
}

TEST_F(AttendantActions, WakeUpOnlyForAnAdministrator)
{
    // The admin text is a blank-separated list of patterns matched against the caller's name: "4?
    // 9*" covers 40 but not 50, and an empty list covers nobody.
    static const struct {
        const char *admin, *code;
        int caller; // 40, 50 or 0 for an outside caller
        bool dials;
        const char* refused; // the name in the refusal line; null for no line
    } rows[] = {
        { "4? 9*", "*88", 40, true, nullptr },
        { "4? 9*", "*88", 50, false, "50" },
        { "", "*88", 40, false, "40" },
        // Without a code there is nothing to refuse: no line.
        { "4?", "", 40, false, nullptr },
        { "4?", "", 50, false, nullptr },
        // "*" matches the empty name of a caller without an extension.
        { "*", "*88", 0, false, "" },
    };
    set_attendant(attendants_action, "wakeup");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.admin) + "|" + row.code + "|" + std::to_string(row.caller));
        set_attendant(attendants_admin, row.admin);
        set_domain(domains_code_wakeup, row.code);
        new_call();
        set(legs, leg, legs_ext,
            row.caller == 0 ? str() : str_from_int(row.caller == 40 ? caller : other), false, false);
        // dialled() searches the whole log, so the "*88" line of the first row would otherwise
        // count for the rows after it.
        clear_log();
        attendant_leg r = record(target);
        attendant_run_action(r);
        EXPECT_EQ(r.call == 0, row.dials);
        EXPECT_EQ(dialled("*88", "42"), row.dials);
        if (!row.dials) {
            EXPECT_EQ(outcome(r), "state action_failed");
        }
        // The refusal line is checked apart from the state, because a missing code and a missing
        // permission both end in action_failed.
        std::vector<std::string> refusals;
        for (const std::string& line : logged_lines())
            if (line.find("permission to set up a wakeup") != std::string::npos)
                refusals.push_back(line);
        if (row.refused == nullptr)
            EXPECT_TRUE(refusals.empty());
        else
            EXPECT_EQ(refusals, std::vector<std::string>{
                                    "User " + std::string(row.refused) +
                                    " does not have the permission to set up a wakeup call" });
    }
}

TEST_F(AttendantActions, OtherActionsFail)
{
    // Action names are case-sensitive: "Hotdesk" fails although "hotdesk" is a known action.
    for (const char* action : { "", "Hotdesk", "voicemail" }) {
        SCOPED_TRACE(action);
        set_attendant(attendants_action, action);
        attendant_leg r = record(target);
        attendant_run_action(r);
        EXPECT_EQ(outcome(r), "state action_failed");
        EXPECT_EQ(r.call, call);
    }
}

TEST_F(AttendantActions, TypedNumberDialsWithTheCallersOwnRights)
{
    // The last argument marks a timer that survives cancelling. "timeout" goes away with the
    // hand-over and "max_call_duration" stays, which gives the count of 1 at the end.
    schedule_call_callback(call, 5000, S("timeout"), str(), false);
    schedule_call_callback(call, 5000, S("max_call_duration"), str(), true);
    attendant_leg r = record(0);
    // Separators are dropped before dialling: "030/123-45" goes out as 03012345.
    r.target_name = S("030/123-45");
    attendant_dial_target_name(r);
    EXPECT_EQ(r.call, 0);
    EXPECT_TRUE(dialled("03012345", "40"));
    std::vector<std::string> posted = commands();
    // Stops the test here if too few commands came, as the lines below index the first two.
    ASSERT_GE(posted.size(), 2u);
    EXPECT_EQ(posted[0], "66 19=caller-leg 52=false");
    EXPECT_EQ(posted[1].rfind("69 19=caller-leg", 0), 0u) << posted[1];
    EXPECT_NE(posted[1].find("=-512"), std::string::npos) << posted[1];
    // The kept timer outlives the hand-over.
    EXPECT_EQ(call_callback_count(), 1);
}

TEST_F(AttendantActions, TypedNumberFromOutsideDialsAsTheAttendant)
{
    set(legs, leg, legs_ext, str(), false, false);
    // The caller's leg has no extension whose rights could be used, so the number is dialled in
    // the name of the attendant, 10.
    attendant_leg r = record(0);
    r.target_name = S("0301234");
    attendant_dial_target_name(r);
    EXPECT_TRUE(dialled("0301234", "10"));
}

TEST_F(AttendantActions, FaxDetectionStopsOnAttendantCallsOnly)
{
    attendant_leg r = record(0);
    attendant_stop_fax_detection(r);
    EXPECT_EQ(commands(), std::vector<std::string>{ "66 19=caller-leg 52=false" });

    set(cobjs, call, cobjs_iu, str(), false, false);
    attendant_leg plain = record(0);
    attendant_stop_fax_detection(plain);
    EXPECT_TRUE(commands().empty());
}

TEST_F(AttendantActions, DoorOpenerResultGoesToTheGlobalLogOnly)
{
    // Different openers, so that no line folds into the one before.
    static const struct {
        // The rows sit on the edges of the 2xx range: 200 and 299 count as opened, 199 and 302 as
        // failed.
        int status;
        const char *opener, *line;
    } rows[] = {
        { 200, "40", "Door was opened by 40" },
        { 204, "41", "Door was opened by 41" },
        { 299, "42", "Door was opened by 42" },
        { 199, "43", "Door opening by 43 failed with code 199" },
        { 302, "44", "Door opening by 44 failed with code 302" },
        { 408, "45", "Door opening by 45 failed with code 408" },
    };
    // The domain's log is set to accept these lines, so that finding it empty below shows the
    // message was never sent there, not that a level filtered it out.
    set_domain_log_level(h.domain, LOG_APP, S("9"));
    set_domain_log_length(h.domain, -1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        clear_log();
        door_open_result(S(row.opener), row.status, S("<html/>"));
        const log_node* n = global_log().entries.head;
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(to_std(n->entry.text), row.line);
        EXPECT_EQ(n->entry.category, LOG_APP);
        EXPECT_EQ(n->entry.level, 5);
        EXPECT_LE(n->entry.domain, 0);
        // No second entry may follow: one result gives one line.
        EXPECT_EQ(n->next, nullptr);
        EXPECT_EQ(domain_log(h.domain).entries.head, nullptr);
    }
}

TEST_F(AttendantActions, ClearingCollectedDigitsIsLoggedForTheAccountsDomain)
{
    set_domain_log_level(h.domain, LOG_APP, S("9"));
    set_domain_log_length(h.domain, -1);
    // Leaves the domain's log empty, so its head can only be a line written by this test.
    clear_log_domain(h.domain);
    attendant_leg r = record(0);
    r.name_matches = S("12*4");
    // The account passed in decides whose domain gets the line. The digits must be logged before
    // they are cleared, as the message quotes "12*4".
    attendant_clear_collected_dtmf(r, target);
    EXPECT_EQ(to_std(r.name_matches), "");
    const log_node* n = domain_log(h.domain).entries.head;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(to_std(n->entry.text),
              "Attendant: No input for 5 seconds, clearing collected DTMF 12*4");
    EXPECT_EQ(n->entry.category, LOG_APP);
    EXPECT_EQ(n->entry.level, 6);
    EXPECT_TRUE(was_logged("Attendant: No input for 5 seconds, clearing collected DTMF 12*4"));
}

TEST_F(AttendantActions, HuntConditionOfTheTarget)
{
    int flag = h.add_account("600", "srvflags");
    int elsewhere_domain = create_row(domains, false);
    int foreign = to_int(create_user(elsewhere_domain, 0, { S("601") }, S("srvflags"), 1, 1));
    // If this creation failed, the id would be 0 and the "X" row would test the condition "0",
    // passing for the wrong reason.
    ASSERT_NE(foreign, 0);
    int busy_leg = 0;
    static const struct {
        const char* condition; // "F" the flag, "X" the other domain's flag
        bool in_call;
        const char* flag_state;
        bool met;
    } rows[] = {
        { "busy", false, "false", true },
        { "busy", true, "false", false },
        { "F", false, "true", true },
        { "F", false, "false", false },
        // Another domain's flag is not consulted: the group rings.
        { "X", false, "false", true },
        // An extension's id is no flag.
        { "E", false, "false", true },
        { "", true, "false", true },
        { "Busy", true, "false", true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.condition) + "|" + row.flag_state);
        std::string condition = row.condition;
        // Row ids exist only at run time, so the table holds letters that are replaced here. The
        // blanks around the flag's id check that they do not hinder the lookup.
        if (condition == "F")
            condition = " " + std::to_string(flag) + " ";
        else if (condition == "X")
            condition = std::to_string(foreign);
        else if (condition == "E")
            condition = std::to_string(desk);
        set_account_setting(target, S("hunt_condition"), S(condition.c_str()));
        set_flag_state(flag, row.flag_state);
        // The target's leg exists only while the rows ask for it and is reused between neighbours:
        // the "" row creates it and the "Busy" row finds it in place. It belongs to the tested
        // call itself and still makes the target busy.
        if (row.in_call && busy_leg == 0)
            busy_leg = add_leg("busy-leg", target);
        if (!row.in_call && busy_leg != 0) {
            delete_row(legs, busy_leg);
            busy_leg = 0;
        }
        attendant_leg r = record(target);
        EXPECT_EQ(attendant_hunt_condition_met(r), row.met);
    }
}

TEST_F(AttendantActions, TimersReplaceTheirTypeAndFireAfterTheirSeconds)
{
    // The handler captures nothing and writes to the static list instead, which SetUp clears and
    // TearDown's reset of the handler protects.
    set_call_callback_handler([](int c, int, const str& type, const str& argument) {
        fired().push_back(std::to_string(c) + " " + to_std(type) + " " + to_std(argument));
    });
    std::string me = std::to_string(call);
    attendant_leg r = record(0);
    // Arming a type again replaces its timer: press moves from 3 to 2 seconds with the new
    // argument, noanswer from 5 to 6. Mailbox, at 4, is left alone, so the firing times are 2000,
    // 4000 and 6000 ms.
    attendant_arm_press_timer(r, 3, S("#"));
    attendant_arm_press_timer(r, 2, S("1#"));
    attendant_arm_timer(r, 5, S("noanswer"));
    attendant_arm_timer(r, 4, S("mailbox"));
    attendant_arm_timer(r, 6, S("noanswer"));
    h.advance_ms(1999);
    EXPECT_TRUE(fired().empty());
    h.advance_ms(1);
    EXPECT_EQ(take(fired()), std::vector<std::string>{ me + " press 1#" });
    h.advance_ms(2000);
    EXPECT_EQ(take(fired()), std::vector<std::string>{ me + " mailbox " });
    // This takes the clock to 5999 ms. The replaced noanswer timer would have fired at 5000, so
    // silence here shows that it is gone.
    h.advance_ms(1999);
    EXPECT_TRUE(fired().empty());
    h.advance_ms(1);
    EXPECT_EQ(take(fired()), std::vector<std::string>{ me + " noanswer " });
    // Ten more seconds show that the timers fire once and do not repeat.
    h.advance_ms(10000);
    EXPECT_TRUE(fired().empty());
}

TEST_F(AttendantActions, PressTimerCancelsAndIgnoresAHandedOnCall)
{
    attendant_leg r = record(0);
    attendant_arm_press_timer(r, 3, S("#"));
    attendant_arm_timer(r, 3, S("timeout"));
    // A delay of 0 or less cancels the press timer and arms nothing; the "timeout" timer of the
    // same call stays, hence the count of 1.
    attendant_arm_press_timer(r, 0, S("#"));
    EXPECT_EQ(call_callback_count(), 1);
    attendant_arm_press_timer(r, -1, S("#"));
    EXPECT_EQ(call_callback_count(), 1);

    // With the call given up, arming and stopping must do nothing. The count stays 1, so neither
    // is a timer added nor is the one of the former call cancelled.
    r.call = 0;
    attendant_arm_press_timer(r, 3, S("#"));
    attendant_arm_timer(r, 3, S("timeout"));
    attendant_stop_ringing(r);
    EXPECT_EQ(call_callback_count(), 1);
}

TEST_F(AttendantActions, HugeDelayDoesNotFireAtOnce)
{
    set_call_callback_handler([](int, int, const str& type, const str&) {
        fired().push_back(to_std(type));
    });
    attendant_leg r = record(0);
    // 5,000,000 seconds are 5,000,000,000 ms, more than a 32-bit integer can hold. The timer must
    // still be pending after a minute, and the count shows it was not dropped instead.
    attendant_arm_timer(r, 5000000, S("operator"));
    h.advance_ms(60000);
    EXPECT_TRUE(fired().empty());
    EXPECT_EQ(call_callback_count(), 1);
}

TEST_F(AttendantActions, StopRingingEndsTheOtherLegsAndTheTimers)
{
    // One rung leg has an extension and the other has none; both must end, so the choice cannot
    // depend on legs_ext.
    int first = add_leg("rung-1", target);
    int second = add_leg("rung-2", 0);
    schedule_call_callback(call, 5000, S("noanswer"), str(), false);
    schedule_call_callback(call, 5000, S("max_call_duration"), str(), true);
    // Drops anything posted while the legs and timers were set up, so that the count of 486 below
    // covers only the stop.
    h.commands();
    attendant_leg r = record(target);
    attendant_stop_ringing(r);
    EXPECT_EQ(cell(legs, first, legs_state), "terminated");
    EXPECT_EQ(cell(legs, second, legs_state), "terminated");
    // The record's own leg is the caller's and must survive, or the caller would be cut off
    // together with the rung phones.
    EXPECT_NE(cell(legs, leg, legs_state), "terminated");
    EXPECT_EQ(call_callback_count(), 1);
    // Each rung leg gets its own 486. The commands are counted rather than compared in order, so
    // the test does not depend on which leg ends first.
    int busy = 0;
    for (const std::string& c : commands())
        if (c.find("486") != std::string::npos)
            busy++;
    EXPECT_EQ(busy, 2);
}

} // namespace
