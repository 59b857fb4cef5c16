// What a caller gets when the extension it wants is busy, refuses the call
// or cannot be reached, and the automatic callback of a camp-on.
//
//   busy:        "bob" -> 486 | "cfb" -> forward | camp-on -> "ask_cb"
//                | mailbox ("user-busy") | 486 "Busy Here"
//   unavailable: "cfa" -> forward | camp-on -> "ask_cb2"
//                | mailbox ("unavailable") | 480 "Temporarily Unavailable"
//   blocked:     missed, then "cfb" -> forward | "blocked"
//
// A camp-on request is an "autocallback" row (fuser asked to be called when
// tuser is free). It lives until check_auto_callbacks starts it, its
// domain's "camp_enabled" lifetime runs out (find_auto_callback deletes it
// at the next lookup), or a call between the two removes it.
#include "features/attendant/attendant_calls.h"

#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/trunk_numbers.h"
#include "calls/presence/registration_contacts.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/call_tag.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/setting_names.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/attendant_states.h"
#include "features/attendant/extension_checks.h"
#include "features/email/call_event_mails.h"
#include "features/servicecalls/service_calls.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"



static str text(const char* s) { return str_from_cstr(s); }

static void log_line(int domain, int level, const str& line)
{
    log_add_message_both(LOG_APP, level, domain, line);
}

static bool log_wanted(int domain, int level)
{
    return log_enabled(LOG_APP, level) ||
           (domain != 0 && log_enabled_domain(LOG_APP, level, domain));
}

// The domain's "camp_enabled", else the system's.
static str camp_lifetime(int domain)
{
    str value = get(domains, domain, domains_camp_enabled);
    if (string_is_empty(value))
        value = ctrl_read_registry(SETTING_CAMP_ENABLED);
    return value;
}

static bool has_any_leg(int account)
{
    return account != 0 && find_row(legs, legs_ext.name, str_from_int(account)) != 0;
}

// Whether the target is on another call. The leg that just failed is still
// in "legs" while its failure is handled (and a ringing or ended leg of this
// call says nothing about the target being busy), so only live legs of other
// calls count: an idle phone that rejected is not offered camp-on.
static bool target_on_other_call(int call, int target)
{
    if (target == 0)
        return false;
    for (int leg : find_rows(legs, legs_ext.name, str_from_int(target))) {
        if (to_int(get(legs, leg, legs_ref)) == call)
            continue;
        if (!equals_cstr(get(legs, leg, legs_state), LEG_STATE_TERMINATED))
            return true;
    }
    return false;
}

// The forward of the target's setting (the "cfb" or "cfa" family) when it
// applies to this caller now; empty otherwise.
static str applicable_forward(attendant_leg& record, const char* number_setting,
                              const char* times_setting, const char* class_setting)
{
    str number = normalize_phone_number(record.domain,
                                        get_account_setting(record.target, text(number_setting)));
    if (string_is_empty(number))
        return str();
    // A forward back to the caller's own extension would ring the caller.
    if (attendant_number_is_caller(record, number))
        return str();
    if (!forward_condition_met(
            record.domain, record.target, get_account_setting(record.target, text(times_setting)),
            record.leg, get_account_setting(record.target, text(class_setting))))
        return str();
    return number;
}

static bool offer_camp_on(attendant_leg& record, const char* state)
{
    if (!target_on_other_call(record.call, record.target) ||
        !camp_on_allowed(record.call, record.leg, record.domain, record.target))
        return false;
    // The offer answers the caller so that it can be played and a key taken.
    set_call_state(record.call, text(CALL_STATE_CONNECTED));
    attendant_set_state(record, text(state));
    return true;
}

void attendant_destination_busy(attendant_leg& record)
{
    cancel_call_callbacks(record.call, false);
    if (equals_cstr(get_account_setting(record.target, text("bob")), "true")) {
        if (attendant_log_wanted(record, 7))
            attendant_log(record, 7, text("Attendant: Busy on busy"));
        attendant_fail_call(record, text(ATTENDANT_STATE_BUSY), 486, text("Busy Here"));
        return;
    }
    str forward = applicable_forward(record, "cfb", "cfb_times", "cfb_numbers");
    if (!string_is_empty(forward)) {
        attendant_redirect(record, forward, text("user-busy"));
        return;
    }
    if (offer_camp_on(record, ATTENDANT_STATE_ASK_CB))
        return;
    attendant_mark_missed(record);
    if (voicemail_enabled(record.target)) {
        attendant_send_to_mailbox(record, text("user-busy"), 0);
        return;
    }
    if (attendant_log_wanted(record, 7))
        attendant_log(record, 7, text("Attendant: No mailbox on busy, disconnecting"));
    attendant_fail_call(record, text(ATTENDANT_STATE_BUSY), 486, text("Busy Here"));
}

