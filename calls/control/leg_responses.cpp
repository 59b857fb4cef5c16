/*
 * Applies a SIP response to the leg it belongs to: on_leg_response finds the leg and its call,
 * stores the code and takes the ringing, answered or failed path by code range. Each path runs the
 * service's handler when both response_table and the service have one, and default behaviour
 * otherwise. An answer goes on to the steps of its table row, connecting first and then setting
 * the timer and starting recordings. The state lives in the legs and cobjs tables, and a handler
 * may remove rows, so existence is checked again before later use. Action URLs and ring-back files
 * are resolved separately, by account and then domain.
 */
#include "calls/control/leg_responses.h"

#include <vector>
#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_log.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_services.h"
#include "calls/control/call_wide.h"
#include "calls/control/charging.h"
#include "calls/control/recording_control.h"
#include "calls/control/teardown.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/presence/dialog_state.h"
#include "config/accounts.h"
#include "core/amount.h"
#include "core/files.h"
#include "core/format.h"
#include "core/records.h"
#include "core/resultset.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"


// Played to the caller when no ringing handler runs, and the last resort of account_ringback,
// which returns it without a size check.
static const char* const DEFAULT_RINGBACK = "$t/ringback.wav";

// Short names keep each table row on one line. They are single bits, joined with | and tested one
// by one in run_answer_steps.
enum {
    A = ANSWER_CONNECT,
    B = ANSWER_MAX_DURATION,
    RA = ANSWER_RECORD_ATTENDANT,
    RX = ANSWER_RECORD_EXTERNAL,
    RH = ANSWER_RECORD_HUNT,
    IF = ANSWER_IF_ACCEPTED,
};

// By call type index: ringing, answer, failure handlers; the answer steps.
static const response_row response_table[CALL_TYPE_COUNT] = {
    /* attendant  */ { true, true, true, IF | A | B | RA },
    /* mailbox    */ { false, false, false, A },
    /* caller     */ { false, true, true, 0 },
    /* extcall    */ { true, true, true, A | B | RX },
    /* hunt       */ { true, true, true, IF | A | RH },
    /* acd        */ { true, true, true, 0 },
    /* hoot       */ { true, true, true, 0 },
    /* orbit      */ { false, false, false, A },
    /* conference */ { false, false, false, A },
    /* starcode   */ { false, false, false, A },
    /* srvflag    */ { false, false, false, A },
    /* ivrnode    */ { true, true, true, 0 },
    /* alert      */ { false, false, false, A },
};

// Also supplies the steps in answered() when no handler ran, so a call without a service is still
// connected.
static const response_row no_service = { false, false, false, A };

response_row response_row_of(int type)
{
    // The index goes straight into the array, so a negative or too large one must be caught here.
    if (type < 0 || type >= CALL_TYPE_COUNT)
        return no_service;
    return response_table[type];
}

// Ring and connect times both take this form, from the same clock.
static str text_now() { return format_sec_ms(call_time_now()); }

// --- answer steps --------------------------------------------------------------------

static void schedule_max_duration(int call, int main_leg)
{
    // An account of 0 means that the main leg belongs to no account, so there is no limit to look
    // up.
    int caller = to_int(get(legs, main_leg, legs_ext));
    if (caller == 0)
        return;
    str seconds = get(users, caller, users_max_call_duration);
    if (string_is_empty(seconds))
        return;
    // The setting is in seconds and the timer in milliseconds: "3600" becomes 3600000. The empty
    // argument and the leg-less call make it a timer of the whole call.
    schedule_call_callback(call, to_int(seconds) * 1000, str_from_cstr("max_call_duration"), str(),
                           false);
}

// Hotel rooms are recorded only where the domain allows it.
static bool may_record(int account, int domain)
{
    // The hotel rule concerns extensions; other kinds of account pass without looking at the
    // domain.
    if (!is_extension(account))
        return true;
    if (!equals_cstr(get_account_setting(account, str_from_cstr("euse")), "hotel"))
        return true;
    return equals_cstr(get(domains, domain, domains_roomrec), "true");
}

