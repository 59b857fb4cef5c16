// The encoder's own steps as tables: lag coding and parity, taming, the
// gain correlations, pre-processing; then whole frames of silence and the
// reset of the encoder's fields.
#include "media/g729a/g729a_encoder.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "media/g729a/g729a.h"
#include "media/g729a/g729a_operators.h"
#include "media/g729a/g729a_tables.h"

namespace {

TEST(G729aEncoder, LagIndices)
{
    static const struct {
        int lag, fraction, index, next_min, next_max;
    } first[] = {
        {20, -1, 1, 20, 29},  {20, 0, 2, 20, 29},     {21, 1, 6, 20, 29},   {84, 1, 195, 79, 88},
        {85, 0, 197, 80, 89}, {86, 0, 198, 81, 90},   {141, 0, 253, 134, 143}, {143, 0, 255, 134, 143},
        {60, -1, 121, 55, 64},
    };
    for (const auto& r : first) {
        SCOPED_TRACE(std::to_string(r.lag) + "/" + std::to_string(r.fraction));
        int16_t lag_min = 0, lag_max = 0;
        EXPECT_EQ(g729a_encode_lag(static_cast<int16_t>(r.lag), static_cast<int16_t>(r.fraction), &lag_min,
                                   &lag_max, 20, 143, 0),
                  r.index);
        EXPECT_EQ(lag_min, r.next_min);
        EXPECT_EQ(lag_max, r.next_max);
    }
    // The second subframe counts in thirds from the range's start, which
    // it leaves alone.
    static const struct {
        int lag, fraction, lag_min, index;
    } second[] = {{20, -1, 20, 1}, {20, 0, 20, 2}, {29, 1, 20, 30}, {134, 0, 134, 2}, {143, 1, 134, 30}};
    for (const auto& r : second) {
        SCOPED_TRACE(r.lag);
        int16_t lag_min = static_cast<int16_t>(r.lag_min), lag_max = static_cast<int16_t>(r.lag_min + 9);
        EXPECT_EQ(g729a_encode_lag(static_cast<int16_t>(r.lag), static_cast<int16_t>(r.fraction), &lag_min,
                                   &lag_max, 20, 143, 40),
                  r.index);
        EXPECT_EQ(lag_min, r.lag_min);
    }
}

TEST(G729aEncoder, ParityOfTheSixHighBits)
{
    static const struct {
        int index, parity;
    } rows[] = {{0, 1}, {3, 1}, {4, 0}, {255, 1}, {252, 1}, {12, 1}, {128, 0}, {197, 0}};
    for (const auto& r : rows)
        EXPECT_EQ(g729a_pitch_parity(static_cast<int16_t>(r.index)), r.parity) << r.index;
}

TEST(G729aEncoder, TamingFromResetToTheLimit)
{
    static g729a_state block;
    g729a_state_reset(block);
    for (int lag = 20; lag <= 143; lag++)
        for (int fraction = -1; fraction <= 1; fraction++)
            ASSERT_EQ(g729a_taming_test(static_cast<int16_t>(lag), static_cast<int16_t>(fraction)), 0) << lag;

    // Each update puts 1 + gain · (the worst error the lag reaches) in front,
    // Q14; a lag below 40 passes through the predictor twice.
    g729a_taming_update(16384, 60);
    EXPECT_EQ(block.enc_taming_error[0], 32768);
    EXPECT_EQ(block.enc_taming_error[1], 16384);
    g729a_taming_update(16384, 30);
    EXPECT_EQ(block.enc_taming_error[0], 16384 + 32768 + 16384);
    EXPECT_EQ(block.enc_taming_error[1], 32768);

    // A gain of 1.2 on a short lag builds up past 60000 (Q14): from then on
    // the lags reaching the newest zone are tamed, the long ones not yet.
    int updates = 0;
    while (g729a_taming_test(30, 0) == 0 && updates < 100) {
        g729a_taming_update(19661, 30);
        updates++;
    }
    EXPECT_LT(updates, 100);
    EXPECT_GT(block.enc_taming_error[0], 983040000);
    EXPECT_LE(block.enc_taming_error[1], 983040000);
    double e = block.enc_taming_error[1] / 16384.0, g = 19661 / 16384.0;
    EXPECT_NEAR(block.enc_taming_error[0] / 16384.0, 1 + g + g * g * e, 1 + g + g * g * e * 1e-3);
    EXPECT_EQ(g729a_taming_test(30, 1), 1);
    // A lag whose zones lie behind the newest one (zone 0 covers lags up to
    // about 40 back, t - 50 .. t + 8).
    EXPECT_EQ(g729a_taming_test(143, 0), 0);

    g729a_taming_reset();
    for (int32_t v : block.enc_taming_error)
        EXPECT_EQ(v, 16384);
}

// Mantissa · 2^-exponent of each term against the same sum in doubles:
// 1 + 2·sum over y2 in Q9, the first in units of 2^19, the cross terms of
// 2^9 (the scales the quantiser's alignment expects).
TEST(G729aEncoder, GainCorrelations)
{
    std::mt19937 rng(8);
    std::normal_distribution<double> noise(0, 1);
    auto clip = [](double v) { return static_cast<int16_t>(std::max(-32000.0, std::min(32000.0, v))); };
    int checked = 0;
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(round);
        double scale = std::pow(10.0, (rng() % 25) / 10.0);
        int16_t x[40], y1[40], y2[40];
        for (int n = 0; n < 40; n++) {
            x[n] = clip(100 * scale * noise(rng));
            y1[n] = clip(200 * scale * noise(rng));
            y2[n] = clip(0.6 * x[n] + 250 * scale * noise(rng));
        }
        int16_t coeff[5] = {}, coeff_exp[5] = {};
        g729a_gain_correlations(x, y1, y2, coeff, coeff_exp);
        double yy = 1, xy = 1, y12 = 1, widest = 0;
        for (int n = 0; n < 40; n++) {
            double q9 = y2[n] >> 3;
            yy += 2 * q9 * q9;
            xy += 2 * x[n] * q9;
            y12 += 2 * y1[n] * q9;
            widest = std::max(widest, std::max(yy, std::max(std::fabs(xy), std::fabs(y12))));
        }
        if (widest > 2147483647.0)
            continue; // saturated on the way: the case below
        const double want[5] = {0, 0, yy / (1 << 19), -xy / (1 << 9), y12 / (1 << 9)};
        for (int k = 2; k < 5; k++) {
            double got = coeff[k] * std::pow(2.0, -coeff_exp[k]);
            EXPECT_NEAR(got, want[k], std::fabs(want[k]) / 8192) << k;
            EXPECT_GE(std::abs(coeff[k]), 16383) << k; // normalised
        }
        checked++;
    }
    EXPECT_GT(checked, 250);
    // A correlation beyond 32 bits saturates: the largest mantissa, no shift.
    int16_t x[40], y[40], coeff[5], coeff_exp[5];
    for (int n = 0; n < 40; n++) {
        x[n] = 32000;
        y[n] = 32000;
    }
    g729a_gain_correlations(x, y, y, coeff, coeff_exp);
    EXPECT_EQ(coeff[3], -32767);
    EXPECT_EQ(coeff_exp[3], -7);
    EXPECT_EQ(coeff[4], 32767);
    EXPECT_EQ(coeff_exp[4], -7);
}

