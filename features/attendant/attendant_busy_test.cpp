// Busy, unavailable and blocked callers, the camp-on test, the callback
// list and the automatic callbacks, over real call, leg and configuration
// rows. The other attendant units run for real; the services that take a
// call over are the service registry's double, and the mailbox diversions
// a recorder on dialling's hook.
#include "features/attendant/attendant_calls.h"

#include <gtest/gtest.h>

#include <map>

#include "calls/control/control_test_util.h"
#include "calls/control/dialling.h"
#include "calls/control/service_test_util.h"
#include "core/setting_names.h"
#include "features/attendant/attendant_leg.h"
#include "runtime/clock.h"

namespace {

using namespace control_test;

// The diversion recorder is a free function with no fixture to write to, so its lines collect
// here. The list outlives each test, which is why SetUp() clears it and outcome() empties it after
// reading.
std::vector<std::string>& seen()
{
    static std::vector<std::string> lines;
    return lines;
}
// Only the reason is kept. The two numbers are ignored, so the tests do not pin which call or
// account the diversion was set for.
void record_diversion(int, int, const str& reason) { seen().push_back("diversion " + to_std(reason)); }

// The separator goes in only once something has been written, so "missed" and "answer 486 Busy
// Here" give "missed | answer 486 Busy Here", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += (out.empty() ? "" : " | ") + line;
    return out;
}

