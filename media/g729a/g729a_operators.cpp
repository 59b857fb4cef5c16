// The operators that are calls rather than inline code, and the tables
// behind the power, logarithm and inverse square root.
#include "media/g729a/g729a_operators.h"
#include "media/g729a/g729a_tables.h"

// Keeps each thread's overflow flag and random seed, and computes shifts, normalisation, division
// and the table functions. The left and right shifts pass a negative count to each other with its
// sign changed. The table functions split their argument into an interval index and a Q15
// position, which table_interpolate turns into a value.
thread_local constinit int16_t g729a_overflow = 0;
thread_local constinit int16_t g729a_random_seed = 21845;

int16_t g729a_shift_right16(int16_t a, int16_t n)
{
    // Clamped before negating, since 32768 does not fit int16_t; 16 places already saturate a
    // nonzero value.
    if (n < 0)
        return g729a_shift_left16(a, n < -16 ? int16_t(16) : int16_t(-n));
    if (n >= 15)
        return a < 0 ? -1 : 0;
    return static_cast<int16_t>(a >> n);
}

int16_t g729a_shift_left16(int16_t a, int16_t n)
{
    if (n < 0)
        return g729a_shift_right16(a, n < -15 ? int16_t(15) : int16_t(-n));
    if (a == 0)
        return 0;
    if (n > 15) {
        g729a_overflow = 1;
        return a > 0 ? G729A_MAX16 : G729A_MIN16;
    }
    // At most 2^15 · 2^15 = 2^30 in magnitude, so the product fits 32 bits.
    int32_t r = int32_t(a) * (int32_t(1) << n);
    if (r > G729A_MAX16 || r < G729A_MIN16) {
        g729a_overflow = 1;
        return a > 0 ? G729A_MAX16 : G729A_MIN16;
    }
    return static_cast<int16_t>(r);
}

int32_t g729a_shift_right32(int32_t L, int16_t n)
{
    if (n < 0)
        return g729a_shift_left32(L, n < -32 ? int16_t(32) : int16_t(-n));
    if (n >= 31)
        return L < 0 ? -1 : 0;
    return L >> n;
}

int16_t g729a_norm16(int16_t a)
{
    if (a == 0)
        return 0;
    if (a == -1)
        return 15;
    uint32_t u = static_cast<uint32_t>(a < 0 ? ~int32_t(a) : int32_t(a));
    return static_cast<int16_t>(__builtin_clz(u) - 17);
}

int16_t g729a_divide16(int16_t a, int16_t b)
{
    if (a <= 0 || b <= 0)
        return 0;
    if (a >= b)
        return G729A_MAX16;
    return static_cast<int16_t>((int32_t(a) * 32768) / b);
}

int32_t g729a_divide_dpf(int32_t L_num, int16_t den_hi, int16_t den_lo)
{
    // 1/den in Q14, then one Newton step: 1/den · (2 - den/den).
    int16_t approx = g729a_divide16(16383, den_hi);
    int32_t L = g729a_mult_dpf16(den_hi, den_lo, approx);
    // den · approx is near 1 in Q30, so MAX32 minus it is 2 - den · approx. The next product is
    // Q29, hence the final shift by 2.
    L = g729a_sub32(G729A_MAX32, L);
    int16_t hi, lo;
    g729a_split_dpf(L, hi, lo);
    L = g729a_mult_dpf16(hi, lo, approx);
    g729a_split_dpf(L, hi, lo);
    int16_t n_hi, n_lo;
    g729a_split_dpf(L_num, n_hi, n_lo);
    L = g729a_mult_dpf(n_hi, n_lo, hi, lo);
    return g729a_shift_left32(L, 2);
}

// Linear interpolation between two table entries, a in Q15 of the step.
static int32_t table_interpolate(const int16_t* table, int i, int16_t a)
{
    int32_t L = int32_t(table[i]) * 65536;
    // Reads entry i + 1, so a table needs one entry past its last interval.
    int16_t step = g729a_sub16(table[i], table[i + 1]);
    return g729a_msu32(L, step, a);
}

int32_t g729a_power2(int16_t exponent, int16_t fraction)
{
    // The top 5 fraction bits become the index, the low 10 the position: 16384 gives i = 16, a =
    // 0.
    int32_t L = g729a_mult32(fraction, 32);
    int i = g729a_high16(L);
    int16_t a = static_cast<int16_t>(g729a_low16(L >> 1) & 0x7FFF);
    L = table_interpolate(g729a_power2_table, i, a);
    return g729a_shift_right32_round(L, g729a_sub16(30, exponent));
}

void g729a_log_base2(int32_t L, int16_t& exponent, int16_t& fraction)
{
    if (L <= 0) {
        exponent = 0;
        fraction = 0;
        return;
    }
    int16_t n = g729a_norm32(L);
    L = g729a_shift_left32(L, n);
    exponent = g729a_sub16(30, n);
    // Normalised L has bit 30 set, so L >> 25 is 32..63 and i is 0..31.
    int i = (L >> 25) - 32;
    int16_t a = static_cast<int16_t>((L >> 10) & 0x7FFF);
    fraction = g729a_high16(table_interpolate(g729a_log2_table, i, a));
}

int32_t g729a_inverse_sqrt(int32_t L)
{
    if (L <= 0)
        return 0x3FFFFFFF;
    int16_t n = g729a_norm32(L);
    L = g729a_shift_left32(L, n);
    int16_t e = g729a_sub16(30, n);
    // Leaves an even power of two, whose root is a whole shift; i then spans 0..47.
    if ((e & 1) == 0)
        L >>= 1;
    e = g729a_add16(int16_t(e >> 1), 1);
    int i = (L >> 25) - 16;
    int16_t a = static_cast<int16_t>((L >> 10) & 0x7FFF);
    return g729a_shift_right32(table_interpolate(g729a_inverse_sqrt_table, i, a), e);
}

int16_t g729a_random()
{
    // The product stays below 2^31; the cast keeps its low 16 bits.
    g729a_random_seed = static_cast<int16_t>(int32_t(g729a_random_seed) * 31821 + 13849);
    return g729a_random_seed;
}
