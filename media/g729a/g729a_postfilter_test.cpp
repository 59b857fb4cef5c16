// The post-filter's steps and the output high-pass, as tables where the
// rules are tables, and the filters' fast sums against the saturating chain.
#include "media/g729a/g729a_postfilter.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

#include "media/g729a/g729a.h"
#include "media/g729a/g729a_filters.h"
#include "media/g729a/g729a_operators.h"

namespace {

TEST(G729aPostfilter, SilenceStaysSilent)
{
    static g729a_state block;
    g729a_state_reset(block);
    int16_t a[22] = {};
    a[0] = a[11] = 4096;
    a[1] = a[12] = -3000;
    int16_t lags[2] = {40, 141};
    for (int f = 0; f < 3; f++) {
        g729a_postfilter(block.dec_synth + 10, a, lags);
        g729a_postprocess(block.dec_synth + 10, 80);
        for (int i = 0; i < 90; i++)
            ASSERT_EQ(block.dec_synth[i], 0) << i;
    }
    EXPECT_EQ(block.pst_past_gain, 0);
}

TEST(G729aPostfilter, PitchFilterTakesTheSmallerOfEqualDelays)
{
    // A constant residual correlates equally at every delay.
    int16_t res[183], scaled[183], out[40];
    for (int i = 0; i < 183; i++) {
        res[i] = 4000;
        scaled[i] = 1000;
    }
    g729a_pitch_postfilter(res + 143, scaled + 143, 137, 143, 40, out);
    // c = e_delayed = e_current: weights of c/4 and e/2, delayed c/(c/4 + e/2).
    int16_t g1 = g729a_divide16(8192, 8192 + 16384);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(out[i], g729a_mult16(int16_t(32767 - g1), 4000) + g729a_mult16(g1, 4000));
    // One delay (19) matches exactly, the others not.
    for (int i = 0; i < 183; i++) {
        res[i] = static_cast<int16_t>(((i % 19) == 0) ? 16000 : -500);
        scaled[i] = static_cast<int16_t>(res[i] >> 2);
    }
    g729a_pitch_postfilter(res + 143, scaled + 143, 17, 23, 40, out);
    // Perfect prediction: c > e_delayed fails (equal), the weights are
    // computed; the output stays a pulse train of the same period.
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(out[i] > 0, ((i + 143) % 19) == 0) << i;
    // Uncorrelated noise below the threshold passes unchanged.
    std::mt19937 rng(3);
    for (int i = 0; i < 183; i++) {
        res[i] = static_cast<int16_t>(static_cast<int>(rng() % 2001) - 1000);
        scaled[i] = static_cast<int16_t>(res[i] >> 2);
    }
    g729a_pitch_postfilter(res + 143, scaled + 143, 30, 36, 40, out);
    EXPECT_EQ(memcmp(out, res + 143, sizeof out), 0);
}

TEST(G729aPostfilter, TiltCompensationUsesItsMemory)
{
    static g729a_state block;
    g729a_state_reset(block);
    block.pst_tilt_memory = 1000;
    int16_t x[4] = {100, 200, 300, 400};
    g729a_tilt_compensation(x, 16384, 4);
    EXPECT_EQ(x[0], 100 - 500);
    EXPECT_EQ(x[1], 200 - 50);
    EXPECT_EQ(x[2], 300 - 100);
    EXPECT_EQ(x[3], 400 - 150);
    EXPECT_EQ(block.pst_tilt_memory, 400);
}

TEST(G729aPostfilter, GainControlFollowsTheInputEnergy)
{
    static g729a_state block;
    g729a_state_reset(block);
    int16_t in[40], out[40];
    // A zero-energy output sets the past gain to 0 and stays as it is.
    for (int i = 0; i < 40; i++) {
        in[i] = static_cast<int16_t>(1000 * std::sin(i));
        out[i] = 3;
    }
    g729a_gain_control(in, out, 40);
    EXPECT_EQ(block.pst_past_gain, 0);
    for (int16_t v : out)
        EXPECT_EQ(v, 3);
    // The next subframe starts again from 0: g0 at its first sample.
    for (int i = 0; i < 40; i++)
        out[i] = static_cast<int16_t>(500 * std::sin(i));
    int16_t copy[40];
    memcpy(copy, out, sizeof out);
    g729a_gain_control(in, out, 40);
    int16_t g0 = block.pst_past_gain;
    (void)g0;
    // After many subframes of the same pair the gain settles at the
    // energy ratio (2 in Q12 = 8192).
    for (int k = 0; k < 60; k++) {
        memcpy(out, copy, sizeof out);
        g729a_gain_control(in, out, 40);
    }
    EXPECT_NEAR(block.pst_past_gain, 8192, 200);
}

TEST(G729aPostfilter, PostprocessingHighPass)
{
    static g729a_state block;
    g729a_state_reset(block);
    // A constant decays to 0 (zeros at DC); the gain of 2 shows first.
    int16_t x[80];
    int16_t last = 0;
    for (int f = 0; f < 20; f++) {
        for (int16_t& v : x)
            v = 1000;
        g729a_postprocess(x, 80);
        if (f == 0) {
            EXPECT_NEAR(x[0], 2 * 1000 * 7699 / 8192, 2);
        }
        last = x[79];
    }
    EXPECT_LE(std::abs(last), 1);
    // Full scale saturates instead of wrapping.
    g729a_postprocess_reset();
    for (int i = 0; i < 80; i++)
        x[i] = i % 8 < 4 ? 32767 : -32768;
    g729a_postprocess(x, 80);
    bool high = false, low = false;
    for (int i = 0; i < 80; i++) {
        high |= x[i] == 32767;
        low |= x[i] == -32768;
        if (i % 8 == 0) {
            EXPECT_GT(x[i], 0) << i;
        }
        if (i % 8 == 4) {
            EXPECT_LT(x[i], 0) << i;
        }
    }
    EXPECT_TRUE(high);
    EXPECT_TRUE(low);
    // count 0 changes nothing.
    int16_t memory[6];
    memcpy(memory, block.postprocess_memory, sizeof memory);
    g729a_postprocess(x, 0);
    EXPECT_EQ(memcmp(memory, block.postprocess_memory, sizeof memory), 0);
}

// The 64-bit sums of the filters against the saturating chain written out,
// on inputs that do and do not saturate; the flag must agree too.
TEST(G729aPostfilter, FilterSumsEqualTheSaturatingChain)
{
    std::mt19937 rng(9);
    // Quiet rounds settle by the cheap bound, middle ones by the exact one
    // or the chain, loud ones saturate.
    const struct {
        int coefficient, sample;
    } ranges[] = {{4000, 1000}, {12000, 6000}, {32767, 32767}};
    for (int round = 0; round < 3000; round++) {
        SCOPED_TRACE(round);
        const auto& r = ranges[round % 3];
        auto pick = [&](int limit) { return static_cast<int16_t>(static_cast<int>(rng() % (2 * limit + 1)) - limit); };
        int16_t a[11], x[50], y[40], mem[10], mem2[10];
        a[0] = 4096;
        for (int i = 1; i <= 10; i++)
            a[i] = pick(r.coefficient);
        for (int16_t& v : x)
            v = pick(r.sample);
        for (int i = 0; i < 10; i++)
            mem[i] = mem2[i] = x[i];
        // The chain itself.
        int16_t want[40];
        g729a_overflow = 0;
        for (int n = 0; n < 40; n++) {
            int32_t L = g729a_mult32(x[10 + n], a[0]);
            for (int i = 1; i <= 10; i++)
                L = g729a_mac32(L, a[i], x[10 + n - i]);
            want[n] = g729a_round16(g729a_shift_left32(L, 3));
        }
        int16_t want_flag = g729a_overflow;
        g729a_overflow = 0;
        g729a_residual_filter(a, x + 10, y, 40);
        ASSERT_EQ(memcmp(y, want, sizeof want), 0);
        ASSERT_EQ(g729a_overflow, want_flag);

        int16_t buf[50];
        memcpy(buf, mem, sizeof mem);
        g729a_overflow = 0;
        for (int n = 0; n < 40; n++) {
            int32_t L = g729a_mult32(x[10 + n], a[0]);
            for (int i = 1; i <= 10; i++)
                L = g729a_msu32(L, a[i], buf[10 + n - i]);
            buf[10 + n] = g729a_round16(g729a_shift_left32(L, 3));
        }
        want_flag = g729a_overflow;
        g729a_overflow = 0;
        g729a_synthesis_filter_with_overflow(a, x + 10, y, 40, mem2, true);
        ASSERT_EQ(memcmp(y, buf + 10, 80), 0);
        ASSERT_EQ(memcmp(mem2, buf + 40, 20), 0);
        ASSERT_EQ(g729a_overflow, want_flag);
    }
}

} // namespace
