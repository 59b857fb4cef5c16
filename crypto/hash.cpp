// Message digests and CRC-32 on str byte strings: MD4 (RFC 1320), MD5
// (RFC 1321), SHA-1 and SHA-2 (FIPS 180-4).
#include "crypto/hash.h"

#include <cstring>

#include "crypto/cpu_features.h"
#include "crypto/hash_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>
// Turns the SHA instructions on for single functions, so the rest still runs on processors without
// them. A function marked this way may be called only after cpu_uses_sha_ni() said yes.
#define SHA_NI_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#endif

namespace {

// Built before any ordinary static object, so other start-up code may hash.
#define HASH_CONSTANT __attribute__((init_priority(102)))

// n must be 1 to 31: with 0 the other shift would be by 32, which is undefined for a 32-bit value.
// The shift counts used here are all within that range.
uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
// The same rule as for the 32-bit rotations, with n from 1 to 63.
uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Built byte by byte, so neither the alignment of p nor the byte order of the machine matters: 01
// 02 03 04 gives 0x04030201. The cast before each shift keeps a byte of 0x80 or more out of the
// sign bit of an int.
uint32_t load_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Most significant byte first, as the SHA family reads its message: 01 02 03 04 gives 0x01020304.
uint32_t load_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint64_t load_be64(const uint8_t* p)
{
    return uint64_t(load_be32(p)) << 32 | load_be32(p + 4);
}

void store_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void store_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void store_be64(uint8_t* p, uint64_t v)
{
    store_be32(p, uint32_t(v >> 32));
    store_be32(p + 4, uint32_t(v));
}

// Unsigned on purpose: a plain char of 0x80 or more may be negative, which would spoil the shifts
// in hex_of and the table index in crc32.
const uint8_t* bytes_of(const str& s)
{
    return reinterpret_cast<const uint8_t*>(str_peek(s));
}

str hex_of(const str& digest)
{
    static const char digits[] = "0123456789abcdef";
    int n = string_length(digest);
    const uint8_t* p = bytes_of(digest);
    str out;
    // Makes out 2 * n characters long and gives the place to write them; an empty digest yields an
    // empty text.
    char* q = writable(out, 2 * n);
    for (int i = 0; i < n; i++) {
        // High half first: byte 0xa3 becomes "a3".
        q[2 * i] = digits[p[i] >> 4];
        q[2 * i + 1] = digits[p[i] & 15];
    }
    return out;
}

// One 0x80 and 63 zero bytes: the front of it pads a message.
str make_padding()
{
    uint8_t block[64] = { 0x80 };
    return str_from_bytes(block, 64);
}

// These are strings and need code to run at start-up, hence the early priority. 64 bytes are
// enough, as md_final takes between 1 and 64 of them.
const str md5_padding HASH_CONSTANT = make_padding();
const str md4_padding HASH_CONSTANT = make_padding();
// A plain array with constant contents is ready before any start-up code runs, so it needs no
// priority.
const uint8_t sha1_padding[64] = { 0x80 };

// --- MD5 and MD4 ---------------------------------------------------------

// RFC 1321 3.4, one step: a = b + ((a + F(b, c, d) + X[k] + T[i]) <<< s).
// The 64 steps are written out so every word index, constant and shift is
// an immediate.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same bit choice as MD5_F with the roles moved round: z selects between x and y.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Reads the word array x of the function it is used in. The new value is written to a, and the
// callers rename the variables for the next step instead of moving them. The do-while makes the
// two statements act as one.
#define MD5_STEP(f, a, b, c, d, k, t, s)          \
    do {                                          \
        a += f(b, c, d) + x[k] + (t);             \
        a = rotl32(a, s) + b;                     \
    } while (0)

// Folds one 64-byte block into the state. It neither pads nor counts, which is the job of
// buffered_update and md_final.
void md5_compress(uint32_t state[4], const uint8_t* block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = load_le32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // The variable names move one place per step (a b c d, then d a b c) and are back in place
    // after four. This round takes the message words in order.
    MD5_STEP(MD5_F, a, b, c, d, 0, 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, 1, 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, 2, 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, 3, 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, 4, 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, 5, 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, 6, 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, 7, 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, 8, 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, 9, 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, 10, 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, 11, 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, 12, 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, 13, 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, 14, 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, 15, 0x49b40821, 22);

    // The word index goes up by 5 modulo 16 from 1: 1, 6, 11, 0 and so on.
    MD5_STEP(MD5_G, a, b, c, d, 1, 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, 6, 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, 11, 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, 0, 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, 5, 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, 10, 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, 15, 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, 4, 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, 9, 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, 14, 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, 3, 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, 8, 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, 13, 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, 2, 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, 7, 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, 12, 0x8d2a4c8a, 20);

    // The word index goes up by 3 modulo 16 from 5: 5, 8, 11, 14, 1.
    MD5_STEP(MD5_H, a, b, c, d, 5, 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, 8, 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, 11, 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, 14, 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, 1, 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, 4, 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, 7, 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, 10, 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, 13, 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, 0, 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, 3, 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, 6, 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, 9, 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, 12, 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, 15, 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, 2, 0xc4ac5665, 23);

    // The word index goes up by 7 modulo 16 from 0: 0, 7, 14, 5.
    MD5_STEP(MD5_I, a, b, c, d, 0, 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, 7, 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, 14, 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, 5, 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, 12, 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, 3, 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, 10, 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, 1, 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, 8, 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, 15, 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, 6, 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, 13, 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, 4, 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, 11, 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, 2, 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, 9, 0xeb86d391, 21);

    // The result is added to the old state, not stored over it; this chains the blocks together
    // and makes a step back from the new state hard.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// RFC 1320 3.4: three rounds; the second and third add a constant.
void md4_compress(uint32_t state[4], const uint8_t* block)
{
    // Which message word each of the 16 steps takes, one row per round.
    static const uint8_t order[3][16] = {
        { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 },
        { 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15 },
        { 0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15 },
    };
    static const uint8_t shifts[3][4] = { { 3, 7, 11, 19 }, { 3, 5, 9, 13 }, { 3, 9, 11, 15 } };
    // The first round has no constant; its 0 lets all three rounds share one formula.
    static const uint32_t constants[3] = { 0, 0x5a827999, 0x6ed9eba1 };
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = load_le32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 16; i++) {
            uint32_t f;
            // By round: b chooses between c and d, then the majority of the three, then their XOR.
            if (round == 0)
                f = (b & c) | (~b & d);
            else if (round == 1)
                f = (b & c) | (b & d) | (c & d);
            else
                f = b ^ c ^ d;
            // Here the values really move. f was computed before, and a is overwritten last
            // because the new b still needs the old a; t keeps the old d, which becomes the new a.
            uint32_t t = d;
            d = c;
            c = b;
            b = rotl32(a + f + x[order[round][i]] + constants[round], shifts[round][i & 3]);
            a = t;
        }
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Gives the one-block function the (state, data, block count) form that buffered_update calls. A
// count of 0 leaves the state alone.
void md5_blocks_each(uint32_t* state, const uint8_t* data, size_t blocks)
{
    for (; blocks > 0; blocks--, data += 64)
        md5_compress(state, data);
}

void md4_blocks_each(uint32_t* state, const uint8_t* data, size_t blocks)
{
    for (; blocks > 0; blocks--, data += 64)
        md4_compress(state, data);
}

// The buffer grows to a whole block once and is then written in place.
uint8_t* block_buffer(str& buffer)
{
    int length = string_length(buffer);
    // True for the first use after md_init, which empties the string; from then on it keeps its 64
    // bytes and no call grows it again.
    if (length < 64) {
        char* p = writable(buffer, 64 - length);
        memset(p, 0, static_cast<size_t>(64 - length));
    }
    // Asking for 0 more characters gives a writable place at the end of the string; stepping back
    // by the length leads to its start. The pointer serves only while the string isn't resized,
    // which buffered_update doesn't do.
    return reinterpret_cast<uint8_t*>(writable(buffer, 0) - string_length(buffer));
}

// The framing that MD4, MD5 and SHA-1 share: whole blocks are compressed
// straight from the caller's bytes, several per call, only the tail is
// copied. Blocks is (state, data, block count).
template <typename Blocks>
void buffered_update(uint32_t count[2], uint32_t* state, uint8_t* buffer, const uint8_t* data,
                     uint32_t length, Blocks compress)
{
    // count holds the message length in bits, low word first. Divided by 8 and taken modulo 64 it
    // tells how many bytes wait in the buffer: 520 bits are 65 bytes, so index is 1.
    uint32_t index = (count[0] >> 3) & 63;
    // length << 3 loses the top three bits of the length; length >> 29 below adds them to the high
    // word. A sum smaller than before means the low word wrapped. For 2^29 bytes the low word
    // gains 0 and the high word 1.
    uint32_t low = count[0] + (length << 3);
    if (low < count[0])
        count[1]++;
    count[0] = low;
    count[1] += length >> 29;
    uint32_t i = 0;
    uint32_t room = 64 - index;
    // Example with 60 bytes waiting and 200 coming: room is 4, which completes one block in the
    // buffer; the other 196 bytes hold 3 whole blocks, compressed where they lie; i becomes 196
    // and 4 bytes are left for the buffer. The first block goes through the buffer even when that
    // was empty.
    if (length >= room) {
        memcpy(buffer + index, data, room);
        compress(state, buffer, 1);
        size_t whole = (length - room) / 64;
        if (whole > 0)
            compress(state, data + room, whole);
        i = room + static_cast<uint32_t>(whole) * 64;
        index = 0;
    }
    // Without a completed block i is still 0 and index unchanged, so the new bytes are put behind
    // the waiting ones. Fewer than 64 bytes are in the buffer afterwards.
    if (i < length)
        memcpy(buffer + index, data + i, length - i);
}

// MD4 and MD5 start from the same four words, so one function serves both contexts. It also makes
// a used context ready for a new message.
template <typename Ctx>
void md_init(Ctx& ctx)
{
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    ctx.count[0] = 0;
    ctx.count[1] = 0;
    str_clear(ctx.buffer);
}

template <typename Ctx, typename Compress>
void md_update(Ctx& ctx, const str& data, Compress compress)
{
    int length = string_length(data);
    // Returning here keeps an empty piece of input from touching the buffer or the count.
    if (length <= 0)
        return;
    buffered_update(ctx.count, ctx.state, block_buffer(ctx.buffer), bytes_of(data),
                    static_cast<uint32_t>(length), compress);
}

template <typename Ctx, typename Compress>
str md_final(Ctx& ctx, const str& padding, Compress compress)
{
    // The length has to be saved before the padding goes in, because buffered_update counts
    // padding bytes like message bytes. Low word first and little-endian, as MD4 and MD5 want it.
    uint8_t bits[8];
    store_le32(bits, ctx.count[0]);
    store_le32(bits + 4, ctx.count[1]);
    uint32_t index = (ctx.count[0] >> 3) & 63;
    // Fills up to 56 bytes modulo 64 and leaves 8 for the length. With 3 bytes waiting that is 53;
    // with 60 the block has no room left, so 60 more bytes run into a second block. At least one
    // byte, the 0x80, is added even at index 55.
    uint32_t pad = index < 56 ? 56 - index : 120 - index;
    uint8_t* buffer = block_buffer(ctx.buffer);
    buffered_update(ctx.count, ctx.state, buffer, bytes_of(padding), pad, compress);
    // These 8 bytes complete the block and so trigger the last compression.
    buffered_update(ctx.count, ctx.state, buffer, bits, 8, compress);
    uint8_t digest[16];
    for (int i = 0; i < 4; i++)
        store_le32(digest + 4 * i, ctx.state[i]);
    // The state isn't set back, so the context needs its init call before it takes another
    // message.
    return str_from_bytes(digest, 16);
}

// --- SHA-1 ---------------------------------------------------------------

// FIPS 180-4 6.1.2 with the schedule kept as a ring of 16 words. The 80
// rounds are written out with the variables renamed instead of moved.
#define SHA1_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Used for two of the four groups of 20 rounds, each time with a different constant.
#define SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
// The majority of the three bits; the form with OR saves one AND against the usual three products.
#define SHA1_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
// From round 16 on each word replaces the one 16 rounds older. The offsets 13, 8 and 2 are -3, -8
// and -14 modulo 16: round 16 mixes words 13, 8, 2 and 0 into word 0. Since it stores its result,
// it must be used once per round, in rising order.
#define SHA1_WORD(i)                                                                        \
    ((i) < 16 ? w[(i)]                                                                      \
              : (w[(i) & 15] = rotl32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^               \
                                          w[((i) + 2) & 15] ^ w[(i) & 15],                  \
                                      1)))
// e receives what the next round calls a, and b is rotated to be the next c; the other three
// change only their names.
#define SHA1_ROUND(f, k, a, b, c, d, e, i)                  \
    do {                                                    \
        e += rotl32(a, 5) + f(b, c, d) + (k) + SHA1_WORD(i); \
        b = rotl32(b, 30);                                  \
    } while (0)
// After five rounds each variable is back under its own name, so groups of five can be strung
// together.
#define SHA1_FIVE(f, k, i)                     \
    SHA1_ROUND(f, k, a, b, c, d, e, (i));      \
    SHA1_ROUND(f, k, e, a, b, c, d, (i) + 1);  \
    SHA1_ROUND(f, k, d, e, a, b, c, (i) + 2);  \
    SHA1_ROUND(f, k, c, d, e, a, b, (i) + 3);  \
    SHA1_ROUND(f, k, b, c, d, e, a, (i) + 4)
#define SHA1_TWENTY(f, k, i) \
    SHA1_FIVE(f, k, (i));      \
    SHA1_FIVE(f, k, (i) + 5);  \
    SHA1_FIVE(f, k, (i) + 10); \
    SHA1_FIVE(f, k, (i) + 15)

// The version for processors without the SHA instructions; it takes one block and must leave the
// same state as sha1_blocks_ni.
void sha1_compress_portable(uint32_t state[5], const uint8_t* block)
{
    uint32_t w[16];
    for (int i = 0; i < 16; i++)
        w[i] = load_be32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Function and constant change every 20 rounds; the last argument is the number of the first
    // round.
    SHA1_TWENTY(SHA1_CH, 0x5a827999, 0);
    SHA1_TWENTY(SHA1_PARITY, 0x6ed9eba1, 20);
    SHA1_TWENTY(SHA1_MAJ, 0x8f1bbcdc, 40);
    SHA1_TWENTY(SHA1_PARITY, 0xca62c1d6, 60);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#if defined(__x86_64__)
// SHA-1 on the SHA extensions: four rounds per SHA1RNDS4, the schedule
// kept in four registers of four words that SHA1MSG1, SHA1MSG2 and XOR move
// on, and E carried by SHA1NEXTE. Group g does rounds 4g to 4g + 3.
SHA_NI_TARGET void sha1_blocks_ni(uint32_t state[5], const uint8_t* data, size_t blocks)
{
    // Reverses all 16 bytes: each word is read as big-endian and the first word of the group ends
    // up in the top lane, where the instructions look for it.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
    // 0x1b reverses the four words, which puts a in the top lane; e goes to the top lane of its
    // own register.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1b);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks > 0; blocks--, data += 64) {
        // Kept for the addition at the end of the block, because the rounds overwrite both
        // registers.
        __m128i abcd_save = abcd;
        __m128i e0_save = e0;
        __m128i m[4];
        __m128i e1;
#pragma GCC unroll 20
        for (int g = 0; g < 20; g++) {
            if (g < 4)
                m[g] = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), mask);
            // e0 and e1 swap roles from group to group: cur carries E plus the message words into
            // this group, other keeps what the next one needs.
            __m128i& cur = (g & 1) ? e1 : e0;
            __m128i& other = (g & 1) ? e0 : e1;
            // In the first group E is there as it is and only the words are added. Later E is the
            // A of four rounds ago, and SHA1NEXTE rotates it by 30 before adding.
            if (g == 0)
                cur = _mm_add_epi32(cur, m[0]);
            else
                cur = _mm_sha1nexte_epu32(cur, m[g & 3]);
            // Must happen before the rounds change abcd, since the next E comes from its old
            // value.
            other = abcd;
            // Last of three steps that make the words of group g + 1. For group 4, SHA1MSG1 runs
            // at g = 1, the XOR at g = 2 and SHA1MSG2 at g = 3, all in slot 0. The limits stop
            // each step once the words of group 19 are made.
            if (g >= 3 && g <= 18)
                m[(g + 1) & 3] = _mm_sha1msg2_epu32(m[(g + 1) & 3], m[g & 3]);
            // The function number has to be a constant in the instruction, hence the switch. Five
            // groups of four rounds make up the 20 rounds of each function.
            switch (g / 5) {
            case 0: abcd = _mm_sha1rnds4_epu32(abcd, cur, 0); break;
            case 1: abcd = _mm_sha1rnds4_epu32(abcd, cur, 1); break;
            case 2: abcd = _mm_sha1rnds4_epu32(abcd, cur, 2); break;
            default: abcd = _mm_sha1rnds4_epu32(abcd, cur, 3); break;
            }
            if (g >= 1 && g <= 16)
                m[(g - 1) & 3] = _mm_sha1msg1_epu32(m[(g - 1) & 3], m[g & 3]);
            if (g >= 2 && g <= 17)
                m[(g - 2) & 3] = _mm_xor_si128(m[(g - 2) & 3], m[g & 3]);
        }
        // The last group has an odd number, so e0 holds the abcd from before it. Rotating its A
        // gives the final E, to which the saved one is added in the same instruction.
        e0 = _mm_sha1nexte_epu32(e0, e0_save);
        abcd = _mm_add_epi32(abcd, abcd_save);
    }
    // Undoes the reversal from the start, so the state is stored as a, b, c, d again; e is taken
    // from the top lane.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1b));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
