// Gain prediction, the two history updates, and the quantiser in step
// with the decoder's gain decoding.
#include "media/g729a/g729a_gain.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

#include "media/g729a/g729a.h"
#include "media/g729a/g729a_decoder.h"
#include "media/g729a/g729a_tables.h"

namespace {

// Compares gain prediction and the history updates with floating-point dB formulas, then runs the
// quantiser against the decoder's gain decoding. The agreement test keeps separate encoder and
// decoder blocks and switches g729a_current_state before each call, since both sides work on the
// current block's history. Its correlation terms are built in double precision and normalised to
// the 16-bit mantissa and exponent pairs the quantiser expects. The last test forces the case
// where no division is possible.
std::vector<int> v4(const int16_t* h) { return std::vector<int>(h, h + 4); }

TEST(G729aGain, PredictionFromAFreshHistory)
{
    // -14 dB in all four places, four unit pulses: the predicted gain in dB
    // is 127.3 (mean energy) - 10·log10 of the pulses' energy + the MA
    // prediction of -14 dB.
    static const int positions[] = {0, 0x1FFF, 1234};
    // The low four bits of each position also serve as the first codebook argument, so that
    // argument varies too: 0, 15 and 2.
    for (int pos : positions) {
        SCOPED_TRACE(pos);
        int16_t code[40];
        g729a_decode_codebook(static_cast<int16_t>(pos % 16), static_cast<int16_t>(pos), code);
        int16_t history[4] = {-14336, -14336, -14336, -14336};
        int16_t g, e;
        g729a_predict_code_gain(history, code, 40, &g, &e);
        EXPECT_GE(g, 16384);
        double energy = 0;
        // The factor 2 matches the doubling in the fixed-point energy sum. Four pulses of about
        // 8192 make 2^29, or 87.30 dB, so the expected gain is 127.298 - 87.30 - 25.06 = 14.94 dB.
        for (int16_t c : code)
            energy += 2.0 * c * c;
        double db = -10 * std::log10(energy) + 127.298 - 14 * (0.68 + 0.58 + 0.34 + 0.19);
        EXPECT_NEAR(20 * std::log10(g * std::pow(2.0, -e)), db, 0.05);
    }
}

TEST(G729aGain, HistoryUpdates)
{
    // Corrections are Q13, so 8192 is a factor of 1.0 and 0 dB, while doubling or halving it moves
    // the result by 6165, or 6.02 dB.
    static const struct {
        int32_t correction;
        int want; // Q10 dB
    } pushes[] = {{8192, 0}, {16384, 6165}, {4096, -6165}, {1516, -15006}, {41438, 14416}};
    for (const auto& p : pushes) {
        SCOPED_TRACE(p.correction);
        // Four different values show where each entry went: finding 3 in the last place means the
        // oldest, 4, was dropped.
        int16_t h[4] = {1, 2, 3, 4};
        g729a_gain_history_push(h, p.correction);
        EXPECT_NEAR(h[0], p.want, 8);
        EXPECT_NEAR(h[0] / 1024.0, 20 * std::log10(p.correction / 8192.0), 0.01);
        EXPECT_EQ(h[1], 1);
        EXPECT_EQ(h[3], 3);
    }
    // The last case reaches the floor: a mean of -12000 less 4096 is -16096, which is raised to
    // -14336. The first case starts at the floor and must stay there.
    static const struct {
        int16_t in[4];
        int16_t out[4];
    } conceals[] = {
        {{-14336, -14336, -14336, -14336}, {-14336, -14336, -14336, -14336}},
        {{0, 0, 0, 0}, {-4096, 0, 0, 0}},
        {{4096, 2048, -2048, 8192}, {-1024, 4096, 2048, -2048}},
        {{-12000, -12000, -12000, -12000}, {-14336, -12000, -12000, -12000}},
    };
    for (const auto& c : conceals) {
        int16_t h[4];
        memcpy(h, c.in, sizeof h);
        g729a_gain_history_conceal(h);
        EXPECT_EQ(v4(h), v4(c.out));
    }
}

// Correlation terms as the encoder forms them, from a target x, a filtered
// adaptive vector y1 and a filtered code vector y2 (all double here).
void terms_of(const std::vector<double>& x, const std::vector<double>& y1, const std::vector<double>& y2,
              int16_t coeff[5], int16_t exp[5])
{
    auto dot = [](const std::vector<double>& a, const std::vector<double>& b) {
        double s = 0;
        for (size_t i = 0; i < a.size(); i++)
            s += a[i] * b[i];
        return s;
    };
    // These are the coefficients of |x - gp·y1 - gc·y2|² for gp², gp, gc², gc and gp·gc, in that
    // order; |x|² is left out as it depends on neither gain.
    double v[5] = {dot(y1, y1), -2 * dot(x, y1), dot(y2, y2), -2 * dot(x, y2), 2 * dot(y1, y2)};
    for (int k = 0; k < 5; k++) {
        int e = 0;
        double m = v[k];
        // Doubles until the mantissa fills 16 bits: 1000 becomes 32000 with exponent 5. The limit
        // of 40 ends the loop for a zero term, which would never grow.
        while (std::fabs(m) < 16384 && e < 40) {
            m *= 2;
            e++;
        }
        // Large terms are halved instead, which can make the exponent negative.
        while (std::fabs(m) >= 32768) {
            m /= 2;
            e--;
        }
        coeff[k] = static_cast<int16_t>(m);
        exp[k] = static_cast<int16_t>(e);
    }
}

TEST(G729aGain, QuantiserAndDecoderAgree)
{
    // Separate blocks give each side its own energy history, so equality has to come from the
    // index alone.
    static g729a_state encoder, decoder;
    g729a_state_reset(encoder);
    g729a_state_reset(decoder);
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 1);
    int pitch_near = 0;
    for (int sub = 0; sub < 400; sub++) {
        SCOPED_TRACE(sub);
        int16_t code[40];
        g729a_decode_codebook(static_cast<int16_t>(rng() & 15), static_cast<int16_t>(rng() & 0x1FFF), code);
        // Target = gp·y1 + gc·y2 + a little noise.
        double gp = 0.2 + 1.0 * (rng() % 1000) / 1000.0;
        // Spreads the levels over 0 to 59 dB, so the exponents vary widely between subframes.
        double scale = std::pow(10.0, (rng() % 60) / 20.0);
        std::vector<double> y1(40), y2(40), x(40);
        for (int n = 0; n < 40; n++) {
            y1[n] = 200 * noise(rng) * scale;
            y2[n] = 100 * noise(rng) * scale;
            x[n] = gp * y1[n] + 0.8 * y2[n] + 5 * noise(rng) * scale;
        }
        int16_t coeff[5], exp[5];
        terms_of(x, y1, y2, coeff, exp);
        int16_t qp = 0, qc = 0;
        g729a_current_state = &encoder;
        // Every seventh subframe, the first included, is tamed, so both settings meet the same
        // running history.
        int16_t taming = sub % 7 == 0 ? 1 : 0;
        int16_t index = g729a_quantise_gains(code, coeff, exp, 40, &qp, &qc, taming);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 128);
        if (taming) {
            EXPECT_LT(qp, 16383);
        }
        g729a_current_state = &decoder;
        int16_t dp = 0, dc = 0;
        g729a_decode_gains(index, code, 40, 0, &dp, &dc);
        // Asserts stop the test at the first mismatch: once the histories differ, later
        // predictions differ as well and would hide the cause.
        ASSERT_EQ(dp, qp);
        ASSERT_EQ(dc, qc);
        ASSERT_EQ(v4(encoder.enc_energy_history), v4(decoder.dec_energy_history));
        // Counts near hits rather than demanding each one, as the codebook is coarse and a tamed
        // subframe cannot reach the largest targets, which go up to about 1.2.
        pitch_near += std::fabs(qp / 16384.0 - gp) < 0.25;
    }
    // The pitch gain is found, not merely coded.
    EXPECT_GE(pitch_near, 300);
}

