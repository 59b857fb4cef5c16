// P-256 on four 64-bit limbs: Montgomery field and scalar arithmetic,
// Jacobian points with the a = -3 doubling, a table of w 16^i G (i = 0..63,
// w = 1..15) for multiples of G, and a 4-bit fixed window for other points.
//
// Constant-time rules kept throughout: selections are masks, every table
// read scans every entry, inversions are exponentiations by the public
// p - 2 and n - 2, and a point at infinity is handled by selecting, not by
// branching. The only branches on computed values are in verification
// (p256_mul_double), whose inputs are public.
#include "crypto/p256_internal.h"

#include <cstring>
#include <mutex>
#include <x86intrin.h>

#include "crypto/constant_time.h"

namespace {

typedef unsigned __int128 u128;

inline uint64_t lo(u128 x) { return static_cast<uint64_t>(x); }
inline uint64_t hi(u128 x) { return static_cast<uint64_t>(x >> 64); }

const uint64_t field_p[4] = { 0xffffffffffffffffull, 0x00000000ffffffffull, 0,
                              0xffffffff00000001ull };
const uint64_t order_n[4] = { 0xf3b9cac2fc632551ull, 0xbce6faada7179e84ull,
                              0xffffffffffffffffull, 0xffffffff00000000ull };
const uint64_t gx_plain[4] = { 0xf4a13945d898c296ull, 0x77037d812deb33a0ull,
                               0xf8bce6e563a440f2ull, 0x6b17d1f2e12c4247ull };
const uint64_t gy_plain[4] = { 0xcbb6406837bf51f5ull, 0x2bce33576b315eceull,
                               0x8ee7eb4a7c0f9e16ull, 0x4fe342e2fe1a7f9bull };

inline uint64_t zero_mask(uint64_t x)
{
    return 0 - (((x | (0 - x)) >> 63) ^ 1);
}

inline uint64_t is_zero4(const uint64_t a[4])
{
    return zero_mask(a[0] | a[1] | a[2] | a[3]);
}

inline void select4(uint64_t r[4], const uint64_t a[4], uint64_t mask)
{
    for (int i = 0; i < 4; i++)
        r[i] = (a[i] & mask) | (r[i] & ~mask);
}

typedef unsigned long long ull;

inline ull mul_wide(ull a, ull b, ull* high)
{
    u128 x = static_cast<u128>(a) * b;
    *high = static_cast<ull>(x >> 64);
    return static_cast<ull>(x);
}

// (c0, c1, c2) += a b: one column of a product-scanning multiplication.
#define P256_MAC(a, b)                                          \
    do {                                                        \
        ull h_, l_ = mul_wide((a), (b), &h_);                   \
        unsigned char k_ = _addcarry_u64(0, c0, l_, &c0);       \
        k_ = _addcarry_u64(k_, c1, h_, &c1);                    \
        c2 += k_;                                               \
    } while (0)
#define P256_NEXT(out)  \
    do {                \
        out = c0;       \
        c0 = c1;        \
        c1 = c2;        \
        c2 = 0;         \
    } while (0)

// The 512-bit product of a and b, column by column (the carries stay in
// three registers; this is what keeps the compiler from spilling).
inline void product(ull t[8], const uint64_t a[4], const uint64_t b[4])
{
    ull c0 = 0, c1 = 0, c2 = 0;
    P256_MAC(a[0], b[0]);
    P256_NEXT(t[0]);
    P256_MAC(a[0], b[1]);
    P256_MAC(a[1], b[0]);
    P256_NEXT(t[1]);
    P256_MAC(a[0], b[2]);
    P256_MAC(a[1], b[1]);
    P256_MAC(a[2], b[0]);
    P256_NEXT(t[2]);
    P256_MAC(a[0], b[3]);
    P256_MAC(a[1], b[2]);
    P256_MAC(a[2], b[1]);
    P256_MAC(a[3], b[0]);
    P256_NEXT(t[3]);
    P256_MAC(a[1], b[3]);
    P256_MAC(a[2], b[2]);
    P256_MAC(a[3], b[1]);
    P256_NEXT(t[4]);
    P256_MAC(a[2], b[3]);
    P256_MAC(a[3], b[2]);
    P256_NEXT(t[5]);
    P256_MAC(a[3], b[3]);
    t[6] = c0;
    t[7] = c1;
}

// r = (t4..t7 + top 2^256) - m when that is at least m, else t4..t7.
inline void final_step(uint64_t r[4], ull t4, ull t5, ull t6, ull t7, ull top, ull m0, ull m1,
                       ull m2, ull m3)
{
    ull d0, d1, d2, d3;
    unsigned char bw = _subborrow_u64(0, t4, m0, &d0);
    bw = _subborrow_u64(bw, t5, m1, &d1);
    bw = _subborrow_u64(bw, t6, m2, &d2);
    bw = _subborrow_u64(bw, t7, m3, &d3);
    ull use_d = 0 - (top | static_cast<ull>(bw ^ 1));
    r[0] = (d0 & use_d) | (t4 & ~use_d);
    r[1] = (d1 & use_d) | (t5 & ~use_d);
    r[2] = (d2 & use_d) | (t6 & ~use_d);
    r[3] = (d3 & use_d) | (t7 & ~use_d);
}

// Montgomery reduction modulo p = 2^256 - 2^224 + 2^192 + 2^96 - 1. With
// q = t_i (-p^-1 is 1 modulo 2^64), adding q p cancels limb i and adds
// q 2^96 at limbs i + 1 and i + 2 and q (2^64 - 2^32 + 1) at limbs i + 3
// and i + 4: one multiplication per round.
#define P256_ROUND(q, a1, a2, a3, a4)                          \
    ull h3_, l3_ = mul_wide(q, 0xffffffff00000001ull, &h3_);    \
    unsigned char k = _addcarry_u64(0, a1, q << 32, &a1);       \
    k = _addcarry_u64(k, a2, q >> 32, &a2);                     \
    k = _addcarry_u64(k, a3, l3_, &a3);                         \
    k = _addcarry_u64(k, a4, h3_, &a4);

inline void reduce_p(uint64_t r[4], ull* t)
{
    ull t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3], t4 = t[4], t5 = t[5], t6 = t[6], t7 = t[7];
    ull top = 0;
    {
        P256_ROUND(t0, t1, t2, t3, t4)
        k = _addcarry_u64(k, t5, 0, &t5);
        k = _addcarry_u64(k, t6, 0, &t6);
        k = _addcarry_u64(k, t7, 0, &t7);
        top += k;
    }
    {
        P256_ROUND(t1, t2, t3, t4, t5)
        k = _addcarry_u64(k, t6, 0, &t6);
        k = _addcarry_u64(k, t7, 0, &t7);
        top += k;
    }
    {
        P256_ROUND(t2, t3, t4, t5, t6)
        k = _addcarry_u64(k, t7, 0, &t7);
        top += k;
    }
    {
        P256_ROUND(t3, t4, t5, t6, t7)
        top += k;
    }
    final_step(r, t4, t5, t6, t7, top, 0xffffffffffffffffull, 0x00000000ffffffffull, 0,
               0xffffffff00000001ull);
}

