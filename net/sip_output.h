// Outgoing SIP of the control side: the server side's send records carry
// placeholders where the text names the sending side and leave the length
// header to the end; the senders here fill them for the socket they
// actually use, write the bytes and log the message. Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct connection;
struct socket_address;
struct udp_socket;

// Every "{x-pre-...}" placeholder replaced for the local address, the media
// port text (empty for none) and the transport ("udp", "tcp", "tls").
str insert_replacement(const str& text, const socket_address& local, const str& media_port,
                       const str& transport);
// The message text of a send record (fields 54, 61, 59, 60, 88, 15 in
// order); method receives field 88. Without field 60 the message has no
// length header and no body.
str render_outgoing_sip(const str& record, const socket_address& local, const str& media_port,
                        const str& transport, str& method);

// On a SIP stream connection (protocol 7), tunnelled ones included.
void sip_send_stream(connection& c, int domain, int port, const str& record,
                     const str& media_port);
// To a web client's WebSocket (protocol 6) through its WebRTC signalling.
void sip_connection_send(connection& c, int domain, int port, const str& record,
                         const str& media_port);
// One datagram from a SIP UDP socket.
void sip_send_udp(int domain, int port, udp_socket& socket, const socket_address& destination,
                  const str& record, const str& media_port);

// The web layer's WebRTC signalling, put in by its install; while empty a
// web client gets nothing (the message is still logged).
struct sip_output_services {
    void (*webrtc_send_reply)(connection& c, const str& text, const str& local_address,
                              const str& media_port);
    void (*webrtc_on_message)(connection& c, const str& text, const str& local_address,
                              const str& media_port);
};
extern sip_output_services sip_output_hooks;
