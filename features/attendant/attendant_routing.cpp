// Taking a caller to the destination the attendant chose. An extension's
// own rules run first, in a fixed order, because each of them may end the
// attempt before a phone rings: mailbox-only use, the own mailbox, call
// forward always, do-not-disturb, no contact, busy lines, screening. Only
// then are the timers armed and the legs started, so a rule that ends the
// attempt leaves no timer and no leg behind. Every other account type goes
// to its own service, and the attendant lets go of the call.
//
// ring_extension's steps, each of which may end the attempt:
//   goes_to_mailbox    mailbox-only use, or a call to one's own mailbox
//   choose_deadlines   the "cfn" forward, voicemail and no-answer times
//   busy_or_forwarded  do-not-disturb, call forward always
//   gather_contacts    the contacts; working hours keep only desk phones
//   cannot_ring        no contact ("cfd" or unavailable), busy lines, screening
//   arm_ring_timers    the hunt members, the timers, the cell-phone delay
//   mark_alerting      void camp-ons between the two, the call alerts
//   start_ring_legs    the legs to the phones, hunt members and cell phones
// then "findapp" (a phone app is woken) or "noise", or unavailable when
// no leg started.
#include "features/attendant/attendant_calls.h"

#include <set>
#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/dialling.h"
#include "calls/control/ring_melodies.h"
#include "calls/control/trunk_numbers.h"
#include "calls/messaging/audio_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/registration_contacts.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/attendant_states.h"
#include "features/attendant/extension_checks.h"
#include "features/feature_seams.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"



