// AES-GCM and ChaCha20-Poly1305. GCM: counter mode with a 32-bit counter
// (inc32) over the forward AES schedule, GHASH over AAD, ciphertext and the
// two bit lengths. The carry-less path keeps H^1..H^8 and folds eight
// blocks per reduction; the portable path multiplies bit by bit with masks,
// slow but without secret-dependent branches or table indexes.
#include "crypto/aead.h"

#include <cstring>

#include "crypto/aes.h"
#include "crypto/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
// Enables these instructions for the marked functions alone, so the rest builds for plain x86-64.
// Such a function may run only after use_clmul() has said yes; elsewhere the CPU would stop on an
// illegal instruction.
#define GCM_NI_TARGET __attribute__((target("aes,pclmul,sse4.1,ssse3")))
#endif

namespace {

uint64_t load_be64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = v << 8 | p[i];
    return v;
}

void store_be64(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; i--) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

uint32_t load_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Gathers the differences of all n bytes before deciding, so the running time does not tell where
// the first mismatch lies. Leaving the loop early would leak that.
bool tag_equal(const uint8_t* a, const uint8_t* b, int n)
{
    uint32_t diff = 0;
    for (int i = 0; i < n; i++)
        diff |= uint32_t(a[i] ^ b[i]);
    return diff == 0;
}

// --- GHASH, portable ---------------------------------------------------------------

// Y = (Y XOR block) * H in GF(2^128), SP 800-38D 6.3, without branches.
void ghash_block_portable(uint64_t& yh, uint64_t& yl, uint64_t hh, uint64_t hl, const uint8_t* b)
{
    const uint64_t xh = yh ^ load_be64(b), xl = yl ^ load_be64(b + 8);
    uint64_t zh = 0, zl = 0, vh = hh, vl = hl;
    for (int i = 0; i < 128; i++) {
        // GCM counts bits from the top of the first byte: i = 0 is bit 63 of xh, i = 64 is bit 63
        // of xl.
        const uint64_t bit = i < 64 ? (xh >> (63 - i)) & 1 : (xl >> (127 - i)) & 1;
        const uint64_t mask = uint64_t(0) - bit;
        zh ^= vh & mask;
        zl ^= vl & mask;
        // The bit about to fall off must be saved before the shift. It stands for x^128, which
        // folds back as x^7 + x^2 + x + 1, the 0xE1 top byte in this reflected order. vl is
        // shifted first because it takes vh's old low bit.
        const uint64_t lsb = uint64_t(0) - (vl & 1);
        vl = vl >> 1 | vh << 63;
        vh = vh >> 1 ^ (0xE100000000000000ull & lsb);
    }
    yh = zh;
    yl = zl;
}

struct ghash_state {
    uint64_t hi = 0, lo = 0;
};

// A short last block is filled with zeros, so each call must carry a complete section (AAD,
// ciphertext or lengths). Cutting a section anywhere but at a multiple of 16 would change the
// hash.
void ghash_portable(const aead_context& ctx, ghash_state& y, const uint8_t* data, size_t length)
{
    while (length >= 16) {
        ghash_block_portable(y.hi, y.lo, ctx.h_hi, ctx.h_lo, data);
        data += 16;
        length -= 16;
    }
    if (length > 0) {
        uint8_t block[16] = {};
        memcpy(block, data, length);
        ghash_block_portable(y.hi, y.lo, ctx.h_hi, ctx.h_lo, block);
    }
}

#if defined(__x86_64__)
// --- GHASH, carry-less multiply -------------------------------------------------------
// Blocks are byte-reversed so that the field's bit order matches the
// register's; the 256-bit product is shifted left by one and reduced
// modulo x^128 + x^7 + x^2 + x + 1.

GCM_NI_TARGET inline __m128i byte_reverse(__m128i x)
{
    return _mm_shuffle_epi8(x, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// Adds the product to lo, hi and mid rather than replacing them, so callers zero all three first.
// The sum can take several products before one reduce(), because reduction is linear over XOR.
GCM_NI_TARGET inline void clmul_wide(__m128i a, __m128i b, __m128i& lo, __m128i& hi, __m128i& mid)
{
    lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(a, b, 0x00));
    hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(a, b, 0x11));
    mid = _mm_xor_si128(mid, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10),
                                           _mm_clmulepi64_si128(a, b, 0x01)));
}

