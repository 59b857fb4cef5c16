// LP analysis: the autocorrelation's overflow division, the lag window,
// the recursion against double precision and its fallback, and the root
// search with its fallback.
#include "media/g729a/g729a_lpc.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "media/g729a/g729a.h"
#include "media/g729a/g729a_lsp.h"
#include "media/g729a/g729a_operators.h"
#include "media/g729a/g729a_tables.h"

namespace {

std::vector<int> values(const int16_t* v, int n) { return std::vector<int>(v, v + n); }

int64_t joined(int16_t hi, int16_t lo) { return int64_t(hi) * 65536 + lo * 2; }

TEST(G729aLpc, ZeroWindowGivesTheUnitFilter)
{
    static g729a_state block;
    g729a_state_reset(block);
    int16_t window[240] = {}, r_h[11], r_l[11], a[11], rc[10];
    g729a_autocorrelation(window, r_h, r_l);
    g729a_apply_lag_window(10, r_h, r_l);
    EXPECT_EQ(r_h[0], 16384);
    EXPECT_EQ(r_l[0], 0);
    for (int i = 1; i <= 10; i++)
        EXPECT_EQ(joined(r_h[i], r_l[i]), 0) << i;
    g729a_levinson_durbin(r_h, r_l, a, rc);
    EXPECT_EQ(values(a, 11), values(block.lpc_prev_a, 11));
    EXPECT_EQ(a[0], 4096);
    for (int i = 1; i <= 10; i++)
        EXPECT_EQ(a[i], 0) << i;
}

// Two full-scale samples overflow the energy; the window is divided by 4
// truncating toward zero, so the -5 that sample 190 becomes under the
// analysis window turns into -1 (an arithmetic shift would give -2).
TEST(G729aLpc, OverflowDividesTheWindowTowardZero)
{
    int16_t window[240] = {};
    window[199] = 32767;
    window[200] = 32767;
    window[190] = -5;
    ASSERT_EQ(g729a_mult16_round(-5, g729a_analysis_window[190]), -5);
    ASSERT_EQ(g729a_mult16_round(32767, g729a_analysis_window[199]), 32766);
    int16_t r_h[11], r_l[11];
    g729a_autocorrelation(window, r_h, r_l);
    // After the division: 8191 at 199 and 200, -1 at 190.
    const int64_t energy = 1 + 2 * (8191 * 8191 * 2 + 1);
    const int shift = 3; // brings the energy to [2^30, 2^31)
    ASSERT_GE(energy << shift, int64_t(1) << 30);
    ASSERT_LT(energy << shift, int64_t(1) << 31);
    EXPECT_EQ(joined(r_h[0], r_l[0]), energy << shift);
    EXPECT_EQ(joined(r_h[1], r_l[1]), (2 * 8191 * 8191) << shift);
    EXPECT_EQ(joined(r_h[9], r_l[9]), (2 * -8191) * 8);
    EXPECT_EQ(joined(r_h[10], r_l[10]), (2 * -8191) * 8);
    for (int i : {2, 3, 8})
        EXPECT_EQ(joined(r_h[i], r_l[i]), 0) << i;
}

TEST(G729aLpc, LagWindowLeavesTheEnergyAlone)
{
    int16_t r_h[11], r_l[11], before_h[11], before_l[11];
    for (int i = 0; i <= 10; i++) {
        r_h[i] = before_h[i] = static_cast<int16_t>(16000 - 1000 * i);
        r_l[i] = before_l[i] = static_cast<int16_t>(1000 + i);
    }
    g729a_apply_lag_window(10, r_h, r_l);
    EXPECT_EQ(r_h[0], 16000);
    EXPECT_EQ(r_l[0], 1000);
    for (int i = 1; i <= 10; i++) {
        double window = std::exp(-0.5 * std::pow(2 * M_PI * 60 * i / 8000, 2)) / 1.0001;
        EXPECT_NEAR(double(joined(r_h[i], r_l[i])), double(joined(before_h[i], before_l[i])) * window, 64) << i;
    }
}

// The recursion of speech-like frames against the same recursion in
// doubles: a wrong step shows as an error far beyond the rounding.
TEST(G729aLpc, RecursionAgreesWithDoublePrecision)
{
    static g729a_state block;
    g729a_state_reset(block);
    std::mt19937 rng(4);
    std::normal_distribution<double> noise(0, 1);
    for (int frame = 0; frame < 200; frame++) {
        SCOPED_TRACE(frame);
        // Noise through two resonances.
        double f1 = 300 + rng() % 600, f2 = 1000 + rng() % 1500, amplitude = 100 + rng() % 8000;
        double y1 = 0, y2 = 0, z1 = 0, z2 = 0;
        int16_t window[240];
        for (int n = 0; n < 240; n++) {
            double x = noise(rng);
            double y = x + 2 * 0.97 * std::cos(2 * M_PI * f1 / 8000) * y1 - 0.97 * 0.97 * y2;
            y2 = y1;
            y1 = y;
            double z = y + 2 * 0.9 * std::cos(2 * M_PI * f2 / 8000) * z1 - 0.81 * z2;
            z2 = z1;
            z1 = z;
            window[n] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, z * amplitude / 40)));
        }
        int16_t r_h[11], r_l[11], a[11], rc[10];
        g729a_autocorrelation(window, r_h, r_l);
        g729a_apply_lag_window(10, r_h, r_l);
        g729a_levinson_durbin(r_h, r_l, a, rc);
        double r[11], want[11] = {1}, k;
        for (int i = 0; i <= 10; i++)
            r[i] = double(joined(r_h[i], r_l[i]));
        double error = r[0];
        for (int i = 1; i <= 10; i++) {
            double acc = r[i];
            for (int j = 1; j < i; j++)
                acc += want[j] * r[i - j];
            k = -acc / error;
            double prev[11];
            memcpy(prev, want, sizeof prev);
            for (int j = 1; j < i; j++)
                want[j] = prev[j] + k * prev[i - j];
            want[i] = k;
            error *= 1 - k * k;
        }
        ASSERT_EQ(a[0], 4096);
        for (int i = 1; i <= 10; i++)
            EXPECT_NEAR(a[i] / 4096.0, want[i], 0.01 + std::fabs(want[i]) * 0.002) << i;
        EXPECT_EQ(values(block.lpc_prev_a, 11), values(a, 11));
        EXPECT_EQ(block.lpc_prev_rc[0], rc[0]);
        EXPECT_EQ(block.lpc_prev_rc[1], rc[1]);
    }
}

