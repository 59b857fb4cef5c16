// Fixed-size arithmetic on 64-bit limbs for the exponentiations of bigint
// and RSA: Montgomery multiplication (products in unsigned __int128), the
// conversions from and to bigint magnitudes, and the two exponentiations,
// a sliding window for public exponents and a fixed window with full-table
// reads for private ones. Limb arrays are least significant limb first.
//
// Everything marked constant-time takes the same branches and touches the
// same addresses whatever the values are; only the limb counts (public:
// the key's size) shape the work.
#pragma once
#include <cstdint>
#include "core/str.h"

// The largest modulus handled here: 8192 bits.
constexpr int LIMBS_MAX = 128;

// A modulus m with what Montgomery arithmetic needs. m must be odd.
struct mont_modulus {
    uint64_t m[LIMBS_MAX];
    uint64_t rr[LIMBS_MAX]; // R^2 mod m, R = 2^(64 n)
    uint64_t one[LIMBS_MAX]; // R mod m, the Montgomery form of 1
    uint64_t m0inv;         // -m^-1 mod 2^64
    int n;                  // limbs
};

// The limbs of a bigint magnitude (little-endian 32-bit words) into n limbs,
// zero above it; the magnitude must fit. Constant-time in the values.
void limbs_from_magnitude(uint64_t* out, int n, const str& magnitude);
// The limbs of big-endian bytes (at most 8 n of them) into n limbs.
void limbs_from_bytes(uint64_t* out, int n, const uint8_t* bytes, int length);
// n limbs as big-endian bytes, exactly length of them (the value must fit).
// Constant-time.
void limbs_to_bytes(uint8_t* out, int length, const uint64_t* a, int n);
// n limbs as a normalised bigint magnitude.
str limbs_to_magnitude(const uint64_t* a, int n);
// Limbs a bigint magnitude needs: its word count halved, rounded up.
int limbs_for_magnitude(const str& magnitude);

// Sets up mod for the odd modulus of n limbs (1 .. LIMBS_MAX) whose top
// limb is not zero. With secret set the set-up is constant-time (for the
// primes of a private key); otherwise it takes the quicker way that looks
// at m's bit length.
void mont_setup(mont_modulus& mod, const uint64_t* m, int n, bool secret);
// r = a b R^-1 mod m for a, b below m; r may be a or b. Constant-time.
void mont_mul(uint64_t* r, const uint64_t* a, const uint64_t* b, const mont_modulus& mod);
// r = a^2 R^-1 mod m, as mont_mul(r, a, a) with each cross product made
// once. Constant-time.
void mont_sqr(uint64_t* r, const uint64_t* a, const mont_modulus& mod);
// r = t R^-1 mod m for t of 2 n limbs below m R (t is overwritten).
// Constant-time.
void mont_reduce(uint64_t* r, uint64_t* t, const mont_modulus& mod);
// r = a mod m for a of at most 2 n limbs below m R. Constant-time.
void mont_mod(uint64_t* r, const uint64_t* a, int a_limbs, const mont_modulus& mod);
// r = base^e mod m for base below m, with e of e_limbs limbs, by a sliding
// window. Variable-time: for public exponents only.
void mont_exp_public(uint64_t* r, const uint64_t* base, const uint64_t* e, int e_limbs,
                     const mont_modulus& mod);
// A modulus for Barrett reduction (an even one, which Montgomery
// arithmetic cannot take): m of n limbs with a non-zero top limb and
// mu = floor(2^(128 n) / m) of mu_limbs limbs (at most n + 1).
struct barrett_modulus {
    uint64_t m[LIMBS_MAX];
    uint64_t mu[LIMBS_MAX + 1];
    int n;
    int mu_limbs;
};
// r = a b mod m for a, b below m. Variable-time.
void barrett_mul(uint64_t* r, const uint64_t* a, const uint64_t* b, const barrett_modulus& mod);
// r = base^e mod m for base below m by the sliding window. Variable-time.
void barrett_exp_public(uint64_t* r, const uint64_t* base, const uint64_t* e, int e_limbs,
                        const barrett_modulus& mod);
// The same by a fixed window of 5 bits over all 64 e_limbs bits of e, each
// table read touching every entry: neither the order of the operations nor
// an address depends on e. Constant-time.
void mont_exp_secret(uint64_t* r, const uint64_t* base, const uint64_t* e, int e_limbs,
                     const mont_modulus& mod);

// All-ones when a >= b over n limbs, else zero. Constant-time.
uint64_t limbs_ge_mask(const uint64_t* a, const uint64_t* b, int n);
// r = a - b over n limbs; returns the borrow (0 or 1).
uint64_t limbs_sub(uint64_t* r, const uint64_t* a, const uint64_t* b, int n);
// r = a + b over n limbs; returns the carry (0 or 1).
uint64_t limbs_add(uint64_t* r, const uint64_t* a, const uint64_t* b, int n);
// r = mask ? a : r over n limbs (mask all-ones or zero).
void limbs_select(uint64_t* r, const uint64_t* a, uint64_t mask, int n);
// Two such exponentiations of the same size at once (the CRT halves of an
// RSA key): mod1.n == mod2.n, both exponents of e_limbs limbs. The
// squarings run side by side, which is faster than one after the other.
// Constant-time.
void mont_exp_secret2(uint64_t* r1, const uint64_t* base1, const uint64_t* e1,
                      const mont_modulus& mod1, uint64_t* r2, const uint64_t* base2,
                      const uint64_t* e2, const mont_modulus& mod2, int e_limbs);
