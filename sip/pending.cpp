// Stand-ins for SIP services that are not built yet; each keeps its callers
// working with the least behaviour.
#include "core/str.h"

// --- registrations, trunks, receive path ---
#include "core/format.h"
#include "core/records.h"
#include "runtime/log.h"

void refresh_trunk_registration() {}

// --- dialog operations on call ports ---
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"


// --- transaction layer, response dispatch, trunk addresses ---
#include "sip/message/sip_message.h"
#include "sip/transport/pending_packet.h"
#include "sip/transport/transport_services.h"

// --- trunks and registrations behind the receive path (not built yet) ---
void set_trunk_registration_state(const str&, int) {}
// No domain table on the server side yet: every name counts as served.
bool srv_serves_domain(const str&) { return true; }
// No registrations yet.
std::vector<str> registrations_at_address(const str&) { return {}; }
int srv_registration_domain(const str&) { return -1; }
void remove_registration(const str&) {}

// --- trunk registration and discovery ---
#include "sip/trunks/srv_trunk.h"
#include "sip/trunks/trunk_services.h"

// No registration yet: a trunk never registers.
void send_trunk_registration(const str&) {}
// A disabled trunk is logged; an enabled one waits for the registration.
void trunk_enabled_for_registration(const str& key)
{
    const srv_trunk* t = srv_trunk_find(key);
    if (t == nullptr || !t->dis || !log_enabled(LOG_TRUNK, 5))
        return;
    str line;
    str_format1(line, "Trunk %s is disabled. Not sending registration", format_arg_string(key));
    log_add_message_global(LOG_TRUNK, 5, t->domain, line, empty_str);
}
// No discovery yet: the trunk's addresses stay as they are.
void send_trunk_discover(const str&) {}
void handle_trunk_register_response(srv_trunk&, sip_message&) {}

// --- registrar and call leg, behind the request and response dispatch ---
#include "sip/routing/routing_services.h"
#include "sip/routing/srv_registration.h"

// No registrar yet: the request waits unanswered.
void handle_register_request(srv_registration&, sip_message&) {}
str registration_of_sender(const sip_message&) { return str(); }
// What a dialog needs of a registration: no registrar fields yet.
#include "sip/dialog/call_leg_internal.h"
bool registration_dialog_view(const str&, registration_view&) { return false; }
// The port taken for a new incoming call is prepared as the media engine
// prepares every new port (its lines are the dangling-connection ones).
void cleanup_dangling_connections(int port, const str& call_id) { prepare_call_port(port, call_id); }
void clear_rtp_destination(int) {}

