// SRTP and SRTCP of a call port (RFC 3711, AES counter mode with HMAC-SHA1,
// suites AES_CM_128_HMAC_SHA1_80 and _32) on the contexts of rtp_records.h,
// and the DTLS-SRTP keys (RFC 5764) that the control side exports.
//
// Counter block: the session salt with the SSRC XORed into bytes 4..7, and
// for SRTP the roll-over counter into 8..11 and the sequence number into
// 12..13, for SRTCP the 31-bit index into 10..13. Sent SRTCP carries the
// E flag with its index and a tag of at least 10 bytes, never an MKI; a
// received packet's MKI (its length from the keys) sits before the tag and
// is not authenticated. Keys never reach a log line.
//
// Ports by number; everything under srv_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct srtp_context;

// Keys both halves from the master key (16 bytes) and salt (14) with
// derivation rate 0 (labels 0, 1, 2 and 3, 4, 5); own SSRC, active, ROC 0,
// an empty replay window. The tag and MKI lengths stay as they were.
void srtp_context_set_key(srtp_context& context, const str& master_key, const str& master_salt,
                          const str& own_ssrc);

// --- SRTP --------------------------------------------------------------------------

// ROC and sequence number into the SRTP counter block (own SSRC).
void srtp_update_packet_iv(srtp_context& context, uint16_t sequence);
// Send side: the payload encrypted for the 32-bit sequence counter (its high
// half is the ROC), and the tag over header + encrypted payload + ROC, cut
// to the tag length (empty for 0).
str srtp_encrypt(srtp_context& context, const str& payload, uint32_t index);
str srtp_auth_tag(srtp_context& context, const str& packet, uint32_t index);
// Receive side. The check tries one ROC guess (delta 0, 1, -1, 2, 3 on the
// context's ROC, 255 for ROC 0) and keeps the ROC it matched.
bool srtp_check_auth_tag(srtp_context& context, const str& tag, const str& authenticated, int delta);
str srtp_decrypt(srtp_context& context, const str& payload, uint16_t sequence, const str& ssrc);
// The replay window: true (and noted) when the packet index (ROC x 65536 +
// sequence) of the SSRC was not seen and is not more than 63 behind the
// highest. A new SSRC starts a fresh window, and so does a packet further
// behind when restart says the sender may have started again at ROC 0.
bool srtp_replay_accept(srtp_context& context, const str& ssrc, int64_t index, bool restart);

// --- SRTCP -------------------------------------------------------------------------

str srtcp_encrypt(srtp_context& context, const str& data, uint32_t index);
str srtcp_decrypt(srtp_context& context, const str& data, uint32_t index, const str& ssrc);
// Appends the HMAC of the packet, at least 10 bytes.
void srtcp_append_auth_tag(srtp_context& context, str& packet);
// False also for a packet shorter than 8 + 4 + tag + MKI bytes.
bool srtcp_check_auth_tag(srtp_context& context, const str& packet);
// A compound RTCP packet protected for sending with the index (E set).
str srtcp_protect(srtp_context& context, const str& packet, uint32_t index);
// The plain packet of a received SRTCP packet; empty when its tag is wrong
// or it is too short.
str srtcp_unprotect(srtp_context& context, const str& packet);

// set_srtp_keys, the DTLS-SRTP keys of WIRE_WRTC_DTLS_OUTPUT, is declared
// with the command handlers' services (media/srv/srv_services.h).
