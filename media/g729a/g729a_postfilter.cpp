// Post-filter and post-processing, in the standard's fixed-point steps.
#include "media/g729a/g729a_postfilter.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include "media/g729a/g729a.h"
#include "media/g729a/g729a_filters.h"
#include "media/g729a/g729a_lsp.h"
#include "media/g729a/g729a_operators.h"
#include "media/g729a/g729a_tables.h"

namespace {
const int16_t GAMMA2 = 18022; // numerator weighting 0.55
const int16_t GAMMA1 = 22938; // denominator weighting 0.70
const int16_t MU = 26214;     // tilt factor 0.8
// AGC smoothing in Q15: 29491 / 32768 is 0.9 and 3276 / 32768 is 0.1, so a constant target is
// approached by a tenth of the distance per sample.
const int16_t AGC_FACTOR = 29491;
const int16_t AGC_COMPLEMENT = 3276;
const int IMPULSE = 22;
const int PITCH_MAX = 143;
const int SUBFRAME = 40;

// Σ 2·x[i]·y[i] from L by the saturating chain.
int32_t mac_sum(int32_t L, const int16_t* x, const int16_t* y, int count)
{
    // The largest magnitudes bound every term: most sums settle at once.
    int mx = 0, my = 0;
    for (int i = 0; i < count; i++) {
        mx = std::max(mx, std::abs(int(x[i])));
        my = std::max(my, std::abs(int(y[i])));
    }
    // With 40 terms and magnitudes up to 5000 the bound is 2 · 40 · 25000000 = 2000000000, which
    // fits, so 32-bit arithmetic gives the chain's result.
    if ((L < 0 ? -int64_t(L) : L) + 2 * int64_t(count) * mx * my <= G729A_MAX32) {
        int32_t dot = 0;
        for (int i = 0; i < count; i++)
            dot += int32_t(x[i]) * y[i];
        return L + 2 * dot;
    }
    int64_t s = L, bound = L < 0 ? -int64_t(L) : L;
    for (int i = 0; i < count; i++) {
        int64_t t = 2 * int64_t(x[i]) * y[i];
        s += t;
        bound += t < 0 ? -t : t;
    }
    // bound adds the absolute terms, so if it fits, no partial sum can have saturated and the
    // order of additions does not matter.
    if (bound <= G729A_MAX32)
        return static_cast<int32_t>(s);
    // L still holds the starting value here; the chain must be replayed term by term because
    // saturation depends on the order.
    for (int i = 0; i < count; i++)
        L = g729a_mac32(L, x[i], y[i]);
    return L;
}
} // namespace

// Works on the current block, which must be set. The tilt memory and the past gain keep their
// values.
void g729a_postfilter_reset()
{
    g729a_state& s = *g729a_current_state;
    memset(s.pst_residual, 0, sizeof s.pst_residual);
    memset(s.pst_scaled_residual, 0, sizeof s.pst_scaled_residual);
    memset(s.pst_syn_memory, 0, sizeof s.pst_syn_memory);
}

