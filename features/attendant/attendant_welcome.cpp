// Stand-ins until this unit is built: each does the least that keeps
// its callers working.
#include "features/attendant/attendant_calls.h"

#include "calls/call_records.h"
#include "features/attendant/attendant_leg.h"

void attendant_welcome(attendant_leg&, const str&, bool) { }
void attendant_set_state(attendant_leg&, const str&) { }
str attendant_state_prompt(attendant_leg&) { return str(); }
bool attendant_play_prompt(attendant_leg&, const str&) { return false; }
int ringing_response_code(int) { return 183; }
int find_account_seven_digits(int, const str&) { return 0; }
bool attendant_conditional_file(int, int, const char*, const char*, str&) { return false; }
str attendant_menu_item_prompt(int, int, const char*, const char*, const char*) { return str(); }
str attendant_pause_prompt(const str&) { return str(); }
