// The star-code call: a call object of type "starcode" whose caller talks
// to the system alone. process_star_code turns a call into one and lets
// the matcher act; the state ("is") then decides what plays and which keys
// count. States and the events that move them:
//   confirmations and errors ("dnde", "unavail", ...): play, then hang up
//   "pin" --wrong PIN or "#"--> "wrongpin" --played--> "pin"
//   "pin" --right PIN--> the saved code runs again, trusted
//   "pin"/"wrongpin" past the domain's "mb_fail_count" wrong PINs: the
//       wrong-PIN prompt plays once more, then the call hangs up
//   waiting states ("pin", "ie", "pe", "re", "cleanup", ...): the question
//       repeats at each end of playback until one ends more than 20 s
//       after the state began, then the call hangs up
//   "ie"/"pe"/"re" --an extension keyed--> intercom call / park / retrieve
//   "cleanup" --"#"--> the extension is reset, the call hangs up
//   "tap": silent until a key or the hang-up
// Every hang-up of the service is 486 "Busy Here". Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct starcode_leg;

// Makes the call talk to its caller alone (the other legs end with 486),
// matches the code and either hands the call to the mailbox or plays the
// state's prompts. trusted: false only for a code a phone dialled as a new
// call. Logs "Process star code %s" (APP 5).
void process_star_code(starcode_leg& view, const str& dialled, bool trusted);

// Enters a state: the time category, i4 when the state changes, the
// state's prompts from the start.
void starcode_enter_state(starcode_leg& view, const str& keyword);
// The prompt list of the current state (blank-separated items).
str starcode_state_prompt(const starcode_leg& view);
// Answers the caller's leg and plays the first pending item; false when
// nothing is pending.
bool starcode_play_next_prompt(starcode_leg& view);
// Stops what plays on the caller's leg; the pending prompts stay.
void starcode_stop_prompt(starcode_leg& view);
// Hangs the whole call up with 486 "Busy Here".
void starcode_hangup_busy(starcode_leg& view);

void starcode_on_play_end(starcode_leg& view);
// key: "0"-"9", "*" or "#" from the caller's leg.
void starcode_on_dtmf(starcode_leg& view, const str& key);
void starcode_on_hangup(starcode_leg& view, int leg, int main_leg);
// True: the hold passes to the other party.
bool starcode_on_hold(starcode_leg& view);

// The star-code service in call control's table and the hooks that run
// star codes; from features_install().
void starcode_install();
