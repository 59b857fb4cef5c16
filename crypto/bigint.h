// Arbitrary-precision signed integers whose digits live in a str, so
// copies share the magnitude's block as every str copy does.
#pragma once
#include <cstdint>
#include "core/str.h"

struct bigint {
    uint8_t sign = 0; // 0 for zero and positive values, 1 for negative ones
    str magnitude;    // 32-bit words, least significant first, each little-endian
};

// Zero: sign 0, empty magnitude.
void bigint_init(bigint& v);
void bigint_copy(bigint& dst, const bigint& src);
bigint& bigint_assign(bigint& dst, const bigint& src);
// Releases the magnitude; the value is zero afterwards.
void bigint_destroy(bigint& v);
