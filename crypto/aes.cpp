// The AES block cipher in its T-table form, and the CBC and CFB modes.
//
// A state or round-key word holds one column with its first byte (row 0)
// in the low 8 bits, so a word is the little-endian load of four bytes of
// the block and the tables are laid out to match.
#include "crypto/aes.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "crypto/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define AES_NI_TARGET __attribute__((target("aes,sse4.1,ssse3")))
#endif

namespace {

struct aes_tables {
    uint8_t inverse[256];     // multiplicative inverse in GF(2^8), 0 for 0
    uint8_t sbox[256];
    uint8_t inverse_sbox[256];
    uint8_t round_constants[59];
    uint32_t forward[4][256];      // SubBytes and MixColumns, one per row
    uint32_t backward[4][256];     // InvSubBytes and InvMixColumns
    uint32_t forward_last[4][256]; // the S-box placed in each byte of a word
    uint32_t backward_last[4][256];
};

aes_tables tables;
std::once_flag tables_once;
std::atomic<int> tables_builds{ 0 };

// Product in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1 (0x11B).
uint8_t gf_multiply(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    while (b != 0) {
        if (b & 1)
            product ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
        b >>= 1;
    }
    return product;
}

uint8_t rotate_byte(uint8_t b, int n)
{
    return static_cast<uint8_t>((b << n) | (b >> (8 - n)));
}

uint32_t rotate_word(uint32_t w, int bits)
{
    return (w << bits) | (w >> (32 - bits));
}

// The word of one column whose rows 0..3 are a, b, c, d.
uint32_t column(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

void aes_build_tables()
{
    aes_tables& t = tables;
    t.inverse[0] = 0;
    for (int x = 1; x < 256; x++) {
        for (int y = 1; y < 256; y++) {
            if (gf_multiply(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
                t.inverse[x] = static_cast<uint8_t>(y);
                break;
            }
        }
    }
    // FIPS-197 5.1.1: b' = b ^ (b <<< 1) ^ (b <<< 2) ^ (b <<< 3) ^ (b <<< 4) ^ 0x63.
    for (int x = 0; x < 256; x++) {
        uint8_t b = t.inverse[x];
        t.sbox[x] = static_cast<uint8_t>(b ^ rotate_byte(b, 1) ^ rotate_byte(b, 2) ^
                                         rotate_byte(b, 3) ^ rotate_byte(b, 4) ^ 0x63);
    }
    for (int x = 0; x < 256; x++)
        t.inverse_sbox[t.sbox[x]] = static_cast<uint8_t>(x);
    t.round_constants[0] = 0;
    t.round_constants[1] = 1;
    for (int i = 2; i < 59; i++)
        t.round_constants[i] = gf_multiply(t.round_constants[i - 1], 2);
    for (int x = 0; x < 256; x++) {
        uint8_t s = t.sbox[x];
        uint8_t v = t.inverse_sbox[x];
        // A byte entering row 0 leaves through column (2, 1, 1, 3) of
        // MixColumns and (14, 9, 13, 11) of InvMixColumns; the other rows
        // are the same columns rotated.
        uint32_t f = column(gf_multiply(s, 2), s, s, gf_multiply(s, 3));
        uint32_t b = column(gf_multiply(v, 14), gf_multiply(v, 9), gf_multiply(v, 13),
                            gf_multiply(v, 11));
        for (int row = 0; row < 4; row++) {
            t.forward[row][x] = row == 0 ? f : rotate_word(f, 8 * row);
            t.backward[row][x] = row == 0 ? b : rotate_word(b, 8 * row);
            t.forward_last[row][x] = uint32_t(s) << (8 * row);
            t.backward_last[row][x] = uint32_t(v) << (8 * row);
        }
    }
    tables_builds.fetch_add(1, std::memory_order_relaxed);
}

const aes_tables& shared_tables()
{
    std::call_once(tables_once, aes_build_tables);
    return tables;
}

uint32_t load_word(const uint8_t* p)
{
    return column(p[0], p[1], p[2], p[3]);
}

void store_word(uint8_t* p, uint32_t w)
{
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w >> 16);
    p[3] = static_cast<uint8_t>(w >> 24);
}

uint32_t sub_word(const aes_tables& t, uint32_t w)
{
    return column(t.sbox[w & 0xff], t.sbox[(w >> 8) & 0xff], t.sbox[(w >> 16) & 0xff],
                  t.sbox[w >> 24]);
}

uint32_t inverse_mix_column(uint32_t w)
{
    uint8_t a = static_cast<uint8_t>(w), b = static_cast<uint8_t>(w >> 8);
    uint8_t c = static_cast<uint8_t>(w >> 16), d = static_cast<uint8_t>(w >> 24);
    return column(gf_multiply(a, 14) ^ gf_multiply(b, 11) ^ gf_multiply(c, 13) ^ gf_multiply(d, 9),
                  gf_multiply(a, 9) ^ gf_multiply(b, 14) ^ gf_multiply(c, 11) ^ gf_multiply(d, 13),
                  gf_multiply(a, 13) ^ gf_multiply(b, 9) ^ gf_multiply(c, 14) ^ gf_multiply(d, 11),
                  gf_multiply(a, 11) ^ gf_multiply(b, 13) ^ gf_multiply(c, 9) ^ gf_multiply(d, 14));
}

// A context can run only in one of the two modes, with one of the three key
// sizes and the rounds that go with it; anything else (a refused key, a size never configured)
// must not index round_keys past what was expanded.
bool is_keyed(const aes_context& ctx)
{
    return ctx.mode <= AES_CFB && ctx.block_words == 4 &&
           (ctx.key_words == 4 || ctx.key_words == 6 || ctx.key_words == 8) &&
           ctx.rounds == ctx.key_words + 6;
}

void refuse_key(aes_context& ctx)
{
    ctx.rounds = 0;
    memset(ctx.round_keys, 0, sizeof ctx.round_keys);
    str_clear(ctx.iv);
}

// FIPS-197 5.2.
bool expand_key(aes_context& ctx, const str& key, const str& iv)
{
    const aes_tables& t = shared_tables();
    int nk = ctx.key_words;
    if (ctx.mode > AES_CFB || ctx.block_words != 4 || (nk != 4 && nk != 6 && nk != 8) ||
        string_length(key) < 4 * nk || string_length(iv) < 16) {
        refuse_key(ctx);
        return false;
    }
    ctx.rounds = nk + 6;
    const uint8_t* k = reinterpret_cast<const uint8_t*>(str_peek(key));
    uint32_t* w = ctx.round_keys;
    for (int i = 0; i < nk; i++)
        w[i] = load_word(k + 4 * i);
    int total = 4 * (ctx.rounds + 1);
    for (int i = nk; i < total; i++) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0)   // RotWord is a right rotation with row 0 in the low byte
            temp = sub_word(t, rotate_word(temp, 24)) ^ t.round_constants[i / nk];
        else if (nk == 8 && i % nk == 4)
            temp = sub_word(t, temp);
        w[i] = w[i - nk] ^ temp;
    }
    for (int i = total; i < 120; i++)
        w[i] = 0;
    ctx.iv = substr(iv, 0, 16);
    return true;
}