namespace {

const int NO_TIMER = 100000;


str setting(int account, const char* column) { return get_account_setting(account, S(column)); }

void log_caller(const attendant_leg& r, int level, const char* format, const str& caller)
{
    if (!attendant_log_wanted(r, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(caller));
    attendant_log(r, level, line);
}

// A user part keeps its unreserved and user-unreserved characters; the
// rest is escaped, so an alias name can never end the URI early.
str escaped_user(const str& user)
{
    static const char keep[] = "-_.!~*'()&=+$,;?/";
    static const char hex[] = "0123456789ABCDEF";
    str out;
    for (int i = 0; i < string_length(user); i++) {
        int c = string_char_at(user, i);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        for (const char* k = keep; !plain && *k != 0; k++)
            plain = c == *k;
        if (plain) {
            append_char(out, static_cast<uint8_t>(c));
        } else {
            append_char(out, '%');
            append_char(out, static_cast<uint8_t>(hex[(c >> 4) & 15]));
            append_char(out, static_cast<uint8_t>(hex[c & 15]));
        }
    }
    return out;
}

// The To of the rung legs: the number as dialled through an alias, else
// the extension itself, on the domain's own name.
str called_party(const attendant_leg& r)
{
    str user;
    str display;
    if (r.dialled_alias != 0) {
        user = national_number_display(r.domain, get(user_alias, r.dialled_alias, user_alias_name));
        display = get(user_alias, r.dialled_alias, user_alias_text);
        if (string_is_empty(display))
            display = account_display_name(r.target);
    } else {
        user = account_name(r.target);
        display = account_display_name(r.target);
    }
    str out;
    if (!string_is_empty(display)) {
        out = quoted_display_name(display);
        append_char(out, ' ');
    }
    append_cstr(out, "<sip:");
    append(out, escaped_user(user));
    append_char(out, '@');
    append(out, domain_name(r.domain));
    append_char(out, '>');
    return out;
}

// Every service but the attendant's own takes the call through its dial
// handler; the table says which call type each account type becomes.
struct service_row {
    const char* account_type;
    const char* call_type;
};
const service_row service_rows[] = {
    { "attendants", "attendant" }, { "callingcards", "extcall" }, { "hunts", "hunt" },
    { "conferences", "conference" }, { "hoots", "hoot" },       { "acds", "acd" },
    { "srvflags", "srvflag" },       { "ivrnodes", "ivrnode" },  { "alerts", "alert" },
};

void hand_to_service(attendant_leg& r, const str& type)
{
    const service_row* row = nullptr;
    for (const service_row& s : service_rows)
        if (equals_cstr(type, s.account_type))
            row = &s;
    if (row == nullptr) {
        // Nothing serves such a destination from here (an orbit, a
        // mailbox account): the caller hears that it does not exist
        // rather than waiting in silence.
        if (attendant_log_wanted(r, 5)) {
            str line;
            str_format2(line, "Attendant: Account %s of type %s cannot be called from here",
                        format_arg_string(account_name(r.target)), format_arg_string(type));
            attendant_log(r, 5, line);
        }
        attendant_set_state(r, S(ATTENDANT_STATE_NOT_EXISTING));
        return;
    }
    int call = r.call;
    if (!equals_cstr(get(domains, r.domain, domains_canon), "false"))
        set(cobjs, call, cobjs_to, account_name_addr(r.target, str()), false, false);
    update_call_times(call, str());
    set_leg_extension(call, r.target, S(row->call_type), 0);
    // Detached first: whatever the new owner writes must not be overwritten
    // by this record.
    r.call = 0;
    if (equals_cstr(type, "attendants")) {
        attendant_leg next;
        attendant_leg_create(next, call, 0);
        attendant_welcome(next, str(), true);
        attendant_leg_destroy(next);
        return;
    }
    run_dial_handler(call, DIAL_PLAIN, 0, 0, 0, str());
}

bool own_extension_number(attendant_leg& r, const str& number)
{
    return attendant_number_is_caller(r, number);
}

// The caller may be screened; false when screening ended the attempt.
bool screen_caller(attendant_leg& r, int caller_ext)
{
    str policy = setting(r.target, "anonymous");
    if (string_is_empty(policy))
        policy = get(domains, r.domain, domains_anonymous);
    bool from_trunk = !string_is_empty(get(legs, r.leg, legs_trunk));
    if (equals_cstr(policy, "all") && from_trunk) {
        attendant_ask_name(r);
        return false;
    }
    if (caller_ext != 0 || !check_caller_lists(r.call, r.target, r.domain))
        return true;
    str caller = name_addr_user_part(get(cobjs, r.call, cobjs_from));
    if (equals_cstr(policy, "true")) {
        log_caller(r, 7, "Attendant: Block suspected SPAM caller %s", caller);
        attendant_block_caller(r);
        return false;
    }
    if (equals_cstr(policy, "ask")) {
        log_caller(r, 7, "Attendant: Ask suspected SPAM caller %s for name", caller);
        attendant_ask_name(r);
        return false;
    }
    if (equals_cstr(policy, "mailbox")) {
        if (voicemail_enabled(r.target)) {
            log_caller(r, 7, "Attendant: Send suspected SPAM caller %s to mailbox", caller);
            attendant_send_to_mailbox(r, S("user-busy"), 0);
        } else {
            log_caller(r, 7, "Attendant: No mailbox for suspected SPAM caller %s, disconnecting",
                       caller);
            attendant_fail_call(r, S(ATTENDANT_STATE_BUSY), 486, S("Busy Here"));
        }
        return false;
    }
    if (equals_cstr(policy, "reject")) {
        log_caller(r, 7, "Attendant: Reject suspected SPAM caller %s", caller);
        email_blacklisted_call(r.target, r.call, caller);
        attendant_set_state(r, S(ATTENDANT_STATE_BLOCKED));
        return false;
    }
    if (equals_cstr(get(cobjs, r.call, cobjs_score), "black")) {
        log_caller(r, 7, "Attendant: Caller %s is on black list", caller);
        email_blacklisted_call(r.target, r.call, caller);
        attendant_set_state(r, S(ATTENDANT_STATE_BLOCKED));
        return false;
    }
    return true;
}

// The SIP and Teams contacts of the hunt list's extensions.
void add_hunt_contacts(attendant_leg& r, contact_sets& extra)
{
    std::set<int> seen;
    for (const str& item : split(setting(r.target, "hunt"), ' ')) {
        if (string_is_empty(item))
            continue;
        int member = find_account(r.domain, item);
        // The extension itself is already being rung.
        if (member <= 0 || member == r.target || !is_extension(member) ||
            !seen.insert(member).second)
            continue;
        contact_sets c = account_contacts(member);
        resultset_insert_all(extra.sip, c.sip);
        resultset_insert_all(extra.external, c.external);
    }
}

// What the steps of ring_extension share.
struct extension_ring {
    int call = 0;
    int target = 0;            // the extension rung
    int caller_ext = 0;        // the calling extension, 0 for none
    bool internal = false;     // the caller's leg has an extension
    str forward;               // "cfn" when its condition holds
    int mailbox_time = 0;      // s to voicemail, or NO_TIMER
    int forward_time = 0;      // s to the "cfn" forward, or NO_TIMER
    int no_answer_time = 0;    // s to the no-answer outcome, or NO_TIMER
    contact_sets contacts;     // the extension's own contacts
    contact_sets extra;        // the hunt members' contacts
    bool cells_may_ring = false;
    resultset cell_rows;       // the extension's "cells" rows
    int cell_delay = 0;        // "cell_time", s
    bool cells_set = false;    // cell phones ring for this call
    uint64_t contact_count = 0;
};

// Mailbox-only use and a call to one's own mailbox go to voicemail.
bool goes_to_mailbox(attendant_leg& r, extension_ring& x)
{
    set(cobjs, x.call, cobjs_dialplan, str_from_int(account_dial_plan(x.target)), false, false);
    if (equals_cstr(setting(x.target, "euse"), "mailbox") ||
        equals_cstr(setting(x.target, "mb_enable"), "fax")) {
        attendant_send_to_mailbox(r, S("unconditional"), 0);
        return true;
    }
    if (!equals_cstr(get(domains, r.domain, domains_mailbox_call), "false") &&
        x.caller_ext == x.target) {
        attendant_send_to_mailbox(r, S("unconditional"), 0);
        return true;
    }
    send_agent_connect_info(x.call, x.target);
    set(cobjs, x.call, cobjs_ia, str_from_int(x.target), false, false);
    return false;
}

void choose_deadlines(attendant_leg& r, extension_ring& x)
{
    if (forward_condition_met(r.domain, x.target, setting(x.target, "cfn_times"), r.leg,
                              setting(x.target, "cfn_numbers")))
        x.forward = normalize_phone_number(r.domain, setting(x.target, "cfn"));
    x.mailbox_time = extension_mailbox_timeout(x.target);
    int no_answer = extension_no_answer_timeout(x.target);
    x.forward_time = !string_is_empty(x.forward) ? no_answer : NO_TIMER;
    // Voicemail already answers an unanswered call; a second deadline of
    // the same length would race it.
    x.no_answer_time =
        string_is_empty(x.forward) && x.mailbox_time == NO_TIMER ? no_answer : NO_TIMER;
}

// Do-not-disturb is busy; call forward always redirects.
bool busy_or_forwarded(attendant_leg& r, const extension_ring& x)
{
    if (extension_dnd_active(x.target, x.caller_ext)) {
        attendant_destination_busy(r);
        return true;
    }
    str always = normalize_phone_number(r.domain, setting(x.target, "cfa"));
    if (!string_is_empty(always) && !own_extension_number(r, always) &&
        forward_condition_met(r.domain, x.target, setting(x.target, "cfa_times"), r.leg,
                              setting(x.target, "cfa_numbers"))) {
        attendant_redirect(r, always, S("unconditional"));
        return true;
    }
    return false;
}

// Outside working hours only the desk phones ring.
void gather_contacts(attendant_leg& r, extension_ring& x)
{
    x.contacts = account_contacts(x.target);
    bool in_hours = cell_phone_in_hours(x.target);
    if (!in_hours) {
        if (attendant_log_wanted(r, 8)) {
            str line;
            str_format1(line, "Attendant: Extension %s is outside of working hours",
                        format_arg_string(account_name(x.target)));
            attendant_log(r, 8, line);
        }
        resultset_clear(x.contacts.push);
        resultset_erase_all(x.contacts.sip, x.contacts.app);
    }
    str caller_number =
        canonical_number(r.domain, name_addr_user_part(get(cobjs, x.call, cobjs_from)));
    x.cells_may_ring = in_hours && cell_phone_for_caller(x.target, caller_number);
}

// No contact (forward on unreachable, else unavailable), all lines busy,
// or screening: each ends the attempt before a phone rings.
bool cannot_ring(attendant_leg& r, const extension_ring& x)
{
    if (contact_sets_empty(x.contacts)) {
        str unreachable = normalize_phone_number(r.domain, setting(x.target, "cfd"));
        if (!string_is_empty(unreachable) && !own_extension_number(r, unreachable)) {
            attendant_redirect(r, unreachable, S("out-of-service"));
            return true;
        }
        if (!x.cells_may_ring) {
            attendant_destination_unavailable(r);
            return true;
        }
    }
    if (!extension_accepts_call(x.target, true, false, x.internal)) {
        attendant_destination_busy(r);
        return true;
    }
    return !screen_caller(r, x.caller_ext);
}

void arm_ring_timers(attendant_leg& r, extension_ring& x)
{
    contact_sets_init(x.extra);
    if (attendant_hunt_condition_met(r))
        add_hunt_contacts(r, x.extra);

    if (x.mailbox_time != NO_TIMER)
        attendant_arm_timer(r, x.mailbox_time, S(ATTENDANT_TIMER_MAILBOX));
    if (x.forward_time != NO_TIMER)
        attendant_arm_timer(r, x.forward_time, S(ATTENDANT_TIMER_EXTENSION));
    if (x.no_answer_time != NO_TIMER)
        attendant_arm_timer(r, x.no_answer_time, S(ATTENDANT_TIMER_NOANSWER));

    x.cell_rows = find_rows(cells, cells_user.name, str_from_int(x.target));
    str cell_time = setting(x.target, "cell_time");
    x.cell_delay = to_int(cell_time);
    x.contact_count = contact_sets_count(x.contacts) + contact_sets_count(x.extra);
    x.cells_set = x.cells_may_ring && !resultset_empty(x.cell_rows) && !string_is_empty(cell_time);
    if (x.cells_set && x.contact_count != 0 && x.cell_delay > 0)
        attendant_arm_timer(r, x.cell_delay, S(ATTENDANT_TIMER_CELL));
}

// Camp-ons between the two are void once they call; the call alerts.
void mark_alerting(attendant_leg& r, const extension_ring& x)
{
    if (x.internal && is_extension(x.caller_ext)) {
        resultset stale = find_rows2(autocallback, autocallback_tuser.name, str_from_int(x.target),
                                     autocallback_fuser.name, str_from_int(x.caller_ext));
        resultset_insert_all(stale, find_rows2(autocallback, autocallback_tuser.name,
                                               str_from_int(x.caller_ext), autocallback_fuser.name,
                                               str_from_int(x.target)));
        delete_row_list(autocallback, stale);
    }
    set_call_state(x.call, S(CALL_STATE_ALERTING));
    str from_text = get(cobjs, x.call, cobjs_from);
    if (!destination_is_invalid(r.domain, name_addr_user_part(from_text)))
        set_account_call_state(x.target, S("call_return"), from_text);
}

// True when at least one leg started.
bool start_ring_legs(attendant_leg& r, const extension_ring& x)
{
    int call = x.call;
    int target = x.target;
    str display = get(user_alias, to_int(get(cobjs, call, cobjs_il)), user_alias_text);
    if (string_is_empty(display) && r.attendant_row != 0)
        display = get(attendants, r.attendant_row, attendants_display);
    str mode = r.attendant_row != 0 ? get(attendants, r.attendant_row, attendants_from_header)
                                    : setting(target, "from_header");
    str clip = get(cobjs, call, cobjs_clip);
    str from = hunt_caller_display(r.domain, call, target, display, mode);
    str to = called_party(r);
    bool secure = equals_cstr(get(legs, r.leg, legs_sec), "true");
    str melody = setting(target, "melody");
    if (!string_is_empty(melody))
        set(cobjs, call, cobjs_melody, melody, false, false);
    else if (string_is_empty(get(cobjs, call, cobjs_melody)))
        set(cobjs, call, cobjs_melody, default_ring_melody(x.internal), false, false);
    str ppi = get(legs, to_int(get(cobjs, call, cobjs_leg)), legs_ppi);

    bool started = !resultset_empty(
        create_account_legs(x.contacts, call, r.leg, from, to, ppi, target, secure, false));
    if (!contact_sets_empty(x.extra)) {
        // The hunt members see the call as diverted from the extension;
        // the extension's own phones and the call's later legs do not.
        bool divert = string_is_empty(get(cobjs, call, cobjs_diversion));
        if (divert)
            dial_service_hooks.mailbox_set_diversion(call, target, S("unconditional"));
        if (!resultset_empty(
                create_account_legs(x.extra, call, r.leg, from, to, ppi, target, secure, false)))
            started = true;
        if (divert)
            set(cobjs, call, cobjs_diversion, str(), false, false);
    }
    if (x.cells_set && (x.contact_count == 0 || x.cell_delay == 0)) {
        for (int row : x.cell_rows) {
            if (equals_cstr(get(cells, row, cells_out), "false"))
                continue;
            if (attendant_dial_cell_phone(r, get(cells, row, cells_number)))
                started = true;
        }
    }
    set(cobjs, call, cobjs_clip, clip, false, false);
    return started;
}

void ring_extension(attendant_leg& r)
{
    extension_ring x;
    contact_sets_init(x.contacts);
    x.call = r.call;
    x.target = r.target;
    x.caller_ext = to_int(get(legs, r.leg, legs_ext));
    x.internal = !string_is_empty(get(legs, r.leg, legs_ext));

    if (goes_to_mailbox(r, x))
        return;
    choose_deadlines(r, x);
    if (busy_or_forwarded(r, x))
        return;
    gather_contacts(r, x);
    if (cannot_ring(r, x))
        return;
    arm_ring_timers(r, x);
    mark_alerting(r, x);
    if (!start_ring_legs(r, x)) {
        attendant_destination_unavailable(r);
        return;
    }
    bool waking_app = !resultset_empty(x.contacts.push);
    attendant_set_state(r, S(waking_app ? ATTENDANT_STATE_FINDAPP : ATTENDANT_STATE_NOISE));
}

} // namespace

void attendant_connect_destination(attendant_leg& r)
{
    if (r.attendant_row != 0)
        attendant_stop_fax_detection(r);
    post_play_music(r.leg_call_id, str(), str(), 0, -512);
    if (r.target == 0) {
        attendant_set_state(r, S(ATTENDANT_STATE_NOT_EXISTING));
        return;
    }
    update_last_call(r.target);
    str type = get(users, r.target, users_type);
    if (equals_cstr(type, "extensions"))
        ring_extension(r);
    else
        hand_to_service(r, type);
}
