// The attendant's forwarding steps on call control's harness: the other
// attendant units run for real, the services that take a call over are
// the service registry's double, and schedules and service flags are real
// rows on the virtual clock, so each test reads what became of the call,
// its legs, the posted commands and the dialled number.
#include "features/attendant/attendant_calls.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/dialling.h"
#include "calls/control/service_test_util.h"
#include "core/phone_number.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/extension_checks.h"

namespace {

using namespace control_test;
using lines = std::vector<std::string>;

// The hook that fills this list is a plain function with no access to the fixture, so the list
// lives in a function-local static. It outlasts a single test, which is why SetUp clears it.
lines& asked()
{
    static lines list;
    return list;
}
void ask(const std::string& line) { asked().push_back(line); }

// Takes the place of the mailbox_set_diversion hook and only notes its arguments. A line such as
// "diversion 1 2 user-busy" gives the call, the account and the reason as the code under test
// passed them; the call itself is left untouched.
void record_diversion(int call, int account, const str& reason)
{
    ask("diversion " + std::to_string(call) + " " + std::to_string(account) + " " +
        to_std(reason));
}

// Every test starts with extensions 100, 101 and 102 and one attendant call whose caller leg, on
// port 31, belongs to 100. By convention 101 is the destination the call was meant for and 102 the
// number it is forwarded to.
class AttendantForwarding : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The three types that can take over a call in these tests get a double, which writes one
        // line per dial handler run. service_test::take_lines() then shows who received the call
        // and with which arguments.
        service_test::install_fake_services(
            { CALL_TYPE_ATTENDANT, CALL_TYPE_EXTCALL, CALL_TYPE_MAILBOX });
        // The hook table is global. It is first put back to its defaults, so a hook set by an
        // earlier test cannot linger, and only then is the Diversion hook replaced.
        dial_service_hooks = dial_service_defaults();
        dial_service_hooks.mailbox_set_diversion = record_diversion;
        clear_table(srvflags);
        asked().clear();
        caller = h.add_extension("100");
        target = h.add_extension("101");
        other = h.add_extension("102");
        call = h.add_call("fw@host");
        set(cobjs, call, cobjs_type, S("attendant"), false, false);
        leg = create_leg(true, S("31"), S("fw@host"), S("<sip:100@pbx.example>"),
                         S("<sip:101@pbx.example>"), call, false);
        set(legs, leg, legs_ext, str_from_int(caller), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        // Throws away what building the call and its leg posted, so that posted() shows only the
        // commands of the test body.
        h.commands();
    }
    void TearDown() override
    {
        // Without this the global table would go on pointing at record_diversion after the test.
        dial_service_hooks = dial_service_defaults();
    }

    // A record of the call with the destination and state.
    void open(attendant_leg& r, int destination, const char* state = "")
    {
        attendant_leg_create(r, call, 0);
        // Target and state are written straight into the record. A test can thus begin in any
        // state without attendant_set_state running for it.
        r.target = destination;
        r.state = S(state);
    }
    void close(attendant_leg& r)
    {
        // Detaches the record before it is destroyed, just as the code under test does when it
        // hands a call over. The call object stays usable for the next record or table row.
        r.call = 0;
        attendant_leg_destroy(r);
    }
    // An account number is a row of the users table; the extension's own settings sit in another
    // row, whose number is in users_id. Using the account number directly as the extensions row
    // would write to the wrong place.
    void ext_set(int account, const table_column& c, const char* v)
    {
        set(extensions, to_int(get(users, account, users_id)), c, S(v), false, false);
    }
    void domain_set(const table_column& c, const char* v)
    {
        set(domains, h.domain, c, S(v), false, false);
    }
    // The legs ended ("port code reason") and the music stops ("music
    // port step") posted since the last look.
    lines posted()
    {
        lines out;
        for (const auto& p : h.commands()) {
            // Copied into a map so that fields can be looked up by number. operator[] yields an
            // empty string for a field the command lacks, so the tests below need no separate
            // check for presence.
            std::map<int, std::string> f(p.values.begin(), p.values.end());
            // Commands that do not fit are dropped: a 65 with no code in field 136, and a 69 with
            // something in field 82. A refused call therefore reads "31 482 Loop Detected", and
            // the music stop posted with step -512 reads "music 31 -512".
            if (p.code == 65 && !f[136].empty())
                out.push_back(f[19] + " " + f[136] + " " + f[137]);
            else if (p.code == 69 && f[82].empty())
                out.push_back("music " + f[19] + " " + f[80]);
        }
        return out;
    }
    // Reading also empties the list, so each look covers only the requests since the one before.
    // Some tests call it and ignore the result just to start afresh.
    lines take_asked()
    {
        lines out;
        out.swap(asked());
        return out;
    }

