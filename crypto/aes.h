// AES (FIPS-197) with 128, 192 and 256-bit keys, and the CBC and full-block
// CFB chaining modes of SP 800-38A on str data. One context serves one
// direction: it encrypts or it decrypts. A context belongs to its owner and
// has no lock; the shared tables are built once and then only read.
#pragma once
#include <cstdint>
#include "core/str.h"

enum aes_mode : uint32_t {
    AES_CBC = 0,   // SP 800-38A 6.2
    AES_CFB = 1,   // SP 800-38A 6.3 with a 128-bit segment
};

struct aes_context {
    uint32_t mode = 0;           // 0 CBC, 1 CFB
    int32_t block_words = 4;     // words per block
    int32_t key_words = 4;       // 4, 6 or 8
    int32_t rounds = 10;         // 10, 12 or 14 for 4, 6 or 8 key words
    uint32_t round_keys[120] = {}; // (rounds + 1) x 4 words used
    str iv;                      // the IV, then the last ciphertext block
};

// AES-128, CBC, no key.
void aes_context_init(aes_context& ctx);
// Every field; the round keys byte for byte, the IV shares its block.
void aes_context_copy(aes_context& dst, const aes_context& src);
aes_context& aes_context_assign(aes_context& dst, const aes_context& src);
// Releases the IV, the str that ends the context.
void string_member_destroy(aes_context& ctx);

// Builds the S-box, inverse S-box, round constants and round tables the
// first time it is called in the process, whichever thread calls first;
// later and concurrent calls wait for that build and return. Every other
// function here calls it itself, so calling it early only moves the cost.
void aes_init_tables();
// How many times the tables were built in this process: 0 before the first
// use, 1 after (for tests and diagnostics).
int aes_tables_build_count();
// The S-box of FIPS-197 5.1.1 and its inverse.
uint8_t aes_sbox(uint8_t byte);
uint8_t aes_inverse_sbox(uint8_t byte);

// Sets mode (AES_CBC or AES_CFB) and, for key_bits 128, 192 or 256, the key
// length and rounds. Any other size leaves block_words, key_words and
// rounds at 0, which makes the key setters refuse. The key is untouched.
void aes_configure(aes_context& ctx, int key_bits, uint32_t mode);
// Expands the first 4 x key_words bytes of key and takes the first 16 bytes
// of iv as the chaining value. False, and a context that gives only empty
// results until it is configured and keyed again, when the context has no
// valid key size or mode, the key is shorter than the key size or iv is
// shorter than 16 bytes.
bool aes_set_encrypt_key(aes_context& ctx, const str& key, const str& iv);
// The same for a decrypting context: in CBC mode the schedule becomes that
// of the equivalent inverse cipher (FIPS-197 5.3.5); CFB keeps the forward
// schedule, since it decrypts with the forward cipher.
bool aes_set_decrypt_key(aes_context& ctx, const str& key, const str& iv);

// The functions below run on AES-NI where the processor has it
// (crypto/cpu_features.h) and on the tables otherwise; both give the same
// bytes.

// One 16-byte block through the forward cipher with a schedule of
// (rounds + 1) x 4 words, each the little-endian load of four key bytes
// (the layout of aes_context::round_keys); for callers that keep their
// own schedule, such as counter mode.
void aes_encrypt_raw(const uint32_t* round_keys, int rounds, const uint8_t* in, uint8_t* out);

// Counter mode over a schedule in the same layout: out = in XOR the
// encryptions of counter blocks, each counter_block with its bytes 14 and
// 15 as a big-endian block counter that goes up by one per block (wrapping
// within those two bytes, never carrying into byte 13). counter_block is
// left at the counter after the last block used and last_keystream holds
// that block's keystream. Several blocks are made at once. in and out may
// be the same; nothing happens for length 0.
void aes_ctr_xor(const uint32_t* round_keys, int rounds, uint8_t counter_block[16],
                 const uint8_t* in, uint8_t* out, int length, uint8_t last_keystream[16]);

// One block through the forward cipher (from the first 16 bytes of block).
// Empty for a block shorter than 16 bytes or of 129 bytes or more, and for
// a context whose key was refused. The IV is neither used nor changed.
str aes_encrypt_block(const aes_context& ctx, const str& block);
// One block through the equivalent inverse cipher (a context keyed with
// aes_set_decrypt_key in CBC mode); the same limits.
str aes_decrypt_block(const aes_context& ctx, const str& block);

// Encrypts data and carries the chaining value in ctx.iv over to the next
// call, so a stream cut into pieces at block boundaries gives what one call
// gives. CBC drops a trailing part shorter than a block (callers pad first);
// CFB encrypts it with the first keystream bytes and leaves the IV as it
// was. Empty for empty data and for a context whose key was refused.
str aes_encrypt(aes_context& ctx, const str& data);
// The inverse of aes_encrypt, with the same rules for a trailing part.
str aes_decrypt(aes_context& ctx, const str& data);