// Takes two column names because they can differ: a hunt group's own "rec" is paired with the
// domain's "rec_hunt".
static bool flag(int account, const char* column, int domain, const char* domain_column)
{
    return account_domain_flag(account, str_from_cstr(column), domain, str_from_cstr(domain_column));
}

// Recording direction: "i" for the side that was called, "o" for the side that placed the call.
static str in() { return str_from_cstr("i"); }
static str out() { return str_from_cstr("o"); }

// Both parties must be recordable before either is. With "rec_extension" on and a hotel room as
// callee, nothing is recorded unless the domain's "roomrec" is "true".
static void record_attendant_call(int call, int domain, int main_leg, int leg)
{
    int caller = to_int(get(legs, main_leg, legs_ext));
    int callee = to_int(get(legs, leg, legs_ext));
    if (!may_record(caller, domain) || !may_record(callee, domain))
        return;
    // The two flags are independent, so one answer can start two recordings, the caller's on the
    // main leg and the callee's on the answering leg.
    if (caller != 0 && flag(caller, "rec_internal", domain, "rec_internal"))
        start_call_recording(call, main_leg, caller, out(), caller, true);
    if (callee != 0 && flag(callee, "rec_extension", domain, "rec_extension"))
        start_call_recording(call, leg, callee, in(), callee, true);
}

// Here the caller's ordinary recording sits on the answering leg, while an emergency one sits on
// the caller's own main leg.
static void record_external_call(int call, int domain, int main_leg, int leg)
{
    int caller = to_int(get(legs, main_leg, legs_ext));
    if (caller != 0) {
        // The emergency test comes first, yet a "911" call without "rec_911" still falls through
        // to "rec_external".
        if (equals_cstr(get(cobjs, call, cobjs_priority), "911") && flag(caller, "rec_911", domain, "rec_911"))
            start_call_recording(call, main_leg, caller, out(), caller, true);
        else if (flag(caller, "rec_external", domain, "rec_external"))
            start_call_recording(call, leg, caller, out(), caller, true);
    }
    // Evaluated apart from the caller, so the same leg can carry an "o" and an "i" recording at
    // once.
    int callee = to_int(get(legs, leg, legs_ext));
    if (callee != 0 && flag(callee, "rec_external", domain, "rec_external"))
        start_call_recording(call, leg, callee, in(), callee, true);
}

// The recording belongs to the group, not to the member who answered, and is made on the caller's
// leg.
static void record_hunt_call(int call, int domain, int main_leg)
{
    int group = to_int(get(cobjs, call, cobjs_iu));
    if (group == 0)
        return;
    if (flag(group, "rec", domain, "rec_hunt"))
        start_call_recording(call, main_leg, group, in(), to_int(get(cobjs, call, cobjs_ia)), true);
    // Runs whether or not the group records, because the answer itself changes what its watchers
    // should see.
    calculate_dialog_state(group);
}

// Order matters: answer_from_leg cancels callbacks of the call, so a duration timer scheduled
// before it could be cancelled too. Recordings start once the legs are connected.
static void run_answer_steps(int steps, int call, int main_leg, const str& main_port, int leg)
{
    int domain = call_domain(call);
    if (steps & A)
        answer_from_leg(call, main_leg, main_port, leg, get(legs, leg, legs_id));
    if (steps & B)
        schedule_max_duration(call, main_leg);
    if (steps & RA)
        record_attendant_call(call, domain, main_leg, leg);
    if (steps & RX)
        record_external_call(call, domain, main_leg, leg);
    if (steps & RH)
        record_hunt_call(call, domain, main_leg);
}

// --- the response --------------------------------------------------------------------

static str contact_source(int leg, const str& contact)
{
    name_addr na;
    name_addr_from_text(na, contact);
    const sip_uri& uri = name_addr_uri_const(na);
    str source;
    str_format3(source, "%s:%s:%s",
                format_arg_cstr(equals_cstr(get(legs, leg, legs_sec), "true") ? "tls" : "udp"),
                format_arg_string(sip_uri_host_lower(uri)), format_arg_string(sip_uri_port(uri)));
    return source;
}

