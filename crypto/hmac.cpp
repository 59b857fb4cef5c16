// HMAC, the TLS P_hash expansion and the HTTP digest response.
#include "crypto/hmac.h"

#include <cstring>

#include "crypto/hash.h"
#include "crypto/hash_internal.h"

namespace {

// Block size of MD5, SHA-1 and SHA-256 alike. SHA-384 has 128-byte blocks, so hmac_sha384 below
// does not use the keyed record.
constexpr int hmac_block = 64;

const uint32_t md5_start[4] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
const uint32_t sha1_start[5] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0 };

// Folds unknown values to HMAC_SHA1. The helpers below treat anything but MD5 and SHA-1 as
// SHA-256, so an unfolded 7 would select the wrong hash. The hash field is public, hence the
// repeated folding when a record is read.
uint32_t known_hash(uint32_t hash)
{
    return hash == HMAC_MD5 || hash == HMAC_SHA256 ? hash : uint32_t(HMAC_SHA1);
}

int state_words(uint32_t hash)
{
    return hash == HMAC_MD5 ? 4 : hash == HMAC_SHA1 ? 5 : 8;
}

int mac_length(uint32_t hash)
{
    return hash == HMAC_MD5 ? 16 : hash == HMAC_SHA1 ? 20 : 32;
}

// All eight words are cleared first, so the words that MD5 (4) and SHA-1 (5) don't use are zero,
// not leftovers.
void start_state(uint32_t hash, uint32_t state[8])
{
    memset(state, 0, 8 * sizeof(uint32_t));
    if (hash == HMAC_MD5)
        memcpy(state, md5_start, sizeof md5_start);
    else if (hash == HMAC_SHA1)
        memcpy(state, sha1_start, sizeof sha1_start);
    else
        memcpy(state, sha256_initial_state(), 8 * sizeof(uint32_t));
}

void compress(uint32_t hash, uint32_t state[8], const uint8_t* data, size_t blocks)
{
    if (hash == HMAC_MD5)
        md5_blocks(state, data, blocks);
    else if (hash == HMAC_SHA1)
        sha1_blocks(state, data, blocks);
    else
        sha256_blocks(state, data, blocks);
}

// MD5 writes its words and its bit count little-endian (RFC 1321 3.2, 3.5),
// SHA-1 and SHA-256 big-endian.
void put_word(uint32_t hash, uint8_t* p, uint32_t w)
{
    // The word 0x67452301 becomes 01 23 45 67 for MD5 and 67 45 23 01 for the others.
    if (hash == HMAC_MD5) {
        p[0] = uint8_t(w);
        p[1] = uint8_t(w >> 8);
        p[2] = uint8_t(w >> 16);
        p[3] = uint8_t(w >> 24);
    } else {
        p[0] = uint8_t(w >> 24);
        p[1] = uint8_t(w >> 16);
        p[2] = uint8_t(w >> 8);
        p[3] = uint8_t(w);
    }
}

// The padded last block(s) of a message whose total length is length, with
// used bytes of it waiting in block.
void pad_and_compress(uint32_t hash, uint32_t state[8], uint8_t block[64], uint32_t used,
                      uint64_t length)
{
    // Needs used to be at most 63, which hmac_update guarantees by never leaving a full block
    // waiting.
    block[used++] = 0x80;
    // The length takes the last 8 bytes. With 55 waiting bytes, 0x80 makes 56 and one block
    // suffices; with 56 it makes 57, so this block is closed with zeros and the length goes into
    // another.
    if (used > 56) {
        memset(block + used, 0, 64 - used);
        compress(hash, state, block, 1);
        used = 0;
    }
    memset(block + used, 0, 56 - used);
    uint64_t bits = length * 8;
    // MD5 puts the low half first, SHA-1 and SHA-256 the high half; with the byte order of
    // put_word, the count is one 64-bit number in the order of the hash.
    if (hash == HMAC_MD5) {
        put_word(hash, block + 56, uint32_t(bits));
        put_word(hash, block + 60, uint32_t(bits >> 32));
    } else {
        put_word(hash, block + 56, uint32_t(bits >> 32));
        put_word(hash, block + 60, uint32_t(bits));
    }
    compress(hash, state, block, 1);
}

