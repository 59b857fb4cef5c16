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
#include "media/jitter_entry.h"
#include "runtime/timer.h"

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

// The RTP and RTCP sockets of a port and the addresses its media goes to
// and comes from.
struct rtp_sockets {
    uint8_t ipv4_active = 1;
    uint8_t ipv6_active = 1;
    uint8_t multicast = 0;
    uint32_t local_rtp_port = 0; // even; RTCP on the next; 0 = no sockets
    uint32_t port_range_low = 0;
    uint32_t port_range_high = 0;
    udp_socket rtp_socket_v4;
    udp_socket rtcp_socket_v4;
    udp_socket rtp_socket_v6;
    udp_socket rtcp_socket_v6;
    str tos;
    uint8_t symmetric_rtp = 1;
    socket_address rtp_peer;
    socket_address rtp_destination;
    socket_address local_rtp_address;
    socket_address rtcp_source;
    socket_address rtcp_peer_sdp;
    socket_address rtcp_local_address;
    socket_address sdp_rtp_address;
    std::map<int32_t, extra_media_stream> extra_media_sockets; // media-line index
    int32_t foreign_source_count = 0;
    int64_t rtp_latch_until = 0;   // an SDP exchange opened the window until then
    int32_t rtp_latch_packets = 0; // packets the window still admits
};

// What the receive path keeps of a port's incoming RTP stream.
struct rtp_receive_state {
    uint32_t rx_packets = 0;
    uint32_t rx_octets = 0;
    int32_t rx_highest_seq = 32768;
    int32_t rx_payload_type = -1;
    str rx_ssrc;
    uint8_t first_rtp_seen = 0;
    int64_t last_rtp_time = 0;
    int32_t last_payload_size = 0;
    jitter_entry jitter_entries[4];
    int32_t jitter_played[4] = {0, 0, 0, 0};
    uint32_t jitter_count = 0;
    int32_t jitter_position = 0;
    uint8_t held = 0;
    int32_t held_packet_count = 0;
    int32_t keepalive_threshold = 0;
    uint8_t passthrough = 0;
};

// What the send path keeps of a port's outgoing RTP stream.
struct rtp_send_state {
    uint32_t tx_packets = 0;
    uint32_t tx_octets = 0;
    // Unsigned: the prepared values are random_number() based and a
    // timestamp of random × 80 does not fit an int.
    uint32_t tx_seq = 0;
    uint32_t tx_timestamp = 0;
    str tx_ssrc; // 4 bytes
    uint8_t tx_marker_done = 0;
    int32_t ptime = 0; // ms
    str ptime_text;
    int32_t ptime_counter = 0;
    uint8_t sending = 0;
    uint8_t passthrough_synced = 0;
    int64_t last_passthrough_time = 0;
    int32_t seq_offset = 0;
    int32_t ts_offset = 0;
    uint32_t missing_audio_count = 0;
    uint32_t suppressed_packets = 0;
};

// RTCP of a port (RFC 3550 6, RFC 3611) and the voice-quality report
// (RFC 6035) sent when the call ends.
struct rtcp_state {
    quality_record quality;
    uint8_t rtcp_active = 0;
    timeout rtcp_timer;
    str rtcp_cname;
    str last_sr_ntp;
    int64_t last_sr_time = 0;
    str rx_voip_metrics;
    str tx_voip_metrics;
    int32_t rtcp_rx_word = 0;
    int32_t rtcp_count = 0;
    uint8_t rtcp_xr_options[6] = {1, 1, 1, 1, 1, 1};
    uint8_t rtcp_xr_enabled = 1;
    uint8_t vq_report_pending = 1;
    int64_t vq_setup_time = 0;
    int32_t vq_setup_delay = -1;
    int64_t vq_request_time = 0;
    int32_t vq_request_delay = -1;
    str vq_setup_text;
    str vq_end_text;
    int32_t vq_delay_3 = -1;
};

// SRTP of a port (RFC 4568 SDES keys, RFC 3711 contexts) and what was
// logged of its keys.
struct srtp_state {
    uint8_t zrtp_secure = 0;
    uint8_t srtp_request = 0;
    str crypto_suite;
    str srtp_rx_key; // 30 raw bytes: key and salt
    str srtp_tx_key;
    int32_t crypto_tag = 1;
    str media_profile;
    srtp_context srtp_rx;
    srtp_context srtp_tx;
    str srtp_rx_key_logged;
    str srtp_tx_key_logged;
    str srtp_tx_ssrc_logged;
    int32_t srtp_auth_failures = 0;
    str trunk_srtp_option;
};
