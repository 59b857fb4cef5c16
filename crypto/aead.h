// The AEAD ciphers of TLS 1.2, TLS 1.3 and SRTP: AES-GCM (SP 800-38D) with
// 128, 192 and 256-bit keys, and ChaCha20-Poly1305 (RFC 8439). A context
// holds one key and serves both directions; it is a plain record, copied by
// assignment, belonging to its caller. GCM runs on AES-NI with carry-less
// multiply where the processor has both (crypto/cpu_features.h) and on the
// table AES with a bitwise GHASH otherwise; the GHASH and the tag check never
// branch on secret data on either path.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/str.h"

enum aead_kind : uint32_t {
    AEAD_NONE = 0,
    AEAD_AES_128_GCM = 1,
    AEAD_AES_256_GCM = 2,
    AEAD_CHACHA20_POLY1305 = 3,
    AEAD_AES_192_GCM = 4, // for the published vectors; no suite uses it
};

constexpr int AEAD_TAG_LENGTH = 16;

struct aead_context {
    uint32_t kind = AEAD_NONE;
    int32_t rounds = 0;          // AES
    uint32_t round_keys[60] = {}; // AES forward schedule, aes_context's layout
    uint64_t h_hi = 0, h_lo = 0; // GHASH key H, big-endian halves
    uint8_t h_powers[8][16] = {}; // H^1..H^8 byte-reversed, for the carry-less path
    uint8_t chacha_key[32] = {};
};

// 16, 24 or 32 bytes; 0 for AEAD_NONE or an unknown kind.
int aead_key_length(uint32_t kind);
// False (and a context of kind AEAD_NONE) when the key's length does not fit
// the kind.
bool aead_set_key(aead_context& ctx, uint32_t kind, const str& key);
bool aead_set_key_bytes(aead_context& ctx, uint32_t kind, const uint8_t* key, int length);
// Wipes the key material.
void aead_clear(aead_context& ctx);

// out receives length bytes of ciphertext and then the 16-byte tag. GCM
// takes a nonce of any length above 0 (12 is the fast one), ChaCha20-Poly1305
// exactly 12. False for a nonce it does not take. in and out may be the same.
bool aead_seal_bytes(const aead_context& ctx, const uint8_t* nonce, int nonce_length,
                     const uint8_t* aad, size_t aad_length, const uint8_t* in, size_t length,
                     uint8_t* out);
// in holds length bytes of ciphertext followed by the tag of tag_length
// bytes (16 in TLS; 4 to 16). The tag is checked in constant time before
// anything is written; false leaves out untouched.
bool aead_open_bytes(const aead_context& ctx, const uint8_t* nonce, int nonce_length,
                     const uint8_t* aad, size_t aad_length, const uint8_t* in, size_t length,
                     const uint8_t* tag, int tag_length, uint8_t* out);

// The str forms: sealed is ciphertext then tag; open gives false and an
// empty plaintext for a bad tag, a short input or a refused nonce.
str aead_seal(const aead_context& ctx, const str& nonce, const str& aad, const str& plaintext);
bool aead_open(const aead_context& ctx, const str& nonce, const str& aad, const str& sealed,
               str& plaintext);

// The bare primitives, for their published vectors.
// ChaCha20 (RFC 8439 2.4): in XOR the keystream from block counter on.
void chacha20_xor(const uint8_t key[32], const uint8_t nonce[12], uint32_t counter,
                  const uint8_t* in, uint8_t* out, size_t length);
// Poly1305 (RFC 8439 2.5) of a message under a one-time 32-byte key.
void poly1305_mac(const uint8_t key[32], const uint8_t* message, size_t length, uint8_t tag[16]);
