// Stand-ins for feature services that are not built yet; each keeps its
// callers working with the least behaviour.
#include "features/pending.h"

// No queued agent-group calls yet.
void acd_check_timer() {}
void acd_statistics_report(int, std::map<str, str>&, bool, bool, int, const str&) {}


// --- scheduled calls, notification mails and the mailbox, as the
// attendant reaches them (features/feature_seams.h) ---
#include "calls/control/teardown.h"
#include "features/feature_seams.h"
// --- the mailbox's keypad, message menu, message-waiting lamps and
// deliveries, until they are built (features/mailbox/mailbox_leg.h) ---
#include "features/mailbox/mailbox_leg.h"


// --- agent groups as the service calls reach them ---
#include "features/acd/acd_leg.h"
void acd_forget_outbound_agent(int) {}
void acd_status_cache_clear(int) {}
void acd_clear_outbound_offer(int) {}
void acd_start_outbound_call(acd_leg&, int, int, int) {}