void encrypt_words(const aes_tables& t, const uint32_t* rk, int rounds, const uint8_t* in,
                   uint8_t* out)
{
    uint32_t s0 = load_word(in) ^ rk[0];
    uint32_t s1 = load_word(in + 4) ^ rk[1];
    uint32_t s2 = load_word(in + 8) ^ rk[2];
    uint32_t s3 = load_word(in + 12) ^ rk[3];
    const uint32_t(*f)[256] = t.forward;
    for (int round = 1; round < rounds; round++) {
        rk += 4;
        // ShiftRows: row r of column c comes from column c + r.
        uint32_t u0 = f[0][s0 & 0xff] ^ f[1][(s1 >> 8) & 0xff] ^ f[2][(s2 >> 16) & 0xff] ^
                      f[3][s3 >> 24] ^ rk[0];
        uint32_t u1 = f[0][s1 & 0xff] ^ f[1][(s2 >> 8) & 0xff] ^ f[2][(s3 >> 16) & 0xff] ^
                      f[3][s0 >> 24] ^ rk[1];
        uint32_t u2 = f[0][s2 & 0xff] ^ f[1][(s3 >> 8) & 0xff] ^ f[2][(s0 >> 16) & 0xff] ^
                      f[3][s1 >> 24] ^ rk[2];
        uint32_t u3 = f[0][s3 & 0xff] ^ f[1][(s0 >> 8) & 0xff] ^ f[2][(s1 >> 16) & 0xff] ^
                      f[3][s2 >> 24] ^ rk[3];
        s0 = u0;
        s1 = u1;
        s2 = u2;
        s3 = u3;
    }
    rk += 4;
    const uint32_t(*l)[256] = t.forward_last;
    store_word(out, l[0][s0 & 0xff] ^ l[1][(s1 >> 8) & 0xff] ^ l[2][(s2 >> 16) & 0xff] ^
                        l[3][s3 >> 24] ^ rk[0]);
    store_word(out + 4, l[0][s1 & 0xff] ^ l[1][(s2 >> 8) & 0xff] ^ l[2][(s3 >> 16) & 0xff] ^
                            l[3][s0 >> 24] ^ rk[1]);
    store_word(out + 8, l[0][s2 & 0xff] ^ l[1][(s3 >> 8) & 0xff] ^ l[2][(s0 >> 16) & 0xff] ^
                            l[3][s1 >> 24] ^ rk[2]);
    store_word(out + 12, l[0][s3 & 0xff] ^ l[1][(s0 >> 8) & 0xff] ^ l[2][(s1 >> 16) & 0xff] ^
                             l[3][s2 >> 24] ^ rk[3]);
}