// The same for a general four-limb odd modulus m with m0inv = -m^-1 mod
// 2^64: four multiplications per round.
inline void reduce_general(uint64_t r[4], ull* t, const uint64_t m[4], ull m0inv)
{
    ull top = 0;
    for (int i = 0; i < 4; i++) {
        ull q = t[i] * m0inv;
        ull h[4], l[4];
        for (int j = 0; j < 4; j++)
            l[j] = mul_wide(q, m[j], &h[j]);
        unsigned char k = 0;
        for (int j = 0; j < 4; j++)
            k = _addcarry_u64(k, t[i + j], l[j], &t[i + j]);
        for (int j = i + 4; j < 8; j++)
            k = _addcarry_u64(k, t[j], 0, &t[j]);
        top += k;
        k = 0;
        for (int j = 0; j < 4; j++)
            k = _addcarry_u64(k, t[i + j + 1], h[j], &t[i + j + 1]);
        for (int j = i + 5; j < 8; j++)
            k = _addcarry_u64(k, t[j], 0, &t[j]);
        top += k;
    }
    final_step(r, t[4], t[5], t[6], t[7], top, m[0], m[1], m[2], m[3]);
}



inline void mont_mul4(uint64_t r[4], const uint64_t a[4], const uint64_t b[4], const uint64_t m[4],
                      uint64_t m0inv)
{
    ull t[8];
    product(t, a, b);
    if (m == field_p)
        reduce_p(r, t);
    else
        reduce_general(r, t, m, m0inv);
}