// Playing an empty file name ends the music. An empty port means that the call has no main leg, so
// nothing is posted.
static void stop_music(const str& port)
{
    if (!string_is_empty(port))
        post_play_music(port, str(), str(), 0, 0);
}

// The service of the call when its type has that handler.
static const call_service* service_with(const str& type, bool has_handler, bool installed)
{
    // The caller works out installed, since each path tests a different function pointer. Null
    // sends that path to its default branch.
    if (!has_handler || !installed)
        return nullptr;
    return call_service_of(type);
}

// A handler takes over the signalling to the caller completely; the default ringing below runs
// when there is none.
static void ringing(const leg_response& r, int call, int leg, int main_leg, const str& main_port,
                    const str& type)
{
    // A phone may send several provisional responses, such as 183 and then 180; the first time is
    // kept.
    if (string_is_empty(get(legs, leg, legs_ring)))
        set(legs, leg, legs_ring, text_now(), false, false);
    // The destination has reacted, so the timer that waits for a reaction must not fire any more.
    cancel_call_callback_type(call, str_from_cstr("request-timeout"));
    set_leg_state(leg, str_from_cstr(LEG_STATE_ALERTING));
    // These three types keep whatever the caller is hearing while a phone rings.
    if (!is_call_type(type, CALL_TYPE_ACD) && !is_call_type(type, CALL_TYPE_CALLER) && !is_call_type(type, CALL_TYPE_HOOT))
        stop_music(main_port);
    response_row row = response_row_of(call_type_index(type));
    const call_service* s = call_service_of(type);
    s = service_with(type, row.ringing, s != nullptr && s->on_ringing != nullptr);
    if (s != nullptr) {
        // The view lives for this one handler call. destroy is optional, so it is tested before
        // use.
        call_view* view = s->create(call, 0);
        s->on_ringing(view, r);
        if (s->destroy != nullptr)
            s->destroy(view);
        return;
    }
    // Without a handler, this type gets no ring-back on its main leg.
    if (is_call_type(type, CALL_TYPE_CALLER))
        return;
    // The hook picks the code for the caller's leg, independent of the code the phone sent: a
    // phone's 180 can reach the caller as 183 "Session Progress".
    int code = call_service_hooks.ringing_response_code(main_leg);
    post_dialog_state_set(main_leg, main_port, str_from_cstr(DEFAULT_RINGBACK), true, false, false,
                          str(), code, str_from_cstr(code == 180 ? "Ringing" : "Session Progress"),
                          false, str());
}

// The times, source and final code are stored before the handler runs, so the handler can read
// them from the tables.
static void answered(const leg_response& r, int call, int leg, int main_leg, const str& main_port,
                     const str& type)
{
    if (string_is_empty(get(legs, leg, legs_connect)))
        set(legs, leg, legs_connect, text_now(), false, false);
    set(legs, leg, legs_source, contact_source(leg, r.contact), false, false);
    // The exception is narrower than in ringing(): types "caller" and "hoot" keep their music
    // while ringing but lose it here.
    if (!is_call_type(type, CALL_TYPE_ACD))
        stop_music(main_port);
    cancel_call_callback_type(call, str_from_cstr("request-timeout"));
    set(cobjs, call, cobjs_sc, str_from_cstr("200"), false, false);
    response_row row = response_row_of(call_type_index(type));
    const call_service* s = call_service_of(type);
    s = service_with(type, row.answered, s != nullptr && s->on_answered != nullptr);
    // Defaults for a call whose handler does not run: connect and nothing more. The table row's
    // steps replace them after a handler has run.
    int steps = no_service.steps;
    bool accepted = true;
    if (s != nullptr) {
        call_view* view = s->create(call, 0);
        // The result counts only for rows with IF. An "extcall" row lacks it, so its steps run
        // even when the handler returns false.
        accepted = s->on_answered(view, r);
        if (s->destroy != nullptr)
            s->destroy(view);
        steps = row.steps;
    } else {
        set_leg_extension(call, 0, type, 0);
    }
    if (!(steps & IF) || accepted)
        run_answer_steps(steps, call, main_leg, main_port, leg);
    // The handler or the steps may have ended the leg or the call, and the charging below reads
    // both rows.
    if (!leg_exists(leg) || !call_exists(call))
        return;
    // Reached even when the handler declined the answer. The main leg is read again from the call,
    // after the handler and steps have run.
    charge_tick(call, to_int(get(cobjs, call, cobjs_leg)), main_port,
                amount_parse(get(legs, leg, legs_cc)), true, true);
}

