// Stand-ins for feature services that are not built yet; each keeps its
// callers working with the least behaviour.
#include "features/pending.h"



// --- scheduled calls, notification mails and the mailbox, as the
// attendant reaches them (features/feature_seams.h) ---
#include "calls/control/teardown.h"
#include "features/feature_seams.h"
// --- the mailbox's keypad, message menu, message-waiting lamps and
// deliveries, until they are built (features/mailbox/mailbox_leg.h) ---
#include "features/mailbox/mailbox_leg.h"


// --- IVR nodes, alerts and agent groups as the service calls reach them ---
#include "features/acd/acd_leg.h"
static void end_unserved(int call) { hangup_call(call, 486, str_from_cstr("Busy Here"), false); }
void ivrnode_on_dial(int call, const str&) { end_unserved(call); }
void ivrnode_input(int, const str&) {}
void ivrnode_hangup_input(int) {}
void alert_on_dial(int call) { end_unserved(call); }
