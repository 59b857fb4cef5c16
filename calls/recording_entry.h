// One recording of a leg, as kept in the leg's list of recordings, and
// the list's JSON form in the "reci" column.
// Control side.
#pragma once
#include <cstdint>
#include <vector>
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

// A leg's recordings ("reci" of "legs") as one JSON array of objects
// {"id":..,"filename":..,"codec":..,"automatic":..,"extension":..,
// "group":..,"start":..,"duration":..}, in insertion order. Appends one
// entry per element of the top-level array; members missing or of another
// type read as empty, false or 0; a text that is no array gives nothing.
void recording_list_json(const str& text, std::vector<recording_entry>& out);
// The array in exactly that form, no blanks; "[]" for none.
str recording_entry_json(const std::vector<recording_entry>& list);
