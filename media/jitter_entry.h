// One received RTP packet held in a call port's jitter buffer. Server side.
#pragma once
#include <cstdint>
#include "core/str.h"

struct jitter_entry {
    int32_t sequence = 0; // RTP sequence number extended to 32 bits
    int32_t codec = 0;    // codec number of the payload type
    str payload;
};

void jitter_entry_init(jitter_entry& e);
// The two numbers, then the payload, which shares its block.
void jitter_entry_copy(jitter_entry& dst, const jitter_entry& src);
jitter_entry& jitter_entry_assign(jitter_entry& dst, const jitter_entry& src);
void jitter_entry_destroy(jitter_entry& e);
