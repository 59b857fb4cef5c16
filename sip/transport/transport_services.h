// What the sender and the routing ask of the transaction layer, the
// response dispatch and the trunks. Each is defined by its owner. Server
// side, under srv_run_mutex.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

struct packet_ref;
struct socket_address;
struct sip_message;

// Callback of a packet's retransmit_timer.
void resend_packet(const packet_ref& ref);
// Callback of a packet's lifetime_timer: ends the packet.
void pending_packet_timeout(const packet_ref& ref);
// Hands a response (received or made here) to its owner.
void travel_backward(sip_message& response);
// DISCOVER results of a trunk: a trusted destination (transport code,
// address and port), an inbound address text ("address[:port]"), and the
// end of the collection.
void add_to_trusted(const str& trunk, int transport, const socket_address& destination);
void add_to_inbound(const str& trunk, const str& address);
void finish_trusted_address(const str& trunk);
// The trunk's own SIP port in the server-side trunk table; 0 when it has
// none or the trunk is unknown.
int srv_trunk_sip_port(const str& trunk);

// --- what the receive path and the time-outs hand on ---
// Request dispatch.
void travel_forward(sip_message& request);
// The trunk a received request comes from; "" for none (strict 1: not by
// the domain name alone).
str find_trunk(const sip_message& request, int strict);
void set_trunk_registration_state(const str& trunk, int state);
// A call whose final answer never got its ACK and was never answered.
void drop_port_after_timeout(int port);
// Whether the server side's domain table (names and aliases) holds the
// lower-case name.
bool srv_serves_domain(const str& name);
// Registrations: the Call-IDs registered over a transport address key
// ("tcp:192.0.2.7:5060"), a registration's domain (-1 when there is no
// such registration) and its removal with every trace.
std::vector<str> registrations_at_address(const str& key);
int srv_registration_domain(const str& call_id);
void remove_registration(const str& call_id);
