// Montgomery arithmetic on 64-bit limbs and the two exponentiations.
//
// Constant-time code here selects with masks instead of branching and
// reads whole tables; the only loops are over limb counts and exponent
// lengths, which are the key's size.
#include "crypto/bigint_internal.h"

#include <cstring>
#include <x86intrin.h>

#include "crypto/constant_time.h"

// clang refuses clones of functions declared before without the attribute;
// its builds (the fuzz targets) take the portable code. ThreadSanitizer's
// runtime is not ready when the loader runs the clones' resolvers.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__clang__)
#define LIMBS_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define LIMBS_CLONES
#endif

namespace {

typedef unsigned __int128 u128;
typedef unsigned long long ull;

inline ull mul_wide(ull a, ull b, ull* high)
{
    u128 x = static_cast<u128>(a) * b;
    *high = static_cast<ull>(x >> 64);
    return static_cast<ull>(x);
}

inline uint64_t lo(u128 x) { return static_cast<uint64_t>(x); }
inline uint64_t hi(u128 x) { return static_cast<uint64_t>(x >> 64); }

// All-ones when x is zero, zero otherwise, without a branch.
inline uint64_t zero_mask(uint64_t x)
{
    return 0 - (((x | (0 - x)) >> 63) ^ 1);
}

// r = t - m when t (n limbs plus the carry limb) is at least m, else t.
void final_subtract(uint64_t* r, const uint64_t* t, uint64_t carry, const uint64_t* m, int n)
{
    uint64_t d[LIMBS_MAX];
    uint64_t borrow = limbs_sub(d, t, m, n);
    // Keep the difference unless it borrowed and the carry did not cover it.
    uint64_t keep_t = 0 - (borrow & (carry ^ 1));
    for (int i = 0; i < n; i++)
        r[i] = (t[i] & keep_t) | (d[i] & ~keep_t);
}

void mont_square(uint64_t* r, const uint64_t* a, const mont_modulus& mod)
{
    mont_sqr(r, a, mod);
}

// The bits [at, at + width) of e, zero above its limbs.
inline uint32_t window_at(const uint64_t* e, int e_limbs, int at, int width)
{
    int limb = at / 64;
    int shift = at % 64;
    uint64_t v = limb < e_limbs ? e[limb] >> shift : 0;
    if (shift + width > 64 && limb + 1 < e_limbs)
        v |= e[limb + 1] << (64 - shift);
    return static_cast<uint32_t>(v & ((1u << width) - 1));
}

} // namespace

uint64_t limbs_sub(uint64_t* r, const uint64_t* a, const uint64_t* b, int n)
{
    uint64_t borrow = 0;
    for (int i = 0; i < n; i++) {
        u128 t = static_cast<u128>(a[i]) - b[i] - borrow;
        r[i] = lo(t);
        borrow = hi(t) & 1;
    }
    return borrow;
}

uint64_t limbs_add(uint64_t* r, const uint64_t* a, const uint64_t* b, int n)
{
    uint64_t carry = 0;
    for (int i = 0; i < n; i++) {
        u128 t = static_cast<u128>(a[i]) + b[i] + carry;
        r[i] = lo(t);
        carry = hi(t);
    }
    return carry;
}

uint64_t limbs_ge_mask(const uint64_t* a, const uint64_t* b, int n)
{
    uint64_t borrow = 0;
    for (int i = 0; i < n; i++) {
        u128 t = static_cast<u128>(a[i]) - b[i] - borrow;
        borrow = hi(t) & 1;
    }
    return borrow - 1;
}

void limbs_select(uint64_t* r, const uint64_t* a, uint64_t mask, int n)
{
    for (int i = 0; i < n; i++)
        r[i] = (a[i] & mask) | (r[i] & ~mask);
}

int limbs_for_magnitude(const str& magnitude)
{
    int words = string_length(magnitude) / 4;
    return (words + 1) / 2;
}

void limbs_from_magnitude(uint64_t* out, int n, const str& magnitude)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(magnitude));
    int bytes = string_length(magnitude) / 4 * 4;
    if (bytes > 8 * n)
        bytes = 8 * n;
    memset(out, 0, static_cast<size_t>(n) * 8);
    for (int i = 0; i < bytes; i++)
        out[i / 8] |= static_cast<uint64_t>(p[i]) << (8 * (i % 8));
}

