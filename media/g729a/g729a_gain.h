// The gains: MA prediction of the fixed-codebook gain from the energies of
// earlier subframes (history in Q10 dB, newest first), the history updates
// after good and lost subframes, and the encoder's 7-bit two-stage
// conjugate-structure quantiser (index = map1[row1] · 16 + map2[row2]).
#pragma once
#include <cstdint>

// The predicted gain is gain · 2^-exponent; code is 40 samples in Q13.
void g729a_predict_code_gain(const int16_t history[4], const int16_t code[], int16_t length, int16_t* gain,
                             int16_t* exponent);
// correction: the sum of the two chosen correction factors, Q13.
void g729a_gain_history_push(int16_t history[4], int32_t correction);
void g729a_gain_history_conceal(int16_t history[4]);
// coeff[k] · 2^-coeff_exp[k] are <y1,y1>, -2<x,y1>, <y2,y2>, -2<x,y2>,
// 2<y1,y2>. Writes the pitch gain (Q14) and the code gain (Q1), updates
// enc_energy_history of the current block and returns the index.
int16_t g729a_quantise_gains(const int16_t code[], const int16_t coeff[5], const int16_t coeff_exp[5], int16_t length,
                             int16_t* pitch_gain, int16_t* code_gain, int16_t taming);
