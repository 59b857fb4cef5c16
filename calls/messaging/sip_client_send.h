// WIRE_SIP_SEND: a SIP message the server side built, for the control side
// to send over the socket or connection its tag names. The send
// operations belong to the SIP output of the network layer and are reached
// through sip_send_hooks, so tests see what would go out. Control side,
// under ctrl_run_mutex. A tag that names a socket or connection that is
// gone, or a scheme not served, drops the message without a line: the
// server side's retransmissions still run.
//
// The app push goes through app_push_hooks (app_wakeup_test records it)
// or, when null, the real HTTP client, run by PushRelay against
// testdata/push_stub.py. Other server messages hand on through
// server_message_hooks; the loopback pair is tested on real sockets.
#pragma once
#include <map>
#include "core/str.h"
#include "runtime/timer.h"
#include "net/header_list.h"

struct connection;
struct sip_client;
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
    // Outgoing SIP client connections: the first to the address (of that
    // local domain unless any), opening one, queueing on one. A null slot
    // sends nothing.
    sip_client* (*find_sip_client)(const socket_address& destination, const str& local_domain,
                                   bool any) = nullptr;
    sip_client& (*sip_client_connect)(const socket_address& destination, bool tls,
                                      const str& server_name, const str& local_domain) = nullptr;
    void (*sip_client_send)(sip_client& client, int domain, int port, const str& message,
                            const str& media_port) = nullptr;
    // Wakes the main loop so that it polls a new client connection; null
    // until the loopback pair exists (the loop's next pass finds it then).
    void (*wake_main_loop)() = nullptr;
    // A datagram through tunnel connection tunnel_id, rendered for local
    // (the claimed local end the tag names).
    void (*tunnel_send_udp)(int domain, int port, int tunnel_id, const str& message,
                            const socket_address& local, const socket_address& destination,
                            const str& media_port) = nullptr;
};

extern sip_send_services sip_send_hooks;
sip_send_services sip_send_defaults();

// Tags served: empty with transport "udp" (the first SIP UDP socket of the
// destination's family) or "tcp"/"tls" (an outgoing client connection to
// the destination, opened when needed), "udp:N" (SIP UDP socket N), "tcp:N"
// and "tls:N" (stream connection N, SIP or WebSocket), "trunk:P" (the SIP
// UDP socket on local port P, else the first of the family), "ctcp:" and
// "ctls:" with host:port (the client connection to that address; a new one
// is TLS when the scheme is "ctls" or field 145 is "tls"), "rest:N" (the
// pending REST request N), "fcm:TOKEN" (an app woken by a push),
// "tud:T:HEX:PORT" (a datagram through tunnel T, for the local end HEX:PORT;
// too few parts drop it), "ttc:a:N:..." and "ttl:a:N:..." (the tunnelled SIP
// stream connection N). With field 127 the
// destination (for a stream connection its peer) is white-listed for
// exactly that address and port, for setting 206's seconds, on the "udp"
// or the "tcp" list.
void on_sip_client_send(const str& value);

// A call waiting for an app to connect: the INVITE kept for the app's
// web-client connection, for 60 s.
struct app_wakeup {
    int domain = 0;
    int port = 0;
    str message;    // field 73, the INVITE's inner records
    str media_port; // field 126
    timeout expiry;
    str call_id;
};
// By call port; the web-client commands take entries when the app comes.
extern std::map<int, app_wakeup> app_wakeups;

// Sends one app push request to setting 402's URL (nothing when the token
// or the URL is empty). call_id empty: the short body without the caller.
// The token is never logged.
void send_app_wakeup_push(int domain, const str& token, const str& message, const str& call_id,
                          const str& number, const str& name);
// The entry's timer: "Expiring FCM call %d " (SIP, 5) and the entry goes.
void expire_app_wakeup(int port);
// The relay's answer is not examined.
void on_push_reply(const str& tag, const str& host, const str& upload_file, int code,
                   const str& body, const header_list& headers);
// The code that names this installation to the push relay: made once,
// kept in "push_code.txt" of the working directory.
str push_installation_code();

// What the sends need of the folders above calls/ and of the HTTP client;
// null entries: the REST answer is dropped; the push goes through
// http_client_request_ex.
struct app_push_services {
    void (*rest_sip_async_reply)(int domain, const str& request, const str& message,
                                 const str& media_port);
    void (*http_post)(int domain, const str& scheme, const str& host, const str& path,
                      const str& body, const header_list& headers);
};
extern app_push_services app_push_hooks;
