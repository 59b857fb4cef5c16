// STUN on a call port's RTP socket outside ICE: a plain binding request
// (RFC 5389 type 1) is answered with MAPPED-ADDRESS, so that a peer behind
// NAT learns its public address and keeps its binding open. Requests of an
// ICE exchange are the media thread's; other STUN messages are ignored.
#pragma once
#include <cstdint>
#include "core/str.h"

struct socket_address;

// The binding success response to request from source: 32 bytes for IPv4,
// 44 for IPv6, the request's bytes 8..19 echoed after the magic cookie.
// Empty when the request is shorter than 20 bytes.
str stun_binding_response(const str& request, const socket_address& source);
// The receive path's STUN datagram: answered through the port's RTP
// sockets when it is a binding request and the port has no ICE password of
// the peer. srv_run_mutex held.
void on_stun(int port, const str& datagram, const socket_address& source, int64_t arrival_ns);