void limbs_from_bytes(uint64_t* out, int n, const uint8_t* bytes, int length)
{
    memset(out, 0, static_cast<size_t>(n) * 8);
    for (int i = 0; i < length && i < 8 * n; i++)
        out[i / 8] |= static_cast<uint64_t>(bytes[length - 1 - i]) << (8 * (i % 8));
}

void limbs_to_bytes(uint8_t* out, int length, const uint64_t* a, int n)
{
    for (int i = 0; i < length; i++) {
        int at = length - 1 - i; // byte i of the value, from the least significant
        out[at] = i / 8 < n ? static_cast<uint8_t>(a[i / 8] >> (8 * (i % 8))) : 0;
    }
}

str limbs_to_magnitude(const uint64_t* a, int n)
{
    int top = n;
    while (top > 0 && a[top - 1] == 0)
        top--;
    str out;
    if (top == 0)
        return out;
    int words = 2 * top;
    if (static_cast<uint32_t>(a[top - 1] >> 32) == 0)
        words--;
    uint8_t* p = reinterpret_cast<uint8_t*>(writable(out, 4 * words));
    for (int i = 0; i < 4 * words; i++)
        p[i] = static_cast<uint8_t>(a[i / 8] >> (8 * (i % 8)));
    return out;
}

// A column accumulator: a 128-bit sum and the words that overflowed it.
// The overflow test is a compiler builtin, so the sum stays in registers.
#define LIMBS_MAC(sum, over, x, y)                                  \
    do {                                                            \
        u128 p_ = static_cast<u128>(x) * (y);                      \
        over += __builtin_add_overflow(sum, p_, &sum);              \
    } while (0)

// The two products are built twice, plain x86-64 and with BMI2 (MULX
// leaves the flags alone), and chosen by CPUID when the program loads.
LIMBS_CLONES void mont_mul(uint64_t* r, const uint64_t* a, const uint64_t* b, const mont_modulus& mod)
{
    // Product scanning with the reduction folded in, column by column: the
    // a_j b_(k-j) and the q_j m_(k-j) of column k go into two independent
    // accumulators (two carry chains at once), and q_k is chosen to clear
    // the column's low word.
    const int n = mod.n;
    const uint64_t* m = mod.m;
    const uint64_t m0inv = mod.m0inv;
    uint64_t q[LIMBS_MAX];
    uint64_t t[LIMBS_MAX];
    u128 sum = 0, sum2 = 0;
    uint64_t over = 0, over2 = 0;
    for (int i = 0; i < n; i++) {
#pragma GCC unroll 4
        for (int j = 0; j < i; j++) {
            LIMBS_MAC(sum, over, a[j], b[i - j]);
            LIMBS_MAC(sum2, over2, q[j], m[i - j]);
        }
        LIMBS_MAC(sum, over, a[i], b[0]);
        over += over2 + __builtin_add_overflow(sum, sum2, &sum);
        sum2 = 0;
        over2 = 0;
        q[i] = static_cast<uint64_t>(sum) * m0inv;
        LIMBS_MAC(sum, over, q[i], m[0]);
        sum = (sum >> 64) | (static_cast<u128>(over) << 64);
        over = 0;
    }
    for (int i = n; i < 2 * n; i++) {
#pragma GCC unroll 4
        for (int j = i - n + 1; j < n; j++) {
            LIMBS_MAC(sum, over, a[j], b[i - j]);
            LIMBS_MAC(sum2, over2, q[j], m[i - j]);
        }
        over += over2 + __builtin_add_overflow(sum, sum2, &sum);
        sum2 = 0;
        over2 = 0;
        t[i - n] = static_cast<uint64_t>(sum);
        sum = (sum >> 64) | (static_cast<u128>(over) << 64);
        over = 0;
    }
    final_subtract(r, t, static_cast<uint64_t>(sum), m, n);
}

