// Field arithmetic mod 2^255 - 19 in five limbs of 51 bits (products in
// 128 bits) and the Montgomery ladder with a masked swap: no branch and no
// table index depends on the scalar.
#include "crypto/x25519.h"

#include <cstring>

namespace {

using u128 = unsigned __int128;
// Selects the low 51 bits of a limb; what lies above them is the carry into the next limb.
constexpr uint64_t MASK51 = (uint64_t(1) << 51) - 1;

// The value is the sum of v[i] * 2^(51 * i). Limbs may run past 51 bits between operations, and
// one value can have several forms, so compare or export only through fe_to_bytes.
struct fe {
    uint64_t v[5];
};

fe fe_from_bytes(const uint8_t b[32])
{
    uint64_t w[4];
    for (int i = 0; i < 4; i++) {
        w[i] = 0;
        // Going from byte 7 down leaves b[8 * i] lowest, which reads the word as little-endian on
        // any host.
        for (int j = 7; j >= 0; j--)
            w[i] = w[i] << 8 | b[8 * i + j];
    }
    fe f;
    f.v[0] = w[0] & MASK51;
    // Limb 1 starts at bit 51: 13 bits come from w[0] and the other 38 from w[1].
    f.v[1] = (w[0] >> 51 | w[1] << 13) & MASK51;
    f.v[2] = (w[1] >> 38 | w[2] << 26) & MASK51;
    f.v[3] = (w[2] >> 25 | w[3] << 39) & MASK51;
    f.v[4] = (w[3] >> 12) & MASK51; // the top bit is ignored
    return f;
}

void fe_carry(fe& f)
{
    // The first round can leave limb 0 just above 51 bits, because the carry from limb 4 returns
    // there; the second settles it, leaving each limb below 2^51.
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 4; i++) {
            f.v[i + 1] += f.v[i] >> 51;
            f.v[i] &= MASK51;
        }
        // Bit 255 weighs 2^255, which equals 19 mod p, so the top carry re-enters at limb 0 times
        // 19.
        f.v[0] += 19 * (f.v[4] >> 51);
        f.v[4] &= MASK51;
    }
}

void fe_to_bytes(uint8_t out[32], fe f)
{
    fe_carry(f);
    // Subtract p when f >= p: q is 1 exactly then.
    uint64_t q = (f.v[0] + 19) >> 51;
    for (int i = 1; i < 5; i++)
        q = (f.v[i] + q) >> 51;
    // Adding 19 and dropping bit 255 subtracts p. For f = p, limb 0 is 2^51 - 19, so the sum
    // carries through all five limbs and leaves 0.
    f.v[0] += 19 * q;
    for (int i = 0; i < 4; i++) {
        f.v[i + 1] += f.v[i] >> 51;
        f.v[i] &= MASK51;
    }
    f.v[4] &= MASK51;
    const uint64_t w[4] = { f.v[0] | f.v[1] << 51, f.v[1] >> 13 | f.v[2] << 38,
                            f.v[2] >> 26 | f.v[3] << 25, f.v[3] >> 39 | f.v[4] << 12 };
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 8; j++)
            out[8 * i + j] = uint8_t(w[i] >> (8 * j));
}

// Leaves the carries in place: the sum of two multiplied or carried values stays near 2^52 per
// limb, which fe_mul and fe_sub have room for.
fe fe_add(const fe& a, const fe& b)
{
    fe r;
    for (int i = 0; i < 5; i++)
        r.v[i] = a.v[i] + b.v[i];
    return r;
}

// a - b + 4p, so no limb goes below zero for inputs under 2^53.
fe fe_sub(const fe& a, const fe& b)
{
    fe r;
    // 4 * (2^51 - 19); the other limbs use 4 * (2^51 - 1), so the added constant is a multiple of
    // p and changes nothing mod p.
    r.v[0] = a.v[0] + 0x1FFFFFFFFFFFB4 - b.v[0];
    for (int i = 1; i < 5; i++)
        r.v[i] = a.v[i] + 0x1FFFFFFFFFFFFC - b.v[i];
    fe_carry(r);
    return r;
}

