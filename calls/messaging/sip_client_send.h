// Message 58: a SIP message the server side built, for the control side
// to send over the socket or connection its tag names. The send
// operations belong to the SIP output of the network layer and are reached
// through sip_send_hooks, so tests see what would go out. Control side,
// under ctrl_run_mutex. A tag that names a socket or connection that is
// gone, or a scheme not served, drops the message without a line: the
// server side's retransmissions still run.
#pragma once
#include "core/str.h"

struct connection;
struct socket_address;
struct udp_socket;

// message: the inner field records of field 73; media_port: field 126 as
// sent (empty for none); port: the call port, 65536 for none; domain 0
// for none.
struct sip_send_services {
    void (*sip_send_udp)(int domain, int port, udp_socket& socket,
                         const socket_address& destination, const str& message,
                         const str& media_port);
    void (*sip_send_stream)(connection& c, int domain, int port, const str& message,
                            const str& media_port);
    // A web or app client's WebSocket: the rendered message goes to its
    // WebRTC signalling instead of as SIP text.
    void (*sip_connection_send)(connection& c, int domain, int port, const str& message,
                                const str& media_port);
};

extern sip_send_services sip_send_hooks;
sip_send_services sip_send_defaults();

// Tags served: empty with transport "udp" (the first SIP UDP socket of the
// destination's family), "udp:N" (SIP UDP socket N), "tcp:N" and "tls:N"
// (stream connection N, SIP or WebSocket). With field 127 the destination
// (for a stream connection its peer) is white-listed for exactly that
// address and port, for setting 206's seconds, on the "udp" or the "tcp"
// list.
void on_sip_client_send(const str& value);
