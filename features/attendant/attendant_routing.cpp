// Stand-ins until this unit is built: each does the least that keeps
// its callers working.
#include "features/attendant/attendant_calls.h"

#include "calls/call_records.h"
#include "features/attendant/attendant_leg.h"

void attendant_connect_destination(attendant_leg&) { }
