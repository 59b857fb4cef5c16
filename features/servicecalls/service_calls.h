// Calls the system places itself (call type "caller"): a call object owned
// by an account rings a first party and, once answered, plays the kind's
// prompt or hands itself to another service. features/pending.cpp holds
// the stand-ins until the service calls are built: no call object is made
// and every starter does nothing. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct caller_leg;
// A new call object of type "caller" owned by the account with that From
// and To and the call's identifier; its record in view, null when none was
// made.
void caller_start_call(caller_leg*& view, int account, const str& from, const str& to,
                       const str& call_id);
// Writes the record back and frees it; nothing for null.
void caller_leg_destroy(caller_leg* view);

// The starters: each rings the first party and allows it seconds to answer;
// a first party that cannot be rung hangs the call object up (486). A null
// view does nothing.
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
