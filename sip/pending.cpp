// Stand-ins for SIP services that are not built yet; each keeps its callers
// working with the least behaviour.
#include "core/str.h"

// --- registrations, trunks, receive path ---
#include "core/format.h"
#include "core/records.h"
#include "runtime/log.h"

// --- dialog operations on call ports ---
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"


// --- transaction layer, response dispatch, trunk addresses ---
#include "sip/message/sip_message.h"
#include "sip/transport/pending_packet.h"
#include "sip/transport/transport_services.h"

// --- trunks and registrations behind the receive path (not built yet) ---
// No domain table on the server side yet: every name counts as served.
bool srv_serves_domain(const str&) { return true; }

// --- registrar and call leg, behind the request and response dispatch ---
#include "sip/routing/routing_services.h"
#include "sip/routing/srv_registration.h"

// The port taken for a new incoming call is prepared as the media engine
// prepares every new port (its lines are the dangling-connection ones).
void cleanup_dangling_connections(int port, const str& call_id) { prepare_call_port(port, call_id); }