    // GoogleTest builds a new fixture object for each test, so the harness and the row numbers
    // below are never carried from one test to the next.
    harness h;
    int caller = 0, target = 0, other = 0;
    int call = 0, leg = 0;
};

// The domain's log is a linked list guarded by log_mutex. The texts are copied while the lock is
// held, so the result stays valid after the unlock whatever happens to the list.
std::vector<std::string> domain_lines(int domain)
{
    std::vector<std::string> out;
    mutex_lock(log_mutex, "domain_lines", 1);
    for (const log_node* n = domain_log(domain).entries.head; n != nullptr; n = n->next)
        out.push_back(to_std(n->entry.text));
    mutex_unlock(log_mutex, "domain_lines", 2);
    return out;
}

// Only an entry equal to the whole line counts; a line that merely contains the text does not.
bool has_line(const std::vector<std::string>& list, const std::string& line)
{
    return std::find(list.begin(), list.end(), line) != list.end();
}

// --- forward rules ------------------------------------------------------------

TEST_F(AttendantForwarding, ForwardRuleByCallerClassFlagAndSchedule)
{
    int flag = h.add_account("900", "srvflags");
    // Created in the harness's domain and then moved by rewriting users_domain. The account exists
    // and is a flag, so the domain comparison in forward_condition_met is the one thing that sets
    // it apart from flag 900.
    int far_flag = h.add_account("901", "srvflags");
    int far_domain = create_row(domains, false);
    set(users, far_flag, users_domain, str_from_int(far_domain), false, false);
    // Its legs_ext is left empty, and that alone makes forward_condition_met treat the caller as
    // external. The fixture's leg carries extension 100 there and counts as internal.
    int trunk_leg = create_leg(true, S("33"), S("tr@host"), S("<sip:+4930@pbx.example>"),
                               S("<sip:101@pbx.example>"), call, false);
    // A rule names a flag by its account row, not by its dialled name, so the text is built from
    // the row number and not from "900".
    std::string own = std::to_string(flag), far = std::to_string(far_flag);
    // The virtual clock starts on Sunday 2026-03-01, 12:00 UTC.
    const std::string sunday_open = R"("days":["","","","","","","00:00-24:00"])";
    // Slot 0 is Monday and slot 6 Sunday. rule_schedule_applies moves slot i to (i + 1) % 7, so
    // Sunday's 6 lands in hours[0] and Monday's 0 in hours[1]. On the clock's Sunday this rule
    // therefore finds an empty day.
    const std::string monday_open = R"("days":["00:00-24:00","","","","","",""])";
    const std::string holiday = R"("holidays":"3/1/2026")";
    // The rows with six, eight or no days expect true for "specify" and "specify2" alike, because
    // rule_schedule_applies returns before it looks at the schedule or at invert. The two caller
    // class mismatches expect false with an empty rule, since the class is tested first.
    const struct {
        const char* what;
        bool internal_caller;
        const char* caller_class;
        std::string rule;
        // Matters only to the rows whose rule names flag 900: "false" lets the forward apply and
        // "true" stops it.
        const char* flag_answer; // the state of flag 900
        bool want;
    } rows[] = {
        { "internal class, trunk caller", false, "internal", "", "false", false },
        { "external class, extension caller", true, "external", "", "false", false },
        { "internal class, extension caller", true, "internal", "", "false", true },
        { "external class, trunk caller", false, "external", "", "false", true },
        { "other class restricts nothing", false, "all", "", "false", true },
        { "no JSON", true, "", "not json", "false", true },
        { "no selected", true, "", "{}", "false", true },
        { "empty selected", true, "", R"({"selected":""})", "false", true },
        { "selected not a string", true, "", R"({"selected":5})", "false", true },
        { "own flag not set", true, "", "{\"selected\":\"" + own + "\"}", "false", true },
        { "own flag set", true, "", "{\"selected\":\"" + own + "\"}", "true", false },
        { "another domain's flag", true, "", "{\"selected\":\"" + far + "\"}", "true", true },
        { "no such account", true, "", R"({"selected":"4711"})", "true", true },
        { "specify on an open Sunday", true, "", R"({"selected":"specify",)" + sunday_open + "}",
          "false", true },
        { "specify on a Sunday holiday", true, "",
          R"({"selected":"specify",)" + sunday_open + "," + holiday + "}", "false", false },
        { "specify2 on a Sunday holiday", true, "",
          R"({"selected":"specify2",)" + sunday_open + "," + holiday + "}", "false", true },
        { "specify2 within the hours", true, "", R"({"selected":"specify2",)" + sunday_open + "}",
          "false", false },
        { "specify with only Monday open", true, "",
          R"({"selected":"specify",)" + monday_open + "}", "false", false },
        { "specify2 with only Monday open", true, "",
          R"({"selected":"specify2",)" + monday_open + "}", "false", true },
        { "six days", true, "", R"({"selected":"specify","days":["","","","","",""]})", "false",
          true },
        { "eight days", true, "", R"({"selected":"specify2","days":["","","","","","","",""]})",
          "false", true },
        { "no days", true, "", R"({"selected":"specify"})", "false", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        set(srvflags, to_int(get(users, flag, users_id)), srvflags_state, S(r.flag_answer), false,
            false);
        // Set, so that reading it would turn the rule off.
        set(srvflags, to_int(get(users, far_flag, users_id)), srvflags_state, S("true"), false,
            false);
        bool got = forward_condition_met(h.domain, target, from_std(r.rule),
                                         r.internal_caller ? leg : trunk_leg, S(r.caller_class));
        EXPECT_EQ(got, r.want);
    }
}

// Monday-first "days" reach the schedule Sunday first, with the holidays;
// "specify" forwards within the hours, "specify2" outside them. The
// virtual clock stands on Sunday 2026-03-01 12:00 (GMT).
TEST_F(AttendantForwarding, ForwardRuleHandsTheScheduleItsHours)
{
    for (const char* selected : { "specify", "specify2" }) {
        // Each selection meets seven open days with two holiday lists, 14 cases. "specify" must
        // hold in exactly one of them and "specify2" in the other 13, so a day shifted by one slot
        // shows up at once.
        for (int open_day = 0; open_day < 7; open_day++) {
            for (const char* holidays : { "12/24 12/25", "12/24 3/1" }) {
                SCOPED_TRACE(std::string(selected) + " day " + std::to_string(open_day) + " " +
                             holidays);
                std::string days;
                for (int i = 0; i < 7; i++)
                    days += std::string(i == 0 ? "" : ",") + (i == open_day ? "\"08:00-17:00\"" : "\"\"");
                std::string rule = std::string(R"({"selected":")") + selected + R"(","days":[)" +
                                   days + R"(],"holidays":")" + holidays + "\"}";
                // Noon lies inside 08:00-17:00, so the hours are met when the open day is slot 6,
                // Sunday, and the holiday list does not contain 3/1, the clock's date.
                bool within = open_day == 6 && std::string(holidays) == "12/24 12/25";
                bool want = std::string(selected) == "specify" ? within : !within;
                EXPECT_EQ(forward_condition_met(h.domain, target, from_std(rule), leg, S("")), want);
            }
        }
    }
}

// --- the mailbox prefix ---------------------------------------------------------

TEST_F(AttendantForwarding, MailboxPrefixFindsTheMailboxAndGreeting)
{
    int box17 = h.add_extension("17");
    int box2 = h.add_extension("2");
    // Extension 18 has its mailbox switched off and is refused, while 19 with "fax" is still
    // accepted: mailbox_takes_calls turns down the value "false" and no other.
    int closed = h.add_extension("18");
    int fax = h.add_extension("19");
    // No extension, so it has no mailbox to fall back on. Dialling the bare prefix from it must
    // give 0, whereas extension 100 reaches its own mailbox.
    int attendant = h.add_account("700", "attendants");
    ext_set(closed, extensions_mb_enable, "false");
    ext_set(fax, extensions_mb_enable, "fax");
    domain_set(domains_mb_prefix, "8");
    // The row numbers are known only at run time, so caller and want are indexes into the two
    // arrays below. Traced for "817**3*9": the prefix 8 goes, "17**3*9" splits into 17, 3 and 9,
    // the first is the mailbox, the second the greeting, and the third is ignored. In "817*x" the
    // greeting text is no number and gives 0.
    static const struct {
        const char* dialled;
        int caller; // 1: the extension 100, 2: the attendant
        int want;   // 1..4: 17, 2, 100, 19
        int greeting;
    } rows[] = {
        { "817*2", 0, 1, 2 },
        { "817**3*9", 0, 1, 3 },
        { "817*x", 0, 1, 0 },
        { "817", 1, 1, 0 },
        // A leading "*" is skipped: the number after it is the mailbox.
        { "8*2", 1, 2, 0 },
        { "8**2", 0, 2, 0 },
        { "8", 1, 3, 0 },
        { "8*", 1, 3, 0 },
        { "8", 0, 0, 0 },
        { "8", 2, 0, 0 },
        { "818", 0, 0, 0 },
        { "819", 0, 4, 0 },
        { "899", 0, 0, 0 },
        { "917", 0, 0, 0 },
        { "", 1, 0, 0 },
    };
    const int callers[] = { 0, caller, attendant };
    const int wants[] = { 0, box17, box2, caller, fax };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.dialled) + " from " + std::to_string(r.caller));
        // A value no row expects. It shows that the function writes the greeting even when it
        // returns 0, so a caller never goes on with an old one.
        int greeting = 99;
        EXPECT_EQ(dial_mailbox_prefix(h.domain, S(r.dialled), greeting, callers[r.caller]),
                  wants[r.want]);
        EXPECT_EQ(greeting, r.greeting);
    }
}

