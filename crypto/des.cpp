// DES with the tables of FIPS 46-3, bit by bit: it runs a few times per
// NTLM login, so clarity wins over speed. Table entries number the bits
// from 1 at the most significant end, as the standard does.
#include "crypto/des.h"

// The final permutation undoes this one: input bit 58 moves to place 1 here, and entry 58 of the
// final table is 1.
static const uint8_t initial_permutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};
static const uint8_t final_permutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25,
};
// Widens 32 bits to eight groups of six. Neighbouring groups share two bits: the first is 32, 1,
// 2, 3, 4, 5 and the next begins again at 4, 5.
static const uint8_t expansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};
static const uint8_t round_permutation[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};
// No entry is a multiple of 8, so the lowest bit of each key byte, its parity bit, has no effect.
// The first 28 entries form the half c, the other 28 the half d.
static const uint8_t permuted_choice_1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};
// The first 24 entries draw on c (bits 1 to 28) and the last 24 on d (29 to 56); eight of the 56
// bits sit out each round.
static const uint8_t permuted_choice_2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};
// The shifts add up to 28, the width of a half, so c and d are back at their starting position
// after the last round.
static const uint8_t key_shifts[16] = { 1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1 };
// Each box fills one 64-byte cache line, so the secret-dependent lookups
// touch the same lines whatever the key.
alignas(64) static const uint8_t s_boxes[8][64] = {
    { 14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
      0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
      4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
      15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13 },
    { 15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
      3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
      0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
      13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9 },
    { 10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
      13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
      13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
      1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12 },
    { 7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
      13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
      10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
      3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14 },
    { 2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
      14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
      4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
      11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3 },
    { 12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
      10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
      9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
      4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13 },
    { 4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
      13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
      1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
      6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12 },
    { 13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
      1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
      7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
      2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11 },
};

// Output bit i (from the top of out_bits) is input bit table[i] (from the
// top of in_bits).
static uint64_t permute(uint64_t in, int in_bits, const uint8_t* table, int out_bits)
{
    uint64_t out = 0;
    // For a 64-bit input, entry 58 shifts right by 6 and keeps the lowest bit. The input must be
    // right-aligned in its word, and entries must lie between 1 and in_bits to keep the shift
    // count valid.
    for (int i = 0; i < out_bits; i++)
        out = (out << 1) | ((in >> (in_bits - table[i])) & 1);
    return out;
}

void des_context_init(des_context& ctx)
{
    for (int i = 0; i < 32; i++)
        ctx.encrypt_keys[i] = ctx.decrypt_keys[i] = 0;
}

void des_context_destroy(des_context& ctx)
{
    // Writing through volatile pointers keeps the compiler from dropping these stores as dead when
    // the context is not read again.
    volatile uint32_t* e = ctx.encrypt_keys;
    volatile uint32_t* d = ctx.decrypt_keys;
    for (int i = 0; i < 32; i++) {
        e[i] = 0;
        d[i] = 0;
    }
}

static uint64_t block_from(const str& s)
{
    uint64_t v = 0;
    // The first character ends up in the top eight bits, which makes its highest bit the tables'
    // bit 1. Characters after the eighth are not read.
    for (int i = 0; i < 8; i++)
        v = (v << 8) | static_cast<uint64_t>(string_char_at(s, i));
    return v;
}

