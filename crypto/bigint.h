// Arbitrary-precision signed integers whose digits live in a str, so
// copies share the magnitude's block as every str copy does. All the
// public-key arithmetic (RSA, the P-256 curve) runs on this type.
//
// Every result is normalised: no zero word at the top of the magnitude, and
// zero is the empty magnitude with sign 0. Nothing here logs, fails or keeps
// state beyond the two constants; degenerate input (a zero divisor, a value
// without inverse) gives a value, documented per function.
#pragma once
#include <cstdint>
#include "core/str.h"

struct bigint {
    uint8_t sign = 0; // 0 for zero and positive values, 1 for negative ones
    str magnitude;    // 32-bit words, least significant first, each little-endian
};

// 0 and 1, built before main and kept until exit.
extern const bigint bigint_zero;
extern const bigint bigint_one;

// --- life and conversion ------------------------------------------------------

// Zero: sign 0, empty magnitude.
void bigint_init(bigint& v);
void bigint_copy(bigint& dst, const bigint& src);
bigint& bigint_assign(bigint& dst, const bigint& src);
// Releases the magnitude; the value is zero afterwards.
void bigint_destroy(bigint& v);

bigint bigint_from_int(int32_t v);
bigint bigint_from_uint(uint32_t v);
// The non-negative value of big-endian bytes; leading zero bytes do not
// matter and the empty string gives zero.
bigint bigint_from_bytes(const str& bytes);
// The magnitude big-endian (the sign is ignored), without leading zero
// bytes beyond min_length and padded with zeros in front to min_length.
// A longer value is never cut; zero with min_length 0 gives "".
str bigint_to_bytes(const bigint& v, int min_length);
// Cuts the magnitude to whole words and drops zero words from its top; an
// empty magnitude gets sign 0.
void bigint_trim(bigint& v);

// --- inspection and order -----------------------------------------------------

int bigint_word_count(const bigint& v);
int bigint_byte_length(const bigint& v); // four per word
// Same sign byte and the same magnitude bytes.
bool bigint_equals(const bigint& a, const bigint& b);
bool bigint_greater(const bigint& a, const bigint& b);
bool bigint_less(const bigint& a, const bigint& b);
bool bigint_greater_equal(const bigint& a, const bigint& b);
bool bigint_less_equal(const bigint& a, const bigint& b);
bool bigint_equals_int(const bigint& a, int32_t v);
bool bigint_not_equals_int(const bigint& a, int32_t v);
bool bigint_is_zero(const bigint& a);
bool bigint_is_even(const bigint& a); // zero counts as even
bool bigint_is_odd(const bigint& a);
// Bit i of the magnitude (0 least significant); false beyond it or for i < 0.
bool bigint_bit(const bigint& a, int i);
// Significant bits of the magnitude; 0 for zero.
int bigint_bit_length(const bigint& a);

// --- arithmetic -----------------------------------------------------------------

bigint bigint_add(const bigint& a, const bigint& b);
bigint bigint_sub(const bigint& a, const bigint& b);
void bigint_add_assign(bigint& a, const bigint& b);
void bigint_sub_assign(bigint& a, const bigint& b);
bigint bigint_mul(const bigint& a, const bigint& b);
// Quotient of the magnitudes rounded down, negative when the signs differ;
// zero for a zero divisor.
bigint bigint_div(const bigint& a, const bigint& b);
// Always in 0 .. abs(m) - 1: abs(a) mod abs(m) when the signs agree, its
// complement to abs(m) when they differ. Zero for a zero m.
bigint bigint_mod(const bigint& a, const bigint& m);
// Zero stays zero (there is no negative zero).
bigint bigint_negate(const bigint& a);
bigint bigint_abs(const bigint& a);
// The magnitude shifted by bits (negative counts do nothing), sign kept.
bigint bigint_shift_left(const bigint& a, int bits);
bigint bigint_shift_right(const bigint& a, int bits);
bigint bigint_div_small(const bigint& a, int32_t d);

// --- modular operations -----------------------------------------------------------

// x with x * a congruent to 1 modulo m, or zero when there is none (shared
// factor, a zero a, a negative m). For an odd m and a non-negative a, x is
// in 1 .. m - 1; for an even m x may be negative or not below m.
bigint bigint_inverse(const bigint& a, const bigint& m);
// The same for an odd m, with the sign of a.
bigint bigint_inverse_odd(const bigint& a, const bigint& m);
// 1 for a zero exponent, otherwise bigint_mod_exp.
bigint bigint_power_mod(const bigint& base, const bigint& exponent, const bigint& m);
// base to the power abs(e) modulo abs(m), in 0 .. abs(m) - 1, on 64-bit
// limbs: Montgomery arithmetic for an odd m, Barrett reduction for an even
// one, each by a sliding window (variable-time: for public exponents;
// private keys go through RSA's constant-time path). Zero for a
// zero m, 1 for a zero e.
bigint bigint_mod_exp(const bigint& base, const bigint& e, const bigint& m);