TEST_F(AttendantForwarding, MailboxPrefixNeedsAPrefixAndNoExternalVoicemail)
{
    // The mailbox exists, so the zeros below come from the prefix and voicemail settings and not
    // from an unknown number.
    h.add_extension("17");
    // The notice is written at level 7, to the domain's log as well as the global one. The
    // domain's level has to reach that far for domain_lines to find it.
    set_domain_log_level(h.domain, LOG_APP, S("9"));
    set_domain_log_length(h.domain, -1);
    int greeting = 99;
    EXPECT_EQ(dial_mailbox_prefix(h.domain, S("17"), greeting, caller), 0);
    EXPECT_EQ(greeting, 0);
    domain_set(domains_mb_prefix, "8");
    domain_set(domains_voicemail, "sip:vm@voicemail.example");
    greeting = 99;
    // With the domain's own mailboxes in use this would be mailbox 17 with greeting 2. The
    // external voicemail setting is read once the prefix matches and before the rest is split, so
    // nothing of the number is used.
    EXPECT_EQ(dial_mailbox_prefix(h.domain, S("817*2"), greeting, caller), 0);
    EXPECT_EQ(greeting, 0);
    const std::string line = "Mailbox prefix ignored because external voicemail in use";
    EXPECT_TRUE(was_logged(line));
    EXPECT_TRUE(has_line(domain_lines(h.domain), line));
    // The domain's numbers that merely start like the prefix stay quiet.
    clear_log();
    // The prefix is compared before the voicemail setting is read, so 917 leaves at the first test
    // and never gets to the notice. Swapping the two checks would log the line for every number
    // dialled.
    EXPECT_EQ(dial_mailbox_prefix(h.domain, S("917"), greeting, caller), 0);
    EXPECT_FALSE(was_logged(line));
    log_delete_domain(h.domain);
}