// r = a^2 R^-1 mod m: the product with each cross product a_i a_j (i < j)
// made once and doubled.
LIMBS_CLONES void mont_sqr(uint64_t* r, const uint64_t* a, const mont_modulus& mod)
{
    const int n = mod.n;
    const uint64_t* m = mod.m;
    const uint64_t m0inv = mod.m0inv;
    uint64_t q[LIMBS_MAX];
    uint64_t t[LIMBS_MAX];
    u128 sum = 0, sum2 = 0;
    uint64_t over = 0, over2 = 0;
    for (int k = 0; k < 2 * n; k++) {
        int low = k < n ? 0 : k - n + 1;
        u128 cross = 0;
        uint64_t cross_over = 0;
#pragma GCC unroll 4
        for (int j = low; j < k - j; j++)
            LIMBS_MAC(cross, cross_over, a[j], a[k - j]);
        cross_over = (cross_over << 1) | static_cast<uint64_t>(cross >> 127);
        cross <<= 1;
        over += cross_over + __builtin_add_overflow(sum, cross, &sum);
        if ((k & 1) == 0)
            LIMBS_MAC(sum, over, a[k / 2], a[k / 2]);
        int qhigh = k < n ? k : n;
#pragma GCC unroll 4
        for (int j = low; j < qhigh; j++)
            LIMBS_MAC(sum2, over2, q[j], m[k - j]);
        over += over2 + __builtin_add_overflow(sum, sum2, &sum);
        sum2 = 0;
        over2 = 0;
        if (k < n) {
            q[k] = static_cast<uint64_t>(sum) * m0inv;
            LIMBS_MAC(sum, over, q[k], m[0]);
        } else {
            t[k - n] = static_cast<uint64_t>(sum);
        }
        sum = (sum >> 64) | (static_cast<u128>(over) << 64);
        over = 0;
    }
    final_subtract(r, t, static_cast<uint64_t>(sum), m, n);
}

// Two squarings of the same size side by side (the two primes of an RSA
// key): each carry chain of one waits on its own multiplications, so the
// other's fill the gaps.
LIMBS_CLONES void mont_sqr2(uint64_t* r1, const uint64_t* a1, const mont_modulus& mod1,
                            uint64_t* r2, const uint64_t* a2, const mont_modulus& mod2)
{
    const int n = mod1.n;
    const uint64_t* m1 = mod1.m;
    const uint64_t* m2 = mod2.m;
    uint64_t q1[LIMBS_MAX], q2[LIMBS_MAX];
    uint64_t t1[LIMBS_MAX], t2[LIMBS_MAX];
    u128 sum1 = 0, sum2 = 0, qm1 = 0, qm2 = 0;
    uint64_t over1 = 0, over2 = 0, qover1 = 0, qover2 = 0;
    for (int k = 0; k < 2 * n; k++) {
        int low = k < n ? 0 : k - n + 1;
        u128 cross1 = 0, cross2 = 0;
        uint64_t cover1 = 0, cover2 = 0;
#pragma GCC unroll 4
        for (int j = low; j < k - j; j++) {
            LIMBS_MAC(cross1, cover1, a1[j], a1[k - j]);
            LIMBS_MAC(cross2, cover2, a2[j], a2[k - j]);
        }
        cover1 = (cover1 << 1) | static_cast<uint64_t>(cross1 >> 127);
        cross1 <<= 1;
        cover2 = (cover2 << 1) | static_cast<uint64_t>(cross2 >> 127);
        cross2 <<= 1;
        over1 += cover1 + __builtin_add_overflow(sum1, cross1, &sum1);
        over2 += cover2 + __builtin_add_overflow(sum2, cross2, &sum2);
        if ((k & 1) == 0) {
            LIMBS_MAC(sum1, over1, a1[k / 2], a1[k / 2]);
            LIMBS_MAC(sum2, over2, a2[k / 2], a2[k / 2]);
        }
        int qhigh = k < n ? k : n;
#pragma GCC unroll 4
        for (int j = low; j < qhigh; j++) {
            LIMBS_MAC(qm1, qover1, q1[j], m1[k - j]);
            LIMBS_MAC(qm2, qover2, q2[j], m2[k - j]);
        }
        over1 += qover1 + __builtin_add_overflow(sum1, qm1, &sum1);
        over2 += qover2 + __builtin_add_overflow(sum2, qm2, &sum2);
        qm1 = qm2 = 0;
        qover1 = qover2 = 0;
        if (k < n) {
            q1[k] = static_cast<uint64_t>(sum1) * mod1.m0inv;
            q2[k] = static_cast<uint64_t>(sum2) * mod2.m0inv;
            LIMBS_MAC(sum1, over1, q1[k], m1[0]);
            LIMBS_MAC(sum2, over2, q2[k], m2[0]);
        } else {
            t1[k - n] = static_cast<uint64_t>(sum1);
            t2[k - n] = static_cast<uint64_t>(sum2);
        }
        sum1 = (sum1 >> 64) | (static_cast<u128>(over1) << 64);
        sum2 = (sum2 >> 64) | (static_cast<u128>(over2) << 64);
        over1 = over2 = 0;
    }
    final_subtract(r1, t1, static_cast<uint64_t>(sum1), m1, n);
    final_subtract(r2, t2, static_cast<uint64_t>(sum2), m2, n);
}

