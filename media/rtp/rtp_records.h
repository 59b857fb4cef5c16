// Sub-records of a call port that the receive path, SRTP and the quality
// report own. Plain values; the port's owner runs them under srv_run_mutex.
#pragma once
#include <cstdint>
#include "core/records.h"
#include "core/str.h"
#include "runtime/udp_socket.h"

// One direction of SRTP or SRTCP keys of a port.
struct srtp_context {
    str master_key;   // 16 bytes when keyed, empty when not
    str master_salt;  // 14 bytes
    str own_ssrc;     // 4 bytes
    int32_t tag_length = 10; // bytes of the authentication tag
    str mki;
    uint32_t rollover = 0;
};

// The SRTP and SRTCP context of one direction.
struct srtp_context_pair {
    srtp_context rtp;
    srtp_context rtcp;
};

inline void srtp_context_pair_reset(srtp_context_pair& p) { p = srtp_context_pair(); }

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
    int64_t last_packet_ns = 0; // arrival of the last datagram, 0 none
};
