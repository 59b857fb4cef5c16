// The elliptic-curve key material of one TLS connection. Only the big
// integers are here yet; the points and the curve parameters take their
// places between and after them with the curve code.
#pragma once
#include "crypto/bigint.h"

struct key_pair {
    bigint ephemeral_scalar; // private key of the ECDHE exchange
    bigint signing_scalar;   // private key of the connection's ECDSA certificate
};

// Both scalars zero.
void key_pair_init(key_pair& k);
void key_pair_copy(key_pair& dst, const key_pair& src);
key_pair& key_pair_assign(key_pair& dst, const key_pair& src);
// Releases the big integers, last first.
void key_pair_destroy(key_pair& k);
