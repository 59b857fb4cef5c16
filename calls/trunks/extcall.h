// The external-call service's record of one call event. A call object of
// type "extcall" connects the caller's leg to a number outside the domain
// (a trunk call), or first leads the caller through prompts for an
// extension, a PIN, a client matter code or the number. Its state lives in
// the call object's columns:
//   "is"  state (below)           "i1"  identity: an account name
//   "if"  prompts still to play   "i2"  code: the PIN to check, or the
//   "i3"  the number, a blank,          in-call code that returns to
//         further numbers to try        number entry
//   "i6"  digits collected
// Destroy sets only the columns whose text changed and writes the row once
// when one did; a record whose `call` is 0 (handed on) or whose row is gone
// writes nothing.
//
// States and what entering one plays (extcall_state):
//   noise        trunk call started, nothing heard yet   $m/noise.wav (loops)
//   ringing1     far end rings, no early media           $t/ringback.wav (loops)
//   ringing2     early media: the legs are joined        nothing
//   connected    answered                                nothing
//   notallowed, enter_extension, enter_pin, wrong_pin, ap, wap, ac, wac,
//   wait, numw, num, empty, dncu, dncd, dnc2, busy, error, disconnected,
//   cb1, cb2     prompts, each ending in a pause
// Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// The words of "is" (stored as text).
#define EXTCALL_NOISE "noise"
#define EXTCALL_RINGING1 "ringing1"
#define EXTCALL_RINGING2 "ringing2"
#define EXTCALL_CONNECTED "connected"
#define EXTCALL_NOTALLOWED "notallowed"
#define EXTCALL_ENTER_EXTENSION "enter_extension"
#define EXTCALL_ENTER_PIN "enter_pin"
#define EXTCALL_WRONG_PIN "wrong_pin"
#define EXTCALL_AP "ap"
#define EXTCALL_WAP "wap"
#define EXTCALL_AC "ac"
#define EXTCALL_WAC "wac"
#define EXTCALL_WAIT "wait"
#define EXTCALL_NUMW "numw"
#define EXTCALL_NUM "num"
#define EXTCALL_EMPTY "empty"
#define EXTCALL_DNCU "dncu"
#define EXTCALL_DNCD "dncd"
#define EXTCALL_DNC2 "dnc2"
#define EXTCALL_BUSY "busy"
#define EXTCALL_ERROR "error"
#define EXTCALL_DISCONNECTED "disconnected"
#define EXTCALL_CB1 "cb1"
#define EXTCALL_CB2 "cb2"

struct call_view;

struct extcall {
    str leg_ref;        // legs "id" of `leg`: names the leg in commands
    int call = 0;       // "cobjs" row; 0 once handed on
    int leg = 0;        // the argument, else the call's "leg" (the caller's leg)
    int account = 0;    // "iu": the dialling extension, or the card or access account
    int domain = 0;     // the call's "domain"
    str state;          // "is"
    str prompts;        // "if"
    str identity;       // "i1"
    str code;           // "i2"
    str number;         // first word of "i3"
    str digits;         // "i6"
    str more_numbers;   // "i3" from its second word
    str loaded[6];      // "is", "if", "i1", "i2", "i3", "i6" as read
};

// Fills the record from the call object and the leg (0: the call's
// "leg"). Never fails: missing rows read as "" or 0.
void extcall_leg_create(extcall& record, int call, int leg);
// Writes the changed columns back ("i3" rebuilt as the number, a blank and
// the further numbers), writes the row once if one changed, and releases
// the texts.
void extcall_leg_destroy(extcall& record);

// The prompt list of the record's state; an unknown state gives "" and
// logs "Extcall: Illegal state %s" (APP 0).
str extcall_state(const extcall& record);
// Enters the state: the call's timing phase ("dt" connected, "dr" the
// ringing states, "dw" otherwise), a 30 s "hang-up" timer on "busy" and
// "error", the legs joined in early media for "ringing2", else the
// state's prompts queued and the first played.
void extcall_set_state(extcall& record, const str& state);
// Plays the first queued prompt (looping in the ringing states, with an
// end report otherwise), 200 once the call is answered, else 183. False,
// sending nothing, when the queue is empty.
bool extcall_play_next(extcall& record);
// The call object's "state" is connected, holding or on hold.
bool extcall_call_answered(const extcall& record);
// The state is "connected" (call control asks before it holds the peer).
bool extcall_is_connected(const extcall& record);
// Stops what plays to the leg.
void extcall_stop_prompt(const extcall& record);
// Ends the call with 486 "Busy Here".
void extcall_hangup(const extcall& record);
// The music when a leg of an external call holds its peer: the music row
// of the call's account, else of the leg's extension, each when it is an
// extension whose "moh" names a usable row; else the domain's music. The
// caller presets volume 100 and music id 0.
void extcall_hold_music(int leg, int domain, str& source, str& seek, int& volume, int& music_id);
// Every byte a digit; true for "".
bool is_all_digits(const str& text);

// The registry's view of an Extcall event; the handlers take the record
// back with extcall_of.
call_view* extcall_view_create(int call, int leg);
void extcall_view_destroy(call_view* view);
extcall& extcall_of(call_view* view);

// Registers the "extcall" slot of call control's service registry.
void extcall_install();
