// The decoder's own steps; g729a_decode_frame and g729a_decoder_reset are
// in g729a.h.
#pragma once
#include <cstdint>

// The 40-sample algebraic code vector (Q13) of 13 position and 4 sign bits.
void g729a_decode_codebook(int16_t signs, int16_t positions, int16_t code[40]);
// Decodes (or, for a bad frame, conceals) both gains and moves
// dec_energy_history of the current block.
void g729a_decode_gains(int16_t index, const int16_t code[], int16_t length, int16_t bad_frame, int16_t* pitch_gain,
                        int16_t* code_gain);
// The first subframe (subframe_start 0) decodes its own index; the second
// reads the first subframe's lag from *lag.
void g729a_decode_lag(int16_t index, int16_t lag_min, int16_t lag_max, int16_t subframe_start, int16_t* lag,
                      int16_t* fraction);