#endif

// --- SHA-256 ---------------------------------------------------------------

// FIPS 180-4 4.2.2.
const uint32_t sha256_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Copied by sha256_reset and handed out by sha256_initial_state.
const uint32_t sha256_start[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// One round. Round i of a pass of 16 takes a from work[(0 - i) mod 8], b
// from work[(1 - i) mod 8] and so on, so no variable moves between rounds;
// the passes are written out and the eight words are named locals, which
// turns every such index into a register name.
#define SHA2_ROUND(a, b, c, d, e, f, g, h, i, S0, S1)                 \
    do {                                                              \
        auto t1_ = h + S1(e) + (g ^ (e & (f ^ g))) + k[(i)] + s[(i)]; \
        d += t1_;                                                     \
        h = t1_ + S0(a) + ((a & b) | (c & (a | b)));                  \
    } while (0)

// Expects the locals v0 to v7, the ring s and the constants k where it is used. The names are back
// in place after 8 rounds and so also after 16. SHA-256 and SHA-512 share it, as the word size
// comes from the types of those locals.
#define SHA2_PASS(S0, S1)                                       \
    SHA2_ROUND(v0, v1, v2, v3, v4, v5, v6, v7, 0, S0, S1);      \
    SHA2_ROUND(v7, v0, v1, v2, v3, v4, v5, v6, 1, S0, S1);      \
    SHA2_ROUND(v6, v7, v0, v1, v2, v3, v4, v5, 2, S0, S1);      \
    SHA2_ROUND(v5, v6, v7, v0, v1, v2, v3, v4, 3, S0, S1);      \
    SHA2_ROUND(v4, v5, v6, v7, v0, v1, v2, v3, 4, S0, S1);      \
    SHA2_ROUND(v3, v4, v5, v6, v7, v0, v1, v2, 5, S0, S1);      \
    SHA2_ROUND(v2, v3, v4, v5, v6, v7, v0, v1, 6, S0, S1);      \
    SHA2_ROUND(v1, v2, v3, v4, v5, v6, v7, v0, 7, S0, S1);      \
    SHA2_ROUND(v0, v1, v2, v3, v4, v5, v6, v7, 8, S0, S1);      \
    SHA2_ROUND(v7, v0, v1, v2, v3, v4, v5, v6, 9, S0, S1);      \
    SHA2_ROUND(v6, v7, v0, v1, v2, v3, v4, v5, 10, S0, S1);     \
    SHA2_ROUND(v5, v6, v7, v0, v1, v2, v3, v4, 11, S0, S1);     \
    SHA2_ROUND(v4, v5, v6, v7, v0, v1, v2, v3, 12, S0, S1);     \
    SHA2_ROUND(v3, v4, v5, v6, v7, v0, v1, v2, 13, S0, S1);     \
    SHA2_ROUND(v2, v3, v4, v5, v6, v7, v0, v1, 14, S0, S1);     \
    SHA2_ROUND(v1, v2, v3, v4, v5, v6, v7, v0, 15, S0, S1)

// The ring of 16 schedule words, moved on by one pass.
#define SHA2_SCHEDULE(i, s0, s1) \
    s[(i)] += s1(s[((i) + 14) & 15]) + s[((i) + 9) & 15] + s0(s[((i) + 1) & 15])
// The order must rise from 0 to 15, because words already moved on are read again. Word 0 uses the
// old words 14, 9 and 1, but word 2 uses word 0 (2 + 14 modulo 16) in its new value.
#define SHA2_SCHEDULE_PASS(s0, s1)                                                           \
    SHA2_SCHEDULE(0, s0, s1); SHA2_SCHEDULE(1, s0, s1); SHA2_SCHEDULE(2, s0, s1);            \
    SHA2_SCHEDULE(3, s0, s1); SHA2_SCHEDULE(4, s0, s1); SHA2_SCHEDULE(5, s0, s1);            \
    SHA2_SCHEDULE(6, s0, s1); SHA2_SCHEDULE(7, s0, s1); SHA2_SCHEDULE(8, s0, s1);            \
    SHA2_SCHEDULE(9, s0, s1); SHA2_SCHEDULE(10, s0, s1); SHA2_SCHEDULE(11, s0, s1);          \
    SHA2_SCHEDULE(12, s0, s1); SHA2_SCHEDULE(13, s0, s1); SHA2_SCHEDULE(14, s0, s1);         \
    SHA2_SCHEDULE(15, s0, s1)

// The big sigmas nest their rotations (x>>>2 ^ x>>>13 ^ x>>>22 is
// ((x>>>9 ^ x)>>>11 ^ x)>>>2), which saves register copies.
inline uint32_t sha256_big0(uint32_t x) { return rotr32(rotr32(rotr32(x, 9) ^ x, 11) ^ x, 2); }
// The nested steps add up to rotations by 6, 11 (6 + 5) and 25 (6 + 5 + 14).
inline uint32_t sha256_big1(uint32_t x) { return rotr32(rotr32(rotr32(x, 14) ^ x, 5) ^ x, 6); }
// The last term is a plain shift, not a rotation, so its top bits are filled with zeros.
inline uint32_t sha256_small0(uint32_t x) { return rotr32(x, 7) ^ rotr32(x, 18) ^ (x >> 3); }
inline uint32_t sha256_small1(uint32_t x) { return rotr32(x, 17) ^ rotr32(x, 19) ^ (x >> 10); }

void sha256_blocks_portable(uint32_t state[8], const uint8_t* data, size_t blocks)
{
    for (; blocks > 0; blocks--, data += 64) {
        // The ring and the working variables live in locals during the
        // rounds so they stay in registers.
        uint32_t s[16];
        // The 16 message words serve as the first ring as they are; the block in data is only
        // read.
        for (int i = 0; i < 16; i++)
            s[i] = load_be32(data + 4 * i);
        uint32_t v0 = state[0], v1 = state[1], v2 = state[2], v3 = state[3];
        uint32_t v4 = state[4], v5 = state[5], v6 = state[6], v7 = state[7];
        for (int pass = 0; pass < 4; pass++) {
            // Each pass takes the next 16 of the 64 constants, which lets the round macro count
            // from 0 to 15.
            const uint32_t* k = sha256_constants + 16 * pass;
            // The first pass works on the message itself; the ring is moved on only before the
            // later three.
            if (pass > 0) {
                SHA2_SCHEDULE_PASS(sha256_small0, sha256_small1);
            }
            SHA2_PASS(sha256_big0, sha256_big1);
        }
        // Adding to the old state links this block to the ones before it; the next block of the
        // loop starts from the sums.
        state[0] += v0;
        state[1] += v1;
        state[2] += v2;
        state[3] += v3;
        state[4] += v4;
        state[5] += v5;
        state[6] += v6;
        state[7] += v7;
    }
}

#if defined(__x86_64__)
// SHA-256 on the SHA extensions: the state as ABEF and CDGH, two rounds per
// SHA256RNDS2, the schedule in four registers that SHA256MSG1 and
// SHA256MSG2 move on. Group g does rounds 4g to 4g + 3.
SHA_NI_TARGET void sha256_blocks_ni(uint32_t state[8], const uint8_t* data, size_t blocks)
{
    // Reverses the bytes inside each word but leaves the words in their lanes, unlike the SHA-1
    // mask, which turns round the whole register.
    const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    // Regroups a b c d and e f g h into the two registers the instructions work on: state0 gets a,
    // b, e, f and state1 gets c, d, g, h, each from the top lane down. The order is kept across
    // blocks and undone only once at the end.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xb1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1b);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xf0);
    for (; blocks > 0; blocks--, data += 64) {
        __m128i abef_save = state0;
        __m128i cdgh_save = state1;
        __m128i m[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; g++) {
            if (g < 4)
                m[g] = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), mask);
            // The instruction takes message word and constant already added; one register holds
            // the sums for four rounds.
            __m128i msg = _mm_add_epi32(
                m[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_constants + 4 * g)));
            // Uses the low two sums. Its result is the new ABEF, while the old ABEF serves as the
            // new CDGH, so the two variables swap roles here and swap back with the second call
            // below.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            // Finishes the words of group g + 1. The shift by 4 bytes joins the last three words
            // of group g - 1 with the first of group g, which are the words 7 places back. This
            // must run before SHA256MSG1 below overwrites slot g - 1.
            if (g >= 3 && g <= 14) {
                __m128i t = _mm_alignr_epi8(m[g & 3], m[(g - 1) & 3], 4);
                m[(g + 1) & 3] = _mm_add_epi32(m[(g + 1) & 3], t);
                m[(g + 1) & 3] = _mm_sha256msg2_epu32(m[(g + 1) & 3], m[g & 3]);
            }
            // Brings the upper two sums down for rounds three and four of the group.
            msg = _mm_shuffle_epi32(msg, 0x0e);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            // Begins the words of group g + 3 in the slot of group g - 1, which is no longer
            // needed as it was. At g = 1 that is slot 0 for group 4; at g = 12 it is the start of
            // group 15, the last one.
            if (g >= 1 && g <= 12)
                m[(g - 1) & 3] = _mm_sha256msg1_epu32(m[(g - 1) & 3], m[g & 3]);
        }
        state0 = _mm_add_epi32(state0, abef_save);
        state1 = _mm_add_epi32(state1, cdgh_save);
    }
    // The way back from ABEF and CDGH to a b c d and e f g h, the order in which the rest of the
    // code keeps the state.
    tmp = _mm_shuffle_epi32(state0, 0x1b);
    state1 = _mm_shuffle_epi32(state1, 0xb1);
    state0 = _mm_blend_epi16(tmp, state1, 0xf0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}
