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

// --- SIP input on the control side ---
// Not built yet: datagrams read from the SIP UDP ports are dropped.
struct socket_address;
void sip_udp_receive(int, const str&, const socket_address&, const socket_address&) {}

// --- SIP over streams and the tunnel (not built yet) ---
struct connection;
// The SIP messages and tunnel frames stay in the input.
void sip_stream_input(connection&) {}
void tunnel_input(connection&, int64_t) {}

// --- SIP output of the control side (not built yet): nothing is sent ---
struct udp_socket;
void sip_send_udp(int, int, udp_socket&, const socket_address&, const str&, const str&) {}
void sip_send_stream(connection&, int, int, const str&, const str&) {}
void sip_connection_send(connection&, int, int, const str&, const str&) {}