// Fixture with three extensions: 100 calls, 101 is the one called, and 102 serves as forward
// destination, second requester or owner of a cell phone. The tables are shared by all tests in
// the program, so they are emptied around each one.
class AttendantBusy : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen().clear();
        service_test::install_fake_services();
        // The defaults go in first and one hook is then replaced; in the other order the recorder
        // would be overwritten.
        dial_service_hooks = dial_service_defaults();
        dial_service_hooks.mailbox_set_diversion = record_diversion;
        // Leftover rows would change results: a stray contact makes an extension reachable, and a
        // stray callback request could be found before the one a test adds.
        for (table* t : { &autocallback, &adrbook, &fcmregs, &registrations, &cells })
            clear_table(*t);
        caller = h.add_extension("100");
        target = h.add_extension("101");
        other = h.add_extension("102");
    }
    void TearDown() override
    {
        // The hooks are global, so the recorder is taken out again before another fixture dials.
        dial_service_hooks = dial_service_defaults();
        clear_call_services();
        for (table* t : { &autocallback, &adrbook, &fcmregs, &cells })
            clear_table(*t);
    }

    // An account's settings are not in its users row: that row's users_id field holds the row
    // number in extensions, which is looked up here before the column is written by name.
    void ext_set(int account, const char* column, const char* value)
    {
        set(extensions, to_int(get(users, account, users_id)), S(column), S(value), false, false);
    }
    int add_leg(int call, int account, const char* state)
    {
        // The leg's id is 1000 plus its row number, so the two can't be mixed up: cobjs_leg stores
        // the row number, while outcome() matches commands by the id.
        int leg = create_row(legs, false);
        set(legs, leg, legs_id, str_from_int(1000 + leg), false, false);
        set(legs, leg, legs_ref, str_from_int(call), false, false);
        set(legs, leg, legs_ext, str_from_int(account), false, false);
        set(legs, leg, legs_state, S(state), false, false);
        return leg;
    }
    // A call from 100 (or an outside number when caller_account is 0) for
    // the target, its caller leg first.
    int new_call(int caller_account, const char* from = "<sip:100@pbx.example>")
    {
        // The row count is part of the call's name, so that the calls a table test makes one after
        // another do not share one.
        int call = h.add_call(("c" + std::to_string(row_count(cobjs) + 1) + "@host").c_str(), from,
                              "<sip:101@pbx.example>");
        set(cobjs, call, cobjs_type, S("attendant"), false, false);
        // The leg is created before the call's own fields because cobjs_leg needs its row number.
        // outcome() later follows that link to find the caller.
        int leg = add_leg(call, caller_account, "connected");
        set(legs, leg, legs_inbound, S("true"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        set(cobjs, call, cobjs_ia, str_from_int(target), false, false);
        // The result is dropped on purpose: commands queued while setting up must not appear in
        // what outcome() reads later.
        h.commands();
        return call;
    }
    // What became of the call after the record r worked on it: "missed"
    // when it was marked so, the mailbox diversions, the services that took
    // it over, the caller's final answer ("answer code reason") and the
    // state the attendant kept it in; "OTHER 0 ALIAS" names extension 102
    // dialled by its number.
    std::string outcome(int call, const attendant_leg& r, const str& state_before)
    {
        // The parts are gathered by kind in a fixed order, not by the time they happened. "missed
        // | diversion user-busy" therefore says that both took place, not which came first.
        std::vector<std::string> out;
        if (cell(cobjs, call, cobjs_tr) == "missed")
            out.push_back("missed");
        out.insert(out.end(), seen().begin(), seen().end());
        seen().clear();
        // Account and alias row numbers depend on how the tables were filled, so they are swapped
        // for fixed words that the expected strings can spell out. With account 3 and alias row 5,
        // "attendant dial 3 0 5 " becomes "attendant dial OTHER 0 ALIAS ". The match includes the
        // closing space, hence the trailing space in the expectations.
        int alias = find_row(user_alias, user_alias_name.name, S("102"));
        std::string dialled = " " + std::to_string(other) + " 0 " + std::to_string(alias) + " ";
        for (std::string line : service_test::take_lines()) {
            size_t at = line.find(dialled);
            if (at != std::string::npos)
                line.replace(at, dialled.size(), " OTHER 0 ALIAS ");
            out.push_back(line);
        }
        std::string caller_leg = cell(legs, to_int(get(cobjs, call, cobjs_leg)), legs_id);
        for (const auto& p : h.commands()) {
            // Copying the fields into a map lets a missing one read as an empty string instead of
            // needing a check.
            std::map<int, std::string> f(p.values.begin(), p.values.end());
            // The codes are compared as text, which works for three digits: "180" and "200" stay
            // below "300", "480" and "486" pass, and a missing code is empty and fails. Commands
            // for other legs are left out by the id test.
            if (p.code == 65 && f[19] == caller_leg && f[136] >= "300")
                out.push_back("answer " + f[136] + " " + f[137]);
        }
        // A state is told only while the record still holds its call and only if it differs from
        // the one taken before the handler ran.
        if (r.call != 0 && !equals(r.state, state_before))
            out.push_back("state " + to_std(r.state));
        return joined(out);
    }
    void add_cell_phone(int owner, const char* number)
    {
        int row = create_row(cells, false);
        set(cells, row, cells_user, str_from_int(owner), false, false);
        set(cells, row, cells_number, S(number), false, false);
    }
    // A requester of 0 leaves the account field empty, and the number then says who asked: this is
    // how an outside caller is stored. The timestamp is moved back by age_ms, so 61000 makes a
    // request that is already 61 seconds old.
    int add_callback_row(int from, int to, const char* active, int64_t age_ms = 0,
                         const char* number = "")
    {
        int row = create_row(autocallback, false);
        set(autocallback, row, autocallback_fuser, from == 0 ? str() : str_from_int(from), false, false);
        set(autocallback, row, autocallback_tuser, str_from_int(to), false, false);
        set(autocallback, row, autocallback_number, S(number), false, false);
        set(autocallback, row, autocallback_active, S(active), false, false);
        set(autocallback, row, autocallback_ts,
            format_sec_ms(call_time_now() - static_cast<uint64_t>(age_ms)), false, false);
        return row;
    }
    void give_contact(int account)
    {
        // One push registration is enough to count as a contact. The row number in the token keeps
        // tokens distinct when several are added.
        int row = create_row(fcmregs, false);
        set(fcmregs, row, fcmregs_user, str_from_int(account), false, false);
        set(fcmregs, row, fcmregs_token, from_std("token" + std::to_string(row)), false, false);
    }
    void add_book_entry(int owner, const char* number, const char* type)
    {
        int row = create_row(adrbook, false);
        set(adrbook, row, adrbook_domain, str_from_int(h.domain), false, false);
        set(adrbook, row, adrbook_user, str_from_int(owner), false, false);
        set(adrbook, row, adrbook_number, S(number), false, false);
        set(adrbook, row, adrbook_type, S(type), false, false);
    }

    // The test framework builds a new fixture object for each test, so the harness starts anew
    // every time; the account numbers below stay 0 until SetUp() adds the extensions.
    harness h;
    int caller = 0, target = 0, other = 0;
};

// How the target stands when busy or unavailable handling starts.
enum target_calls {
    IDLE,            // no leg anywhere
    ON_OTHER_CALL,   // talking on another call
    ONLY_THIS_LEG,   // its one phone rang on this call and just failed
    ENDED_ELSEWHERE, // a leg of another call already ended
};

// The rows fix the ranking of the choices: busy on busy, then a forward that applies, then
// camp-on, then the mailbox, and last a refusal with 486 or 480. Each row switches off or fails
// the earlier choices to reach a later one.
TEST_F(AttendantBusy, DecidesWhatTheCallerGets)
{
    static const struct {
        const char* name;
        bool busy; // attendant_destination_busy, else _unavailable
        const char *bob, *forward;
        bool applies;
        target_calls calls;
        // Empty means not set: the mailbox then takes calls, and camp-on follows the system-wide
        // setting. "fax" refuses a voice call on busy but not when the target is unavailable.
        const char *camp, *mb_enable;
        const char* want;
        // Camp-on rows expect "connected", since the caller must be answered before being asked
        // anything; the other rows expect the state to be left empty.
        const char* call_state;
        // A null pointer means that the log is not checked for this row.
        const char* log;
    } rows[] = {
        { "busy on busy beats forward, camp-on and mailbox", true, "true", "102", true,
          ON_OTHER_CALL, "", "", "answer 486 Busy Here", "", "Attendant: Busy on busy" },
        { "forward on busy", true, "", "102", true, ON_OTHER_CALL, "", "",
          "diversion user-busy | attendant dial OTHER 0 ALIAS ", "", nullptr },
        { "forward on busy formatted as typed", true, "", "(102)", true, IDLE, "", "",
          "diversion user-busy | attendant dial OTHER 0 ALIAS ", "", nullptr },
        { "forward whose condition fails: camp-on", true, "", "102", false, ON_OTHER_CALL, "",
          "", "state ask_cb", "connected", nullptr },
        { "forward to the caller's own extension is skipped", true, "", "100", true, IDLE,
          "", "", "missed | diversion user-busy | mailbox dial 0 0 0 ", "", nullptr },
        { "camp-on while the target talks elsewhere", true, "", "", true, ON_OTHER_CALL, "",
          "false", "state ask_cb", "connected", nullptr },
        { "camp-on switched off: mailbox", true, "", "", true, ON_OTHER_CALL, "false", "",
          "missed | diversion user-busy | mailbox dial 0 0 0 ", "", nullptr },
        { "camp-on switched off, no mailbox: 486", true, "", "", true, ON_OTHER_CALL, "false",
          "false", "missed | answer 486 Busy Here", "",
          "Attendant: No mailbox on busy, disconnecting" },
        { "idle target refusing (do-not-disturb): mailbox", true, "", "", true, IDLE, "", "",
          "missed | diversion user-busy | mailbox dial 0 0 0 ", "", nullptr },
        { "fax mailbox takes no voice message on busy", true, "", "", true, IDLE, "", "fax",
          "missed | answer 486 Busy Here", "", nullptr },
        { "486 from the only phone is no camp-on", true, "", "", true, ONLY_THIS_LEG, "",
          "false", "missed | answer 486 Busy Here", "", nullptr },
        { "an ended leg elsewhere is no camp-on", true, "", "", true, ENDED_ELSEWHERE, "", "",
          "missed | diversion user-busy | mailbox dial 0 0 0 ", "", nullptr },

        { "forward always", false, "true", "102", true, ON_OTHER_CALL, "", "",
          "diversion unknown | attendant dial OTHER 0 ALIAS ", "", nullptr },
        { "unreachable while talking elsewhere: camp-on with the cell phone offer", false, "", "",
          true, ON_OTHER_CALL, "", "false", "state ask_cb2", "connected", nullptr },
        { "unreachable: mailbox, not yet missed", false, "", "", true, IDLE, "", "",
          "diversion unavailable | mailbox dial 0 0 0 ", "", nullptr },
        { "unreachable: a fax mailbox still takes the call", false, "", "", true, IDLE, "",
          "fax", "diversion unavailable | mailbox dial 0 0 0 ", "", nullptr },
        { "unreachable without mailbox: 480", false, "", "", true, IDLE, "", "false",
          "missed | answer 480 Temporarily Unavailable", "",
          "Busy: Not accepting this call" },
        { "480 from the only phone is no camp-on", false, "", "", true, ONLY_THIS_LEG, "",
          "false", "missed | answer 480 Temporarily Unavailable", "", nullptr },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        seen().clear();
        clear_log();
        ext_set(target, "bob", row.bob);
        // The forward goes into the column of the handler under test and the other column is
        // emptied, so a handler that read the wrong rule would find nothing and fail the row.
        ext_set(target, "cfb", row.busy ? row.forward : "");
        ext_set(target, "cfa", row.busy ? "" : row.forward);
        // The caller is an extension: a rule for outside callers only does
        // not apply to it.
        ext_set(target, row.busy ? "cfb_numbers" : "cfa_numbers", row.applies ? "" : "external");
        ext_set(target, row.busy ? "cfa_numbers" : "cfb_numbers", "");
        ext_set(target, "mb_enable", row.mb_enable);
        set(domains, h.domain, domains_camp_enabled, S(row.camp), false, false);
        // The second call exists for every row; only a leg of the target on it can make the target
        // count as talking elsewhere.
        int elsewhere = h.add_call("elsewhere@host");
        if (row.calls == ON_OTHER_CALL)
            add_leg(elsewhere, target, "connected");
        if (row.calls == ENDED_ELSEWHERE)
            add_leg(elsewhere, target, "terminated");
        int call = new_call(caller);
        // This leg belongs to the very call being handled. It must not be taken for another
        // conversation, or a phone that refuses its only call would lead to camp-on.
        if (row.calls == ONLY_THIS_LEG)
            add_leg(call, target, "alerting");
        // A pending 30 second callback is planted here so that the check below can show that the
        // handler cancels it, whichever way the call goes.
        schedule_call_callback(call, 30000, S("extension"), str(), false);

        attendant_leg r;
        attendant_leg_create(r, call, 0);
        r.target = target;
        // Taken after creation and before the handler, so a state set by attendant_leg_create() is
        // not reported as a result.
        str before = r.state;
        if (row.busy)
            attendant_destination_busy(r);
        else
            attendant_destination_unavailable(r);
        std::string got = outcome(call, r, before);
        // outcome() looks at r.call, so it has to run before the record is detached from the call
        // here.
        r.call = 0;
        attendant_leg_destroy(r);

        EXPECT_EQ(got, row.want);
        EXPECT_FALSE(has_call_callbacks(call));
        EXPECT_EQ(cell(cobjs, call, cobjs_state), row.call_state);
        if (row.log != nullptr) {
            EXPECT_TRUE(was_logged(row.log));
        }
        // The accounts are reused by the next row. A connected leg left from a camp-on row would
        // make a following idle row offer camp-on instead of the mailbox.
        for (int id : find_rows(legs, legs_ext.name, str_from_int(target)))
            delete_row(legs, id);
    }
}

// Unlike plain busy handling, a blocked call is marked missed even when it is forwarded. Without a
// forward that applies the caller gets the blocked state, with neither camp-on nor the mailbox
// tried.
TEST_F(AttendantBusy, BlockedCallerIsMissedThenForwardedOnBusy)
{
    static const struct {
        const char* forward;
        bool applies;
        const char* want;
    } rows[] = {
        { "102", true, "missed | diversion user-busy | attendant dial OTHER 0 ALIAS " },
        { "102", false, "missed | state blocked" },
        { "", true, "missed | state blocked" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.forward) + (row.applies ? " applies" : ""));
        seen().clear();
        ext_set(target, "cfb", row.forward);
        // "external" limits the rule to outside callers, and the caller here is extension 100, so
        // the rule is present but does not fire.
        ext_set(target, "cfb_numbers", row.applies ? "" : "external");
        int call = new_call(caller);
        attendant_leg r;
        attendant_leg_create(r, call, 0);
        r.target = target;
        str before = r.state;
        attendant_block_caller(r);
        std::string got = outcome(call, r, before);
        r.call = 0;
        attendant_leg_destroy(r);
        EXPECT_EQ(got, row.want);
        EXPECT_EQ(cell(cobjs, call, cobjs_tr), "missed");
    }
}