fe fe_mul(const fe& a, const fe& b)
{
    const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
    const uint64_t b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
    // Products whose limb indexes sum to 5 or more pass 2^255 and wrap with a factor of 19: a1 *
    // b4 weighs 2^255 and lands in t0 as 19 * a1 * b4.
    const uint64_t b1_19 = b1 * 19, b2_19 = b2 * 19, b3_19 = b3 * 19, b4_19 = b4 * 19;
    u128 t0 = u128(a0) * b0 + u128(a1) * b4_19 + u128(a2) * b3_19 + u128(a3) * b2_19 + u128(a4) * b1_19;
    u128 t1 = u128(a0) * b1 + u128(a1) * b0 + u128(a2) * b4_19 + u128(a3) * b3_19 + u128(a4) * b2_19;
    u128 t2 = u128(a0) * b2 + u128(a1) * b1 + u128(a2) * b0 + u128(a3) * b4_19 + u128(a4) * b3_19;
    u128 t3 = u128(a0) * b3 + u128(a1) * b2 + u128(a2) * b1 + u128(a3) * b0 + u128(a4) * b4_19;
    u128 t4 = u128(a0) * b4 + u128(a1) * b3 + u128(a2) * b2 + u128(a3) * b1 + u128(a4) * b0;
    fe r;
    t1 += uint64_t(t0 >> 51);
    r.v[0] = uint64_t(t0) & MASK51;
    t2 += uint64_t(t1 >> 51);
    r.v[1] = uint64_t(t1) & MASK51;
    t3 += uint64_t(t2 >> 51);
    r.v[2] = uint64_t(t2) & MASK51;
    t4 += uint64_t(t3 >> 51);
    r.v[3] = uint64_t(t3) & MASK51;
    const uint64_t c = uint64_t(t4 >> 51);
    r.v[4] = uint64_t(t4) & MASK51;
    r.v[0] += c * 19;
    // One last carry is enough: limb 1 may end slightly above 2^51, which the next operation
    // absorbs.
    r.v[1] += r.v[0] >> 51;
    r.v[0] &= MASK51;
    return r;
}

fe fe_sq(const fe& a) { return fe_mul(a, a); }

fe fe_mul_small(const fe& a, uint64_t k)
{
    fe r;
    u128 c = 0;
    for (int i = 0; i < 5; i++) {
        c += u128(a.v[i]) * k;
        r.v[i] = uint64_t(c) & MASK51;
        c >>= 51;
    }
    r.v[0] += uint64_t(c) * 19;
    r.v[1] += r.v[0] >> 51;
    r.v[0] &= MASK51;
    return r;
}

fe fe_sq_times(fe a, int n)
{
    for (int i = 0; i < n; i++)
        a = fe_sq(a);
    return a;
}

// a^(p - 2) by the usual chain of 254 squarings and 11 multiplications.
fe fe_invert(const fe& z)
{
    const fe z2 = fe_sq(z);
    const fe z9 = fe_mul(fe_sq_times(z2, 2), z);
    const fe z11 = fe_mul(z9, z2);
    const fe z2_5_0 = fe_mul(fe_sq(z11), z9);
    const fe z2_10_0 = fe_mul(fe_sq_times(z2_5_0, 5), z2_5_0);
    const fe z2_20_0 = fe_mul(fe_sq_times(z2_10_0, 10), z2_10_0);
    const fe z2_40_0 = fe_mul(fe_sq_times(z2_20_0, 20), z2_20_0);
    const fe z2_50_0 = fe_mul(fe_sq_times(z2_40_0, 10), z2_10_0);
    const fe z2_100_0 = fe_mul(fe_sq_times(z2_50_0, 50), z2_50_0);
    const fe z2_200_0 = fe_mul(fe_sq_times(z2_100_0, 100), z2_100_0);
    const fe z2_250_0 = fe_mul(fe_sq_times(z2_200_0, 50), z2_50_0);
    // The exponent is (2^250 - 1) * 32 + 11 = 2^255 - 21 = p - 2. Zero gives zero.
    return fe_mul(fe_sq_times(z2_250_0, 5), z11);
}