str hmac_of(uint32_t hash, const str& key, const str& data)
{
    hmac_key k;
    hmac_key_set(k, hash, str_peek(key), static_cast<uint32_t>(string_length(key)));
    uint8_t mac[32];
    int n = hmac_key_mac(k, str_peek(data), static_cast<uint32_t>(string_length(data)), mac);
    hmac_key_clear(k);
    return str_from_bytes(mac, n);
}

// RFC 5246 5: A(1) = HMAC(secret, seed), A(i) = HMAC(secret, A(i - 1)),
// output HMAC(secret, A(i) + seed) for i = 1, 2, ...; the secret is keyed
// once for all of them.
str p_hash(uint32_t hash, const str& secret, const str& seed, int32_t wanted)
{
    str out;
    if (wanted <= 0)
        return out;
    hmac_key k;
    hmac_key_set(k, hash, str_peek(secret), static_cast<uint32_t>(string_length(secret)));
    const uint32_t seed_length = static_cast<uint32_t>(string_length(seed));
    uint8_t a[32];
    int n = hmac_key_mac(k, str_peek(seed), seed_length, a);
    // Rounds up to whole blocks: 48 wanted bytes give 48 with MD5 but 60 with SHA-1.
    while (string_length(out) < wanted) {
        hmac_context ctx;
        hmac_begin(ctx, k);
        hmac_update(ctx, a, static_cast<uint32_t>(n));
        hmac_update(ctx, str_peek(seed), seed_length);
        uint8_t block[32];
        hmac_finish(ctx, block);
        append(out, str_from_bytes(block, n));
        // Steps from A(i) to A(i + 1) in place. That works because hmac_finish writes its output
        // only after the input has been hashed.
        hmac_key_mac(k, a, static_cast<uint32_t>(n), a);
    }
    hmac_key_clear(k);
    return out;
}

void append_field(str& text, const str& value)
{
    append_char(text, ':');
    append(text, value);
}

} // namespace

void hmac_key_set(hmac_key& k, uint32_t hash, const void* key, uint32_t length)
{
    hash = known_hash(hash);
    k.hash = hash;
    uint8_t padded[hmac_block] = {};
    if (length > hmac_block) {
        // RFC 2104 2: a long key is replaced by its digest.
        hmac_context ctx;
        // The context serves as a plain digest here: length stays at 0 instead of hmac_begin's 64,
        // since no pad block comes before the key.
        ctx.hash = hash;
        start_state(hash, ctx.state);
        hmac_update(ctx, key, length);
        pad_and_compress(hash, ctx.state, ctx.block, ctx.used, ctx.length);
        // The digest fills only the first 16, 20 or 32 bytes; the rest of padded stays zero, as
        // for a short key.
        for (int i = 0; i < state_words(hash); i++)
            put_word(hash, padded + 4 * i, ctx.state[i]);
        ctx = hmac_context();
    } else if (length > 0) {
        memcpy(padded, key, length);
    }
    uint8_t pad[hmac_block];
    for (int i = 0; i < hmac_block; i++)
        pad[i] = padded[i] ^ 0x36;
    start_state(hash, k.inner);
    // One block is compressed, so the saved state stands after exactly 64 bytes.
    compress(hash, k.inner, pad, 1);
    for (int i = 0; i < hmac_block; i++)
        pad[i] = padded[i] ^ 0x5c;
    start_state(hash, k.outer);
    compress(hash, k.outer, pad, 1);
    memset(padded, 0, sizeof padded);
    memset(pad, 0, sizeof pad);
}

int hmac_key_mac_length(const hmac_key& k)
{
    return mac_length(known_hash(k.hash));
}

void hmac_begin(hmac_context& ctx, const hmac_key& k)
{
    ctx.hash = known_hash(k.hash);
    memcpy(ctx.state, k.inner, sizeof ctx.state);
    memcpy(ctx.outer, k.outer, sizeof ctx.outer);
    // The pad block already in the state counts toward the message length: a 3-byte message is
    // padded as 67 bytes, or 536 bits.
    ctx.length = hmac_block;
    ctx.used = 0;
}

