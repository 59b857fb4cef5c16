// The two feature codes an extension dials another through: the intercom
// (the phone rings with the intercom melody when it has one registration,
// so that it can answer by itself) and the cell-phone code (the
// extension's cell phones instead of its desk phones). Call control has
// checked the caller's permission already.
#include "features/attendant/attendant_digits.h"

#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/control/ring_melodies.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/presence/registration_contacts.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "features/attendant/attendant_calls.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/attendant_states.h"
#include "features/attendant/extension_checks.h"
#include "features/feature_seams.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// The level is checked before the text is built, so a suppressed line costs no formatting. The
// format must hold exactly one placeholder, which takes the name.
void log_name(const attendant_leg& r, int level, const char* format, const str& name)
{
    if (!attendant_log_wanted(r, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(name));
    attendant_log(r, level, line);
}

// Ends what ran so far: the segment, other legs, timers; the call idles.
void start_over(attendant_leg& r, const str& name)
{
    // The earlier segment is closed and its legs and callbacks dropped before the fields are
    // reset, so nothing from the previous target still runs when the new one is dialled.
    update_call_times(r.call, str());
    disconnect_other_legs(r.call, r.leg, 486, S("Busy Here"));
    cancel_call_callbacks(r.call, false);
    set_call_state(r.call, S(CALL_STATE_IDLE));
    // The dialled name stays in target_name for the exits that follow. Everything typed, matched
    // or recorded for an earlier target is cleared with it, so that it cannot be taken for part of
    // this attempt.
    r.target_name = name;
    str_clear(r.redirect_number);
    str_clear(r.name_recording);
    str_clear(r.name_matches);
    str_clear(r.digits);
    str_clear(r.transferred_by);
    r.loop_count = 0;
}

int caller_extension(const attendant_leg& r) { return to_int(get(legs, r.leg, legs_ext)); }

} // namespace

bool domain_canon_enabled(int domain)
{
    // Only the literal "false" switches this off; an empty column counts as enabled.
    return !equals_cstr(get(domains, domain, domains_canon), "false");
}

void attendant_on_dial_intercom(attendant_leg& r, const str& name)
{
    if (r.call == 0)
        return;
    // This runs before the lookup, so even a name that does not exist ends the earlier ringing.
    start_over(r, name);
    r.target = find_account(r.domain, name);
    if (r.target == 0) {
        attendant_set_state(r, S(ATTENDANT_STATE_NOT_EXISTING));
        return;
    }
    // The order of the checks decides what the caller hears: a full or do-not-disturb extension
    // without registrations is treated as busy, not as unavailable.
    if (!extension_accepts_call(r.target, true, true, true)) {
        log_name(r, 5, "Extension %s has already maximum number of calls", name);
        attendant_destination_busy(r);
        return;
    }
    if (extension_dnd_active(r.target, caller_extension(r))) {
        attendant_destination_busy(r);
        return;
    }
    contact_sets contacts = account_contacts(r.target);
    if (contact_sets_empty(contacts)) {
        attendant_destination_unavailable(r);
        return;
    }
    int call = r.call;
    // The caller's alias text comes first; the attendant's display name fills in only when the
    // alias is empty and the call runs on an attendant.
    str display = get(user_alias, to_int(get(cobjs, call, cobjs_il)), user_alias_text);
    if (string_is_empty(display) && r.attendant_row != 0)
        display = get(attendants, r.attendant_row, attendants_display);
    str mode = r.attendant_row != 0 ? get(attendants, r.attendant_row, attendants_from_header)
                                    : get_account_setting(r.target, S("from_header"));
    // The clip is kept here and written back after call_account, so changes to the column while
    // the legs are set up do not last.
    str clip = get(cobjs, call, cobjs_clip);
    str from = hunt_caller_display(r.domain, call, r.target, display, mode);
    str to = add_caller_display_name(r.domain, r.target, get(cobjs, call, cobjs_to));
    bool secure = equals_cstr(get(legs, r.leg, legs_sec), "true");
    // Only the SIP set is counted. One SIP contact plus two external ones still counts as one
    // phone; none, with other contacts present, takes the else branch and rings normally.
    if (resultset_size(contacts.sip) == 1) {
        // One phone: it may answer by itself, so only it rings.
        resultset_clear(contacts.external);
        set(cobjs, call, cobjs_melody, intercom_ring_melody(), false, false);
    } else {
        log_name(r, 7, "Extension %s has more than 1 regs, not performing intercom", name);
        str melody = get_account_setting(r.target, S("melody"));
        // Without a melody of its own, the extension rings with whatever the call already carries.
        if (!string_is_empty(melody))
            set(cobjs, call, cobjs_melody, melody, false, false);
    }
    call_account(contacts, call, r.leg, from, to, r.target, secure, false);
    set(cobjs, call, cobjs_clip, clip, false, false);
    attendant_set_state(r, S(ATTENDANT_STATE_NOISE));
}

void attendant_on_dial_cell_phone(attendant_leg& r, const str& name)
{
    if (r.call == 0)
        return;
    start_over(r, name);
    // The state is assigned directly and before the checks. The exits below replace it; on the way
    // through to dialling, this function leaves it as it is.
    r.state = S(ATTENDANT_STATE_NOISE);
    r.target = find_account(r.domain, name);
    if (r.target == 0) {
        attendant_set_state(r, S(ATTENDANT_STATE_NOT_EXISTING));
        return;
    }
    // The called party becomes the account's own address, on the call and towards the caller's
    // leg. It happens before the limit and do-not-disturb checks, so it applies to a busy
    // extension too.
    if (domain_canon_enabled(r.domain)) {
        str own = account_name_addr(r.target, str());
        set(cobjs, r.call, cobjs_to, own, false, false);
        post_caller_id(r.leg_call_id, own);
    }
    // The caller counts as internal when its leg belongs to an extension; the intercom passes a
    // fixed true here instead.
    bool internal = !string_is_empty(get(legs, r.leg, legs_ext));
    if (!extension_accepts_call(r.target, true, false, internal)) {
        log_name(r, 5, "Extension %s has already maximum number of calls", name);
        attendant_destination_busy(r);
        return;
    }
    if (extension_dnd_active(r.target, caller_extension(r))) {
        attendant_destination_busy(r);
        return;
    }
    int rung = 0;
    // Every number not switched off is dialled, and an empty "out" column counts as allowed. With
    // three rows, one of them "false", two are dialled and rung ends at 2.
    for (int row : find_rows(cells, cells_user.name, str_from_int(r.target))) {
        if (equals_cstr(get(cells, row, cells_out), "false"))
            continue;
        attendant_dial_cell_phone(r, get(cells, row, cells_number));
        rung++;
    }
    // Zero covers both an extension without cell phones and one whose cell phones are all switched
    // off.
    if (rung == 0)
        attendant_destination_unavailable(r);
}
