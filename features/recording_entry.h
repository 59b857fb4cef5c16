// One recording of a leg, as kept in the leg's list of recordings.
// Control side.
#pragma once
#include <cstdint>
#include "core/str.h"

struct recording_entry {
    str id;                // the media side's name of the recording ("tape", ...)
    str filename;          // may hold "%cmc%" until a client matter code is known
    str codec;             // recording format name
    uint8_t automatic = 0; // started by a recording rule
    int32_t extension = 0; // account id, 0 for none
    int32_t group = 0;     // account id of the group, 0 for none
    str start;             // monotonic start tick as 16 hex digits
    str duration;          // whole seconds, decimal; empty while running
};

// The five texts empty; the producer sets the numbers.
void recording_entry_init(recording_entry& e);
void recording_entry_copy(recording_entry& dst, const recording_entry& src);
// The five texts, last first.
void recording_entry_destroy(recording_entry& e);
