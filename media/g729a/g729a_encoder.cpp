// The encoder: the input high-pass, the frame loop that turns one frame of
// pre-processed speech into the 11 frame parameters, and its small steps.
//
// One frame: LP analysis of the 240-sample window, LSP quantisation and
// the two subframe filters, the weighted speech and its open-loop lag;
// then per subframe the closed-loop lag, the pitch gain, the codebook
// pulses, both gains quantised together, and the excitation that the next
// subframe's pitch search reads back.
#include "media/g729a/g729a_encoder.h"
#include <cstring>
#include "media/g729a/g729a.h"
#include "media/g729a/g729a_codebook.h"
#include "media/g729a/g729a_filters.h"
#include "media/g729a/g729a_gain.h"
#include "media/g729a/g729a_lpc.h"
#include "media/g729a/g729a_lsp.h"
#include "media/g729a/g729a_lsp_quantiser.h"
#include "media/g729a/g729a_operators.h"
#include "media/g729a/g729a_pitch.h"
#include "media/g729a/g729a_tables.h"

namespace {
const int SUBFRAME = 40;
const int16_t PITCH_MIN = 20;
const int16_t PITCH_MAX = 143;
const int16_t WEIGHTING = 24576; // gamma 0.75
const int16_t TILT = 22938;      // 0.7
const int16_t SHARP_MIN = 3277;  // 0.2 in Q14
const int16_t SHARP_MAX = 13017; // 0.8 in Q14
const int16_t TAMED_GAIN = 15564;       // 0.95 in Q14
const int32_t TAMING_LIMIT = 983040000; // 60000 in Q14
} // namespace

void g729a_preprocess_reset() { memset(g729a_current_state->preprocess_memory, 0, sizeof(int16_t) * 6); }

void g729a_preprocess(int16_t samples[], int16_t length)
{
    if (length <= 0)
        return;
    int16_t* m = g729a_current_state->preprocess_memory;
    int16_t y2_hi = m[0], y2_lo = m[1], y1_hi = m[2], y1_lo = m[3], x0 = m[4], x1 = m[5];
    const int16_t* b = g729a_preprocess_b;
    const int16_t* a = g729a_preprocess_a;
    for (int i = 0; i < length; i++) {
        int16_t x2 = x1;
        x1 = x0;
        x0 = samples[i];
        int32_t L = g729a_mult_dpf16(y1_hi, y1_lo, a[1]);
        L = g729a_add32(L, g729a_mult_dpf16(y2_hi, y2_lo, a[2]));
        L = g729a_mac32(L, x0, b[0]);
        L = g729a_mac32(L, x1, b[1]);
        L = g729a_mac32(L, x2, b[2]);
        L = g729a_shift_left32(L, 3);
        samples[i] = g729a_round16(L);
        y2_hi = y1_hi;
        y2_lo = y1_lo;
        g729a_split_dpf(L, y1_hi, y1_lo);
    }
    m[0] = y2_hi;
    m[1] = y2_lo;
    m[2] = y1_hi;
    m[3] = y1_lo;
    m[4] = x0;
    m[5] = x1;
}

void g729a_encoder_reset()
{
    g729a_state& s = *g729a_current_state;
    memset(s.enc_old_speech, 0, sizeof s.enc_old_speech);
    memset(s.enc_old_wsp, 0, G729A_WSP_FRAME * sizeof(int16_t));
    memset(s.enc_old_exc, 0, G729A_EXC_FRAME * sizeof(int16_t));
    memset(s.enc_wsp_memory, 0, sizeof s.enc_wsp_memory);
    memset(s.enc_target_memory, 0, sizeof s.enc_target_memory);
    memset(s.enc_zero_memory, 0, sizeof s.enc_zero_memory);
    s.enc_sharpening = SHARP_MIN;
    // The block reset has just set enc_prev_lsp to the initial vector.
    memcpy(s.enc_prev_lsp_q, s.enc_prev_lsp, sizeof s.enc_prev_lsp_q);
    g729a_lsp_encoder_reset();
    g729a_taming_reset();
}

