// The fast P-256 arithmetic behind crypto/p256.h: field elements and
// scalars as four 64-bit limbs in Montgomery form, Jacobian points, a
// precomputed table of multiples of G for key generation and signing, and a
// fixed-window multiplication for other points.
//
// Constant-time: from the four-limb scalar on, no branch and no address
// depends on a secret value; table reads touch every entry and inversions
// are Fermat exponentiations by public exponents. Verification (the double
// multiplication) may take variable time: its inputs are public.
//
// Limb arrays are least significant first and hold plain values (not
// Montgomery form) at this interface.
#pragma once
#include <cstdint>
#include "core/str.h"

struct key_pair;

struct p256_affine {
    uint64_t x[4];
    uint64_t y[4];
};

// k G for any 256-bit k (taken modulo n). False when the result is the
// point at infinity (k a multiple of n); that one bit is declassified.
bool p256_mul_base(p256_affine& out, const uint64_t k[4]);
// k P for a point P on the curve, in constant time. False for infinity.
bool p256_mul_point(p256_affine& out, const uint64_t k[4], const p256_affine& point);
// u1 G + u2 Q for public u1, u2 and Q (verification); variable-time. False
// when the sum is the point at infinity.
bool p256_mul_double(p256_affine& out, const uint64_t u1[4], const uint64_t u2[4],
                     const p256_affine& q);

// Scalars modulo the group order n, constant-time.
// a mod n for a below 2^256.
void p256_scalar_reduce(uint64_t r[4], const uint64_t a[4]);
// a mod n for a of 8 limbs (a 512-bit value).
void p256_scalar_reduce_wide(uint64_t r[4], const uint64_t a[8]);
// a b mod n, a + b mod n, and a^-1 mod n (a^(n - 2); 0 for 0) for a, b below n.
void p256_scalar_mul(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]);
void p256_scalar_add(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]);
void p256_scalar_inverse(uint64_t r[4], const uint64_t a[4]);
// All-ones when a is zero, else zero.
uint64_t p256_limbs_are_zero(const uint64_t a[4]);
// All-ones when a is below n, else zero.
uint64_t p256_limbs_below_n(const uint64_t a[4]);

// a^-1 mod p (a^(p - 2); 0 for 0) for a below p, constant-time.
void p256_field_inverse(uint64_t r[4], const uint64_t a[4]);

// Key generation from 48 random bytes (reduced modulo n, so the scalar is
// uniform to within 2^-128): the ephemeral scalar and its public point.
// False, and nothing changed, when they reduce to 0. ecdh_generate_key
// draws the bytes; the constant-time check feeds marked ones.
bool ecdh_key_from_random(key_pair& k, const str& random48);
// ECDSA with a given 32-byte nonce (CAVP SigGen, RFC 6979 checks): false
// when the nonce is 0 or not below n, or r or s comes out 0.
bool ecdsa_sign_with_nonce(key_pair& k, const str& digest, const str& nonce, str& r, str& s);
