/*
 * Moves the other party of a user's held call into an orbit, reminds the parker after a delay and
 * finds waiting calls again for retrieval. park_call chooses the leg and the orbit,
 * park_call_in_orbit writes the call's columns, and orbit_enter brings the call into its waiting
 * state. What lasts is kept in the call object's row: an orbit_leg is built from it for one event
 * and written back when destroyed. A reminder that hands the call on detaches its view first, so
 * that nothing is written into a call another service now runs.
 */
#include "features/park/park.h"

#include <list>

#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/presence/dialog_state.h"
#include "config/accounts.h"
#include "config/music_sources.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "features/attendant/attendant_calls.h"
#include "features/attendant/attendant_leg.h"
#include "features/schedules/call_permissions.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

void park_log(int domain, int level, const str& line) { log_add_message_both(LOG_APP, level, domain, line); }

void park_log1(int domain, int level, const char* pattern, const str& a)
{
    if (!log_wanted(LOG_APP, level, domain))
        return;
    str line;
    str_format1(line, pattern, format_arg_string(a));
    park_log(domain, level, line);
}

bool is_type(int account, const char* type)
{
    return account > 0 && equals_cstr(get(users, account, users_type), type);
}

bool is_orbit_account(int account) { return is_type(account, "orbits"); }

// The call's type is not looked at: whichever call object has the orbit in "iu" occupies it, so
// there is no separate flag to set or release.
bool orbit_occupied(int orbit) { return find_row(cobjs, cobjs_iu.name, str_from_int(orbit)) != 0; }

// The extension's own list, else the domain's.
str orbit_list(int account, int domain)
{
    str list = get_account_setting(account, extensions_orbits.name);
    if (string_is_empty(list))
        list = get(domains, domain, domains_orbits);
    return list;
}

} // namespace

void orbit_leg_create(orbit_leg& v, int call, int leg)
{
    call_view_load(v, call, leg);
    v.leg_call_id = v.leg != 0 ? get(legs, v.leg, legs_id) : str();
    v.parker = to_int(call_view_get(v, cobjs_ia));
    v.orbit = to_int(call_view_get(v, cobjs_iu));
    v.domain = account_domain(v.orbit);
    if (v.domain == 0)
        v.domain = to_int(call_view_get(v, cobjs_domain));
    // A call parked on an extension ("##") has no orbit row; reading the
    // "orbits" row with the extension's own row id would take an unrelated
    // orbit's settings.
    v.orbit_row = is_orbit_account(v.orbit) ? to_int(get(users, v.orbit, users_id)) : 0;
}

void orbit_leg_destroy(orbit_leg& v) { call_view_store(v); }

int find_user_held_leg(int account, int excluded_leg)
{
    if (account <= 0)
        return 0;
    int best = 0;
    uint64_t best_hold = 0;
    for (int leg : find_rows(legs, legs_ext.name, str_from_int(account))) {
        if (leg == excluded_leg)
            continue;
        int call = to_int(get(legs, leg, legs_ref));
        uint64_t hold = parse_sec_ms(get(cobjs, call, cobjs_hs));
        // While no hold time was seen, each later leg replaces the one before, which gives the
        // last. Once best_hold is set, only a later hold wins: 400.5, 401.0, 400.9 ends on the
        // second, and 400.5 followed by two empty ones stays on the first.
        if (best == 0 || best_hold == 0 || best_hold < hold) {
            best = leg;
            best_hold = hold;
        }
    }
    return best;
}

// Settles the held leg, then the orbit, then the leg to park, and writes only after that; each
// return of 0 comes before the first change to the call.
int park_call(int domain, int account, int excluded_leg, const str& orbit_name)
{
    if (account != 0)
        park_log1(domain, 5, "Park call from user %s", account_name(account));
    else if (!string_is_empty(orbit_name))
        park_log1(domain, 5, "Park call to %s", orbit_name);
    else
        park_log(domain, 5, S("Park call"));
    static const char* const not_found = "Could not find call of user %s that should be parked";
    int held = find_user_held_leg(account, excluded_leg);
    if (held == 0) {
        park_log1(domain, 5, not_found, account_name(account));
        return 0;
    }
    int orbit = 0;
    if (!string_is_empty(orbit_name)) {
        int named = find_account(domain, orbit_name);
        // A name that is no orbit, such as an extension's, leaves orbit at 0 and ends in "No orbit
        // found" below; the user's list is not tried in its place.
        if (is_orbit_account(named)) {
            if (orbit_occupied(named)) {
                park_log1(domain, 8, "There is already a parked call in the orbit %s", orbit_name);
                return 0;
            }
            park_log1(domain, 8, "Parking call on orbit %s", orbit_name);
            orbit = named;
        }
    } else {
        str list = orbit_list(account, domain);
        // List order is the priority. With "701 300 703", 701 occupied and 300 an extension, the
        // call goes to 703.
        for (const str& name : split_list(list, ' ')) {
            int candidate = find_account(domain, name);
            if (is_orbit_account(candidate) && !orbit_occupied(candidate)) {
                orbit = candidate;
                break;
            }
        }
        if (orbit == 0 && !string_is_empty(trim_char(list, ' '))) {
            if (log_wanted(LOG_APP, 5, domain)) {
                str line;
                str_format2(line,
                            "The call of user %s cannot be parked as there was no free orbit "
                            "available in %s",
                            format_arg_string(account_name(account)), format_arg_string(list));
                park_log(domain, 5, line);
            }
            return 0;
        }
    }
    if (orbit == 0) {
        park_log1(domain, 5, "No orbit found for %s", orbit_name);
        return 0;
    }
    int call = to_int(get(legs, held, legs_ref));
    int other = find_other_leg(call, held);
    if (other == 0) {
        park_log1(domain, 5, not_found, account_name(account));
        return 0;
    }
    park_call_in_orbit(domain, account, call, other, held, orbit, 0);
    calculate_dialog_state(orbit);
    return orbit;
}

