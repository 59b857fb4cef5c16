// Hold and resume of a call, as the server side reports the media
// direction of each new offer of a leg (and as CSTA asks for it).
//   hold (recvonly, sendonly, inactive): the leg goes "holding", the call's
//     "hs" starts the hold timer; when the call's service passes the hold
//     on, the far leg goes "onhold", hears music and is cut off.
//   resume (anything else, empty too): both back to "connected", the held
//     time added to "dh", the two legs joined again.
// A trunk leg's hold is only logged, except the resume of a leg that a
// Teams transfer keeps up ("teamshold"), which joins it to the call's
// other leg. Control side, under ctrl_run_mutex.
//
// The call's service is asked through its registry slot (on_hold with the
// main-leg flag, hold_music for its own music, on_refer for transfer.h);
// park, the mailbox's greeting replay and the address-book caches are
// call_hooks entries their services install.
#pragma once
#include "core/str.h"

struct str_pair;

// first: the leg's "id"; second: the media direction.
void on_hold(const str_pair& event);
// "recvonly", "sendonly" and "inactive".
bool is_hold_direction(const str& direction);
