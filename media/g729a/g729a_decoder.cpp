// The frame decoder: LSPs and the two subframe filters, lag, adaptive and
// algebraic vectors, gains, excitation and synthesis. A bad frame repeats
// the last lag and decays the gains with random pulses; a parity error
// repeats the first subframe's lag only.
#include "media/g729a/g729a_decoder.h"
#include <cstring>
#include "media/g729a/g729a.h"
#include "media/g729a/g729a_filters.h"
#include "media/g729a/g729a_gain.h"
#include "media/g729a/g729a_lsp.h"
#include "media/g729a/g729a_lsp_quantiser.h"
#include "media/g729a/g729a_operators.h"
#include "media/g729a/g729a_pitch.h"
#include "media/g729a/g729a_tables.h"

namespace {
// Turns one frame's twelve parameters into 80 output samples, as two 40-sample subframes run in
// sequence. Each subframe writes a lag-predicted vector into the excitation buffer, mixes in the
// pulse vector by the decoded gains, and filters the sum into speech. All memory between calls
// lives in the block g729a_current_state points to, which must be set before a reset, a gain
// decode or a frame decode. Order matters: lag, sharpening and gains each start from what the
// previous subframe left there.
const int SUBFRAME = 40;
const int PITCH_MIN = 20;
const int PITCH_MAX = 143;
const int16_t SHARP_MIN = 3277;  // 0.2 in Q14
const int16_t SHARP_MAX = 13017; // 0.8 in Q14
} // namespace

// Only the history ahead of the frame is cleared, since decoding writes the frame's own part. If
// the very first frame is bad, its subframes use lags 60 and 61, and the zero gains stay zero as
// they decay.
void g729a_decoder_reset()
{
    g729a_state& s = *g729a_current_state;
    memset(s.dec_excitation, 0, G729A_EXC_FRAME * sizeof(int16_t));
    memset(s.dec_syn_memory, 0, sizeof s.dec_syn_memory);
    s.dec_sharpening = SHARP_MIN;
    s.dec_prev_lag = 60;
    s.dec_code_gain = 0;
    s.dec_pitch_gain = 0;
    g729a_lsp_decoder_reset();
}

// The delay is lag + fraction / 3, with fraction -1, 0 or 1. Multiplying by 10923 and dropping 15
// bits divides by 3. In the first subframe index 0 gives 19 and 1, index 196 gives 85 and -1, and
// from 197 on the lags are whole.
void g729a_decode_lag(int16_t index, int16_t lag_min, int16_t lag_max, int16_t subframe_start, int16_t* lag,
                      int16_t* fraction)
{
    if (subframe_start == 0) {
        if (g729a_sub16(index, 197) < 0) {
            *lag = g729a_add16(g729a_mult16(g729a_add16(index, 2), 10923), 19);
            int16_t three = g729a_add16(g729a_add16(*lag, *lag), *lag);
            *fraction = g729a_add16(g729a_sub16(index, three), 58);
        } else {
            *lag = g729a_sub16(index, 112);
            *fraction = 0;
        }
        return;
    }
    // The second index counts thirds from a ten-lag window around the first lag. At the upper
    // limit the window slides down whole: lag 140 gives low 135, high 144, so low becomes 134.
    int16_t low = g729a_sub16(*lag, 5);
    if (low < lag_min)
        low = lag_min;
    int16_t high = g729a_add16(low, 9);
    if (high > lag_max) {
        high = lag_max;
        low = g729a_sub16(high, 9);
    }
    // i runs from -1 to 10 for indices 0 to 31, so the result can lie one outside the limits: with
    // low 134, index 31 gives lag 144, fraction -1.
    int16_t i = g729a_sub16(g729a_mult16(g729a_add16(index, 2), 10923), 1);
    *lag = g729a_add16(i, low);
    int16_t three = g729a_add16(g729a_add16(i, i), i);
    *fraction = g729a_sub16(g729a_sub16(index, 2), three);
}