// The same record is marked twice and only the target changes in between, so the first,
// ineffective call can be put down to the missing target alone.
TEST_F(AttendantBusy, MissedCallNeedsATarget)
{
    int call = new_call(caller);
    attendant_leg r;
    attendant_leg_create(r, call, 0);
    attendant_mark_missed(r);
    EXPECT_EQ(cell(cobjs, call, cobjs_tr), "");
    r.target = target;
    attendant_mark_missed(r);
    EXPECT_EQ(cell(cobjs, call, cobjs_tr), "missed");
    attendant_leg_destroy(r);
}

// The rows fix the order of the checks. The setting comes first, so a white list entry can't help
// when camp-on is off; the black list then beats both a known cell phone and being internal; an
// outside caller needs the white list or a known cell phone. Without a number even an internal
// caller is refused.
TEST_F(AttendantBusy, CampOnFollowsTheSettingAddressBookAndCaller)
{
    static const struct {
        const char* name;
        // The domain's value wins when it is set: "60" allows camp-on although the system says
        // "false". An empty one falls back to the system's.
        const char *domain_value, *system_value;
        // Decides whether the caller leg carries account 100 or 0, and also which number the
        // address book and cell phone rows are stored under.
        bool internal;
        const char* from;
        const char* book; // the target's entry for the caller's number
        bool cell;        // the number is a cell phone of the domain
        bool want;
        const char* log;
    } rows[] = {
        { "default: internal caller", "", "true", true, "<sip:100@pbx.example>", "", false, true, nullptr },
        { "domain switches it off", "false", "true", true, "<sip:100@pbx.example>", "", false, false, nullptr },
        { "system switches it off", "", "false", true, "<sip:100@pbx.example>", "white", false, false, nullptr },
        { "a lifetime allows it", "60", "false", true, "<sip:100@pbx.example>", "", false, true, nullptr },
        { "outside caller", "", "true", false, "<sip:+4930123@carrier.example>", "", false, false, nullptr },
        { "outside caller on the white list", "", "true", false, "<sip:+4930123@carrier.example>",
          "white", false, true, "Caller +4930123 is on the white list, allowing camp on" },
        { "internal caller on the black list", "", "true", true, "<sip:100@pbx.example>", "black",
          true, false, "Caller 100 is on the black list, not allowing camp on" },
        { "outside caller with a known cell phone", "", "true", false,
          "<sip:+4930123@carrier.example>", "", true, true,
          "Caller +4930123 is known cell phone, allowing camp on" },
        { "a caller without a number", "", "true", true, "<sip:pbx.example>", "white", true, false,
          nullptr },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        clear_log();
        // Entries of the row before would otherwise still match, as several rows share the same
        // caller number.
        clear_table(adrbook);
        clear_table(cells);
        set(domains, h.domain, domains_camp_enabled, S(row.domain_value), false, false);
        ctrl_write_setting(SETTING_CAMP_ENABLED, S(row.system_value));
        int call = new_call(row.internal ? caller : 0, row.from);
        if (*row.book != 0)
            add_book_entry(target, row.internal ? "100" : "+4930123", row.book);
        // The phone is registered to 102, who is neither caller nor target: what counts is that
        // the number is known, not whose it is.
        if (row.cell)
            add_cell_phone(other, row.internal ? "100" : "+4930123");
        EXPECT_EQ(camp_on_allowed(call, to_int(get(cobjs, call, cobjs_leg)), h.domain, target),
                  row.want);
        if (row.log != nullptr) {
            EXPECT_TRUE(was_logged(row.log)) << joined(logged_lines());
        }
    }
}

