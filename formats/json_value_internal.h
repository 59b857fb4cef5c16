// What the JSON reader and the rest of the value unit share: the blocks a
// value owns, key order, and the shared null values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/json_value.h"

// A block of storage owned by a value: bytes are handed out from free to
// end, 8-aligned, and nothing is freed before the whole list goes. The
// newest block comes first; it also remembers which members or elements
// array of the owner was allocated with room to grow (json_set_member,
// json_append), and how much room.
struct json_chunk {
    json_chunk* older;
    char* free;
    char* end;
    const void* grown;
    uint32_t grown_capacity;
};

// size bytes (8-aligned) in owner's blocks, adding a block of at least
// size_hint bytes when the newest one is full. Never fails: when the
// system refuses memory the process aborts.
char* json_allocate(json_value& owner, size_t size, size_t size_hint = 0);
// Gives back the end of the newest allocation, which was size bytes and
// is now used (used <= size).
void json_shrink_last(json_value& owner, size_t size, size_t used);

// The standard order of str: unsigned bytes, a prefix before its
// extensions.
inline int json_key_compare(const char* a, uint32_t an, const char* b, uint32_t bn)
{
    uint32_t n = an < bn ? an : bn;
    int c = n == 0 ? 0 : memcmp(a, b, n);
    if (c != 0)
        return c;
    return an < bn ? -1 : an > bn ? 1 : 0;
}

// Fills order with the indexes of members sorted by key, keeping of equal
// keys only the last in the given order (a later member replaces an
// earlier one); gives the number kept. order has room for count.
uint32_t json_order_members(const json_member* members, uint32_t count, uint32_t* order);

// Never changed, kind null; json_get_object and json_get_array give
// different ones.
const json_value& json_null_for_objects();
const json_value& json_null_for_arrays();
