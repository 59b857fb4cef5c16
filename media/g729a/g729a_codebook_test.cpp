// The algebraic codebook: the target's backward filtering, the pulses a
// target made of four pulses gives back with their index, the sharpening
// of response and code, and the exact sign change of the cross terms.
#include "media/g729a/g729a_codebook.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "media/g729a/g729a_operators.h"

namespace {

TEST(G729aCodebook, TargetCorrelation)
{
    int16_t h[40] = {}, x[40] = {}, d[40];
    h[0] = 4096;
    g729a_correlate_target(h, x, d);
    for (int16_t v : d)
        EXPECT_EQ(v, 0);
    for (int n = 0; n < 40; n++)
        x[n] = static_cast<int16_t>(n * 100 - 2000);
    g729a_correlate_target(h, x, d);
    int largest = 0;
    for (int i = 0; i < 40; i++)
        largest = std::max(largest, std::abs(d[i]));
    // Scaled so that the largest fits 13 bits.
    EXPECT_LE(largest, 8191);
    EXPECT_GE(largest, 4096);
    // Proportional to the target for a one-tap response.
    for (int i = 0; i < 40; i++)
        EXPECT_NEAR(d[i] * double(x[0]) / d[0], x[i], 2) << i;

    // Loud enough for every sum but the last (one term) to saturate: all
    // are near 2^31, so all come out at 8191 after the shift by 18.
    for (int n = 0; n < 40; n++) {
        x[n] = 32767;
        h[n] = 32767;
    }
    g729a_correlate_target(h, x, d);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(d[i], 8191) << i;
    // The chain saturates on the way and comes down again: the first sum
    // is 2^31 - 1 less one term, not the term the exact sum would keep.
    memset(x, 0, sizeof x);
    x[0] = 32767;
    x[1] = 32767;
    x[2] = -32767;
    g729a_correlate_target(h, x, d);
    EXPECT_EQ(d[0], (G729A_MAX32 - 2 * 32767 * 32767) >> 18);
    EXPECT_EQ(d[1], 0);
    EXPECT_EQ(d[2], -8192);
}

// A response of one tap and no sharpening: the search gives back the four
// pulses a target is made of, and their index is p0/5 + 8·(p1/5) +
// 64·(p2/5) + 512·(2·(p3/5) + track 4).
TEST(G729aCodebook, PulsesOfAPulseTarget)
{
    static const struct {
        int pulse[4];
        int sign[4];
        int index, signs;
    } rows[] = {
        {{0, 1, 2, 3}, {1, 1, 1, 1}, 0, 15},
        {{35, 36, 37, 39}, {-1, -1, -1, -1}, 8191, 0},
        {{35, 36, 37, 38}, {1, -1, 1, -1}, 7 + 56 + 448 + 512 * 14, 5},
        {{5, 11, 22, 4}, {-1, 1, 1, -1}, 1 + 16 + 256 + 512 * 1, 6},
        {{20, 31, 7, 28}, {1, 1, -1, 1}, 4 + 48 + 64 + 512 * 10, 11},
        {{0, 1, 2, 39}, {1, 1, 1, -1}, 512 * 15, 7},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.index);
        int16_t h[40] = {}, x[40] = {}, code[40], y[40], signs = -1;
        h[0] = 4096;
        for (int k = 0; k < 4; k++)
            x[r.pulse[k]] = static_cast<int16_t>(r.sign[k] * (3000 + 500 * k));
        int16_t index = g729a_codebook_search(x, h, 60, 3277, code, y, &signs);
        EXPECT_EQ(index, r.index);
        EXPECT_EQ(signs, r.signs);
        for (int n = 0; n < 40; n++) {
            int want = 0;
            for (int k = 0; k < 4; k++)
                if (r.pulse[k] == n)
                    want = r.sign[k];
            EXPECT_EQ(code[n], want > 0 ? 8191 : want < 0 ? -8192 : 0) << n;
            EXPECT_EQ(y[n], 4096 * want) << n;
        }
    }
}