void g729a_pitch_postfilter(const int16_t residual[], const int16_t scaled[], int16_t lag_low, int16_t lag_high,
                            int16_t length, int16_t output[])
{
    // When twice the energy of the current samples and of all the delayed
    // ones each fit 32 bits with the 1 added, no partial sum of a
    // correlation or energy can leave 32 bits: plain sums are the chain's.
    int64_t current = 0, past = 0;
    for (int i = 0; i < length; i++)
        current += int32_t(scaled[i]) * scaled[i];
    // The range is the union of all delayed windows, from -lag_high up to length - 1 - lag_low;
    // for lags below length it includes samples of the current subframe.
    for (int i = -lag_high; i < length - lag_low; i++)
        past += int32_t(scaled[i]) * scaled[i];
    const bool plain = 2 * current + 1 <= G729A_MAX32 && 2 * past + 1 <= G729A_MAX32;
    auto sum = [&](int32_t from, const int16_t* x, const int16_t* y) {
        if (!plain)
            return mac_sum(from, x, y, length);
        int32_t dot = 0;
        for (int i = 0; i < length; i++)
            dot += int32_t(x[i]) * y[i];
        return from + 2 * dot;
    };
    int32_t best = G729A_MIN32;
    int16_t delay = lag_low;
    for (int t = lag_low; t <= lag_high; t++) {
        int32_t c = sum(0, scaled, scaled - t);
        // The strict comparison keeps the smallest delay when correlations are equal.
        if (g729a_sub32(c, best) > 0) {
            best = c;
            delay = static_cast<int16_t>(t);
        }
    }
    // Starting from 1 keeps both energies above zero. On silence best is 0 and both energies are
    // 1, so the threshold test below compares 0 with a positive product and copies the residual.
    int32_t e_delayed = sum(1, scaled - delay, scaled - delay);
    int32_t e_current = sum(1, scaled, scaled);
    if (best < 0)
        best = 0;
    int32_t largest = best;
    if (e_delayed > largest)
        largest = e_delayed;
    if (e_current > largest)
        largest = e_current;
    // One shift for all three values preserves their ratios, which are all that the decisions
    // below use.
    int16_t n = g729a_norm32(largest);
    int16_t c = g729a_round16(g729a_shift_left32(best, n));
    int16_t ed = g729a_round16(g729a_shift_left32(e_delayed, n));
    int16_t ec = g729a_round16(g729a_shift_left32(e_current, n));

    // Below half the prediction gain, no pitch filtering.
    if (2 * int64_t(c) * c < int64_t(ed) * ec) {
        memcpy(output, residual, length * sizeof(int16_t));
        return;
    }
    int16_t g_current, g_delayed;
    // A delayed-sample gain c/ed above 1 is treated as 1, which gives the fixed weights 2/3 and
    // 1/3.
    if (g729a_sub16(c, ed) > 0) {
        g_current = 21845; // 2/3
        g_delayed = 10923; // 1/3
    } else {
        // The delayed weight is (c/4) / (c/4 + ed/2). The shifts keep the sum within 16 bits, and
        // the numerator never exceeds it, as the division needs. With c = ed = 16384 this is 4096
        // / 12288, or 1/3, meeting the fixed weights above.
        c = static_cast<int16_t>(c >> 2);
        ed = static_cast<int16_t>(ed >> 1);
        int16_t s = g729a_add16(c, ed);
        if (s > 0) {
            g_delayed = g729a_divide16(c, s);
            g_current = g729a_sub16(32767, g_delayed);
        } else {
            g_current = 32767;
            g_delayed = 0;
        }
    }
    // A delay shorter than length reads residual samples of this same subframe, so output must be
    // a separate buffer.
    for (int i = 0; i < length; i++)
        output[i] = g729a_add16(g729a_mult16(g_current, residual[i]), g729a_mult16(g_delayed, residual[i - delay]));
}

void g729a_tilt_compensation(int16_t signal[], int16_t factor, int16_t length)
{
    g729a_state& s = *g729a_current_state;
    int16_t last = signal[length - 1];
    // Runs backwards so that signal[i - 1] is still unfiltered when it is read; the last input
    // sample was saved before being overwritten. With factor 16384 (one half) and memory 1000,
    // {100, 200} becomes {-400, 150} and the memory becomes 200.
    for (int i = length - 1; i > 0; i--)
        signal[i] = g729a_sub16(signal[i], g729a_mult16(factor, signal[i - 1]));
    signal[0] = g729a_sub16(signal[0], g729a_mult16(factor, s.pst_tilt_memory));
    s.pst_tilt_memory = last;
}

// Twice the energy of x/4, which leaves headroom in the sum. Samples 0 to 3 count as zero. length
// must not exceed SUBFRAME, the size of q.
static int32_t quarter_energy(const int16_t* x, int length)
{
    int16_t q[SUBFRAME] = {};
    for (int i = 0; i < length; i++)
        q[i] = static_cast<int16_t>(x[i] >> 2);
    return mac_sum(0, q, q, length);
}

