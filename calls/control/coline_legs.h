// The CO line a call's leg occupies (calls/trunks/co_lines.h has the
// lines themselves). Control side, under ctrl_run_mutex.
#pragma once

// The line becomes busy with the leg: its seizure is cleared, the row
// written and the line's lamp recomputed. Nothing for line 0.
void coline_attach_leg(int line, int leg);
// Every line the leg holds becomes free (`user`, `ts` and `leg` cleared)
// and its lamp follows; called when a leg is removed, at load and restart.
void release_colines_of_leg(int leg);
