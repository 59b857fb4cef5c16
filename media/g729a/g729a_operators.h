// The saturating 16/32-bit fixed-point operators the G.729A coder computes
// with. Results, saturations and the overflow flag follow the standard's
// arithmetic bit for bit: only g729a_saturate16 and the 16-bit operators
// that end in it (add16, sub16, mult16, mult16_round) clear the flag; every
// other operator only ever sets it.
//
// Double precision (DPF): a 32-bit value as hi·2^16 + lo·2, 0 <= lo <= 32767.
// Nothing here shifts a negative value left or overflows a signed type.
#pragma once
#include <cstdint>

enum : int32_t {
    G729A_MAX16 = 32767,
    G729A_MIN16 = -32768,
    G729A_MAX32 = 0x7FFFFFFF,
    G729A_MIN32 = -0x7FFFFFFF - 1,
};

// 0 or 1; per thread, like the current block.
extern thread_local constinit int16_t g729a_overflow;
// The concealment generator's seed: 21845 at thread start, never reset.
extern thread_local constinit int16_t g729a_random_seed;

inline int16_t g729a_saturate16(int32_t L)
{
    if (L > G729A_MAX16) {
        g729a_overflow = 1;
        return G729A_MAX16;
    }
    if (L < G729A_MIN16) {
        g729a_overflow = 1;
        return G729A_MIN16;
    }
    g729a_overflow = 0;
    return static_cast<int16_t>(L);
}

inline int16_t g729a_add16(int16_t a, int16_t b) { return g729a_saturate16(int32_t(a) + b); }
inline int16_t g729a_sub16(int16_t a, int16_t b) { return g729a_saturate16(int32_t(a) - b); }
inline int16_t g729a_abs16(int16_t a) { return a == G729A_MIN16 ? int16_t(G729A_MAX16) : int16_t(a < 0 ? -a : a); }
inline int16_t g729a_negate16(int16_t a) { return a == G729A_MIN16 ? int16_t(G729A_MAX16) : int16_t(-a); }
inline int16_t g729a_mult16(int16_t a, int16_t b) { return g729a_saturate16((int32_t(a) * b) >> 15); }
inline int16_t g729a_mult16_round(int16_t a, int16_t b)
{
    return g729a_saturate16((int32_t(a) * b + 16384) >> 15);
}

inline int32_t g729a_mult32(int16_t a, int16_t b)
{
    // Tested before doubling: 2·(-32768)² does not fit.
    if (a == G729A_MIN16 && b == G729A_MIN16) {
        g729a_overflow = 1;
        return G729A_MAX32;
    }
    return int32_t(a) * b * 2;
}

inline int32_t g729a_add32(int32_t L1, int32_t L2)
{
    int32_t r;
    if (__builtin_add_overflow(L1, L2, &r)) {
        g729a_overflow = 1;
        return L1 < 0 ? G729A_MIN32 : G729A_MAX32;
    }
    return r;
}

inline int32_t g729a_sub32(int32_t L1, int32_t L2)
{
    int32_t r;
    if (__builtin_sub_overflow(L1, L2, &r)) {
        g729a_overflow = 1;
        return L1 < 0 ? G729A_MIN32 : G729A_MAX32;
    }
    return r;
}

inline int32_t g729a_mac32(int32_t L, int16_t a, int16_t b) { return g729a_add32(L, g729a_mult32(a, b)); }
inline int32_t g729a_msu32(int32_t L, int16_t a, int16_t b) { return g729a_sub32(L, g729a_mult32(a, b)); }
inline int32_t g729a_negate32(int32_t L) { return L == G729A_MIN32 ? G729A_MAX32 : -L; }
inline int32_t g729a_abs32(int32_t L) { return L == G729A_MIN32 ? G729A_MAX32 : (L < 0 ? -L : L); }
inline int16_t g729a_high16(int32_t L) { return static_cast<int16_t>(L >> 16); }
inline int16_t g729a_low16(int32_t L) { return static_cast<int16_t>(L); }
inline int16_t g729a_round16(int32_t L) { return g729a_high16(g729a_add32(L, 0x8000)); }