// Call control asks the prefix through its hook: a dialled "8..." that is
// no account becomes a call to that mailbox with its greeting.
TEST_F(AttendantForwarding, DialNumberReachesMailboxesThroughThePrefix)
{
    int box17 = h.add_extension("17");
    domain_set(domains_mb_prefix, "8");
    // Set after SetUp has restored the defaults, so dial_number runs the real prefix function
    // here; TearDown takes it out again.
    dial_service_hooks.dial_mailbox_prefix = dial_mailbox_prefix;
    const struct {
        const char* number;
        int mailbox;
        // The double's line: the type that took the call, then its dial handler's arguments. In
        // "mailbox dial 0 2 0 " the second number is the greeting, and the blank at the end
        // precedes an empty last text. No extension 2 exists in this test, so "8*2" finds no
        // mailbox and goes out as an ordinary external number.
        const char* handler;
    } rows[] = {
        { "817*2", box17, "mailbox dial 0 2 0 " },
        { "8", caller, "mailbox dial 0 0 0 " },
        { "8*2", 0, "extcall dial 0 0 0 8*2" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        set(cobjs, call, cobjs_loop, S("0"), false, false);
        set(cobjs, call, cobjs_type, S("attendant"), false, false);
        // The external row does not read the list itself, so it is emptied at the start of each
        // row to keep the rows independent.
        take_asked();
        dial_number(caller, 0, call, S(r.number));
        EXPECT_EQ(service_test::take_lines(), lines{ r.handler });
        if (r.mailbox != 0) {
            EXPECT_EQ(cell(cobjs, call, cobjs_iu), std::to_string(r.mailbox));
            EXPECT_EQ(take_asked(), lines{ "diversion " + std::to_string(call) + " " +
                                           std::to_string(r.mailbox) + " unconditional" });
        }
    }
}

// --- redirection --------------------------------------------------------------------

TEST_F(AttendantForwarding, RedirectToTheTargetItselfIsRefused)
{
    // Two timers that differ in their last argument, the one that marks a timer as kept. The
    // redirect cancels with false and so removes the first and spares the second, which leaves the
    // count of 1 checked below.
    schedule_call_callback(call, 30000, S("noanswer"), S(""), false);
    schedule_leg_callback(call, leg, 60000, S("tocrg"), S("true"), true);
    attendant_leg r;
    open(r, target, "ringing");
    // 101 resolves to the record's own target. The given reason "no-answer" is dropped: the
    // refusal goes through attendant_destination_unavailable, which is where the "unavailable"
    // below comes from.
    attendant_redirect(r, S("101"), S("no-answer"));
    // Refused as unavailable: the target's own mailbox takes the call.
    EXPECT_TRUE(was_logged("Cannot redirect to myself"));
    EXPECT_EQ(r.call, 0);
    EXPECT_EQ(take_asked(), lines{ "diversion " + std::to_string(call) + " " +
                                   std::to_string(target) + " unavailable" });
    EXPECT_EQ(service_test::take_lines(), lines{ "mailbox dial 0 0 0 " });
    // The ring timers went; the charging tick of the caller's leg stays.
    EXPECT_EQ(call_callback_count(), 1);
    // The loop counter stands at 1 although no number was dialled, so a refused redirect uses up
    // part of the limit as well.
    EXPECT_EQ(cell(cobjs, call, cobjs_loop), "1");
    close(r);
}

// The forward is dialled on behalf of the forwarding extension, with the
// reason given reaching the Diversion as it is.
TEST_F(AttendantForwarding, RedirectDialsTheNumberForTheTarget)
{
    const char* reasons[] = { "unconditional", "user-busy", "no-answer", "out-of-service",
                              "unavailable", "unknown", "deflection" };
    // Dialling 102 by name finds it through its alias row, and that row number is handed to the
    // dial handler next to the account.
    int alias = find_row(user_alias, user_alias_name.name, S("102"));
    for (const char* reason : reasons) {
        SCOPED_TRACE(reason);
        set(cobjs, call, cobjs_loop, S("0"), false, false);
        clear_log();
        attendant_leg r;
        open(r, target, "ringing");
        attendant_redirect(r, S("102"), S(reason));
        EXPECT_EQ(r.call, 0);
        EXPECT_EQ(take_asked(), (lines{ "diversion " + std::to_string(call) + " " +
                                        std::to_string(target) + " " + reason }));
        EXPECT_EQ(service_test::take_lines(),
                  lines{ "attendant dial " + std::to_string(other) + " 0 " +
                         std::to_string(alias) + " " });
        EXPECT_TRUE(was_logged("Attendant: Redirect to 102"));
        // The place for the dial plan is empty here, so the expected text ends with a blank that
        // has to stay.
        EXPECT_TRUE(was_logged("Dial number 102 from user 101 and dial plan "));
        lines sent = posted();
        // Stops the test before sent[0] is read from an empty vector. The music stop must be the
        // very first command, since the caller's audio has to end before the next owner starts its
        // own.
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0], "music 31 -512");
        close(r);
    }
    // Without a reason the Diversion is left as it was.
    attendant_leg r;
    open(r, target, "busy");
    // With an empty reason the hook is not called at all, although the record has a target that
    // could be named.
    attendant_redirect(r, S("102"), S(""));
    EXPECT_TRUE(take_asked().empty());
    close(r);
}