// The equivalent inverse cipher of FIPS-197 5.3.5 over the schedule that
// aes_set_decrypt_key prepared.
void decrypt_words(const aes_tables& t, const aes_context& ctx, const uint8_t* in, uint8_t* out)
{
    const uint32_t* rk = ctx.round_keys;
    uint32_t s0 = load_word(in) ^ rk[0];
    uint32_t s1 = load_word(in + 4) ^ rk[1];
    uint32_t s2 = load_word(in + 8) ^ rk[2];
    uint32_t s3 = load_word(in + 12) ^ rk[3];
    const uint32_t(*b)[256] = t.backward;
    for (int round = 1; round < ctx.rounds; round++) {
        rk += 4;
        // InvShiftRows: row r of column c comes from column c - r.
        uint32_t u0 = b[0][s0 & 0xff] ^ b[1][(s3 >> 8) & 0xff] ^ b[2][(s2 >> 16) & 0xff] ^
                      b[3][s1 >> 24] ^ rk[0];
        uint32_t u1 = b[0][s1 & 0xff] ^ b[1][(s0 >> 8) & 0xff] ^ b[2][(s3 >> 16) & 0xff] ^
                      b[3][s2 >> 24] ^ rk[1];
        uint32_t u2 = b[0][s2 & 0xff] ^ b[1][(s1 >> 8) & 0xff] ^ b[2][(s0 >> 16) & 0xff] ^
                      b[3][s3 >> 24] ^ rk[2];
        uint32_t u3 = b[0][s3 & 0xff] ^ b[1][(s2 >> 8) & 0xff] ^ b[2][(s1 >> 16) & 0xff] ^
                      b[3][s0 >> 24] ^ rk[3];
        s0 = u0;
        s1 = u1;
        s2 = u2;
        s3 = u3;
    }
    rk += 4;
    const uint32_t(*l)[256] = t.backward_last;
    store_word(out, l[0][s0 & 0xff] ^ l[1][(s3 >> 8) & 0xff] ^ l[2][(s2 >> 16) & 0xff] ^
                        l[3][s1 >> 24] ^ rk[0]);
    store_word(out + 4, l[0][s1 & 0xff] ^ l[1][(s0 >> 8) & 0xff] ^ l[2][(s3 >> 16) & 0xff] ^
                            l[3][s2 >> 24] ^ rk[1]);
    store_word(out + 8, l[0][s2 & 0xff] ^ l[1][(s1 >> 8) & 0xff] ^ l[2][(s0 >> 16) & 0xff] ^
                            l[3][s3 >> 24] ^ rk[2]);
    store_word(out + 12, l[0][s3 & 0xff] ^ l[1][(s2 >> 8) & 0xff] ^ l[2][(s1 >> 16) & 0xff] ^
                             l[3][s0 >> 24] ^ rk[3]);
}

