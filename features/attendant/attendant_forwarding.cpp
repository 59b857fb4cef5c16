// The attendant's small routing steps: forwarding the caller to another
// number, handing it to a mailbox, the mailbox prefix, whether a forward
// rule applies now, ending a failed attempt and ringing one cell phone.
#include "features/attendant/attendant_calls.h"

#include <climits>

#include "calls/control/call_callbacks.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/control/teardown.h"
#include "calls/messaging/audio_commands.h"
#include "calls/trunks/external_call.h"
#include "calls/presence/dialog_state.h"
#include "config/accounts.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/attendant_states.h"
#include "features/attendant/extension_checks.h"
#include "features/schedules/service_flags.h"
#include "features/schedules/time_ranges.h"
#include "formats/json_value.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"





// A line of these steps that have no record at hand: the global log, and
// the domain's when domain_too.
static void log_app(int domain, int level, const str& line, bool domain_too)
{
    if (log_enabled(LOG_APP, level))
        log_add_message_global(LOG_APP, level, domain, line, empty_str);
    if (domain_too && domain != 0 && log_enabled_domain(LOG_APP, level, domain))
        log_add_message_domain(LOG_APP, level, domain, line, empty_str);
}

static bool log_wanted(int domain, int level, bool domain_too)
{
    return log_enabled(LOG_APP, level) ||
           (domain_too && domain != 0 && log_enabled_domain(LOG_APP, level, domain));
}

// Stops music and prompts on the caller's leg at once.
static void stop_caller_audio(const attendant_leg& record)
{
    if (!string_is_empty(record.leg_call_id))
        post_play_music(record.leg_call_id, str(), str(), 0, -512);
}

static bool mailbox_takes_calls(int account)
{
    return is_extension(account) &&
           !equals_cstr(get_account_setting(account, S("mb_enable")), "false");
}

void attendant_redirect(attendant_leg& record, const str& number, const str& reason)
{
    if (check_redirection_limit(record.call)) {
        hangup_call(record.call, 482, S("Loop Detected"), false);
        return;
    }
    // Kept timers are the legs' charging ticks, which run on whatever the
    // caller is connected to next.
    cancel_call_callbacks(record.call, false);
    int account = find_account(record.domain, number);
    // A number that names no account is an external forward, never the
    // destination itself, even when there is no destination (target 0).
    if (account != 0 && account == record.target) {
        if (attendant_log_wanted(record, 3))
            attendant_log(record, 3, S("Cannot redirect to myself"));
        attendant_destination_unavailable(record);
        return;
    }
    if (account == 0 &&
        (equals_cstr(record.state, ATTENDANT_STATE_RINGING) ||
         equals_cstr(record.state, ATTENDANT_STATE_RING_REDIRECT))) {
        if (attendant_log_wanted(record, 5)) {
            str line;
            str_format1(line, "Attendant: Redirecting to external number %s",
                        format_arg_string(number));
            attendant_log(record, 5, line);
        }
        // The caller hears the redirect prompt first; its end dials.
        record.redirect_number = number;
        attendant_set_state(record, S(ATTENDANT_STATE_REDIRECTING));
        return;
    }
    if (attendant_log_wanted(record, 5)) {
        str line;
        str_format1(line, "Attendant: Redirect to %s", format_arg_string(number));
        attendant_log(record, 5, line);
    }
    str normalised = normalize_phone_number(record.domain, number);
    attendant_stop_fax_detection(record);
    stop_caller_audio(record);
    // A Diversion naming no account would tell the far end nothing true.
    if (!string_is_empty(reason) && record.target != 0)
        dial_service_hooks.mailbox_set_diversion(record.call, record.target, reason);
    int call = record.call;
    // The next owner takes the call object from here on.
    record.call = 0;
    dial_number(record.target, account_dial_plan(record.target), call, normalised);
}

void attendant_send_to_mailbox(attendant_leg& record, const str& reason, int greeting)
{
    if (!string_is_empty(record.transferred_by)) {
        attendant_return_to_transferor(record);
        return;
    }
    int call = record.call;
    set_leg_extension(call, record.target, S("mailbox"), 0);
    if (!string_is_empty(reason))
        dial_service_hooks.mailbox_set_diversion(call, record.target, reason);
    // Detached first: the mailbox's record writes the working columns.
    record.call = 0;
    // Call control builds the mailbox's record for the caller's leg and
    // runs its dial handler with the greeting (0: the current one).
    run_dial_handler(call, DIAL_PLAIN, 0, greeting, 0, str());
}

void attendant_connect_number(attendant_leg& record, const str& number)
{
    record.target = find_account(record.domain, number);
    stop_caller_audio(record);
    if (is_extension(record.target) &&
        equals_cstr(get_account_setting(record.target, S("euse")), "resident")) {
        if (log_wanted(record.domain, 1, false)) {
            str line;
            str_format1(line, "Extension %s is a residential", format_arg_string(number));
            log_app(record.domain, 1, line, false);
        }
        attendant_destination_unavailable(record);
        return;
    }
    if (record.target == 0) {
        int greeting = 0;
        int mailbox = dial_mailbox_prefix(record.domain, number, greeting, 0);
        if (mailbox != 0) {
            record.target = mailbox;
            attendant_send_to_mailbox(record, S("unconditional"), greeting);
            return;
        }
    }
    attendant_connect_destination(record);
}