// With nothing to match every d is 0, all signs count as positive and,
// since ties never replace, the first positions stay.
TEST(G729aCodebook, ZeroTargetKeepsTheFirstPositions)
{
    int16_t h[40], x[40] = {}, code[40], y[40], signs = 0;
    for (int n = 0; n < 40; n++)
        h[n] = static_cast<int16_t>(4096 * std::pow(0.7, n) * std::cos(0.9 * n));
    int16_t index = g729a_codebook_search(x, h, 80, 3277, code, y, &signs);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(signs, 15);
    for (int n = 0; n < 40; n++)
        EXPECT_EQ(code[n], n < 4 ? 8191 : 0) << n;
    // y: the response at each pulse, added in pulse order.
    for (int n = 0; n < 40; n++) {
        int16_t want = 0;
        for (int p = 0; p < 4; p++)
            if (n >= p)
                want = g729a_add16(want, h[n - p]);
        EXPECT_EQ(y[n], want) << n;
    }
}

// A lag below the subframe adds the response's and the code's echo; a lag
// below 20 echoes the echo too; 40 and above leave both alone.
TEST(G729aCodebook, SharpeningOfResponseAndCode)
{
    static const struct {
        int lag;
        int16_t sharpening;
    } rows[] = {{20, 13017}, {25, 3277}, {15, 8000}, {40, 13017}, {143, 13017}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.lag);
        int16_t h[40] = {}, x[40] = {}, code[40], y[40], signs;
        h[0] = 4096;
        x[0] = 5000;
        x[1] = -4000;
        x[2] = 3000;
        x[3] = 2000;
        g729a_codebook_search(x, h, static_cast<int16_t>(r.lag), r.sharpening, code, y, &signs);
        const int16_t s = static_cast<int16_t>(2 * r.sharpening);
        int16_t want_h[40] = {}, want_code[40] = {};
        want_h[0] = 4096;
        want_code[0] = 8191;
        want_code[1] = -8192;
        want_code[2] = 8191;
        want_code[3] = 8191;
        for (int i = r.lag; i < 40; i++) {
            want_h[i] = g729a_add16(want_h[i], g729a_mult16(want_h[i - r.lag], s));
            want_code[i] = g729a_add16(want_code[i], g729a_mult16(want_code[i - r.lag], s));
        }
        EXPECT_EQ(std::vector<int>(h, h + 40), std::vector<int>(want_h, want_h + 40));
        EXPECT_EQ(std::vector<int>(code, code + 40), std::vector<int>(want_code, want_code + 40));
        if (r.lag < 20) {
            EXPECT_NE(code[2 * r.lag], 0); // the echo of the echo
        }
        if (r.lag < 40) {
            EXPECT_EQ(code[r.lag], g729a_add16(0, g729a_mult16(8191, s)));
        }
    }
}

// Cross terms change sign exactly where the signs differ. Multiplying them
// by 32767 or -32768 instead, as the standard's fixed-point sign step does,
// loses a unit on every term of agreeing signs, and on this subframe picks
// other pulses: positions 4298 with signs 15.
TEST(G729aCodebook, CrossTermsChangeSignExactly)
{
    int16_t h[40] = {4096, -2557, 122,  1765, -2295, 1542, -205, -901, 1278, -920, 191, 451, -707, 544,
                     -149, -221,  388,  -319, 107,   106,  -212, 185,  -73,  -48,  115, -107, 48,  21,
                     -62,  61,    -30,  -8,   33,    -35,  19,   2,    -17,  20,   -12,  0};
    const int16_t x[40] = {12,    -316, -2070, 274,   788,  -653, 5250,  -3175, -1038, -895,
                           4379,  -1649, -693, 3571,  -1255, -355, -4699, 3680, -1476, -338,
                           906,   -2559, 464,  1466,  -3792, 1869, 53,    -2322, 565,   177,
                           -1409, 1164,  -1486, 1249, 1764,  1068, -425,  -55,   -1083, 423};
    int16_t code[40], y[40], signs;
    EXPECT_EQ(g729a_codebook_search(x, h, 60, 3277, code, y, &signs), 4634);
    EXPECT_EQ(signs, 1);
}

} // namespace