// Two products of the same size side by side, as mont_sqr2.
LIMBS_CLONES void mont_mul2(uint64_t* r1, const uint64_t* a1, const uint64_t* b1,
                            const mont_modulus& mod1, uint64_t* r2, const uint64_t* a2,
                            const uint64_t* b2, const mont_modulus& mod2)
{
    const int n = mod1.n;
    const uint64_t* m1 = mod1.m;
    const uint64_t* m2 = mod2.m;
    uint64_t q1[LIMBS_MAX], q2[LIMBS_MAX];
    uint64_t t1[LIMBS_MAX], t2[LIMBS_MAX];
    u128 sum1 = 0, sum2 = 0, qm1 = 0, qm2 = 0;
    uint64_t over1 = 0, over2 = 0, qover1 = 0, qover2 = 0;
    for (int i = 0; i < 2 * n; i++) {
        int low = i < n ? 0 : i - n + 1;
        int high = i < n ? i : n;
#pragma GCC unroll 4
        for (int j = low; j < high; j++) {
            LIMBS_MAC(sum1, over1, a1[j], b1[i - j]);
            LIMBS_MAC(qm1, qover1, q1[j], m1[i - j]);
            LIMBS_MAC(sum2, over2, a2[j], b2[i - j]);
            LIMBS_MAC(qm2, qover2, q2[j], m2[i - j]);
        }
        if (i < n) {
            LIMBS_MAC(sum1, over1, a1[i], b1[0]);
            LIMBS_MAC(sum2, over2, a2[i], b2[0]);
        }
        over1 += qover1 + __builtin_add_overflow(sum1, qm1, &sum1);
        over2 += qover2 + __builtin_add_overflow(sum2, qm2, &sum2);
        qm1 = qm2 = 0;
        qover1 = qover2 = 0;
        if (i < n) {
            q1[i] = static_cast<uint64_t>(sum1) * mod1.m0inv;
            q2[i] = static_cast<uint64_t>(sum2) * mod2.m0inv;
            LIMBS_MAC(sum1, over1, q1[i], m1[0]);
            LIMBS_MAC(sum2, over2, q2[i], m2[0]);
        } else {
            t1[i - n] = static_cast<uint64_t>(sum1);
            t2[i - n] = static_cast<uint64_t>(sum2);
        }
        sum1 = (sum1 >> 64) | (static_cast<u128>(over1) << 64);
        sum2 = (sum2 >> 64) | (static_cast<u128>(over2) << 64);
        over1 = over2 = 0;
    }
    final_subtract(r1, t1, static_cast<uint64_t>(sum1), m1, n);
    final_subtract(r2, t2, static_cast<uint64_t>(sum2), m2, n);
}

void mont_reduce(uint64_t* r, uint64_t* t, const mont_modulus& mod)
{
    const int n = mod.n;
    const uint64_t* m = mod.m;
    uint64_t top = 0; // the carry out of limb 2n - 1
    for (int i = 0; i < n; i++) {
        uint64_t q = t[i] * mod.m0inv;
        uint64_t carry = 0;
        for (int j = 0; j < n; j++) {
            u128 x = static_cast<u128>(q) * m[j] + t[i + j] + carry;
            t[i + j] = lo(x);
            carry = hi(x);
        }
        // Carry up through the rest; top collects what leaves limb 2n - 1.
        for (int j = i + n; j < 2 * n; j++) {
            u128 x = static_cast<u128>(t[j]) + carry;
            t[j] = lo(x);
            carry = hi(x);
        }
        top += carry;
    }
    final_subtract(r, t + n, top, m, n);
}