GCM_NI_TARGET inline __m128i reduce(__m128i lo, __m128i hi, __m128i mid)
{
    lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
    hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
    // Shift the 256-bit hi:lo left by one bit.
    __m128i c_lo = _mm_srli_epi32(lo, 31), c_hi = _mm_srli_epi32(hi, 31);
    lo = _mm_slli_epi32(lo, 1);
    hi = _mm_slli_epi32(hi, 1);
    // SSE2 has no bit shift across the whole register, so each 32-bit lane's top bit was saved and
    // now moves one lane up. The bit leaving lo's highest lane enters hi's lowest.
    const __m128i carry_out = _mm_srli_si128(c_lo, 12);
    c_hi = _mm_slli_si128(c_hi, 4);
    c_lo = _mm_slli_si128(c_lo, 4);
    lo = _mm_or_si128(lo, c_lo);
    hi = _mm_or_si128(_mm_or_si128(hi, c_hi), carry_out);
    // Reduction.
    __m128i a = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(lo, 31), _mm_slli_epi32(lo, 30)),
                              _mm_slli_epi32(lo, 25));
    // The left shifts by 31, 30 and 25 are what right shifts by 1, 2 and 7 push across a lane
    // border (32 - 1, 32 - 2, 32 - 7). The lane that a loses in the next shift is kept here and
    // folded in later.
    const __m128i a_hi = _mm_srli_si128(a, 4);
    a = _mm_slli_si128(a, 12);
    lo = _mm_xor_si128(lo, a);
    __m128i b = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(lo, 1), _mm_srli_epi32(lo, 2)),
                              _mm_srli_epi32(lo, 7));
    b = _mm_xor_si128(b, a_hi);
    lo = _mm_xor_si128(lo, b);
    return _mm_xor_si128(hi, lo);
}

GCM_NI_TARGET __m128i gf_mul(__m128i a, __m128i b)
{
    __m128i lo = _mm_setzero_si128(), hi = lo, mid = lo;
    clmul_wide(a, b, lo, hi, mid);
    return reduce(lo, hi, mid);
}

// Entry i becomes H^(i+1), in byte-reversed form, so entry 0 is H itself. h_hi and h_lo must be
// set before this runs.
GCM_NI_TARGET void make_h_powers(aead_context& ctx)
{
    uint8_t h[16];
    store_be64(h, ctx.h_hi);
    store_be64(h + 8, ctx.h_lo);
    const __m128i h1 = byte_reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)));
    __m128i p = h1;
    for (int i = 0; i < 8; i++) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ctx.h_powers[i]), p);
        p = gf_mul(p, h1);
    }
}

GCM_NI_TARGET void ghash_clmul(const aead_context& ctx, ghash_state& y, const uint8_t* data,
                               size_t length)
{
    uint8_t yb[16];
    store_be64(yb, y.hi);
    store_be64(yb + 8, y.lo);
    __m128i acc = byte_reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(yb)));
    const __m128i* hp = reinterpret_cast<const __m128i*>(ctx.h_powers);
    // Unrolls eight Horner steps: (Y^X0)*H^8 ^ X1*H^7 ^ ... ^ X7*H. The old accumulator therefore
    // joins the first block only, and block i takes table entry 7 - i.
    while (length >= 128) {
        __m128i lo = _mm_setzero_si128(), hi = lo, mid = lo;
        for (int i = 0; i < 8; i++) {
            __m128i x = byte_reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data) + i));
            if (i == 0)
                x = _mm_xor_si128(x, acc);
            clmul_wide(x, _mm_loadu_si128(hp + 7 - i), lo, hi, mid);
        }
        acc = reduce(lo, hi, mid);
        data += 128;
        length -= 128;
    }
    // What remains, up to 127 bytes, goes block by block with H^1. The zeroed buffer pads a short
    // last block just as the portable path does, so both paths give the same hash.
    while (length > 0) {
        uint8_t block[16] = {};
        const size_t n = length < 16 ? length : 16;
        memcpy(block, data, n);
        const __m128i x = byte_reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)));
        acc = gf_mul(_mm_xor_si128(acc, x), _mm_loadu_si128(hp));
        data += n;
        length -= n;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(yb), byte_reverse(acc));
    y.hi = load_be64(yb);
    y.lo = load_be64(yb + 8);
}

// Lane 3 is bytes 12 to 15 of the block. The swap puts the counter there in big-endian order: c =
// 1 becomes 00 00 00 01.
GCM_NI_TARGET inline __m128i counter_block(__m128i base, uint32_t c)
{
    return _mm_insert_epi32(base, int(__builtin_bswap32(c)), 3);
}

