// Ending legs and calls. Call control ends a leg by sending its end to the
// server side and marking it "terminated" (hangup_leg); the row goes only
// when the server side reports the end of the dialog (remove_leg). A call
// object is finished (record written, rows deleted) when its last leg is
// removed, or 10 s after hangup_call, whichever comes first; every step
// stops quietly once its row is gone, so only the first finish writes.
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

// Codes and reasons go to the server side as given (1487: completed
// elsewhere). A leg already "terminated" is left alone.
void hangup_leg(int call, int leg, int code, const str& reason);
// Cancels every callback of the call, ends every leg, then finishes the
// call now (no legs, or immediate: the legs are deleted without records)
// or 10 s after the latest hangup_call.
void hangup_call(int call, int code, const str& reason, bool immediate);
// The dialog of the leg has ended: closes its recordings, writes its leg
// record, deletes it, and finishes the call when it was the last leg.
// report is the leg's voice-quality report; reason is not used.
void remove_leg(int call, int leg, const str& reason, const str& report);
// Writes the call record ("cdr"), deletes the call object, its timers and
// legs. Nothing for a missing call.
void finish_call_object(int call);
// Removes the legs older than their domain's maximum call duration plus
// 600 s (8 h without one), each described in "expired-<leg>.txt".
void remove_expired_legs();
// The "cdr" row of an agent's login, logout or do-not-disturb event.
void write_agent_event_cdr(int agent, int group, const str& event, bool on);
// Whether a finish is pending for the call (tests, the status report).
bool has_pending_finish(int call);

// Finished calls, for the status report.
extern int64_t unanswered_calls;
extern int64_t answered_calls;
extern int64_t talk_seconds;
// Forgets the pending finishes and the leg-start index; clear_call_callbacks
// does it at every database load and restart.
void reset_teardown();
