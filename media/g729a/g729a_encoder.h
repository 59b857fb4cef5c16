// The encoder's own steps; g729a_preprocess, g729a_encode and their resets
// are in g729a.h. All work on the current block.
//
// Taming guards against an unstable long-term predictor: enc_taming_error
// holds, per 40-sample zone of past excitation (zone 0 the newest), how
// much the predictor would amplify an error (Q14); where the zones a lag
// reaches exceed 60000, the pitch gain is held to 0.95 and the gain
// quantiser skips pairs of pitch gain 1.0 or more.
#pragma once
#include <cstdint>

// The lag index of a subframe: the first (subframe_start 0) as 3·lag - 58
// + fraction up to lag 85, then lag + 112, also moving lag_min and lag_max
// to the second subframe's 10 lags around it; the second relative to
// lag_min, 3·(lag - lag_min) + 2 + fraction.
int16_t g729a_encode_lag(int16_t lag, int16_t fraction, int16_t* lag_min, int16_t* lag_max, int16_t pitch_min,
                         int16_t pitch_max, int16_t subframe_start);
// 1 plus the sum of bits 2 to 7 of a first lag index, modulo 2.
int16_t g729a_pitch_parity(int16_t index);
// Entries 2 to 4 of the gain quantiser's terms: <y2,y2>, -2<x,y2> and
// 2<y1,y2> as mantissas and exponents (y2 the filtered code vector, Q12).
void g729a_gain_correlations(const int16_t target[40], const int16_t y1[40], const int16_t y2[40], int16_t coeff[5],
                             int16_t coeff_exp[5]);
void g729a_taming_reset();
// 1 when the excitation a lag (with its fraction) reaches is in danger.
int16_t g729a_taming_test(int16_t lag, int16_t fraction);
// After a subframe's quantised pitch gain (Q14) and integer lag.
void g729a_taming_update(int16_t pitch_gain, int16_t lag);