// Tops up a waiting block, compresses whole blocks straight from the caller's memory, and keeps
// the rest. With 60 bytes waiting and 100 arriving, 4 complete the block, 64 are compressed in
// place and 32 wait.
void hmac_update(hmac_context& ctx, const void* data, uint32_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx.length += length;
    if (ctx.used > 0) {
        uint32_t take = hmac_block - ctx.used < length ? hmac_block - ctx.used : length;
        memcpy(ctx.block + ctx.used, p, take);
        ctx.used += take;
        p += take;
        length -= take;
        // Still short of a block, so all input is used up. Going on would set used to 0 below and
        // lose the waiting bytes.
        if (ctx.used < hmac_block)
            return;
        compress(ctx.hash, ctx.state, ctx.block, 1);
        ctx.used = 0;
    }
    size_t whole = length / hmac_block;
    if (whole > 0)
        compress(ctx.hash, ctx.state, p, whole);
    p += whole * hmac_block;
    length -= static_cast<uint32_t>(whole * hmac_block);
    if (length > 0)
        memcpy(ctx.block, p, length);
    ctx.used = length;
}

int hmac_finish(hmac_context& ctx, uint8_t out[32])
{
    uint32_t hash = known_hash(ctx.hash);
    pad_and_compress(hash, ctx.state, ctx.block, ctx.used, ctx.length);
    int n = mac_length(hash);
    // The outer hash: its pad block is in ctx.outer already, so the inner
    // digest is the whole message of one more block.
    uint8_t inner[32];
    for (int i = 0; i < state_words(hash); i++)
        put_word(hash, inner + 4 * i, ctx.state[i]);
    memcpy(ctx.block, inner, static_cast<size_t>(n));
    // The outer message is the pad block and the inner digest, 84 bytes for SHA-1. At most 32
    // bytes wait in the block, so one compression finishes it.
    pad_and_compress(hash, ctx.outer, ctx.block, static_cast<uint32_t>(n),
                     static_cast<uint64_t>(hmac_block + n));
    uint8_t mac[32];
    for (int i = 0; i < state_words(hash); i++)
        put_word(hash, mac + 4 * i, ctx.outer[i]);
    memcpy(out, mac, static_cast<size_t>(n));
    ctx.used = 0;
    return n;
}

int hmac_key_mac(const hmac_key& k, const void* data, uint32_t length, uint8_t out[32])
{
    hmac_context ctx;
    hmac_begin(ctx, k);
    hmac_update(ctx, data, length);
    return hmac_finish(ctx, out);
}

// Only the states are zeroed; hash stays, so the record must be keyed again before its next use.
void hmac_key_clear(hmac_key& k)
{
    memset(k.inner, 0, sizeof k.inner);
    memset(k.outer, 0, sizeof k.outer);
}

str hmac_md5(const str& key, const str& data)
{
    return hmac_of(HMAC_MD5, key, data);
}

str hmac_sha1(const str& key, const str& data)
{
    return hmac_of(HMAC_SHA1, key, data);
}

str hmac_sha256(const str& key, const str& data)
{
    return hmac_of(HMAC_SHA256, key, data);
}

str p_hash_md5(const str& secret, const str& seed, int32_t wanted)
{
    return p_hash(HMAC_MD5, secret, seed, wanted);
}

str p_hash_sha1(const str& secret, const str& seed, int32_t wanted)
{
    return p_hash(HMAC_SHA1, secret, seed, wanted);
}

str p_hash_sha256(const str& secret, const str& seed, int32_t wanted)
{
    return p_hash(HMAC_SHA256, secret, seed, wanted);
}