void attendant_destination_unavailable(attendant_leg& record)
{
    cancel_call_callbacks(record.call, false);
    str forward = applicable_forward(record, "cfa", "cfa_times", "cfa_numbers");
    if (!string_is_empty(forward)) {
        attendant_redirect(record, forward, text("unknown"));
        return;
    }
    if (offer_camp_on(record, ATTENDANT_STATE_ASK_CB2))
        return;
    // Only "false" keeps the caller out: a fax mailbox still takes the call.
    if (is_extension(record.target) &&
        !equals_cstr(get_account_setting(record.target, text("mb_enable")), "false")) {
        attendant_send_to_mailbox(record, text("unavailable"), 0);
        return;
    }
    attendant_mark_missed(record);
    if (attendant_log_wanted(record, 3))
        attendant_log(record, 3, text("Busy: Not accepting this call"));
    attendant_fail_call(record, text(ATTENDANT_STATE_BUSY), 480, text("Temporarily Unavailable"));
}

void attendant_block_caller(attendant_leg& record)
{
    attendant_mark_missed(record);
    str forward = applicable_forward(record, "cfb", "cfb_times", "cfb_numbers");
    if (!string_is_empty(forward)) {
        attendant_redirect(record, forward, text("user-busy"));
        return;
    }
    attendant_set_state(record, text(ATTENDANT_STATE_BLOCKED));
}

static void log_caller(int domain, const char* format, const str& number)
{
    if (!log_wanted(domain, 5))
        return;
    str line;
    str_format1(line, format, format_arg_string(number));
    log_line(domain, 5, line);
}

bool camp_on_allowed(int call, int caller_leg, int domain, int target)
{
    if (equals_cstr(camp_lifetime(domain), "false"))
        return false;
    str number = canonical_number(domain, name_addr_user_part(get(cobjs, call, cobjs_from)));
    if (string_is_empty(number))
        return false;
    str type = address_book_type(target, number);
    if (equals_cstr(type, "black")) {
        log_caller(domain, "Caller %s is on the black list, not allowing camp on", number);
        return false;
    }
    if (equals_cstr(type, "white")) {
        log_caller(domain, "Caller %s is on the white list, allowing camp on", number);
        return true;
    }
    if (find_account_seven_digits(domain, number) != 0) {
        log_caller(domain, "Caller %s is known cell phone, allowing camp on", number);
        return true;
    }
    return to_int(get(legs, caller_leg, legs_ext)) != 0;
}

void attendant_mark_missed(attendant_leg& record)
{
    if (record.target == 0)
        return;
    email_missed_call(record.target, record.call);
    set(cobjs, record.call, cobjs_tr, text("missed"), false, false);
}

// Whether the blank-separated list holds the item.
static bool list_contains_word(const str& list, const str& item)
{
    for (int i = 0;; i++) {
        str word = field(list, i, ' ');
        if (string_is_empty(word))
            return false;
        if (equals(word, item))
            return true;
    }
}

void attendant_add_callback(attendant_leg& record)
{
    int extension = to_int(get(cobjs, record.call, cobjs_ia));
    int row = is_extension(extension) ? to_int(get(users, extension, users_id)) : 0;
    str caller = name_addr_user_part(get(cobjs, record.call, cobjs_from));
    if (row > 0 && row_exists(extensions, row) && !string_is_empty(caller)) {
        str list = get(extensions, row, extensions_callback);
        if (string_is_empty(list)) {
            set(extensions, row, extensions_callback, caller, true, false);
        } else if (!list_contains_word(list, caller)) {
            append_cstr(list, " ");
            append(list, caller);
            set(extensions, row, extensions_callback, list, true, false);
        }
    }
    attendant_set_state(record, text(ATTENDANT_STATE_CALLBACK_ADDED));
}