TEST_F(AttendantForwarding, RedirectToAnExternalNumber)
{
    const char* raw = "(030) 123-45";
    std::string normalised = to_std(normalize_phone_number(h.domain, S(raw)));
    // The expected number comes from the same function the redirect uses. This makes sure it
    // really removed the punctuation; otherwise the comparison below would also hold for a number
    // dialled raw.
    ASSERT_EQ(normalised.find_first_of("()- "), std::string::npos);
    // While ringing the caller first hears the redirect prompt; the
    // number waits in the record.
    for (const char* state : { "ringing", "ring_redirect" }) {
        SCOPED_TRACE(state);
        attendant_leg r;
        open(r, target, state);
        attendant_redirect(r, S(raw), S("no-answer"));
        // The redirect returned before its handover, so the record still owns the call. The number
        // is kept as it was given, because it is normalised only on the path that dials.
        EXPECT_EQ(r.call, call);
        EXPECT_EQ(to_std(r.redirect_number), raw);
        EXPECT_EQ(to_std(r.state), "redirecting");
        EXPECT_TRUE(take_asked().empty());
        EXPECT_TRUE(was_logged(std::string("Attendant: Redirecting to external number ") + raw));
        EXPECT_TRUE(service_test::take_lines().empty());
        close(r);
    }
    // In any other state it is dialled at once, normalised, to the trunks.
    attendant_leg r;
    open(r, target, "busy");
    attendant_redirect(r, S(raw), S("user-busy"));
    EXPECT_EQ(r.call, 0);
    EXPECT_EQ(service_test::take_lines(), lines{ "extcall dial 0 0 0 " + normalised });
    // The call stays on 101's account although the number is external: the forward is placed on
    // behalf of the extension that ordered it.
    EXPECT_EQ(cell(cobjs, call, cobjs_iu), std::to_string(target));
    close(r);

    // Without a destination (an auto attendant's night number) the external
    // number is no redirect to itself, and no Diversion names nobody.
    set(cobjs, call, cobjs_loop, S("0"), false, false);
    // Discards the "user-busy" Diversion of the redirect above, which was not read there.
    take_asked();
    // find_account gives 0 for an external number and the target is 0 too. Without the account !=
    // 0 test in attendant_redirect the two would look equal and the forward would be refused as
    // one to itself.
    open(r, 0, "welcome");
    attendant_redirect(r, S(raw), S("unconditional"));
    EXPECT_TRUE(take_asked().empty());
    EXPECT_EQ(service_test::take_lines(), lines{ "extcall dial 0 0 0 " + normalised });
    close(r);
}

