// The AES context of one direction of a cipher: the expanded key and the
// chaining value.
#pragma once
#include <cstdint>
#include "core/str.h"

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
