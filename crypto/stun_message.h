// STUN messages (RFC 5389, and the classic RFC 3489 form without the magic
// cookie, with the ICE attributes of RFC 5245): the wire format only. What
// to answer and where to send is the callers' business (the SIP ports, the
// trunk keep-alive, the media engine's ICE checks). A plain value owned by
// its caller; no shared state, no lock.
//
// Parsing never fails: a short or inconsistent message gives short or empty
// fields and the checks then return false. The only log line is "STUN:
// Unknown message attribute type %d" (SIP, level 8) per unknown attribute.
#pragma once
#include <cstdint>
#include "core/str.h"

constexpr int STUN_ATTRIBUTE_SLOTS = 28;

// Attribute slots, in slot order. Slots 12 to 21 hold the types 0x000C to
// 0x0015 (slot number = type).
enum stun_slot {
    STUN_MAPPED_ADDRESS = 0,      // 0x0001
    STUN_XOR_MAPPED_ADDRESS = 1,  // 0x0020
    STUN_RESPONSE_ADDRESS = 2,    // 0x0002
    STUN_CHANGE_REQUEST = 3,      // 0x0003
    STUN_SOURCE_ADDRESS = 4,      // 0x0004
    STUN_CHANGED_ADDRESS = 5,     // 0x0005
    STUN_USERNAME = 6,            // 0x0006
    STUN_PASSWORD = 7,            // 0x0007
    STUN_MESSAGE_INTEGRITY = 8,   // 0x0008: computed from key, received value kept
    STUN_ERROR_CODE = 9,          // 0x0009
    STUN_UNKNOWN_ATTRIBUTES = 10, // 0x000A
    STUN_REFLECTED_FROM = 11,     // 0x000B
    STUN_PRIORITY = 22,           // 0x0024: read, not written
    STUN_USE_CANDIDATE = 23,      // 0x0025: "use-candidate" when received
    STUN_ICE_CONTROLLED = 24,     // 0x8029
    STUN_ICE_CONTROLLING = 25,    // 0x802A: read, not written
    STUN_FINGERPRINT = 26,        // 0x8028: computed on request, received value kept
    STUN_UNKNOWN_TYPES = 27,      // 2 bytes per unknown type up to 0x7FFF
};

struct stun_message {
    str bytes;                            // encoded, or the datagram it came from
    str key;                              // MESSAGE-INTEGRITY key; empty: none
    bool fingerprint = false;             // append FINGERPRINT when encoding
    uint32_t type = 0;                    // 16 bits used
    str transaction_id;                   // 12 bytes with cookie, 16 without
    bool cookie = false;                  // RFC 5389 form
    str attributes[STUN_ATTRIBUTE_SLOTS]; // values by slot, empty when absent
};

// An empty message of that type and mode. An empty transaction ID is
// replaced by 12 (cookie) or 16 random characters of 0-9 a-z.
void stun_message_init(stun_message& m, uint32_t type, const str& transaction_id, bool cookie);
// A message in the given mode filled from received bytes.
void stun_message_from_bytes(stun_message& m, const str& bytes, bool cookie);
// Decodes bytes in the message's mode: type, transaction ID and each
// attribute into its slot (a repeated one overwrites). Values that run past
// the end are cut there.
void stun_parse_message(stun_message& m, const str& bytes);
void stun_message_set_key(stun_message& m, const str& key);
void stun_message_set_fingerprint(stun_message& m);
// The header, the non-empty slots in a fixed order, then MESSAGE-INTEGRITY
// (HMAC-SHA1 with key, when set) and FINGERPRINT (CRC-32 XOR 0x5354554E,
// when asked); the length field counts each of them as RFC 5389 15.4 and
// 15.5 require. Also left in bytes.
str stun_message_encode(stun_message& m);
// MESSAGE-INTEGRITY must be the last attribute, or the last but one before a
// received FINGERPRINT, and match the HMAC-SHA1 under key.
bool stun_check_integrity(const stun_message& m, const str& key);
// FINGERPRINT must be the last attribute and match.
bool stun_check_fingerprint(const stun_message& m);
// The first two bytes, big-endian; 0 for fewer.
int stun_message_type(const str& bytes);
// At least 8 bytes, and bytes 4 to 7 are the magic cookie.
bool stun_has_cookie(const str& bytes);
// 0, family (1 IPv4, 2 IPv6), port (2 bytes), address: the plain address
// value. The XOR form is the caller's.
str stun_address_value(int family, const str& address, int port);

void stun_message_copy(stun_message& dst, const stun_message& src);
// Releases every str field, last first.
void stun_message_destroy(stun_message& m);