// Counter mode with inc32 on AES-NI, eight blocks in flight.
GCM_NI_TARGET void ctr32_ni(const aead_context& ctx, const uint8_t icb[16], const uint8_t* in,
                            uint8_t* out, size_t length)
{
    const __m128i* k = reinterpret_cast<const __m128i*>(ctx.round_keys);
    const int rounds = ctx.rounds;
    // Fifteen slots suit the longest schedule, AES-256 with 14 rounds plus the initial key.
    __m128i keys[15];
    for (int r = 0; r <= rounds; r++)
        keys[r] = _mm_loadu_si128(k + r);
    const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i*>(icb));
    uint32_t counter = uint32_t(icb[12]) << 24 | uint32_t(icb[13]) << 16 | uint32_t(icb[14]) << 8 | icb[15];
    while (length >= 128) {
        __m128i x[8];
        // The sum is a 32-bit unsigned one, so it wraps to zero without carrying into the first
        // twelve bytes, as inc32 demands.
        for (int i = 0; i < 8; i++)
            x[i] = _mm_xor_si128(counter_block(base, counter + uint32_t(i)), keys[0]);
        for (int r = 1; r < rounds; r++)
            for (int i = 0; i < 8; i++)
                x[i] = _mm_aesenc_si128(x[i], keys[r]);
        for (int i = 0; i < 8; i++) {
            x[i] = _mm_aesenclast_si128(x[i], keys[rounds]);
            // Each input block is loaded before the output block at the same index is stored, so
            // in and out may be the same buffer. Buffers that overlap at an offset would not work.
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in) + i);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + i, _mm_xor_si128(x[i], d));
        }
        counter += 8;
        in += 128;
        out += 128;
        length -= 128;
    }
    // Unused keystream of a short last block is dropped. A message therefore has to go through in
    // one call, or be cut at multiples of 16 with the counter moved on.
    while (length > 0) {
        __m128i x = _mm_xor_si128(counter_block(base, counter++), keys[0]);
        for (int r = 1; r < rounds; r++)
            x = _mm_aesenc_si128(x, keys[r]);
        x = _mm_aesenclast_si128(x, keys[rounds]);
        uint8_t ks[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ks), x);
        const size_t n = length < 16 ? length : 16;
        for (size_t i = 0; i < n; i++)
            out[i] = in[i] ^ ks[i];
        in += n;
        out += n;
        length -= n;
    }
}
#endif

// One answer picks both the GHASH and the AES path. It must not change between key setup and use,
// since h_powers is filled only when it is true and ghash_clmul() relies on that table.
bool use_clmul()
{
#if defined(__x86_64__)
    return cpu_uses_clmul();
#else
    return false;
#endif
}

void ghash(const aead_context& ctx, ghash_state& y, const uint8_t* data, size_t length)
{
#if defined(__x86_64__)
    if (use_clmul()) {
        ghash_clmul(ctx, y, data, length);
        return;
    }
#endif
    ghash_portable(ctx, y, data, length);
}

// Both paths read the start value from the last four bytes of icb and leave icb itself unchanged.
void ctr32(const aead_context& ctx, const uint8_t icb[16], const uint8_t* in, uint8_t* out,
           size_t length)
{
#if defined(__x86_64__)
    if (use_clmul()) {
        ctr32_ni(ctx, icb, in, out, length);
        return;
    }
#endif
    uint8_t block[16], ks[16];
    memcpy(block, icb, 16);
    uint32_t counter = uint32_t(icb[12]) << 24 | uint32_t(icb[13]) << 16 | uint32_t(icb[14]) << 8 | icb[15];
    while (length > 0) {
        block[12] = uint8_t(counter >> 24);
        block[13] = uint8_t(counter >> 16);
        block[14] = uint8_t(counter >> 8);
        block[15] = uint8_t(counter);
        aes_encrypt_raw(ctx.round_keys, ctx.rounds, block, ks);
        const size_t n = length < 16 ? length : 16;
        for (size_t i = 0; i < n; i++)
            out[i] = in[i] ^ ks[i];
        counter++;
        in += n;
        out += n;
        length -= n;
    }
}

// Derives the block that is encrypted to mask the tag; data encryption starts at the block after
// it. A 12-byte nonce is used directly with counter 1, while other lengths are hashed, which needs
// the hash key to be ready.
void gcm_j0(const aead_context& ctx, const uint8_t* nonce, int nonce_length, uint8_t j0[16])
{
    if (nonce_length == 12) {
        memcpy(j0, nonce, 12);
        j0[12] = j0[13] = j0[14] = 0;
        j0[15] = 1;
        return;
    }
    ghash_state y;
    ghash(ctx, y, nonce, size_t(nonce_length));
    uint8_t lengths[16] = {};
    // The first eight bytes stay zero and the rest hold the nonce length in bits: an 8-byte nonce
    // gives 64, so the last byte is 0x40.
    store_be64(lengths + 8, uint64_t(nonce_length) * 8);
    ghash(ctx, y, lengths, 16);
    store_be64(j0, y.hi);
    store_be64(j0 + 8, y.lo);
}

