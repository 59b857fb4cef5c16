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
// No call park yet: nothing is parked.
int park_call(int, int, int, const str&) { return 0; }


// --- the attendant's digit handling and the called party's keys, until
// they are built: keys do nothing, a moved leg stays where it is ---
#include "calls/messaging/sip_action_commands.h"
#include "features/attendant/attendant_leg.h"
void attendant_on_dtmf(attendant_leg&, const str&) {}
void attendant_move_leg_to_star_code(attendant_leg&, int) {}
// The caller's name recording is not kept once the call no longer needs it.
void attendant_delete_name_recording(attendant_leg& record)
{
    if (string_is_empty(record.name_recording))
        return;
    post_delete_file(record.name_recording, false);
    str_clear(record.name_recording);
}

// --- IVR nodes, alerts and agent groups as the service calls reach them ---
#include "features/acd/acd_leg.h"
static void end_unserved(int call) { hangup_call(call, 486, str_from_cstr("Busy Here"), false); }
void ivrnode_on_dial(int call, const str&) { end_unserved(call); }
void ivrnode_input(int, const str&) {}
void ivrnode_hangup_input(int) {}
void alert_on_dial(int call) { end_unserved(call); }
void acd_status_cache_clear(int) {}
void acd_clear_outbound_offer(int) {}
void acd_start_outbound_call(acd_leg&, int, int, bool) {}