int dial_mailbox_prefix(int domain, const str& dialled, int& greeting, int caller)
{
    greeting = 0;
    str prefix = get(domains, domain, domains_mb_prefix);
    if (!string_starts_with(dialled, prefix))
        return 0;
    if (!string_is_empty(get(domains, domain, domains_voicemail))) {
        if (log_wanted(domain, 7, true))
            log_app(domain, 7, S("Mailbox prefix ignored because external voicemail in use"), true);
        return 0;
    }
    // "<prefix><mailbox>*<greeting>"; runs of "*" separate, a leading one
    // is skipped, so "<prefix>*2" names mailbox 2, not the own greeting 2.
    str rest = substr_from(dialled, string_length(prefix));
    str mailbox = word_by_set(rest, 0, S("*"));
    str greeting_text = word_by_set(rest, 1, S("*"));
    int account = string_is_empty(mailbox) ? caller : find_account(domain, mailbox);
    if (!mailbox_takes_calls(account))
        return 0;
    greeting = to_int(greeting_text);
    return account;
}

// "days" runs Monday to Sunday; the schedule takes Sunday first.
static bool rule_schedule_applies(int account, const json_value& rule, bool invert)
{
    const json_value& days = json_get_array(rule, S("days"));
    if (json_array_size(days) != 7)
        return true;
    str hours[7];
    for (uint32_t i = 0; i < 7; i++)
        hours[(i + 1) % 7] = json_string(json_array_at(days, i));
    int64_t seconds = static_cast<int64_t>(call_time_now() / 1000);
    str now = format_local_time(seconds, get_user_timezone(account));
    return time_in_schedule(
        account, now, json_get_string(rule, S("holidays")), hours[0], hours[1], hours[2],
        hours[3], hours[4], hours[5], hours[6], str(), invert);
}

bool forward_condition_met(int domain, int account, const str& rule, int caller_leg,
                           const str& caller_class)
{
    bool internal = !string_is_empty(get(legs, caller_leg, legs_ext));
    if (equals_cstr(caller_class, "internal") && !internal)
        return false;
    if (equals_cstr(caller_class, "external") && internal)
        return false;
    if (string_is_empty(rule))
        return true;
    json_value parsed;
    json_parse(parsed, rule);
    str selected = json_get_string(parsed, S("selected"));
    bool result = true;
    if (equals_cstr(selected, "specify") || equals_cstr(selected, "specify2")) {
        // "specify" forwards within the hours on ordinary days, "specify2"
        // on holidays and outside the hours.
        result = rule_schedule_applies(account, parsed, equals_cstr(selected, "specify"));
    } else if (!string_is_empty(selected)) {
        // A service flag of this domain: the forward applies while it is
        // not set. A flag elsewhere (or no account) restricts nothing.
        int flag = is_number(selected) ? to_int(selected) : 0;
        if (flag > 0 && row_exists(users, flag) && account_domain(flag) == domain)
            result = equals_cstr(service_flag_state(flag), "false");
    }
    json_destroy(parsed);
    return result;
}

bool attendant_number_is_caller(attendant_leg& record, const str& number)
{
    int caller = to_int(get(legs, record.leg, legs_ext));
    return caller != 0 && find_account(record.domain, number) == caller;
}

void attendant_fail_call(attendant_leg& record, const str& state, int code, const str& reason)
{
    if (!string_is_empty(record.transferred_by)) {
        attendant_return_to_transferor(record);
        return;
    }
    disconnect_other_legs(record.call, record.leg, 486, S("Busy Here"));
    // An auto attendant, or a caller already talking (a connected caller
    // whose transfer failed), hears the state's prompt instead of ending.
    if (record.attendant_row != 0 || is_connected_state(get(cobjs, record.call, cobjs_state))) {
        attendant_set_state(record, state);
        return;
    }
    hangup_call(record.call, code, reason, false);
}

bool attendant_dial_cell_phone(attendant_leg& record, const str& number)
{
    record.redirect_number = number;
    int leg = 0;
    if (make_external_call(leg, record.call, record.leg, record.target,
                                            record.redirect_number, INT_MIN, true) != 0)
        return false;
    if (leg != 0) {
        set(legs, leg, legs_ext, str_from_int(record.target), false, false);
        if (call_hooks.stats_record_extension_calls != nullptr)
            call_hooks.stats_record_extension_calls(record.target);
        // The state's prompt is posted by whoever rings the other legs.
        if (string_is_empty(record.state))
            record.state = S(ATTENDANT_STATE_NOISE);
    }
    calculate_dialog_state(record.target);
    return true;
}

void attendant_ask_name(attendant_leg& record) { attendant_set_state(record, S(ATTENDANT_STATE_ASK1)); }