// Adds one to the last four bytes only; FF FF FF FF becomes 00 00 00 00 and bytes 0 to 11 stay.
// Callers use it to step past J0, whose keystream must not also cover data.
void increment32(uint8_t block[16])
{
    uint32_t c = uint32_t(block[12]) << 24 | uint32_t(block[13]) << 16 | uint32_t(block[14]) << 8 | block[15];
    c++;
    block[12] = uint8_t(c >> 24);
    block[13] = uint8_t(c >> 16);
    block[14] = uint8_t(c >> 8);
    block[15] = uint8_t(c);
}

// Needs the ciphertext, never the plaintext: sealing calls it after encrypting, opening before
// decrypting. It writes the full 16 bytes, and a shorter tag is a matter for the comparison.
void gcm_tag(const aead_context& ctx, const uint8_t j0[16], const uint8_t* aad, size_t aad_length,
             const uint8_t* ciphertext, size_t length, uint8_t tag[16])
{
    ghash_state y;
    ghash(ctx, y, aad, aad_length);
    ghash(ctx, y, ciphertext, length);
    uint8_t lengths[16];
    // Both lengths are in bits and big-endian, AAD first: 20 bytes of AAD give 160. They keep
    // bytes from moving between AAD and ciphertext under the same tag.
    store_be64(lengths, uint64_t(aad_length) * 8);
    store_be64(lengths + 8, uint64_t(length) * 8);
    ghash(ctx, y, lengths, 16);
    uint8_t s[16];
    store_be64(s, y.hi);
    store_be64(s + 8, y.lo);
    uint8_t ek[16];
    aes_encrypt_raw(ctx.round_keys, ctx.rounds, j0, ek);
    for (int i = 0; i < 16; i++)
        tag[i] = s[i] ^ ek[i];
}

// --- ChaCha20 and Poly1305 ----------------------------------------------------------

inline uint32_t rotl(uint32_t v, int n) { return v << n | v >> (32 - n); }

// Expands to several statements, so it cannot stand as the body of an unbraced if or loop.
#define QUARTER(a, b, c, d)                                                                        \
    a += b; d ^= a; d = rotl(d, 16);                                                               \
    c += d; b ^= c; b = rotl(b, 12);                                                               \
    a += b; d ^= a; d = rotl(d, 8);                                                                \
    c += d; b ^= c; b = rotl(b, 7);

void chacha_block(const uint32_t input[16], uint8_t out[64])
{
    uint32_t x[16];
    memcpy(x, input, sizeof x);
    // Each pass is two rounds, four columns and then four diagonals, so ten passes make the 20
    // rounds.
    for (int i = 0; i < 10; i++) {
        QUARTER(x[0], x[4], x[8], x[12]);
        QUARTER(x[1], x[5], x[9], x[13]);
        QUARTER(x[2], x[6], x[10], x[14]);
        QUARTER(x[3], x[7], x[11], x[15]);
        QUARTER(x[0], x[5], x[10], x[15]);
        QUARTER(x[1], x[6], x[11], x[12]);
        QUARTER(x[2], x[7], x[8], x[13]);
        QUARTER(x[3], x[4], x[9], x[14]);
    }
    // Adding the input back keeps the permutation from being run in reverse to recover the key.
    for (int i = 0; i < 16; i++)
        store_le32(out + 4 * i, x[i] + input[i]);
}
#undef QUARTER

// Four blocks at once: vector lane b holds word i of block b, so the
// rounds are the scalar ones on vectors (SSE2 on x86-64, plain code
// elsewhere).
typedef uint32_t v4u32 __attribute__((vector_size(16)));

inline v4u32 rotl4(v4u32 v, int n) { return v << n | v >> (32 - n); }

#define QUARTER4(a, b, c, d)                                                                       \
    a += b; d ^= a; d = rotl4(d, 16);                                                              \
    c += d; b ^= c; b = rotl4(b, 12);                                                              \
    a += b; d ^= a; d = rotl4(d, 8);                                                               \
    c += d; b ^= c; b = rotl4(b, 7);

