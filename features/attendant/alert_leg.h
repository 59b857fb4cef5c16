// Alert calls (call type "alert"): nothing happens when the call arrives;
// each time a playback on the leg ends the next file of the call object's
// play list "if" plays, and once it is used up the leg is answered with an
// empty list and the input "E" is logged. Keys are logged (hidden) and reset the
// call's redirection counter. Nothing in the system fills "if" yet: an
// alert call waits as it arrived until something plays on its leg.
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct alert_leg {
    str leg_call_id;      // legs "id" of `leg`
    uint32_t call = 0;    // "cobjs" row
    uint32_t leg = 0;     // the argument, else the call's "leg"
    uint32_t account = 0; // "iu": the alert account
    int32_t domain = 0;   // the account's domain
    uint32_t alert_row = 0; // its "alerts" row
    str state;            // "is", carried
    str spare_text;       // "i1", carried
    str playlist;         // "if": files still to play, first one next
    str loaded[3];        // "is", "if", "i1" as read
};

void alert_leg_create(alert_leg& record, int call, int leg);
// Writes only what changed, commits once; nothing for a removed row.
void alert_leg_destroy(alert_leg& record);
void alert_on_dial(alert_leg& record);
void alert_on_play_end(alert_leg& record);
void alert_on_dtmf(alert_leg& record, const str& input);
void alert_on_timeout(alert_leg& record, const str& type, const str& argument);
// Plays the next file (an empty one ends playback); true when the list
// held one.
bool alert_play_next(alert_leg& record);
// The service calls' form: by call object id.
void alert_on_dial(int call);
// An IVR node's or alert's keys may be account numbers or PINs that a web
// service checks: the log shows "x" for each key (E, T and the other
// inputs that are no key stay as they are); the services read them whole.
str ivr_input_for_log(const str& input);
bool ivr_keys_are_secret(int call);
// Registers the "alert" type (from ivrnode_install).
void alert_install();
