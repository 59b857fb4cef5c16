// Busy, unavailable and blocked callers, the camp-on test, the callback
// list and the automatic callbacks, over real call, leg and configuration
// rows. What the busy handling asks of the other attendant units, the
// missed-call mail and the service calls goes to recorders, whose lines
// name accounts by their names.
#include "features/attendant/attendant_calls.h"

#include <gtest/gtest.h>

#include "calls/control/control_test_util.h"
#include "core/setting_names.h"
#include "features/attendant/attendant_leg.h"
#include "runtime/clock.h"

namespace {

using namespace control_test;

std::vector<std::string>& seen()
{
    static std::vector<std::string> lines;
    return lines;
}
int& current_call()
{
    static int call = 0;
    return call;
}
bool& forward_applies()
{
    static bool value = true;
    return value;
}
std::string& caller_number()
{
    static std::string number;
    return number;
}
int& cell_phone_owner()
{
    static int account = 0;
    return account;
}
bool& service_call_made()
{
    static bool value = true;
    return value;
}
std::string& last_call_tag()
{
    static std::string tag;
    return tag;
}

std::string call_text(int call) { return call == current_call() ? "this" : std::to_string(call); }

attendant_busy_services recorders()
{
    attendant_busy_services s = attendant_busy_defaults();
    s.fail_call = [](attendant_leg&, const str& state, int code, const str& reason) {
        seen().push_back("fail " + to_std(state) + " " + std::to_string(code) + " " + to_std(reason));
    };
    s.send_to_mailbox = [](attendant_leg&, const str& reason, int greeting) {
        seen().push_back("mailbox " + to_std(reason) + " " + std::to_string(greeting));
    };
    s.redirect = [](attendant_leg&, const str& number, const str& reason) {
        seen().push_back("redirect " + to_std(number) + " " + to_std(reason));
    };
    s.forward_condition_met = [](int, int, const str& rule, int, const str& caller_class) {
        seen().push_back("condition [" + to_std(rule) + "] [" + to_std(caller_class) + "]");
        return forward_applies();
    };
    s.number_is_caller = [](attendant_leg&, const str& number) {
        return to_std(number) == caller_number();
    };
    s.set_state = [](attendant_leg& record, const str& state) {
        record.state = state;
        seen().push_back("state " + to_std(state));
    };
    s.find_account_seven_digits = [](int, const str&) { return cell_phone_owner(); };
    s.email_missed_call = [](int account, int call) {
        seen().push_back("missed " + to_std(account_name(account)) + " " + call_text(call));
    };
    s.caller_start_call = [](caller_leg*& view, int account, const str& from, const str& to,
                             const str& call_id) {
        static char fake_view;
        seen().push_back("start_call " + to_std(account_name(account)) + " " + to_std(from) + " " +
                         to_std(to));
        last_call_tag() = to_std(call_id);
        view = service_call_made() ? reinterpret_cast<caller_leg*>(&fake_view) : nullptr;
    };
    s.caller_start_callback = [](caller_leg*, const str& destination, int flag, int seconds) {
        seen().push_back("callback " + to_std(destination) + " " + std::to_string(flag) + " " +
                         std::to_string(seconds));
    };
    s.caller_leg_destroy = [](caller_leg*) { seen().push_back("destroy"); };
    return s;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += (out.empty() ? "" : " | ") + line;
    return out;
}

class AttendantBusy : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen().clear();
        forward_applies() = true;
        caller_number().clear();
        cell_phone_owner() = 0;
        service_call_made() = true;
        attendant_busy_hooks = recorders();
        for (table* t : { &autocallback, &adrbook, &fcmregs, &registrations })
            clear_table(*t);
        caller = h.add_extension("100");
        target = h.add_extension("101");
        other = h.add_extension("102");
    }
    void TearDown() override
    {
        attendant_busy_hooks = attendant_busy_defaults();
        for (table* t : { &autocallback, &adrbook, &fcmregs })
            clear_table(*t);
    }

    void ext_set(int account, const char* column, const char* value)
    {
        set(extensions, to_int(get(users, account, users_id)), S(column), S(value), false, false);
    }
    int add_leg(int call, int account, const char* state)
    {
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
        int call = h.add_call(("c" + std::to_string(row_count(cobjs) + 1) + "@host").c_str(), from,
                              "<sip:101@pbx.example>");
        set(cobjs, call, cobjs_type, S("attendant"), false, false);
        int leg = add_leg(call, caller_account, "connected");
        set(legs, leg, legs_inbound, S("true"), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        set(cobjs, call, cobjs_ia, str_from_int(target), false, false);
        current_call() = call;
        return call;
    }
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

TEST_F(AttendantBusy, DecidesWhatTheCallerGets)
{
    static const struct {
        const char* name;
        bool busy; // attendant_destination_busy, else _unavailable
        const char *bob, *forward;
        bool applies;
        const char* own_number; // what attendant_number_is_caller knows as the caller's
        target_calls calls;
        const char *camp, *mb_enable;
        const char* want;
        const char* call_state;
        const char* log;
    } rows[] = {
        { "busy on busy beats forward, camp-on and mailbox", true, "true", "102", true, "",
          ON_OTHER_CALL, "", "", "fail busy 486 Busy Here", "", "Attendant: Busy on busy" },
        { "forward on busy", true, "", "102", true, "", ON_OTHER_CALL, "", "",
          "condition [cfb rule] [cfb class] | redirect 102 user-busy", "", nullptr },
        { "forward on busy formatted as typed", true, "", "(102)", true, "", IDLE, "", "",
          "condition [cfb rule] [cfb class] | redirect 102 user-busy", "", nullptr },
        { "forward whose condition fails: camp-on", true, "", "102", false, "", ON_OTHER_CALL, "",
          "", "condition [cfb rule] [cfb class] | state ask_cb", "connected", nullptr },
        { "forward to the caller's own extension is skipped", true, "", "100", true, "100", IDLE,
          "", "", "missed 101 this | mailbox user-busy 0", "", nullptr },
        { "camp-on while the target talks elsewhere", true, "", "", true, "", ON_OTHER_CALL, "",
          "false", "state ask_cb", "connected", nullptr },
        { "camp-on switched off: mailbox", true, "", "", true, "", ON_OTHER_CALL, "false", "",
          "missed 101 this | mailbox user-busy 0", "", nullptr },
        { "camp-on switched off, no mailbox: 486", true, "", "", true, "", ON_OTHER_CALL, "false",
          "false", "missed 101 this | fail busy 486 Busy Here", "",
          "Attendant: No mailbox on busy, disconnecting" },
        { "idle target refusing (do-not-disturb): mailbox", true, "", "", true, "", IDLE, "", "",
          "missed 101 this | mailbox user-busy 0", "", nullptr },
        { "fax mailbox takes no voice message on busy", true, "", "", true, "", IDLE, "", "fax",
          "missed 101 this | fail busy 486 Busy Here", "", nullptr },
        { "486 from the only phone is no camp-on", true, "", "", true, "", ONLY_THIS_LEG, "",
          "false", "missed 101 this | fail busy 486 Busy Here", "", nullptr },
        { "an ended leg elsewhere is no camp-on", true, "", "", true, "", ENDED_ELSEWHERE, "", "",
          "missed 101 this | mailbox user-busy 0", "", nullptr },

        { "forward always", false, "true", "102", true, "", ON_OTHER_CALL, "", "",
          "condition [cfa rule] [cfa class] | redirect 102 unknown", "", nullptr },
        { "unreachable while talking elsewhere: camp-on with the cell phone offer", false, "", "",
          true, "", ON_OTHER_CALL, "", "false", "state ask_cb2", "connected", nullptr },
        { "unreachable: mailbox, not yet missed", false, "", "", true, "", IDLE, "", "",
          "mailbox unavailable 0", "", nullptr },
        { "unreachable: a fax mailbox still takes the call", false, "", "", true, "", IDLE, "",
          "fax", "mailbox unavailable 0", "", nullptr },
        { "unreachable without mailbox: 480", false, "", "", true, "", IDLE, "", "false",
          "missed 101 this | fail busy 480 Temporarily Unavailable", "",
          "Busy: Not accepting this call" },
        { "480 from the only phone is no camp-on", false, "", "", true, "", ONLY_THIS_LEG, "",
          "false", "missed 101 this | fail busy 480 Temporarily Unavailable", "", nullptr },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        seen().clear();
        clear_log();
        forward_applies() = row.applies;
        caller_number() = row.own_number;
        ext_set(target, "bob", row.bob);
        ext_set(target, "cfb", row.busy ? row.forward : "");
        ext_set(target, "cfa", row.busy ? "" : row.forward);
        ext_set(target, row.busy ? "cfb_times" : "cfa_times", row.busy ? "cfb rule" : "cfa rule");
        ext_set(target, row.busy ? "cfb_numbers" : "cfa_numbers", row.busy ? "cfb class" : "cfa class");
        ext_set(target, "mb_enable", row.mb_enable);
        set(domains, h.domain, domains_camp_enabled, S(row.camp), false, false);
        int elsewhere = h.add_call("elsewhere@host");
        if (row.calls == ON_OTHER_CALL)
            add_leg(elsewhere, target, "connected");
        if (row.calls == ENDED_ELSEWHERE)
            add_leg(elsewhere, target, "terminated");
        int call = new_call(caller);
        if (row.calls == ONLY_THIS_LEG)
            add_leg(call, target, "alerting");
        schedule_call_callback(call, 30000, S("extension"), str(), false);

        attendant_leg r;
        attendant_leg_create(r, call, 0);
        r.target = target;
        if (row.busy)
            attendant_destination_busy(r);
        else
            attendant_destination_unavailable(r);
        attendant_leg_destroy(r);

        EXPECT_EQ(joined(seen()), row.want);
        EXPECT_FALSE(has_call_callbacks(call));
        EXPECT_EQ(cell(cobjs, call, cobjs_state), row.call_state);
        bool missed = joined(seen()).find("missed") != std::string::npos;
        EXPECT_EQ(cell(cobjs, call, cobjs_tr), missed ? "missed" : "");
        if (row.log != nullptr) {
            EXPECT_TRUE(was_logged(row.log));
        }
        for (int id : find_rows(legs, legs_ext.name, str_from_int(target)))
            delete_row(legs, id);
    }
}

TEST_F(AttendantBusy, BlockedCallerIsMissedThenForwardedOnBusy)
{
    static const struct {
        const char* forward;
        bool applies;
        const char* want;
    } rows[] = {
        { "102", true, "missed 101 this | condition [] [] | redirect 102 user-busy" },
        { "102", false, "missed 101 this | condition [] [] | state blocked" },
        { "", true, "missed 101 this | state blocked" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.forward) + (row.applies ? " applies" : ""));
        seen().clear();
        forward_applies() = row.applies;
        ext_set(target, "cfb", row.forward);
        int call = new_call(caller);
        attendant_leg r;
        attendant_leg_create(r, call, 0);
        r.target = target;
        attendant_block_caller(r);
        attendant_leg_destroy(r);
        EXPECT_EQ(joined(seen()), row.want);
        EXPECT_EQ(cell(cobjs, call, cobjs_tr), "missed");
    }
}

