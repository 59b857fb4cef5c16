// Pitch analysis: the open-loop estimate on periodic and silent frames,
// the closed-loop fractions, the in-place repetition of short lags and
// the pitch gain's limits.
#include "media/g729a/g729a_pitch.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

#include "media/g729a/g729a_operators.h"
#include "media/g729a/g729a_tables.h"

namespace {

// 143 samples of history and an 80-sample frame of a train of smooth
// bumps (seven samples wide, so every second sample sees each bump).
std::vector<int16_t> pulses(int period, int amplitude)
{
    std::vector<int16_t> v(223, 0);
    for (int i = 0; i < 223; i++) {
        int phase = i % period;
        if (phase < 7)
            v[i] = static_cast<int16_t>(amplitude * 0.5 * (1 - std::cos(2 * M_PI * (phase + 1) / 8)));
    }
    return v;
}

TEST(G729aPitch, OpenLoopLags)
{
    std::vector<int16_t> silent(223, 0);
    EXPECT_EQ(g729a_open_loop_pitch(silent.data() + 143, 143, 80), 20);
    static const struct {
        int period, amplitude, want;
    } rows[] = {{25, 8000, 25}, {37, 8000, 37}, {50, 8000, 50}, {64, 300, 64}, {90, 8000, 90}, {100, 20000, 100}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.period);
        std::vector<int16_t> v = pulses(r.period, r.amplitude);
        int16_t lag = g729a_open_loop_pitch(v.data() + 143, 143, 80);
        // A multiple of the period may win only by the multiples rule,
        // which favours the shorter lag: never a longer one here.
        EXPECT_EQ(lag, r.want);
    }
    // Full scale everywhere: the energy overflows and the copy is scaled
    // down; the lag is still found.
    std::vector<int16_t> loud(223);
    for (int i = 0; i < 223; i++)
        loud[i] = static_cast<int16_t>(i % 45 < 22 ? 32767 : -32768);
    EXPECT_EQ(g729a_open_loop_pitch(loud.data() + 143, 143, 80), 45);
}

TEST(G729aPitch, ShortLagsRepeatWhatTheCallWrote)
{
    int16_t buffer[154 + 40];
    for (int i = 0; i < 154; i++)
        buffer[i] = static_cast<int16_t>(1000 * std::sin(i * 0.7) + (i % 20 == 0 ? 9000 : 0));
    memset(buffer + 154, 0, 40 * sizeof(int16_t));
    int16_t snapshot[154 + 40];
    memcpy(snapshot, buffer, sizeof buffer);
    g729a_long_term_predict(buffer + 154, 20, 0, 40);
    // From n = 10 on the filter reaches samples of this call; computed from
    // the untouched buffer the vector differs.
    int16_t other[154 + 40];
    memcpy(other, snapshot, sizeof other);
    int16_t copy[154 + 40];
    memcpy(copy, snapshot, sizeof copy);
    for (int n = 0; n < 40; n++) {
        int16_t one[154 + 40];
        memcpy(one, copy, sizeof one);
        g729a_long_term_predict(one + 154 + n, 20, 0, 1);
        other[154 + n] = one[154 + n];
    }
    EXPECT_EQ(memcmp(buffer + 154, other + 154, 10 * sizeof(int16_t)), 0);
    EXPECT_NE(memcmp(buffer + 154 + 10, other + 154 + 10, 30 * sizeof(int16_t)), 0);
    // An integer lag reproduces the past (the filter's phase-0 taps sum to
    // about one).
    int16_t flat[154 + 40];
    for (int i = 0; i < 154; i++)
        flat[i] = 4000;
    g729a_long_term_predict(flat + 154, 60, 0, 40);
    for (int n = 0; n < 40; n++)
        EXPECT_NEAR(flat[154 + n], 4000, 200) << n;
}

