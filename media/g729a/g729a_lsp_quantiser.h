// The 18-bit LSP quantiser: two-stage vector quantisation of the LSFs
// (Q13 radians) with switched 4th-order MA prediction, the encoder's search
// and the decoder's inverse with its rule for erased frames. Index word 0
// is mode << 7 | first stage; word 1 is lower << 5 | upper second stage.
#pragma once
#include <cstdint>

// The encoder side, on enc_lsf_history of the current block.
void g729a_quantise_lsp(const int16_t lsp[10], int16_t lsp_q[10], int16_t indices[2]);
void g729a_lsp_encoder_reset();
// The decoder side, on dec_lsf_history, dec_last_mode and dec_last_lsf.
void g729a_decode_lsp(const int16_t indices[2], int16_t lsp_q[10], int16_t erased);
void g729a_lsp_decoder_reset();

// The steps, each in place on caller arrays.
void g729a_lsf_dequantise(const int16_t indices[2], int16_t lsf[10], int16_t erased);
void g729a_lsf_reconstruct(int16_t first, int16_t lower, int16_t upper, int16_t mode, int16_t history[4][10],
                           int16_t lsf_q[10]);
void g729a_ma_compose(const int16_t v[10], int16_t mode, const int16_t history[4][10], int16_t lsf[10]);
void g729a_ma_extract(const int16_t lsf[10], int16_t mode, const int16_t history[4][10], int16_t target[10]);
void g729a_ma_push(int16_t history[4][10], const int16_t v[10]);
void g729a_lsf_expand_lower(int16_t v[10], int16_t gap);
void g729a_lsf_expand_upper(int16_t v[10], int16_t gap);
void g729a_lsf_expand_all(int16_t v[10], int16_t gap);
// One swap pass, then the first >= 40, gaps >= 321, the last <= 25681.
void g729a_lsf_stabilise(int16_t lsf[10]);

// Encoder only.
void g729a_lsf_quantise(const int16_t lsf[10], int16_t lsf_q[10], int16_t indices[2]);
void g729a_lsf_weights(const int16_t lsf[10], int16_t w[10]);
void g729a_lsf_search(const int16_t lsf[10], const int16_t w[10], int16_t lsf_q[10], int16_t indices[2]);
int16_t g729a_first_stage_search(const int16_t target[10]);
int16_t g729a_second_stage_search_lower(const int16_t target[10], int16_t first, const int16_t w[10]);
int16_t g729a_second_stage_search_upper(const int16_t target[10], int16_t first, const int16_t w[10]);
int32_t g729a_mode_distortion(const int16_t v[10], const int16_t target[10], const int16_t w[10], int16_t mode);
// 1 when mode 1's distortion is strictly smaller, else 0.
int16_t g729a_select_mode(const int32_t distortion[2]);