TEST_F(AttendantBusy, MissedCallNeedsATarget)
{
    int call = new_call(caller);
    attendant_leg r;
    attendant_leg_create(r, call, 0);
    attendant_mark_missed(r);
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(cell(cobjs, call, cobjs_tr), "");
    r.target = target;
    attendant_mark_missed(r);
    EXPECT_EQ(joined(seen()), "missed 101 this");
    EXPECT_EQ(cell(cobjs, call, cobjs_tr), "missed");
    attendant_leg_destroy(r);
}

TEST_F(AttendantBusy, CampOnFollowsTheSettingAddressBookAndCaller)
{
    static const struct {
        const char* name;
        const char *domain_value, *system_value;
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
        clear_table(adrbook);
        set(domains, h.domain, domains_camp_enabled, S(row.domain_value), false, false);
        ctrl_write_setting(SETTING_CAMP_ENABLED, S(row.system_value));
        int call = new_call(row.internal ? caller : 0, row.from);
        if (*row.book != 0)
            add_book_entry(target, row.internal ? "100" : "+4930123", row.book);
        cell_phone_owner() = row.cell ? other : 0;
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
    h.advance_ms(60900);
    // 60.9 s are 60 whole seconds: not more than the lifetime.
    EXPECT_EQ(find_auto_callback(target, false), row);
    EXPECT_EQ(find_auto_callback(caller, true), row);
    h.advance_ms(100);
    EXPECT_EQ(find_auto_callback(target, false), 0);
    EXPECT_FALSE(row_exists(autocallback, row));
}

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
    EXPECT_EQ(find_auto_callback(0, false), 0);
}