#endif

// The one-block form that sha2_update and sha2_pad call when ctx.block is full. The choice between
// the two implementations is made in sha256_blocks.
void sha256_compress(sha256_context& ctx)
{
    sha256_blocks(ctx.state, ctx.block, 1);
    // The rounds keep their words in locals, so these two fields of the context are merely held at
    // zero after each block.
    memset(ctx.schedule, 0, sizeof ctx.schedule);
    memset(ctx.work, 0, sizeof ctx.work);
}

// A 64-bit sum in two halves, counted in bytes and not in bits as in buffered_update. A sum
// smaller than the old low half means a carry: 0xffffffc0 + 64 gives 0, so high goes up by one.
void add_length(uint32_t& low, uint32_t& high, uint32_t n)
{
    uint32_t sum = low + n;
    if (sum < low)
        high++;
    low = sum;
}

// --- SHA-512 and SHA-384 ---------------------------------------------------

// FIPS 180-4 4.2.3.
const uint64_t sha512_constants[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// The only things that set SHA-512 and SHA-384 apart here are these start values and the number of
// words in the digest.
const uint64_t sha512_start[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

const uint64_t sha384_start[8] = {
    0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
    0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4,
};

// Nested like the SHA-256 ones: rotations by 28, 34 (28 + 6) and 39 (28 + 6 + 5).
inline uint64_t sha512_big0(uint64_t x) { return rotr64(rotr64(rotr64(x, 5) ^ x, 6) ^ x, 28); }
// Rotations by 14, 18 (14 + 4) and 41 (14 + 4 + 23).
inline uint64_t sha512_big1(uint64_t x) { return rotr64(rotr64(rotr64(x, 23) ^ x, 4) ^ x, 14); }
inline uint64_t sha512_small0(uint64_t x) { return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7); }
inline uint64_t sha512_small1(uint64_t x) { return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6); }