int16_t g729a_encode_lag(int16_t lag, int16_t fraction, int16_t* lag_min, int16_t* lag_max, int16_t pitch_min,
                         int16_t pitch_max, int16_t subframe_start)
{
    if (subframe_start != 0)
        return static_cast<int16_t>(3 * (lag - *lag_min) + 2 + fraction);
    int16_t index = lag <= 85 ? static_cast<int16_t>(3 * lag - 58 + fraction) : static_cast<int16_t>(lag + 112);
    // The second subframe searches 10 lags around this one.
    *lag_min = static_cast<int16_t>(lag - 5);
    if (*lag_min < pitch_min)
        *lag_min = pitch_min;
    *lag_max = static_cast<int16_t>(*lag_min + 9);
    if (*lag_max > pitch_max) {
        *lag_max = pitch_max;
        *lag_min = static_cast<int16_t>(pitch_max - 9);
    }
    return index;
}

int16_t g729a_pitch_parity(int16_t index)
{
    int sum = 1;
    for (int bit = 2; bit <= 7; bit++)
        sum += (index >> bit) & 1;
    return static_cast<int16_t>(sum & 1);
}

// Mantissa and exponent of 1 + Σ 2·a·b, normalised.
static int16_t normalised_sum(const int16_t* a, const int16_t* b, int16_t* shift)
{
    int32_t L = 1;
    for (int n = 0; n < SUBFRAME; n++)
        L = g729a_mac32(L, a[n], b[n]);
    *shift = g729a_norm32(L);
    return g729a_round16(g729a_shift_left32(L, *shift));
}

void g729a_gain_correlations(const int16_t target[40], const int16_t y1[40], const int16_t y2[40], int16_t coeff[5],
                             int16_t coeff_exp[5])
{
    int16_t y2s[SUBFRAME]; // Q12 to Q9
    for (int n = 0; n < SUBFRAME; n++)
        y2s[n] = static_cast<int16_t>(y2[n] >> 3);
    int16_t s;
    coeff[2] = normalised_sum(y2s, y2s, &s);
    coeff_exp[2] = g729a_add16(s, 3);
    coeff[3] = g729a_negate16(normalised_sum(target, y2s, &s));
    coeff_exp[3] = g729a_sub16(s, 7);
    coeff[4] = normalised_sum(y1, y2s, &s);
    coeff_exp[4] = g729a_sub16(s, 7);
}

void g729a_taming_reset()
{
    for (int32_t& e : g729a_current_state->enc_taming_error)
        e = 16384;
}

int16_t g729a_taming_test(int16_t lag, int16_t fraction)
{
    const int32_t* error = g729a_current_state->enc_taming_error;
    int t = fraction > 0 ? lag + 1 : lag;
    int from = g729a_taming_zone[t - 50 > 0 ? t - 50 : 0];
    int to = g729a_taming_zone[t + 8];
    int32_t worst = -1;
    for (int z = to; z >= from; z--)
        if (g729a_sub32(error[z], worst) > 0)
            worst = error[z];
    return worst > TAMING_LIMIT ? 1 : 0;
}

// 1 + 2·error·gain, the error amplified by one pass through the predictor.
static int32_t amplified(int32_t error, int16_t gain)
{
    int16_t hi, lo;
    g729a_split_dpf(error, hi, lo);
    int32_t L = g729a_shift_left32(g729a_mult_dpf16(hi, lo, gain), 1);
    return g729a_add32(L, 16384);
}

