// Calls the system places itself (call type "caller"): a call object owned
// by an account rings a first party and, once answered, plays the kind's
// prompt and waits for one digit, or hands itself to another service.
//
//   start --dial first party--> idle ("dr") --answer--> connected ("dw")
//   connected --digit/prompt end--> handed on, snoozed, or hung up
//   any timer (the answer time-out, a leg's) --> hung up (486)
//   the last leg failing --> hung up (486)
//
// Kinds ("is"): "camp", "wakeup", "cb", "ccb", "jc" start here ("camp" 1
// goes to the attendant, "cb" on to the trunk call); the others
// of the kinds table ("mwi", "c2d", "c2d2", "c2c", "ivrnode", "acd", "alert",
// "fax") are answered as their prompts say, and hand over to stand-ins
// where their services are not built. Columns: "i1" owning account, "i2"
// answer time-out in s, "i3" second party, "i4" first party, "i5" extra id,
// "i6" caller-ID number. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct call_view;

// The view of a service call: call control's generic view of the row.
struct caller_leg;
// A new call object of type "caller" owned by the account with that From
// and To and the call's identifier, in state "idle"; its view in view (null
// when the account has no domain).
void caller_start_call(caller_leg*& view, int account, const str& from, const str& to,
                       const str& call_id);
// Writes the changed columns back and frees the view; nothing for null.
void caller_leg_destroy(caller_leg* view);

// The starters: each sets the kind and its columns, rings the first party
// and allows it seconds to answer; a first party that cannot be rung hangs
// the call object up (486). A null view does nothing.
// Camp-on: the waiting caller (an account name) learns the extension is free.
void caller_start_callback(caller_leg* view, const str& destination, int flag, int seconds);
// Wake-up call with the time and a snooze.
void caller_start_wakeup(caller_leg* view, const str& first, const str& second, int seconds);
// Scheduled callback: on the answer the trunk call for account dials second.
void caller_start_scheduled_callback(caller_leg* view, const str& first, const str& second,
                                     int account, int seconds);
// Cell-phone callback of the account.
void caller_start_cell_callback(caller_leg* view, const str& first, const str& second,
                                int account, int seconds);
// Dial-out of a conference: a room of type "call" (schedule 0) or a
// scheduled conference's row.
void caller_start_conference_join(caller_leg* view, const str& first, const str& second,
                                  int schedule, int seconds);

// Rings the first party ("i4") for the owning account; new_leg gets the
// leg a trunk or cell-phone call made (0 for none). True when it rings.
// intercom: the intercom ring tone. From and To of the legs are the
// call's swapped for every kind but "camp".
bool caller_dial_first_party(caller_leg* view, bool intercom, int& new_leg);
// The prompt list the kind plays after the answer; "" for none.
str caller_prompt(caller_leg* view);
// The wake-up guest did not answer (reason "timeout") or refused
// ("error"): the action URLs and the mail of "wakeup_fail_email".
void wakeup_failure_notice(int leg, const str& reason);
// The snooze: the owner's local time plus 5 minutes as "H:MM" ("8:03")
// into its "wakeup" setting.
void caller_snooze(int account);

// Registers the type with call control (start-up).
void caller_install();
