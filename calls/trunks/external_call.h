// The outbound leg of a call towards a number that an account dialled: the
// right to call out and the do-not-call lists, the dial plan, the domain's
// trunk call limit, the rate and credit, a CO line, the trunk's headers, and
// the new leg started on the server side (WIRE_START_DIALOG_SET). A plan may
// also send the number back into the system ("Try Loopback") or to an account
// of the domain. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct extcall;

enum external_call_result {
    EXTERNAL_CALL_STARTED = 0,     // a leg was started (new_leg), or the extension rung
    EXTERNAL_CALL_NOTHING = 1,     // no destination, or it names no account
    EXTERNAL_CALL_NO_RATE = 2,
    EXTERNAL_CALL_NO_CREDIT = 3,
    EXTERNAL_CALL_UNREACHABLE = 4, // no CO line and no failover, or the extension cannot ring
    EXTERNAL_CALL_HANDED_ON = 5,   // an account of the domain's service took the call object
    EXTERNAL_CALL_FORBIDDEN = 6,   // no permission, a forbidding entry, or the trunk call limit
    EXTERNAL_CALL_USER_DNC = 7,    // on the caller's do-not-call list
    EXTERNAL_CALL_DOMAIN_DNC = 8,  // on the domain's do-not-call list
};

// Places the leg of call to the number the account dialled, bridged with
// leg (the caller's). preference: only dial-plan entries above it are
// tried (INT32_MIN for a fresh call); a failover passes the failed leg's
// "prio" and its entry (trunk_leg_entry), so the entries after that one
// are tried, those of the same preference too. cell: the leg rings a cell
// phone for a service that confirms it ("cell_leg" "alerting"). new_leg is
// written only when a leg is made.
//
// Emergency calls (priority "911") pass the outbound permission and the
// trunk call limit. A trunk destination whose user part is anything but
// digits, "*", "#" and "+" is not dialled (result 1): a carrier would
// read the rest as URI parameters or headers.
int make_external_call(int& new_leg, int call, int leg, int account, const str& number,
                       int preference, bool cell, int start_entry = 0);

// The "cmc" of the entry the number would leave through ("p" a PIN, "c" a
// client matter code, else ""): the plan the account dials with, else the
// call's; nothing is seized or sent.
str external_call_entry_code(int call, int account, const str& number);

// The dial-plan entry a trunk leg of make_external_call left through; 0
// when it is not known (a Teams leg, a leg of another kind, or one that
// has gone: the notes are bounded and a row's Call-ID tells a new leg).
int trunk_leg_entry(int leg);

// make_external_call for an Extcall (the identified account dials when
// the identity names one); the result entered into its states: 0 "noise",
// 3 "empty", 7 "dncu", 8 "dncd", 5 lets go of the call object, 6 hangs the
// leg up with 403. False for 1, 2 and 4: nothing could be called.
bool extcall_call_out(extcall& record, const str& number, int preference, bool cell,
                      int start_entry = 0);
// Dials the number for an Extcall: a calling card whose "intern" is "true"
// hands a number of the domain's accounts to dial_number; otherwise the
// account's dial plan goes on the call object and the number out. When
// nothing can be called, "notallowed" for an answered caller, else 404.
void extcall_dial_number(extcall& record, const str& number);