bool des_set_key(des_context& ctx, const str& key)
{
    // A key of the wrong length leaves both schedules as they were, so a caller has to look at the
    // result before using the context.
    if (string_length(key) != 8)
        return false;
    uint64_t cd = permute(block_from(key), 64, permuted_choice_1, 56);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
    for (int round = 0; round < 16; round++) {
        for (int s = 0; s < key_shifts[round]; s++) {
            // Rotates within 28 bits: the bit at position 27 comes back at position 0, and the
            // mask removes its copy at position 28. 0x08000000 becomes 1.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        uint64_t k = permute((static_cast<uint64_t>(c) << 28) | d, 56, permuted_choice_2, 48);
        // A round key is kept as two 24-bit words, high word first; the high one feeds boxes 0 to
        // 3 and the low one boxes 4 to 7.
        ctx.encrypt_keys[2 * round] = static_cast<uint32_t>(k >> 24) & 0xFFFFFF;
        ctx.encrypt_keys[2 * round + 1] = static_cast<uint32_t>(k) & 0xFFFFFF;
    }
    // Decryption runs the same rounds with the round keys in reverse. Round 0 takes words 30 and
    // 31; the order of pairs flips, but the high word stays first within a pair.
    for (int round = 0; round < 16; round++) {
        ctx.decrypt_keys[2 * round] = ctx.encrypt_keys[30 - 2 * round];
        ctx.decrypt_keys[2 * round + 1] = ctx.encrypt_keys[31 - 2 * round];
    }
    return true;
}

// Spreads 56 key bits over eight bytes, seven in the top of each, with the low bit left 0 because
// des_set_key ignores it. For a key starting FF FF, the second byte is 80 (the last bit of the
// first FF) joined with 7E (six bits of the next), giving FE.
bool des_set_key7(des_context& ctx, const str& key)
{
    if (string_length(key) != 7)
        return false;
    int in[7];
    for (int i = 0; i < 7; i++)
        in[i] = string_char_at(key, i);
    uint8_t out[8] = {
        static_cast<uint8_t>(in[0] & 0xFE),
        static_cast<uint8_t>((in[0] << 7) | ((in[1] >> 2) << 1)),
        static_cast<uint8_t>((in[1] << 6) | ((in[2] >> 3) << 1)),
        static_cast<uint8_t>((in[2] << 5) | ((in[3] >> 4) << 1)),
        static_cast<uint8_t>((in[3] << 4) | ((in[4] >> 5) << 1)),
        static_cast<uint8_t>((in[4] << 3) | ((in[5] >> 6) << 1)),
        static_cast<uint8_t>((in[5] << 2) | ((in[6] >> 7) << 1)),
        static_cast<uint8_t>(in[6] << 1),
    };
    return des_set_key(ctx, str_from_bytes(out, 8));
}

static uint32_t feistel(uint32_t r, uint32_t key_high, uint32_t key_low)
{
    uint64_t x = permute(r, 32, expansion, 48) ^ ((static_cast<uint64_t>(key_high) << 24) | key_low);
    uint32_t s_out = 0;
    for (int box = 0; box < 8; box++) {
        int six = static_cast<int>((x >> (42 - 6 * box)) & 0x3F);
        // The outer two bits choose the row and the inner four the column. For 101101 (45) the row
        // is 3 and the column 6, so box 0 is read at index 54 and gives 1.
        int row = ((six >> 4) & 2) | (six & 1);
        int column = (six >> 1) & 0xF;
        s_out = (s_out << 4) | s_boxes[box][row * 16 + column];
    }
    return static_cast<uint32_t>(permute(s_out, 32, round_permutation, 32));
}

static void run_rounds(const uint32_t* keys, const str& input, str& output)
{
    uint64_t block = permute(block_from(input), 64, initial_permutation, 64);
    uint32_t l = static_cast<uint32_t>(block >> 32), r = static_cast<uint32_t>(block);
    for (int round = 0; round < 16; round++) {
        // The right half moves on unchanged as the next left half. That is why the rounds can be
        // undone although feistel itself cannot be inverted.
        uint32_t next = l ^ feistel(r, keys[2 * round], keys[2 * round + 1]);
        l = r;
        r = next;
    }
    // The halves go in swapped, r on top. This cancels the exchange of the last round and lets the
    // same routine decrypt when given the reversed keys.
    uint64_t out = permute((static_cast<uint64_t>(r) << 32) | l, 64, final_permutation, 64);
    // The loop below sets positions 0 to 7, so an output of length 3 first asks for 5 more. The
    // input was read completely before this point, so both arguments may be the same string.
    if (string_length(output) < 8)
        writable(output, 8 - string_length(output));
    for (int i = 0; i < 8; i++)
        set_char_at(output, i, static_cast<uint8_t>(out >> (56 - 8 * i)));
}

// Handles one block on its own, with no chaining between calls. The context is only read, so one
// key setup serves many blocks.
void des_encrypt_block(const des_context& ctx, const str& input, str& output)
{
    run_rounds(ctx.encrypt_keys, input, output);
}

void des_decrypt_block(const des_context& ctx, const str& input, str& output)
{
    run_rounds(ctx.decrypt_keys, input, output);
}
