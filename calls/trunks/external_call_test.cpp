/*
 * Dials numbers through make_external_call and the Extcall functions built on it, then checks
 * three outcomes: the result code, the start-dialog command posted for the server side, and the
 * rows written for the leg, the CO line and the call. Each test builds a fixture, which loads the
 * shared dial plan and one caller, then changes just the cells its case depends on and dials. The
 * hooks write into function-level lists that outlive a fixture, so its constructor empties them. A
 * started leg keeps its CO line between two dials of one test, so a second call over the same
 * trunk needs the line freed first.
 */
#include "calls/trunks/external_call.h"

#include <gtest/gtest.h>
#include <climits>
#include "calls/control/call_callbacks.h"
#include "calls/messaging/trunk_commands.h"
#include "calls/trunks/dial_plan_fixture.h"
#include "calls/trunks/extcall.h"
#include "calls/trunks/extcall_events.h"
#include "calls/trunks/trunk_hooks.h"
#include "core/amount.h"

using namespace control_test;

namespace {

// Returns the first value posted under code. A code that was not posted and one posted with an
// empty value both read as "", so comparing with "" cannot tell the two apart.
std::string field(const messaging_test::posted& p, int code)
{
    for (const auto& [c, v] : p.values)
        if (c == code)
            return v;
    return "";
}

// Subjects of the notification mails, in the order sent. The list is static so that the hook's
// lambda can reach it without a capture; it therefore carries over between tests until it is
// cleared.
std::vector<std::string>& mails()
{
    static std::vector<std::string> sent;
    return sent;
}

// Call callbacks as "type leg", for example "request-timeout 5" for leg row 5. Static for the same
// reason as mails().
std::vector<std::string>& fired()
{
    static std::vector<std::string> list;
    return list;
}

// The dial-plan fixture (tests/fixtures/dial-plans/README.md) with a call
// of extension 100 (account 1) on its leg "300", plan 1.
struct fixture {
    // Loads the plan before any row is made, then links call and leg both ways: the leg's ref
    // names the call, and the call's leg cell names the leg. Tests change these rows after
    // construction and before dialling.
    fixture()
    {
        load_dial_plan_fixture();
        mails().clear();
        fired().clear();
        trunk_status_hooks.send_notification = [](int, int, const str& subject, const str&) {
            mails().push_back(to_std(subject));
        };
        set_call_callback_handler([](int, int leg, const str& type, const str&) {
            fired().push_back(to_std(type) + " " + std::to_string(leg));
        });
        call = create_row(cobjs, false);
        set(cobjs, call, cobjs_domain, S("1"), false, false);
        set(cobjs, call, cobjs_dialplan, S("1"), false, false);
        set(cobjs, call, cobjs_type, S("extcall"), false, false);
        set(cobjs, call, cobjs_iu, S("1"), false, false);
        set(cobjs, call, cobjs_from, S("\"Ann\" <sip:100@pbx.example>"), false, false);
        set(cobjs, call, cobjs_to, S("<sip:0891234@pbx.example>"), false, false);
        leg = create_row(legs, false);
        set(legs, leg, legs_id, S("300"), false, false);
        set(legs, leg, legs_cid, S("caller@phone"), false, false);
        set(legs, leg, legs_ref, str_from_int(call), false, false);
        set(legs, leg, legs_ext, S("1"), false, false);
        set(legs, leg, legs_inbound, S("true"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        // Drops whatever the set-up itself posted or reported, so that a test sees only the
        // effects of its own dialling.
        h.commands();
        upcalls().clear();
    }
    ~fixture()
    {
        // The hooks are global and would otherwise stay in force for the next test. The rate hook
        // is cleared here too, although only some tests set it.
        trunk_status_hooks.send_notification = nullptr;
        trunk_hooks.find_rate = nullptr;
        set_call_callback_handler(nullptr);
    }
    // Dials as account 1. The default preference INT_MIN makes it a fresh call that may use every
    // entry; 50 would leave only the entries above 50.
    int dial(const char* number, int preference = INT_MIN, bool cell = false)
    {
        // make_external_call leaves new_leg alone when it makes no leg, so without this reset a
        // refused call would still show the leg of the dial before it.
        new_leg = 0;
        return make_external_call(new_leg, call, leg, 1, S(number), preference, cell);
    }
    // The start-dialog commands posted since the last look.
    std::vector<messaging_test::posted> starts()
    {
        // Taking the commands empties the harness's list, and those with a code other than 78 are
        // dropped. A second call returns only what was posted in between, so a test can also use
        // it to discard earlier starts.
        std::vector<messaging_test::posted> out;
        for (const auto& p : h.commands())
            if (p.code == 78)
                out.push_back(p);
        return out;
    }
    harness h;
    int call = 0;
    int leg = 0;
    int new_leg = 0;
};

} // namespace

TEST(ExternalCall, ATrunkCallStartsItsLegOnTheServerSide)
{
    fixture f;
    set(trunks, 9, trunks_codec_count, S("0"), false, false);
    set(trunks, 9, trunks_codecs, S("pcmu pcma"), false, false);
    set(trunks, 9, trunks_dtmf_mode, S("rfc2833"), false, false);
    set(trunks, 9, trunks_reg_user, S("b-user"), false, false);
    set(trunks, 9, trunks_reg_pass, S("b-pass"), false, false);
    set(colines, 3, colines_on, S("line"), false, false);
    set(colines, 3, colines_ov, S("3"), false, false);
    set(colines, 3, colines_oh, S("to"), false, false);
    ASSERT_EQ(f.dial("0891234"), EXTERNAL_CALL_STARTED);
    ASSERT_NE(f.new_leg, 0);
    std::vector<messaging_test::posted> sent = f.starts();
    ASSERT_EQ(sent.size(), 1u);
    const messaging_test::posted& p = sent[0];
    // The command and the new row share the Call-ID. A test that has only the posted command can
    // find the leg's row through it, as the failover test does.
    EXPECT_EQ(field(p, 19), cell(legs, f.new_leg, legs_cid));
    EXPECT_EQ(field(p, 43), "1");
    EXPECT_EQ(field(p, 146), "9");
    // "300" is the id of the caller's leg from the fixture, which ties the new leg to the one it
    // is bridged with.
    EXPECT_EQ(field(p, 90), "300");
    EXPECT_EQ(field(p, 150), "<sip:0891234@pbx.example>");
    EXPECT_EQ(field(p, 57), "\"Ann\" <sip:100@pbx.example;user=phone>");
    // The CO line's cells "line", "3" and "to" come out as ";line=3" at the end of the To value,
    // and the request URI under 150 stays without it.
    EXPECT_EQ(field(p, 144), "<sip:0891234@pbx.example;user=phone;line=3>");
    EXPECT_EQ(field(p, 92), "sip:b.example");
    EXPECT_EQ(field(p, 153), "b-user");
    EXPECT_EQ(field(p, 95), "b-pass");
    EXPECT_EQ(field(p, 27), "pcmu pcma");
    EXPECT_EQ(field(p, 28), "true");
    EXPECT_EQ(field(p, 29), "256");
    EXPECT_EQ(field(p, 47), "rfc2833");
    // Empty because the fixture's call has no referred_by; the Teams test sets one and finds it
    // under this same code.
    EXPECT_EQ(field(p, 112), "");

    EXPECT_EQ(cell(legs, f.new_leg, legs_trunk), "9");
    EXPECT_EQ(cell(legs, f.new_leg, legs_cu), "1");
    // The canonical form of the dialled number: "0891234" loses its leading 0 and gains +49. The
    // number cell below keeps it as dialled.
    EXPECT_EQ(cell(legs, f.new_leg, legs_cr), "+49891234");
    EXPECT_EQ(cell(legs, f.new_leg, legs_cl), "100");
    EXPECT_EQ(cell(legs, f.new_leg, legs_inbound), "false");
    // The preference of the entry the call left through. A later failover passes it back in as the
    // lower bound for the entries still to be tried.
    EXPECT_EQ(cell(legs, f.new_leg, legs_prio), "50");
    EXPECT_EQ(cell(legs, f.new_leg, legs_number), "0891234");
    EXPECT_EQ(cell(legs, f.new_leg, legs_to), field(p, 144));
    EXPECT_EQ(cell(legs, f.new_leg, legs_cell_leg), "");
    // The line is marked with the new leg and counts as taken from here on. Clearing this cell is
    // what frees it in the later tests.
    EXPECT_EQ(cell(colines, 3, colines_leg), std::to_string(f.new_leg));
    EXPECT_EQ(upcalls(), (std::vector<std::string>{ "stats_record_trunk_calls 9" }));
    EXPECT_EQ(cell(legs, f.new_leg, legs_cp), ""); // no billing
}

// One row per refusal or route, on the fixture's plan.
TEST(ExternalCall, WhatTheCallerAndThePlanAllow)
{
    // An empty cell leaves that setting unset, so each row differs from an ordinary call only in
    // the cells it fills. A limit of "0" allows no trunk call at all, whereas "" and "x" set no
    // limit.
    static const struct {
        const char* what;
        const char* number;
        const char* euse;
        const char* priority;
        const char* plan_dnc;
        const char* max_trunk_calls;
        int result;
        const char* trunk; // the new leg's, "" for no leg
    } rows[] = {
        { "mailbox-only extension", "0891234", "mailbox", "", "", "", EXTERNAL_CALL_FORBIDDEN, "" },
        { "mailbox-only extension, emergency", "0891234", "mailbox", "911", "", "", EXTERNAL_CALL_STARTED, "9" },
        { "on the user's list", "0301234", "", "", "", "", EXTERNAL_CALL_USER_DNC, "" },
        { "on the user's list, plan without checks", "0301234", "", "", "false", "", EXTERNAL_CALL_STARTED, "9" },
        { "on the domain's list", "0401234", "", "", "", "", EXTERNAL_CALL_DOMAIN_DNC, "" },
        { "forbidden destination", "09001234", "", "", "", "", EXTERNAL_CALL_FORBIDDEN, "" },
        { "at the trunk call limit", "0891234", "", "", "", "0", EXTERNAL_CALL_FORBIDDEN, "" },
        { "at the limit, emergency", "0891234", "", "911", "", "0", EXTERNAL_CALL_STARTED, "9" },
        { "the limit counts for extensions too", "101", "", "", "", "0", EXTERNAL_CALL_FORBIDDEN, "" },
        { "limit stored as text", "0891234", "", "", "", "x", EXTERNAL_CALL_STARTED, "9" },
        { "nothing matches", "5551234", "", "", "", "", EXTERNAL_CALL_NOTHING, "" },
        { "an extension without registrations", "101", "", "", "", "", EXTERNAL_CALL_UNREACHABLE, "" },
        { "loopback to another domain", "040123456", "", "", "", "", EXTERNAL_CALL_STARTED, "lo" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fixture f;
        set(extensions, 1, extensions_euse, S(r.euse), false, false);
        set(cobjs, f.call, cobjs_priority, S(r.priority), false, false);
        set(dial_plan, 1, dial_plan_dnc, S(r.plan_dnc), false, false);
        set(domains, 1, domains_max_trunk_calls, S(r.max_trunk_calls), false, false);
        // The address book holds canonical numbers, so the dialled "0301234" has to become
        // "+49301234" before it can match. The user cell makes this entry the caller's own.
        int user_book = create_row(adrbook, false);
        set(adrbook, user_book, adrbook_domain, S("1"), false, false);
        set(adrbook, user_book, adrbook_user, S("1"), false, false);
        set(adrbook, user_book, adrbook_number, S("+49301234"), false, false);
        set(adrbook, user_book, adrbook_dnc, S("true"), false, false);
        // Without a user the entry belongs to the whole domain. Its number sits in the mobile
        // cell, so the row "on the domain's list" also shows that this column is searched:
        // "0401234" matches "+49401234".
        int domain_book = create_row(adrbook, false);
        set(adrbook, domain_book, adrbook_domain, S("1"), false, false);
        set(adrbook, domain_book, adrbook_mobile, S("+49401234"), false, false);
        set(adrbook, domain_book, adrbook_dnc, S("true"), false, false);
        EXPECT_EQ(f.dial(r.number), r.result);
        // dial() has set new_leg to 0 beforehand, so 0 means no leg was made and is compared as
        // "". This catches a refusal that leaves a leg behind.
        EXPECT_EQ(f.new_leg == 0 ? std::string() : cell(legs, f.new_leg, legs_trunk), r.trunk);
        clear_table(adrbook);
    }
}

TEST(ExternalCall, LoopbackLegsStayInTheSystem)
{
    fixture f;
    ASSERT_EQ(f.dial("040123456"), EXTERNAL_CALL_STARTED);
    std::vector<messaging_test::posted> sent = f.starts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(field(sent[0], 146), "0");
    // "040123456" is sent to the other domain in canonical form, +4940123456, while the row's cell
    // checked below keeps what was dialled.
    EXPECT_EQ(field(sent[0], 150), "<sip:+4940123456@other.example;user=phone>");
    EXPECT_EQ(field(sent[0], 92), "sip:loopback");
    EXPECT_EQ(field(sent[0], 93), "\"100\" <sip:100@pbx.example>");
    EXPECT_EQ(cell(legs, f.new_leg, legs_trunk), "lo");
    EXPECT_EQ(cell(legs, f.new_leg, legs_cr), "040123456");
    EXPECT_TRUE(upcalls().empty()); // no trunk statistics
    // A loopback call needs no carrier line, so all three lines must still be free afterwards.
    for (int line = 1; line <= 3; line++)
        EXPECT_EQ(cell(colines, line, colines_leg), "");
}

// A Teams number goes to the domain's Teams trunk as it was dialled,
// before the plan and the limit.
TEST(ExternalCall, TeamsNumbersGoToTheTeamsTrunk)
{
    fixture f;
    set(trunks, 7, trunks_teams, S("true"), false, false);
    set(domains, 1, domains_max_trunk_calls, S("0"), false, false);
    set(cobjs, f.call, cobjs_referred_by, S("<sip:200@pbx.example>"), false, false);
    set(colines, 1, colines_leg, S("1"), false, false); // trunk 7's outbound line is busy
    set(colines, 2, colines_type, S(""), false, false);
    // The domain's limit is "0", which would forbid any call that goes through the plan. That this
    // one starts proves that the Teams route is taken before the limit is looked at.
    ASSERT_EQ(f.dial("+4930555;x;x-m=abc"), EXTERNAL_CALL_STARTED);
    std::vector<messaging_test::posted> sent = f.starts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(field(sent[0], 146), "7");
    EXPECT_EQ(field(sent[0], 150), "+4930555;x;x-m=abc");
    EXPECT_EQ(field(sent[0], 144), "+4930555;x;x-m=abc");
    EXPECT_EQ(field(sent[0], 112), "<sip:200@pbx.example>");
    // No plan entry was used, so there is no preference to note and the cell reads 0.
    EXPECT_EQ(cell(legs, f.new_leg, legs_prio), "0");
    EXPECT_EQ(cell(legs, f.new_leg, legs_to), "+4930555;x;x-m=abc");
    // An empty x-m value is no Teams number: the plan decides.
    EXPECT_EQ(f.dial("+4930555;x;x-m="), EXTERNAL_CALL_FORBIDDEN);
}

// A CO-line failure counts as a 500 of the trunk: without a failover
// policy the call cannot start, with one the next entry is tried and the
// trunk's failure is mailed.
TEST(ExternalCall, NoFreeLineFailsOverWhereTheTrunkAllows)
{
    fixture f;
    set(colines, 1, colines_leg, S("56"), false, false);
    set(trunks, 9, trunks_status, S("401"), false, false);
    EXPECT_EQ(f.dial("0044123456"), EXTERNAL_CALL_UNREACHABLE);
    EXPECT_EQ(mails(), (std::vector<std::string>{ "CO-line allocation failed on trunk Carrier A" }));
    mails().clear();
    set(trunks, 7, trunks_failover, S("always"), false, false);
    set(trunks, 7, trunks_send_email, S(""), false, false);
    // Row 7 (preference 50) fails, row 8 (60, the same trunk) too, then
    // nothing is left.
    EXPECT_EQ(f.dial("0044123456"), EXTERNAL_CALL_NOTHING);
    // The whole list is compared: one failure mail for each of the two entries tried, and no
    // further mail about the CO-line allocation.
    EXPECT_EQ(mails(), (std::vector<std::string>{ "trunk_fail_subj1 Carrier A@pbx.example trunk_fail_subj2 500",
                                                 "trunk_fail_subj1 Carrier A@pbx.example trunk_fail_subj2 500" }));
    EXPECT_TRUE(f.starts().empty());
}

TEST(ExternalCall, RatesTimersAndCellLegs)
{
    fixture f;
    set(domains, 1, domains_bill_plan, S("1"), false, false);
    // The hook gives a connection fee of 0.02 and a price of 0.03 per 60 seconds, so a caller
    // needs 0.05 to start. The price is written with a spare zero to show that it is stored
    // normalised.
    trunk_hooks.find_rate = [](int, bool, const str&, amount& connect, int& interval, amount& price,
                               str& name) {
        connect = amount_parse(S("0.02"));
        price = amount_parse(S("0.030"));
        interval = 60;
        name = S("national");
        return true;
    };
    set(users, 1, users_credit, S("0.04"), false, false);
    // 0.04 is less than 0.02 + 0.03, so the call is refused. The next try has exactly 0.05, which
    // is enough: the credit may equal the sum.
    EXPECT_EQ(f.dial("0891234"), EXTERNAL_CALL_NO_CREDIT);
    set(users, 1, users_credit, S("0.050"), false, false);
    set(trunks, 9, trunks_request_timeout, S("30"), false, false);
    ASSERT_EQ(f.dial("0891234", INT_MIN, true), EXTERNAL_CALL_STARTED);
    EXPECT_EQ(cell(legs, f.new_leg, legs_cp), "0.03"); // normalised
    EXPECT_EQ(cell(legs, f.new_leg, legs_cd), "60");
    EXPECT_EQ(cell(legs, f.new_leg, legs_cc), "0.02");
    EXPECT_EQ(cell(legs, f.new_leg, legs_cn), "0.02");
    EXPECT_EQ(cell(legs, f.new_leg, legs_rate), "national");
    EXPECT_EQ(cell(legs, f.new_leg, legs_cell_leg), "alerting");
    EXPECT_TRUE(was_logged("Setting request timeout to 30"));
    // The timeout is 30 seconds, or 30000 ms: nothing may fire at 29999, and the callback must
    // come with the next millisecond.
    f.h.advance_ms(29999);
    EXPECT_TRUE(fired().empty());
    f.h.advance_ms(1);
    // The callback names the caller's leg, not the new trunk leg whose request timed out.
    EXPECT_EQ(fired(), (std::vector<std::string>{ "request-timeout " + std::to_string(f.leg) }));
    trunk_hooks.find_rate = nullptr;
    // The domain still has a billing plan but no rate can be found, so the call is refused instead
    // of going out free. The line is still held by the call before, yet the answer is about the
    // rate, which is settled before a line is sought.
    EXPECT_EQ(f.dial("0891234"), EXTERNAL_CALL_NO_RATE);
}

// The destination's user part goes to the carrier: only a number does.
TEST(ExternalCall, DestinationsThatAreNoNumberAreNotDialled)
{
    // Only the user part is judged: ";user=phone" behind the host is accepted, while ";maddr=" in
    // front of the "@" is not. "%3e" is an escaped ">" and fails on its percent sign, "a" fails as
    // a letter, and "*67" passes because a star may be dialled.
    static const struct {
        const char* replacement;
        int result;
    } rows[] = {
        { "sip:\\1@\\r;user=phone", EXTERNAL_CALL_STARTED },
        { "sip:\\1;maddr=evil.example@\\r", EXTERNAL_CALL_NOTHING },
        { "sip:\\1%3e@\\r", EXTERNAL_CALL_NOTHING },
        { "sip:a\\1@\\r", EXTERNAL_CALL_NOTHING },
        { "sip:*67\\1@\\r", EXTERNAL_CALL_STARTED },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.replacement);
        fixture f;
        set(trunks, 9, trunks_status, S("401"), false, false);
        set(dial_plan_entry, 8, dial_plan_entry_replacement, S(r.replacement), false, false);
        // With 50 as the bound only entries above it are tried, which leads to row 8 at 60, the
        // one whose replacement was just set. If its destination is refused, nothing is left and
        // the result is 1.
        EXPECT_EQ(f.dial("0044123456", 50), r.result);
    }
    fixture f;
    set(trunks, 7, trunks_teams, S("true"), false, false);
    // A Teams number bypasses the plan's replacement, so it needs a check of its own. A ">" would
    // close the address early, and a line break would begin a new header.
    EXPECT_EQ(f.dial("+4930555;x;x-m=a>b"), EXTERNAL_CALL_NOTHING);
    EXPECT_EQ(f.dial("+4930555\r\nX:1;x;x-m=ab"), EXTERNAL_CALL_NOTHING);
}

// The Extcall's answers to the results.
TEST(ExternalCall, TheExtcallEntersTheStateOfTheResult)
{
    fixture f;
    extcall r;
    extcall_leg_create(r, f.call, 0);
    extcall_dial_number(r, S("0891234"));
    EXPECT_EQ(to_std(r.state), "noise");
    EXPECT_EQ(to_std(r.number), "0891234");
    extcall_leg_destroy(r);
    // Read from the call's row after the record has been let go: the state has to be kept there,
    // since a later event builds a new record for the same call.
    EXPECT_EQ(cell(cobjs, f.call, cobjs_is), "noise");
    EXPECT_EQ(cell(cobjs, f.call, cobjs_dialplan), "1");

    // Nothing to call: 404 before the call is answered, "notallowed" after.
    fixture g;
    // The record is used again for another call, which is allowed because each extcall_leg_create
    // is paired with an extcall_leg_destroy before the next one. From here on only the newest
    // fixture's rows are looked at.
    extcall_leg_create(r, g.call, 0);
    extcall_dial_number(r, S("5551234"));
    extcall_leg_destroy(r);
    EXPECT_EQ(cell(legs, g.leg, legs_state), "terminated");
    fixture k;
    set(cobjs, k.call, cobjs_state, S("connected"), false, false);
    // The call's state "connected" marks the caller as answered. A final 404 can no longer be sent
    // then, so the Extcall goes to a state instead.
    extcall_leg_create(r, k.call, 0);
    extcall_dial_number(r, S("5551234"));
    EXPECT_EQ(to_std(r.state), "notallowed");
    extcall_leg_destroy(r);
}

// A trunk leg's failure: the policy's failover tries the plan's next entry
// (and mails once), otherwise the further numbers, otherwise the call ends
// with the far end's code.
TEST(ExternalCall, FailedTrunkLegsFailOverByThePolicy)
{
    // "only_5xx" moves on after 503 but not after 486, and "except_busy" does not move on after
    // 486 either, since that is the busy code. In the last row the policy again refuses, but a
    // second number is waiting, so the call goes on with that.
    static const struct {
        const char* policy;
        int code;
        const char* more; // further numbers
        int legs;         // trunk legs started in all
        size_t mails;
        const char* state; // the call's "sc" and whether it ended
        bool ended;
    } rows[] = {
        { "only_5xx", 503, "", 2, 1, "503", false },
        { "only_5xx", 486, "", 1, 0, "486", true },
        { "except_busy", 486, "", 1, 0, "486", true },
        // The further number instead; trunk 9's free line is the failed
        // call's, a 500 of its own that moves on to trunk 7 (and mails).
        { "only_5xx", 486, "0301234", 2, 1, "486", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.policy) + " " + std::to_string(r.code) + " " + r.more);
        fixture f;
        set(trunks, 9, trunks_failover, S(r.policy), false, false);
        set(cobjs, f.call, cobjs_i3, S((std::string("0891234 ") + r.more).c_str()), false, false);
        // Replaces the list written just above, which would end in a blank when there is no
        // further number.
        if (*r.more == 0)
            set(cobjs, f.call, cobjs_i3, S("0891234"), false, false);
        extcall e;
        extcall_leg_create(e, f.call, 0);
        extcall_dial_number(e, S("0891234"));
        extcall_leg_destroy(e);
        std::vector<messaging_test::posted> first = f.starts();
        ASSERT_EQ(first.size(), 1u);
        // The leg is found by the Call-ID of its command and given the id "77", because
        // extcall_on_failed names the failed leg by its id.
        int failed = find_row(legs, legs_cid.name, S(field(first[0], 19).c_str()));
        set(legs, failed, legs_id, S("77"), false, false);
        // Cleared after the first dial, so that only the mails caused by the failure are counted.
        // The starts were already taken above for the same reason.
        mails().clear();
        extcall_leg_create(e, f.call, 0);
        extcall_on_failed(e, r.code, S("Refused"), S("77"));
        extcall_leg_destroy(e);
        std::vector<messaging_test::posted> more = f.starts();
        EXPECT_EQ(1 + more.size(), static_cast<size_t>(r.legs));
        EXPECT_EQ(mails().size(), r.mails);
        // The code of the failed leg is noted on the call even when another leg is started and the
        // call goes on.
        EXPECT_EQ(cell(cobjs, f.call, cobjs_sc), r.state);
        EXPECT_EQ(cell(legs, f.leg, legs_state) == "terminated", r.ended);
        if (r.legs == 2 && *r.more == 0) {
            // Row 7 shares row 6's preference and comes next.
            EXPECT_EQ(field(more[0], 146), "7");
            // The entry is remembered and not just its preference: rows 6 and 7 both have 50, so a
            // bound on the preference alone would skip row 7 after row 6 or could not tell where
            // to resume.
            EXPECT_EQ(trunk_leg_entry(find_row(legs, legs_cid.name, S(field(more[0], 19).c_str()))), 7);
        }
    }
}

// A trunk that names its script lets the script decide every header.
TEST(ExternalCall, AScriptedTrunkTakesTheScriptsHeaders)
{
    fixture f;
    set(users, 1, users_ani, S("+4930555100"), false, false);
    set(trunks, 9, trunks_code, S("carrier.js"), false, false);
    set(trunks, 9, trunks_hf, S("<sip:never@template>"), false, false);
    // The script is handed the caller's number, here the account's ANI, and the dialled user part.
    // It answers with pairs of a name and a value: "From" and "URI" set those headers, "other"
    // adds a whole header line, and the name "ignored" has no effect.
    call_hooks.js_trunk_headers = [](int, int, int, bool, const str&, const str& number, const str&,
                                     const str& user, std::vector<str_pair>& out) {
        out.push_back({ S("From"), S("<sip:script@carrier>") });
        out.push_back({ S("URI"), S("sip:") + user + S("@script.example") });
        out.push_back({ S("other"), S("X-Number: ") + number });
        out.push_back({ S("ignored"), S("x") });
    };
    ASSERT_EQ(f.dial("0891234"), EXTERNAL_CALL_STARTED);
    std::vector<messaging_test::posted> sent = f.starts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(field(sent[0], 57), "<sip:script@carrier>");
    // The script gave a bare URI; the angle brackets are added before it is posted.
    EXPECT_EQ(field(sent[0], 150), "<sip:0891234@script.example>");
    EXPECT_EQ(field(sent[0], 155), "X-Number: +4930555100");
    // No To from the script: the dialled destination, so the INVITE can go.
    EXPECT_EQ(field(sent[0], 144), "<sip:0891234@b.example;user=phone>");
    // The fixture's destructor does not clear this hook, so the test does it itself.
    call_hooks.js_trunk_headers = nullptr;
}

// Kept as they are: the credit check reserves nothing, so two calls that
// each find enough credit both go out, whatever they cost together; and
// "{request-uri}" makes the dialled user part canonical once more, so a
// replacement that drops the trunk prefix reads as a local number.
TEST(ExternalCall, CreditIsNotReservedAndTheRequestUriIsCanonicalAgain)
{
    fixture f;
    set(domains, 1, domains_bill_plan, S("1"), false, false);
    trunk_hooks.find_rate = [](int, bool, const str&, amount& connect, int& interval, amount& price,
                               str& name) {
        connect = amount_parse(S("0.02"));
        price = amount_parse(S("0.03"));
        interval = 60;
        name = S("national");
        return true;
    };
    set(users, 1, users_credit, S("0.05"), false, false);
    EXPECT_EQ(f.dial("0891234"), EXTERNAL_CALL_STARTED);
    set(colines, 3, colines_leg, S(""), false, false); // the line comes free again
    // Each call needs 0.02 + 0.03 = 0.05 and the credit is 0.05. The second passes as well, since
    // the first has taken nothing off, although together they need 0.10.
    EXPECT_EQ(f.dial("0891234"), EXTERNAL_CALL_STARTED);
    trunk_hooks.find_rate = nullptr;
    set(domains, 1, domains_bill_plan, S(""), false, false);

    set(trunks, 9, trunks_hru, S("{request-uri}"), false, false);
    set(colines, 3, colines_leg, S(""), false, false);
    // Discards the starts of the two billed calls, so that index 0 below is the call dialled next.
    f.starts();
    ASSERT_EQ(f.dial("0891234"), EXTERNAL_CALL_STARTED); // row 6 keeps the "0"
    EXPECT_EQ(field(f.starts()[0], 150), "<sip:0891234@b.example;user=phone>");
    set(dial_plan_entry, 6, dial_plan_entry_replacement, S("*"), false, false);
    set(colines, 3, colines_leg, S(""), false, false);
    ASSERT_EQ(f.dial("0891234"), EXTERNAL_CALL_STARTED); // "891234" is local to Berlin
    // The replacement drops the 0 and leaves "891234". Without a trunk prefix this is taken as a
    // number within area code 30, so it goes out as 030891234 and no longer as 0891234.
    EXPECT_EQ(field(f.starts()[0], 150), "<sip:030891234@b.example;user=phone>");
}