// A pure sinusoid's autocorrelation makes the second reflection coefficient
// 1: the recursion stops there and hands back the last stable filter and its
// two reflection coefficients, both left as they were.
TEST(G729aLpc, UnstableRecursionFallsBackToTheLastStableFilter)
{
    static g729a_state block;
    g729a_state_reset(block);
    const double w = 2 * M_PI * 500 / 8000;
    int16_t r_h[11], r_l[11], a[11], rc[10];
    for (int i = 0; i <= 10; i++)
        g729a_split_dpf(static_cast<int32_t>(std::lrint(0x40000000 * std::cos(w * i))), r_h[i], r_l[i]);
    g729a_levinson_durbin(r_h, r_l, a, rc);
    EXPECT_EQ(values(a, 11), (std::vector<int>{4096, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rc[0], 0);
    EXPECT_EQ(rc[1], 0);

    // A stable frame becomes the fallback, then the sinusoid again.
    int16_t stable_h[11], stable_l[11];
    for (int i = 0; i <= 10; i++)
        g729a_split_dpf(static_cast<int32_t>(std::lrint(0x40000000 * std::pow(0.8, i))), stable_h[i], stable_l[i]);
    int16_t good[11], good_rc[10];
    g729a_levinson_durbin(stable_h, stable_l, good, good_rc);
    EXPECT_NEAR(good[1], -0.8 * 4096, 8);
    for (int i = 2; i <= 10; i++)
        EXPECT_NEAR(good[i], 0, 8) << i;
    g729a_levinson_durbin(r_h, r_l, a, rc);
    EXPECT_EQ(values(a, 11), values(good, 11));
    EXPECT_EQ(rc[0], good_rc[0]);
    EXPECT_EQ(rc[1], good_rc[1]);
    EXPECT_EQ(values(block.lpc_prev_a, 11), values(good, 11));
}

TEST(G729aLpc, RootsOfKnownFiltersComeBack)
{
    static const int16_t lsf_sets[][10] = {
        {2339, 4679, 7018, 9358, 11698, 14037, 16377, 18717, 21056, 23396},
        {1200, 2400, 5200, 6500, 9000, 12600, 15000, 17200, 20400, 24000},
        {800, 1500, 3000, 3600, 8000, 8700, 14000, 15000, 22000, 23000},
    };
    const int16_t fallback[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (const auto& lsf : lsf_sets) {
        SCOPED_TRACE(lsf[1]);
        int16_t lsp[10], a[11], back[10];
        g729a_lsf_to_lsp(lsf, lsp, 10);
        g729a_lsp_to_lpc(lsp, a);
        g729a_lpc_to_lsp(a, back, fallback);
        for (int i = 0; i < 10; i++)
            EXPECT_NEAR(back[i], lsp[i], 40) << i;
    }
}

// A stable filter (made from reflection coefficients below 0.98) whose
// difference polynomial has a coefficient beyond 16, the Q11 limit: the saturated
// coefficient is used as it is, without a second search in lower precision,
// so fewer than 10 roots are found and the fallback stands in, exactly.
TEST(G729aLpc, SaturatedPolynomialFallsBack)
{
    const int16_t a[11] = {4096, 11186, 19857, 20662, 12302, -2404, -15142, -19230, -16185, -8312, -2950};
    double f1 = 1, f2 = 1, largest = 0;
    for (int i = 0; i < 5; i++) {
        f1 = (a[i + 1] + a[10 - i]) / 8192.0 - f1;
        f2 = (a[i + 1] - a[10 - i]) / 8192.0 + f2;
        largest = std::max(largest, std::max(std::fabs(f1), std::fabs(f2)));
    }
    ASSERT_GT(largest, 16.0);
    const int16_t fallback[10] = {30000, 24000, 18000, 12000, 6000, 0, -6000, -12000, -18000, -24000};
    int16_t lsp[10];
    g729a_lpc_to_lsp(a, lsp, fallback);
    EXPECT_EQ(values(lsp, 10), values(fallback, 10));

    // Fewer roots on an unstable filter fall back the same way.
    const int16_t unstable[11] = {4096, -8192, 8192, -8192, 8192, -8192, 8192, -8192, 8192, -8192, 8192};
    g729a_lpc_to_lsp(unstable, lsp, fallback);
    EXPECT_EQ(values(lsp, 10), values(fallback, 10));
}

} // namespace