// The order matters. "ia", "leg" and "iu" are written first because orbit_leg_create reads the
// parker and the orbit from them. orbit_enter runs while "type" still has the former type, which
// it saves in "i8"; set_leg_extension makes this an orbit call only after the view has been
// written back.
int park_call_in_orbit(int, int parker, int call, int parked_leg, int parker_leg, int orbit,
                       int keep_legs)
{
    set(cobjs, call, cobjs_ia, str_from_int(parker), false, false);
    set(cobjs, call, cobjs_leg, str_from_int(parked_leg), false, false);
    set(cobjs, call, cobjs_iu, str_from_int(orbit), false, false);
    orbit_leg v;
    orbit_leg_create(v, call, parked_leg);
    orbit_enter(v, keep_legs);
    orbit_leg_destroy(v);
    set_leg_extension(call, orbit, S("orbit"), 0);
    if (parker_leg != 0)
        post_clear_rtp_dest(get(legs, parker_leg, legs_id));
    post_clear_rtp_dest(get(legs, parked_leg, legs_id));
    return call;
}

int park_reminder_seconds(const str& orbit_value, const str& domain_value)
{
    // The orbit's text replaces the domain's as a whole: "false" against a domain value of "30"
    // means no reminder, not 30 seconds.
    str text = string_is_empty(orbit_value) ? domain_value : orbit_value;
    if (string_is_empty(text) || equals_cstr(text, "false"))
        return -1;
    int seconds = to_int(text);
    return seconds <= 0 ? PARK_REMINDER_DEFAULT_S : seconds;
}

void orbit_enter(orbit_leg& v, int keep_legs)
{
    update_call_times(v.call, str());
    if (keep_legs != 1)
        disconnect_other_legs(v.call, v.leg, 486, S("Busy Here"));
    // Timers left from the call's former type go before the reminder is set further down;
    // cancelling later would remove the reminder too.
    cancel_call_callbacks(v.call, false);
    update_call_times(v.call, S("dw"));
    call_view_set(v, cobjs_i8, get(cobjs, v.call, cobjs_type));
    post_dialog_state_set(v.leg, v.leg_call_id, str(), false, false, false, str(), 200, S("Ok"),
                          false, str());
    set_call_state(v.call, S(CALL_STATE_CONNECTED));

    str source, seek;
    int volume = 100;
    orbit_music_source(v, source, seek, volume);
    // Percent becomes a gain in steps of 1/65536: 100 gives 65536, 50 gives 32768.
    post_play_music(v.leg_call_id, source, seek, volume * 65536 / 100, 4);

    // A parker that is not an extension, a hunt group for instance, gets no timer, whatever the
    // orbit's settings say.
    if (is_extension(v.parker)) {
        str own = v.orbit_row != 0 ? get(orbits, v.orbit_row, orbits_reminder) : str();
        int seconds = park_reminder_seconds(own, get(domains, v.domain, domains_park_reminder));
        if (seconds > 0)
            schedule_call_callback(v.call, seconds * 1000, S(PARK_TIMER_REMINDER), str(), false);
    }
    // The parked party is the caller if its leg came in and the called party if the leg went out.
    // When user 100 rang Bob, Bob's leg is outbound and "to" names him.
    bool inbound = equals_cstr(get(legs, v.leg, legs_inbound), "true");
    call_view_set(v, cobjs_i3, get(cobjs, v.call, inbound ? cobjs_from : cobjs_to));
}

