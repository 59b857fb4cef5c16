// A stateless NTP server (RFC 5905 packet format) for the phones: every
// client request gets one 48-byte server reply read off the wall clock.
// No clock discipline, no delay or dispersion. Off unless ip_ntp_port holds
// a number; the sockets open once, at start.
#pragma once
#include <cstdint>
#include "core/str.h"

struct socket_address;
struct udp_socket;

extern udp_socket& ntp_socket_v4;
extern udp_socket& ntp_socket_v6;

// Opens ntp_socket_v4 (IPv4 on) and ntp_socket_v6 (IPv6 on) on the wildcard
// address and the port of ip_ntp_port, and joins them to the main loop;
// nothing when the setting is not a number. Failures are the socket
// layer's lines. Before the threads start.
void ntp_start();

// The reply to a request, false (and out untouched) unless the request is
// at least 48 bytes with mode 3. now_ms is the wall clock; local is the
// raw address used towards the client: 4 bytes go into the reference id,
// anything else gives "IPv6".
bool ntp_build_reply(const str& request, uint64_t now_ms, const str& local, str& out);

// One datagram of an NTP socket: the reply goes back to source through the
// socket of its family. Control side (ctrl_run_mutex).
void ntp_on_request(const str& packet, const socket_address& source);
