// RTCP of a call port (RFC 3550): the compound report (SR with one report
// block, SDES with CNAME and TOOL, and the XR the peer asked for) every
// 5 s, the BYE at the end of the call, and received reports: the peer's SR
// and XR give the round trip and its view of our stream.
//
// Report block: RFC 3550 A.3 loss (fraction and cumulative from expected
// minus received) and A.8 jitter in timestamp units.
//
// Ports by number; everything under srv_run_mutex (media thread and its
// timer queue, server timer thread for the BYE).
#pragma once
#include <cstdint>
#include "core/str.h"

struct socket_address;

// One received RTCP datagram (own socket or multiplexed on the RTP one).
// Declared with the receive path's needs in media_seams.h as well.
void on_rtcp(int port, const str& datagram, const socket_address& source, int64_t arrival_ns);
// A sender report of the peer's stream; now_ms is the wall clock.
void process_rtcp_sr(int port, const str& packet, uint64_t now_ms);
// Timer callback: the report, the pass-through keep-alive, re-armed in 5 s.
void send_rtcp_update(int port);
// The compound report, when the port may report (both SSRCs, no T.38, no
// extra media lines).
void send_rtcp_sr(int port);
// The plain compound report for the given clocks; empty when none is due.
// Moves the XR interval and tx_voip_metrics on like a sent report.
str build_rtcp_report(int port, uint64_t now_ms, int64_t now_ns);
// SRTCP when the port has a send key, then to rtcp_peer_sdp; captured plain.
void send_rtcp_packet(int port, const str& packet);
// The BYE, once while rtcp_active is set.
void send_rtcp_bye(int port, const str& reason);
// Length field and padding (P bit, then p - 1 zeros and the count p); an
// empty body stays empty.
str get_rtcp_packet(const str& body);

constexpr int64_t RTCP_FIRST_REPORT_NS = 100000000;
constexpr int64_t RTCP_REPORT_PERIOD_NS = 5000000000;