TEST(G729aEncoder, PreprocessingRemovesDcAndHalves)
{
    static g729a_state block;
    g729a_state_reset(block);
    // A constant: the double zero at DC takes it to 0.
    std::vector<int16_t> dc(4000, 8000);
    g729a_preprocess(dc.data(), static_cast<int16_t>(dc.size() / 2));
    g729a_preprocess(dc.data() + 2000, 2000);
    EXPECT_NE(dc[0], 0);
    for (size_t i = 3200; i < dc.size(); i++)
        ASSERT_EQ(dc[i], 0) << i;
    // Length 0 changes neither the samples nor the memory.
    int16_t memory[6];
    memcpy(memory, block.preprocess_memory, sizeof memory);
    int16_t one = 1234;
    g729a_preprocess(&one, 0);
    EXPECT_EQ(one, 1234);
    EXPECT_EQ(memcmp(memory, block.preprocess_memory, sizeof memory), 0);
    // Well above the cut-off a tone comes out at about half its amplitude
    // (0.487 at 1 kHz from the coefficients).
    g729a_preprocess_reset();
    std::vector<int16_t> tone(1600);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = static_cast<int16_t>(20000 * std::sin(2 * M_PI * 1000 * i / 8000.0));
    g729a_preprocess(tone.data(), static_cast<int16_t>(tone.size()));
    int peak = 0;
    for (size_t i = 800; i < tone.size(); i++)
        peak = std::max(peak, std::abs(int(tone[i])));
    EXPECT_NEAR(peak, 20000 * 0.487, 100);
}

