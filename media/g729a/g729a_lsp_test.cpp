// LSP conversions against their double-precision meaning: cosines of the
// frequencies, a stable LP filter from a valid LSP vector, the interpolated
// subframe filters and the bandwidth expansion.
#include "media/g729a/g729a_lsp.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "media/g729a/g729a_tables.h"

namespace {

const int16_t initial_lsp[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};

// Reflection coefficients of 1 + a1 z^-1 + ... (Q12) by the step-down
// recursion; a filter is stable when every one is below 1 in magnitude.
std::vector<double> reflection_coefficients(const int16_t a[11])
{
    std::vector<double> c(11);
    for (int i = 0; i <= 10; i++)
        c[i] = a[i] / 4096.0;
    std::vector<double> k(10);
    for (int m = 10; m >= 1; m--) {
        k[m - 1] = c[m];
        double d = 1 - c[m] * c[m];
        std::vector<double> next(c);
        for (int i = 1; i < m; i++)
            next[i] = (c[i] - k[m - 1] * c[m - i]) / d;
        c = next;
    }
    return k;
}

// Both directions interpolate the same table linearly and truncate, so a
// round trip loses up to 2 units of frequency (Q13) and, since one such
// unit moves a cosine by up to 4 Q15 units, up to 8 units of cosine.
TEST(G729aLsp, ResetVectorsRoundTrip)
{
    int16_t lsf[10], lsp[10];
    g729a_lsf_to_lsp(g729a_lsf_reset_vector, lsp, 10);
    g729a_lsp_to_lsf(lsp, lsf, 10);
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(lsf[i], g729a_lsf_reset_vector[i], 2);
        EXPECT_NEAR(lsp[i], std::cos(g729a_lsf_reset_vector[i] / 8192.0) * 32768, 12);
    }
    g729a_lsp_to_lsf(initial_lsp, lsf, 10);
    g729a_lsf_to_lsp(lsf, lsp, 10);
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(lsp[i], initial_lsp[i], 8);
        EXPECT_NEAR(lsf[i], std::acos(initial_lsp[i] / 32768.0) * 8192, 8);
    }
    int16_t again[10];
    g729a_lsp_to_lsf(lsp, again, 10);
    for (int i = 0; i < 10; i++)
        EXPECT_NEAR(again[i], lsf[i], 3) << i;
}

TEST(G729aLsp, ConversionEdges)
{
    int16_t lsp[10] = {32767, 32000, 20000, 10000, 0, -10000, -20000, -30000, -32000, -32768};
    int16_t lsf[10];
    g729a_lsp_to_lsf(lsp, lsf, 10);
    EXPECT_EQ(lsf[0], 0); // stops at k = 0 with offset 0
    for (int i = 1; i < 10; i++)
        EXPECT_GT(lsf[i], lsf[i - 1]) << i;
    // Past the table's end (pi is 25736 in Q13) the last interval is used
    // instead of reading beyond it; just below, the sum saturates at -1.
    int16_t high[3] = {25735, 25736, 32767}, out[3];
    g729a_lsf_to_lsp(high, out, 3);
    EXPECT_EQ(out[0], -32768);
    EXPECT_EQ(out[1], g729a_cosine_table[63]);
    EXPECT_EQ(out[2], g729a_cosine_table[63] + ((g729a_cosine_slope[63] * 124 * 2) >> 13));
}

TEST(G729aLsp, FrequenciesAcrossTheBandAgainstCosines)
{
    for (int w = 40; w <= 25681; w += 37) {
        int16_t f = static_cast<int16_t>(w), lsp, back;
        g729a_lsf_to_lsp(&f, &lsp, 1);
        ASSERT_NEAR(lsp, std::cos(w / 8192.0) * 32768, 12) << w;
        g729a_lsp_to_lsf(&lsp, &back, 1);
        // Near 0 and pi the cosine is flat: its Q15 steps hold less frequency.
        if (w > 1000 && w < 24700) {
            ASSERT_NEAR(back, w, 3) << w;
        }
    }
}

TEST(G729aLsp, InitialLspsGiveAStableFilter)
{
    int16_t a[11];
    g729a_lsp_to_lpc(initial_lsp, a);
    EXPECT_EQ(a[0], 4096);
    std::vector<double> k = reflection_coefficients(a);
    for (int i = 0; i < 10; i++)
        EXPECT_LT(std::fabs(k[i]), 1.0) << i;
    // The same filter in double precision: the product of the two
    // symmetric and antisymmetric polynomials.
    std::vector<double> p1 = {1}, p2 = {1};
    auto times = [](std::vector<double>& p, double c) {
        std::vector<double> q(p.size() + 2, 0);
        for (size_t i = 0; i < p.size(); i++) {
            q[i] += p[i];
            q[i + 1] += -2 * c * p[i];
            q[i + 2] += p[i];
        }
        p = q;
    };
    for (int i = 0; i < 10; i += 2) {
        times(p1, initial_lsp[i] / 32768.0);
        times(p2, initial_lsp[i + 1] / 32768.0);
    }
    for (int n = 1; n <= 10; n++) {
        double f1 = p1[n] + p1[n - 1], f2 = p2[n] - p2[n - 1];
        EXPECT_NEAR(a[n], (f1 + f2) / 2 * 4096, 3) << n;
    }
}

TEST(G729aLsp, InterpolationOfEqualVectorsGivesTwoEqualFilters)
{
    int16_t a[22], direct[11];
    g729a_interpolate_lpc(initial_lsp, initial_lsp, a);
    g729a_lsp_to_lpc(initial_lsp, direct);
    // (x >> 1) + (x >> 1) loses the lowest bit; the initial vector is even.
    EXPECT_EQ(memcmp(a, a + 11, 11 * sizeof(int16_t)), 0);
    EXPECT_EQ(memcmp(a, direct, sizeof direct), 0);

    int16_t other[10];
    for (int i = 0; i < 10; i++)
        other[i] = static_cast<int16_t>(initial_lsp[i] - 1000);
    int16_t mid[10], want[11];
    for (int i = 0; i < 10; i++)
        mid[i] = static_cast<int16_t>((other[i] >> 1) + (initial_lsp[i] >> 1));
    g729a_interpolate_lpc(initial_lsp, other, a);
    g729a_lsp_to_lpc(mid, want);
    EXPECT_EQ(memcmp(a, want, sizeof want), 0);
    g729a_lsp_to_lpc(other, want);
    EXPECT_EQ(memcmp(a + 11, want, sizeof want), 0);
}

TEST(G729aLsp, BandwidthExpansion)
{
    const int16_t a[11] = {4096, -5000, 3001, -777, 9, 1, -1, 12345, -32768, 32767, 3};
    int16_t ap[11];
    g729a_weight_lpc(a, 16384, 10, ap);
    EXPECT_EQ(ap[0], 4096);
    for (int i = 1; i <= 10; i++)
        EXPECT_EQ(ap[i], (a[i] + (1 << (i - 1))) >> i) << i; // halving, rounded half up
    g729a_weight_lpc(a, 24576, 10, ap);
    for (int i = 1; i <= 10; i++)
        EXPECT_NEAR(ap[i], a[i] * std::pow(0.75, i), 1.5) << i;
}

} // namespace