// A row has expired when its domain turned camp-on off, or when its
// lifetime in seconds is below the whole seconds since it was made.
static bool callback_expired(int row, const str& lifetime)
{
    if (equals_cstr(lifetime, "false"))
        return true;
    if (!is_number(lifetime))
        return false;
    uint64_t now_ms = call_time_now();
    uint64_t made_ms = parse_sec_ms(get(autocallback, row, autocallback_ts));
    int64_t elapsed_s = now_ms > made_ms ? static_cast<int64_t>((now_ms - made_ms) / 1000) : 0;
    return to_long(lifetime) < elapsed_s;
}

int find_auto_callback(int account, bool as_requester)
{
    if (account == 0)
        return 0;
    const table_column& column = as_requester ? autocallback_fuser : autocallback_tuser;
    str key = str_from_int(account);
    str lifetime = camp_lifetime(account_domain(account));
    for (;;) {
        int row = find_row(autocallback, column.name, key);
        if (row == 0 || !callback_expired(row, lifetime))
            return row;
        delete_row(autocallback, row);
    }
}

void check_auto_callbacks(int account)
{
    int row = find_auto_callback(account, false);
    if (row != 0) {
        int requester = to_int(get(autocallback, row, autocallback_fuser));
        if (!has_any_leg(requester)) {
            start_auto_callback(row);
            return;
        }
    }
    row = find_auto_callback(account, true);
    if (row == 0 || equals_cstr(get(autocallback, row, autocallback_active), "true"))
        return;
    if (has_any_leg(to_int(get(autocallback, row, autocallback_tuser))))
        return;
    start_auto_callback(row);
}

static void delete_callbacks_between(int from, int to)
{
    delete_row_list(autocallback, find_rows2(autocallback, autocallback_tuser.name,
                                             str_from_int(to), autocallback_fuser.name,
                                             str_from_int(from)));
}

// The name-addr of a number or address of the domain: a text with a host
// after its '@' is an address (scheme "sip" when it has none), any other
// text the user part of an address at the domain.
static str number_name_addr(const str& number, int domain)
{
    str out = text("<");
    int at = find_char(number, '@');
    if (at >= 0 && at + 1 < string_length(number)) {
        str lower = to_lower(number);
        if (!equals_cstr(str_left(lower, 4), "sip:") && !equals_cstr(str_left(lower, 5), "sips:"))
            append_cstr(out, "sip:");
        append(out, number);
    } else {
        append_cstr(out, "sip:");
        append(out, number);
        append_cstr(out, "@");
        append(out, domain_name(domain));
    }
    append_cstr(out, ">");
    return out;
}

// The service call rings the requester first, showing the target as the
// caller, and joins the target when the requester answers.
static void place_callback(int target, const str& requester_address, const str& destination)
{
    caller_leg* view = nullptr;
    caller_start_call(view, target, account_name_addr(target, str()),
                                           requester_address, new_call_tag());
    if (view == nullptr)
        return;
    caller_start_callback(view, destination, 1, 30);
    caller_leg_destroy(view);
}

void start_auto_callback(int row)
{
    if (row == 0 || !row_exists(autocallback, row))
        return;
    int requester = to_int(get(autocallback, row, autocallback_fuser));
    int target = to_int(get(autocallback, row, autocallback_tuser));
    if (requester != 0) {
        // The row waits for a requester who can be rung; its lifetime still runs.
        if (extension_dnd_active(requester, target))
            return;
        if (contact_sets_empty(account_contacts(requester)))
            return;
        delete_row(autocallback, row);
        delete_callbacks_between(requester, target);
        delete_callbacks_between(target, requester);
        place_callback(target, account_name_addr(requester, str()), account_name(requester));
        return;
    }
    str number = get(autocallback, row, autocallback_number);
    str address = number_name_addr(number, account_domain(target));
    delete_row(autocallback, row);
    place_callback(target, address, number);
}

bool extension_can_take_call(int account)
{
    if (has_any_leg(account) || extension_dnd_active(account, 0) ||
        contact_sets_empty(account_contacts(account)))
        return false;
    return extension_accepts_call(account, true, false, true);
}

bool extension_has_legs(int account)
{
    return account != 0 && is_extension(account) && has_any_leg(account);
}
