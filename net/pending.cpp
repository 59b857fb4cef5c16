// Stand-ins for network services that are not built yet; each keeps its
// callers working with the least behaviour.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include "core/records.h"
#include "core/str.h"

// The tunnel protocol is not there yet: output of carried connections and
// their end-of-stream frames go nowhere.
void tunnel_send_data(int, const socket_address&, const str&) {}
void tunnel_client_send_data(const str&, const socket_address&, const str&) {}

// --- start-up: no tunnel or listening ports yet ---
void start_tunnel_client() {}

// --- the tunnel (not built yet) ---
struct connection;
// The tunnel frames stay in the input.
void tunnel_input(connection&, int64_t) {}