TEST_F(AttendantBusy, CampOnRequestLivesForTheDomainsLifetime)
{
    set(domains, h.domain, domains_camp_enabled, S("60"), false, false);
    int row = add_callback_row(caller, target, "false");
    // The request was stamped at the current time, so moving the clock makes it exactly 60.9
    // seconds old.
    h.advance_ms(60900);
    // 60.9 s are 60 whole seconds: not more than the lifetime.
    EXPECT_EQ(find_auto_callback(target, false), row);
    // The second argument picks the side to search: false finds requests waiting for the account,
    // true those the account made. Both lead to the same row here.
    EXPECT_EQ(find_auto_callback(caller, true), row);
    // The age is now 61.0 seconds, and 61 is more than 60. No timer removes the row: the next
    // search finds it expired and deletes it.
    h.advance_ms(100);
    EXPECT_EQ(find_auto_callback(target, false), 0);
    EXPECT_FALSE(row_exists(autocallback, row));
}

// Each row puts a request of a given age ahead of a fresh one. With a lifetime of 60, an age of
// 59000 ms is kept, while 61500 ms counts as 61 seconds and goes. Spaces around the number do not
// matter, and a negative lifetime expires even a new request.
TEST_F(AttendantBusy, ExpiredRowsGoAndTheSearchGoesOn)
{
    static const struct {
        const char *domain_value, *system_value;
        int64_t age_ms;
        bool kept;
    } rows[] = {
        { "60", "true", 59000, true },
        { "60", "true", 61500, false },
        { " 60 ", "true", 61500, false },
        { "false", "true", 0, false },
        { "", "false", 0, false },
        { "", "true", 86400000, true },   // no lifetime
        { "yes", "false", 86400000, true }, // not a number: no lifetime either
        { "-1", "true", 0, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("[") + row.domain_value + "] [" + row.system_value + "] " +
                     std::to_string(row.age_ms));
        clear_table(autocallback);
        set(domains, h.domain, domains_camp_enabled, S(row.domain_value), false, false);
        ctrl_write_setting(SETTING_CAMP_ENABLED, S(row.system_value));
        // The old request is added first so that the search meets it first. Getting the fresh one
        // back then proves that the search deleted the old row and carried on rather than stopping
        // there.
        int old = add_callback_row(caller, target, "false", row.age_ms);
        int fresh = add_callback_row(other, target, "false", 0);
        int found = find_auto_callback(target, false);
        if (row.kept) {
            EXPECT_EQ(found, old);
            EXPECT_TRUE(row_exists(autocallback, old));
        } else {
            EXPECT_FALSE(row_exists(autocallback, old));
            // An age of 0 expires only when camp-on is off, which takes the fresh row too.
            EXPECT_EQ(found, row.age_ms > 0 ? fresh : 0);
        }
    }
    // Account 0 is nobody, and 0 is also the answer for nothing found.
    EXPECT_EQ(find_auto_callback(0, false), 0);
}