void chacha_four_blocks(const uint32_t input[16], uint8_t out[256])
{
    v4u32 x[16], start[16];
    for (int i = 0; i < 16; i++)
        start[i] = v4u32 { input[i], input[i], input[i], input[i] };
    // Each lane gets its own counter, wrapping at 2^32 without touching the nonce words. start
    // must keep these values, as the final addition needs the same counters the rounds began with.
    start[12] += v4u32 { 0, 1, 2, 3 };
    for (int i = 0; i < 16; i++)
        x[i] = start[i];
    for (int i = 0; i < 10; i++) {
        QUARTER4(x[0], x[4], x[8], x[12]);
        QUARTER4(x[1], x[5], x[9], x[13]);
        QUARTER4(x[2], x[6], x[10], x[14]);
        QUARTER4(x[3], x[7], x[11], x[15]);
        QUARTER4(x[0], x[5], x[10], x[15]);
        QUARTER4(x[1], x[6], x[11], x[12]);
        QUARTER4(x[2], x[7], x[8], x[13]);
        QUARTER4(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; i++) {
        const v4u32 w = x[i] + start[i];
        // Turns lanes back into consecutive blocks: word 5 of block 2 lands at 64 * 2 + 4 * 5 =
        // 148.
        for (int b = 0; b < 4; b++)
            store_le32(out + 64 * b + 4 * i, w[b]);
    }
}
#undef QUARTER4

// Words 0 to 3 are the cipher's constants, 4 to 11 the key, 12 the block counter and 13 to 15 the
// nonce, with key and nonce read little-endian.
void chacha_setup(uint32_t state[16], const uint8_t key[32], const uint8_t nonce[12], uint32_t counter)
{
    state[0] = 0x61707865;
    state[1] = 0x3320646e;
    state[2] = 0x79622d32;
    state[3] = 0x6b206574;
    for (int i = 0; i < 8; i++)
        state[4 + i] = load_le32(key + 4 * i);
    state[12] = counter;
    for (int i = 0; i < 3; i++)
        state[13 + i] = load_le32(nonce + 4 * i);
}

// Poly1305 on 44-bit limbs with 128-bit products.
struct poly1305 {
    // Limbs weigh 1, 2^44 and 2^88, and the top one is 42 bits wide, 130 in all. h starts at zero
    // only on construction, so one object serves one message; r and pad hold nothing until
    // poly_init().
    uint64_t r[3], h[3] = { 0, 0, 0 }, pad[2];
    uint8_t buffer[16];
    // Number of bytes waiting in buffer, at most 15 between calls.
    size_t used = 0;
};

void poly_init(poly1305& p, const uint8_t key[32])
{
    uint64_t k0 = 0, k1 = 0;
    for (int i = 7; i >= 0; i--) {
        k0 = k0 << 8 | key[i];
        k1 = k1 << 8 | key[8 + i];
    }
    // Clamp (RFC 8439 2.5).
    k0 &= 0x0FFFFFFC0FFFFFFFull;
    k1 &= 0x0FFFFFFC0FFFFFFCull;
    // Cuts the 128-bit r into limbs: 44 bits from k0, then k0's top 20 with k1's low 24, then k1's
    // upper 40.
    p.r[0] = k0 & 0xFFFFFFFFFFFull;
    p.r[1] = (k0 >> 44 | k1 << 20) & 0xFFFFFFFFFFFull;
    p.r[2] = (k1 >> 24) & 0x3FFFFFFFFFFull;
    uint64_t s0 = 0, s1 = 0;
    for (int i = 7; i >= 0; i--) {
        s0 = s0 << 8 | key[16 + i];
        s1 = s1 << 8 | key[24 + i];
    }
    p.pad[0] = s0;
    p.pad[1] = s1;
}

// For each full block computes h = (h + block) * r modulo 2^130 - 5. Trailing bytes short of 16
// are ignored, so callers pass whole blocks and buffer the rest.
void poly_blocks(poly1305& p, const uint8_t* m, size_t length, uint64_t hibit)
{
    const uint64_t r0 = p.r[0], r1 = p.r[1], r2 = p.r[2];
    // Products such as h1 * r2 weigh 2^132, which is 4 * 2^130 and so equals 4 * 5 = 20 modulo the
    // prime. Multiplying r by 20 beforehand folds them into the low limbs.
    const uint64_t s1 = r1 * (5 << 2), s2 = r2 * (5 << 2);
    uint64_t h0 = p.h[0], h1 = p.h[1], h2 = p.h[2];
    while (length >= 16) {
        uint64_t t0 = 0, t1 = 0;
        for (int i = 7; i >= 0; i--) {
            t0 = t0 << 8 | m[i];
            t1 = t1 << 8 | m[8 + i];
        }
        h0 += t0 & 0xFFFFFFFFFFFull;
        h1 += (t0 >> 44 | t1 << 20) & 0xFFFFFFFFFFFull;
        // hibit at 2^40 in this limb is 2^128 overall, the 1 that follows a full 16-byte block. It
        // is zero for a padded last block, whose 1 is already in the buffer.
        h2 += ((t1 >> 24) & 0x3FFFFFFFFFFull) | hibit;
        using u128 = unsigned __int128;
        const u128 d0 = u128(h0) * r0 + u128(h1) * s2 + u128(h2) * s1;
        u128 d1 = u128(h0) * r1 + u128(h1) * r0 + u128(h2) * s2;
        u128 d2 = u128(h0) * r2 + u128(h1) * r1 + u128(h2) * r0;
        uint64_t c = uint64_t(d0 >> 44);
        h0 = uint64_t(d0) & 0xFFFFFFFFFFFull;
        d1 += c;
        c = uint64_t(d1 >> 44);
        h1 = uint64_t(d1) & 0xFFFFFFFFFFFull;
        d2 += c;
        // The carry out of the 42-bit top limb weighs 2^130, so it returns to h0 times five. h1
        // may end slightly over 44 bits; the 128-bit products have room for that and poly_finish()
        // settles it.
        c = uint64_t(d2 >> 42);
        h2 = uint64_t(d2) & 0x3FFFFFFFFFFull;
        h0 += c * 5;
        c = h0 >> 44;
        h0 &= 0xFFFFFFFFFFFull;
        h1 += c;
        m += 16;
        length -= 16;
    }
    p.h[0] = h0;
    p.h[1] = h1;
    p.h[2] = h2;
}

// The result does not depend on how the message is cut. After 5 bytes, a call with 20 uses 11 to
// complete the buffer and leaves 9 waiting.
void poly_update(poly1305& p, const uint8_t* m, size_t length)
{
    if (length == 0)
        return; // m may be null then
    if (p.used > 0) {
        while (length > 0 && p.used < 16) {
            p.buffer[p.used++] = *m++;
            length--;
        }
        if (p.used < 16)
            return;
        poly_blocks(p, p.buffer, 16, uint64_t(1) << 40);
        p.used = 0;
    }
    const size_t whole = length & ~size_t(15);
    poly_blocks(p, m, whole, uint64_t(1) << 40);
    m += whole;
    length -= whole;
    if (length > 0)
        memcpy(p.buffer, m, length);
    // Also covers an exact fit, where length is now 0 and the buffer counts as empty.
    p.used = length;
}

// Pads what was fed so far to a 16-byte boundary with zeros (the AEAD's
// framing, RFC 8439 2.8).
void poly_pad16(poly1305& p)
{
    // At a boundary nothing is added, so empty AAD or ciphertext contributes no block. The zeros
    // count as message data, hence the full-block bit below, unlike the padding in poly_finish().
    if (p.used == 0)
        return;
    memset(p.buffer + p.used, 0, 16 - p.used);
    poly_blocks(p, p.buffer, 16, uint64_t(1) << 40);
    p.used = 0;
}

void poly_finish(poly1305& p, uint8_t tag[16])
{
    // A short block gets a 1 byte right after its data: with 9 bytes left, buffer[9] is 1 and 10
    // to 15 are zero. A message ending on a boundary gets no extra block.
    if (p.used > 0) {
        p.buffer[p.used] = 1;
        memset(p.buffer + p.used + 1, 0, 16 - p.used - 1);
        poly_blocks(p, p.buffer, 16, 0);
    }
    uint64_t h0 = p.h[0], h1 = p.h[1], h2 = p.h[2];
    uint64_t c;
    // Two rounds of carries bring every limb to its width.
    for (int round = 0; round < 2; round++) {
        c = h1 >> 44;
        h1 &= 0xFFFFFFFFFFFull;
        h2 += c;
        c = h2 >> 42;
        h2 &= 0x3FFFFFFFFFFull;
        h0 += c * 5;
        c = h0 >> 44;
        h0 &= 0xFFFFFFFFFFFull;
        h1 += c;
    }
    // h - p, taken when it does not borrow.
    uint64_t g0 = h0 + 5;
    c = g0 >> 44;
    g0 &= 0xFFFFFFFFFFFull;
    uint64_t g1 = h1 + c;
    c = g1 >> 44;
    g1 &= 0xFFFFFFFFFFFull;
    uint64_t g2 = h2 + c - (uint64_t(1) << 42);
    // A borrow sets g2's top bit, so the mask is 1 - 1 = 0 and h stays; otherwise 0 - 1 gives all
    // ones and g is taken. For h = 2^130 - 5, g is 0. Masks avoid a branch on secret data.
    const uint64_t mask = (g2 >> 63) - 1; // all ones when h >= p
    h0 = (h0 & ~mask) | (g0 & mask);
    h1 = (h1 & ~mask) | (g1 & mask);
    h2 = (h2 & ~mask) | (g2 & mask);
    // h + s mod 2^128.
    const uint64_t lo = h0 | h1 << 44, hi = h1 >> 20 | h2 << 24;
    using u128 = unsigned __int128;
    // The carry beyond 128 bits drops out of the sum, which is the reduction wanted here.
    const u128 sum = (u128(hi) << 64 | lo) + (u128(p.pad[1]) << 64 | p.pad[0]);
    const uint64_t out_lo = uint64_t(sum), out_hi = uint64_t(sum >> 64);
    for (int i = 0; i < 8; i++) {
        tag[i] = uint8_t(out_lo >> (8 * i));
        tag[8 + i] = uint8_t(out_hi >> (8 * i));
    }
}

// Block 0 of the keystream supplies the one-time Poly1305 key, its first 32 bytes, which is why
// data encryption starts at counter 1. The tag covers AAD and ciphertext, each padded, then both
// lengths.
void chacha_poly_tag(const aead_context& ctx, const uint8_t nonce[12], const uint8_t* aad,
                     size_t aad_length, const uint8_t* ciphertext, size_t length, uint8_t tag[16])
{
    uint32_t state[16];
    chacha_setup(state, ctx.chacha_key, nonce, 0);
    uint8_t block[64];
    chacha_block(state, block);
    poly1305 p;
    poly_init(p, block);
    poly_update(p, aad, aad_length);
    poly_pad16(p);
    poly_update(p, ciphertext, length);
    poly_pad16(p);
    uint8_t lengths[16];
    // Lengths are in bytes and little-endian here, where GCM has bits and big-endian.
    for (int i = 0; i < 8; i++) {
        lengths[i] = uint8_t(uint64_t(aad_length) >> (8 * i));
        lengths[8 + i] = uint8_t(uint64_t(length) >> (8 * i));
    }
    poly_update(p, lengths, 16);
    poly_finish(p, tag);
    memset(block, 0, sizeof block);
}

bool is_gcm(uint32_t kind)
{
    return kind == AEAD_AES_128_GCM || kind == AEAD_AES_192_GCM || kind == AEAD_AES_256_GCM;
}

} // namespace

