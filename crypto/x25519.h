// X25519 (RFC 7748): the Diffie-Hellman function on Curve25519, in constant
// time on five 51-bit limbs. Keys and results are 32-byte strings in the
// RFC's little-endian form. No shared state.
#pragma once
#include <cstdint>
#include "core/str.h"

// scalar * u. The scalar is clamped and the top bit of u ignored, as the RFC
// says. False (and out zeroed) when the result is all zeros: a peer's
// small-order point, which TLS must refuse (RFC 7748 6.1).
bool x25519(const uint8_t scalar[32], const uint8_t u[32], uint8_t out[32]);
// The public key of a private scalar: scalar * 9.
void x25519_public(const uint8_t scalar[32], uint8_t out[32]);

// The str forms; empty for a wrong length or an all-zero result.
str x25519_shared(const str& scalar, const str& peer_public);
str x25519_public_key(const str& scalar);
