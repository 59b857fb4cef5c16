// The G.726 coder states of a codec state: one for encoding, one for
// decoding. Server side, under srv_run_mutex.
#pragma once
#include <cstdint>

// ADPCM state of one G.726 coder (32 kbit/s in this system).
struct g726_state {
    int32_t code_bits = 0; // code-word size in bits; always 4 here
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

struct codec_state {
    g726_state g726_encoder;
    g726_state g726_decoder;
};

// The G.726 reset values; provided by the G.726 coder.
void g726_state_init(g726_state& s);
// The reset values with 4-bit code words (codec "g726-32").
void g726_32_state_init(g726_state& s);
// Both coders at their reset values.
void codec_state_init(codec_state& c);
// A fresh state, as codec_state_init: a copy never continues the source's
// coders, whatever they had reached.
void codec_state_copy(codec_state& dst, const codec_state& src);