// The call keeps the real failure code, such as 603, although the leg itself is ended with 486
// below.
static void failed(const leg_response& r, int call, int leg, const str& type)
{
    set(cobjs, call, cobjs_sc, str_from_int(r.code), false, false);
    response_row row = response_row_of(call_type_index(type));
    const call_service* s = call_service_of(type);
    s = service_with(type, row.failed, s != nullptr && s->on_failed != nullptr);
    if (s != nullptr) {
        call_view* view = s->create(call, 0);
        s->on_failed(view, r);
        if (s->destroy != nullptr)
            s->destroy(view);
    } else if (resultset_size(call_legs(call)) < 3) {
        // Fewer than three legs means that no other destination is left to try, so the whole call
        // ends with the response's own code and reason.
        hangup_call(call, r.code, r.reason, false);
    }
    // The handler or the hang-up may already have removed the row, hence the check.
    if (leg_exists(leg))
        hangup_leg(call, leg, 486, str_from_cstr("Busy Here"));
}

// The order of checks decides what a dropped response still does: a REFER notice goes out before
// the main leg test, whereas a terminated leg stops everything.
void on_leg_response(const leg_response& r)
{
    // Row 0 stands for "not found", so an empty port takes the same way out as an unknown one.
    int leg = string_is_empty(r.leg) ? 0 : find_row(legs, legs_id.name, r.leg);
    if (leg == 0 || equals_cstr(get(legs, leg, legs_state), LEG_STATE_TERMINATED))
        return;
    int call = to_int(get(legs, leg, legs_ref));
    if (call == 0)
        return;
    // This field names the leg that asked for the transfer; it gets the response's text as
    // progress.
    int notified = to_int(get(legs, leg, legs_refnot));
    if (notified != 0 && leg_exists(notified))
        post_refer_notify(get(legs, notified, legs_id), r.text);
    int main_leg = to_int(get(cobjs, call, cobjs_leg));
    str type = get(cobjs, call, cobjs_type);
    int domain = call_domain(call);
    // On an "ivrnode" call the main leg itself may be a placed leg, so its responses go through
    // the handlers.
    if (leg == main_leg && !is_call_type(type, CALL_TYPE_IVRNODE)) {
        if (call_log_wanted(LOG_SIP, 7, domain))
            call_log(LOG_SIP, 7, domain, str_from_cstr("Received response for primary call"), empty_str);
        return;
    }
    str main_port = main_leg != 0 ? get(legs, main_leg, legs_id) : str();
    // A final code is not overwritten: after 200, a late 180 leaves 200 in place. An empty field
    // reads as 0 and is filled. The test guards just the stored code, not the paths below.
    if (to_int(get(legs, leg, legs_code)) <= 199)
        set(legs, leg, legs_code, str_from_int(r.code), false, false);
    // Codes below 180, such as 100, match no branch and leave nothing but the stored code.
    if (r.code >= 180 && r.code <= 199)
        ringing(r, call, leg, main_leg, main_port, type);
    else if (r.code >= 200 && r.code <= 299)
        answered(r, call, leg, main_leg, main_port, type);
    else if (r.code >= 300)
        failed(r, call, leg, type);
}

