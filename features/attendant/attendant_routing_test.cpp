// Routing a caller to its destination over real rows: the extension checks,
// the registrar's contacts, call waiting and the SPAM score decide as they
// would in a call, the attendant's other units run for real, and what
// became of the call is read back from the legs and their start-dialog
// commands, the armed timers, the call object's columns, the log, the
// mailbox diversions and the service registry's double.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "calls/control/admission.h"
#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/dialling.h"
#include "calls/control/ring_melodies.h"
#include "calls/control/service_test_util.h"
#include "features/attendant/attendant_calls.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/extension_checks.h"

namespace {

using namespace control_test;

// Holds the diversions noted during the current case. The hook that fills it is a plain function
// with no fixture to write to, so the list is static and outlives each test. SetUp() empties it,
// and outcome() reads it without emptying it.
std::vector<std::string>& did()
{
    static std::vector<std::string> lines;
    return lines;
}
void note(const std::string& line) { did().push_back(line); }

// A manual service flag's state, as a user's toggle leaves it.
void set_flag_state(int flag, const char* state)
{
    set(srvflags, to_int(get(users, flag, users_id)), srvflags_state, S(state), false, false);
}

// The voicemail and no-answer times of the target, with lengths that tell
// the two apart.
const char* const MAILBOX_SECONDS = "40";
const char* const NO_ANSWER_SECONDS = "25";

// Noted, then written as dialling writes it: the hunt members' Diversion
// comes from it.
void record_diversion(int call, int account, const str& reason)
{
    // The note is taken at the moment of the call, so it stays on record even if the call's
    // diversion column is emptied again before the test looks.
    note("diversion " + to_std(reason));
    // The default is fetched afresh instead of going through dial_service_hooks, because that hook
    // now points at this very function and the call would recurse without end.
    dial_service_defaults().mailbox_set_diversion(call, account, reason);
}

// Gives the first value posted under the code, or an empty string when there is none. An absent
// field and an empty one therefore look the same to a test that expects "".
std::string field(const messaging_test::posted& p, int code)
{
    for (const auto& [c, v] : p.values)
        if (c == code)
            return v;
    return "";
}

// A case runs in a fixed order: SetUp() builds the rows, the test changes them, route() runs the
// attendant once, and starts() and outcome() read what it left. Table tests call SetUp() and
// TearDown() themselves for every row, on top of the calls gtest makes, so both must bear being
// run repeatedly, and SetUp() also without a TearDown() before it.
class Routing : public ::testing::Test {
public:
    void SetUp() override
    {
        // The old harness has to be gone before the next one is built. Assigning alone would
        // construct the new one first and destroy the old one afterwards, so the two would
        // overlap.
        h.reset();
        h = std::make_unique<harness>();
        // The tests add rows to these tables directly, and a leftover registration or push token
        // would add a leg to the next case.
        for (table* t : { &registrations, &fcmregs, &cells, &autocallback, &adrbook, &srvflags })
            clear_table(*t);
        did().clear();
        service_test::install_fake_services();
        // All hooks go back to their defaults before the one replacement is put in, so nothing a
        // former case installed carries over.
        dial_service_hooks = dial_service_defaults();
        dial_service_hooks.mailbox_set_diversion = record_diversion;
        // The two names differ so that a test can read from the melody alone whether the routing
        // took the caller for internal or external.
        ring_melody_hooks.default_melody = [](bool internal) {
            return S(internal ? "internal-tone" : "external-tone");
        };
        caller = h->add_extension("100");
        target = h->add_extension("101");
        ext_set(target, "mb_timeout", MAILBOX_SECONDS);
        ext_set(target, "cfn_timeout", NO_ANSWER_SECONDS);
        call = h->add_call("routing@host", "\"Alice\" <sip:100@pbx.example>", "<sip:101@pbx.example>");
        set(cobjs, call, cobjs_type, S("attendant"), false, false);
        // The "7" given here identifies the caller's side in the posted commands: outcome()
        // matches it in field 19, and the start commands of new legs carry it in field 90. The leg
        // also gets the extension of the caller, which makes the call internal until
        // outside_caller() takes it away.
        caller_leg = create_leg(true, S("7"), S("caller@host"), S("\"Alice\" <sip:100@pbx.example>"),
                                S("<sip:101@pbx.example>"), call, false);
        set(legs, caller_leg, legs_ext, str_from_int(caller), false, false);
        set(legs, caller_leg, legs_ppi, S("<sip:100@pbx.example>"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(caller_leg), false, false);
        // The result is dropped on purpose: it takes away whatever the set-up posted, so that the
        // commands route() collects come from the routing alone.
        h->commands();
    }
    void TearDown() override
    {
        // The hook tables are globals and outlive the fixture, so they are restored here or the
        // next test in the process would run with these replacements.
        dial_service_hooks = dial_service_defaults();
        ring_melody_hooks = ring_melody_calls();
        clear_call_services();
    }

    // A caller from outside: the leg has no extension.
    void outside_caller(const char* score, bool trunk)
    {
        set(legs, caller_leg, legs_ext, str(), false, false);
        set(cobjs, call, cobjs_score, S(score), false, false);
        // With a trunk the call counts as coming in from a line, which the "all" policy acts on
        // even with an empty score. Without it only the score sets the caller apart.
        if (trunk)
            set(legs, caller_leg, legs_trunk, S("3"), false, false);
    }
    int registration(int account, const char* contact, const char* call_id = nullptr)
    {
        // Without a call id the row number makes one, such as "reg4@phone" for row 4, so two
        // phones of an account never share an id. A test passes its own id to tie the registration
        // to a push token of the same value.
        int r = create_row(registrations, false);
        std::string id = call_id != nullptr ? call_id : "reg" + std::to_string(r) + "@phone";
        set(registrations, r, registrations_domain, str_from_int(h->domain), false, false);
        set(registrations, r, registrations_tuser, str_from_int(account), false, false);
        set(registrations, r, registrations_fuser, str_from_int(account), false, false);
        set(registrations, r, registrations_contact, S(contact), false, false);
        set(registrations, r, registrations_callid, from_std(id), false, false);
        set(registrations, r, registrations_socket, S("udp:1"), false, false);
        return r;
    }
    int token(int account, const char* value)
    {
        int t = create_row(fcmregs, false);
        set(fcmregs, t, fcmregs_token, S(value), false, false);
        set(fcmregs, t, fcmregs_user, str_from_int(account), false, false);
        return t;
    }
    // The cell phone always belongs to the current target, so a test that changes the target has
    // to do so before adding one.
    int cell_row(const char* number, const char* out = "")
    {
        int c = create_row(cells, false);
        set(cells, c, cells_user, str_from_int(target), false, false);
        set(cells, c, cells_number, S(number), false, false);
        set(cells, c, cells_out, S(out), false, false);
        return c;
    }
    // For set-ups that need an extension without phones: the loop registers a phone before it runs
    // the set-up, and this takes it away again.
    void clear_registrations() { clear_table(registrations); }
    void ext_set(int account, const char* column, const char* value)
    {
        set_account_setting(account, S(column), S(value));
    }

    // Runs the routing to the target; record.call tells whether the
    // attendant let go of the call.
    void route(int to = -1, int alias = 0)
    {
        // The record is made anew from the call on each run. SetUp() does not reset it, so until
        // route() has run it still describes the case before.
        attendant_leg_create(record, call, 0);
        // Only a negative number stands for the default target. Zero is passed on as it is, which
        // lets route(0) try a call that has no destination.
        record.target = to < 0 ? target : to;
        record.dialled_alias = alias;
        attendant_connect_destination(record);
        // This replaces the commands of an earlier run, so starts() and outcome() speak of the
        // latest routing only.
        sent = h->commands();
    }
    // The start-dialog commands posted, in order.
    std::vector<messaging_test::posted> starts() const
    {
        std::vector<messaging_test::posted> out;
        for (const auto& p : sent)
            if (p.code == 78)
                out.push_back(p);
        return out;
    }
    // What became of the call, in this order: the timers armed ("arm type
    // seconds"), the mailbox diversions, the services that took the call
    // over, the final answer to the caller ("answer code reason") and the
    // state the attendant kept it in.
    std::vector<std::string> outcome() const
    {
        // Call this once per run: take_lines() hands over the lines of the service doubles, so a
        // second call would miss them. The groups are joined in a fixed order and not by time, so
        // the list does not show whether a timer was armed before a diversion was set.
        std::vector<std::string> out;
        for (const std::string& line : armed_callbacks(call))
            out.push_back("arm " + line);
        out.insert(out.end(), did().begin(), did().end());
        for (const std::string& line : service_test::take_lines())
            out.push_back(line);
        // The codes are compared as text, which gives the right order as long as they have three
        // digits: "486" passes, "180" does not, and a missing field is "" and fails too. Field 19
        // keeps out answers sent to legs other than the caller's.
        for (const auto& p : sent)
            if (p.code == 65 && field(p, 136) >= "300" && field(p, 19) == "7")
                out.push_back("answer " + field(p, 136) + " " + field(p, 137));
        // Once a service has taken the call over, record.call is 0 and the record's state means
        // nothing, so it is left out. This is why the mailbox and forward cases expect no "state"
        // line.
        if (record.call != 0 && !string_is_empty(record.state))
            out.push_back("state " + to_std(record.state));
        return out;
    }
    // A manual service flag of the domain, off.
    int service_flag()
    {
        // The account number is fixed, so a case needing a flag asks for it once and keeps the id.
        // That id is what the extension's settings refer to and what set_flag_state() uses to find
        // the flag's own row.
        return h->add_account("77", "srvflags");
    }
    // Legs of the call besides the caller's.
    int new_legs() const { return count(legs, legs_ref.name, str_from_int(call)) - 1; }

    std::unique_ptr<harness> h;
    // These are row ids, made new by each SetUp(). The set-ups may point target elsewhere, for
    // example at the caller, and route() reads it only when it runs.
    int caller = 0, target = 0, call = 0, caller_leg = 0;
    attendant_leg record;
    std::vector<messaging_test::posted> sent;
};

// Every contact must get a leg of its own and a push token one more. The row with one phone and
// one token thus expects two start commands, and "findapp" wins over "noise" although a desk phone
// is ringing as well.
TEST_F(Routing, RingsEveryRegistrationWithTheCallerAsFrom)
{
    static const struct {
        int registrations;
        bool app_token;
        std::vector<std::string> did;
    } rows[] = {
        { 1, false, { "arm mailbox 40", "state noise" } },
        { 2, false, { "arm mailbox 40", "state noise" } },
        // A sleeping app is woken by push: the caller hears the app search->
        { 1, true, { "arm mailbox 40", "state findapp" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.registrations) + (row.app_token ? " + app" : ""));
        // gtest has already run SetUp() once before the body, but each row needs a fresh call and
        // empty tables, or the phones of the row before would ring too.
        SetUp();
        std::vector<std::string> contacts;
        for (int i = 0; i < row.registrations; i++) {
            // The port sets the contacts apart: two registrations give 5070 and 5071, so a leg
            // sent twice to the same phone would show.
            contacts.push_back("<sip:101@127.0.0.1:" + std::to_string(5070 + i) + ">");
            registration(target, contacts.back().c_str());
        }
        if (row.app_token)
            token(target, "TOKEN");
        route();
        EXPECT_EQ(outcome(), row.did);
        std::vector<messaging_test::posted> legs_started = starts();
        ASSERT_EQ(legs_started.size(), contacts.size() + (row.app_token ? 1 : 0));
        for (size_t i = 0; i < legs_started.size(); i++) {
            SCOPED_TRACE(i);
            const auto& p = legs_started[i];
            EXPECT_EQ(field(p, 57), "\"Alice\" <sip:100@pbx.example>"); // "id": the caller as is
            EXPECT_EQ(field(p, 144), "\"101\" <sip:101@pbx.example>");
            EXPECT_EQ(field(p, 90), "7");
            // The legs come in the order the phones were registered, with the push leg last. With
            // one contact, index 0 is the phone and index 1 the app.
            if (i < contacts.size()) {
                EXPECT_EQ(field(p, 150), contacts[i]);
                EXPECT_EQ(field(p, 5), "internal-tone");
            } else {
                EXPECT_EQ(field(p, 132), "fcm:TOKEN");
            }
        }
        // Each start command has to have its row in the legs table, so the two counts must agree.
        EXPECT_EQ(new_legs(), static_cast<int>(legs_started.size()));
        // The music of an earlier state stops before anything else.
        ASSERT_FALSE(sent.empty());
        EXPECT_NE(sent[0].code, 78);
        EXPECT_EQ(cell(cobjs, call, cobjs_state), "alerting");
        EXPECT_EQ(cell(cobjs, call, cobjs_ia), std::to_string(target));
        EXPECT_EQ(cell(cobjs, call, cobjs_melody), "internal-tone");
        EXPECT_EQ(cell(cobjs, call, cobjs_dialplan), std::to_string(account_dial_plan(target)));
        // The caller is stored on the called extension in full, display name included, so that a
        // later call return knows whom to dial.
        EXPECT_EQ(to_std(get_account_setting(target, S("call_return"))),
                  "\"Alice\" <sip:100@pbx.example>");
        EXPECT_EQ(record.call, call); // the attendant keeps the call
        TearDown();
    }
}

TEST_F(Routing, IdentitiesOfTheNewLegs)
{
    registration(target, "<sip:101@127.0.0.1:5070>");
    // Dialled through an alias with its own text: the alias is the To,
    // the text its display; an outside caller gets the external tone.
    int alias = create_row(user_alias, false);
    set(user_alias, alias, user_alias_name, S("7001"), false, false);
    set(user_alias, alias, user_alias_text, S("Front \"desk\""), false, false);
    set(user_alias, alias, user_alias_domain, str_from_int(h->domain), false, false);
    set(user_alias, alias, user_alias_user, str_from_int(target), false, false);
    // With no extension on the leg the caller counts as external, although the addresses still
    // name 100. The empty score and missing trunk keep the screening out of this case.
    outside_caller("", false);
    set(legs, caller_leg, legs_sec, S("true"), false, false);
    // The extension's own melody must be empty here, otherwise it would be sent in place of the
    // external default.
    ext_set(target, "melody", "");
    route(-1, alias);
    ASSERT_EQ(starts().size(), 1u);
    // The quotes inside the alias text have to be escaped, or the display name would end after the
    // word Front. The user part is 7001 and not 101, as the caller dialled the alias.
    EXPECT_EQ(field(starts()[0], 144), "\"Front \\\"desk\\\"\" <sip:7001@pbx.example>");
    EXPECT_EQ(field(starts()[0], 127), "true");
    EXPECT_EQ(field(starts()[0], 5), "external-tone");

    // "id" shows the caller as the called extension's address book knows it.
    SetUp();
    registration(target, "<sip:101@127.0.0.1:5070>");
    // Neither SetUp() nor TearDown() touches this hook, so the test keeps the old value and puts
    // the real lookup in for one run.
    auto saved_book = admission_hooks.find_address_book_entry;
    admission_hooks.find_address_book_entry = find_address_book_entry;
    int entry = create_row(adrbook, false);
    set(adrbook, entry, adrbook_user, str_from_int(target), false, false);
    set(adrbook, entry, adrbook_domain, str_from_int(h->domain), false, false);
    set(adrbook, entry, adrbook_number, S("100"), false, false);
    set(adrbook, entry, adrbook_first, S("Boss"), false, false);
    route();
    // Restored before the first ASSERT, because a failing ASSERT leaves the test body at once and
    // the hook would then stay changed for the tests that follow.
    admission_hooks.find_address_book_entry = saved_book;
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_EQ(field(starts()[0], 57), "\"Boss\" <sip:100@pbx.example>");

    // The extension's own melody wins over a default, and a restricted
    // caller stays anonymous on the legs while the call keeps its "clip".
    SetUp();
    registration(target, "<sip:101@127.0.0.1:5070>");
    ext_set(target, "melody", "bells");
    set(cobjs, call, cobjs_clip, S("true"), false, false);
    route();
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_EQ(field(starts()[0], 5), "bells");
    // The real number must not reach the called phone, so only the word anonymous is looked for.
    // The check on "clip" below shows that hiding the caller on the legs does not use up the
    // call's own mark.
    EXPECT_EQ(field(starts()[0], 57).find("anonymous") != std::string::npos, true);
    EXPECT_EQ(cell(cobjs, call, cobjs_clip), "true");
}

TEST_F(Routing, RulesThatEndTheAttemptBeforeAnyPhoneRings)
{
    struct row {
        const char* name;
        // Takes the fixture as an argument because it runs later, after SetUp() and the phone's
        // registration, when the row ids it needs exist. It can therefore also undo that
        // registration.
        std::function<void(Routing&)> setup;
        std::vector<std::string> did;
    };
    const std::vector<row> rows = {
        { "mailbox only", [](Routing& t) { t.ext_set(t.target, "euse", "mailbox"); },
          { "diversion unconditional", "mailbox dial 0 0 0 " } },
        { "fax mailbox", [](Routing& t) { t.ext_set(t.target, "mb_enable", "fax"); },
          { "diversion unconditional", "mailbox dial 0 0 0 " } },
        { "own extension", [](Routing& t) { t.target = t.caller; },
          { "diversion unconditional", "mailbox dial 0 0 0 " } },
        // Busy: no forward on busy and no camp-on here, so the mailbox.
        { "do not disturb", [](Routing& t) { t.ext_set(t.target, "dnd", "true"); },
          { "diversion user-busy", "mailbox dial 0 0 0 " } },
        { "forward always", [](Routing& t) { t.ext_set(t.target, "cfa", "205"); },
          { "diversion unconditional", "extcall dial 0 0 0 205" } },
        // The cell phones might still ring, so the timers are armed; the
        // unavailable handling cancels them.
        { "no registration", [](Routing& t) { t.clear_registrations(); },
          { "diversion unavailable", "mailbox dial 0 0 0 " } },
        { "no registration, forward", [](Routing& t) {
              t.clear_registrations();
              t.ext_set(t.target, "cfd", "300");
          }, { "diversion out-of-service", "extcall dial 0 0 0 300" } },
        // Forwarding to the caller itself would ring the caller back.
        { "no registration, forward to the caller", [](Routing& t) {
              t.clear_registrations();
              t.ext_set(t.target, "cfd", "100");
          }, { "diversion unavailable", "mailbox dial 0 0 0 " } },
        { "no call waiting, already in a call", [](Routing& t) {
              t.ext_set(t.target, "cw", "false");
              // The other leg carries the target's extension but belongs to call 0. It makes the
              // target busy without being counted by new_legs(), which looks at this call only.
              int other = create_leg(false, S("9"), S("x@host"), S("<sip:1@x>"), S("<sip:2@x>"), 0, false);
              set(legs, other, legs_ext, str_from_int(t.target), false, false);
          }, { "state ask_cb" } },
        { "policy all, trunk caller", [](Routing& t) {
              // The score is empty here, so it is the trunk that brings up the question. The same
              // policy lets an internal caller through, as the test of the ringing cases shows.
              t.ext_set(t.target, "anonymous", "all");
              t.outside_caller("", true);
          }, { "state ask1" } },
        { "suspected, policy true", [](Routing& t) {
              // A score of 90 counts as suspected, while 10 under the same policy lets the phone
              // ring. The tests use values far apart and do not pin down the limit between them.
              t.ext_set(t.target, "anonymous", "true");
              t.outside_caller("90", false);
          }, { "state blocked" } },
        { "suspected, policy ask", [](Routing& t) {
              t.ext_set(t.target, "anonymous", "ask");
              t.outside_caller("90", false);
          }, { "state ask1" } },
        { "suspected, policy mailbox", [](Routing& t) {
              set(domains, t.h->domain, domains_anonymous, S("mailbox"), false, false);
              // The policy was written to the domain and not to the extension, so this case shows
              // that the domain's value decides when the extension has none of its own.
              t.outside_caller("90", false);
          }, { "diversion user-busy", "mailbox dial 0 0 0 " } },
        { "suspected, policy mailbox, no voicemail", [](Routing& t) {
              t.ext_set(t.target, "anonymous", "mailbox");
              // With voicemail off the policy has nowhere to send the caller, so the call ends
              // with 486 instead of a diversion.
              t.ext_set(t.target, "mb_enable", "false");
              t.outside_caller("90", false);
          }, { "answer 486 Busy Here" } },
        { "suspected, policy reject", [](Routing& t) {
              t.ext_set(t.target, "anonymous", "reject");
              t.outside_caller("90", false);
          }, { "state blocked" } },
        { "black list, no policy", [](Routing& t) { t.outside_caller("black", false); },
          { "state blocked" } },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        // A phone is registered in every case, so that silence is the work of the rule under test
        // and not of a missing contact.
        registration(target, "<sip:101@127.0.0.1:5070>");
        r.setup(*this);
        route();
        EXPECT_EQ(outcome(), r.did);
        EXPECT_TRUE(starts().empty());
        // Not even a leg row may be left behind, since a leg without a start command would still
        // count as part of the call.
        EXPECT_EQ(new_legs(), 0);
        TearDown();
    }
    // The loop compares outcomes but not the log, so one blocked case is run again for its log
    // line. gtest calls the TearDown() for it.
    SetUp();
    registration(target, "<sip:101@127.0.0.1:5070>");
    outside_caller("90", false);
    ext_set(target, "anonymous", "true");
    route();
    EXPECT_TRUE(was_logged("Attendant: Block suspected SPAM caller 100"));
}

// The counterpart to the rules that end the attempt: each row changes one condition of such a rule
// and expects the single registered phone to ring after all.
TEST_F(Routing, RulesThatLetThePhonesRing)
{
    struct row {
        const char* name;
        std::function<void(Routing&)> setup;
    };
    const std::vector<row> rows = {
        { "own extension, domain says no mailbox", [](Routing& t) {
              t.target = t.caller;
              set(domains, t.h->domain, domains_mailbox_call, S("false"), false, false);
              // The loop registered a phone for 101 before the target became 100, so the caller's
              // own extension needs a contact here. The phone of 101 must stay silent, which the
              // count of one start command checks.
              t.registration(t.caller, "<sip:100@127.0.0.1:5070>");
          } },
        { "forward always to the caller", [](Routing& t) { t.ext_set(t.target, "cfa", "100"); } },
        { "forward always, rule does not apply", [](Routing& t) {
              t.ext_set(t.target, "cfa", "205");
              // The forward is limited to external callers and this caller is an extension, so 205
              // is not dialled.
              t.ext_set(t.target, "cfa_numbers", "external");
          } },
        { "do not disturb, but the caller may disturb", [](Routing& t) {
              t.ext_set(t.target, "dnd", "true");
              // The exception is kept with the caller, not with the called extension: 100 lists
              // 101 as a number it may disturb.
              t.ext_set(t.caller, "disturb", "101");
          } },
        { "policy all, internal caller", [](Routing& t) { t.ext_set(t.target, "anonymous", "all"); } },
        { "suspected, policy false", [](Routing& t) {
              t.ext_set(t.target, "anonymous", "false");
              t.outside_caller("90", false);
          } },
        { "not suspected, policy true", [](Routing& t) {
              t.ext_set(t.target, "anonymous", "true");
              t.outside_caller("10", false);
          } },
        { "extension caller is never screened", [](Routing& t) {
              t.ext_set(t.target, "anonymous", "true");
              set(cobjs, t.call, cobjs_score, S("black"), false, false);
          } },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        registration(target, "<sip:101@127.0.0.1:5070>");
        r.setup(*this);
        route();
        EXPECT_EQ(starts().size(), 1u);
        std::vector<std::string> o = outcome();
        // Calling back() on an empty vector is undefined, so the test stops here if nothing
        // happened. Only the last entry is compared, because the timers before it have a test of
        // their own.
        ASSERT_FALSE(o.empty());
        EXPECT_EQ(o.back(), "state noise");
        TearDown();
    }
}

// The mailbox timer depends on voicemail and the extension timer on a forward that applies, while
// noanswer is armed only when there is neither. With voicemail on and a forward to 205, for
// example, both "mailbox 40" and "extension 25" are expected.
TEST_F(Routing, TimersArmedPerCase)
{
    static const struct {
        // An empty value leaves voicemail on; only "false" turns it off.
        const char* mb_enable;
        const char* cfn;
        bool rule;
        std::vector<std::string> armed;
    } rows[] = {
        // Voicemail takes the unanswered call: no second no-answer deadline.
        { "", "", true, { "arm mailbox 40" } },
        { "", "205", true, { "arm mailbox 40", "arm extension 25" } },
        { "", "205", false, { "arm mailbox 40" } },
        { "false", "", true, { "arm noanswer 25" } },
        { "false", "205", true, { "arm extension 25" } },
        { "false", "205", false, { "arm noanswer 25" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mb_enable) + "/" + row.cfn + (row.rule ? "" : " no rule"));
        SetUp();
        registration(target, "<sip:101@127.0.0.1:5070>");
        ext_set(target, "mb_enable", row.mb_enable);
        ext_set(target, "cfn", row.cfn);
        // The caller is an extension: a forward for outside callers only
        // does not apply.
        ext_set(target, "cfn_numbers", row.rule ? "" : "external");
        route();
        // The phone rings in every row, so the ringing state is added to a copy here instead of
        // being repeated in the table.
        std::vector<std::string> armed = row.armed;
        armed.push_back("state noise");
        EXPECT_EQ(outcome(), armed);
        TearDown();
    }
}

TEST_F(Routing, CellPhones)
{
    static const struct {
        const char* name;
        bool registered;
        // An empty time and "0" are different settings, but with a desk phone "0", "-5" and ""
        // give the same outcome here. Only a positive delay leaves a mark of its own, the armed
        // cell timer.
        const char* cell_time;
        const char* flag; // service flag of the working hours: "true" is outside
        std::vector<std::string> did;
    } rows[] = {
        { "delay 20 with a phone", true, "20",  "false", { "arm mailbox 40", "arm cell 20", "state noise" } },
        // Dialled at once; no trunk leg starts until the trunk side places
        // calls, so the desk phone rings alone, or nothing does.
        { "delay 0 with a phone", true, "0", "false", { "arm mailbox 40", "state noise" } },
        { "no phone, delay 20", false, "20", "false", { "diversion unavailable", "mailbox dial 0 0 0 " } },
        // Neither now nor later.
        { "negative delay with a phone", true, "-5", "false", { "arm mailbox 40", "state noise" } },
        { "no cell time", true, "", "false", { "arm mailbox 40", "state noise" } },
        { "no phone, no cell time", false, "", "false", { "diversion unavailable", "mailbox dial 0 0 0 " } },
        { "outside working hours", false, "0", "true", { "diversion unavailable", "mailbox dial 0 0 0 " } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        if (row.registered)
            registration(target, "<sip:101@127.0.0.1:5070>");
        cell_row("555111");
        cell_row("555222", "false");
        ext_set(target, "cell_time", row.cell_time);
        // The flag is an account of the harness, so it has to be made after SetUp(). The extension
        // refers to it by its id written as text.
        int flag = service_flag();
        set_flag_state(flag, row.flag);
        ext_set(target, "cell_night", std::to_string(flag).c_str());
        route();
        EXPECT_EQ(outcome(), row.did);
        TearDown();
    }
}

TEST_F(Routing, OutsideWorkingHoursDeskPhonesStillRing)
{
    registration(target, "<sip:101@127.0.0.1:5070>");
    // The call id equals the first push token, which ties this registration to the app. The second
    // token has no registration at all, so both kinds of app, connected and sleeping, are shown to
    // stay silent.
    int app = registration(target, "<sip:x@web.invalid;transport=ws;wrtc=true>", "TOKEN");
    token(target, "TOKEN");
    token(target, "SLEEPING");
    int flag = service_flag();
    set_flag_state(flag, "true");
    ext_set(target, "cell_night", std::to_string(flag).c_str());
    route();
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_EQ(field(starts()[0], 150), "<sip:101@127.0.0.1:5070>");
    // The app is only passed over; its registration must survive so that it can ring again within
    // working hours.
    EXPECT_TRUE(row_exists(registrations, app));
    // Nobody is pushed, so the caller hears plain ringing.
    EXPECT_EQ(outcome().back(), "state noise");
    EXPECT_TRUE(was_logged("Attendant: Extension 101 is outside of working hours"));
}

TEST_F(Routing, HuntListRingsWithADiversionFromTheExtension)
{
    int member = h->add_extension("102");
    int group = h->add_account("204", "hunts");
    registration(target, "<sip:101@127.0.0.1:5070>");
    registration(member, "<sip:102@127.0.0.1:5072>");
    // The group gets a phone too, so that its absence from the legs is due to its account type and
    // not to a missing contact.
    registration(group, "<sip:204@127.0.0.1:5074>");
    // The list has stray spaces, a repeated member, an account that is no extension, an unknown
    // number and the called extension itself. Of all these only 102 adds a leg, once, next to the
    // phone of 101.
    ext_set(target, "hunt", " 102  102 204 999 101 ");
    route();
    std::vector<messaging_test::posted> s = starts();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(field(s[0], 150), "<sip:101@127.0.0.1:5070>");
    EXPECT_EQ(field(s[0], 42), "");
    EXPECT_EQ(field(s[1], 150), "<sip:102@127.0.0.1:5072>");
    EXPECT_NE(field(s[1], 42).find("101@pbx.example"), std::string::npos);
    EXPECT_NE(field(s[1], 42).find("unconditional"), std::string::npos);
    // The column is read after the routing, so the diversion written for the members must be gone
    // by then. Otherwise it would look like one the call brought along.
    EXPECT_EQ(cell(cobjs, call, cobjs_diversion), "");

    // A Diversion the call already carries stays, for every leg.
    SetUp();
    member = h->add_extension("102");
    registration(target, "<sip:101@127.0.0.1:5070>");
    registration(member, "<sip:102@127.0.0.1:5072>");
    ext_set(target, "hunt", "102");
    set(cobjs, call, cobjs_diversion, S("<sip:300@pbx.example>;reason=user-busy"), false, false);
    route();
    ASSERT_EQ(starts().size(), 2u);
    EXPECT_EQ(field(starts()[1], 42), "<sip:300@pbx.example>;reason=user-busy");
    EXPECT_EQ(cell(cobjs, call, cobjs_diversion), "<sip:300@pbx.example>;reason=user-busy");

    // While the hunt condition's service flag is off only the extension
    // rings.
    SetUp();
    registration(target, "<sip:101@127.0.0.1:5070>");
    ext_set(target, "hunt", "102");
    // A new service flag is off, and the condition names it by its id, so 102 is left out although
    // it is registered nowhere here either; the count of one is what the caller's view must show.
    ext_set(target, "hunt_condition", std::to_string(service_flag()).c_str());
    route();
    EXPECT_EQ(starts().size(), 1u);
}

TEST_F(Routing, ClearsPendingCallbacksBetweenTheTwo)
{
    registration(target, "<sip:101@127.0.0.1:5070>");
    int other = h->add_extension("103");
    auto add = [](int from, int to) {
        int row = create_row(autocallback, false);
        set(autocallback, row, autocallback_fuser, str_from_int(from), false, false);
        set(autocallback, row, autocallback_tuser, str_from_int(to), false, false);
        return row;
    };
    int there = add(caller, target);
    int back = add(target, caller);
    // This request shares only the target with the call, so it proves that both ends are compared
    // and not just one.
    int unrelated = add(other, target);
    route();
    EXPECT_FALSE(row_exists(autocallback, there));
    EXPECT_FALSE(row_exists(autocallback, back));
    EXPECT_TRUE(row_exists(autocallback, unrelated));
}

TEST_F(Routing, OtherAccountTypesGoToTheirService)
{
    static const struct {
        const char* account_type;
        const char* call_type;
    } rows[] = {
        { "callingcards", "extcall" }, { "hunts", "hunt" },       { "conferences", "conference" },
        { "hoots", "hoot" },           { "acds", "acd" },         { "srvflags", "srvflag" },
        { "ivrnodes", "ivrnode" },     { "alerts", "alert" },
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.account_type);
        SetUp();
        // The doubles are installed again with this row's call type named, replacing the general
        // set from SetUp().
        service_test::install_fake_services({ call_type_index(S(row.call_type)) });
        // The counter lives outside the loop, so the accounts run from 300 to 307 and no number
        // comes up twice.
        int account = h->add_account(("30" + std::to_string(n++)).c_str(), row.account_type);
        route(account);
        EXPECT_EQ(record.call, 0); // let go: this record writes nothing back
        EXPECT_EQ(cell(cobjs, call, cobjs_type), row.call_type);
        EXPECT_EQ(cell(cobjs, call, cobjs_iu), std::to_string(account));
        // The call's To is rewritten to name the account reached, in place of the 101 that was
        // dialled. The case below turns this off with "canon" and finds the old address unchanged.
        EXPECT_EQ(cell(cobjs, call, cobjs_to), "\"" + to_std(account_name(account)) + "\" <sip:" + to_std(account_address(account)) + ">");
        EXPECT_EQ(service_test::take_lines(),
                  (std::vector<std::string>{ std::string(row.call_type) + " dial 0 0 0 " }));
        EXPECT_TRUE(did().empty());
        TearDown();
    }

    // An auto attendant starts its welcome on a record of its own.
    SetUp();
    int attendant = h->add_account("400", "attendants");
    set(domains, h->domain, domains_canon, S("false"), false, false);
    // No double is involved here, so the result is read from the call's columns. The type stays
    // "attendant", and only the cleared record shows that the call changed hands.
    route(attendant);
    EXPECT_EQ(record.call, 0);
    EXPECT_EQ(cell(cobjs, call, cobjs_type), "attendant");
    EXPECT_EQ(cell(cobjs, call, cobjs_to), "<sip:101@pbx.example>"); // "canon" off
    // The welcome of that attendant, which this record does not see.
    EXPECT_EQ(cell(cobjs, call, cobjs_iu), std::to_string(attendant));
    EXPECT_EQ(cell(cobjs, call, cobjs_is), "welcome");
}

TEST_F(Routing, NoDestination)
{
    // Zero is not replaced by the default target. The attendant has to keep the call, so that it
    // can tell the caller that the destination does not exist.
    route(0);
    EXPECT_EQ(outcome(), (std::vector<std::string>{ "state not_existing" }));
    EXPECT_EQ(record.call, call);

    // A type no service takes from here: the caller is told, not left waiting.
    SetUp();
    int orbit = h->add_account("500", "orbits");
    route(orbit);
    EXPECT_EQ(outcome(), (std::vector<std::string>{ "state not_existing" }));
    EXPECT_EQ(record.call, call);
    // The type must not have been changed on the way to finding that no service fits, since the
    // attendant still runs the call.
    EXPECT_EQ(cell(cobjs, call, cobjs_type), "attendant");
}

TEST_F(Routing, AnAutoAttendantsCallStopsFaxDetection)
{
    int attendant = h->add_account("400", "attendants");
    // The users row holds the id of the row in the table of the account's type, so the display
    // text is set through it and not through the account id.
    int row = to_int(get(users, attendant, users_id));
    set(attendants, row, attendants_display, S("Reception"), false, false);
    set(cobjs, call, cobjs_iu, str_from_int(attendant), false, false);
    registration(target, "<sip:101@127.0.0.1:5070>");
    route();
    ASSERT_FALSE(sent.empty());
    // The order matters: this command for the caller's leg must be the first one posted, ahead of
    // the start command for the phone.
    EXPECT_EQ(sent[0].code, 66);
    EXPECT_EQ(field(sent[0], 19), "7");
    EXPECT_EQ(field(sent[0], 52), "false");
    EXPECT_EQ(starts().size(), 1u);
}

} // namespace