// Takes the full 128-byte block from the context, as there is no function for several blocks here.
// The rounds and the schedule are the SHA-256 macros, working on 64-bit words.
void sha512_compress(sha512_context& ctx)
{
    uint64_t s[16];
    for (int i = 0; i < 16; i++)
        s[i] = load_be64(ctx.block + 8 * i);
    uint64_t v0 = ctx.state[0], v1 = ctx.state[1], v2 = ctx.state[2], v3 = ctx.state[3];
    uint64_t v4 = ctx.state[4], v5 = ctx.state[5], v6 = ctx.state[6], v7 = ctx.state[7];
    // Five passes of 16 make the 80 rounds; the first again uses the message words unchanged.
    for (int pass = 0; pass < 5; pass++) {
        const uint64_t* k = sha512_constants + 16 * pass;
        if (pass > 0) {
            SHA2_SCHEDULE_PASS(sha512_small0, sha512_small1);
        }
        SHA2_PASS(sha512_big0, sha512_big1);
    }
    ctx.state[0] += v0;
    ctx.state[1] += v1;
    ctx.state[2] += v2;
    ctx.state[3] += v3;
    ctx.state[4] += v4;
    ctx.state[5] += v5;
    ctx.state[6] += v6;
    ctx.state[7] += v7;
    memset(ctx.schedule, 0, sizeof ctx.schedule);
    memset(ctx.work, 0, sizeof ctx.work);
}