TEST_F(AttendantForwarding, RedirectEndsTheCallBeyondTheLoopLimit)
{
    set(cobjs, call, cobjs_loop, S("11"), false, false);
    attendant_leg r;
    open(r, target, "ringing");
    attendant_redirect(r, S("102"), S("no-answer"));
    EXPECT_TRUE(take_asked().empty());
    EXPECT_TRUE(service_test::take_lines().empty());
    // The list holds this entry alone, with no music stop: the limit is checked before timers,
    // audio or Diversion are touched.
    EXPECT_EQ(posted(), lines{ "31 482 Loop Detected" });
    close(r);
}

// --- the mailbox and dialled numbers ------------------------------------------------

TEST_F(AttendantForwarding, SendToMailboxHandsTheCallOver)
{
    attendant_leg r;
    open(r, target, "ringing");
    // Greeting 2 comes back as the second number of the mailbox's dial line below, and the reason
    // is passed on unchanged.
    attendant_send_to_mailbox(r, S("user-busy"), 2);
    EXPECT_EQ(r.call, 0);
    EXPECT_EQ(take_asked(), lines{ "diversion " + std::to_string(call) + " " +
                                   std::to_string(target) + " user-busy" });
    EXPECT_EQ(service_test::take_lines(), lines{ "mailbox dial 0 2 0 " });
    EXPECT_EQ(cell(cobjs, call, cobjs_type), "mailbox");
    EXPECT_EQ(cell(cobjs, call, cobjs_iu), std::to_string(target));
    close(r);

    // A blind-transferred caller goes back to the transferor instead,
    // which has no phone registered here either: its own mailbox, not the
    // target's, takes the call.
    int transferor = h.add_extension("103");
    set(cobjs, call, cobjs_type, S("attendant"), false, false);
    set(cobjs, call, cobjs_iu, S(""), false, false);
    open(r, target, "ringing");
    r.transferred_by = S("103");
    // transferred_by is tested before anything else, so neither the target's extension nor the
    // reason "no-answer" is written to the call. The "unavailable" below belongs to the attempt to
    // reach 103.
    attendant_send_to_mailbox(r, S("no-answer"), 0);
    EXPECT_EQ(r.call, 0);
    EXPECT_EQ(take_asked(), lines{ "diversion " + std::to_string(call) + " " +
                                   std::to_string(transferor) + " unavailable" });
    EXPECT_EQ(service_test::take_lines(), lines{ "mailbox dial 0 0 0 " });
    EXPECT_EQ(cell(cobjs, call, cobjs_iu), std::to_string(transferor));
    close(r);
}

