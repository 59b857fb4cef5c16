// Stand-ins until this unit is built: each does the least that keeps
// its callers working.
#include "features/attendant/attendant_calls.h"

#include "calls/call_records.h"
#include "features/attendant/attendant_leg.h"

void attendant_connect_number(attendant_leg&, const str&) { }
void attendant_redirect(attendant_leg&, const str&, const str&) { }
void attendant_send_to_mailbox(attendant_leg&, const str&, int) { }
int dial_mailbox_prefix(int, const str&, int& greeting, int)
{
    greeting = 0;
    return 0;
}
bool forward_condition_met(int, int, const str&, int, const str&) { return false; }
bool attendant_number_is_caller(attendant_leg&, const str&) { return false; }
void attendant_fail_call(attendant_leg&, const str&, int, const str&) { }
bool attendant_dial_cell_phone(attendant_leg&, const str&) { return false; }
void attendant_ask_name(attendant_leg&) { }
