// Taking a caller to the destination the attendant chose. An extension's
// own rules run first, in a fixed order, because each of them may end the
// attempt before a phone rings: mailbox-only use, the own mailbox, call
// forward always, do-not-disturb, no contact, busy lines, screening. Only
// then are the timers armed and the legs started, so a rule that ends the
// attempt leaves no timer and no leg behind. Every other account type goes
// to its own service, and the attendant lets go of the call.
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
#include "features/attendant/attendant_leg.h"
#include "features/attendant/attendant_states.h"
#include "features/attendant/extension_checks.h"
#include "features/feature_seams.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"



namespace {

const int NO_TIMER = 100000;

str S(const char* text) { return str_from_cstr(text); }

str setting(int account, const char* column) { return get_account_setting(account, S(column)); }

void log_caller(const attendant_leg& r, int level, const char* format, const str& caller)
{
    if (!attendant_log_wanted(r, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(caller));
    attendant_log(r, level, line);
}

// RFC 3261 25.1: a quoted display name escapes only '"' and '\'.
str quoted(const str& display)
{
    str out = S("\"");
    for (int i = 0; i < string_length(display); i++) {
        int c = string_char_at(display, i);
        if (c == '"' || c == '\\')
            append_char(out, '\\');
        append_char(out, static_cast<uint8_t>(c));
    }
    append_char(out, '"');
    return out;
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
        out = quoted(display);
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

void ring_extension(attendant_leg& r)
{
    int call = r.call;
    int target = r.target;
    int caller_ext = to_int(get(legs, r.leg, legs_ext));
    bool internal = !string_is_empty(get(legs, r.leg, legs_ext));

    set(cobjs, call, cobjs_dialplan, str_from_int(account_dial_plan(target)), false, false);
    if (equals_cstr(setting(target, "euse"), "mailbox") ||
        equals_cstr(setting(target, "mb_enable"), "fax")) {
        attendant_send_to_mailbox(r, S("unconditional"), 0);
        return;
    }
    if (!equals_cstr(get(domains, r.domain, domains_mailbox_call), "false") &&
        caller_ext == target) {
        attendant_send_to_mailbox(r, S("unconditional"), 0);
        return;
    }
    send_agent_connect_info(call, target);
    set(cobjs, call, cobjs_ia, str_from_int(target), false, false);

    str forward;
    if (forward_condition_met(r.domain, target, setting(target, "cfn_times"), r.leg,
                              setting(target, "cfn_numbers")))
        forward = normalize_phone_number(r.domain, setting(target, "cfn"));
    int mailbox_time = extension_mailbox_timeout(target);
    int no_answer = extension_no_answer_timeout(target);
    int forward_time = !string_is_empty(forward) ? no_answer : NO_TIMER;
    // Voicemail already answers an unanswered call; a second deadline of
    // the same length would race it.
    int no_answer_time =
        string_is_empty(forward) && mailbox_time == NO_TIMER ? no_answer : NO_TIMER;

    if (extension_dnd_active(target, caller_ext)) {
        attendant_destination_busy(r);
        return;
    }
    str always = normalize_phone_number(r.domain, setting(target, "cfa"));
    if (!string_is_empty(always) && !own_extension_number(r, always) &&
        forward_condition_met(r.domain, target, setting(target, "cfa_times"), r.leg,
                              setting(target, "cfa_numbers"))) {
        attendant_redirect(r, always, S("unconditional"));
        return;
    }

    contact_sets contacts = account_contacts(target);
    bool in_hours = cell_phone_in_hours(target);
    if (!in_hours) {
        if (attendant_log_wanted(r, 8)) {
            str line;
            str_format1(line, "Attendant: Extension %s is outside of working hours",
                        format_arg_string(account_name(target)));
            attendant_log(r, 8, line);
        }
        resultset_clear(contacts.push);
        resultset_erase_all(contacts.sip, contacts.app);
    }
    str caller_number =
        canonical_number(r.domain, name_addr_user_part(get(cobjs, call, cobjs_from)));
    bool cells_may_ring = in_hours && cell_phone_for_caller(target, caller_number);

    if (contact_sets_empty(contacts)) {
        str unreachable = normalize_phone_number(r.domain, setting(target, "cfd"));
        if (!string_is_empty(unreachable) && !own_extension_number(r, unreachable)) {
            attendant_redirect(r, unreachable, S("out-of-service"));
            return;
        }
        if (!cells_may_ring) {
            attendant_destination_unavailable(r);
            return;
        }
    }
    if (!extension_accepts_call(target, true, false, internal)) {
        attendant_destination_busy(r);
        return;
    }
    if (!screen_caller(r, caller_ext)) {
        return;
    }

    contact_sets extra;
    contact_sets_init(extra);
    if (attendant_hunt_condition_met(r))
        add_hunt_contacts(r, extra);

    if (mailbox_time != NO_TIMER)
        attendant_arm_timer(r, mailbox_time, S(ATTENDANT_TIMER_MAILBOX));
    if (forward_time != NO_TIMER)
        attendant_arm_timer(r, forward_time, S(ATTENDANT_TIMER_EXTENSION));
    if (no_answer_time != NO_TIMER)
        attendant_arm_timer(r, no_answer_time, S(ATTENDANT_TIMER_NOANSWER));

    resultset cell_rows = find_rows(cells, cells_user.name, str_from_int(target));
    str cell_time = setting(target, "cell_time");
    int cell_delay = to_int(cell_time);
    uint64_t contact_count = contact_sets_count(contacts) + contact_sets_count(extra);
    bool cells_set = cells_may_ring && !resultset_empty(cell_rows) && !string_is_empty(cell_time);
    if (cells_set && contact_count != 0 && cell_delay > 0)
        attendant_arm_timer(r, cell_delay, S(ATTENDANT_TIMER_CELL));

    if (internal && is_extension(caller_ext)) {
        resultset stale = find_rows2(autocallback, autocallback_tuser.name, str_from_int(target),
                                     autocallback_fuser.name, str_from_int(caller_ext));
        resultset_insert_all(stale, find_rows2(autocallback, autocallback_tuser.name,
                                               str_from_int(caller_ext), autocallback_fuser.name,
                                               str_from_int(target)));
        delete_row_list(autocallback, stale);
    }
    set_call_state(call, S(CALL_STATE_ALERTING));
    str from_text = get(cobjs, call, cobjs_from);
    if (!destination_is_invalid(r.domain, name_addr_user_part(from_text)))
        set_account_call_state(target, S("call_return"), from_text);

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
        set(cobjs, call, cobjs_melody, default_ring_melody(internal), false, false);
    str ppi = get(legs, to_int(get(cobjs, call, cobjs_leg)), legs_ppi);

    bool started = !resultset_empty(
        create_account_legs(contacts, call, r.leg, from, to, ppi, target, secure, false));
    if (!contact_sets_empty(extra)) {
        // The hunt members see the call as diverted from the extension;
        // the extension's own phones and the call's later legs do not.
        bool divert = string_is_empty(get(cobjs, call, cobjs_diversion));
        if (divert)
            dial_service_hooks.mailbox_set_diversion(call, target, S("unconditional"));
        if (!resultset_empty(
                create_account_legs(extra, call, r.leg, from, to, ppi, target, secure, false)))
            started = true;
        if (divert)
            set(cobjs, call, cobjs_diversion, str(), false, false);
    }
    if (cells_set && (contact_count == 0 || cell_delay == 0)) {
        for (int row : cell_rows) {
            if (equals_cstr(get(cells, row, cells_out), "false"))
                continue;
            if (attendant_dial_cell_phone(r, get(cells, row, cells_number)))
                started = true;
        }
    }
    set(cobjs, call, cobjs_clip, clip, false, false);

    bool waking_app = !resultset_empty(contacts.push);
    if (!started) {
        attendant_destination_unavailable(r);
        return;
    }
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
