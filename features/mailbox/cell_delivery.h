// New voicemail delivered by phone: the account's cell phones are called
// at once ("cell_mwi" "true") or after a delay (a number of seconds), and
// its supervisors ("super_number") after "super_mwi" seconds, again and
// again "pause" seconds apart while an unheard message remains and
// retries are left. Each call is a service call of kind "mwi" that plays
// the messages; a phone that does not answer within "cellphone_timeout"
// seconds is given up by that call. A busy account waits: every busy
// attempt places no call and resets the retries. At most one pending
// delivery per account and kind; nothing survives a restart. Control
// side, under ctrl_run_mutex.
#pragma once
#include <map>

#include "runtime/timer.h"

struct delivery_retry_state {
    int retries = 1; // attempts that may still follow
    int pause = 60;  // seconds between attempts
    timeout timer;   // the next attempt
};

extern std::map<int, delivery_retry_state> cell_deliveries;
extern std::map<int, delivery_retry_state> supervisor_deliveries;

// One attempt of each kind; also the timers' callbacks.
void deliver_voicemail_to_cell(int account);
void supervisor_callback(int account);
// (schedule_voicemail_callbacks is declared with the mailbox leg.)