// The correlations cancel exactly (4·c0·c2 = c4²): no division, the
// pre-selected rows, and the history pushed once.
TEST(G729aGain, ZeroDenominatorTakesThePreselectedRows)
{
    static g729a_state block;
    g729a_state_reset(block);
    int16_t code[40];
    g729a_decode_codebook(15, 0, code);
    // With the exponents below, c0 and c2 are both 1/64 and c4 is 1/32, so 4·c0·c2 and c4² are
    // both 1/1024. In fixed point both products are 2^29 with exponent 39, so the difference is
    // exactly zero.
    int16_t coeff[5] = {16384, -20000, 16384, -12000, 16384};
    int16_t exp[5] = {20, 21, 20, 22, 19};
    int16_t gp = -1, gc = -1;
    int16_t index = g729a_quantise_gains(code, coeff, exp, 40, &gp, &gc, 0);
    ASSERT_GE(index, 0);
    ASSERT_LT(index, 128);
    // The index holds mapped rows, the first in its upper bits and the second in the lower four,
    // so the inverse tables recover the codebook rows.
    int row1 = g729a_gain_unmap1[index >> 4], row2 = g729a_gain_unmap2[index & 15];
    EXPECT_EQ(gp, g729a_gain_codebook1[row1][0] + g729a_gain_codebook2[row2][0]);
    // Without a search the rows are the window starts, which cannot exceed 4 and 8.
    EXPECT_LT(row1, 5);
    EXPECT_LT(row2, 9);
    EXPECT_NE(block.enc_energy_history[0], -14336);
    // A second push would have moved the new value into this place.
    EXPECT_EQ(block.enc_energy_history[1], -14336);
}

} // namespace