// The prediction's plain sums against the saturating chain written out,
// sample after sample so short lags read what was written: quiet, middle
// and full-scale histories, every fraction, lags on both sides of the
// subframe plus the filter's reach.
TEST(G729aPitch, PredictionEqualsTheSaturatingChain)
{
    std::mt19937 rng(12);
    const int amplitudes[] = {300, 6000, 32767};
    const int lags[] = {19, 20, 39, 40, 49, 50, 51, 85, 143, 144};
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(round);
        const int amplitude = amplitudes[round % 3];
        int16_t history[154 + 40], got[154 + 40], want[154 + 40];
        for (int i = 0; i < 154; i++)
            history[i] = static_cast<int16_t>(static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude);
        for (int i = 154; i < 194; i++)
            history[i] = static_cast<int16_t>(rng());
        const int lag = lags[round % 10];
        const int fraction = static_cast<int>(rng() % 3) - 1;
        memcpy(got, history, sizeof history);
        memcpy(want, history, sizeof history);
        g729a_long_term_predict(got + 154, static_cast<int16_t>(lag), static_cast<int16_t>(fraction), 40);
        int16_t* exc = want + 154;
        int16_t* p = exc - lag;
        int f = -fraction;
        if (f < 0) {
            f = 2;
            p--;
        }
        for (int n = 0; n < 40; n++) {
            int32_t L = 0;
            for (int i = 0; i < 10; i++) {
                L = g729a_mac32(L, p[n - i], g729a_pitch_interp_filter[f + 3 * i]);
                L = g729a_mac32(L, p[n + 1 + i], g729a_pitch_interp_filter[3 - f + 3 * i]);
            }
            exc[n] = g729a_round16(L);
        }
        ASSERT_EQ(memcmp(got, want, sizeof got), 0) << "lag " << lag << " fraction " << fraction;
    }
}

TEST(G729aPitch, ClosedLoopFractions)
{
    // An impulse response of a single tap makes the target correlation the
    // target itself.
    int16_t h[40] = {4096};
    int16_t exc[154 + 40];
    for (int i = 0; i < 154; i++)
        exc[i] = static_cast<int16_t>(3000 * std::sin(i * 2 * M_PI / 47.0));
    // Long lag in the first subframe: fraction 0 and the fraction-0 vector.
    int16_t target[40];
    for (int n = 0; n < 40; n++)
        target[n] = static_cast<int16_t>(3000 * std::sin((154 + n - 94) * 2 * M_PI / 47.0));
    int16_t fraction = 9;
    int16_t work[154 + 40];
    memcpy(work, exc, sizeof exc);
    int16_t lag = g729a_closed_loop_pitch(work + 154, target, h, 40, 90, 96, 0, &fraction);
    EXPECT_GE(lag, 90);
    EXPECT_EQ(fraction, 0);
    int16_t want[154 + 40];
    memcpy(want, exc, sizeof exc);
    g729a_long_term_predict(want + 154, lag, 0, 40);
    EXPECT_EQ(memcmp(work + 154, want + 154, 80), 0);
    // A short lag tries the thirds, and exc holds the vector of the
    // fraction returned.
    for (int16_t start : {int16_t(0), int16_t(40)}) {
        memcpy(work, exc, sizeof exc);
        lag = g729a_closed_loop_pitch(work + 154, target, h, 40, 44, 50, start, &fraction);
        EXPECT_GE(fraction, -1);
        EXPECT_LE(fraction, 1);
        memcpy(want, exc, sizeof exc);
        g729a_long_term_predict(want + 154, lag, fraction, 40);
        EXPECT_EQ(memcmp(work + 154, want + 154, 80), 0) << start;
    }
}

TEST(G729aPitch, GainLimitsAndTerms)
{
    int16_t y[40], x[40], terms[4];
    for (int n = 0; n < 40; n++) {
        y[n] = static_cast<int16_t>(2000 * std::sin(n * 0.3));
        x[n] = static_cast<int16_t>(-y[n]);
    }
    EXPECT_EQ(g729a_pitch_gain(x, y, terms, 40), 0);
    EXPECT_EQ(terms[3], -15);
    memset(x, 0, sizeof x);
    EXPECT_EQ(g729a_pitch_gain(x, y, terms, 40), 0);
    EXPECT_EQ(terms[3], -15);
    for (int n = 0; n < 40; n++)
        x[n] = static_cast<int16_t>(y[n] / 2);
    EXPECT_NEAR(g729a_pitch_gain(x, y, terms, 40), 8192, 40);
    for (int n = 0; n < 40; n++)
        x[n] = static_cast<int16_t>(2 * y[n]);
    EXPECT_EQ(g729a_pitch_gain(x, y, terms, 40), 19661);
    // An energy beyond 32 bits comes from y/4 with the shift reduced by 4.
    for (int n = 0; n < 40; n++) {
        y[n] = n % 2 ? 9000 : -9000;
        x[n] = static_cast<int16_t>(y[n] / 2);
    }
    int16_t g = g729a_pitch_gain(x, y, terms, 40);
    EXPECT_GT(terms[0], 0);
    double energy = 0;
    for (int16_t v : y)
        energy += 2.0 * v * v;
    EXPECT_NEAR(terms[0] * std::pow(2.0, terms[1] - 15) * 65536, energy, energy * 0.01);
    EXPECT_NEAR(g, 8192, 100);
}

} // namespace