// SHA-2 buffering, the same for both block sizes: a partial block is
// collected in the context; with a blocks function, whole blocks of the
// input are compressed where they lie, several per call.
template <typename Ctx, typename Compress>
void sha2_update(Ctx& ctx, const void* data, int32_t length, Compress compress,
                 void (*blocks)(uint32_t*, const uint8_t*, size_t) = nullptr)
{
    // 64 for SHA-256 and 128 for SHA-512 and SHA-384, taken from the size of the array in the
    // context.
    constexpr int32_t block_size = sizeof ctx.block;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // A length of 0 or below ends the loop at once and changes nothing.
    while (length > 0) {
        // Direct compression is possible only with no bytes waiting, or blocks would be taken out
        // of order. With 10 bytes waiting and 200 coming, 54 fill the block first; the other 146
        // then give two direct blocks and 18 bytes to collect.
        if (blocks != nullptr && ctx.used == 0 && length >= block_size) {
            int32_t whole = length / block_size;
            // The cast is there so that the template also compiles for 64-bit states; those
            // callers pass no blocks function and don't get here.
            blocks(reinterpret_cast<uint32_t*>(ctx.state), p, static_cast<size_t>(whole));
            // Only compressed blocks are counted here; sha2_pad adds the bytes of the unfinished
            // one.
            for (int32_t i = 0; i < whole; i++)
                add_length(ctx.length_low, ctx.length_high, block_size);
            p += whole * block_size;
            length -= whole * block_size;
            continue;
        }
        // Takes what the block still has room for, or all that is left if that is less.
        int32_t n = block_size - ctx.used;
        if (n > length)
            n = length;
        memcpy(ctx.block + ctx.used, p, static_cast<size_t>(n));
        ctx.used += n;
        p += n;
        length -= n;
        // A full block is compressed at once, so used is below the block size between calls.
        // sha2_pad relies on that when it writes the 0x80 without checking for room.
        if (ctx.used == block_size) {
            compress(ctx);
            add_length(ctx.length_low, ctx.length_high, block_size);
            ctx.used = 0;
        }
    }
}

