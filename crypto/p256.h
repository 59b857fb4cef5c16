// The NIST curve P-256: field and point arithmetic, ephemeral ECDH keys and
// ECDSA signatures with their DER form, and the elliptic-curve key record of
// one TLS connection. Field elements are fixed 16-word arrays reduced with
// the NIST fast reduction; scalars and inversion use bigint. Byte strings
// are big-endian; a public point is 65 bytes, 0x04, X and Y.
#pragma once
#include <cstdint>
#include "core/str.h"
#include "crypto/bigint.h"

// 16 words, least significant first. A reduced element uses words 0 to 7;
// word 8 takes the carries of sums, words 8 to 15 the top of a product.
struct p256_element {
    uint32_t words[16] = {};
};

// Jacobian coordinates: the affine point is (x / z^2, y / z^3); z = 0 is the
// point at infinity, an affine point has z = 1.
struct p256_point {
    p256_element x;
    p256_element y;
    p256_element z = {{1}};
};

struct p256_curve {
    p256_point g;        // base point, z = 1
    p256_element p;      // field prime
    p256_element a;      // p - 3
    p256_element b;      // curve coefficient
    p256_element n;      // group order
    p256_element two_p;  // 2p, word 8 = 1
    bigint p_int;        // p, for inversion
    bigint n_int;        // n, for scalar arithmetic
};

struct key_pair {
    bigint ephemeral_scalar; // private key of the ECDHE exchange
    p256_point ephemeral_point; // its public point, affine
    bigint signing_scalar;   // private key of the connection's ECDSA certificate
    p256_point second_point; // (0, 0, 1); unused
    p256_curve curve;        // loaded on demand
};

// Both scalars zero, both points (0, 0, 1), the curve not loaded.
void key_pair_init(key_pair& k);
void key_pair_copy(key_pair& dst, const key_pair& src);
key_pair& key_pair_assign(key_pair& dst, const key_pair& src);
// Releases the big integers, last first.
void key_pair_destroy(key_pair& k);

// Every element zero, g cleared.
void p256_curve_init(p256_curve& c);
void p256_curve_copy(p256_curve& dst, const p256_curve& src);
void p256_curve_destroy(p256_curve& c);
// Fills the curve with the published parameters (copies of constants made
// once per process).
void p256_curve_load(p256_curve& c);

// --- field elements ---------------------------------------------------------------

void p256_element_clear(p256_element& e);
void p256_element_set(p256_element& e, uint32_t value);
// Big-endian bytes: the last 32 make words 0 to 7, up to 4 before them word 8;
// shorter input counts as zero-padded in front, longer input loses its front.
p256_element p256_element_from_bytes(const str& bytes);
// Words 0 to 8 of the magnitude, zero beyond it; the sign is ignored.
p256_element p256_element_from_bigint(const bigint& v);
// Words 0 to 8 as a non-negative bigint.
bigint bigint_from_element(const p256_element& e);
// Over words 0 to 8 with carry or borrow, no reduction.
void p256_element_add_to(p256_element& a, const p256_element& b);
void p256_element_add(p256_element& dst, const p256_element& a, const p256_element& b);
void p256_element_sub_from(p256_element& a, const p256_element& b);
void p256_element_sub(p256_element& dst, const p256_element& a, const p256_element& b);
// (x - y) mod p for x and y below 2^288; in 0 .. p - 1.
p256_element p256_element_mod_sub(const p256_curve& c, const p256_element& x,
                                  const p256_element& y);
// The 16-word product of words 0 to 7 of each.
p256_element p256_element_mul(const p256_element& a, const p256_element& b);
// A 16-word value modulo p. An unloaded (zero) curve leaves values as they are.
p256_element p256_reduce(const p256_curve& c, const p256_element& product);
// Subtracts p while the value is not below it (nothing for a zero p).
void p256_element_normalize(const p256_curve& c, p256_element& e);
// All 16 words shifted right by one bit.
void p256_element_halve(p256_element& e);
// Compared over words 8 down to 0.
bool p256_element_equals(const p256_element& a, const p256_element& b);
bool p256_element_not_equals(const p256_element& a, const p256_element& b);
bool p256_element_greater_equal(const p256_element& a, const p256_element& b);
bool p256_element_is_even(const p256_element& e);

// --- points -----------------------------------------------------------------------

// x = 0, y = 0, z = 1.
void p256_point_clear(p256_point& point);
// X from bytes 1 to 32, Y from bytes 33 to 64, z = 1, for a 65-byte
// uncompressed point (first byte 0x04). Any other length or first byte
// gives the cleared point, which is not on the curve.
p256_point p256_point_decode(const str& bytes);
// True when the affine point satisfies y^2 = x^3 + ax + b with x and y below
// p. Loads the record's curve when it was never loaded.
bool p256_point_on_curve(key_pair& k, const p256_point& point);
// 2P; (1, 1, 0) for the point at infinity.
p256_point p256_point_double(const p256_curve& c, const p256_point& point);
// P0 + P1 for distinct points; (0, 0, 0) when they are the same point and
// (1, 1, 0) when one is the negative of the other.
p256_point p256_point_add(const p256_curve& c, const p256_point& p0, const p256_point& p1);
// Makes z = 1; the point at infinity is logged (TLS, level 3) and left as it is.
void p256_to_affine(const p256_curve& c, p256_point& point);
// Affine k P; k = 0 gives (0, 0, 1), a multiple of n the point at infinity
// (logged). Constant-time in k (crypto/p256_internal.h): the table of
// multiples of G when P is G, a fixed 4-bit window otherwise.
p256_point p256_scalar_mul(const p256_curve& c, const bigint& k, const p256_point& point);

// --- ECDH ---------------------------------------------------------------------------

// Loads the curve, draws a new ephemeral scalar in 1 .. n - 1 (48 random
// bytes modulo n) and computes its
// public point. Always true.
bool ecdh_generate_key(key_pair& k);
// 65 bytes: 0x04, X and Y of the ephemeral point.
str ecdh_public_key(const key_pair& k);
// The 32-byte X of the ephemeral scalar times the peer's 65-byte point, or
// "" when the point is not on the curve or no key was generated.
str ecdh_shared_secret(key_pair& k, const str& peer_point);

// --- ECDSA --------------------------------------------------------------------------

// r and s as minimal big-endian bytes, with the nonce of RFC 6979 3.2
// (HMAC-SHA-256 over the key and the digest; no randomness needed), signed
// in constant time with the signing scalar over the
// whole digest as one number. Loads the curve when it was never loaded.
void ecdsa_sign_raw(key_pair& k, const str& digest, str& r, str& s);
// DER SEQUENCE of the INTEGERs r and s.
str ecdsa_sign(key_pair& k, const str& digest);
// True when the DER signature matches the digest under the signer's 65-byte
// point. Loads k's curve. False, without a log line, for a point off the
// curve and for r or s outside 1 .. n - 1; otherwise logs the comparison
// (TLS, level 3).
bool ecdsa_verify(key_pair& k, const str& public_point, const str& digest,
                  const str& signature);
// The contents of the two INTEGERs (a needed 0x00 in front kept) of a
// strict DER signature: 0x30, the exact length, two minimal non-negative
// INTEGERs of 1 to 33 bytes and nothing after them. Anything else leaves
// both r and s empty.
void ecdsa_signature_parse(const str& signature, str& r, str& s);
