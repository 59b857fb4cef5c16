// The media clock and the RTP a call port originates: one 10 ms clock on
// the media timer queue serves every sending port by a per-port credit
// towards its packet time; each packet is a T.38 step, comfort noise while
// held, a relayed telephone event or the port's next audio. Also where the
// packets go: the RTP destination, the ports a port's media feeds, and the
// multicast sockets.
//
// Ports are named by number; everything runs under srv_run_mutex (the
// media thread for the clock, the server timer thread for commands).
#pragma once
#include <cstdint>
#include <set>
#include "core/str.h"

struct socket_address;

constexpr int64_t MEDIA_CLOCK_PERIOD_NS = 10000000;
// A clock more than this late gives up the backlog and starts afresh.
constexpr int64_t MEDIA_CLOCK_RESET_NS = 40000000;

// The process's one media clock. next_deadline 0: stopped.
struct media_clock_state {
    int64_t next_deadline = 0;
    uint64_t ticks = 0;       // ticks run since start (for tests and benchmarks)
    int64_t last_lateness = 0; // ns the last tick ran after its deadline
};
extern media_clock_state media_clock;
// Lateness of every tick is handed here when set (benchmarks).
extern void (*media_clock_lateness_probe)(int64_t lateness_ns);

// One tick: ports with sending set and not in pass-through earn 10 ms, a
// port at its ptime sends; re-arms on a fixed 10 ms grid, catches up back
// to back when late, resets when more than 40 ms late, stops when no port
// sends.
void next_rtp_batch();
// Makes the clock serve the port (nothing when sip_state >= 300): CNAME,
// RTCP in 100 ms, slots trimmed to ptime/10 entries; runs a tick at once
// when the clock is not armed.
void start_sending(int port);
// Starts a stopped clock, first tick one period from now.
void restart_rtp_clock();
// A port leaving pass-through: its stream's timestamp moves on by the
// packet times since the last packet it forwarded, as if the clock had
// served it meanwhile.
void rtp_clock_takes_over(int port);
// Stops the clock and forgets its deadline (tests, shutdown).
void media_clock_reset();

// --- packets -----------------------------------------------------------------------

void send_rtp(int port);
// ptime/10 frames of get_10ms; a silent leg sends one packet in 51.
void send_rtp_inband(int port);
// Header (0x80, marker on the first packet of a spurt), SRTP, capture,
// send on the active sockets and multicast; seq + 1, timestamp + ptime x 8
// (x 48 for Opus). Nothing for an empty payload or an ICE leg without keys
// and media.
void send_rtp_inband_payload(int port, const str& payload, int payload_type);
// One RTP packet of the port's stream: the header with its sequence,
// timestamp and SSRC, the payload protected under the port's send key,
// sent to each active destination and the multicast group and captured
// plain; the sequence steps, the caller steps the timestamp.
void send_rtp_packet(int port, const str& payload, int payload_type, bool marked);
// A finished datagram on each active socket (each copy captured as plain
// while a capture runs) and to the multicast group; counters unchanged.
void send_rtp_datagram(int port, const str& packet, const str& plain);
// Payload type 13, one byte 0x28; the next audio packet is marked again.
void send_comfort_noise(int port);
// Four zero bytes on each active socket and to the multicast group.
void send_rtp_keep_alive(int port);

// --- destination ----------------------------------------------------------------------

// Symmetric RTP: a source other than rtp_peer becomes rtp_peer and the
// destination is chosen again. The receive path decides whether the source
// may latch before it calls this.
void update_rtp_peer_address(int port, const socket_address& source);
// Chooses and installs the destination (rtp_peer with symmetric RTP, else
// sdp_rtp_address); false when none is known. Logs a change.
bool apply_rtp_destination(int port);
// Forgets the destination and starts a new stream identity (SSRC, seq, ts).
void clear_rtp_destination(int port);
// local_rtp_address and rtcp_local_address towards the peer.
void set_local_media_addresses(int port, const socket_address& peer);
// Opens the window in which a new RTP source may latch (called after each
// SDP exchange): about 2 s or 10 packets from now.
void open_rtp_latch_window(int port, int64_t now_ns);
constexpr int64_t RTP_LATCH_WINDOW_NS = 2000000000;
constexpr int RTP_LATCH_WINDOW_PACKETS = 10;

// --- connections -----------------------------------------------------------------------

// Replaces the ports this port's media feeds; false (nothing changed, a
// log line) when a number is outside 0..1023.
bool set_rtp_dest(int port, const std::set<int32_t>& ports);
// One connection; ignored outside 0..1023 or when already present/absent.
void add_connected_port(int port, int other);
void remove_connected_port(int port, int other);

// --- multicast -------------------------------------------------------------------------

// Rebuilds the multicast sockets from settings 178 and 179.
void setup_multicast_ports();
// Sends a packet to the port's group (its rtp_destination).
void send_multicast(int port, const str& packet);
int multicast_socket_count(bool ipv6);
// The media loop's source of the multicast sockets: what arrives on them is
// read and dropped.
struct pollset;
void multicast_sockets_add(pollset& set);
void multicast_sockets_serve(const pollset& set, int64_t now_ns);