TEST_F(AttendantForwarding, ConnectNumberRoutesWhatTheCallerDialled)
{
    int resident = h.add_extension("105");
    ext_set(resident, extensions_euse, "resident");
    int box17 = h.add_extension("17");
    domain_set(domains_mb_prefix, "8");
    // The domain's log is opened wide, so the residential line missing from it at the end means
    // that it was not sent there, not that the level held it back.
    set_domain_log_level(h.domain, LOG_APP, S("9"));
    set_domain_log_length(h.domain, -1);
    auto diversion = [&](int account, const char* reason) {
        return lines{ "diversion " + std::to_string(call) + " " + std::to_string(account) + " " +
                      reason };
    };
    // Neither extension has a phone registered: the one that is rung
    // ("ia" names it) and the residential line that is not both end in
    // their mailbox as unavailable.
    const struct {
        const char* number;
        int target;
        lines asks;
        lines services;
        int rung;
        const char* state; // the record's state when the attendant kept the call
    } rows[] = {
        { "102", other, diversion(other, "unavailable"), { "mailbox dial 0 0 0 " }, other, "" },
        { "555", 0, {}, {}, 0, "not_existing" },
        { "105", resident, diversion(resident, "unavailable"), { "mailbox dial 0 0 0 " }, 0, "" },
        { "817*2", box17, diversion(box17, "unconditional"), { "mailbox dial 0 2 0 " }, 0, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        set(cobjs, call, cobjs_type, S("attendant"), false, false);
        set(cobjs, call, cobjs_ia, str(), false, false);
        attendant_leg record;
        // Opened on 101, which no row dials, so the target checked below must have been replaced
        // by attendant_connect_number.
        open(record, target, "say_name");
        attendant_connect_number(record, S(r.number));
        EXPECT_EQ(record.target, r.target);
        EXPECT_EQ(take_asked(), r.asks);
        EXPECT_EQ(service_test::take_lines(), r.services);
        EXPECT_EQ(cell(cobjs, call, cobjs_ia), r.rung != 0 ? std::to_string(r.rung) : "");
        // An empty state in the table means that the call was handed over. The record must have
        // let go of the call in exactly those rows.
        EXPECT_EQ(record.call == 0, *r.state == '\0');
        if (record.call != 0) {
            EXPECT_EQ(to_std(record.state), r.state);
        }
        // The caller's music stops first.
        lines sent = posted();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0], "music 31 -512");
        close(record);
    }
    // The residential line goes to the global log only.
    EXPECT_TRUE(was_logged("Extension 105 is a residential"));
    EXPECT_FALSE(has_line(domain_lines(h.domain), "Extension 105 is a residential"));
    log_delete_domain(h.domain);
}

TEST_F(AttendantForwarding, NumberIsTheCallersOwnExtension)
{
    int trunk_leg = create_leg(true, S("33"), S("tr@host"), S("<sip:+4930@pbx.example>"),
                               S("<sip:101@pbx.example>"), call, false);
    // A trunk caller has no extension and counts as 0, and a number that names no account gives 0
    // as well. The caller != 0 test keeps those two from matching, which the last row covers.
    const struct {
        bool from_extension;
        const char* number;
        bool want;
    } rows[] = {
        { true, "100", true }, { true, "101", false }, { true, "999", false },
        { true, "", false },   { false, "100", false }, { false, "", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.number) + (r.from_extension ? " extension" : " trunk"));
        attendant_leg record;
        // Passes the leg explicitly, unlike open(), because the answer depends on which leg the
        // record stands for.
        attendant_leg_create(record, call, r.from_extension ? leg : trunk_leg);
        EXPECT_EQ(attendant_number_is_caller(record, S(r.number)), r.want);
        close(record);
    }
}

// --- failed attempts and cell phones -------------------------------------------------

