// G.726 ADPCM at 32 kbit/s (4-bit codes) with uniform PCM in and out, one
// sample per step. The transcoder keeps one state per direction.
#pragma once
#include <cstdint>

// 25 integers in the order of the G.726 variables; index 1 is the newest
// of each history. dq* and sr* hold the coder's floating-point form
// (sign, 4-bit exponent, 6-bit mantissa; 32 is zero).
struct g726_state {
    int32_t code_bits = 0; // code size; always 4 here
    int32_t a1 = 0, a2 = 0;
    int32_t ap = 0;
    int32_t b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    int32_t dml = 0, dms = 0;
    int32_t dq1 = 0, dq2 = 0, dq3 = 0, dq4 = 0, dq5 = 0, dq6 = 0;
    int32_t pk1 = 0, pk2 = 0;
    int32_t sr1 = 0, sr2 = 0;
    int32_t td = 0;
    int32_t yl = 0;
    int32_t yu = 0;
};

// The G.726 reset values; the code size is left as it is.
void g726_state_init(g726_state& s);
void g726_set_bits(g726_state& s, int bits);
// Reset values with 4-bit codes (codec "G726-32/8000").
void g726_state_init_32(g726_state& s);
// One 16-bit sample to a code 0..15.
int g726_encode_sample(g726_state& s, int sample);
// The low four bits of code to one 16-bit sample (-32768..32764).
int g726_decode_sample(g726_state& s, int code);
