// The call-management menu's operations that other services call: the
// account's callback list, bridging two parked calls and moving a parked
// call into a conference room. The menu itself is a state of the
// star-code call (starcode_call_menu.cpp). Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct starcode_leg;

// The n-th number (from 0) of an extension's "callback" setting; "" for
// other accounts or when there is none.
str callback_list_entry(int account, int n);
// The second call takes the first call's main leg and connects it with
// its own; the first call object is dropped.
void bridge_parked_calls(int account, int first, int second);
// Answers the parked call's main leg, stops its music and adds the call to
// the room for the view's account: "trans"; "unavail" (logged) when the
// call has no main leg.
str join_parked_call_to_conference(starcode_leg& view, int parked, int room);
