// Stand-ins until this unit is built: each does the least that keeps
// its callers working.
#include "features/attendant/attendant_calls.h"

#include "calls/call_records.h"
#include "features/attendant/attendant_leg.h"

void attendant_proceed(attendant_leg&) { }
void attendant_run_action(attendant_leg&) { }
void attendant_dial_target_name(attendant_leg&) { }
void attendant_stop_fax_detection(attendant_leg&) { }
void door_open_result(const str&, int, const str&) { }
void attendant_clear_collected_dtmf(attendant_leg&, int) { }
bool attendant_hunt_condition_met(attendant_leg&) { return false; }
int extension_mailbox_timeout(int) { return 0; }
int extension_no_answer_timeout(int) { return 0; }
void attendant_arm_press_timer(attendant_leg&, int, const str&) { }
void attendant_arm_timer(attendant_leg&, int, const str&) { }
void attendant_stop_ringing(attendant_leg&) { }