// Encrypts and decrypts alike, and in may equal out. 300 bytes take one run of four blocks and
// then 44 bytes from block counter + 4. Leftover keystream is dropped, so a continued stream must
// resume at a multiple of 64.
void chacha20_xor(const uint8_t key[32], const uint8_t nonce[12], uint32_t counter,
                  const uint8_t* in, uint8_t* out, size_t length)
{
    uint32_t state[16];
    chacha_setup(state, key, nonce, counter);
    uint8_t four[256];
    while (length >= 256) {
        chacha_four_blocks(state, four);
        // Must advance by exactly the blocks just used; a smaller step would repeat keystream.
        state[12] += 4;
        for (size_t i = 0; i < 256; i++)
            out[i] = in[i] ^ four[i];
        in += 256;
        out += 256;
        length -= 256;
    }
    uint8_t block[64];
    while (length > 0) {
        chacha_block(state, block);
        state[12]++;
        const size_t n = length < 64 ? length : 64;
        for (size_t i = 0; i < n; i++)
            out[i] = in[i] ^ block[i];
        in += n;
        out += n;
        length -= n;
    }
}

// The key is for a single message: two tags under one key can reveal r and allow forgeries.
void poly1305_mac(const uint8_t key[32], const uint8_t* message, size_t length, uint8_t tag[16])
{
    poly1305 p;
    poly_init(p, key);
    poly_update(p, message, length);
    poly_finish(p, tag);
}