void g729a_gain_control(const int16_t input[], int16_t output[], int16_t length)
{
    g729a_state& st = *g729a_current_state;
    if (length > SUBFRAME)
        length = SUBFRAME;
    int32_t s = quarter_energy(output, length);
    // No ratio can be formed without output energy: the samples stay as they are and the smoothing
    // restarts from 0.
    if (s == 0) {
        st.pst_past_gain = 0;
        return;
    }
    // One shift less than full normalisation holds g_out to at most 16384, while g_in is at least
    // 16384, so the division below never has a numerator above its denominator.
    int16_t e_out = g729a_sub16(g729a_norm32(s), 1);
    int16_t g_out = g729a_round16(g729a_shift_left32(s, e_out));
    s = quarter_energy(input, length);
    int16_t g0 = 0;
    if (s != 0) {
        int16_t e_in = g729a_norm32(s);
        int16_t g_in = g729a_round16(g729a_shift_left32(s, e_in));
        int16_t e = g729a_sub16(e_out, e_in);
        // (1 - 0.9) · sqrt(in / out)
        int32_t L = g729a_divide16(g_out, g_in);
        // The ratio out/in goes from Q15 to Q22, then e undoes the different normalisations. Equal
        // energies give 16384, then 2^21, then 2^22 with e = -1, which is 1.0; i ends as 4096, 1.0
        // in Q12, and g0 as 409.
        L = g729a_shift_left32(L, 7);
        L = g729a_shift_right32(L, e);
        L = g729a_inverse_sqrt(L);
        int16_t i = g729a_round16(g729a_shift_left32(L, 9));
        g0 = g729a_mult16(i, AGC_COMPLEMENT);
    }
    int16_t gain = st.pst_past_gain;
    // The gain moves at every sample, so there is no step at subframe borders. Doubling in the
    // product, the shift by 3 and taking the high half amount to output · gain / 4096. With silent
    // input g0 is 0 and the gain decays.
    for (int n = 0; n < length; n++) {
        gain = g729a_add16(g729a_mult16(gain, AGC_FACTOR), g0);
        output[n] = g729a_high16(g729a_shift_left32(g729a_mult32(output[n], gain), 3));
    }
    st.pst_past_gain = gain;
}

// synthesis needs 10 readable and writable samples before it, holding the unfiltered end of the
// previous frame.
void g729a_postfilter(int16_t synthesis[], const int16_t lp_coefficients[22], const int16_t lags[2])
{
    g729a_state& st = *g729a_current_state;
    // Results are collected apart because the second subframe's residual filter and the gain
    // control still need the unfiltered synthesis.
    int16_t filtered[80];
    int16_t* residual = st.pst_residual + G729A_RESIDUAL_FRAME;
    int16_t* scaled = st.pst_scaled_residual + G729A_RESIDUAL_FRAME;
    for (int k = 0; k < 2; k++) {
        const int16_t* a = lp_coefficients + 11 * k;
        int16_t* syn = synthesis + SUBFRAME * k;
        int16_t low = g729a_sub16(lags[k], 3);
        int16_t high = g729a_add16(low, 6);
        // Keeps the search seven delays wide within the stored history: lag 141 gives 138..144,
        // which becomes 137..143.
        if (g729a_sub16(high, PITCH_MAX) > 0) {
            high = PITCH_MAX;
            low = g729a_sub16(high, 6);
        }
        int16_t num[11], den[11];
        g729a_weight_lpc(a, GAMMA2, 10, num);
        g729a_weight_lpc(a, GAMMA1, 10, den);

        g729a_residual_filter(num, syn, residual, SUBFRAME);
        // The quarter-size copy serves only the correlation search; the filtering itself uses the
        // full residual.
        for (int i = 0; i < SUBFRAME; i++)
            scaled[i] = static_cast<int16_t>(residual[i] >> 2);
        int16_t pitched[SUBFRAME];
        g729a_pitch_postfilter(residual, scaled, low, high, SUBFRAME, pitched);

        // Tilt of A(z/g2)/A(z/g1) from its first two autocorrelations.
        int16_t h[IMPULSE];
        // The numerator coefficients followed by zeros, run through the denominator filter from
        // zero memory, give the first 22 samples of the combined impulse response.
        memcpy(h, num, sizeof num);
        memset(h + 11, 0, (IMPULSE - 11) * sizeof(int16_t));
        int16_t zero[10] = {};
        g729a_synthesis_filter(den, h, h, IMPULSE, zero, false);
        int16_t r0 = g729a_high16(mac_sum(0, h, h, IMPULSE));
        int16_t r1 = g729a_high16(mac_sum(0, h, h + 1, IMPULSE - 1));
        int16_t factor = 0;
        // Only a positive first correlation is compensated. With factor 0 the call below leaves
        // the samples alone but still updates the tilt memory for the next subframe.
        if (r1 > 0) {
            r1 = g729a_mult16(r1, MU);
            factor = g729a_divide16(r1, r0);
        }
        g729a_tilt_compensation(pitched, factor, SUBFRAME);

        g729a_synthesis_filter(den, pitched, filtered + SUBFRAME * k, SUBFRAME, st.pst_syn_memory, true);
        g729a_gain_control(syn, filtered + SUBFRAME * k, SUBFRAME);

        // Slides the newest 143 samples into the history for the next subframe; source and
        // destination overlap, hence memmove.
        memmove(st.pst_residual, st.pst_residual + SUBFRAME, PITCH_MAX * sizeof(int16_t));
        memmove(st.pst_scaled_residual, st.pst_scaled_residual + SUBFRAME, PITCH_MAX * sizeof(int16_t));
    }
    // The unfiltered end of this frame is the next frame's history.
    memcpy(synthesis - 10, synthesis + 70, 10 * sizeof(int16_t));
    // Must follow the history copy, which would otherwise save filtered samples.
    memcpy(synthesis, filtered, sizeof filtered);
}