#if defined(__x86_64__)
// The same ciphers with AES-NI. A round-key word is the little-endian load
// of four key bytes, so on this (little-endian) processor a round key in
// memory is the 16 key bytes in FIPS-197 order, which is what the
// instructions take; the decryption schedule of aes_set_decrypt_key is the
// equivalent inverse cipher's, which is what AESDEC expects.
AES_NI_TARGET void ni_encrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out)
{
    const __m128i* k = reinterpret_cast<const __m128i*>(rk);
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                              _mm_loadu_si128(k));
    for (int r = 1; r < rounds; r++)
        x = _mm_aesenc_si128(x, _mm_loadu_si128(k + r));
    x = _mm_aesenclast_si128(x, _mm_loadu_si128(k + rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

AES_NI_TARGET void ni_decrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out)
{
    const __m128i* k = reinterpret_cast<const __m128i*>(rk);
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                              _mm_loadu_si128(k));
    for (int r = 1; r < rounds; r++)
        x = _mm_aesdec_si128(x, _mm_loadu_si128(k + r));
    x = _mm_aesdeclast_si128(x, _mm_loadu_si128(k + rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

// Eight counter blocks at once (the instructions pipeline; one block alone
// waits on each round): base with its last two bytes replaced by counter,
// counter + 1, ... (16-bit, wrapping), encrypted into keystream.
AES_NI_TARGET void ni_ctr_blocks8(const uint32_t* rk, int rounds, const uint8_t* base,
                                  uint16_t counter, uint8_t* keystream)
{
    const __m128i* k = reinterpret_cast<const __m128i*>(rk);
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base));
    __m128i k0 = _mm_loadu_si128(k);
    __m128i x[8];
    for (int i = 0; i < 8; i++) {
        uint16_t c = static_cast<uint16_t>(counter + i);
        x[i] = _mm_xor_si128(_mm_insert_epi16(b, static_cast<uint16_t>((c >> 8) | (c << 8)), 7), k0);
    }
    for (int r = 1; r < rounds; r++) {
        __m128i kr = _mm_loadu_si128(k + r);
        for (int i = 0; i < 8; i++)
            x[i] = _mm_aesenc_si128(x[i], kr);
    }
    __m128i kl = _mm_loadu_si128(k + rounds);
    for (int i = 0; i < 8; i++)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(keystream) + i, _mm_aesenclast_si128(x[i], kl));
}
#endif

void encrypt_block_with(const aes_tables* t, const uint32_t* rk, int rounds, const uint8_t* in,
                        uint8_t* out)
{
#if defined(__x86_64__)
    if (t == nullptr) {
        ni_encrypt(rk, rounds, in, out);
        return;
    }
#endif
    encrypt_words(*t, rk, rounds, in, out);
}

