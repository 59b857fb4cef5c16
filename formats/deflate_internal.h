// Length and distance tables of RFC 1951 section 3.2.5, shared by the
// compressor and the decompressor, and the compressor's search limits.
#pragma once
#include <cstdint>

struct str;

// The multiplier of the matcher's hashes, whose top bits pick the bucket.
constexpr uint32_t DEFLATE_HASH_MULTIPLIER = 0x9E3779B1u;
// A search walks at most this many chain nodes; after a held match of
// DEFLATE_GOOD_LENGTH bytes or more, a quarter of them.
constexpr int DEFLATE_MAX_CHAIN = 48;
constexpr int DEFLATE_GOOD_LENGTH = 8;
// A held match this long is written without looking one byte further.
constexpr int DEFLATE_LAZY_LENGTH = 32;
// A match this long ends the walk (it still extends as far as it goes).
constexpr int DEFLATE_NICE_LENGTH = 128;
// Work units: a search costs DEFLATE_SEARCH_COST plus one per chain node
// walked and one per eight bytes compared; each consumed byte earns
// DEFLATE_CREDIT_PER_BYTE, and at most DEFLATE_CREDIT_CAP can be saved.
// One unit is a few nanoseconds (a cache miss), so the bound keeps any
// input within a small factor of ordinary text.
constexpr int DEFLATE_SEARCH_COST = 8;
constexpr int DEFLATE_CREDIT_PER_BYTE = 4;
constexpr int DEFLATE_CREDIT_CAP = 4096;

// deflate_buffer that also gives the work units its searches spent.
str deflate_buffer_counted(const str& input, int64_t& work);

// Length symbols 257..285.
inline constexpr uint16_t deflate_length_base[29] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258,
};
inline constexpr uint8_t deflate_length_extra[29] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0,
};

// Distance symbols 0..29.
inline constexpr uint16_t deflate_distance_base[30] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577,
};
inline constexpr uint8_t deflate_distance_extra[30] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13,
};