void g729a_taming_update(int16_t pitch_gain, int16_t lag)
{
    int32_t* error = g729a_current_state->enc_taming_error;
    int32_t worst = -1;
    if (lag < SUBFRAME) {
        // A lag shorter than the subframe passes the error through twice.
        int32_t e = amplified(error[0], pitch_gain);
        if (g729a_sub32(e, worst) > 0)
            worst = e;
        e = amplified(e, pitch_gain);
        if (g729a_sub32(e, worst) > 0)
            worst = e;
    } else {
        for (int z = g729a_taming_zone[lag - SUBFRAME]; z <= g729a_taming_zone[lag - 1]; z++) {
            int32_t e = amplified(error[z], pitch_gain);
            if (g729a_sub32(e, worst) > 0)
                worst = e;
        }
    }
    error[3] = error[2];
    error[2] = error[1];
    error[1] = error[0];
    error[0] = worst;
}

// high16(2·(2·v·g)) and high16(4·(2·v·g)): a filtered vector times its
// gain, back in the target's format (pitch gain Q14, code gain Q1).
static int16_t scaled(int16_t v, int16_t gain, int16_t shift)
{
    return g729a_high16(g729a_shift_left32(g729a_mult32(v, gain), shift));
}

static void encode_subframe(int k, const int16_t Ap[11], int16_t lag_range[2], int16_t parameters[11])
{
    g729a_state& s = *g729a_current_state;
    const int start = SUBFRAME * k;
    int16_t* exc = s.enc_old_exc + G729A_EXC_FRAME + start;

    // Impulse response of the weighted synthesis filter, from rest.
    int16_t h[SUBFRAME] = {};
    int16_t rest[10] = {};
    h[0] = 4096;
    g729a_synthesis_filter(Ap, h, h, SUBFRAME, rest, false);

    // Target: the residual (still in exc) through the weighted filter.
    int16_t x[SUBFRAME];
    g729a_synthesis_filter(Ap, exc, x, SUBFRAME, s.enc_target_memory, false);

    int16_t fraction;
    int16_t lag = g729a_closed_loop_pitch(exc, x, h, SUBFRAME, lag_range[0], lag_range[1],
                                          static_cast<int16_t>(start), &fraction);
    int16_t index = g729a_encode_lag(lag, fraction, &lag_range[0], &lag_range[1], PITCH_MIN, PITCH_MAX,
                                     static_cast<int16_t>(start));
    int16_t* p = parameters + (k == 0 ? 2 : 7);
    *p++ = index;
    if (k == 0)
        *p++ = g729a_pitch_parity(index);

    // The adaptive vector filtered, and its gain.
    int16_t y1[SUBFRAME];
    g729a_synthesis_filter(Ap, exc, y1, SUBFRAME, s.enc_zero_memory, false);
    int16_t terms[4];
    int16_t gp = g729a_pitch_gain(x, y1, terms, SUBFRAME);
    int16_t taming = g729a_taming_test(lag, fraction);
    if (taming == 1 && gp > TAMED_GAIN)
        gp = TAMED_GAIN;

    // What the codebook must still supply.
    int16_t x2[SUBFRAME];
    for (int n = 0; n < SUBFRAME; n++)
        x2[n] = g729a_sub16(x[n], scaled(y1[n], gp, 1));
    int16_t code[SUBFRAME], y2[SUBFRAME], signs;
    *p++ = g729a_codebook_search(x2, h, lag, s.enc_sharpening, code, y2, &signs);
    *p++ = signs;

    int16_t coeff[5], coeff_exp[5];
    coeff[0] = terms[0];
    coeff_exp[0] = g729a_negate16(terms[1]);
    coeff[1] = g729a_negate16(terms[2]);
    coeff_exp[1] = g729a_negate16(g729a_add16(terms[3], 1));
    g729a_gain_correlations(x, y1, y2, coeff, coeff_exp);
    int16_t gc;
    *p = g729a_quantise_gains(code, coeff, coeff_exp, SUBFRAME, &gp, &gc, taming);

    s.enc_sharpening = gp;
    if (s.enc_sharpening > SHARP_MAX)
        s.enc_sharpening = SHARP_MAX;
    if (s.enc_sharpening < SHARP_MIN)
        s.enc_sharpening = SHARP_MIN;

    // The excitation the decoder will build, for the next pitch search.
    for (int n = 0; n < SUBFRAME; n++) {
        int32_t L = g729a_mult32(exc[n], gp);
        L = g729a_mac32(L, code[n], gc);
        exc[n] = g729a_round16(g729a_shift_left32(L, 1));
    }
    g729a_taming_update(gp, lag);

    // The weighted filter's memory as the decoded subframe leaves it.
    for (int j = 0; j < 10; j++) {
        int n = 30 + j;
        s.enc_target_memory[j] = g729a_sub16(x[n], g729a_add16(scaled(y1[n], gp, 1), scaled(y2[n], gc, 2)));
    }
}