void mont_mod(uint64_t* r, const uint64_t* a, int a_limbs, const mont_modulus& mod)
{
    // t R^-1 R^2 R^-1 = t (mod m): reduce, then multiply by R^2.
    const int n = mod.n;
    uint64_t t[2 * LIMBS_MAX];
    memset(t, 0, sizeof(uint64_t) * static_cast<size_t>(2 * n));
    memcpy(t, a, sizeof(uint64_t) * static_cast<size_t>(a_limbs < 2 * n ? a_limbs : 2 * n));
    uint64_t x[LIMBS_MAX];
    mont_reduce(x, t, mod);
    mont_mul(r, x, mod.rr, mod);
}

void mont_setup(mont_modulus& mod, const uint64_t* m, int n, bool secret)
{
    mod.n = n;
    memcpy(mod.m, m, static_cast<size_t>(n) * 8);
    // Newton's iteration doubles the correct low bits of m^-1 each step:
    // m0 is its own inverse modulo 8, so five steps give 64 bits.
    uint64_t inv = m[0];
    for (int i = 0; i < 5; i++)
        inv *= 2 - m[0] * inv;
    mod.m0inv = 0 - inv;

    // 2^(64 n) = 2^(j 2^s) with j odd: Mont(2^j) by doubling, then s
    // Montgomery squarings, each doubling the exponent, give R^2 mod m.
    int bits = 64 * n;
    int s = 0;
    while ((bits & 1) == 0) {
        bits >>= 1;
        s++;
    }
    int j = bits;
    uint64_t x[LIMBS_MAX];
    memset(x, 0, static_cast<size_t>(n) * 8);
    int doublings;
    uint64_t full_length = m[n - 1] >> 63;
    if (secret)
        ct_declassify(&full_length, sizeof full_length); // the key's size, not a secret
    if (full_length != 0) {
        // m > R / 2, so R mod m = R - m, and j doublings make Mont(2^j).
        uint64_t zero[LIMBS_MAX] = {};
        limbs_sub(x, zero, m, n);
        doublings = j;
    } else if (secret) {
        // From 1: 64 n doublings give R mod m, j more Mont(2^j).
        x[0] = 1;
        doublings = 64 * n + j;
    } else {
        // From the top bit of m, which is below m.
        int top_bits = 64 - __builtin_clzll(m[n - 1]);
        int b = 64 * (n - 1) + top_bits; // bit length of m
        x[(b - 1) / 64] = uint64_t(1) << ((b - 1) % 64);
        doublings = 64 * n - (b - 1) + j;
    }
    for (int i = 0; i < doublings; i++) {
        uint64_t carry = limbs_add(x, x, x, n);
        final_subtract(x, x, carry, m, n);
    }
    for (int i = 0; i < s; i++)
        mont_square(x, x, mod);
    memcpy(mod.rr, x, static_cast<size_t>(n) * 8);
    // R mod m = Mont(1) = mont_mul(1, R^2).
    uint64_t one[LIMBS_MAX];
    memset(one, 0, static_cast<size_t>(n) * 8);
    one[0] = 1;
    mont_mul(mod.one, one, mod.rr, mod);
}

// base^e by a left-to-right sliding window over values in the form of the
// arithmetic (Montgomery or plain): base and one are in that form, mul and
// sqr multiply in it. Variable-time: the window follows e's bits.
template <class Mul, class Sqr>
void sliding_window(uint64_t* acc, const uint64_t* base, const uint64_t* one, const uint64_t* e,
                    int e_limbs, int n, Mul mul, Sqr sqr)
{
    int top = e_limbs;
    while (top > 0 && e[top - 1] == 0)
        top--;
    memcpy(acc, one, static_cast<size_t>(n) * 8);
    if (top == 0)
        return;
    int bits = 64 * (top - 1) + 64 - __builtin_clzll(e[top - 1]);
    int w = bits <= 24 ? 1 : bits <= 80 ? 3 : bits <= 240 ? 4 : bits <= 672 ? 5 : 6;
    // The odd powers base^1, base^3, ... base^(2^w - 1).
    static thread_local uint64_t odd[32][LIMBS_MAX];
    uint64_t square[LIMBS_MAX];
    memcpy(odd[0], base, static_cast<size_t>(n) * 8);
    sqr(square, odd[0]);
    for (int i = 1; i < (1 << (w - 1)); i++)
        mul(odd[i], odd[i - 1], square);
    int i = bits - 1;
    while (i >= 0) {
        if (((e[i / 64] >> (i % 64)) & 1) == 0) {
            sqr(acc, acc);
            i--;
            continue;
        }
        // The longest window of at most w bits from i down that ends in a 1.
        int low = i - w + 1 < 0 ? 0 : i - w + 1;
        while (((e[low / 64] >> (low % 64)) & 1) == 0)
            low++;
        uint32_t value = 0;
        for (int b = i; b >= low; b--) {
            value = (value << 1) | static_cast<uint32_t>((e[b / 64] >> (b % 64)) & 1);
            sqr(acc, acc);
        }
        mul(acc, acc, odd[value >> 1]);
        i = low - 1;
    }
}

