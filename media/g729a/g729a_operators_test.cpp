// The fixed-point operators: one table run in order, each row with the
// overflow flag it must leave (which operators clear it and which only set
// it is the point), then the table functions against double precision.
#include "media/g729a/g729a_operators.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace {

// Checks the operators in three ways: exact results with the flag they leave, the generator's
// first values, and error bounds against double arithmetic on random arguments. The two helpers
// fold operators that return through references into one int64_t, so that they fit the table's
// function pointer. The table test relies on the thread's overflow flag passing from row to row,
// the generator test needs a fresh thread for its seed, and the last test repeats the same
// arguments on each run because its seed is fixed.
int64_t dpf_round_trip(int32_t L)
{
    int16_t hi, lo;
    g729a_split_dpf(L, hi, lo);
    // The low half carries no sign of its own: -7 splits into hi = -1 and lo = -4 + 32768 = 32764.
    EXPECT_GE(lo, 0);
    // Joining gives -65536 + 2 · 32764 = -8, not -7, because the split drops bit 0.
    return g729a_join_dpf(hi, lo);
}

// Packs the exponent above the 16 bits of the fraction, so one comparison checks both. The
// fraction is below 32768 and cannot spill into the exponent: log2(0x40000000) is 30 and 0, packed
// as 30 · 65536.
int64_t log2_pair(int32_t L)
{
    int16_t e, f;
    g729a_log_base2(L, e, f);
    return int64_t(e) * 65536 + f;
}

