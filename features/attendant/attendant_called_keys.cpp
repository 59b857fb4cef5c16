// The keys of a called party on an attendant call: the screening options
// while it rings (connect, reject, voicemail, redirect, park, callback,
// operator), the number it types to redirect the caller, and its keys once
// connected. And the move of a leg into a star-code call of its own, which
// "##" and the screening options use.
#include "features/attendant/attendant_digits.h"

#include <map>
#include "calls/call_records.h"
#include "calls/control/call_services.h"
#include "calls/control/call_wide.h"
#include "calls/control/leg_responses.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/presence/dialog_state.h"
#include "core/call_tag.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "features/attendant/attendant_calls.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/attendant_states.h"
#include "features/attendant/extension_checks.h"
#include "features/mailbox/mailbox_leg.h"
#include "features/starcodes/starcode_call.h"
#include "features/starcodes/starcode_leg.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_row_map.h"
#include "store/table_search.h"

namespace {

// What the copy of a call object must not keep: its own Call-ID comes
// fresh, the time buckets and record ids belong to the call it came from
// (copied they would count twice), and the service columns to the old
// call's service.
const table_column* const not_copied[] = {
    &cobjs_t0,  &cobjs_t1,  &cobjs_sc,    &cobjs_ss,     &cobjs_st,     &cobjs_dw, &cobjs_dr,
    &cobjs_dt,  &cobjs_hs,  &cobjs_dh,    &cobjs_tr,     &cobjs_cdrid,  &cobjs_cmc, &cobjs_tp,
    &cobjs_missed, &cobjs_rating, &cobjs_type, &cobjs_is, &cobjs_if,    &cobjs_i1, &cobjs_i2,
    &cobjs_i3,  &cobjs_i4,  &cobjs_i5,    &cobjs_i6,     &cobjs_i7,     &cobjs_i8, &cobjs_iu,
    &cobjs_il,  &cobjs_ia,  &cobjs_history,
};

void delete_and_move(attendant_leg& r, int leg)
{
    attendant_delete_name_recording(r);
    attendant_move_leg_to_star_code(r, leg);
}

void screening_key(attendant_leg& r, int leg, char key)
{
    bool trunk = !string_is_empty(get(legs, leg, legs_trunk));
    if (trunk && !equals_cstr(get(legs, leg, legs_cell_leg), LEG_STATE_ALERTING))
        return;
    if (trunk)
        set(legs, leg, legs_cell_leg, S("confirmed"), false, false);
    disconnect_other_legs(r.call, leg, 1487, S("Request Terminated"));
    switch (key) {
    case '1':
        attendant_delete_name_recording(r);
        attendant_accept_other_leg(r, leg, 200);
        break;
    case '2':
        delete_and_move(r, leg);
        attendant_destination_busy(r);
        break;
    case '3':
        if (voicemail_enabled(r.target)) {
            delete_and_move(r, leg);
            attendant_send_to_mailbox(r, S("deflection"), 0);
        }
        break;
    case '4':
        str_clear(r.redirect_number);
        attendant_set_state(r, S(ATTENDANT_STATE_RING_REDIRECT));
        break;
    case '5': {
        attendant_delete_name_recording(r);
        int extension = to_int(get(legs, leg, legs_ext));
        call_service_hooks.park_call_in_orbit(r.domain, extension, r.call, r.leg, leg, extension, 1);
        attendant_move_leg_to_star_code(r, leg);
        break;
    }
    case '6':
        delete_and_move(r, leg);
        attendant_add_callback(r);
        break;
    case '0': {
        str escape = mailbox_escape_destination(r.domain, r.target);
        if (!string_is_empty(escape)) {
            attendant_delete_name_recording(r);
            attendant_redirect(r, escape, S("deflection"));
        }
        break;
    }
    default:
        break;
    }
}

void redirect_number_key(attendant_leg& r, int leg, char key)
{
    stop_prompt_on_leg(r, leg);
    if (key >= '0' && key <= '9') {
        append_char(r.redirect_number, static_cast<uint8_t>(key));
    } else if (key == '#') {
        delete_and_move(r, leg);
        attendant_redirect(r, r.redirect_number, S("deflection"));
    } else if (key == '*') {
        if (string_is_empty(r.redirect_number))
            append_char(r.redirect_number, '*');
        else
            attendant_set_state(r, S(ATTENDANT_STATE_ASK4));
    }
}

} // namespace

void attendant_on_other_leg_dtmf(attendant_leg& r, const str& leg_call_id, const str& dtmf)
{
    int leg = find_row(legs, legs_id.name, leg_call_id);
    if (leg == 0 || r.call == 0)
        return;
    if (string_length(dtmf) != 1) {
        if (attendant_log_wanted(r, 0)) {
            str line;
            str_format1(line, "Attendant: Received unknown DTMF %s", format_arg_string(dtmf));
            attendant_log(r, 0, line);
        }
        return;
    }
    char key = static_cast<char>(string_char_at(dtmf, 0));
    if (equals_cstr(r.state, ATTENDANT_STATE_ASK3) || equals_cstr(r.state, ATTENDANT_STATE_ASK4) ||
        equals_cstr(r.state, ATTENDANT_STATE_RINGING)) {
        screening_key(r, leg, key);
    } else if (equals_cstr(r.state, ATTENDANT_STATE_RING_REDIRECT)) {
        redirect_number_key(r, leg, key);
    } else if (equals_cstr(r.state, ATTENDANT_STATE_CONNECTED)) {
        // The call is answered already: a second answer would run the
        // answer steps again (the duration limit re-armed, recordings
        // restarted).
        attendant_arm_timer(r, 5, S("on_dtmf_timeout"));
    }
}

void attendant_accept_other_leg(attendant_leg& r, int leg, int code)
{
    // on_leg_response builds its own record of the call: ours goes first,
    // so that it reads the current state, and is loaded again after.
    int call = r.call;
    int caller_leg = r.leg;
    attendant_leg_destroy(r);
    leg_response answer;
    answer.leg = get(legs, leg, legs_id);
    answer.code = code;
    answer.reason = S("Internally Generated");
    answer.has_body = 0;
    answer.internal = 1;
    on_leg_response(answer);
    attendant_leg_create(r, row_exists(cobjs, call) ? call : 0, caller_leg);
}

void attendant_delete_name_recording(attendant_leg& r)
{
    if (string_is_empty(r.name_recording))
        return;
    post_delete_file(r.name_recording, false);
    str_clear(r.name_recording);
}

void process_in_call_star_code(int domain, int call, int leg)
{
    if (!row_exists(cobjs, call) || !row_exists(legs, leg))
        return;
    std::map<str, str> columns;
    get_row(cobjs, call, columns);
    for (const table_column* c : not_copied)
        columns[c->name] = str();
    columns[cobjs_id.name] = new_call_tag();
    columns[cobjs_leg.name] = str_from_int(leg);
    int copy = create_row(cobjs, false);
    if (copy == 0)
        return;
    set_row(cobjs, copy, columns, false);
    set(legs, leg, legs_ref, str_from_int(copy), false, false);
    str code = get(domains, domain, domains_code_cm);
    if (string_is_empty(code))
        return;
    set_leg_extension(copy, to_int(get(legs, leg, legs_ext)), S("starcode"), 0);
    starcode_leg v;
    starcode_leg_create(v, copy);
    process_star_code(v, code, true);
    starcode_leg_destroy(v);
}

void attendant_move_leg_to_star_code(attendant_leg& r, int leg)
{
    if (r.call != 0)
        process_in_call_star_code(r.domain, r.call, leg);
}
