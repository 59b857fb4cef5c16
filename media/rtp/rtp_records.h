// Sub-records of a call port that the receive path, SRTP and the quality
// report own. Plain values; the port's owner runs them under srv_run_mutex.
#pragma once
#include <cstdint>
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

// Receive statistics and the report text of a port.
struct quality_record {
    uint8_t block_flag = 0; // an XR block is waiting to be reported
    str text;               // the report's text member
    uint32_t lost = 0;
    uint32_t expected = 0;
    int32_t jitter = 0;
};

inline void quality_reset(quality_record& q) { q = quality_record(); }
inline str quality_text(const quality_record& q) { return q.text; }

// A media line other than audio, relayed between connected ports. Owns its
// two sockets, so it moves but does not copy.
struct extra_media_stream {
    udp_socket rtp_socket;
    udp_socket rtcp_socket;
    socket_address rtp_destination;
    socket_address rtcp_destination;
    int64_t last_packet_ns = 0; // arrival of the last datagram on either socket, 0 none
};