// The add16(0,0) rows are there for the flag, not the sum: they bring it back to 0 so that the
// next row's 1 is its own doing. Moving, adding or removing a row can therefore change the flag
// that later rows must expect.
TEST(G729aOperators, TableInOrderWithTheFlagAfterEachRow)
{
    // The lambdas capture nothing, which is what lets them convert to a plain function pointer.
    // int64_t holds both 16-bit and 32-bit results with their sign.
    struct row {
        const char* what;
        int64_t (*op)();
        int64_t want;
        // This includes what earlier rows left behind: add32(1,1) expects 1 because
        // add16(30000,10000) just before it saturated and add32 does not clear.
        int flag; // the flag after the row
    };
    // Some rows pin down rounding and the order of saturation. Right shifts round down, so -7 by 1
    // gives -4; the rounding form adds the last bit shifted out, so -3 by 1 gives -2 + 1 = -1.
    // mult16(-1,1) is -1, but mult16_round adds 16384 first and gives 0. msu32(0,-32768,-32768)
    // saturates the product to MAX32 before subtracting, so it ends at -MAX32 and not at MIN32. A
    // left shift that lands exactly on the minimum, such as -1 by 15, fits and sets no flag.
    static const row rows[] = {
        {"mult32(-32768,-32768)", [] { return int64_t(g729a_mult32(-32768, -32768)); }, 0x7FFFFFFF, 1},
        {"mult16(-32768,-32768)", [] { return int64_t(g729a_mult16(-32768, -32768)); }, 32767, 1},
        {"add16(1,1) clears", [] { return int64_t(g729a_add16(1, 1)); }, 2, 0},
        {"add16(30000,10000)", [] { return int64_t(g729a_add16(30000, 10000)); }, 32767, 1},
        {"add32(1,1) keeps it", [] { return int64_t(g729a_add32(1, 1)); }, 2, 1},
        {"add16(1,1)", [] { return int64_t(g729a_add16(1, 1)); }, 2, 0},
        {"sub16(-30000,10000)", [] { return int64_t(g729a_sub16(-30000, 10000)); }, -32768, 1},
        {"abs16(-32768)", [] { return int64_t(g729a_abs16(-32768)); }, 32767, 1},
        {"negate16(-32768)", [] { return int64_t(g729a_negate16(-32768)); }, 32767, 1},
        {"mult16(16384,16384)", [] { return int64_t(g729a_mult16(16384, 16384)); }, 8192, 0},
        {"mult16(-1,1)", [] { return int64_t(g729a_mult16(-1, 1)); }, -1, 0},
        {"mult16_round(-1,1)", [] { return int64_t(g729a_mult16_round(-1, 1)); }, 0, 0},
        {"mult16_round(-32768,-32768)", [] { return int64_t(g729a_mult16_round(-32768, -32768)); }, 32767, 1},
        {"shift_left16(0,20) leaves it", [] { return int64_t(g729a_shift_left16(0, 20)); }, 0, 1},
        {"mult16(2,16384)", [] { return int64_t(g729a_mult16(2, 16384)); }, 1, 0},
        {"shift_left16(0,20)", [] { return int64_t(g729a_shift_left16(0, 20)); }, 0, 0},
        {"shift_left16(-1,15) fits", [] { return int64_t(g729a_shift_left16(-1, 15)); }, -32768, 0},
        {"shift_left16(1,15)", [] { return int64_t(g729a_shift_left16(1, 15)); }, 32767, 1},
        {"add16(0,0)", [] { return int64_t(g729a_add16(0, 0)); }, 0, 0},
        {"shift_left16(-2,15)", [] { return int64_t(g729a_shift_left16(-2, 15)); }, -32768, 1},
        {"add16(0,0)", [] { return int64_t(g729a_add16(0, 0)); }, 0, 0},
        {"shift_left16(3,16)", [] { return int64_t(g729a_shift_left16(3, 16)); }, 32767, 1},
        {"shift_right16(-1,20)", [] { return int64_t(g729a_shift_right16(-1, 20)); }, -1, 1},
        {"shift_right16(-7,1)", [] { return int64_t(g729a_shift_right16(-7, 1)); }, -4, 1},
        {"shift_right16(100,-2)", [] { return int64_t(g729a_shift_right16(100, -2)); }, 400, 1},
        {"add16(0,0)", [] { return int64_t(g729a_add16(0, 0)); }, 0, 0},
        {"shift_right16(-32768,-1)", [] { return int64_t(g729a_shift_right16(-32768, -1)); }, -32768, 1},
        {"add16(0,0)", [] { return int64_t(g729a_add16(0, 0)); }, 0, 0},
        {"add32(MAX32,1)", [] { return int64_t(g729a_add32(G729A_MAX32, 1)); }, G729A_MAX32, 1},
        {"add16(0,0)", [] { return int64_t(g729a_add16(0, 0)); }, 0, 0},
        {"add32(MIN32,-1)", [] { return int64_t(g729a_add32(G729A_MIN32, -1)); }, G729A_MIN32, 1},
        {"add16(0,0)", [] { return int64_t(g729a_add16(0, 0)); }, 0, 0},
        {"sub32(-1,MAX32) fits", [] { return int64_t(g729a_sub32(-1, G729A_MAX32)); }, G729A_MIN32, 0},
        {"sub32(MIN32,1)", [] { return int64_t(g729a_sub32(G729A_MIN32, 1)); }, G729A_MIN32, 1},
        {"add16(0,0)", [] { return int64_t(g729a_add16(0, 0)); }, 0, 0},
        {"sub32(MAX32,-1)", [] { return int64_t(g729a_sub32(G729A_MAX32, -1)); }, G729A_MAX32, 1},
        {"add16(0,0)", [] { return int64_t(g729a_add16(0, 0)); }, 0, 0},
        {"mac32(MAX32-1,1,1)", [] { return int64_t(g729a_mac32(G729A_MAX32 - 1, 1, 1)); }, G729A_MAX32, 1},
        {"add16(0,0)", [] { return int64_t(g729a_add16(0, 0)); }, 0, 0},
        {"msu32(0,-32768,-32768)", [] { return int64_t(g729a_msu32(0, -32768, -32768)); }, -G729A_MAX32, 1},
        {"negate32(MIN32)", [] { return int64_t(g729a_negate32(G729A_MIN32)); }, G729A_MAX32, 1},
        {"add16(0,0)", [] { return int64_t(g729a_add16(0, 0)); }, 0, 0},
        {"abs32(MIN32)", [] { return int64_t(g729a_abs32(G729A_MIN32)); }, G729A_MAX32, 0},
        {"shift_left32(-0x40000000,1) fits", [] { return int64_t(g729a_shift_left32(-0x40000000, 1)); },
         G729A_MIN32, 0},
        {"shift_left32(-1,31) fits", [] { return int64_t(g729a_shift_left32(-1, 31)); }, G729A_MIN32, 0},
        {"shift_left32(0x40000000,1)", [] { return int64_t(g729a_shift_left32(0x40000000, 1)); }, G729A_MAX32, 1},
        {"add16(0,0)", [] { return int64_t(g729a_add16(0, 0)); }, 0, 0},
        {"shift_right32(0x30000000,-2)", [] { return int64_t(g729a_shift_right32(0x30000000, -2)); },
         G729A_MAX32, 1},
        {"add16(0,0)", [] { return int64_t(g729a_add16(0, 0)); }, 0, 0},
        {"shift_right32(-0x30000000,-2)", [] { return int64_t(g729a_shift_right32(-0x30000000, -2)); },
         G729A_MIN32, 1},
        {"add16(0,0)", [] { return int64_t(g729a_add16(0, 0)); }, 0, 0},
        {"shift_right32(3,-2)", [] { return int64_t(g729a_shift_right32(3, -2)); }, 12, 0},
        {"shift_left32(5,40)", [] { return int64_t(g729a_shift_left32(5, 40)); }, G729A_MAX32, 1},
        {"shift_left32(0,40)", [] { return int64_t(g729a_shift_left32(0, 40)); }, 0, 1},
        {"shift_right32(-5,40)", [] { return int64_t(g729a_shift_right32(-5, 40)); }, -1, 1},
        {"shift_right32(5,31)", [] { return int64_t(g729a_shift_right32(5, 31)); }, 0, 1},
        {"shift_right32(-9,2)", [] { return int64_t(g729a_shift_right32(-9, 2)); }, -3, 1},
        {"shift_right32_round(3,1)", [] { return int64_t(g729a_shift_right32_round(3, 1)); }, 2, 1},
        {"shift_right32_round(-3,1)", [] { return int64_t(g729a_shift_right32_round(-3, 1)); }, -1, 1},
        {"shift_right32_round(-1,40)", [] { return int64_t(g729a_shift_right32_round(-1, 40)); }, 0, 1},
        {"shift_right32_round(7,0)", [] { return int64_t(g729a_shift_right32_round(7, 0)); }, 7, 1},
        {"high16(-1)", [] { return int64_t(g729a_high16(-1)); }, -1, 1},
        {"low16(0x12348765)", [] { return int64_t(g729a_low16(0x12348765)); }, int16_t(0x8765), 1},
        {"add16(0,0)", [] { return int64_t(g729a_add16(0, 0)); }, 0, 0},
        {"round16(0x12348000)", [] { return int64_t(g729a_round16(0x12348000)); }, 0x1235, 0},
        {"round16(0x7FFF8000)", [] { return int64_t(g729a_round16(0x7FFF8000)); }, 32767, 1},
        {"norm16(1)", [] { return int64_t(g729a_norm16(1)); }, 14, 1},
        {"norm16(16384)", [] { return int64_t(g729a_norm16(16384)); }, 0, 1},
        {"norm16(0)", [] { return int64_t(g729a_norm16(0)); }, 0, 1},
        {"norm16(-1)", [] { return int64_t(g729a_norm16(-1)); }, 15, 1},
        {"norm16(-32768)", [] { return int64_t(g729a_norm16(-32768)); }, 0, 1},
        {"norm16(-16385)", [] { return int64_t(g729a_norm16(-16385)); }, 0, 1},
        {"norm16(-16384)", [] { return int64_t(g729a_norm16(-16384)); }, 1, 1},
        {"norm32(1)", [] { return int64_t(g729a_norm32(1)); }, 30, 1},
        {"norm32(-1)", [] { return int64_t(g729a_norm32(-1)); }, 31, 1},
        {"norm32(0)", [] { return int64_t(g729a_norm32(0)); }, 0, 1},
        {"norm32(MIN32)", [] { return int64_t(g729a_norm32(G729A_MIN32)); }, 0, 1},
        {"norm32(0x40000000)", [] { return int64_t(g729a_norm32(0x40000000)); }, 0, 1},
        {"add16(0,0)", [] { return int64_t(g729a_add16(0, 0)); }, 0, 0},
        {"divide16(1,2)", [] { return int64_t(g729a_divide16(1, 2)); }, 16384, 0},
        {"divide16(3,3)", [] { return int64_t(g729a_divide16(3, 3)); }, 32767, 0},
        {"divide16(0,5)", [] { return int64_t(g729a_divide16(0, 5)); }, 0, 0},
        {"divide16(1,3)", [] { return int64_t(g729a_divide16(1, 3)); }, 10922, 0},
        {"divide16(16383,32767)", [] { return int64_t(g729a_divide16(16383, 32767)); }, 16383, 0},
        {"split/join(0x12345679)", [] { return dpf_round_trip(0x12345679); }, 0x12345678, 0},
        {"split/join(-7)", [] { return dpf_round_trip(-7); }, -8, 0},
        {"split/join(MIN32)", [] { return dpf_round_trip(G729A_MIN32); }, G729A_MIN32, 0},
        {"split/join(MAX32)", [] { return dpf_round_trip(G729A_MAX32); }, G729A_MAX32 - 1, 0},
        {"power2(0,0)", [] { return int64_t(g729a_power2(0, 0)); }, 1, 0},
        {"power2(30,0)", [] { return int64_t(g729a_power2(30, 0)); }, 1 << 30, 0},
        {"power2(14,16384)", [] { return int64_t(g729a_power2(14, 16384)); }, 23170, 0},
        {"log2(1)", [] { return log2_pair(1); }, 0, 0},
        {"log2(0x40000000)", [] { return log2_pair(0x40000000); }, 30 * 65536, 0},
        {"log2(0)", [] { return log2_pair(0); }, 0, 0},
        {"log2(-5)", [] { return log2_pair(-5); }, 0, 0},
        {"inverse_sqrt(1)", [] { return int64_t(g729a_inverse_sqrt(1)); }, int64_t(32767) << 15, 0},
        {"inverse_sqrt(0)", [] { return int64_t(g729a_inverse_sqrt(0)); }, 0x3FFFFFFF, 0},
        {"inverse_sqrt(-1)", [] { return int64_t(g729a_inverse_sqrt(-1)); }, 0x3FFFFFFF, 0},
    };
    // Other code on this thread may have left the flag set; from 0, the 1 expected of the first
    // row must come from that row.
    g729a_overflow = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The operator has to run before the flag is read. EXPECT rather than ASSERT lets the
        // remaining rows run after a mismatch.
        EXPECT_EQ(r.op(), r.want);
        EXPECT_EQ(g729a_overflow, r.flag);
    }
}

