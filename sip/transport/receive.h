// The server side's SIP entry: every packet the control side received
// (WIRE_RECEIVED_SIP_PACKET) is filtered, parsed, logged, answered when it is a
// keep-alive, matched against the pending packets and handed to request or
// response dispatch. An empty packet says that a stream connection closed.
// Server side, under srv_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct sip_log_filter;
struct sip_message;
struct sip_uri;
struct socket_address;

// connection: the control side's tag; transport "udp", "tcp", "tls", "ws".
void receive_sip_packet(const str& connection, const str& text, const socket_address& remote,
                        const socket_address& local, const str& transport);
// ";rport=" and ";received=" in the top Via of a received request (RFC 3581).
void fix_via_received(sip_message& m, const socket_address& remote);
// The registrations that lived on a closed stream connection end.
void on_connection_closed(const str& connection, const socket_address& remote);
// "SIP Rx %s:" in the global log when the kind's setting (or the watch
// list) wants it.
void log_sip_rx_global(const sip_message& m);
// "SIP Rx %s:" in the domain's log, once per message and domain.
void log_sip_rx(sip_message& m, int domain, int call_port);
// Whether the raw address is on setting 7's watch list (server copy).
bool srv_is_watched_address(const str& address);
// A Call-ID of a registration or a call port.
bool is_known_call_id(const sip_message& m);
// sip:{x-pre-adr}:{x-pre-port}, with transport={x-pre-trans} unless the
// connection is UDP.
void sip_uri_set_local_placeholders(sip_uri& uri, const str& connection);

// The domain SIP log filters of the server side (the domain's filter
// command); log_sip_rx logs nothing for a domain without one.
void srv_set_domain_sip_log_filter(int domain, const str& text);
void srv_remove_domain_sip_log_filter(int domain);
// SIP messages parsed since start.
uint64_t received_sip_count();
// Empties the blacklist, watch-list and filter caches (tests).
void receive_reset_caches();

// What the receive path asks of the control side's tables, put in by
// start-up (neither side includes the other). While empty no sender is
// listed.
struct sip_receive_services {
    // 1 allowed, -1 blocked, 0 not listed; transport 1 udp, 2 streams.
    int (*acl_match)(const socket_address& peer, int transport);
};
extern sip_receive_services sip_receive_hooks;
