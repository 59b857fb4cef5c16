// The encoder's algebraic (fixed) codebook: four unit pulses of free sign
// in a 40-sample subframe, pulse k on track k (positions k, k+5, ... k+35),
// pulse 3 on track 3 or 4, coded in 13 position and 4 sign bits, found by
// the reduced depth-first search over 320 combinations.
//
// One point differs from the standard on purpose: the signs are folded into
// the correlation matrix by an exact sign change of each cross term, not by
// a fixed-point multiplication that would lose one unit.
#pragma once
#include <cstdint>

// d[i] = x correlated with h shifted by i (backward filtering), scaled so
// that the largest magnitude fits 13 bits. Also the closed-loop pitch
// search's first step.
void g729a_correlate_target(const int16_t h[40], const int16_t x[40], int16_t d[40]);
// x is the codebook target, h the weighted synthesis filter's impulse
// response (Q12), sharpened here in place when lag < 40; sharpening in
// Q14. Writes the code vector (Q13, +-1 as 8191 and -8192, sharpened), its
// filtered form y (Q12) and the sign bits (bit k set: pulse k positive);
// returns the 13-bit position index.
int16_t g729a_codebook_search(const int16_t x[40], int16_t h[40], int16_t lag, int16_t sharpening, int16_t code[40],
                              int16_t y[40], int16_t* signs);