// n < 0 shifts the other way; a value that leaves the range saturates.
int16_t g729a_shift_left16(int16_t a, int16_t n);
int16_t g729a_shift_right16(int16_t a, int16_t n);
int32_t g729a_shift_right32(int32_t L, int16_t n);

inline int32_t g729a_shift_left32(int32_t L, int16_t n)
{
    if (n <= 0)
        return g729a_shift_right32(L, n < -31 ? int16_t(31) : int16_t(-n));
    if (L == 0)
        return 0;
    int64_t v = n >= 32 ? (L < 0 ? INT64_MIN : INT64_MAX) : int64_t(L) * (int64_t(1) << n);
    if (v > G729A_MAX32) {
        g729a_overflow = 1;
        return G729A_MAX32;
    }
    if (v < G729A_MIN32) {
        g729a_overflow = 1;
        return G729A_MIN32;
    }
    return static_cast<int32_t>(v);
}

// Rounds by the last bit shifted out; n > 31 gives 0.
inline int32_t g729a_shift_right32_round(int32_t L, int16_t n)
{
    if (n > 31)
        return 0;
    int32_t r = g729a_shift_right32(L, n);
    if (n > 0 && ((L >> (n - 1)) & 1))
        r++;
    return r;
}

// Left shifts that bring a (or ~a) into [16384, 32767]; 0 for 0, 15 for -1.
int16_t g729a_norm16(int16_t a);
inline int16_t g729a_norm32(int32_t L)
{
    if (L == 0)
        return 0;
    if (L == -1)
        return 31;
    uint32_t u = static_cast<uint32_t>(L < 0 ? ~L : L);
    return static_cast<int16_t>(__builtin_clz(u) - 1);
}

// floor(a·32768 / b) for 0 <= a <= b, b > 0; MAX16 when a = b. Out of that
// range (a caller's fault) it gives 0 for a <= 0 or b <= 0, MAX16 for a > b.
int16_t g729a_divide16(int16_t a, int16_t b);

inline void g729a_split_dpf(int32_t L, int16_t& hi, int16_t& lo)
{
    hi = g729a_high16(L);
    lo = static_cast<int16_t>((L >> 1) - int32_t(hi) * 32768);
}
inline int32_t g729a_join_dpf(int16_t hi, int16_t lo) { return g729a_add32(int32_t(hi) * 65536, g729a_mult32(lo, 1)); }
inline int32_t g729a_mult_dpf(int16_t hi1, int16_t lo1, int16_t hi2, int16_t lo2)
{
    int32_t L = g729a_mult32(hi1, hi2);
    L = g729a_mac32(L, g729a_mult16(hi1, lo2), 1);
    return g729a_mac32(L, g729a_mult16(lo1, hi2), 1);
}
inline int32_t g729a_mult_dpf16(int16_t hi, int16_t lo, int16_t b)
{
    int32_t L = g729a_mult32(hi, b);
    return g729a_mac32(L, g729a_mult16(lo, b), 1);
}

// L_num / (den_hi, den_lo) in Q31 for 0 <= L_num < den, den_hi >= 16384.
int32_t g729a_divide_dpf(int32_t L_num, int16_t den_hi, int16_t den_lo);
// 2^(exponent + fraction/32768) rounded, exponent 0..30.
int32_t g729a_power2(int16_t exponent, int16_t fraction);
// exponent + fraction/32768 = log2(L); L <= 0 gives 0 and 0.
void g729a_log_base2(int32_t L, int16_t& exponent, int16_t& fraction);
// 1/sqrt(L) in Q30; L <= 0 gives 0x3FFFFFFF.
int32_t g729a_inverse_sqrt(int32_t L);
// The next value of the concealment generator.
int16_t g729a_random();
