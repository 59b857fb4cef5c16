// The cipher of encrypted columns and secret settings: values are held in
// clear in memory and enciphered only in the files. A stored value is a
// fresh 16-byte IV followed by the AES-128-CFB128 ciphertext (as long as
// the value, no padding), under a key derived afresh for every value from
// system setting 120 ("random", Base64 of 16 random bytes) XOR a built-in
// 16-byte mask. The mask never changes: changing it makes every stored
// secret unreadable. There is no integrity check, so a wrong key or damaged
// bytes decipher to wrong bytes of the same length, never to an error.
//
// One cipher context serves the process: control side only, under
// ctrl_run_mutex (or at start-up before other threads exist).
#pragma once
#include "core/str.h"

// The key: Base64-decoded setting 120 XOR the mask, as long as the longer
// of the two, with zero bytes past the shorter one (xor_strings): 16 zero
// bytes for an empty setting. The cipher uses the first 16 bytes.
str column_cipher_key();
// IV and ciphertext of a clear value (16 bytes for an empty value).
str encrypt_value(const str& value);
// The clear value; "" for a stored value of 16 bytes or fewer.
str decrypt_value(const str& stored);
