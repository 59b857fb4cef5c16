// Sub-records of a call port that the receive path, SRTP and the quality
// report own. Plain values; the port's owner runs them under srv_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include "core/records.h"
#include "core/str.h"
#include "crypto/aes_ctr.h"
#include "crypto/hmac.h"
#include "runtime/udp_socket.h"

// The SRTP and SRTCP keys of one direction of a port (RFC 3711): the
// receive context takes the packet's SSRC, the send context its own.
struct srtp_context {
    str own_ssrc;            // 4 bytes; four zero bytes in the receive context
    uint8_t active = 0;      // keys installed
    int32_t tag_length = 10; // SRTP tag bytes: 10, 4, or 0 for an unknown suite
    int32_t mki_length = 0;  // receive context only: MKI bytes before the tag
    int32_t mki_value = 0;
    int32_t roc = 0;         // roll-over counter of the receive side
    srtp_cipher srtp;
    srtp_cipher srtcp;
    // The session authentication keys, padded once, so a packet costs its
    // own blocks only.
    hmac_key srtp_auth;
    hmac_key srtcp_auth;
    // Replay window of received SRTP (RFC 3711 3.3.2): the highest index
    // accepted and the 64 below it, for one SSRC.
    str replay_ssrc;
    int64_t replay_highest = -1;
    uint64_t replay_seen = 0;
};

inline void srtp_context_reset(srtp_context& c) { c = srtp_context(); }

// One received packet of the current XR interval.
struct quality_packet {
    uint32_t timestamp = 0; // of its first arrival
    uint32_t arrival = 0;   // first arrival, 8 kHz units
    int32_t arrivals = 0;
};

// Work area of the run-length blocks (RFC 3611 4.1): the chunks so far and
// the run or bit vector being built.
struct rle_encoder {
    str chunks;
    int32_t run_value = -1; // -1 none; 0 or 1 while a run is open
    int32_t run_length = 0;
    int32_t vector_bits = 0; // bits in the open vector, 0 none
    uint32_t vector = 0;
};

// Receive statistics, the RTCP XR work of a port and the burst/gap loss
// model (RFC 3611 4.7.2, Gmin 16). Arrivals are in 8 kHz units of the
// monotonic clock, the round trip in 1/65536 s. quality_reset clears all
// of it (the XR wishes too, until the peer's SDP comes again).
struct quality_record {
    uint8_t xr_enabled = 0;
    int32_t loss_rle_limit = 0;
    int32_t dup_rle_limit = 0;
    int32_t rcpt_times_limit = 0;
    uint8_t stat_summary_wanted = 0;
    uint8_t voip_metrics_wanted = 0;
    int32_t last_reported_sequence = 0;
    uint8_t interval_started = 0;
    std::map<int32_t, quality_packet> packet_map; // extended sequence -> packet
    rle_encoder loss_rle;
    rle_encoder dup_rle;
    str lrr; // 4 bytes, empty none
    int64_t lrr_arrival_ns = 0;
    int32_t round_trip = 0;
    int32_t round_trip_samples = 0;
    uint8_t in_burst = 0;
    uint32_t received_mask = 0xFFFFFFFFu;
    int32_t arrival_window[18] = {};
    int32_t expected = 0;
    int32_t lost = 0;
    int32_t discarded = 0;
    int32_t burst_start = 0;
    int32_t burst_lost = 0;
    int32_t burst_packets = 0;
    int32_t gap_lost = 0;
    int32_t gap_packets = 0;
    int32_t burst_total = 0; // ms
    int32_t last_sequence = 0;
    int32_t first_arrival = 0;
    int32_t last_arrival = 0;
    int32_t bursts = 0;
    uint32_t mean_burst_duration = 0; // ms
    uint32_t mean_gap_duration = 0;   // ms
    uint32_t loss_rate = 0;           // 0..255
    uint32_t discard_rate = 0;
    uint32_t burst_density = 0;
    uint32_t gap_density = 0;
    int32_t gap_total = 0; // ms
    str stat_summary_block;
    str voip_metrics_block;
    int32_t mean_jitter = 0; // ms
    uint8_t jitter_started = 0;
    uint32_t last_timestamp = 0;
    uint32_t last_arrival_units = 0;
    int32_t jitter_min = 0;
    int32_t jitter_max = 0;
    int32_t jitter = 0; // RFC 3550 A.8, timestamp units
    int32_t jitter_count = 0;
    uint64_t jitter_sum = 0;
    uint64_t jitter_sum_squares = 0;
    // The sender report's loss fields (RFC 3550 A.3): the first extended
    // sequence number of the stream and the counts at the previous report.
    uint8_t sequence_started = 0;
    int32_t base_sequence = 0;
    int32_t highest_sequence = 0;
    uint32_t received = 0;
    int64_t expected_prior = 0;
    uint32_t received_prior = 0;
};

inline void quality_reset(quality_record& q) { q = quality_record(); }

// A media line other than audio, relayed between connected ports. Owns its
// two sockets, so it moves but does not copy.
struct extra_media_stream {
    udp_socket rtp_socket;
    udp_socket rtcp_socket;
    socket_address rtp_destination;
    socket_address rtcp_destination;
    int64_t last_packet_ns = 0; // arrival of the last datagram on either socket, 0 none
};
