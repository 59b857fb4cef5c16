// A STUN message (RFC 5389, or the classic RFC 3489 form without the magic
// cookie), as built for sending or as parsed from a datagram. Server side.
#pragma once
#include <cstdint>
#include "core/str.h"

constexpr int STUN_ATTRIBUTE_SLOTS = 28;

struct stun_message {
    str bytes;                               // encoded, or the datagram it came from
    str key;                                 // MESSAGE-INTEGRITY key; empty: none
    bool fingerprint = false;                // append FINGERPRINT when encoding
    uint32_t type = 0;                       // 16 bits used
    str transaction_id;                      // 12 bytes with cookie, 16 without
    bool cookie = false;                     // RFC 5389 form
    str attributes[STUN_ATTRIBUTE_SLOTS];    // values by slot, empty when absent
};

void stun_message_copy(stun_message& dst, const stun_message& src);
// Releases every str field, last first.
void stun_message_destroy(stun_message& m);
