// The RSA key record and the RSA operations: PKCS#1 v1.5 block type 1
// signatures, opening a signature to its signed block (with a cache for
// certificate checks), and the raw public and private operations that the
// handshake's RSA key exchange pads itself. All byte strings are big-endian.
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

// A private key from its parts; the Chinese-remainder members are derived
// when p is not zero (otherwise they keep their values).
void rsa_key_load(rsa_key& key, const str& d, const str& e, const str& n, const str& p,
                  const str& q);
// A key for the public operations only: e and n.
void rsa_set_public_key(rsa_key& key, const str& e, const str& n);
// k, the length in bytes of a signature block: the smallest power of two
// that is at least 8 and at least d's byte length, but never more than the
// modulus's length (so 3072-bit keys sign with 384-byte blocks).
int rsa_key_length(const rsa_key& key);
// block^e mod n, zero-padded in front to at least the block's length; ""
// for a block not below n or longer than the modulus (RFC 8017 5.1.1).
str rsa_public_op(const rsa_key& key, const str& block);
// block^d mod n in constant time (in the Chinese-remainder form when the key
// has it, the base blinded with a random r^e), zero-padded in front to at
// least the block's length. "" for a block not below n or longer than the
// modulus, a key without modulus or public exponent, or a result that
// does not give the block back under the public exponent.
str rsa_private_op(const rsa_key& key, const str& block);
// The k-byte signature of data (normally a DER DigestInfo and the digest)
// with block type 1 padding; "" when the data does not fit in k - 3 bytes,
// the key has no modulus, or the private operation refuses (see above).
str rsa_sign_block(const rsa_key& key, const str& data);
// The same over prefix followed by digest.
str rsa_sign(const rsa_key& key, const str& digest, const str& prefix);
// True when block is exactly as long as the modulus n (big-endian bytes,
// leading zero bytes of n not counted) and numerically below it: the only
// signatures RFC 8017 lets a verifier open.
bool is_signature_representative(const str& block, const str& n);
// signature^e mod n in minimal big-endian form: a well-formed block type 1
// comes back as 01 FF .. FF 00 DigestInfo digest, without its leading 00.
// "" for an empty signature, one whose length is not the modulus's or
// whose value is not below n, or for e over 3 bytes or n over 512 bytes
// (logged). With cache set the block is kept for the same e, n and
// signature for the rest of the run. Any thread.
str rsa_signature_block(const str& e, const str& n, const str& signature, bool cache);

// --- RSASSA-PSS with SHA-256 and MGF1-SHA-256 (RFC 8017 8.1) -------------------
// The signature of a SHA-256 digest with a 32-byte random salt (TLS 1.3's
// rsa_pss_rsae_sha256); "" when the key cannot sign.
str rsa_pss_sign_sha256(const rsa_key& key, const str& digest);
// Whether signature is a valid PSS signature of the digest under e and n
// with a salt of salt_length bytes.
bool rsa_pss_verify_sha256(const str& e, const str& n, const str& digest, const str& signature,
                           int salt_length);
