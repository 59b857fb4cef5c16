// What the attendant does once the caller's input has a meaning: proceed to
// the chosen target, run the attendant's action, dial a typed number; the
// extension's ring-group condition and no-answer and mailbox delays; and
// the small timer operations every attendant unit uses.
//
// A hand-over to another service (mailbox, conference, a star code, dial
// plan routing) sets the record's call to 0: from then on the record
// writes nothing back and its timer operations do nothing.
#include "features/attendant/attendant_calls.h"

#include <climits>
#include <cstdint>

#include "calls/call_records.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_log.h"
#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/messaging/audio_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/watch_permissions.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "features/attendant/attendant_digits.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/attendant_states.h"
#include "features/attendant/extension_checks.h"
#include "features/schedules/service_flags.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"




// The delay value that tells callers not to arm the timer.
static const int NO_TIMER_S = 100000;
static const int DEFAULT_DELAY_S = 30;

static str attendant_column(const attendant_leg& r, const table_column& column)
{
    return r.attendant_row != 0 ? get(attendants, r.attendant_row, column) : str();
}

static void enter(attendant_leg& r, const char* state)
{
    attendant_set_state(r, S(state));
}

// The extension of the caller's leg; 0 for an outside caller.
static int caller_extension(const attendant_leg& r)
{
    return to_int(get(legs, r.leg, legs_ext));
}

static bool has_type(int account, const char* type)
{
    return account > 0 && equals_cstr(get(users, account, users_type), type);
}

// --- proceeding and the actions -------------------------------------------------

void attendant_proceed(attendant_leg& r)
{
    str action = attendant_column(r, attendants_action);
    if (string_is_empty(action)) {
        if (r.target != 0 && !equals_cstr(attendant_column(r, attendants_verify), "false"))
            enter(r, ATTENDANT_STATE_SAY_NAME); // the end of the name connects the call
        else
            attendant_connect_destination(r);
        return;
    }
    if (equals_cstr(action, "mailbox") || equals_cstr(action, "wakeup") ||
        equals_cstr(action, "conference")) {
        attendant_run_action(r);
        return;
    }
    // The other actions act on the target's account: its PIN first, with
    // the wrong-PIN count (attendant_keys.cpp) from zero.
    str_clear(r.name_matches);
    set(cobjs, r.call, cobjs_i8, str(), false, false);
    enter(r, ATTENDANT_STATE_ACTION_PIN);
}

static void hot_desk(attendant_leg& r)
{
    str desk = attendant_column(r, attendants_parameter);
    int account = find_account(r.domain, desk);
    // The target must be an extension as well: "action_thanks" for a
    // setting that could not be written would report a failure as success.
    if (!is_extension(account) || !is_extension(r.target)) {
        enter(r, ATTENDANT_STATE_ACTION_FAILED);
        return;
    }
    str line;
    str_format1(line, "Set host desking to %s", format_arg_string(desk));
    log_account_change(r.target, leg_ipadr_params(r.leg), line);
    set_account_setting(r.target, S("cfr"), desk);
    enter(r, ATTENDANT_STATE_ACTION_THANKS);
}

static void to_mailbox(attendant_leg& r)
{
    if (!voicemail_enabled(r.target)) {
        enter(r, ATTENDANT_STATE_ACTION_FAILED);
        return;
    }
    int call = r.call;
    set_leg_extension(call, r.target, S("mailbox"), 0);
    dial_service_hooks.mailbox_set_diversion(call, r.target, S("deflection"));
    r.call = 0;
    // The caller is not the owner; 0 plays the mailbox's current greeting.
    run_dial_handler(call, DIAL_PLAIN, 0, 0, 0, str());
}

static void to_conference(attendant_leg& r)
{
    if (!has_type(r.target, "conferences")) {
        enter(r, ATTENDANT_STATE_ACTION_FAILED);
        return;
    }
    int call = r.call;
    set_leg_extension(call, r.target, S("conference"), 0);
    r.call = 0;
    run_dial_handler(call, DIAL_PLAIN, 0, 0, 0, str());
}

// A star code dialled as the target, so it acts on the target's account.
static void dial_code_as_target(attendant_leg& r, const str& code)
{
    int call = r.call;
    r.call = 0;
    dial_number(r.target, account_dial_plan(r.target), call, code);
}

static void call_review(attendant_leg& r)
{
    str code = get(domains, r.domain, domains_code_play_recs);
    if (string_is_empty(code)) {
        enter(r, ATTENDANT_STATE_ACTION_FAILED);
        return;
    }
    dial_code_as_target(r, code);
}

static void wake_up(attendant_leg& r)
{
    int caller = caller_extension(r);
    str name = account_name(caller);
    str code = get(domains, r.domain, domains_code_wakeup);
    // Only an administrator's own extension may set a wake-up call for
    // another: an outside caller has no name to match, whatever the
    // patterns admit.
    bool admin = caller != 0 && match_any_pattern(name, attendant_column(r, attendants_admin));
    if (admin && !string_is_empty(code)) {
        dial_code_as_target(r, code);
        return;
    }
    if (!string_is_empty(code) && attendant_log_wanted(r, 2)) {
        str line;
        str_format1(line, "User %s does not have the permission to set up a wakeup call",
                    format_arg_string(name));
        attendant_log(r, 2, line);
    }
    enter(r, ATTENDANT_STATE_ACTION_FAILED);
}

