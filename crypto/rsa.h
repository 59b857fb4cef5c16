// The RSA key record: the private key in both the plain and the
// Chinese-remainder form.
#pragma once
#include "crypto/bigint.h"

struct rsa_key {
    bigint e;  // public exponent
    bigint d;  // private exponent
    bigint n;  // modulus
    bigint p;  // first prime
    bigint q;  // second prime
    bigint dq; // d mod (q - 1)
    bigint dp; // d mod (p - 1)
    bigint cp; // (q times (q^-1 mod p)) mod n
    bigint cq; // (p times (p^-1 mod q)) mod n
};

// Every member zero.
void rsa_key_init(rsa_key& key);
void rsa_key_copy(rsa_key& dst, const rsa_key& src);
rsa_key& rsa_key_assign(rsa_key& dst, const rsa_key& src);
// Releases the nine members, last first.
void private_key_destroy(rsa_key& key);