int orbit_music_source(const orbit_leg& v, str& source, str& seek, int& volume)
{
    int row = v.orbit_row != 0 ? to_int(get(orbits, v.orbit_row, orbits_moh)) : 0;
    int used = 0;
    // moh_row_source can turn the row down, as it does for one that belongs to another domain; the
    // domain's music then fills the same variables.
    if (row <= 0 || !moh_row_source(row, v.domain, source, seek, volume, used))
        music_on_hold_source(v.domain, source, seek, volume, used);
    // A volume typed into the music row is no promise of a sane gain.
    if (volume < 0)
        volume = 0;
    // The upper bound also keeps volume * 65536 in orbit_enter inside a 32-bit int: 1000 gives
    // 65,536,000, while 32768 would already overflow.
    if (volume > 1000)
        volume = 1000;
    return used;
}

void orbit_on_timeout(orbit_leg& v, const str& type, const str&)
{
    if (!equals_cstr(type, PARK_TIMER_REMINDER) || v.call == 0)
        return;
    str destination = v.orbit_row != 0 ? get(orbits, v.orbit_row, orbits_destination) : str();
    int target = 0;
    bool can_ring = false;
    if (string_is_empty(destination)) {
        target = v.parker;
        can_ring = is_extension(v.parker) && extension_can_take_call(v.parker);
    } else {
        int account = find_account(v.domain, destination);
        if (is_extension(account)) {
            target = account;
            can_ring = extension_can_take_call(account);
        } else if (account != 0) {
            int call = v.call;
            call_view_detach(v);
            dial_number(v.parker, account_dial_plan(v.parker), call,
                        normalize_phone_number(v.domain, destination));
            return;
        }
    }
    // Reached with a busy target and also with a destination that names no account, since both
    // leave can_ring false.
    if (!can_ring) {
        park_log(v.domain, 5, S("Park reminder failed, retry in 20 seconds"));
        schedule_call_callback(v.call, PARK_REMINDER_RETRY_MS, S(PARK_TIMER_REMINDER),
                               str_from_int(v.orbit), false);
        return;
    }
    park_log(v.domain, 5, S("Park reminder"));
    // The attendant rings with the call's "from" as the caller: when the
    // parker placed the call, that is the parker, so the parked party
    // ("i3") takes its place.
    str parked_party = call_view_get(v, cobjs_i3);
    // Written straight to the row, because the view is dropped below without a write.
    if (!string_is_empty(parked_party))
        set(cobjs, v.call, cobjs_from, parked_party, false, false);
    int call = v.call;
    // The attendant service takes the call over; this view must not write.
    call_view_detach(v);
    // The type changes before the attendant's view is built, as the call's later events belong to
    // the attendant service.
    set_leg_extension(call, 0, S("attendant"), 0);
    attendant_leg a;
    attendant_leg_create(a, call, 0);
    attendant_on_dial(a, target, false, 0);
    attendant_leg_destroy(a);
}

void orbit_on_dtmf(orbit_leg& v, const str& digits)
{
    // Digits pile up in the view and reach the row when it is destroyed: "5" then "7" leaves "57".
    // A longer text such as "12" is logged and not stored.
    if (string_length(digits) == 1) {
        call_view_set(v, cobjs_i1, call_view_get(v, cobjs_i1) + digits);
        return;
    }
    park_log1(v.domain, 0, "Received unknown DTMF %s", digits);
}

// Nothing to release: the orbit is free once no call object has it in "iu".
void orbit_on_hangup(orbit_leg&) {}
void orbit_on_play_end(orbit_leg&) {}

int find_parked_call(int account, int, const str& name)
{
    int domain = account_domain(account);
    if (!string_is_empty(name)) {
        int target = find_account(domain, name);
        if (is_orbit_account(target))
            return find_row(cobjs, cobjs_iu.name, str_from_int(target));
        // Taking a caller out of an IVR node is a supervisor's act, not
        // something every extension that knows the node's name may do.
        if (is_type(target, "ivrnodes")) {
            if (!has_call_permission(account, target, S("barge"), false)) {
                park_log1(domain, 5, "Retrieve from %s refused, permission denied", name);
                return 0;
            }
            return find_row(cobjs, cobjs_iu.name, str_from_int(target));
        }
        return 0;
    }
    str list = orbit_list(account, domain);
    // A list with entries limits the search to it. If those orbits are all free the answer is 0,
    // even with calls waiting elsewhere in the domain.
    if (!string_is_empty(trim_char(list, ' '))) {
        for (const str& orbit_name : split_list(list, ' ')) {
            int orbit = find_account(domain, orbit_name);
            if (!is_orbit_account(orbit))
                continue;
            int call = find_row(cobjs, cobjs_iu.name, str_from_int(orbit));
            if (call != 0)
                return call;
        }
        return 0;
    }
    for (int call : find_rows(cobjs, cobjs_domain.name, str_from_int(domain))) {
        if (!equals_cstr(get(cobjs, call, cobjs_type), "orbit"))
            continue;
        return is_extension(to_int(get(cobjs, call, cobjs_iu))) ? 0 : call;
    }
    return 0;
}