static const struct {
    const char* name;
    void (*run)(attendant_leg& r);
} attendant_actions[] = {
    { "hotdesk", hot_desk },
    { "mailbox", to_mailbox },
    { "conference", to_conference },
    { "callreview", call_review },
    { "wakeup", wake_up },
};

void attendant_run_action(attendant_leg& r)
{
    // A call already handed on has no caller left to act for.
    if (r.call == 0)
        return;
    str action = attendant_column(r, attendants_action);
    for (const auto& a : attendant_actions)
        if (equals_cstr(action, a.name)) {
            a.run(r);
            return;
        }
    enter(r, ATTENDANT_STATE_ACTION_FAILED);
}

// --- dialling the typed number --------------------------------------------------

void attendant_stop_fax_detection(attendant_leg& r)
{
    if (r.attendant_row != 0)
        post_fax_detection(r.leg_call_id, false);
}

void attendant_dial_target_name(attendant_leg& r)
{
    if (r.call == 0)
        return;
    attendant_stop_fax_detection(r);
    post_play_music(r.leg_call_id, str(), str(), 0, -512);
    str number = normalize_phone_number(r.domain, r.target_name);
    cancel_call_callbacks(r.call, false);
    // A caller's own extension dials with its own rights and dial plan.
    int caller = caller_extension(r);
    int as = caller != 0 ? caller : r.account;
    int call = r.call;
    r.call = 0;
    dial_number(as, account_dial_plan(as), call, number);
}

// --- results and small decisions ------------------------------------------------

void door_open_result(const str& context, int status, const str&)
{
    if (!call_log_wanted_global(LOG_APP, 5))
        return;
    str line;
    if (status >= 200 && status <= 299)
        str_format1(line, "Door was opened by %s", format_arg_string(context));
    else
        str_format2(line, "Door opening by %s failed with code %d", format_arg_string(context),
                    format_arg_int(status));
    call_log_global(LOG_APP, 5, line, empty_str);
}

void attendant_clear_collected_dtmf(attendant_leg& r, int account)
{
    int domain = account_domain(account);
    if (call_log_wanted(LOG_APP, 6, domain)) {
        str line;
        // In a PIN state the collected digits are the PIN so far.
        str_format1(line, "Attendant: No input for 5 seconds, clearing collected DTMF %s",
                    format_arg_string(attendant_state_is_secret(r.state) ? S("x") : r.name_matches));
        call_log(LOG_APP, 6, domain, line, empty_str);
    }
    str_clear(r.name_matches);
}

bool attendant_hunt_condition_met(attendant_leg& r)
{
    str condition = get_account_setting(r.target, S("hunt_condition"));
    if (equals_cstr(condition, "busy"))
        return count(legs, legs_ext.name, str_from_int(r.target)) == 0;
    int flag = to_int(condition);
    // A flag of another domain is not this call's to consult.
    if (has_type(flag, "srvflags") && account_domain(flag) == r.domain)
        return equals_cstr(service_flag_state(flag), "true");
    return true;
}

// The account's setting when it is a number, else its domain's column when
// that is, else the default.
static int delay_setting(int account, const char* setting, const table_column& domain_column)
{
    str own = get_account_setting(account, S(setting));
    if (is_number(own))
        return to_int(own);
    str shared = get(domains, account_domain(account), domain_column);
    if (is_number(shared))
        return to_int(shared);
    return DEFAULT_DELAY_S;
}

int extension_mailbox_timeout(int account)
{
    if (!voicemail_enabled(account))
        return NO_TIMER_S;
    return delay_setting(account, "mb_timeout", domains_mb_timeout);
}

int extension_no_answer_timeout(int account)
{
    return delay_setting(account, "cfn_timeout", domains_cfn_timeout);
}

// --- timers ---------------------------------------------------------------------

// Settings are read as plain numbers; a huge one must not wrap around into
// a negative delay that fires at once.
static int delay_ms(int seconds)
{
    int64_t ms = static_cast<int64_t>(seconds) * 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void attendant_arm_press_timer(attendant_leg& r, int seconds, const str& input)
{
    if (r.call == 0)
        return;
    if (seconds <= 0) {
        cancel_call_callback_type(r.call, S(ATTENDANT_TIMER_PRESS));
        return;
    }
    schedule_call_callback(r.call, delay_ms(seconds), S(ATTENDANT_TIMER_PRESS), input, false);
}

void attendant_arm_timer(attendant_leg& r, int seconds, const str& type)
{
    if (r.call == 0)
        return;
    schedule_call_callback(r.call, delay_ms(seconds), type, str(), false);
}

void attendant_stop_ringing(attendant_leg& r)
{
    if (r.call == 0)
        return;
    cancel_call_callbacks(r.call, false);
    disconnect_other_legs(r.call, r.leg, 486, S("Busy Here"));
}