// Zero doubles as the answer for an unknown kind, and aead_set_key_bytes() relies on that to
// refuse it.
int aead_key_length(uint32_t kind)
{
    switch (kind) {
    case AEAD_AES_128_GCM: return 16;
    case AEAD_AES_192_GCM: return 24;
    case AEAD_AES_256_GCM:
    case AEAD_CHACHA20_POLY1305: return 32;
    default: return 0;
    }
}

// Clears the context before reading the key, so key must not point into ctx. A refused key leaves
// kind at AEAD_NONE, which sealing and opening reject.
bool aead_set_key_bytes(aead_context& ctx, uint32_t kind, const uint8_t* key, int length)
{
    aead_clear(ctx);
    if (aead_key_length(kind) == 0 || length != aead_key_length(kind))
        return false;
    if (kind == AEAD_CHACHA20_POLY1305) {
        memcpy(ctx.chacha_key, key, 32);
        ctx.kind = kind;
        return true;
    }
    aes_context aes;
    aes_context_init(aes);
    // This context serves only to expand the key. Rounds and round keys are copied out, while the
    // CBC mode and zero vector have no part in GCM.
    aes_configure(aes, length * 8, AES_CBC);
    if (!aes_set_encrypt_key(aes, str_from_bytes(key, length), str_fill_byte(0, 16)))
        return false;
    ctx.rounds = aes.rounds;
    memcpy(ctx.round_keys, aes.round_keys, sizeof ctx.round_keys);
    memset(aes.round_keys, 0, sizeof aes.round_keys);
    string_member_destroy(aes);
    // The hash key H is the encryption of an all-zero block, so it can be computed only once the
    // round keys are in place.
    uint8_t zero[16] = {}, h[16];
    aes_encrypt_raw(ctx.round_keys, ctx.rounds, zero, h);
    ctx.h_hi = load_be64(h);
    ctx.h_lo = load_be64(h + 8);
#if defined(__x86_64__)
    if (use_clmul())
        make_h_powers(ctx);
#endif
    // Set last, so a context shows a GCM kind only when its schedule and hash key are complete.
    ctx.kind = kind;
    return true;
}