// Pads, appends the bit length and compresses the last block(s). The
// length field is 8 bytes for SHA-256 and 16 for SHA-512/384.
template <typename Ctx, typename Compress>
void sha2_pad(Ctx& ctx, Compress compress)
{
    constexpr int32_t block_size = sizeof ctx.block;
    constexpr int32_t length_field = block_size / 8;
    // Has to come before the 0x80 is appended, since padding isn't part of the message length.
    add_length(ctx.length_low, ctx.length_high, static_cast<uint32_t>(ctx.used));
    ctx.block[ctx.used++] = 0x80;
    // For SHA-256 the limit is 56. With 55 message bytes used is now 56 and the length still fits;
    // with 56 it is 57, so this block is filled with zeros and compressed and the length goes into
    // another one. For the 128-byte block the limit is 112.
    if (ctx.used > block_size - length_field) {
        memset(ctx.block + ctx.used, 0, static_cast<size_t>(block_size - ctx.used));
        compress(ctx);
        ctx.used = 0;
    }
    // Clears up to the last 8 bytes, which for SHA-512 includes the upper half of its 16-byte
    // length field. The check above keeps this count from going below zero.
    memset(ctx.block + ctx.used, 0, static_cast<size_t>(block_size - 8 - ctx.used));
    uint64_t bytes = uint64_t(ctx.length_high) << 32 | ctx.length_low;
    // Bits above 64 of the SHA-512 field: the byte count's top three bits.
    if (length_field == 16)
        ctx.block[block_size - 9] = uint8_t(bytes >> 61);
    // The length is stored in bits, big-endian. The shift by 3 pushes the top three bits out; the
    // SHA-512 case saved them in the byte before.
    store_be64(ctx.block + block_size - 8, bytes << 3);
    compress(ctx);
}

void sha512_start_with(sha512_context& ctx, const uint64_t start[8])
{
    ctx.used = 0;
    ctx.length_low = 0;
    ctx.length_high = 0;
    // The size is taken from the context, because start is only a pointer here in spite of its
    // [8].
    memcpy(ctx.state, start, sizeof ctx.state);
    memset(ctx.block, 0, sizeof ctx.block);
    memset(ctx.schedule, 0, sizeof ctx.schedule);
    memset(ctx.work, 0, sizeof ctx.work);
}

