// The external-call service's answers to what happens on its legs. Control
// side, under ctrl_run_mutex, within one call-control event.
#pragma once
#include "core/str.h"

struct extcall;

// A final failure (300 and above) on the leg named by leg_ref: where the
// trunk's policy fails over, the next dial-plan entry; else the next of
// the further numbers; else the call ends with the far end's code (or, for
// a caller already connected, "busy" on 486 and "error" otherwise). A
// failure on a leg without a trunk (the caller's own, after its
// request-timeout) is read on the call's other leg.
void extcall_on_failed(extcall& record, int code, const str& reason, const str& leg_ref);
