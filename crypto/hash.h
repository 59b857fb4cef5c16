// Message digests (MD4, MD5, SHA-1, SHA-256, SHA-384, SHA-512) and CRC-32
// over str byte strings. Each digest has a context (init, update any number
// of times, final) and a one-shot form. Contexts belong to their owner and
// have no lock; nothing here fails, and every length, zero included, is
// accepted. SHA-1 and SHA-256 use the processor's SHA extensions where it
// has them (crypto/cpu_features.h) and compress whole blocks of the input
// where they lie.
#pragma once
#include <cstdint>
#include "core/str.h"

// MD5 (RFC 1321). buffer holds the bytes of the incomplete block: it grows
// to 64 bytes once and is then written in place; (count[0] / 8) mod 64 of
// them are valid.
struct md5_context {
    uint32_t state[4] = {};
    uint32_t count[2] = {}; // message bits, low word first
    str buffer;
};

// MD4 (RFC 1320): the same fields and start words as MD5.
struct md4_context {
    uint32_t state[4] = {};
    uint32_t count[2] = {};
    str buffer;
};

struct sha1_context {
    uint32_t count[2] = {}; // message bits, low word first
    uint32_t state[5] = {};
    uint8_t buffer[64] = {};
};

struct sha256_context {
    int32_t used = 0;         // bytes waiting in block, 0..63
    uint32_t length_low = 0;  // bytes of completed blocks, low half
    uint32_t length_high = 0;
    uint32_t state[8] = {};
    uint8_t block[64] = {};
    uint32_t schedule[16] = {}; // zero between compressions
    uint32_t work[8] = {};      // zero between compressions
};

// SHA-512, and SHA-384 with its own start values.
struct sha512_context {
    int32_t used = 0;         // bytes waiting in block, 0..127
    uint32_t length_low = 0;  // bytes of completed blocks, low half
    uint32_t length_high = 0;
    uint64_t state[8] = {};
    uint8_t block[128] = {};
    uint64_t schedule[16] = {};
    uint64_t work[8] = {};
};

// --- MD5 -------------------------------------------------------------------

void md5_context_init(md5_context& ctx);
void md5_context_destroy(md5_context& ctx);
void md5_update(md5_context& ctx, const str& data);
// The 16 digest bytes. The context is spent afterwards: a new message needs
// md5_context_init again.
str md5_final(md5_context& ctx);
// The same as 32 lower-case hexadecimal characters.
str md5_final_hex(md5_context& ctx);
str md5(const str& data);
str md5_hex(const str& data);

// --- MD4 -------------------------------------------------------------------

void md4_context_init(md4_context& ctx);
void md4_context_destroy(md4_context& ctx);
void md4_update(md4_context& ctx, const str& data);
// 16 digest bytes; the context is spent afterwards.
str md4_final(md4_context& ctx);
str md4(const str& data);

// --- SHA-1 -----------------------------------------------------------------

void sha1_context_init(sha1_context& ctx);
void sha1_update(sha1_context& ctx, const str& data);
void sha1_update_bytes(sha1_context& ctx, const void* data, uint32_t length);
// Writes the 20 digest bytes; the context is spent afterwards.
void sha1_final(sha1_context& ctx, uint8_t digest[20]);
str sha1(const str& data);

// --- SHA-256, SHA-384, SHA-512 ---------------------------------------------
// The finish and final operations reset the context to its start values,
// so one context serves message after message. A negative length in the
// _bytes forms adds nothing.

void sha256_context_init(sha256_context& ctx);
void sha256_reset(sha256_context& ctx);
void sha256_update(sha256_context& ctx, const str& data);
void sha256_update_bytes(sha256_context& ctx, const void* data, int32_t length);
void sha256_finish(sha256_context& ctx, uint8_t digest[32]);
str sha256_final(sha256_context& ctx);
str sha256(const str& data);

void sha384_context_init(sha512_context& ctx);
void sha384_reset(sha512_context& ctx);
void sha384_update(sha512_context& ctx, const str& data);
void sha384_update_bytes(sha512_context& ctx, const void* data, int32_t length);
void sha384_finish(sha512_context& ctx, uint8_t digest[48]);
str sha384_final(sha512_context& ctx);
str sha384(const str& data);

void sha512_context_init(sha512_context& ctx);
void sha512_reset(sha512_context& ctx);
void sha512_update(sha512_context& ctx, const str& data);
void sha512_update_bytes(sha512_context& ctx, const void* data, int32_t length);
void sha512_finish(sha512_context& ctx, uint8_t digest[64]);
str sha512_final(sha512_context& ctx);
str sha512(const str& data);

// --- CRC-32 ----------------------------------------------------------------

// The reflected CRC-32 of zlib, PNG and IEEE 802.3; 0 for an empty string.
// STUN's XOR with 0x5354554E is the caller's.
uint32_t crc32(const str& data);