// words is 6 for SHA-384 and 8 for SHA-512, so digest must have room for 48 or 64 bytes. The
// context is left padded; the callers reset it.
void sha512_finish_words(sha512_context& ctx, uint8_t* digest, int words)
{
    sha2_pad(ctx, sha512_compress);
    for (int i = 0; i < words; i++)
        store_be64(digest + 8 * i, ctx.state[i]);
}

// --- CRC-32 ------------------------------------------------------------------

struct crc_table {
    // Wrapped in a struct because a function can't return a bare array, and make_crc_table has to
    // return the table.
    uint32_t entries[256];
};

// The reflected polynomial 0xEDB88320 of IEEE 802.3.
constexpr crc_table make_crc_table()
{
    crc_table t{};
    for (uint32_t n = 0; n < 256; n++) {
        // Each entry is what eight single-bit steps make of byte n. For n = 128 seven shifts bring
        // the one bit down to the lowest place, and the eighth step gives the polynomial
        // 0xedb88320 itself.
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        t.entries[n] = c;
    }
    return t;
}

// Worked out by the compiler, so crc32 can be used by start-up code in any order.
constexpr crc_table crc32_table = make_crc_table();

} // namespace

// Bare compression for callers that do their own padding and counting; data must hold blocks * 64
// bytes.
void md5_blocks(uint32_t state[4], const uint8_t* data, size_t blocks)
{
    md5_blocks_each(state, data, blocks);
}

void sha1_blocks(uint32_t state[5], const uint8_t* data, size_t blocks)
{
#if defined(__x86_64__)
    // Chosen at run time on each call. Both ways give the same state, so a message may even be
    // split between them.
    if (cpu_uses_sha_ni()) {
        sha1_blocks_ni(state, data, blocks);
        return;
    }
#endif
    for (; blocks > 0; blocks--, data += 64)
        sha1_compress_portable(state, data);
}

// Used both for long input directly and, one block at a time, through sha256_compress. data needs
// no alignment in either version.
void sha256_blocks(uint32_t state[8], const uint8_t* data, size_t blocks)
{
#if defined(__x86_64__)
    if (cpu_uses_sha_ni()) {
        sha256_blocks_ni(state, data, blocks);
        return;
    }
#endif
    sha256_blocks_portable(state, data, blocks);
}

// For callers that keep only the eight state words and run sha256_blocks on them; the array is
// shared and read-only.
const uint32_t* sha256_initial_state()
{
    return sha256_start;
}

// --- MD5 ---------------------------------------------------------------------

void md5_context_init(md5_context& ctx)
{
    md_init(ctx);
}

void md5_context_destroy(md5_context& ctx)
{
    cleanup(ctx.buffer);
}

void md5_update(md5_context& ctx, const str& data)
{
    md_update(ctx, data, md5_blocks_each);
}

// Gives 16 raw bytes. The padding changes the state, so the context must be initialised again
// before further use.
str md5_final(md5_context& ctx)
{
    return md_final(ctx, md5_padding, md5_blocks_each);
}

str md5_final_hex(md5_context& ctx)
{
    return hex_of(md5_final(ctx));
}

// The context is destroyed only after the digest has been built as a string of its own, which is
// then returned.
str md5(const str& data)
{
    md5_context ctx;
    md5_context_init(ctx);
    md5_update(ctx, data);
    str digest = md5_final(ctx);
    md5_context_destroy(ctx);
    return digest;
}

// 32 lower-case hex characters, for texts that carry the digest in readable form.
str md5_hex(const str& data)
{
    return hex_of(md5(data));
}

// --- MD4 ---------------------------------------------------------------------

void md4_context_init(md4_context& ctx)
{
    md_init(ctx);
}

void md4_context_destroy(md4_context& ctx)
{
    cleanup(ctx.buffer);
}

void md4_update(md4_context& ctx, const str& data)
{
    md_update(ctx, data, md4_blocks_each);
}

// Differs from md5_final only in the compression; padding and little-endian length are the same
// for both.
str md4_final(md4_context& ctx)
{
    return md_final(ctx, md4_padding, md4_blocks_each);
}

str md4(const str& data)
{
    md4_context ctx;
    md4_context_init(ctx);
    md4_update(ctx, data);
    str digest = md4_final(ctx);
    md4_context_destroy(ctx);
    return digest;
}

// --- SHA-1 -------------------------------------------------------------------

void sha1_context_init(sha1_context& ctx)
{
    // The first four words are those of MD4 and MD5; SHA-1 has a fifth.
    static const uint32_t start[5] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0 };
    ctx.count[0] = 0;
    ctx.count[1] = 0;
    memcpy(ctx.state, start, sizeof ctx.state);
    // The buffer is a plain array inside the context, so there is no growing as in block_buffer
    // and no destroy call.
    memset(ctx.buffer, 0, sizeof ctx.buffer);
}

void sha1_update(sha1_context& ctx, const str& data)
{
    if (string_is_empty(data))
        return;
    sha1_update_bytes(ctx, str_peek(data), static_cast<uint32_t>(string_length(data)));
}

void sha1_update_bytes(sha1_context& ctx, const void* data, uint32_t length)
{
    if (length == 0)
        return;
    // sha1_blocks gets several blocks per call, so the check for the SHA instructions is made once
    // per run of blocks.
    buffered_update(ctx.count, ctx.state, ctx.buffer, static_cast<const uint8_t*>(data), length,
                    sha1_blocks);
}