void decrypt_block_with(const aes_tables* t, const aes_context& ctx, const uint8_t* in, uint8_t* out)
{
#if defined(__x86_64__)
    if (t == nullptr) {
        ni_decrypt(ctx.round_keys, ctx.rounds, in, out);
        return;
    }
#endif
    decrypt_words(*t, ctx, in, out);
}

// The tables, or nullptr when AES-NI runs: chosen once per call of a mode.
const aes_tables* table_path()
{
#if defined(__x86_64__)
    if (cpu_uses_aes_ni())
        return nullptr;
#endif
    return &shared_tables();
}

void xor_bytes(uint8_t* out, const uint8_t* a, const uint8_t* b, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        x ^= y;
        memcpy(out + i, &x, 8);
    }
    for (; i < n; i++)
        out[i] = a[i] ^ b[i];
}

// The chaining value as 16 bytes; false when it is not a whole block, which
// only a context whose key was refused has.
bool read_iv(const aes_context& ctx, uint8_t iv[16])
{
    if (string_length(ctx.iv) != 16)
        return false;
    memcpy(iv, str_peek(ctx.iv), 16);
    return true;
}

} // namespace

void aes_encrypt_raw(const uint32_t* round_keys, int rounds, const uint8_t* in, uint8_t* out)
{
    encrypt_block_with(table_path(), round_keys, rounds, in, out);
}

void aes_ctr_xor(const uint32_t* round_keys, int rounds, uint8_t counter_block[16],
                 const uint8_t* in, uint8_t* out, int length, uint8_t last_keystream[16])
{
    if (length <= 0)
        return;
    const aes_tables* t = table_path();
    uint16_t counter = static_cast<uint16_t>(counter_block[14] << 8 | counter_block[15]);
    alignas(16) uint8_t keystream[128];
    for (int at = 0; at < length;) {
        int bytes = length - at < 128 ? length - at : 128;
        int blocks = (bytes + 15) / 16;
#if defined(__x86_64__)
        if (t == nullptr) {
            ni_ctr_blocks8(round_keys, rounds, counter_block, counter, keystream);
        } else
#endif
        {
            uint8_t block[16];
            memcpy(block, counter_block, 16);
            for (int i = 0; i < blocks; i++) {
                uint16_t c = static_cast<uint16_t>(counter + i);
                block[14] = static_cast<uint8_t>(c >> 8);
                block[15] = static_cast<uint8_t>(c);
                encrypt_words(*t, round_keys, rounds, block, keystream + 16 * i);
            }
        }
        xor_bytes(out + at, in + at, keystream, bytes);
        memcpy(last_keystream, keystream + 16 * (blocks - 1), 16);
        counter = static_cast<uint16_t>(counter + blocks);
        at += bytes;
    }
    counter_block[14] = static_cast<uint8_t>(counter >> 8);
    counter_block[15] = static_cast<uint8_t>(counter);
}

void aes_init_tables()
{
    shared_tables();
}

int aes_tables_build_count()
{
    return tables_builds.load(std::memory_order_relaxed);
}

uint8_t aes_sbox(uint8_t byte)
{
    return shared_tables().sbox[byte];
}

uint8_t aes_inverse_sbox(uint8_t byte)
{
    return shared_tables().inverse_sbox[byte];
}

void aes_configure(aes_context& ctx, int key_bits, uint32_t mode)
{
    ctx.mode = mode;
    if (key_bits == 128 || key_bits == 192 || key_bits == 256) {
        ctx.block_words = 4;
        ctx.key_words = key_bits / 32;
        ctx.rounds = ctx.key_words + 6;
    } else {
        ctx.block_words = 0;
        ctx.key_words = 0;
        ctx.rounds = 0;
    }
}

bool aes_set_encrypt_key(aes_context& ctx, const str& key, const str& iv)
{
    return expand_key(ctx, key, iv);
}

