// Stand-ins for SIP services that are not built yet; each keeps its callers
// working with the least behaviour.
#include "core/str.h"
#include "media/port/call_port_table.h"
#include "sip/routing/routing_services.h"

// The port taken for a new incoming call is prepared as the media engine
// prepares every new port (its lines are the dangling-connection ones).
void cleanup_dangling_connections(int port, const str& call_id) { prepare_call_port(port, call_id); }