// Until service calls are built no callback call rings; what is told here
// is which requests a freed extension starts (and so leave) and which wait.
TEST_F(AttendantBusy, FreedExtensionStartsTheDueCallback)
{
    // Names the side that is kept busy by a leg on another call.
    enum party { NOBODY, REQUESTER, TARGET };
    static const struct {
        const char* name;
        bool freed_is_target; // the freed extension (101) waits as target, else it asked
        bool outside;         // the requester called from outside
        const char* active;
        party with_leg;
        bool dnd, contact;
        int64_t age_ms;
        // False covers both ways a request leaves the table: its callback was started, or it had
        // outlived the 60 second lifetime set below.
        bool row_stays;
    } rows[] = {
        { "requester is free", true, false, "false", NOBODY, false, true, 0, false },
        { "requester is on a call", true, false, "false", REQUESTER, false, true, 0, true },
        { "requester in do-not-disturb", true, false, "false", NOBODY, true, true, 0, true },
        { "requester without a contact", true, false, "false", NOBODY, false, false, 0, true },
        { "outside requester", true, true, "false", NOBODY, false, false, 0, false },
        { "expired request", true, false, "false", NOBODY, false, true, 61000, false },
        { "freed requester, target free", false, false, "false", NOBODY, false, true, 0, false },
        { "freed requester, target busy", false, false, "false", TARGET, false, true, 0, true },
        { "freed requester of a no-answer request", false, false, "true", NOBODY, false, true, 0,
          true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        clear_table(autocallback);
        clear_table(fcmregs);
        set(domains, h.domain, domains_camp_enabled, S("60"), false, false);
        // The freed extension is 101 in every row. Either it is the one waited for and 100 or an
        // outside number asked, or it asked itself and waits for 102.
        int requester = row.freed_is_target ? (row.outside ? 0 : caller) : target;
        int waited_for = row.freed_is_target ? target : other;
        int request = add_callback_row(requester, waited_for, row.active, row.age_ms,
                                       row.outside ? "+4930123" : "");
        // Do-not-disturb is tested on the requester. An outside one has no extension row to write
        // to, so the setting of 100 is written instead.
        ext_set(requester == 0 ? caller : requester, "dnd", row.dnd ? "true" : "");
        // Only the requester gets a contact. In the rows where 101 asked, 102 has none, and the
        // callback still starts once 102 has no leg.
        if (row.contact)
            give_contact(requester);
        int elsewhere = h.add_call("elsewhere@host");
        if (row.with_leg != NOBODY)
            add_leg(elsewhere, row.with_leg == REQUESTER ? requester : waited_for, "connected");

        check_auto_callbacks(target);

        EXPECT_EQ(row_exists(autocallback, request), row.row_stays);
        // The same accounts return in the next row, so a leg left here would keep them busy there.
        for (int id : find_rows(legs, legs_ref.name, str_from_int(elsewhere)))
            delete_row(legs, id);
    }
}

// Starting one request settles the matter for both parties, so requests between them go whatever
// their direction and whether they were made on busy or on no answer.
TEST_F(AttendantBusy, StartedCallbackClearsEveryRequestBetweenThePair)
{
    give_contact(caller);
    int started = add_callback_row(caller, target, "false");
    int again = add_callback_row(caller, target, "true");
    int reverse = add_callback_row(target, caller, "false");
    // Shares only the target with the started request, so it has to stay.
    int unrelated = add_callback_row(other, target, "false");
    // An outside request has no requester account, so it is not between the two although 100 is
    // the one it waits for.
    int outside = add_callback_row(0, caller, "false", 0, "+4930123");
    start_auto_callback(started);
    for (int row : { started, again, reverse })
        EXPECT_FALSE(row_exists(autocallback, row)) << row;
    EXPECT_TRUE(row_exists(autocallback, unrelated));
    EXPECT_TRUE(row_exists(autocallback, outside));
    // The row number is stale by now; starting it again must not touch the requests that remain.
    start_auto_callback(started); // gone: nothing
    EXPECT_TRUE(row_exists(autocallback, unrelated));
}

// The list is a string of numbers separated by spaces, and an entry must match as a whole: in
// "1000 10" the number 100 is part of 1000 but is still added. A caller already listed is not
// added twice.
TEST_F(AttendantBusy, CallbackListKeepsEachCallerOnce)
{
    static const struct {
        const char *list, *from, *want;
    } rows[] = {
        { "", "<sip:100@pbx.example>", "100" },
        { "102", "<sip:100@pbx.example>", "102 100" },
        { "102 100", "<sip:100@pbx.example>", "102 100" },
        { "1000 10", "<sip:100@pbx.example>", "1000 10 100" },
        { "102", "<sip:pbx.example>", "102" },
    };
    int row = to_int(get(users, target, users_id));
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.list) + " + " + r.from);
        set(extensions, row, extensions_callback, S(r.list), false, false);
        // The caller leg belongs to 100 in every row, so the last one shows that the number comes
        // from the From address and not from the account.
        int call = new_call(caller, r.from);
        attendant_leg record;
        attendant_leg_create(record, call, 0);
        attendant_add_callback(record);
        // Expected in every row, also when the list did not change because the caller was listed
        // already or had no number.
        EXPECT_EQ(to_std(record.state), "callback_added");
        attendant_leg_destroy(record);
        EXPECT_EQ(cell(extensions, row, extensions_callback), r.want);
    }
}

