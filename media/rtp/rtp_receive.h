// The receive path of a call port's RTP socket: sorts each datagram into
// STUN, DTLS, ZRTP, RTCP or RTP, checks its source and stream, keeps the
// receive statistics, and serves the consumers of the audio (jitter buffer
// and local decoding, fax, DTMF, tone detection, recording, conference, the
// connected ports). Also the media thread's poll source of the call ports'
// sockets.
//
// Latching: a plain RTP source other than the current peer is taken only in
// the window after an SDP exchange (open_rtp_latch_window), or when its
// address is the signalled one, the SIP peer's or the current peer's (a new
// port from the same address: NAT); DTLS, ZRTP and forwarded media count
// only from such a source too. Media thread, under srv_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct socket_address;
struct pollset;

// One datagram of the port's RTP socket, arrival in monotonic ns.
void on_rtp(int port, const str& datagram, const socket_address& source, int64_t arrival_ns);
// Whether a source other than rtp_peer may become the port's RTP peer now;
// counts a packet against the latching window.
bool rtp_source_may_latch(int port, const socket_address& source, int64_t arrival_ns);
// Extends a received 16-bit sequence number against the highest so far:
// forward wraps add a cycle, a late packet from before a wrap stays in the
// cycle it belongs to.
int32_t extend_rtp_sequence(int32_t highest, uint16_t sequence);

// Server setting 37: ms of received media before DTMF is reported.
uint32_t time_before_dtmf_ms();

// The media loop's source of the call ports (runtime/server_loops.h): each
// allocated port's active RTP and RTCP sockets (and T.38 ones), ascending
// port order, then the sockets of its extra media lines. The sockets live
// in an epoll set that follows them: code that opens or closes a port's
// sockets, switches its address family or gives it extra media lines calls
// call_port_sockets_changed(port) after the change, which registers what
// the port has now and drops what it no longer has, so a new socket is
// served in the round under way and no round walks the table. A socket
// that epoll reports but that no longer belongs to its registration (a
// change nobody announced) is caught up the same way, and each round checks
// a few ports (8), so a socket opened without the call is found within a
// walk of the table spread over 128 rounds and logged. Registrations are
// kept with the socket's serial (udp_socket), since a closed descriptor's
// number can come back as another socket. The poll set holds only the
// epoll descriptor and the extra lines' sockets. Under srv_run_mutex.
void call_port_sockets_add(pollset& set);
void call_port_sockets_serve(const pollset& set, int64_t now_ns);
// An out-of-range port is ignored.
void call_port_sockets_changed(int port);
// Every port's registrations brought up to date in one walk (the set's
// first use does this).
void call_port_sockets_refresh();
