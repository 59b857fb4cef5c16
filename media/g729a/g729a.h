// The G.729 Annex A coder (8 kbit/s CS-ACELP, 16-bit fixed point): the state
// block of one coder, the 10-byte frame and the entry points the codec layer
// drives frame by frame (media/codec_state.cpp).
//
// No routine takes the block as an argument: each works on the block that
// g729a_current_state names. That pointer, the operators' overflow flag and
// the random seed (g729a_operators.h) are per thread, so a thread runs one
// frame at a time and threads never disturb each other; the daemon codes
// on the server side under srv_run_mutex anyway.
//
// One file per stage: operators, frame and state, LSP conversions, LSP
// quantiser, gains, pitch, filters, post-filter, decoder, LP analysis,
// codebook search, encoder. The tables are generated at build time from
// tables.txt by make_tables.py.
//
// Inner sums run in plain integer arithmetic only where a bound proves them
// equal to the saturating chain, and take the chain otherwise; a change there
// must keep g729a_peer_test's frames and samples identical.
#pragma once
#include <cstdint>

// Everything one coder remembers between frames, plain fields only. Both
// halves are reset, though a block runs only one of them.
struct g729a_state {
    int16_t dec_lpc[22];         // LP coefficients (Q12) of the two subframes, 11 each
    int16_t dec_params[12];      // 0 bad frame, 1..11 parameters 0..10, 4 = parity result
    int16_t dec_lags[2];         // integer pitch lag of each subframe
    int16_t dec_synth[90];       // 10 samples of history, then the frame (element 10)
    int16_t enc_params[11];      // the encoder's frame parameters
    int16_t enc_old_speech[240]; // 120 past, the frame at 120, new input at 160
    int16_t enc_old_wsp[223];    // weighted speech: 143 past, the frame at 143
    int16_t enc_old_exc[234];    // excitation: 154 past, the frame at 154
    int16_t enc_prev_lsp[10];    // unquantised LSPs of the previous frame, Q15
    int16_t enc_prev_lsp_q[10];  // quantised LSPs of the previous frame, Q15
    int16_t enc_target_memory[10];
    int16_t enc_wsp_memory[10];
    int16_t enc_zero_memory[10];
    int16_t enc_sharpening;        // pitch sharpening, Q14
    int16_t dec_excitation[234];   // 154 past, the frame at 154
    int16_t dec_prev_lsp[10];      // Q15
    int16_t dec_syn_memory[10];    // synthesis filter memory
    int16_t dec_sharpening;        // Q14
    int16_t dec_prev_lag;          // previous integer pitch lag
    int16_t dec_code_gain;         // Q1
    int16_t dec_pitch_gain;        // Q14
    int16_t lpc_prev_a[11];        // last stable LP filter, Q12
    int16_t lpc_prev_rc[2];        // its first two reflection coefficients, Q15
    int16_t dec_lsf_history[4][10]; // MA predictor memory, Q13, newest first
    int16_t dec_last_mode;          // MA mode of the last good frame
    int16_t dec_last_lsf[10];       // LSFs of the last good frame, Q13
    int16_t postprocess_memory[6];  // y2 hi, y2 lo, y1 hi, y1 lo, x1, x2
    int16_t pst_residual[183];      // 143 past, the subframe at 143
    int16_t pst_scaled_residual[183]; // the same, divided by 4
    int16_t pst_syn_memory[10];
    int16_t pst_tilt_memory;
    int16_t pst_past_gain;            // Q12
    int16_t preprocess_memory[6];     // y2 hi, y2 lo, y1 hi, y1 lo, x0, x1
    int16_t dec_energy_history[4];    // gain predictor memory, Q10
    int16_t enc_energy_history[4];
    int16_t enc_lsf_history[4][10];   // Q13, newest first
    int32_t enc_taming_error[4];      // error energies of the four 40-sample zones
};

// Fixed positions inside the buffers.
enum {
    G729A_SPEECH_FRAME = 120,   // enc_old_speech
    G729A_SPEECH_NEW = 160,     // enc_old_speech
    G729A_WSP_FRAME = 143,      // enc_old_wsp
    G729A_EXC_FRAME = 154,      // enc_old_exc, dec_excitation
    G729A_SYNTH_FRAME = 10,     // dec_synth
    G729A_RESIDUAL_FRAME = 143, // pst_residual, pst_scaled_residual
    G729A_FRAME_SAMPLES = 80,
    G729A_FRAME_BYTES = 10,
    G729A_PARAMETERS = 11,
};

// The block the routines work on; per thread.
extern thread_local constinit g729a_state* g729a_current_state;

// Start values of both halves; the block becomes current and stays so.
void g729a_state_reset(g729a_state& block);

// Frame bits in RFC 3551 order, each parameter most significant bit first.
// Packing does not mask: the encoder keeps each parameter in its width.
void g729_pack_frame(const int16_t parameters[11], uint8_t frame[10]);
// Every field is masked, so any 10 bytes give in-range parameters.
void g729_unpack_frame(const uint8_t frame[10], int16_t parameters[11]);

// The entry points of the codec layer, all on the current block.
void g729a_preprocess(int16_t samples[], int16_t length);
void g729a_encode(int16_t parameters[11]);
// Concealment overwrites parameter entries 5, 6, 9 and 10.
void g729a_decode_frame(int16_t parameters[12], int16_t synthesis[80], int16_t lp_coefficients[22],
                        int16_t lags[2]);
void g729a_postfilter(int16_t synthesis[], const int16_t lp_coefficients[22], const int16_t lags[2]);
void g729a_postprocess(int16_t signal[], int16_t count);

// The resets that g729a_state_reset runs, in this order.
void g729a_decoder_reset();
void g729a_postfilter_reset();
void g729a_postprocess_reset();
void g729a_preprocess_reset();
void g729a_encoder_reset();