// r = t - m when the five-limb t (top the fifth) is at least m, else t.
inline void reduce_once(uint64_t r[4], const uint64_t t[4], uint64_t top, const uint64_t m[4])
{
    final_step(r, t[0], t[1], t[2], t[3], top, m[0], m[1], m[2], m[3]);
}

inline void add_mod4(uint64_t r[4], const uint64_t a[4], const uint64_t b[4], const uint64_t m[4])
{
    ull s0, s1, s2, s3;
    unsigned char k = _addcarry_u64(0, a[0], b[0], &s0);
    k = _addcarry_u64(k, a[1], b[1], &s1);
    k = _addcarry_u64(k, a[2], b[2], &s2);
    k = _addcarry_u64(k, a[3], b[3], &s3);
    final_step(r, s0, s1, s2, s3, k, m[0], m[1], m[2], m[3]);
}

inline void sub_mod4(uint64_t r[4], const uint64_t a[4], const uint64_t b[4], const uint64_t m[4])
{
    ull d0, d1, d2, d3;
    unsigned char bw = _subborrow_u64(0, a[0], b[0], &d0);
    bw = _subborrow_u64(bw, a[1], b[1], &d1);
    bw = _subborrow_u64(bw, a[2], b[2], &d2);
    bw = _subborrow_u64(bw, a[3], b[3], &d3);
    ull mask = 0 - static_cast<ull>(bw);
    ull r0, r1, r2, r3;
    unsigned char k = _addcarry_u64(0, d0, m[0] & mask, &r0);
    k = _addcarry_u64(k, d1, m[1] & mask, &r1);
    k = _addcarry_u64(k, d2, m[2] & mask, &r2);
    _addcarry_u64(k, d3, m[3] & mask, &r3);
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    r[3] = r3;
}

// --- the field ------------------------------------------------------------------
// -p^-1 mod 2^64 is 1, since the low limb of p is all ones.

