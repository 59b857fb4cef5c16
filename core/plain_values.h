// Small helpers on plain values and the ordered key of a text and a number.
#pragma once
#include <cstdint>
#include "core/str.h"

// True when the value (a time stamp, a counter) is 0.
inline bool pointer_is_null(uint64_t value) { return value == 0; }
inline uint64_t return_pointer(uint64_t value) { return value; }

// A map key ordered by the number first, then by the text's byte order.
struct str_int_key {
    str text;
    int32_t number = 0;
};

inline bool operator<(const str_int_key& a, const str_int_key& b)
{
    if (a.number != b.number)
        return a.number < b.number;
    return less_than(a.text, b.text);
}