bool aes_set_decrypt_key(aes_context& ctx, const str& key, const str& iv)
{
    if (!expand_key(ctx, key, iv))
        return false;
    if (ctx.mode != AES_CBC)
        return true;
    uint32_t* w = ctx.round_keys;
    for (int i = 4; i < 4 * ctx.rounds; i++)
        w[i] = inverse_mix_column(w[i]);
    for (int lo = 0, hi = ctx.rounds; lo < hi; lo++, hi--) {
        for (int j = 0; j < 4; j++) {
            uint32_t keep = w[4 * lo + j];
            w[4 * lo + j] = w[4 * hi + j];
            w[4 * hi + j] = keep;
        }
    }
    return true;
}

str aes_encrypt_block(const aes_context& ctx, const str& block)
{
    str out;
    int n = string_length(block);
    if (n < 16 || n > 128 || !is_keyed(ctx))
        return out;
    uint8_t in[16];
    memcpy(in, str_peek(block), 16);
    encrypt_block_with(table_path(), ctx.round_keys, ctx.rounds, in,
                       reinterpret_cast<uint8_t*>(writable(out, 16)));
    return out;
}

str aes_decrypt_block(const aes_context& ctx, const str& block)
{
    str out;
    int n = string_length(block);
    if (n < 16 || n > 128 || !is_keyed(ctx))
        return out;
    uint8_t in[16];
    memcpy(in, str_peek(block), 16);
    decrypt_block_with(table_path(), ctx, in, reinterpret_cast<uint8_t*>(writable(out, 16)));
    return out;
}

str aes_encrypt(aes_context& ctx, const str& data)
{
    str out;
    int n = string_length(data);
    uint8_t iv[16];
    if (n == 0 || !is_keyed(ctx) || !read_iv(ctx, iv))
        return out;
    const aes_tables* t = table_path();
    int length = ctx.mode == AES_CBC ? n / 16 * 16 : n;
    if (length == 0)
        return out;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(str_peek(data));
    uint8_t* o = reinterpret_cast<uint8_t*>(writable(out, length));
    for (int at = 0; at < length; at += 16) {
        int piece = length - at < 16 ? length - at : 16;
        if (ctx.mode == AES_CBC) {
            uint8_t x[16];
            xor_bytes(x, in + at, iv, 16);
            encrypt_block_with(t, ctx.round_keys, ctx.rounds, x, iv);
            memcpy(o + at, iv, 16);
        } else {
            uint8_t keystream[16];
            encrypt_block_with(t, ctx.round_keys, ctx.rounds, iv, keystream);
            xor_bytes(o + at, in + at, keystream, piece);
            // A short last piece is no ciphertext block to chain on, so the
            // IV stays as it was, as in decryption.
            if (piece == 16)
                memcpy(iv, o + at, 16);
        }
    }
    ctx.iv = str_from_bytes(iv, 16);
    return out;
}

str aes_decrypt(aes_context& ctx, const str& data)
{
    str out;
    int n = string_length(data);
    uint8_t iv[16];
    if (n == 0 || !is_keyed(ctx) || !read_iv(ctx, iv))
        return out;
    const aes_tables* t = table_path();
    int length = ctx.mode == AES_CBC ? n / 16 * 16 : n;
    if (length == 0)
        return out;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(str_peek(data));
    uint8_t* o = reinterpret_cast<uint8_t*>(writable(out, length));
    for (int at = 0; at < length; at += 16) {
        int piece = length - at < 16 ? length - at : 16;
        if (ctx.mode == AES_CBC) {
            uint8_t plain[16];
            decrypt_block_with(t, ctx, in + at, plain);
            xor_bytes(o + at, plain, iv, 16);
            memcpy(iv, in + at, 16);
        } else {
            uint8_t keystream[16];
            encrypt_block_with(t, ctx.round_keys, ctx.rounds, iv, keystream);
            xor_bytes(o + at, in + at, keystream, piece);
            if (piece == 16)
                memcpy(iv, in + at, 16);
        }
    }
    ctx.iv = str_from_bytes(iv, 16);
    return out;
}
