/*
 * Turns the media direction reported for a leg into a hold or a resume. on_hold finds the leg by
 * its id, lets a trunk leg out early, then updates the leg's state and the call's hold timer
 * before asking the call's service whether the other party is involved. If the service agrees, the
 * other leg gets music while both media paths are cleared, or the two legs are connected again.
 * Hold and resume share nothing but the cells of the legs and cobjs rows. Dialog state is
 * recalculated last, once both leg states are written.
 */
#include "calls/control/hold.h"

#include "calls/control/account_legs.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_log.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "calls/control/call_wide.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/presence/dialog_state.h"
#include "config/music_sources.h"
#include "core/format.h"
#include "core/records.h"
#include "core/str_literal.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {


// The far party's identity as this leg's phone should show it.
str remote_identity(int leg)
{
    // The party of an inbound leg stands in its "from" cell, that of an outbound leg in its "to"
    // cell: an outbound leg that rings 102 yields 102's address.
    return equals_cstr(get(legs, leg, legs_inbound), "true") ? get(legs, leg, legs_from)
                                                             : get(legs, leg, legs_to);
}

// A Teams leg that a transfer kept up comes off hold: the transfer is
// complete, so the other candidates go and the leg joins the one left.
void teams_resume(int leg)
{
    set(legs, leg, legs_teamshold, S("false"), false, false);
    int call = to_int(get(legs, leg, legs_ref));
    // Must run before the search below, which then finds the losing candidates already
    // disconnected.
    disconnect_other_legs(call, leg, 486, S("Busy Here"));
    int other = find_other_leg(call, leg);
    if (other == 0)
        return;
    str leg_id = get(legs, leg, legs_id);
    str other_id = get(legs, other, legs_id);
    // The arguments are crossed on purpose: each phone is shown the party at the end of the
    // opposite leg.
    post_caller_id(leg_id, remote_identity(other));
    post_caller_id(other_id, remote_identity(leg));
    connect_legs(leg_id, other_id, true);
}

} // namespace

bool is_hold_direction(const str& direction)
{
    // The match is exact and case-sensitive, so "SENDONLY" counts as a resume.
    return equals_cstr(direction, "recvonly") || equals_cstr(direction, "sendonly") ||
           equals_cstr(direction, "inactive");
}

void on_hold(const str_pair& event)
{
    // An empty id is not searched for; it ends like an unknown one, with a log line and no change.
    int leg = string_is_empty(event.first) ? 0 : find_row(legs, legs_id.name, event.first);
    if (leg == 0) {
        if (call_log_wanted_global(LOG_SIP, 1)) {
            str line;
            str_format1(line, "Hold: Call %s not found", format_arg_string(event.first));
            call_log_global(LOG_SIP, 1, line, empty_str);
        }
        return;
    }
    bool hold = is_hold_direction(event.second);
    int trunk = to_int(get(legs, leg, legs_trunk));
    // teams_resume turns the flag to "false", so a second resume of the same leg does not join the
    // legs again.
    if (trunk != 0 && !hold && equals_cstr(get(trunks, trunk, trunks_teams), "true") &&
        equals_cstr(get(legs, leg, legs_teamshold), "true"))
        teams_resume(leg);
    // A trunk leg stops here in both directions, also after teams_resume, so the timer and music
    // code below does not run for it.
    if (trunk != 0) {
        int domain = to_int(get(trunks, trunk, trunks_domain));
        if (call_log_wanted(LOG_APP, 6, domain))
            call_log(LOG_APP, 6, domain, S("Call hold from trunk"), empty_str);
        return;
    }

    int call = to_int(get(legs, leg, legs_ref));
    uint64_t now = call_time_now();
    if (hold) {
        set_leg_state(leg, S(LEG_STATE_HOLDING));
        set(cobjs, call, cobjs_hs, format_sec_ms(now), false, false);
    } else {
        set_leg_state(leg, S(LEG_STATE_CONNECTED));
        str started = get(cobjs, call, cobjs_hs);
        // An empty "hs" means no hold is running, so a stray resume adds nothing.
        if (!string_is_empty(started)) {
            uint64_t start = parse_sec_ms(started);
            // The guard keeps the unsigned subtraction from wrapping if the clock has not moved
            // forward. Holds add up: 1500 in "dh" and a new hold of 2500 ms give 4000.
            int64_t held = now > start ? static_cast<int64_t>(now - start) : 0;
            set(cobjs, call, cobjs_dh, str_from_long(to_long(get(cobjs, call, cobjs_dh)) + held), false,
                false);
            set(cobjs, call, cobjs_hs, empty_str, false, false);
        }
    }

    const call_service* s = call_service_of(get(cobjs, call, cobjs_type));
    // The leg state and the timer stay as set above; just the far party and the dialog state are
    // left alone.
    if (s == nullptr || s->on_hold == nullptr)
        return;
    call_view* view = s->create(call, 0);
    // A refusal leaves other at 0, which skips the block below but still reaches destroy, so the
    // view is released either way.
    bool passes = s->on_hold(view, to_int(get(cobjs, call, cobjs_leg)) == leg);
    int other = passes ? find_other_leg(call, leg) : 0;
    if (other != 0) {
        str leg_id = get(legs, leg, legs_id);
        str other_id = get(legs, other, legs_id);
        if (hold) {
            set_leg_state(other, S(LEG_STATE_ONHOLD));
            str file, seek;
            int volume = 100, source = 0;
            int domain = call_domain(call);
            if (s->hold_music != nullptr)
                s->hold_music(view, leg, domain, file, seek, volume, source);
            else
                music_on_hold_source(domain, file, seek, volume, source);
            // Unity gain is 65536; a step of 4 per sample fades the music in.
            int gain = static_cast<int>(static_cast<int64_t>(volume) * 65536 / 100);
            // The gain is computed in 64 bits against overflow and truncates: volume 33 gives 33 *
            // 65536 / 100 = 21626.
            post_play_music(other_id, file, seek, gain, 4);
            set(legs, other, legs_moh, str_from_int(source), false, false);
            post_clear_rtp_dest(leg_id);
            post_clear_rtp_dest(other_id);
        } else {
            set_leg_state(other, S(LEG_STATE_CONNECTED));
            connect_legs(other_id, leg_id, true);
            set(legs, other, legs_moh, empty_str, false, false);
        }
    }
    if (s->destroy != nullptr)
        s->destroy(view);
    if (!passes)
        return;
    int account = to_int(get(legs, leg, legs_ext));
    if (account != 0)
        calculate_dialog_state(account);
    int other_account = other != 0 ? to_int(get(legs, other, legs_ext)) : 0;
    if (other_account != 0)
        calculate_dialog_state(other_account);
}
