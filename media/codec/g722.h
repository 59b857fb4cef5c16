// G.722 at 64 kbit/s (mode 1: 6-bit low band, 2-bit high band) carried as
// "G722/8000": one codeword per 8 kHz sample. The 8 kHz input goes to the
// 16 kHz the sub-band coder needs through a half-band interpolator; on
// decoding a half-band decimator turns the two output phases of the receive
// QMF into one 8 kHz sample. Levels are those of standard 16-bit peers.
#pragma once
#include <cstdint>

// Block 4 (the adaptive predictor) of one sub-band.
struct g722_band_predictor {
    int32_t s = 0;  // signal estimate
    int32_t sz = 0; // zero-section estimate
    int32_t p[3] = {0, 0, 0}; // partially reconstructed signal, newest first
    int32_t a[3] = {0, 0, 0}; // pole coefficients a[1], a[2]
    int32_t r[3] = {0, 0, 0}; // reconstructed signal r[1], r[2]
    int32_t d[7] = {0, 0, 0, 0, 0, 0, 0}; // quantised difference, newest first
    int32_t b[7] = {0, 0, 0, 0, 0, 0, 0}; // zero coefficients b[1..6]
    int32_t a_new[3] = {0, 0, 0};
    int32_t b_new[7] = {0, 0, 0, 0, 0, 0, 0};
};

struct g722_decoder {
    int32_t det_l = 32, det_h = 8;
    int32_t s_l = 0, s_h = 0;
    int32_t nb_l = 0, nb_h = 0;
    int32_t xd[12] = {}; // receive-QMF difference history, newest first
    int32_t xs[12] = {}; // receive-QMF sum history
    g722_band_predictor low;
    g722_band_predictor high;
};

struct g722_encoder {
    int32_t s_l = 0, s_h = 0;
    int32_t det_l = 32, det_h = 8;
    int32_t nb_l = 0, nb_h = 0;
    int32_t scratch[3] = {0, 0, 0};
    int32_t x[24] = {}; // transmit-QMF input history, newest first
    g722_band_predictor low;
    g722_band_predictor high;
};

// Taps per phase of the half-band filters; each delays by half as many
// 8 kHz samples (1.5 ms).
constexpr int G722_HALF_BAND_TAPS = 24;

struct g722_codec {
    g722_decoder decoder;
    g722_encoder encoder;
    // 8 kHz input, halved, newest first: the interpolator's memory.
    int32_t input[G722_HALF_BAND_TAPS] = {};
    // The decoder's 16 kHz output, newest first: the first and the second
    // sample of each codeword.
    int32_t first_out[G722_HALF_BAND_TAPS] = {};
    int32_t second_out[G722_HALF_BAND_TAPS / 2 + 1] = {};
};

// The G.722 reset state: everything 0, det_l 32 and det_h 8.
void g722_codec_init(g722_codec& c);
// count 8 kHz samples to count codeword bytes, and back.
void g722_encode(g722_codec& c, int count, const int16_t* samples, uint8_t* out);
void g722_decode(g722_codec& c, int count, int16_t* out, const uint8_t* codewords);
// One encoder step on two consecutive 16 kHz samples (16-bit audio halved).
int g722_encode_sample(g722_encoder& e, int first, int second);
// One decoder step; the two 16 kHz samples of the codeword, in time order.
void g722_decode_sample(g722_decoder& d, int low_code, int high_code, int& first, int& second);
// Block 4 for one band with the new quantised difference; the new estimate.
int g722_predictor_update(g722_band_predictor& p, int dq);