inline void fe_mul(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
{
    ull t[8];
    product(t, a, b);
    reduce_p(r, t);
}

inline void fe_sqr(uint64_t r[4], const uint64_t a[4])
{
    fe_mul(r, a, a);
}

inline void fe_add(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
{
    add_mod4(r, a, b, field_p);
}

inline void fe_sub(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
{
    sub_mod4(r, a, b, field_p);
}

// The constants, made once: R^2 mod p and n, the Montgomery forms of 1 and
// of G, and the table of multiples of G.
struct constants {
    uint64_t rr_p[4];
    uint64_t one_p[4];
    uint64_t rr_n[4];
    uint64_t one_n[4];
    uint64_t n0inv;
    uint64_t gx[4];
    uint64_t gy[4];
    // base[i][w - 1] = w 16^i G, affine, Montgomery form: x then y.
    uint64_t base[64][15][8];
};

constants k_const;
std::once_flag k_once;

void build_constants();

const constants& consts()
{
    std::call_once(k_once, build_constants);
    return k_const;
}

// a^e for a public exponent e, square-and-multiply from the top bit, in the
// Montgomery arithmetic of m.
void mont_pow4(uint64_t r[4], const uint64_t a[4], const uint64_t e[4], const uint64_t m[4],
               uint64_t m0inv, const uint64_t one[4])
{
    uint64_t acc[4];
    memcpy(acc, one, sizeof acc);
    for (int i = 255; i >= 0; i--) {
        mont_mul4(acc, acc, acc, m, m0inv);
        if ((e[i / 64] >> (i % 64)) & 1)
            mont_mul4(acc, acc, a, m, m0inv);
    }
    memcpy(r, acc, sizeof acc);
}

void fe_inv(uint64_t r[4], const uint64_t a[4])
{
    static const uint64_t p_minus_2[4] = { 0xfffffffffffffffdull, 0x00000000ffffffffull, 0,
                                           0xffffffff00000001ull };
    mont_pow4(r, a, p_minus_2, field_p, 1, consts().one_p);
}

// --- points ---------------------------------------------------------------------

struct jpoint {
    uint64_t x[4];
    uint64_t y[4];
    uint64_t z[4]; // 0: the point at infinity
};

void select_point(jpoint& r, const jpoint& a, uint64_t mask)
{
    select4(r.x, a.x, mask);
    select4(r.y, a.y, mask);
    select4(r.z, a.z, mask);
}

jpoint infinity()
{
    jpoint r;
    memcpy(r.x, consts().one_p, 32);
    memcpy(r.y, consts().one_p, 32);
    memset(r.z, 0, 32);
    return r;
}

// 2P (dbl-2001-b, a = -3). The point at infinity stays there (Z = 0).
void point_double(jpoint& r, const jpoint& p)
{
    uint64_t delta[4], gamma[4], beta[4], alpha[4], t1[4], t2[4];
    fe_sqr(delta, p.z);
    fe_sqr(gamma, p.y);
    fe_mul(beta, p.x, gamma);
    fe_sub(t1, p.x, delta);
    fe_add(t2, p.x, delta);
    fe_mul(alpha, t1, t2);
    fe_add(t1, alpha, alpha);
    fe_add(alpha, t1, alpha);
    fe_add(t1, p.y, p.z);
    fe_sqr(t1, t1);
    fe_sub(t1, t1, gamma);
    fe_sub(r.z, t1, delta);
    fe_add(beta, beta, beta);
    fe_add(beta, beta, beta);
    fe_sqr(t1, alpha);
    fe_add(t2, beta, beta);
    fe_sub(r.x, t1, t2);
    fe_sub(t1, beta, r.x);
    fe_mul(t1, alpha, t1);
    fe_sqr(gamma, gamma);
    fe_add(gamma, gamma, gamma);
    fe_add(gamma, gamma, gamma);
    fe_add(gamma, gamma, gamma);
    fe_sub(r.y, t1, gamma);
}

// a + b (add-2007-bl) for a != b; either may be the point at infinity, which
// is handled by selection. The caller rules out a == b.
void point_add(jpoint& r, const jpoint& a, const jpoint& b)
{
    uint64_t z1z1[4], z2z2[4], u1[4], u2[4], s1[4], s2[4], h[4], i[4], j[4], rr[4], v[4], t[4];
    fe_sqr(z1z1, a.z);
    fe_sqr(z2z2, b.z);
    fe_mul(u1, a.x, z2z2);
    fe_mul(u2, b.x, z1z1);
    fe_mul(s1, a.y, b.z);
    fe_mul(s1, s1, z2z2);
    fe_mul(s2, b.y, a.z);
    fe_mul(s2, s2, z1z1);
    fe_sub(h, u2, u1);
    fe_add(i, h, h);
    fe_sqr(i, i);
    fe_mul(j, h, i);
    fe_sub(rr, s2, s1);
    fe_add(rr, rr, rr);
    fe_mul(v, u1, i);
    jpoint out;
    fe_sqr(out.x, rr);
    fe_sub(out.x, out.x, j);
    fe_sub(out.x, out.x, v);
    fe_sub(out.x, out.x, v);
    fe_sub(t, v, out.x);
    fe_mul(t, rr, t);
    fe_mul(s1, s1, j);
    fe_add(s1, s1, s1);
    fe_sub(out.y, t, s1);
    fe_add(t, a.z, b.z);
    fe_sqr(t, t);
    fe_sub(t, t, z1z1);
    fe_sub(t, t, z2z2);
    fe_mul(out.z, t, h);
    uint64_t a_infinite = is_zero4(a.z);
    uint64_t b_infinite = is_zero4(b.z);
    select_point(out, b, a_infinite);
    select_point(out, a, b_infinite);
    r = out;
}

// a + (bx, by, 1) (madd-2007-bl) for a != b; a may be the point at
// infinity.
void point_add_affine(jpoint& r, const jpoint& a, const uint64_t bx[4], const uint64_t by[4])
{
    uint64_t z1z1[4], u2[4], s2[4], h[4], hh[4], i[4], j[4], rr[4], v[4], t[4];
    fe_sqr(z1z1, a.z);
    fe_mul(u2, bx, z1z1);
    fe_mul(s2, by, a.z);
    fe_mul(s2, s2, z1z1);
    fe_sub(h, u2, a.x);
    fe_sqr(hh, h);
    fe_add(i, hh, hh);
    fe_add(i, i, i);
    fe_mul(j, h, i);
    fe_sub(rr, s2, a.y);
    fe_add(rr, rr, rr);
    fe_mul(v, a.x, i);
    jpoint out;
    fe_sqr(out.x, rr);
    fe_sub(out.x, out.x, j);
    fe_sub(out.x, out.x, v);
    fe_sub(out.x, out.x, v);
    fe_sub(t, v, out.x);
    fe_mul(t, rr, t);
    fe_mul(u2, a.y, j);
    fe_add(u2, u2, u2);
    fe_sub(out.y, t, u2);
    fe_add(t, a.z, h);
    fe_sqr(t, t);
    fe_sub(t, t, z1z1);
    fe_sub(out.z, t, hh);
    jpoint b;
    memcpy(b.x, bx, 32);
    memcpy(b.y, by, 32);
    memcpy(b.z, consts().one_p, 32);
    select_point(out, b, is_zero4(a.z));
    r = out;
}

// Affine, plain (not Montgomery) coordinates of a point not at infinity.
void to_affine(p256_affine& out, const jpoint& p)
{
    uint64_t zinv[4], zinv2[4], t[4];
    static const uint64_t plain_one[4] = { 1, 0, 0, 0 };
    fe_inv(zinv, p.z);
    fe_sqr(zinv2, zinv);
    fe_mul(t, p.x, zinv2);
    fe_mul(out.x, t, plain_one);
    fe_mul(zinv2, zinv2, zinv);
    fe_mul(t, p.y, zinv2);
    fe_mul(out.y, t, plain_one);
}

// The window of 4 bits at position i of a scalar.
inline uint64_t nibble(const uint64_t s[4], int i)
{
    return (s[i / 16] >> (4 * (i % 16))) & 15;
}

// s G in Jacobian form, s below n.
void base_mul(jpoint& acc, const uint64_t s[4])
{
    const constants& c = consts();
    acc = infinity();
    for (int i = 0; i < 64; i++) {
        uint64_t w = nibble(s, i);
        uint64_t pick[8] = {};
        for (int e = 0; e < 15; e++) {
            uint64_t mask = zero_mask(static_cast<uint64_t>(e + 1) ^ w);
            for (int l = 0; l < 8; l++)
                pick[l] |= c.base[i][e][l] & mask;
        }
        jpoint sum;
        point_add_affine(sum, acc, pick, pick + 4);
        select_point(acc, sum, ~zero_mask(w));
    }
}

// s P in Jacobian form for P on the curve (Montgomery coordinates), s below n.
void point_mul(jpoint& acc, const uint64_t s[4], const jpoint& p)
{
    jpoint table[16];
    table[0] = infinity();
    table[1] = p;
    point_double(table[2], p);
    for (int i = 3; i < 16; i++)
        point_add(table[i], table[i - 1], p);
    acc = infinity();
    for (int i = 63; i >= 0; i--) {
        if (i != 63)
            for (int d = 0; d < 4; d++)
                point_double(acc, acc);
        uint64_t w = nibble(s, i);
        jpoint pick;
        memset(&pick, 0, sizeof pick);
        for (int e = 0; e < 16; e++) {
            uint64_t mask = zero_mask(static_cast<uint64_t>(e) ^ w);
            for (int l = 0; l < 4; l++) {
                pick.x[l] |= table[e].x[l] & mask;
                pick.y[l] |= table[e].y[l] & mask;
                pick.z[l] |= table[e].z[l] & mask;
            }
        }
        // For s below n the partial multiple is never w P, so the addition
        // never meets two equal points.
        point_add(acc, acc, pick);
    }
    memset(table, 0, sizeof table);
}

void to_montgomery_point(jpoint& r, const p256_affine& a)
{
    const constants& c = consts();
    fe_mul(r.x, a.x, c.rr_p);
    fe_mul(r.y, a.y, c.rr_p);
    memcpy(r.z, c.one_p, 32);
}

void build_constants()
{
    constants& c = k_const;
    // R mod p = 2^256 - p, doubled 256 times: R^2 mod p. The same for n.
    uint64_t x[4];
    {
        u128 borrow = 0;
        for (int i = 0; i < 4; i++) {
            u128 t = static_cast<u128>(0) - field_p[i] - borrow;
            x[i] = lo(t);
            borrow = hi(t) & 1;
        }
    }
    memcpy(c.one_p, x, 32);
    for (int i = 0; i < 256; i++)
        add_mod4(x, x, x, field_p);
    memcpy(c.rr_p, x, 32);
    {
        u128 borrow = 0;
        for (int i = 0; i < 4; i++) {
            u128 t = static_cast<u128>(0) - order_n[i] - borrow;
            x[i] = lo(t);
            borrow = hi(t) & 1;
        }
    }
    memcpy(c.one_n, x, 32);
    for (int i = 0; i < 256; i++)
        add_mod4(x, x, x, order_n);
    memcpy(c.rr_n, x, 32);
    uint64_t inv = order_n[0];
    for (int i = 0; i < 5; i++)
        inv *= 2 - order_n[0] * inv;
    c.n0inv = 0 - inv;

    // The constants are set before any table work, which calls consts()
    // only through functions that read these fields.
    fe_mul(c.gx, gx_plain, c.rr_p);
    fe_mul(c.gy, gy_plain, c.rr_p);

    // 64 x 15 Jacobian multiples, then one shared inversion of all their Z
    // (Montgomery's trick) for the affine table.
    static jpoint points[64 * 15];
    jpoint position;
    memcpy(position.x, c.gx, 32);
    memcpy(position.y, c.gy, 32);
    memcpy(position.z, c.one_p, 32);
    for (int i = 0; i < 64; i++) {
        jpoint* row = points + 15 * i;
        row[0] = position;
        point_double(row[1], position);
        for (int w = 2; w < 15; w++)
            point_add(row[w], row[w - 1], position);
        for (int d = 0; d < 4; d++)
            point_double(position, position);
    }
    static uint64_t prefix[64 * 15][4];
    memcpy(prefix[0], points[0].z, 32);
    for (int i = 1; i < 64 * 15; i++)
        fe_mul(prefix[i], prefix[i - 1], points[i].z);
    uint64_t inv_all[4];
    {
        static const uint64_t p_minus_2[4] = { 0xfffffffffffffffdull, 0x00000000ffffffffull, 0,
                                               0xffffffff00000001ull };
        mont_pow4(inv_all, prefix[64 * 15 - 1], p_minus_2, field_p, 1, c.one_p);
    }
    for (int i = 64 * 15 - 1; i >= 0; i--) {
        uint64_t zinv[4];
        if (i > 0)
            fe_mul(zinv, inv_all, prefix[i - 1]);
        else
            memcpy(zinv, inv_all, 32);
        fe_mul(inv_all, inv_all, points[i].z);
        uint64_t zinv2[4], zinv3[4];
        fe_sqr(zinv2, zinv);
        fe_mul(zinv3, zinv2, zinv);
        uint64_t* entry = c.base[i / 15][i % 15];
        fe_mul(entry, points[i].x, zinv2);
        fe_mul(entry + 4, points[i].y, zinv3);
    }
}

bool finish(p256_affine& out, const jpoint& p)
{
    uint64_t infinite = is_zero4(p.z);
    ct_declassify(&infinite, sizeof infinite);
    if (infinite != 0)
        return false;
    to_affine(out, p);
    return true;
}

} // namespace

void p256_scalar_reduce(uint64_t r[4], const uint64_t a[4])
{
    reduce_once(r, a, 0, order_n);
}

void p256_scalar_reduce_wide(uint64_t r[4], const uint64_t a[8])
{
    const constants& c = consts();
    uint64_t high[4], low[4];
    p256_scalar_reduce(high, a + 4);
    p256_scalar_reduce(low, a);
    // high 2^256 = high R = mont(high, R^2).
    mont_mul4(high, high, c.rr_n, order_n, c.n0inv);
    add_mod4(r, high, low, order_n);
}

void p256_scalar_mul(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
{
    const constants& c = consts();
    uint64_t t[4];
    mont_mul4(t, a, c.rr_n, order_n, c.n0inv);
    mont_mul4(r, t, b, order_n, c.n0inv);
}

void p256_scalar_add(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
{
    add_mod4(r, a, b, order_n);
}

void p256_scalar_inverse(uint64_t r[4], const uint64_t a[4])
{
    static const uint64_t n_minus_2[4] = { 0xf3b9cac2fc63254full, 0xbce6faada7179e84ull,
                                           0xffffffffffffffffull, 0xffffffff00000000ull };
    static const uint64_t plain_one[4] = { 1, 0, 0, 0 };
    const constants& c = consts();
    uint64_t am[4], t[4];
    mont_mul4(am, a, c.rr_n, order_n, c.n0inv);
    mont_pow4(t, am, n_minus_2, order_n, c.n0inv, c.one_n);
    mont_mul4(r, t, plain_one, order_n, c.n0inv);
}

uint64_t p256_limbs_are_zero(const uint64_t a[4])
{
    return is_zero4(a);
}

uint64_t p256_limbs_below_n(const uint64_t a[4])
{
    uint64_t borrow = 0;
    for (int i = 0; i < 4; i++) {
        u128 x = static_cast<u128>(a[i]) - order_n[i] - borrow;
        borrow = hi(x) & 1;
    }
    return 0 - borrow;
}

void p256_field_inverse(uint64_t r[4], const uint64_t a[4])
{
    static const uint64_t plain_one[4] = { 1, 0, 0, 0 };
    const constants& c = consts();
    uint64_t am[4], t[4];
    fe_mul(am, a, c.rr_p);
    fe_inv(t, am);
    fe_mul(r, t, plain_one);
}

bool p256_mul_base(p256_affine& out, const uint64_t k[4])
{
    uint64_t s[4];
    p256_scalar_reduce(s, k);
    jpoint acc;
    base_mul(acc, s);
    memset(s, 0, sizeof s);
    return finish(out, acc);
}

bool p256_mul_point(p256_affine& out, const uint64_t k[4], const p256_affine& point)
{
    uint64_t s[4];
    p256_scalar_reduce(s, k);
    jpoint p;
    to_montgomery_point(p, point);
    jpoint acc;
    point_mul(acc, s, p);
    memset(s, 0, sizeof s);
    return finish(out, acc);
}

bool p256_mul_double(p256_affine& out, const uint64_t u1[4], const uint64_t u2[4],
                     const p256_affine& q)
{
    uint64_t s1[4], s2[4];
    p256_scalar_reduce(s1, u1);
    p256_scalar_reduce(s2, u2);
    jpoint a, b, qm;
    base_mul(a, s1);
    to_montgomery_point(qm, q);
    point_mul(b, s2, qm);
    // Public values: the cases the addition formulas leave out are told
    // apart by branching. Equal points double; opposite ones cancel.
    jpoint sum;
    if (is_zero4(a.z) != 0) {
        sum = b;
    } else if (is_zero4(b.z) != 0) {
        sum = a;
    } else {
        uint64_t z1z1[4], z2z2[4], u1x[4], u2x[4], t1[4], t2[4];
        fe_sqr(z1z1, a.z);
        fe_sqr(z2z2, b.z);
        fe_mul(u1x, a.x, z2z2);
        fe_mul(u2x, b.x, z1z1);
        fe_mul(t1, a.y, b.z);
        fe_mul(t1, t1, z2z2);
        fe_mul(t2, b.y, a.z);
        fe_mul(t2, t2, z1z1);
        if (memcmp(u1x, u2x, 32) == 0) {
            if (memcmp(t1, t2, 32) != 0)
                return false;
            point_double(sum, a);
        } else {
            point_add(sum, a, b);
        }
    }
    if (is_zero4(sum.z) != 0)
        return false;
    to_affine(out, sum);
    return true;
}
