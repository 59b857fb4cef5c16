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

// The local address towards a destination, until the interface list and
// its cache exist: the source address the kernel picks for a UDP socket
// connected to the destination on port 5060 (no datagram is sent).
str get_ip_adr(const str& destination)
{
    int length = string_length(destination);
    if (length != 4 && length != 16)
        return str();
    sockaddr_in6 sa = {};
    socklen_t size;
    if (length == 16) {
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(5060);
        memcpy(&sa.sin6_addr, str_peek(destination), 16);
        size = sizeof(sockaddr_in6);
    } else {
        sockaddr_in* sa4 = reinterpret_cast<sockaddr_in*>(&sa);
        sa4->sin_family = AF_INET;
        sa4->sin_port = htons(5060);
        memcpy(&sa4->sin_addr, str_peek(destination), 4);
        size = sizeof(sockaddr_in);
    }
    int fd = socket(length == 16 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return str();
    str local;
    sockaddr_in6 bound = {};
    socklen_t bound_size = sizeof bound;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_size) == 0) {
        if (length == 16)
            local = str_from_bytes(&bound.sin6_addr, 16);
        else
            local = str_from_bytes(&reinterpret_cast<sockaddr_in*>(&bound)->sin_addr, 4);
    }
    close(fd);
    return local;
}

// --- start-up: no interface list, tunnel or listening ports yet ---
#include <vector>
void init_ip() {}
void start_tunnel_client() {}
std::vector<str> get_system_ip_addresses() { return {}; }

// --- SIP input on the control side ---
// Not built yet: datagrams read from the SIP UDP ports are dropped.
struct socket_address;
void sip_udp_receive(int, const str&, const socket_address&, const socket_address&) {}

// No access lists yet: every address is unlisted and admitted.
int acl_lookup(const str&, int) { return 0; }
void acl_trust_address(const str&, int) {}
void acl_check_address(int64_t, const str&, int, int, const str&, const str&) {}
bool acl_permits(const socket_address&, int) { return true; }

// --- SIP over streams, the tunnel, connection counting (not built yet) ---
struct connection;
// The SIP messages and tunnel frames stay in the input.
void sip_stream_input(connection&) {}
void tunnel_input(connection&, int64_t) {}
// Accepted connections are not counted for blacklisting yet.
void acl_blacklist_address(const socket_address&, int, int) {}
