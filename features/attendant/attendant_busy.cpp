// Stand-ins until this unit is built: each does the least that keeps
// its callers working.
#include "features/attendant/attendant_calls.h"

#include "calls/call_records.h"
#include "features/attendant/attendant_leg.h"

void attendant_destination_busy(attendant_leg&) { }
void attendant_destination_unavailable(attendant_leg&) { }
void attendant_block_caller(attendant_leg&) { }
bool camp_on_allowed(int, int, int, int) { return false; }
void attendant_mark_missed(attendant_leg&) { }
void attendant_add_callback(attendant_leg&) { }
void check_auto_callbacks(int) { }
int find_auto_callback(int, bool) { return 0; }
void start_auto_callback(int) { }
bool extension_can_take_call(int) { return false; }
bool extension_has_legs(int) { return false; }