void g729a_postprocess_reset()
{
    memset(g729a_current_state->postprocess_memory, 0, sizeof g729a_current_state->postprocess_memory);
}

// Filters in place and carries its state across calls, so a signal may be split into blocks of any
// count; a count of 0 writes the same state back.
void g729a_postprocess(int16_t signal[], int16_t count)
{
    int16_t* m = g729a_current_state->postprocess_memory;
    // The two past outputs are kept as high and low halves, so the feedback uses more than 16 bits
    // of precision.
    int16_t y2_hi = m[0], y2_lo = m[1], y1_hi = m[2], y1_lo = m[3], x0 = m[4], x1 = m[5];
    const int16_t* b = g729a_postprocess_b;
    const int16_t* a = g729a_postprocess_a;
    for (int i = 0; i < count; i++) {
        int16_t x2 = x1;
        x1 = x0;
        x0 = signal[i];
        // The two feedback products and the first input term cannot leave
        // 32 bits (|y| < 2^31, the coefficients below 2 in Q13); only the
        // last two additions can, and then the chain runs.
        int64_t L = 2 * (int64_t(y1_hi) * a[1] + ((int32_t(y1_lo) * a[1]) >> 15)) +
                    2 * (int64_t(y2_hi) * a[2] + ((int32_t(y2_lo) * a[2]) >> 15)) + 2 * int64_t(x0) * b[0];
        int64_t with_x1 = L + 2 * int64_t(x1) * b[1];
        int64_t with_x2 = with_x1 + 2 * int64_t(x2) * b[2];
        int32_t sum;
        // Both sums are checked because the chain would already clip after the x1 term, even if
        // the x2 term brought the total back into range.
        if (with_x1 >= G729A_MIN32 && with_x1 <= G729A_MAX32 && with_x2 >= G729A_MIN32 && with_x2 <= G729A_MAX32) {
            sum = static_cast<int32_t>(with_x2);
        } else {
            sum = g729a_mac32(static_cast<int32_t>(L), x1, b[1]);
            sum = g729a_mac32(sum, x2, b[2]);
        }
        // y is stored for feedback before the doubling, so the gain of 2 stays outside the
        // recursion.
        int32_t y = g729a_shift_left32(sum, 2);
        signal[i] = g729a_round16(g729a_shift_left32(y, 1));
        y2_hi = y1_hi;
        y2_lo = y1_lo;
        g729a_split_dpf(y, y1_hi, y1_lo);
    }
    m[0] = y2_hi;
    m[1] = y2_lo;
    m[2] = y1_hi;
    m[3] = y1_lo;
    m[4] = x0;
    m[5] = x1;
}
