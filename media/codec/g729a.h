// The G.729 Annex A coder state of one direction. The coder itself comes
// later: until then G.729 codes to and from nothing.
#pragma once
#include <cstdint>

struct g729a_state {
    int32_t reserved = 0;
};

// The routines work on the block this points at; set before every call.
extern g729a_state* g729a_current_state;
// The coder's and decoder's start values; the block becomes current.
void g729a_state_reset(g729a_state& block);
