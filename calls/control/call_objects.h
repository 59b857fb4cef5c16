// Calls and legs: a call is a row of "cobjs", each SIP dialog of it a row
// of "legs" bound by "ref". Creating a leg and changing a call or leg state
// carry the side effects everybody relies on: dialog state and call-state
// publication, the log line and the script call events.
//
// Call states: "idle" -> "alerting" -> "connected", in any order the
// services choose; "t0" is set by the first set_call_state, "t1" by the
// first "connected".
// Leg states: "" -> "ringback" (inbound, provisional sent) or "alerting"
// (outbound, ringing) -> "connected" <-> "holding"/"onhold" -> "terminated"
// (hangup_leg; final: later states raise their events, the row keeps
// "terminated").
//
// Reads of missing rows give empty values, so every function here does
// nothing harmful for a call or leg that is gone. Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"

// The words "cobjs" "state" and "legs" "state" keep (stored as text).
#define CALL_STATE_IDLE "idle"
#define CALL_STATE_ALERTING "alerting"
#define CALL_STATE_CONNECTED "connected"
#define LEG_STATE_RINGBACK "ringback"
#define LEG_STATE_ALERTING "alerting"
#define LEG_STATE_CONNECTED "connected"
#define LEG_STATE_HOLDING "holding"
#define LEG_STATE_ONHOLD "onhold"
#define LEG_STATE_TERMINATED "terminated"
// Words of "cobjs" "is" that presence reads from every service's calls.
#define SERVICE_STATE_RINGING "ringing"
#define SERVICE_STATE_CONNECTED "connected"

// A new leg of the call: "id" the call port (empty for a leg the system
// places until its port is known), "cid" the dialog's Call-ID, the call's
// domain, "inbound", "from", "to", "sec", "start" now. Returns its id (0
// when the table is full).
int create_leg(bool inbound, const str& id, const str& cid, const str& from, const str& to,
               int call, bool secure);
void set_call_state(int call, const str& state);
// "Call state for call object %d: %s" (APP 8) and the publication of the
// call's state to its domain and accounts.
void log_call_state(int call);
void set_leg_state(int leg, const str& state);
void refresh_leg_dialog_state(int leg);
// The call's "domain" as a number, 0 when empty or missing.
int call_domain(int call);
bool call_exists(int call);
bool leg_exists(int leg);
// The call's legs in ascending id order (a snapshot: deleting is safe).
struct resultset;
resultset call_legs(int call);
// The statistics of the current call and leg counts, globally and for
// the domain.
void record_call_counts(int domain);