void mont_exp_public(uint64_t* r, const uint64_t* base, const uint64_t* e, int e_limbs,
                     const mont_modulus& mod)
{
    const int n = mod.n;
    uint64_t base_m[LIMBS_MAX], acc[LIMBS_MAX];
    mont_mul(base_m, base, mod.rr, mod);
    sliding_window(
        acc, base_m, mod.one, e, e_limbs, n,
        [&](uint64_t* out, const uint64_t* x, const uint64_t* y) { mont_mul(out, x, y, mod); },
        [&](uint64_t* out, const uint64_t* x) { mont_sqr(out, x, mod); });
    uint64_t one[LIMBS_MAX];
    memset(one, 0, static_cast<size_t>(n) * 8);
    one[0] = 1;
    mont_mul(r, acc, one, mod);
}

void barrett_mul(uint64_t* r, const uint64_t* a, const uint64_t* b, const barrett_modulus& mod)
{
    // HAC 14.42 with base 2^64 and k = n: q3 = floor(floor(x / b^(k-1)) mu
    // / b^(k+1)) is at most two below floor(x / m), so r = x - q3 m needs at
    // most two subtractions of m.
    const int k = mod.n;
    uint64_t x[2 * LIMBS_MAX] = {};
    for (int i = 0; i < k; i++) {
        uint64_t carry = 0;
        for (int j = 0; j < k; j++) {
            u128 t = static_cast<u128>(a[j]) * b[i] + x[i + j] + carry;
            x[i + j] = lo(t);
            carry = hi(t);
        }
        x[i + k] = carry;
    }
    const uint64_t* q1 = x + (k - 1); // k + 1 limbs
    uint64_t q2[2 * LIMBS_MAX + 4] = {};
    for (int i = 0; i < k + 1; i++) {
        uint64_t carry = 0;
        for (int j = 0; j < mod.mu_limbs; j++) {
            u128 t = static_cast<u128>(q1[i]) * mod.mu[j] + q2[i + j] + carry;
            q2[i + j] = lo(t);
            carry = hi(t);
        }
        q2[i + mod.mu_limbs] = carry;
    }
    const uint64_t* q3 = q2 + (k + 1);
    int q3_limbs = mod.mu_limbs; // (k + 1 + mu_limbs) - (k + 1)
    // r2 = q3 m mod b^(k+1).
    uint64_t r2[LIMBS_MAX + 1] = {};
    for (int i = 0; i < q3_limbs && i < k + 1; i++) {
        uint64_t carry = 0;
        for (int j = 0; j < k && i + j < k + 1; j++) {
            u128 t = static_cast<u128>(q3[i]) * mod.m[j] + r2[i + j] + carry;
            r2[i + j] = lo(t);
            carry = hi(t);
        }
        if (i + k < k + 1)
            r2[i + k] += carry;
    }
    uint64_t rr[LIMBS_MAX + 1];
    limbs_sub(rr, x, r2, k + 1); // modulo b^(k+1): the borrow is dropped
    uint64_t m_ext[LIMBS_MAX + 1];
    memcpy(m_ext, mod.m, static_cast<size_t>(k) * 8);
    m_ext[k] = 0;
    while (limbs_ge_mask(rr, m_ext, k + 1) != 0)
        limbs_sub(rr, rr, m_ext, k + 1);
    memcpy(r, rr, static_cast<size_t>(k) * 8);
}

void barrett_exp_public(uint64_t* r, const uint64_t* base, const uint64_t* e, int e_limbs,
                        const barrett_modulus& mod)
{
    uint64_t one[LIMBS_MAX] = {};
    one[0] = 1;
    sliding_window(
        r, base, one, e, e_limbs, mod.n,
        [&](uint64_t* out, const uint64_t* x, const uint64_t* y) { barrett_mul(out, x, y, mod); },
        [&](uint64_t* out, const uint64_t* x) { barrett_mul(out, x, x, mod); });
}

