// The call of a service flag's number (call type "srvflag"): a caller on
// the flag's "allow_ext" list, or one who keys its "pin", toggles a manual
// flag and hears the new state; a clock flag offers a menu that writes
// today's override (end or start of day, holiday on or off). Every prompt
// plays once with its end reported; a minute without a key ends the call.
//
//   (dial) -allowed-> on | off | menu        (dial) -not allowed-> pin | invalid
//   pin -PIN-> on | off | menu     pin -full length, wrong-> wrong -key/end-> pin
//   wrong, past the domain's "mb_fail_count" -end-> hung up
//   menu -1-> eod1 -time-> eod2      menu -2-> sod1 -time-> sod2
//   menu -3/4-> holiday_off/on -key-> menu
//   menu, eod1, sod1 -end-> replayed; every other state -end-> hung up (486)
//
// The state is the call object's "is", the prompt list "if", the keys so
// far "i1", the wrong PINs "i2". Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct call_view;

// Call control's handlers of the type.
void srvflag_on_dial(call_view* view);
void srvflag_on_dtmf(call_view* view, const str& key);
void srvflag_on_play_end(call_view* view);
void srvflag_on_timeout(call_view* view);
// The caller's extension is on the flag's "allow_ext" ("**": everybody),
// and is no hotel room or resident.
bool srvflag_caller_allowed(call_view* view);
// Registers the type with call control (start-up).
void srvflag_install();
