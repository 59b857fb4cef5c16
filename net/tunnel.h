// The tunnel: one TCP connection from a remote tunnel client that carries
// the SIP datagrams and whole streams of that client's peers, in frames of
// one type byte, a 24-bit big-endian length and the payload. Payloads are
// themselves frames ("sub-frames"): 1 data, 2 the remote party, 3 the
// local end (received) or the destination (sent). The tunnel client of
// net/plain_client.h speaks the same frames.
//
// The addresses inside frames are what the far end claims, not what this
// side saw: every stream made from them is marked address_claimed, and the
// tags of what they post ("tud", "ttc", "ttl") tell the server side the
// same. A tunnel is served only for a peer that the administrator's access
// list allows (a manual allow prefix); any other is closed on its first
// frame bytes.
//
// Control side, under ctrl_run_mutex.
//
// trust_authenticated_address (web/address_trust.cpp, through
// connection_hooks) never acts on address_claimed, and the tags keep the
// server side's source-address checks from authorizing what they carry.
#pragma once
#include <cstdint>
#include "core/str.h"

struct connection;
struct socket_address;

// Payloads must stay below this (the length has 24 bits).
constexpr int TUNNEL_PAYLOAD_MAX = 16777215;

enum tunnel_subframe {
    TUNNEL_DATA = 1,
    TUNNEL_REMOTE = 2,
    TUNNEL_LOCAL = 3,
};

// A payload past TUNNEL_PAYLOAD_MAX gives the empty text (the frame cannot
// be written).
str tunnel_make_frame(int type, const str& payload);
// When buffer begins with a whole frame: takes it off, gives out its type
// and payload, true. Otherwise (fewer than 4 bytes, or than the length
// plus 4) nothing changes and the result is false.
bool tunnel_read_frame(str& buffer, int& type, str& payload);
// 18 bytes: IPv6 and the port; anything else: IPv4 from the first 6 bytes
// (a shorter value gives the empty address and port 0).
socket_address tunnel_read_address(const str& value);
// The value of an address sub-frame: the raw address, then the port.
str tunnel_address_value(const socket_address& a);
// A payload of the two sub-frames this side sends: 3 (the address), then 1.
str tunnel_address_and_data(const socket_address& a, const str& data);

// on_input's handler for a connection of protocol 8.
void tunnel_input(connection& c, int64_t now_ns);
// Frame type 1: a datagram with its source and destination.
void sip_datagram_input(connection& c, const str& payload, int64_t now_ns);
// Frame types 2 to 7: a chunk of a carried stream (empty: it ended).
void tunnel_connection_event(connection& c, int type, const str& payload, int64_t now_ns);
// Deletes every stream tunnel tunnel_id carries (the tunnel is ending):
// their answers could go nowhere, and a new tunnel must not find them.
void tunnel_close_streams(int tunnel_id);
// The TCP layer's sender for streams carried by tunnel tunnel_id; empty
// bytes end the stream. Nothing when the tunnel is gone.
void tunnel_send_data(int tunnel_id, const socket_address& peer, const str& bytes);
// A datagram for a "tud" tag: rendered for local (from the tag), sent as a
// type 2 frame to destination. Nothing when the tunnel is gone.
void tunnel_send_udp(int domain, int call_port, int tunnel_id, const str& record,
                     const socket_address& local, const socket_address& destination,
                     const str& media_port);
// Setting 398: "host[:port]" (port 80 when absent or outside 1..65535)
// opens the tunnel client; empty does nothing.
void start_tunnel_client();
// "Accepted connection from blacklisted address %s for %d ms" (WEBSERVER
// 8): how long a blacklisted peer's connection is kept, as the HTTP threads
// left allow.
void tunnel_log_blocked_peer(const socket_address& peer);
