// Stand-ins until this unit is built: each does the least that keeps
// its callers working.
#include "features/attendant/attendant_calls.h"

#include "calls/call_records.h"
#include "features/attendant/attendant_leg.h"

void attendant_on_ringing(attendant_leg&, const leg_response&) { }
bool attendant_on_answered(attendant_leg&, const str&, bool) { return false; }
void attendant_on_failed(attendant_leg&, int, const str&, const str&) { }
void attendant_on_other_leg_play_end(attendant_leg&, const str&) { }
void attendant_on_hangup(attendant_leg&, int, int) { }
bool attendant_on_hold(attendant_leg&) { return false; }
void attendant_on_refer(attendant_leg&, int) { }
void attendant_on_timeout(attendant_leg&, const str&, const str&) { }
str attendant_called_party_prompt(attendant_leg&) { return str(); }
void attendant_answer_other_leg(attendant_leg&, const str&, const str&) { }
void attendant_return_to_transferor(attendant_leg&) { }
void attendant_hangup_busy(attendant_leg&) { }
