// The LP filters the decoder, the post-filter and the encoder share.
// Coefficients are 11 values in Q12 with a[0] = 4096. Outputs saturate as
// the standard's operators do and set g729a_overflow when they do.
#pragma once
#include <cstdint>

// y[n] = a · x[n - 0..10]; reads the 10 samples before x.
void g729a_residual_filter(const int16_t a[11], const int16_t x[], int16_t y[], int16_t length);
// 1/A(z) with memory's 10 outputs before the first; y may be x. With
// update, memory becomes the last 10 outputs.
void g729a_synthesis_filter(const int16_t a[11], const int16_t x[], int16_t y[], int16_t length,
                            int16_t memory[10], bool update);
// The same with a[0] taken from the array; the caller clears the flag
// first and reads it after (the decoder's overflow test).
void g729a_synthesis_filter_with_overflow(const int16_t a[11], const int16_t x[], int16_t y[], int16_t length,
                                          int16_t memory[10], bool update);
// y[n] = (x[0..n] · h[n..0]) >> 12, unrounded.
void g729a_convolve(const int16_t x[], const int16_t h[], int16_t y[], int16_t length);
