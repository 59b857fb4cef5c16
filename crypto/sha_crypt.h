// SHA-512 crypt password hashes ("$6$" strings), for storing passwords that
// are later checked by hashing again with the stored string as setting.
#pragma once
#include <cstdint>
#include "core/str.h"

// The "$6$[rounds=N$]salt$" string plus 86 characters of the crypt alphabet.
// setting is a bare salt or a whole stored hash. Never fails: an empty key
// or salt is accepted, and a rounds value outside 1000..999999999 (or one
// that is not a number) falls back to 5000 rounds without a rounds field.
// The salt is cut to 16 bytes. Cost grows linearly with rounds.
str sha_crypt(const str& key, const str& setting);

// n characters of "./0-9A-Za-z" for w = b2 * 65536 + b1 * 256 + b0, lowest
// six bits first.
str crypt_b64_from_24bit(uint8_t b2, uint8_t b1, uint8_t b0, int n);
