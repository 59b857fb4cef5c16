// The block functions behind the digests, for the keyed digests of
// crypto/hmac.h that start from saved states. Each compresses whole 64-byte
// blocks where they lie; SHA-1 and SHA-256 use the SHA extensions where the
// processor has them.
#pragma once
#include <cstddef>
#include <cstdint>

void md5_blocks(uint32_t state[4], const uint8_t* data, size_t blocks);
void sha1_blocks(uint32_t state[5], const uint8_t* data, size_t blocks);
void sha256_blocks(uint32_t state[8], const uint8_t* data, size_t blocks);
// FIPS 180-4 5.3.3: the eight start words of SHA-256.
const uint32_t* sha256_initial_state();