TEST_F(AttendantForwarding, FailCallByCallState)
{
    int attendant = h.add_account("700", "attendants");
    int transferor = h.add_extension("103");
    // state: the record's state after; a returned caller has the
    // transferor as its new target.
    const struct {
        const char* call_state;
        bool auto_attendant;
        const char* transferred_by;
        // A null pointer marks the rows in which the caller goes back to the transferor; these
        // check the handover instead of a state. The rows that hang up keep "ringing", since
        // ending the call does not change the record's state.
        const char* state;
        bool hung_up;
    } rows[] = {
        { "alerting", false, "", "ringing", true },
        { "idle", false, "", "ringing", true },
        { "", false, "", "ringing", true },
        { "connected", false, "", "no_answer", false },
        { "holding", false, "", "no_answer", false },
        { "onhold", false, "", "no_answer", false },
        { "alerting", true, "", "no_answer", false },
        // The transferor has no phone here: it is unavailable, so its
        // mailbox takes the call and the target's phone stops ringing.
        { "alerting", false, "103", nullptr, false },
        { "connected", true, "103", nullptr, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.call_state) + (r.auto_attendant ? " attendant" : "") + " " +
                     r.transferred_by);
        // Legs that an earlier row ended would still belong to the call. Each row starts with an
        // empty table and points the call at its new caller leg.
        clear_table(legs);
        leg = create_leg(true, S("31"), S("fw@host"), S("<sip:100@pbx.example>"),
                         S("<sip:101@pbx.example>"), call, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        int ringing = create_leg(false, S("32"), S("out@host"), S("<sip:100@pbx.example>"),
                                 S("<sip:101@pbx.example>"), call, false);
        set(cobjs, call, cobjs_state, S(r.call_state), false, false);
        set(cobjs, call, cobjs_type, S("attendant"), false, false);
        set(cobjs, call, cobjs_iu, r.auto_attendant ? str_from_int(attendant) : str(), false,
            false);
        h.commands();
        attendant_leg record;
        // The call's state and account are written before this line because the record takes its
        // attendant_row from the call when it is created, and attendant_fail_call looks only at
        // that field.
        open(record, target, "ringing");
        record.transferred_by = S(r.transferred_by);
        attendant_fail_call(record, S("no_answer"), 408, S("Request Timeout"));
        if (r.state != nullptr) {
            EXPECT_EQ(to_std(record.state), r.state);
        } else {
            EXPECT_EQ(record.call, 0);
            EXPECT_EQ(cell(cobjs, call, cobjs_iu), std::to_string(transferor));
            EXPECT_EQ(service_test::take_lines(), lines{ "mailbox dial 0 0 0 " });
            take_asked();
        }
        lines want;
        // The other legs end before the caller's, so the order in want matters. A returned caller
        // adds nothing, which leaves want empty and the comparison without effect; the ringing
        // leg's "terminated" state is what covers those rows.
        if (*r.transferred_by == '\0')
            want.push_back("32 486 Busy Here");
        if (r.hung_up)
            want.push_back("31 408 Request Timeout");
        lines sent = posted();
        // Only the leading entries are compared, as more commands may follow. std::min keeps the
        // end iterator inside sent when fewer came than expected, so the row fails by comparison
        // and does not read past the end.
        EXPECT_EQ(lines(sent.begin(), sent.begin() + std::min(sent.size(), want.size())), want);
        EXPECT_EQ(cell(legs, ringing, legs_state), "terminated");
        close(record);
    }
}

// Until the trunk side places calls, no trunk leg starts: the number is
// kept for the prompts and the state stays.
TEST_F(AttendantForwarding, DialCellPhoneWithoutATrunkLeg)
{
    // The empty state is the telling case: attendant_dial_cell_phone fills it in only once a leg
    // exists, so it must still be empty after a failed attempt. "ringing" would be kept either
    // way.
    for (const char* state : { "", "ringing" }) {
        SCOPED_TRACE(state);
        upcalls().clear();
        attendant_leg record;
        open(record, target, state);
        int before = count(legs, legs_ref.name, str_from_int(call));
        // The number is stored before the attempt, which is why it survives the failure. The
        // extension on the leg, the call statistics and the dialog state come after the early
        // return and must not happen.
        EXPECT_FALSE(attendant_dial_cell_phone(record, S("+4930123")));
        EXPECT_EQ(to_std(record.redirect_number), "+4930123");
        EXPECT_EQ(to_std(record.state), state);
        EXPECT_EQ(count(legs, legs_ref.name, str_from_int(call)), before);
        EXPECT_TRUE(upcalls().empty());
        close(record);
    }
}

} // namespace
