// The RC4 stream cipher. The state carries over between calls, so a stream
// can be processed in chunks; encrypting and decrypting are one operation.
// A state belongs to its caller and has no lock.
#pragma once
#include <cstdint>
#include "core/str.h"

// 1032 bytes in machine byte order: the script host keeps a state inside a
// buffer of that size, so the layout is fixed.
struct rc4_state {
    uint32_t i = 0;
    uint32_t j = 0;
    uint32_t entries[256] = {}; // a permutation of 0..255 once keyed
};
static_assert(sizeof(rc4_state) == 1032, "rc4_state layout is shared with scripts");

// Sets i and j to 0; the entries stay as they are until rc4_set_key.
void rc4_state_init(rc4_state& state);
// The key schedule; i and j end at 0. An empty key acts like a key of zero
// bytes.
void rc4_set_key(rc4_state& state, const str& key);
// Data XORed with the next keystream bytes, same length. A state whose
// indices or entries were damaged (a script can write into its buffer) is
// read modulo 256, never past its table.
str rc4_crypt(rc4_state& state, const str& data);
