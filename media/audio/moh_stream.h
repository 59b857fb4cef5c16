// Music-on-hold RTP streams: audio that a music server sends as RTP to a
// UDP port of ours, kept as the last 1024 samples (128 ms) in a ring that
// every held call on that port reads from its own counter.
//
// The socket binds the any-address so that remote music servers work; to
// keep anyone who reaches the port from playing into every held call, a
// stream follows one sender: the address of the first packet (a fourth
// field of the item, "rtp:port:codec:address", may name it instead), again
// free for another sender after 60 s without its packets.
#pragma once
#include <cstdint>
#include <map>
#include "core/records.h"
#include "core/str.h"
#include "media/codec_state.h"
#include "runtime/udp_socket.h"

struct pollset;
struct trace_mutex;

constexpr int MOH_RING_SAMPLES = 1024;
constexpr int64_t MOH_SENDER_IDLE_NS = 60LL * 1000000000;

struct moh_rtp_stream {
    udp_socket socket4;
    udp_socket socket6;
    int16_t ring[MOH_RING_SAMPLES] = {};
    int16_t write_counter = 0; // samples written, modulo 65536
    int32_t udp_port = 0;
    uint32_t codec = 0;
    str ssrc;                  // SSRC bytes of the source accepted last
    int64_t last_packet = 0;   // monotonic ns
    codec_state decoder;
    str sender;                // raw address followed; empty: the next packet's
    uint8_t sender_named = 0;  // set from the item's text: never re-latched
    uint32_t refused_packets = 0;
};

extern std::map<int, moh_rtp_stream> moh_rtp_streams;
// Guards every ring and write counter (sites "on_rtp", "get_samples").
extern trace_mutex audio_stream_mutex;

void moh_rtp_stream_init(moh_rtp_stream& stream);
// Binds the any-address of each enabled family on udp_port; a socket that
// cannot be opened receives nothing.
void open_moh_rtp_stream(moh_rtp_stream& stream, int udp_port);
bool moh_rtp_stream_is_open(const moh_rtp_stream& stream);
bool rtp_socket_is_open(const udp_socket& socket);
// "l16l", "l16b", "pcmu", "pcma"; anything else is l16b.
void set_moh_rtp_codec(moh_rtp_stream& stream, const str& name);
// Names the one sender the stream takes (raw 4 or 16 bytes); empty: the
// first one seen.
void set_moh_rtp_sender(moh_rtp_stream& stream, const str& address);
// One datagram: checked, latched, decoded into the ring. now: monotonic ns.
void audio_stream_on_rtp(moh_rtp_stream& stream, const str& packet, const socket_address& source,
                         int64_t now);
// count samples from read_counter on (resync: 512 + count / 2 behind the
// writer first); the counter stays within 1024 behind and 1 behind the
// writer, so a stopped stream repeats its last sample.
str get_samples(moh_rtp_stream& stream, int16_t& read_counter, bool resync, int count);
int moh_rtp_stream_count();

// The media loop's slot: every stream's sockets join its poll set and
// each readable one is drained into its stream. srv_run_mutex held.
void moh_streams_add(pollset& set);
void moh_streams_serve(const pollset& set, int64_t now);
// Closes and drops every stream (tests).
void moh_streams_reset();
