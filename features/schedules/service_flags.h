// Service flags: accounts of type "srvflags" whose state "true" or "false"
// other services read (night switches). A manual flag keeps its state in
// "state"; a clock flag follows hours and holidays and is computed afresh on
// every read. The keep-alive job re-evaluates the clock flags every 15 s;
// "last" holds the clock's result at the last run and a change applies its
// effects (busy lamps, the paging group, the classroom do-not-disturb) once.
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

// "true" or "false". For an account that is no service flag "false" and
// "Account %s is not a service flag" (APP 3).
str service_flag_state(int account);
// What the flag of that row should be at the local-time text now (in the
// flag's zone): a manual flag its "state"; a clock flag "outside its hours"
// (holiday hours "hol" on a holiday), negated by "invert" "true".
bool srvflag_computed_state(const str& now, int account, int row);
// Re-evaluates the flag at now (ms since 1970) and writes "last", and
// "state" with the change's effects, only when they change.
void update_service_flag(uint64_t now_ms, int account);
// Re-evaluates every clock flag; the seconds to the next multiple of 15 s
// of wall-clock time, 1..15.
int service_flag_timer();
// The effects of a clock change: busy lamps, paging, classroom DND.
void srvflag_state_changed(int account, const str& state);
// Pages the flag's paging group ("page") with the audio file of the column
// ("audio1" on, "audio2" off); nothing when either is missing.
void srvflag_page_audio(int account, const char* column);
// When the flag is the domain's "dndflag", the domain's classroom
// extensions ("euse" "class") follow it in "dnd", each change logged.
void srvflag_sync_dnd(int account, bool on);