// The other phones are stopped before the two legs are joined, so no second phone can be left
// ringing beside a connected call.
void answer_from_leg(int call, int main_leg, const str& main_port, int answering_leg,
                     const str& answering_port)
{
    int caller = to_int(get(legs, main_leg, legs_ext));
    if (caller != 0)
        set_account_call_state(caller, str_from_cstr("call_return"), str());
    // Must precede any timer meant for the connected call, such as "max_call_duration".
    cancel_call_callbacks(call, false);
    for (int other : call_legs(call)) {
        if (other == main_leg || other == answering_leg)
            continue;
        // A leg held for Teams must survive the answer, though it is neither of the two that get
        // connected.
        if (equals_cstr(get(legs, other, legs_teamshold), "true"))
            continue;
        hangup_leg(call, other, 1487, str_from_cstr("Request Terminated"));
    }
    connect_legs(main_port, answering_port, true);
}

// --- around the answer ---------------------------------------------------------------

void send_group_action_url(int call, int domain, int group, int member)
{
    if (call_hooks.send_action_url == nullptr)
        return;
    // Paired with values by index, so both lists need the same order and length; the vector takes
    // its size from this one.
    static const char* const names[] = { "id", "from", "to", "callid", "domain", "lang", "clip",
                                         "group", "extension" };
    str values[] = { str_from_int(call), get(cobjs, call, cobjs_from), get(cobjs, call, cobjs_to),
                     get(cobjs, call, cobjs_id), domain_name(domain), get(cobjs, call, cobjs_lang),
                     get(cobjs, call, cobjs_clip), account_name(group), account_name(member) };
    std::vector<str_pair> variables(sizeof names / sizeof names[0]);
    for (size_t i = 0; i < variables.size(); i++) {
        variables[i].first = str_from_cstr(names[i]);
        variables[i].second = values[i];
    }
    // The two URLs are independent: with both set, both are called with the same variables, the
    // member's first.
    str member_url = get_account_setting(member, str_from_cstr("acturl_connect"));
    if (!string_is_empty(member_url))
        call_hooks.send_action_url(domain, member_url, variables);
    str domain_url = get(domains, domain, domains_acturl_connect);
    if (!string_is_empty(domain_url))
        call_hooks.send_action_url(domain, domain_url, variables);
}

// A number names an "audiofiles" row; any other text is the path.
static str ringback_file(const str& value)
{
    if (string_is_empty(value))
        return str();
    // "17" reads the name in row 17, while "17.wav" is taken as a path because one character is
    // not a digit.
    bool number = true;
    for (int64_t i = 0; i < string_length(value); i++)
        number = number && str_data(value)[i] >= '0' && str_data(value)[i] <= '9';
    str file = number ? get(audiofiles, to_int(value), audiofiles_name) : value;
    // A missing and an empty file are treated alike, and the empty result tells account_ringback
    // to try its next source.
    if (string_is_empty(file) || file_size(file) <= 0)
        return str();
    return file;
}

// Ringing legs do not count: a second call to a phone that is merely alerting gets the normal
// ring-back.
static bool in_a_call(int account)
{
    for (int leg : find_rows(legs, legs_ext.name, str_from_int(account)))
        if (equals_cstr(get(legs, leg, legs_state), LEG_STATE_CONNECTED))
            return true;
    return false;
}

str account_ringback(int account)
{
    int domain = account_domain(account);
    str file;
    // The busy files are extra candidates, not replacements: if neither is usable, the search
    // continues with the normal ones.
    if (in_a_call(account)) {
        file = ringback_file(get_account_setting(account, str_from_cstr("rb")));
        if (string_is_empty(file))
            file = ringback_file(get(domains, domain, domains_rbb));
    }
    if (string_is_empty(file))
        file = ringback_file(get_account_setting(account, str_from_cstr("rf")));
    if (string_is_empty(file))
        file = ringback_file(get(domains, domain, domains_rb));
    return string_is_empty(file) ? str_from_cstr(DEFAULT_RINGBACK) : file;
}
