// Pitch: the open-loop estimate of a frame, the closed-loop lag and
// fraction of a subframe, the adaptive-codebook vector (lags in thirds of
// a sample) and its gain. Lags 20..143 (19..144 from the decoder),
// fractions -1, 0, +1; gains in Q14. No state.
#pragma once
#include <cstdint>

// signal[-max_lag] must be readable; the frame loop passes 143 and 80.
int16_t g729a_open_loop_pitch(const int16_t signal[], int16_t max_lag, int16_t length);
// exc points at the subframe in the excitation buffer; on return exc[0..39]
// holds the chosen vector. subframe_start is 0 or 40.
int16_t g729a_closed_loop_pitch(int16_t exc[], const int16_t target[], const int16_t h[], int16_t length,
                                int16_t lag_min, int16_t lag_max, int16_t subframe_start, int16_t* fraction);
// exc[0..length-1] from the excitation before it (a short lag repeats what
// this call wrote).
void g729a_long_term_predict(int16_t exc[], int16_t lag, int16_t fraction, int16_t length);
// Gain limited to 19661 (1.2); terms: <y,y> mantissa, 15 - its shift,
// <x,y> mantissa, 15 - its shift.
int16_t g729a_pitch_gain(const int16_t target[], const int16_t y[], int16_t terms[4], int16_t length);
