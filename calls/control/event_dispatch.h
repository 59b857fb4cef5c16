// The events of a call port (a dialog ended, a playback ended, a DTMF key)
// and the call-object timers, handed to the service that owns the call by
// its "type". What every service shares happens here: finding the leg,
// the listeners of a leg, the DTMF history and quick-key sequences, the
// record keys, the music-on-hold key actions and the removal of an ended
// leg. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct hangup_event;
struct play_end_event;
struct dtmf_event;

// The leg by its "id", else by its "cid"; "Hangup: Call %s not found"
// (SIP 8, global) when neither. Detaches a listening leg, hangs up the
// calls that listen to this leg (486), dispatches unless the leg is
// already "terminated" (a type without a hang-up handler hangs up the
// call, 486 "Busy Here"), then removes the leg in every case.
void on_hangup(const hangup_event& event);
// By "id" only ("EOF: Call %s not found", SIP 8, global).
void on_play_end(const play_end_event& event);
// By "id" only ("DTMF: Call %s not found", APP 1, global).
void on_dtmf(const dtmf_event& event);
// A call-object timer: "tocrg" charges the leg; any other type goes to the
// service's time-out handler.
void on_timeout(int call, int leg, const str& type, const str& argument);
// The service's answer to a hold of the call by the leg; false for a type
// without a hold handler (the hold stays with the holding leg).
bool dispatch_hold(int call, int leg = 0);
// Tells the call's service of the blind transfer that brought the call
// object to it; nothing for a type without a transfer handler.
void dispatch_refer(int call, int transferor);
// True when the leg's "stamp" is empty or at least gap_ms before now_ms.
bool dtmf_sequence_expired(int leg, int gap_ms, uint64_t now_ms);

// Which handler of a call type receives an event, and with which of its
// arguments; the rest are passed empty or 0. DISPATCH_NONE: the type has
// no handler for the event.
enum dispatch_event {
    EVENT_HANGUP,
    EVENT_PLAY_END,       // on the call's main leg
    EVENT_OTHER_PLAY_END, // on another leg
    EVENT_DTMF,           // on the call's main leg
    EVENT_OTHER_DTMF,     // on another leg
    EVENT_TIMEOUT,
    EVENT_COUNT,
};

enum dispatch_args {
    DISPATCH_NONE = 0,
    DISPATCH_CALL = 1,       // the handler exists
    DISPATCH_LEG = 2,        // the event's leg
    DISPATCH_MAIN = 4,       // the call's main leg
    DISPATCH_KEY = 8,
    DISPATCH_TYPE = 16,      // the timer's type
    DISPATCH_ARGUMENT = 32,  // the timer's argument
    DISPATCH_MESSAGE = 64,   // the event record
};

// The row of a call type index (call_services.h); a type outside gets
// DISPATCH_NONE everywhere.
int dispatch_of(int type, dispatch_event event);