// Undoes the search's packing: three bits each for pulses 0 to 2, one bit choosing track 3 or 4,
// then three bits for pulse 3. Each pulse has its own remainder modulo 5, so no two share a
// position. 8191 gives 35, 36, 37 and 39.
void g729a_decode_codebook(int16_t signs, int16_t positions, int16_t code[40])
{
    int pos[4];
    int p = positions;
    pos[0] = (p & 7) * 5;
    p >>= 3;
    pos[1] = (p & 7) * 5 + 1;
    p >>= 3;
    pos[2] = (p & 7) * 5 + 2;
    p >>= 3;
    int j = p & 1;
    p >>= 1;
    pos[3] = (p & 7) * 5 + 3 + j;
    memset(code, 0, SUBFRAME * sizeof(int16_t));
    for (int k = 0; k < 4; k++)
        code[pos[k]] = ((signs >> k) & 1) ? 8191 : -8192;
}

// Both gains are read as well as written: a bad frame scales the previous ones by about 0.9 and
// 0.98 and ignores index and code.
void g729a_decode_gains(int16_t index, const int16_t code[], int16_t length, int16_t bad_frame, int16_t* pitch_gain,
                        int16_t* code_gain)
{
    int16_t* history = g729a_current_state->dec_energy_history;
    if (bad_frame != 0) {
        *pitch_gain = g729a_mult16(*pitch_gain, 29491);
        if (g729a_sub16(*pitch_gain, 29491) > 0)
            *pitch_gain = 29491;
        *code_gain = g729a_mult16(*code_gain, 32111);
        g729a_gain_history_conceal(history);
        return;
    }
    int row1 = g729a_gain_unmap1[(index >> 4) & 7];
    int row2 = g729a_gain_unmap2[index & 15];
    *pitch_gain = g729a_add16(g729a_gain_codebook1[row1][0], g729a_gain_codebook2[row2][0]);
    int16_t gcode0, exponent;
    g729a_predict_code_gain(history, code, length, &gcode0, &exponent);
    int32_t correction = g729a_add32(g729a_gain_codebook1[row1][1], g729a_gain_codebook2[row2][1]);
    int16_t t = g729a_low16(g729a_shift_right32(correction, 1));
    // The halved correction (Q12) fits 16 bits and the doubling product restores Q13. Shifting by
    // 4 - exponent and keeping the upper half leaves the code gain in Q1.
    int32_t L = g729a_mult32(t, gcode0);
    *code_gain = g729a_high16(g729a_shift_left32(L, g729a_sub16(4, exponent)));
    // Pushed last, because the prediction above must see the history without this subframe's own
    // correction.
    g729a_gain_history_push(history, correction);
}