void g729a_encode(int16_t parameters[11])
{
    g729a_state& s = *g729a_current_state;
    const int16_t* speech = s.enc_old_speech + G729A_SPEECH_FRAME;
    int16_t* wsp = s.enc_old_wsp + G729A_WSP_FRAME;
    int16_t* exc = s.enc_old_exc + G729A_EXC_FRAME;

    // LP analysis, then the quantised filters of both subframes.
    int16_t r_h[11], r_l[11], A[11], rc[10], lsp[10], lsp_q[10];
    g729a_autocorrelation(s.enc_old_speech, r_h, r_l);
    g729a_apply_lag_window(10, r_h, r_l);
    g729a_levinson_durbin(r_h, r_l, A, rc);
    g729a_lpc_to_lsp(A, lsp, s.enc_prev_lsp);
    g729a_quantise_lsp(lsp, lsp_q, parameters);
    int16_t Aq[22], Ap[22];
    g729a_interpolate_lpc(s.enc_prev_lsp_q, lsp_q, Aq);
    for (int k = 0; k < 2; k++)
        g729a_weight_lpc(Aq + 11 * k, WEIGHTING, 10, Ap + 11 * k);
    memcpy(s.enc_prev_lsp, lsp, sizeof lsp);
    memcpy(s.enc_prev_lsp_q, lsp_q, sizeof lsp_q);

    // The LP residual, and the weighted speech the open-loop lag is found on.
    for (int k = 0; k < 2; k++)
        g729a_residual_filter(Aq + 11 * k, speech + SUBFRAME * k, exc + SUBFRAME * k, SUBFRAME);
    for (int k = 0; k < 2; k++) {
        const int16_t* ap = Ap + 11 * k;
        int16_t ap1[11];
        ap1[0] = 4096;
        for (int i = 1; i <= 10; i++)
            ap1[i] = g729a_sub16(ap[i], g729a_mult16(ap[i - 1], TILT));
        g729a_synthesis_filter(ap1, exc + SUBFRAME * k, wsp + SUBFRAME * k, SUBFRAME, s.enc_wsp_memory, true);
    }
    int16_t open_loop = g729a_open_loop_pitch(wsp, PITCH_MAX, 80);
    int16_t range[2];
    range[0] = static_cast<int16_t>(open_loop - 3);
    if (range[0] < PITCH_MIN)
        range[0] = PITCH_MIN;
    range[1] = static_cast<int16_t>(range[0] + 6);
    if (range[1] > PITCH_MAX) {
        range[1] = PITCH_MAX;
        range[0] = PITCH_MAX - 6;
    }

    for (int k = 0; k < 2; k++)
        encode_subframe(k, Ap + 11 * k, range, parameters);

    memmove(s.enc_old_speech, s.enc_old_speech + 80, 160 * sizeof(int16_t));
    memmove(s.enc_old_wsp, s.enc_old_wsp + 80, G729A_WSP_FRAME * sizeof(int16_t));
    memmove(s.enc_old_exc, s.enc_old_exc + 80, G729A_EXC_FRAME * sizeof(int16_t));
}