// RFC 2617 3.2.2.1 with algorithm MD5 (not MD5-sess) and qop "auth"
// semantics: no body hash enters HA2.
str digest_response(const str& nonce, const str& user, const str& realm, const str& password,
                    const str& method, const str& uri, const str& qop, const str& nc,
                    const str& cnonce)
{
    str a1 = user;
    append_field(a1, realm);
    append_field(a1, password);
    str a2 = method;
    append_field(a2, uri);
    str text = md5_hex(a1);
    append_field(text, nonce);
    // An empty qop selects the older form without nc and cnonce.
    if (!string_is_empty(qop)) {
        append_field(text, nc);
        append_field(text, cnonce);
        append_field(text, qop);
    }
    append_field(text, md5_hex(a2));
    return md5_hex(text);
}

bool secrets_equal(const str& a, const str& b)
{
    const int la = string_length(a);
    const int lb = string_length(b);
    const uint8_t* pa = str_data(a);
    const uint8_t* pb = str_data(b);
    const int n = la > lb ? la : lb;
    // Every byte of the longer one is read, so a caller learns the lengths
    // at most; the difference is gathered without an early exit.
    unsigned difference = la == lb ? 0u : 1u;
    for (int i = 0; i < n; i++) {
        const unsigned x = i < la ? pa[i] : 0u;
        const unsigned y = i < lb ? pb[i] : 0u;
        difference |= x ^ y;
    }
    return difference == 0;
}

str hmac_sha384(const str& key, const str& data)
{
    // A key of exactly 128 bytes is used as it is; only from 129 on does its 48-byte digest take
    // its place.
    str k = string_length(key) > 128 ? sha384(key) : key;
    uint8_t ipad[128], opad[128];
    for (int i = 0; i < 128; i++) {
        // Runs over all 128 positions whatever the key's length, so it relies on string_char_at
        // giving 0 past the end for the zero fill.
        const uint8_t b = uint8_t(string_char_at(k, i));
        ipad[i] = b ^ 0x36;
        opad[i] = b ^ 0x5C;
    }
    sha512_context ctx;
    sha384_context_init(ctx);
    sha384_update_bytes(ctx, ipad, 128);
    sha384_update(ctx, data);
    uint8_t inner[48];
    sha384_finish(ctx, inner);
    // Restarts the same context for the outer hash; inner already holds the first digest.
    sha384_reset(ctx);
    sha384_update_bytes(ctx, opad, 128);
    sha384_update_bytes(ctx, inner, 48);
    uint8_t out[48];
    sha384_finish(ctx, out);
    return str_from_bytes(out, 48);
}

// Everything but 48 selects SHA-256, so the callers' hash_bytes must be 32 or 48 to match the
// block they get.
static str hmac_by_size(int hash_bytes, const str& key, const str& data)
{
    return hash_bytes == 48 ? hmac_sha384(key, data) : hmac_sha256(key, data);
}

str p_hash_sha384(const str& secret, const str& seed, int32_t wanted)
{
    str out;
    str a = seed;
    while (string_length(out) < wanted) {
        // Starting from the seed, the first round makes A(1) here. Unlike p_hash, the result is
        // cut to wanted: 100 bytes take three rounds, 144 bytes, of which 100 remain.
        a = hmac_sha384(secret, a);
        append(out, hmac_sha384(secret, a + seed));
    }
    return str_left(out, wanted);
}

str hkdf_extract(int hash_bytes, const str& salt, const str& key_material)
{
    const str s = string_is_empty(salt) ? str_fill_byte(0, hash_bytes) : salt;
    return hmac_by_size(hash_bytes, s, key_material);
}

str hkdf_expand(int hash_bytes, const str& prk, const str& info, int length)
{
    // The block counter is a single byte starting at 1, so 255 blocks are the limit: 8160 bytes
    // with SHA-256, 12240 with SHA-384.
    if (length > 255 * hash_bytes)
        return str();
    str out, t;
    for (int i = 1; string_length(out) < length; i++) {
        // t is empty in the first round, so block 1 covers info and the byte 1 only; each later
        // block also takes in the one before it.
        str input = t + info;
        append_char(input, uint8_t(i));
        t = hmac_by_size(hash_bytes, prk, input);
        append(out, t);
    }
    return str_left(out, length);
}
