// RTCP extended reports (RFC 3611) and the quality record of a port: the
// RFC 3550 interarrival jitter, the packets of the current report interval,
// the round trip learned from RTCP, the burst/gap loss model and the MOS
// estimates of the VoIP metrics block. Plain functions on the record; the
// port's owner holds srv_run_mutex.
//
// Arrival times are in 8 kHz units of the monotonic clock (ns / 125000);
// round trips in 1/65536 s; blocks are big-endian byte strings.
#pragma once
#include <cstdint>
#include "core/str.h"

struct quality_record;

// The peer's "rtcp-xr" attribute value (RFC 3611 5.1): clears the wishes,
// then "pkt-loss-rle", "pkt-dup-rle", "pkt-rcpt-times" set their limit
// (the value, or 65536 without one), "stat-summary" and "voip-metrics"
// their flag; "rcvr-rtt" and unknown names change nothing. Names in any case.
void parse_rtcp_xr_attribute(quality_record& q, const str& value);

// Every received RTP packet: RFC 3550 A.8 jitter and the transit statistics.
void rx_jitter_update(quality_record& q, uint32_t timestamp, uint32_t arrival);
// While XR is enabled: the packet enters the interval's map (first arrival
// kept, repeats counted). A map of QUALITY_MAP_LIMIT entries takes no new
// ones, so a flood of made-up sequence numbers cannot grow it.
constexpr int QUALITY_MAP_LIMIT = 8192;
void rx_packet_record(quality_record& q, int32_t sequence, uint32_t timestamp, uint32_t arrival);
// The sender report's view of the stream: every accepted packet with its
// extended sequence number; fresh_stream starts counting anew (new SSRC).
void rx_sequence_update(quality_record& q, int32_t sequence, bool fresh_stream);
// Fraction lost (0..255) since the previous call and cumulative lost
// (24-bit signed, clamped) by RFC 3550 A.3; the previous counts move on.
void rx_report_loss(quality_record& q, int& fraction, int32_t& cumulative);

// (jitter + 4) / 8: the jitter in ms for 8 kHz timestamps.
int32_t rx_jitter_ms(const quality_record& q);
// Averages samples in 0..655359 (just under 10 s) over at most 16; others
// are ignored.
void update_round_trip(quality_record& q, int32_t round_trip);
// Receiver-reference-time block (type 4): keeps the middle NTP bits.
void process_xr_rrt(quality_record& q, const str& block, int64_t arrival_ns);
// DLRR block (type 5): the round trip from the sub-block for our SSRC;
// now_ntp is the middle 32 bits of the NTP time now.
void process_xr_dlrr(quality_record& q, const str& our_ssrc, const str& block, uint32_t now_ntp);

// Classifies the interval's packets into the burst/gap model and builds
// the 36-byte type-7 block (kept in voip_metrics_block). codec and ptime
// are the port's; ssrc the received stream's (zeros unless 4 bytes).
str build_voip_metrics_block(quality_record& q, const str& ssrc, int codec, int ptime_ms);
// The 40-byte type-6 block over the interval (kept in stat_summary_block)
// and the mean jitter of the whole call.
str build_stat_summary_block(quality_record& q, const str& ssrc);
// The XR packet with the wanted blocks; empties the interval. Empty when
// no packet arrived in it. now_ns dates the DLRR.
str build_rtcp_xr(quality_record& q, const str& remote_ssrc, const str& our_ssrc, int64_t now_ns);

// A run-length block (type 1 loss, 2 duplicates) of thinning t over the
// sequence numbers [begin, end); exposed for tests.
str build_rle_block(quality_record& q, int type, int thinning, const str& ssrc, int32_t begin, int32_t end);

// MOS x 10: the codec's listening quality, 127 when unknown.
int codec_mos_lq(int codec);
// Conversational quality (MOS x 10, 10..50; 127 unknown codec) from packet
// time, round trip and mean jitter in ms and the loss counts.
int estimate_mos_cq(int codec, int ptime_ms, int round_trip_ms, int mean_jitter_ms, int expected, int lost);
// The E-model R factor (0..100) whose MOS (ITU-T G.107 annex B) is the
// given MOS x 10; 127 ("unavailable", RFC 3611 4.7.5) for 127.
int r_factor_of_mos(int mos_tenths);

// Middle 32 bits of the NTP time of a wall-clock reading (ms since 1970).
uint32_t ntp_middle(uint64_t wall_ms);
