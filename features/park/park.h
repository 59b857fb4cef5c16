// Call park, pickup and listen-in. A parked call is a call object of type
// "orbit" whose "iu" is the orbit account (an orbit is occupied exactly
// while some call object has it as "iu"); the party waiting there hears
// music and the parker is reminded:
//
//   park_call / park_call_in_orbit --> parked ("connected", segment "dw",
//       music on the parked leg, at most one "park_reminder" timer)
//   parked --reminder, target free--> attendant call ringing the target
//   parked --reminder, destination is a group, queue, node--> dialled there
//   parked --reminder, target busy--> "Park reminder failed, retry in 20
//       seconds", the timer again after 20 s, for as long as it stays
//   parked --retrieved, picked up, hung up--> no longer an orbit call
//
// Columns of a parked call: "ia" the parker, "leg" the parked leg, "i3" the
// parked party's name-address, "i8" the call type before parking, "i1" the
// single digits the parked party pressed.
//
// A call parked on the parker's own extension ("##", the attendant's park
// key) has no "orbits" row: it gets the domain's reminder, the domain's
// music and the parker as the reminder's target.
//
// Pickup returns the leg that the picking leg is to be joined with; call
// control joins them. Listen-in sets up the media of a supervisor's leg.
// Control side, under ctrl_run_mutex.
#pragma once
#include "calls/control/call_view.h"
#include "core/str.h"

#define PARK_TIMER_REMINDER "park_reminder"
constexpr int PARK_REMINDER_RETRY_MS = 20000;
constexpr int PARK_REMINDER_DEFAULT_S = 60;

// The view of one event of a parked call. Working columns "is", "if",
// "i1", "i3", "i8" go through call_view_get/set and are written back when
// they changed, unless the call was handed on (call 0).
struct orbit_leg : call_view {
    str leg_call_id;  // the parked leg's "id"
    int parker = 0;   // "ia"
    int orbit = 0;    // "iu": the orbit account, or the parker's extension
    int domain = 0;   // the orbit's domain
    int orbit_row = 0; // its "orbits" row; 0 when "iu" is no orbit account
};

// leg 0: the call's "leg". Never fails; a missing call gives a detached view.
void orbit_leg_create(orbit_leg& view, int call, int leg);
void orbit_leg_destroy(orbit_leg& view);

// The account's leg in another call (not excluded_leg) whose call was put
// on hold last; with none on hold the last in id order; 0 when none.
int find_user_held_leg(int account, int excluded_leg);
// Parks the other party of the user's held call in the named orbit, or in
// the first free orbit of the user's (else the domain's) list. The orbit
// account; 0 when nothing was parked (logged, nothing changed).
int park_call(int domain, int account, int excluded_leg, const str& orbit_name);
// Moves the call into the orbit with parked_leg waiting there. keep_legs
// 0 ends the call's other legs (486); 1 when the caller already did. The
// parker's leg, when given, loses its media path. Returns the call.
int park_call_in_orbit(int domain, int parker, int call, int parked_leg, int parker_leg, int orbit,
                       int keep_legs);
void orbit_enter(orbit_leg& view, int keep_legs);
// The music the parked party hears: the orbit's "mohs" row when usable,
// else the domain's. Volume in percent, clamped to 0..1000; the row or 0.
int orbit_music_source(const orbit_leg& view, str& source, str& seek, int& volume);
// The reminder delay in seconds for an orbit "reminder" text (then the
// domain's "park_reminder" when it is empty): -1 for none ("false" or
// both empty), 60 for 0, a negative value or a text.
int park_reminder_seconds(const str& orbit_value, const str& domain_value);
void orbit_on_timeout(orbit_leg& view, const str& type, const str& argument);
void orbit_on_dtmf(orbit_leg& view, const str& digits);
void orbit_on_hangup(orbit_leg& view);
void orbit_on_play_end(orbit_leg& view);
// The call waiting in the named orbit (or IVR node, for an account with
// the "barge" permission on it), else in the first occupied orbit of the
// user's list, else the domain's first parked call; 0 when none. The leg
// argument is not used.
int find_parked_call(int account, int leg, const str& name);

// --- pickup and listen-in (pickup.cpp) ---
// The leg to pick up for a named target (extension, hunt group, queue,
// IVR node, alert, attendant, orbit); 0 for none. verbose logs an
// unsupported target type.
int directed_pickup(int account, int excluded_leg, const str& target, int verbose);
// The user's pickup list target by target, else the whole domain.
int undirected_pickup(int account, int excluded_leg);
// Joins listening_leg to the monitored leg's call in mode "listen",
// "teach", "barge" or "mixin" (any other text listens). Always 1.
int listen_in_call(int monitored_leg, int listening_leg, const str& mode);
// The account's first connected leg in id order; -1 when none.
int find_user_connected_leg(int account);

// Call control's "orbit" slot and the park and pickup hooks (start-up).
void park_install();