void mont_exp_secret(uint64_t* r, const uint64_t* base, const uint64_t* e, int e_limbs,
                     const mont_modulus& mod)
{
    constexpr int w = 5;
    constexpr int entries = 1 << w;
    const int n = mod.n;
    static thread_local uint64_t table[entries][LIMBS_MAX];
    memcpy(table[0], mod.one, static_cast<size_t>(n) * 8);
    mont_mul(table[1], base, mod.rr, mod);
    for (int i = 2; i < entries; i++)
        mont_mul(table[i], table[i - 1], table[1], mod);

    uint64_t acc[LIMBS_MAX];
    uint64_t pick[LIMBS_MAX];
    int bits = 64 * e_limbs;
    int windows = (bits + w - 1) / w;
    memcpy(acc, mod.one, static_cast<size_t>(n) * 8);
    for (int k = windows - 1; k >= 0; k--) {
        if (k != windows - 1)
            for (int s = 0; s < w; s++)
                mont_square(acc, acc, mod);
        uint32_t value = window_at(e, e_limbs, k * w, w);
        memset(pick, 0, static_cast<size_t>(n) * 8);
        for (int i = 0; i < entries; i++) {
            uint64_t mask = zero_mask(static_cast<uint64_t>(i) ^ value);
            for (int j = 0; j < n; j++)
                pick[j] |= table[i][j] & mask;
        }
        mont_mul(acc, acc, pick, mod);
    }
    uint64_t one[LIMBS_MAX];
    memset(one, 0, static_cast<size_t>(n) * 8);
    one[0] = 1;
    mont_mul(r, acc, one, mod);
    memset(pick, 0, sizeof pick);
}

void mont_exp_secret2(uint64_t* r1, const uint64_t* base1, const uint64_t* e1,
                      const mont_modulus& mod1, uint64_t* r2, const uint64_t* base2,
                      const uint64_t* e2, const mont_modulus& mod2, int e_limbs)
{
    constexpr int w = 5;
    constexpr int entries = 1 << w;
    const int n = mod1.n;
    static thread_local uint64_t table[2][entries][LIMBS_MAX];
    const mont_modulus* mods[2] = { &mod1, &mod2 };
    const uint64_t* bases[2] = { base1, base2 };
    const uint64_t* exps[2] = { e1, e2 };
    uint64_t* results[2] = { r1, r2 };
    for (int l = 0; l < 2; l++) {
        memcpy(table[l][0], mods[l]->one, static_cast<size_t>(n) * 8);
        mont_mul(table[l][1], bases[l], mods[l]->rr, *mods[l]);
    }
    for (int i = 2; i < entries; i++)
        mont_mul2(table[0][i], table[0][i - 1], table[0][1], mod1, table[1][i], table[1][i - 1],
                  table[1][1], mod2);
    uint64_t acc[2][LIMBS_MAX];
    int windows = (64 * e_limbs + w - 1) / w;
    memcpy(acc[0], mod1.one, static_cast<size_t>(n) * 8);
    memcpy(acc[1], mod2.one, static_cast<size_t>(n) * 8);
    for (int k = windows - 1; k >= 0; k--) {
        if (k != windows - 1)
            for (int s = 0; s < w; s++)
                mont_sqr2(acc[0], acc[0], mod1, acc[1], acc[1], mod2);
        uint64_t pick2[2][LIMBS_MAX];
        for (int l = 0; l < 2; l++) {
            uint32_t value = window_at(exps[l], e_limbs, k * w, w);
            memset(pick2[l], 0, static_cast<size_t>(n) * 8);
            for (int i = 0; i < entries; i++) {
                uint64_t mask = zero_mask(static_cast<uint64_t>(i) ^ value);
                for (int j = 0; j < n; j++)
                    pick2[l][j] |= table[l][i][j] & mask;
            }
        }
        mont_mul2(acc[0], acc[0], pick2[0], mod1, acc[1], acc[1], pick2[1], mod2);
        memset(pick2, 0, sizeof pick2);
    }
    uint64_t one[LIMBS_MAX];
    memset(one, 0, static_cast<size_t>(n) * 8);
    one[0] = 1;
    for (int l = 0; l < 2; l++)
        mont_mul(results[l], acc[l], one, *mods[l]);
    memset(acc, 0, sizeof acc);
}