void sha1_final(sha1_context& ctx, uint8_t digest[20])
{
    // Saved before the padding is counted, as in md_final, but with the high word first and
    // big-endian.
    uint8_t bits[8];
    store_be32(bits, ctx.count[1]);
    store_be32(bits + 4, ctx.count[0]);
    uint32_t index = (ctx.count[0] >> 3) & 63;
    // Same rule as for MD5: up to 56 bytes modulo 64, so the 8 length bytes complete the last
    // block.
    uint32_t pad = index < 56 ? 56 - index : 120 - index;
    sha1_update_bytes(ctx, sha1_padding, pad);
    sha1_update_bytes(ctx, bits, 8);
    // Writes 20 bytes, big-endian. The context isn't reset and needs its init call before the next
    // message.
    for (int i = 0; i < 5; i++)
        store_be32(digest + 4 * i, ctx.state[i]);
}

str sha1(const str& data)
{
    sha1_context ctx;
    sha1_context_init(ctx);
    sha1_update(ctx, data);
    uint8_t digest[20];
    sha1_final(ctx, digest);
    return str_from_bytes(digest, 20);
}

// --- SHA-256 -----------------------------------------------------------------

void sha256_context_init(sha256_context& ctx)
{
    sha256_reset(ctx);
}

// Serves as init and also runs after each finish, so it has to set every field that a new message
// depends on.
void sha256_reset(sha256_context& ctx)
{
    ctx.used = 0;
    ctx.length_low = 0;
    ctx.length_high = 0;
    memcpy(ctx.state, sha256_start, sizeof ctx.state);
    memset(ctx.block, 0, sizeof ctx.block);
    memset(ctx.schedule, 0, sizeof ctx.schedule);
    memset(ctx.work, 0, sizeof ctx.work);
}

void sha256_update(sha256_context& ctx, const str& data)
{
    if (string_is_empty(data))
        return;
    sha256_update_bytes(ctx, str_peek(data), string_length(data));
}

void sha256_update_bytes(sha256_context& ctx, const void* data, int32_t length)
{
    // Passes both forms: the block function for whole blocks in the input, the one-block form for
    // those collected in the context.
    sha2_update(ctx, data, length, sha256_compress, sha256_blocks);
}

void sha256_finish(sha256_context& ctx, uint8_t digest[32])
{
    sha2_pad(ctx, sha256_compress);
    for (int i = 0; i < 8; i++)
        store_be32(digest + 4 * i, ctx.state[i]);
    // Unlike SHA-1 and MD5, the context is ready for a new message right away. The digest has to
    // be written out before this, because the state goes back to its start values.
    sha256_reset(ctx);
}

str sha256_final(sha256_context& ctx)
{
    uint8_t digest[32];
    sha256_finish(ctx, digest);
    return str_from_bytes(digest, 32);
}

str sha256(const str& data)
{
    sha256_context ctx;
    sha256_context_init(ctx);
    sha256_update(ctx, data);
    return sha256_final(ctx);
}

// --- SHA-384 -----------------------------------------------------------------

void sha384_context_init(sha512_context& ctx)
{
    sha384_reset(ctx);
}

// SHA-384 runs in a sha512_context, and nothing in it tells the two apart. Init, finish and reset
// must therefore come from the same family, or the start values and digest length won't fit
// together.
void sha384_reset(sha512_context& ctx)
{
    sha512_start_with(ctx, sha384_start);
}

void sha384_update(sha512_context& ctx, const str& data)
{
    // Taking in data is the same for both; only the start values and the ending differ.
    sha512_update(ctx, data);
}

void sha384_update_bytes(sha512_context& ctx, const void* data, int32_t length)
{
    sha512_update_bytes(ctx, data, length);
}

void sha384_finish(sha512_context& ctx, uint8_t digest[48])
{
    // Six of the eight state words, 48 bytes, make up the digest.
    sha512_finish_words(ctx, digest, 6);
    // Back to the SHA-384 start values; sha512_reset would make the next digest a wrong one.
    sha384_reset(ctx);
}

str sha384_final(sha512_context& ctx)
{
    uint8_t digest[48];
    sha384_finish(ctx, digest);
    return str_from_bytes(digest, 48);
}

str sha384(const str& data)
{
    sha512_context ctx;
    sha384_context_init(ctx);
    sha384_update(ctx, data);
    return sha384_final(ctx);
}

// --- SHA-512 -----------------------------------------------------------------

void sha512_context_init(sha512_context& ctx)
{
    sha512_reset(ctx);
}

void sha512_reset(sha512_context& ctx)
{
    sha512_start_with(ctx, sha512_start);
}

void sha512_update(sha512_context& ctx, const str& data)
{
    if (string_is_empty(data))
        return;
    sha512_update_bytes(ctx, str_peek(data), string_length(data));
}

void sha512_update_bytes(sha512_context& ctx, const void* data, int32_t length)
{
    // No blocks function is given, so all input is copied through the 128-byte block of the
    // context.
    sha2_update(ctx, data, length, sha512_compress);
}

void sha512_finish(sha512_context& ctx, uint8_t digest[64])
{
    // All eight words are written, so digest must have room for 64 bytes.
    sha512_finish_words(ctx, digest, 8);
    sha512_reset(ctx);
}

str sha512_final(sha512_context& ctx)
{
    uint8_t digest[64];
    sha512_finish(ctx, digest);
    return str_from_bytes(digest, 64);
}

str sha512(const str& data)
{
    sha512_context ctx;
    sha512_context_init(ctx);
    sha512_update(ctx, data);
    return sha512_final(ctx);
}

// --- CRC-32 ------------------------------------------------------------------

uint32_t crc32(const str& data)
{
    const uint8_t* p = bytes_of(data);
    int n = string_length(data);
    // Starting with all ones makes leading zero bytes count; from 0 they would leave the value
    // unchanged.
    uint32_t crc = 0xffffffffu;
    // One byte per step: its XOR with the low byte of crc picks the entry that stands for eight
    // single-bit steps, and the rest of crc moves down by 8.
    for (int i = 0; i < n; i++)
        crc = crc32_table.entries[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    // The final inversion belongs to this CRC. Empty input gives ~0xffffffff, which is 0, and
    // "123456789" gives the usual check value 0xcbf43926.
    return ~crc;
}