bool aead_set_key(aead_context& ctx, uint32_t kind, const str& key)
{
    return aead_set_key_bytes(ctx, kind, str_data(key), string_length(key));
}

void aead_clear(aead_context& ctx)
{
    // Writes through a volatile pointer cannot be dropped by the compiler, even when the context
    // is not read again.
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(&ctx);
    for (size_t i = 0; i < sizeof ctx; i++)
        p[i] = 0;
    ctx.kind = AEAD_NONE;
}

// Writes length bytes of ciphertext followed by a 16-byte tag, so out needs length + 16. It may
// start at in. A false return comes before anything is written. The caller must never repeat a
// nonce under the same key, as that repeats the keystream.
bool aead_seal_bytes(const aead_context& ctx, const uint8_t* nonce, int nonce_length,
                     const uint8_t* aad, size_t aad_length, const uint8_t* in, size_t length,
                     uint8_t* out)
{
    if (ctx.kind == AEAD_CHACHA20_POLY1305) {
        if (nonce_length != 12)
            return false;
        chacha20_xor(ctx.chacha_key, nonce, 1, in, out, length);
        chacha_poly_tag(ctx, nonce, aad, aad_length, out, length, out + length);
        return true;
    }
    if (!is_gcm(ctx.kind) || nonce_length <= 0)
        return false;
    uint8_t j0[16];
    gcm_j0(ctx, nonce, nonce_length, j0);
    uint8_t icb[16];
    memcpy(icb, j0, 16);
    increment32(icb);
    ctr32(ctx, icb, in, out, length);
    gcm_tag(ctx, j0, aad, aad_length, out, length, out + length);
    return true;
}

// Checks the tag over the ciphertext before decrypting, so on false out is untouched and no
// unverified plaintext appears. That order also lets out equal in.
bool aead_open_bytes(const aead_context& ctx, const uint8_t* nonce, int nonce_length,
                     const uint8_t* aad, size_t aad_length, const uint8_t* in, size_t length,
                     const uint8_t* tag, int tag_length, uint8_t* out)
{
    // Shorter tags are compared on their leading bytes only: with tag_length 12, the last four
    // computed bytes are not checked.
    if (tag_length < 4 || tag_length > 16)
        return false;
    uint8_t expected[16];
    if (ctx.kind == AEAD_CHACHA20_POLY1305) {
        if (nonce_length != 12)
            return false;
        chacha_poly_tag(ctx, nonce, aad, aad_length, in, length, expected);
        if (!tag_equal(expected, tag, tag_length))
            return false;
        chacha20_xor(ctx.chacha_key, nonce, 1, in, out, length);
        return true;
    }
    if (!is_gcm(ctx.kind) || nonce_length <= 0)
        return false;
    uint8_t j0[16];
    gcm_j0(ctx, nonce, nonce_length, j0);
    gcm_tag(ctx, j0, aad, aad_length, in, length, expected);
    if (!tag_equal(expected, tag, tag_length))
        return false;
    uint8_t icb[16];
    memcpy(icb, j0, 16);
    increment32(icb);
    ctr32(ctx, icb, in, out, length);
    return true;
}

// Returns ciphertext and tag in one string. Even an empty plaintext yields a tag, so an empty
// result means failure.
str aead_seal(const aead_context& ctx, const str& nonce, const str& aad, const str& plaintext)
{
    const int n = string_length(plaintext);
    str out;
    uint8_t* w = reinterpret_cast<uint8_t*>(writable(out, n + AEAD_TAG_LENGTH));
    if (!aead_seal_bytes(ctx, str_data(nonce), string_length(nonce), str_data(aad),
                         size_t(string_length(aad)), str_data(plaintext), size_t(n), w))
        return str();
    return out;
}

// plaintext is emptied first and assigned only after the tag holds, so it must be a different
// object from the inputs. A sealed text of just the tag opens to an empty string, so only the
// return value tells success from failure.
bool aead_open(const aead_context& ctx, const str& nonce, const str& aad, const str& sealed,
               str& plaintext)
{
    str_clear(plaintext);
    const int n = string_length(sealed) - AEAD_TAG_LENGTH;
    if (n < 0)
        return false;
    str out;
    uint8_t* w = reinterpret_cast<uint8_t*>(writable(out, n));
    const uint8_t* s = str_data(sealed);
    if (!aead_open_bytes(ctx, str_data(nonce), string_length(nonce), str_data(aad),
                         size_t(string_length(aad)), s, size_t(n), s + n, AEAD_TAG_LENGTH, w))
        return false;
    plaintext = out;
    return true;
}