// Silence: the LSPs of the unit filter, the open-loop lag 20, then the
// closed-loop lag 20 (index 2, ties keep the smallest) and zero targets
// (pulse index 0 with all signs positive).
TEST(G729aEncoder, SilenceFrames)
{
    static g729a_state block;
    g729a_state_reset(block);
    for (int frame = 0; frame < 5; frame++) {
        SCOPED_TRACE(frame);
        g729a_current_state = &block;
        memset(block.enc_old_speech + G729A_SPEECH_NEW, 0, 80 * sizeof(int16_t));
        g729a_preprocess(block.enc_old_speech + G729A_SPEECH_NEW, 80);
        g729a_encode(block.enc_params);
        const int16_t* p = block.enc_params;
        EXPECT_EQ(p[2], 2);
        EXPECT_EQ(p[3], 1);
        EXPECT_EQ(p[7], 2);
        EXPECT_EQ(p[4], 0);
        EXPECT_EQ(p[5], 15);
        EXPECT_EQ(p[8], 0);
        EXPECT_EQ(p[9], 15);
    }
    EXPECT_EQ(block.enc_sharpening, 3277);
}

TEST(G729aEncoder, ResetStartsTheEncoderAgain)
{
    static g729a_state block;
    g729a_state_reset(block);
    std::mt19937 rng(2);
    for (int frame = 0; frame < 20; frame++) {
        g729a_current_state = &block;
        for (int i = 0; i < 80; i++)
            block.enc_old_speech[G729A_SPEECH_NEW + i] = static_cast<int16_t>(static_cast<int>(rng() % 20001) - 10000);
        g729a_preprocess(block.enc_old_speech + G729A_SPEECH_NEW, 80);
        g729a_encode(block.enc_params);
    }
    static g729a_state fresh;
    g729a_state_reset(fresh);
    g729a_current_state = &block;
    // The block reset's own values first, then the encoder's.
    memcpy(block.enc_prev_lsp, fresh.enc_prev_lsp, sizeof block.enc_prev_lsp);
    g729a_encoder_reset();
    EXPECT_EQ(memcmp(block.enc_old_speech, fresh.enc_old_speech, sizeof fresh.enc_old_speech), 0);
    EXPECT_EQ(memcmp(block.enc_old_wsp, fresh.enc_old_wsp, 143 * sizeof(int16_t)), 0);
    EXPECT_EQ(memcmp(block.enc_old_exc, fresh.enc_old_exc, 154 * sizeof(int16_t)), 0);
    EXPECT_EQ(memcmp(block.enc_prev_lsp_q, fresh.enc_prev_lsp, sizeof fresh.enc_prev_lsp), 0);
    EXPECT_EQ(memcmp(block.enc_lsf_history, fresh.enc_lsf_history, sizeof fresh.enc_lsf_history), 0);
    EXPECT_EQ(memcmp(block.enc_taming_error, fresh.enc_taming_error, sizeof fresh.enc_taming_error), 0);
    EXPECT_EQ(memcmp(block.enc_target_memory, fresh.enc_target_memory, sizeof fresh.enc_target_memory), 0);
    EXPECT_EQ(memcmp(block.enc_wsp_memory, fresh.enc_wsp_memory, sizeof fresh.enc_wsp_memory), 0);
    EXPECT_EQ(block.enc_sharpening, 3277);
}

} // namespace