void g729a_decode_frame(int16_t parameters[12], int16_t synthesis[80], int16_t lp_coefficients[22], int16_t lags[2])
{
    g729a_state& s = *g729a_current_state;
    int16_t* exc = s.dec_excitation + G729A_EXC_FRAME;
    int16_t bad_frame = parameters[0];

    int16_t lsp[10];
    g729a_decode_lsp(parameters + 1, lsp, bad_frame);
    g729a_interpolate_lpc(s.dec_prev_lsp, lsp, lp_coefficients);
    // Stored only after the interpolation, which needs the previous frame's LSPs.
    memcpy(s.dec_prev_lsp, lsp, sizeof lsp);

    const int16_t* p = parameters + 3;
    // Declared outside the loop because the second subframe decodes its index relative to the
    // first one's lag, even when that was a repeated one.
    int16_t lag = 0, fraction = 0;
    for (int k = 0; k < 2; k++) {
        int start = SUBFRAME * k;
        const int16_t* a = lp_coefficients + 11 * k;
        int16_t index = *p++;
        bool repeat;
        if (k == 0) {
            int16_t parity_error = *p++;
            repeat = g729a_add16(bad_frame, parity_error) != 0;
        } else {
            repeat = bad_frame != 0;
        }
        if (repeat) {
            lag = s.dec_prev_lag;
            fraction = 0;
            // Successive repeats drift up by one: a bad frame after lag 60 uses 60, then 61.
            s.dec_prev_lag = g729a_add16(s.dec_prev_lag, 1);
            if (g729a_sub16(s.dec_prev_lag, PITCH_MAX) > 0)
                s.dec_prev_lag = PITCH_MAX;
        } else {
            g729a_decode_lag(index, PITCH_MIN, PITCH_MAX, static_cast<int16_t>(start), &lag, &fraction);
            s.dec_prev_lag = lag;
        }
        lags[k] = lag;
        g729a_long_term_predict(exc + start, lag, fraction, SUBFRAME);

        // The concealment's pulses: positions first, then signs.
        int16_t* positions = parameters + (k == 0 ? 5 : 9);
        // The drawn values overwrite the caller's parameters, masked to the 13 position and 4 sign
        // bits.
        if (bad_frame != 0) {
            positions[0] = static_cast<int16_t>(g729a_random() & 0x1FFF);
            positions[1] = static_cast<int16_t>(g729a_random() & 0x000F);
        }
        int16_t code[SUBFRAME];
        g729a_decode_codebook(positions[1], positions[0], code);
        p += 2;

        // This is still the previous subframe's pitch gain, limited and doubled from Q14 to Q15;
        // the update waits until the gains are decoded. Working upwards in place lets a lag below
        // 20 echo its own echo.
        int16_t sharp = g729a_shift_left16(s.dec_sharpening, 1);
        if (g729a_sub16(lag, SUBFRAME) < 0)
            for (int n = lag; n < SUBFRAME; n++)
                code[n] = g729a_add16(code[n], g729a_mult16(code[n - lag], sharp));

        int16_t gain_index = *p++;
        g729a_decode_gains(gain_index, code, SUBFRAME, bad_frame, &s.dec_pitch_gain, &s.dec_code_gain);
        s.dec_sharpening = s.dec_pitch_gain;
        if (s.dec_sharpening > SHARP_MAX)
            s.dec_sharpening = SHARP_MAX;
        if (s.dec_sharpening < SHARP_MIN)
            s.dec_sharpening = SHARP_MIN;

        // Both products are in Q15 (Q14 gain, or Q13 code times Q1 gain, each doubled), so one
        // more shift puts the sample in the upper half. A sample of 1000 at gain 16384 stays 1000.
        for (int n = 0; n < SUBFRAME; n++) {
            int32_t L = g729a_mult32(exc[start + n], s.dec_pitch_gain);
            L = g729a_mac32(L, code[n], s.dec_code_gain);
            exc[start + n] = g729a_round16(g729a_shift_left32(L, 1));
        }

        // Cleared just before the trial run so that the test below reflects this filtering alone.
        g729a_overflow = 0;
        g729a_synthesis_filter_with_overflow(a, exc + start, synthesis + start, SUBFRAME, s.dec_syn_memory, false);
        if (g729a_overflow != 0) {
            // Too loud for 16 bits: the whole excitation history drops by 4.
            for (int i = 0; i < 234; i++)
                s.dec_excitation[i] = static_cast<int16_t>(s.dec_excitation[i] >> 2);
            g729a_synthesis_filter(a, exc + start, synthesis + start, SUBFRAME, s.dec_syn_memory, true);
        } else {
            // On this path the last ten outputs become the filter memory for the next subframe.
            memcpy(s.dec_syn_memory, synthesis + start + SUBFRAME - 10, 10 * sizeof(int16_t));
        }
    }
    // Source and destination overlap, hence memmove; the newest samples become the next frame's
    // history.
    memmove(s.dec_excitation, s.dec_excitation + 80, G729A_EXC_FRAME * sizeof(int16_t));
}
