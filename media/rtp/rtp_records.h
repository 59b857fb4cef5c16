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
    uint8_t ipv4_active = 1; // media may use IPv4
    uint8_t ipv6_active = 1; // media may use IPv6
    uint8_t multicast = 0; // the peer's media address is multicast: no latching
    uint32_t local_rtp_port = 0; // even; RTCP on the next; 0 = no sockets
    uint32_t port_range_low = 0; // lowest RTP port to pick; 0 the setting
    uint32_t port_range_high = 0; // highest RTP port to pick; 0 the setting
    udp_socket rtp_socket_v4; // the RTP sockets; closed while local_rtp_port is 0
    udp_socket rtcp_socket_v4; // RTCP, on the next port
    udp_socket rtp_socket_v6; // IPv6 RTP
    udp_socket rtcp_socket_v6; // IPv6 RTCP
    str tos; // TOS byte of the media sockets, as the setting writes it
    uint8_t symmetric_rtp = 1; // RTP goes back to where the peer's RTP comes from
    socket_address rtp_peer; // where the peer's RTP comes from
    socket_address rtp_destination; // where our RTP goes
    socket_address local_rtp_address; // our media address as offered in SDP
    socket_address rtcp_source; // where the peer's RTCP comes from
    socket_address rtcp_peer_sdp; // the peer's RTCP address from its SDP
    socket_address rtcp_local_address; // our RTCP address
    socket_address sdp_rtp_address; // the peer's RTP address from its SDP
    std::map<int32_t, extra_media_stream> extra_media_sockets; // media-line index
    int32_t foreign_source_count = 0; // packets in a row from a source we did not latch
    int64_t rtp_latch_until = 0;   // an SDP exchange opened the window until then
    int32_t rtp_latch_packets = 0; // packets the window still admits
};

// What the receive path keeps of a port's incoming RTP stream.
struct rtp_receive_state {
    uint32_t rx_packets = 0; // RTP packets received
    uint32_t rx_octets = 0; // payload octets received
    int32_t rx_highest_seq = 32768; // highest sequence number seen; 32768 before the first
    int32_t rx_payload_type = -1; // payload type of the last packet; -1 none
    str rx_ssrc; // 4 bytes; SSRC of the stream received, empty none
    uint8_t first_rtp_seen = 0; // the first packet arrived
    int64_t last_rtp_time = 0; // arrival of the last packet (monotonic ns)
    int32_t last_payload_size = 0; // octets of the last payload
    jitter_entry jitter_entries[4]; // packets held for reordering
    int32_t jitter_played[4] = {0, 0, 0, 0}; // sequence numbers played last
    uint32_t jitter_count = 0; // entries in use
    int32_t jitter_position = 0; // next place in jitter_played
    uint8_t held = 0; // the peer put us on hold
    int32_t held_packet_count = 0; // packets received while held
    int32_t keepalive_threshold = 0; // packets while held before a keep-alive; 0 never
    uint8_t passthrough = 0; // RTP is relayed unchanged to the connected port
};

// What the send path keeps of a port's outgoing RTP stream.
struct rtp_send_state {
    uint32_t tx_packets = 0; // RTP packets sent
    uint32_t tx_octets = 0; // payload octets sent
    // Unsigned: the prepared values are random_number() based and a
    // timestamp of random × 80 does not fit an int.
    uint32_t tx_seq = 0; // sequence number of the next packet
    uint32_t tx_timestamp = 0; // RTP timestamp of the next packet, 8 kHz units
    str tx_ssrc; // 4 bytes
    uint8_t tx_marker_done = 0; // the first packet carried the marker bit
    int32_t ptime = 0; // ms
    str ptime_text; // the a=ptime value of our SDP; empty none
    int32_t ptime_counter = 0; // ms of audio gathered for the next packet
    uint8_t sending = 0; // the send loop sends for this port
    uint8_t passthrough_synced = 0; // relayed RTP has the offsets of seq_offset and ts_offset
    int64_t last_passthrough_time = 0; // arrival of the last relayed packet (monotonic ns)
    int32_t seq_offset = 0; // our sequence number minus the relayed one
    int32_t ts_offset = 0; // our timestamp minus the relayed one
    uint32_t missing_audio_count = 0; // send rounds that found no audio
    uint32_t suppressed_packets = 0; // packets not sent in a row for lack of audio
};

// RTCP of a port (RFC 3550 6, RFC 3611) and the voice-quality report
// (RFC 6035) sent when the call ends.
struct rtcp_state {
    quality_record quality; // receive statistics and the XR work
    uint8_t rtcp_active = 0; // sender reports go out
    timeout rtcp_timer; // the next sender report
    str rtcp_cname; // CNAME of the peer's SDES
    str last_sr_ntp; // 4 bytes: the middle of the peer's last SR NTP time
    int64_t last_sr_time = 0; // arrival of the peer's last SR (monotonic ns)
    str rx_voip_metrics; // the peer's last VoIP metrics block
    str tx_voip_metrics; // our last VoIP metrics block
    int32_t rtcp_rx_word = 0; // word 3 of the peer's VoIP metrics block
    int32_t rtcp_count = 0; // SRTCP index of the next packet
    uint8_t rtcp_xr_options[6] = {1, 1, 1, 1, 1, 1}; // XR blocks the settings allow: loss RLE, dup RLE, times, stats, metrics
    uint8_t rtcp_xr_enabled = 1; // XR may be sent
    uint8_t vq_report_pending = 1; // the voice-quality report is still to be sent
    int64_t vq_setup_time = 0; // INVITE sent, for the setup delay (monotonic ns)
    int32_t vq_setup_delay = -1; // ms from INVITE to answer; -1 unknown
    int64_t vq_request_time = 0; // request sent, for the request delay (monotonic ns)
    int32_t vq_request_delay = -1; // ms; -1 unknown
    str vq_setup_text; // report line of the setup
    str vq_end_text; // report line of the end
    int32_t vq_delay_3 = -1; // service access failures of the trunk; -1 unknown
};

// SRTP of a port (RFC 4568 SDES keys, RFC 3711 contexts) and what was
// logged of its keys.
struct srtp_state {
    uint8_t zrtp_secure = 0; // ZRTP packets (RFC 6189) arrived: SRTP is theirs
    uint8_t srtp_request = 0; // SRTP is wanted for this leg
    str crypto_suite; // the a=crypto suite of our offer
    str srtp_rx_key; // 30 raw bytes: key and salt
    str srtp_tx_key; // ours, the same form
    int32_t crypto_tag = 1; // tag of our a=crypto line
    str media_profile; // "RTP/AVP" or "RTP/SAVP" of our m= line
    srtp_context srtp_rx; // context of the received stream
    srtp_context srtp_tx; // context of the sent stream
    str srtp_rx_key_logged; // keys as last logged, so a line comes once per change
    str srtp_tx_key_logged; // the same for our key
    str srtp_tx_ssrc_logged; // and our SSRC
    int32_t srtp_auth_failures = 0; // packets that failed SRTP authentication
    str trunk_srtp_option; // the trunk's SDES setting; "false" sends no key
};