// An extension can take a call only with no leg at all, no do-not-disturb and a contact. The leg
// test is stricter than the one for camp-on: an ended leg still counts here, while it does not
// make a target busy there.
TEST_F(AttendantBusy, ExtensionAvailability)
{
    // A hunt group account, used to show that legs on something other than an extension are not
    // counted.
    int group = h.add_account("200", "hunts");
    static const struct {
        const char* name;
        bool group;
        const char* leg_state; // nullptr: no leg
        bool dnd, contact;
        bool can_take, has_legs;
    } rows[] = {
        { "free with a contact", false, nullptr, false, true, true, false },
        { "talking", false, "connected", false, true, false, true },
        { "an ended leg still counts", false, "terminated", false, true, false, true },
        { "do-not-disturb", false, nullptr, true, true, false, false },
        { "no contact", false, nullptr, false, false, false, false },
        { "not an extension", true, "connected", false, true, false, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        clear_table(fcmregs);
        int account = row.group ? group : target;
        ext_set(target, "dnd", row.dnd ? "true" : "");
        if (row.contact)
            give_contact(account);
        int call = h.add_call("other@host");
        if (row.leg_state != nullptr)
            add_leg(call, account, row.leg_state);
        EXPECT_EQ(extension_has_legs(account), row.has_legs);
        if (!row.group) {
            EXPECT_EQ(extension_can_take_call(account), row.can_take);
        }
        // Removed by call rather than by account, which catches the leg whether it was given to
        // the group or to the extension.
        for (int id : find_rows(legs, legs_ref.name, str_from_int(call)))
            delete_row(legs, id);
    }
    EXPECT_FALSE(extension_has_legs(0));
}

} // namespace