TEST_F(AttendantBusy, FreedExtensionStartsTheDueCallback)
{
    enum party { NOBODY, REQUESTER, TARGET };
    static const struct {
        const char* name;
        bool freed_is_target; // the freed extension (101) waits as target, else it asked
        bool outside;         // the requester called from outside
        const char* active;
        party with_leg;
        bool dnd, contact, made;
        int64_t age_ms;
        const char* want;
        bool row_stays;
    } rows[] = {
        { "requester is free", true, false, "false", NOBODY, false, true, true, 0,
          "start_call 101 <sip:101@pbx.example> <sip:100@pbx.example> | callback 100 1 30 | destroy",
          false },
        { "requester is on a call", true, false, "false", REQUESTER, false, true, true, 0, "", true },
        { "requester in do-not-disturb", true, false, "false", NOBODY, true, true, true, 0, "", true },
        { "requester without a contact", true, false, "false", NOBODY, false, false, true, 0, "",
          true },
        { "outside requester", true, true, "false", NOBODY, false, false, true, 0,
          "start_call 101 <sip:101@pbx.example> <sip:+4930123@pbx.example> | "
          "callback +4930123 1 30 | destroy",
          false },
        { "service call not made", true, false, "false", NOBODY, false, true, false, 0,
          "start_call 101 <sip:101@pbx.example> <sip:100@pbx.example>", false },
        { "expired request", true, false, "false", NOBODY, false, true, true, 61000, "", false },
        { "freed requester, target free", false, false, "false", NOBODY, false, true, true, 0,
          "start_call 102 <sip:102@pbx.example> <sip:101@pbx.example> | callback 101 1 30 | destroy",
          false },
        { "freed requester, target busy", false, false, "false", TARGET, false, true, true, 0, "",
          true },
        { "freed requester of a no-answer request", false, false, "true", NOBODY, false, true, true,
          0, "", true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        seen().clear();
        clear_table(autocallback);
        clear_table(fcmregs);
        set(domains, h.domain, domains_camp_enabled, S("60"), false, false);
        int requester = row.freed_is_target ? (row.outside ? 0 : caller) : target;
        int waited_for = row.freed_is_target ? target : other;
        int request = add_callback_row(requester, waited_for, row.active, row.age_ms,
                                       row.outside ? "+4930123" : "");
        ext_set(requester == 0 ? caller : requester, "dnd", row.dnd ? "true" : "");
        if (row.contact)
            give_contact(requester);
        service_call_made() = row.made;
        int elsewhere = h.add_call("elsewhere@host");
        if (row.with_leg != NOBODY)
            add_leg(elsewhere, row.with_leg == REQUESTER ? requester : waited_for, "connected");

        check_auto_callbacks(target);

        EXPECT_EQ(joined(seen()), row.want);
        EXPECT_EQ(row_exists(autocallback, request), row.row_stays);
        if (!seen().empty()) {
            EXPECT_EQ(last_call_tag().size(), 12u) << last_call_tag();
            EXPECT_EQ(last_call_tag().substr(8), "@pbx");
        }
        for (int id : find_rows(legs, legs_ref.name, str_from_int(elsewhere)))
            delete_row(legs, id);
    }
}

TEST_F(AttendantBusy, StartedCallbackClearsEveryRequestBetweenThePair)
{
    give_contact(caller);
    int started = add_callback_row(caller, target, "false");
    int again = add_callback_row(caller, target, "true");
    int reverse = add_callback_row(target, caller, "false");
    int unrelated = add_callback_row(other, target, "false");
    int outside = add_callback_row(0, caller, "false", 0, "+4930123");
    start_auto_callback(started);
    EXPECT_EQ(joined(seen()),
              "start_call 101 <sip:101@pbx.example> <sip:100@pbx.example> | callback 100 1 30 | destroy");
    for (int row : { started, again, reverse })
        EXPECT_FALSE(row_exists(autocallback, row)) << row;
    EXPECT_TRUE(row_exists(autocallback, unrelated));
    EXPECT_TRUE(row_exists(autocallback, outside));
    seen().clear();
    start_auto_callback(started); // gone: nothing
    EXPECT_TRUE(seen().empty());
}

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
        seen().clear();
        set(extensions, row, extensions_callback, S(r.list), false, false);
        int call = new_call(caller, r.from);
        attendant_leg record;
        attendant_leg_create(record, call, 0);
        attendant_add_callback(record);
        EXPECT_EQ(to_std(record.state), "callback_added");
        attendant_leg_destroy(record);
        EXPECT_EQ(cell(extensions, row, extensions_callback), r.want);
        EXPECT_EQ(joined(seen()), "state callback_added");
    }
}

TEST_F(AttendantBusy, ExtensionAvailability)
{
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
        for (int id : find_rows(legs, legs_ref.name, str_from_int(call)))
            delete_row(legs, id);
    }
    EXPECT_FALSE(extension_has_legs(0));
}

} // namespace