// The seed is per thread and starts at 21845, so a new thread draws the
// sequence from its start.
TEST(G729aOperators, RandomSequenceFromTheInitialSeed)
{
    std::vector<int> got;
    // A draw made earlier on the test's own thread would have moved that thread's seed. The join
    // ends the thread before got is read, so the vector needs no lock.
    std::thread([&] {
        for (int i = 0; i < 4; i++)
            got.push_back(g729a_random());
    }).join();
    // Stops here if values are missing, since the lines below index the vector.
    ASSERT_EQ(got.size(), 4u);
    // 21845 · 31821 + 13849 = 695143594, whose low 16 bits are 3242.
    EXPECT_EQ(got[0], 3242);
    EXPECT_EQ(got[1], 23867);
    // The low 16 bits here are 54488, which reads as 54488 - 65536 = -11048 in int16_t.
    EXPECT_EQ(got[2], -11048);
    EXPECT_EQ(got[3], static_cast<int16_t>(-11048 * 31821 + 13849));
}

// The double-precision forms and the table functions against double
// arithmetic over random arguments: a wrong table index or shift shows as
// an error far beyond the tolerance.
TEST(G729aOperators, DoublePrecisionAndTableFunctionsAgainstDoubles)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; i++) {
        int32_t a = static_cast<int32_t>(rng());
        // Setting bit 30 puts the high half in 16384..32767, the range g729a_divide_dpf requires
        // of its divisor.
        int32_t b = static_cast<int32_t>(rng() >> 1) | 0x40000000; // normalised, positive
        int16_t ah, al, bh, bl;
        g729a_split_dpf(a, ah, al);
        g729a_split_dpf(b, bh, bl);
        // The bound adds up the losses: under 2 for each of the two truncated cross products,
        // under 2 for the lo · lo term that is left out, and at most 1 for bit 0 of each operand.
        ASSERT_NEAR(double(g729a_mult_dpf(ah, al, bh, bl)), double(a) * b / 2147483648.0, 8.0);
        int16_t c = static_cast<int16_t>(rng());
        // Only one product is truncated here, losing under 2, and bit 0 of a costs at most 1 more.
        ASSERT_NEAR(double(g729a_mult_dpf16(ah, al, c)), double(a) * c / 32768.0, 3.0);
        // The remainder keeps num below b, so the quotient stays below 1 and fits Q31. b cannot be
        // zero, as bit 30 is set.
        int32_t num = static_cast<int32_t>(rng() % static_cast<uint32_t>(b));
        // The tolerance is 8192 units of Q31, or 2^-18 of full scale. The 16-bit first estimate of
        // 1/den is coarser than that, so the refinement step is tested as well.
        ASSERT_NEAR(double(g729a_divide_dpf(num, bh, bl)), double(num) / b * 2147483648.0, 2147483648.0 / 16384 / 16);

        // The extra shift of 0 to 30 spreads x over small and large magnitudes; without it about
        // half the draws would have bit 30 set and need no normalising.
        int32_t x = static_cast<int32_t>(rng() >> 1) >> (rng() % 31);
        // The shift can leave 0, which has no logarithm or inverse root; the table above has rows
        // for it. Skipping also passes over this round's power check.
        if (x <= 0)
            continue;
        int16_t e, f;
        g729a_log_base2(x, e, f);
        // An index off by one would move the result by at least log2(64/63), about 0.023, over
        // forty times this tolerance.
        ASSERT_NEAR(e + f / 32768.0, std::log2(double(x)), 1.0 / 2048);
        // The result is Q30, hence the division. It runs from about 2^30 at x = 1 down to about
        // 2^15 for the largest x, so the bound is mainly relative; the 2 units allow for
        // truncation.
        ASSERT_NEAR(double(g729a_inverse_sqrt(x)) / (1 << 30), 1.0 / std::sqrt(double(x)),
                    1.0 / std::sqrt(double(x)) / 1000 + 2.0 / (1 << 30));
        // The remainder gives 0..30, the exponents g729a_power2 accepts; at 31 its final shift
        // would turn into a left shift and saturate.
        int16_t exponent = static_cast<int16_t>(rng() % 31);
        // The mask keeps the fraction non-negative, as its top bits become the table index.
        int16_t fraction = static_cast<int16_t>(rng() & 0x7FFF);
        double want = std::pow(2.0, exponent + fraction / 32768.0);
        // The 1.0 covers rounding to a whole number, which dominates for small exponents: 2^0.5 =
        // 1.41 can only come back as an integer. The relative part takes over for large results.
        ASSERT_NEAR(double(g729a_power2(exponent, fraction)), want, want / 4000 + 1.0);
    }
}

} // namespace
