// Charging of rated calls in ticks: each tick takes the tick price from the
// charged account's prepaid credit (once the call is answered), adds it to
// the rated leg's cost, warns when the credit runs low, sends advice of
// charge to the call's phones and schedules the next tick as the kept leg
// callback "tocrg". An account that cannot pay ends the call with 402
// "Payment Required". Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct amount;

// leg: the leg the chain runs on; port: its "id" (warning tones go there);
// connect: the connect charge (0 on later ticks). The rated leg is leg
// itself when it has a tick length ("cd"), else the first other live leg
// of the call that has one. An answered first tick ends any chain the leg
// already runs (the one of a charged call before its answer), so one call
// never carries two.
void charge_tick(int call, int leg, const str& port, const amount& connect, bool first_tick,
                 bool answered);