void fe_cswap(fe& a, fe& b, uint64_t swap)
{
    // swap must be 0 or 1: 1 becomes all ones and exchanges the limbs, 0 leaves them.
    const uint64_t mask = uint64_t(0) - swap;
    for (int i = 0; i < 5; i++) {
        const uint64_t t = mask & (a.v[i] ^ b.v[i]);
        a.v[i] ^= t;
        b.v[i] ^= t;
    }
}

} // namespace

bool x25519(const uint8_t scalar[32], const uint8_t u[32], uint8_t out[32])
{
    uint8_t k[32];
    memcpy(k, scalar, 32);
    // Clamping works on the copy: the scalar becomes a multiple of 8 with bit 254 set, so the
    // ladder has the same length for every scalar.
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;
    const fe x1 = fe_from_bytes(u);
    // The ladder starts from the point at infinity (1 : 0) and the input point (x1 : 1).
    fe x2 = { { 1, 0, 0, 0, 0 } }, z2 = { { 0, 0, 0, 0, 0 } }, x3 = x1, z3 = x2;
    uint64_t swap = 0;
    for (int t = 254; t >= 0; t--) {
        const uint64_t bit = (k[t >> 3] >> (t & 7)) & 1;
        // Swaps only when this bit differs from the previous one, since the pairs still lie as the
        // last round left them.
        swap ^= bit;
        fe_cswap(x2, x3, swap);
        fe_cswap(z2, z3, swap);
        swap = bit;
        const fe a = fe_add(x2, z2), aa = fe_sq(a);
        const fe b = fe_sub(x2, z2), bb = fe_sq(b);
        const fe e = fe_sub(aa, bb);
        const fe c = fe_add(x3, z3), d = fe_sub(x3, z3);
        const fe da = fe_mul(d, a), cb = fe_mul(c, b);
        x3 = fe_sq(fe_add(da, cb));
        // The sum of the two points needs their difference, which stays the input point
        // throughout; hence x1.
        z3 = fe_mul(x1, fe_sq(fe_sub(da, cb)));
        x2 = fe_mul(aa, bb);
        // 121665 is (486662 - 2) / 4, from the curve coefficient 486662.
        z2 = fe_mul(e, fe_add(aa, fe_mul_small(e, 121665)));
    }
    fe_cswap(x2, x3, swap);
    fe_cswap(z2, z3, swap);
    // A z2 of zero inverts to zero, so the point at infinity comes out as 32 zero bytes.
    fe_to_bytes(out, fe_mul(x2, fe_invert(z2)));
    memset(k, 0, sizeof k);
    uint8_t any = 0;
    for (int i = 0; i < 32; i++)
        any |= out[i];
    return any != 0;
}

void x25519_public(const uint8_t scalar[32], uint8_t out[32])
{
    uint8_t nine[32] = { 9 };
    // The result can be ignored: a clamped scalar times the base point is never the point at
    // infinity.
    x25519(scalar, nine, out);
}

str x25519_shared(const str& scalar, const str& peer_public)
{
    // x25519 reads 32 bytes from each pointer unchecked, so the lengths must be tested first.
    if (string_length(scalar) != 32 || string_length(peer_public) != 32)
        return str();
    uint8_t out[32];
    if (!x25519(str_data(scalar), str_data(peer_public), out))
        return str();
    return str_from_bytes(out, 32);
}

str x25519_public_key(const str& scalar)
{
    if (string_length(scalar) != 32)
        return str();
    uint8_t out[32];
    x25519_public(str_data(scalar), out);
    return str_from_bytes(out, 32);
}
