// Stand-ins until this unit is built: each does the least that keeps
// its callers working.
#include "features/attendant/attendant_calls.h"

#include "calls/call_records.h"
#include "features/attendant/attendant_leg.h"

void attendant_on_dial(attendant_leg&, int, bool, int) { }
bool attendant_cell_phone_caller(attendant_leg&) { return false; }
bool attendant_night_redirect(attendant_leg&) { return false; }
void attendant_set_first_language(attendant_leg&) { }
void attendant_enable_fax_detection(attendant_leg&) { }
void attendant_arm_timeout(attendant_leg&) { }
