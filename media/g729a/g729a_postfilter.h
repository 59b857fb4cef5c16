// The decoder's adaptive post-filter (per 40-sample subframe: pitch
// post-filter, short-term post-filter, tilt compensation, gain control)
// and the output high-pass (100 Hz) that also doubles the signal. Both
// keep their state in the current block; the decoding block uses them.
#pragma once
#include <cstdint>

// The steps of g729a_postfilter, usable alone. residual and scaled point at
// the subframe with 143 samples of history before them.
void g729a_pitch_postfilter(const int16_t residual[], const int16_t scaled[], int16_t lag_low, int16_t lag_high,
                            int16_t length, int16_t output[]);
// x[n] -= factor · x[n-1], the sample before the first from pst_tilt_memory.
void g729a_tilt_compensation(int16_t signal[], int16_t factor, int16_t length);
// Scales output towards the energy of input, smoothed by pst_past_gain.
void g729a_gain_control(const int16_t input[], int16_t output[], int16_t length);
