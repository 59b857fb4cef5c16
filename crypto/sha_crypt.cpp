// SHA-512 crypt: the published "$6$" procedure on the SHA-512 of hash.h.
#include "crypto/sha_crypt.h"
#include <cstring>
#include "crypto/hash.h"

// Not the base64 order: index 0 is '.', 2 is '0', 12 is 'A', 38 is 'a' and 63 is 'z'. Reordering
// it would change the text of hashes already stored.
static const char crypt_alphabet[] =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

static const int32_t ROUNDS_DEFAULT = 5000;
static const int32_t ROUNDS_MIN = 1000;
// Below 2^31, so the cast of an accepted value to int32_t in sha_crypt loses nothing.
static const int32_t ROUNDS_MAX = 999999999;
static const int SALT_MAX = 16;

str crypt_b64_from_24bit(uint8_t b2, uint8_t b1, uint8_t b0, int n)
{
    str out;
    uint32_t w = (uint32_t(b2) << 16) | (uint32_t(b1) << 8) | b0;
    // Four characters hold all 24 bits. A lone byte needs two, since 8 bits do not fit into 6.
    for (int i = 0; i < n; i++) {
        append_char(out, uint8_t(crypt_alphabet[w & 63]));
        w >>= 6;
    }
    return out;
}

// Decimal as strtol reads it: leading blanks and tabs, an optional sign,
// digits up to the first other byte, 0 without digits. Saturates instead of
// overflowing, which keeps a huge value out of range.
static int64_t parse_rounds(const str& text)
{
    const char* p = str_peek(text);
    int n = string_length(text);
    int i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        i++;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        negative = p[i] == '-';
        i++;
    }
    int64_t value = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        // The bound is already above ROUNDS_MAX, so further digits can be dropped: twenty nines
        // stop growing at eleven digits, 99999999999.
        if (value < 10000000000LL)
            value = value * 10 + (p[i] - '0');
    }
    return negative ? -value : value;
}

static void add(sha512_context& ctx, const uint8_t* p, int n)
{
    sha512_update_bytes(ctx, p, n);
}

// len bytes of digest repeated; the P and S sequences of the procedure.
static str repeat_to_length(const uint8_t digest[64], int len)
{
    str out;
    // A length of 100 gives the 64 bytes and then the first 36 again; 0 gives an empty string.
    while (len > 0) {
        int n = len < 64 ? len : 64;
        append_bytes(out, digest, n);
        len -= n;
    }
    return out;
}

// Reads rounds and salt from setting, hashes key and salt into b and then a, stretches two more
// digests to the lengths of key and salt, and mixes them into a once per round. One context serves
// all digests without a second init, so this relies on sha512_finish leaving it ready for a new
// message.
str sha_crypt(const str& key, const str& setting)
{
    int32_t rounds = ROUNDS_DEFAULT;
    bool rounds_shown = false;
    str rest = setting;
    if (string_length(rest) >= 3 && equals_bytes(str_left(rest, 3), "$6$", 3))
        rest = substr_from(rest, 3);
    if (string_length(rest) >= 7 && equals_bytes(str_left(rest, 7), "rounds=", 7)) {
        str after = substr_from(rest, 7);
        int dollar = find_char(after, '$');
        if (dollar >= 0) {
            int64_t n = parse_rounds(str_left(after, dollar));
            if (n >= ROUNDS_MIN && n <= ROUNDS_MAX) {
                rounds = int32_t(n);
                // Set for 5000 as well, so that a field given in the setting comes back in the
                // output.
                rounds_shown = true;
            }
            // Skipped even when the number was refused: "rounds=999$salt" still yields the salt
            // "salt".
            rest = substr_from(after, dollar + 1);
        }
    }
    int salt_end = find_char(rest, '$');
    str salt = salt_end >= 0 ? str_left(rest, salt_end) : rest;
    if (string_length(salt) > SALT_MAX)
        salt = str_left(salt, SALT_MAX);

    const uint8_t* k = str_data(key);
    const uint8_t* s = str_data(salt);
    int key_len = string_length(key);
    int salt_len = string_length(salt);

    sha512_context ctx;
    sha512_context_init(ctx);
    uint8_t b[64];
    uint8_t a[64];

    add(ctx, k, key_len);
    add(ctx, s, salt_len);
    add(ctx, k, key_len);
    sha512_finish(ctx, b);

    add(ctx, k, key_len);
    add(ctx, s, salt_len);
    int c = key_len;
    // With > rather than >=, a 64-byte key gets its one block from the add after the loop; 65
    // bytes go as 64 + 1.
    for (; c > 64; c -= 64)
        add(ctx, b, 64);
    add(ctx, b, c);
    // Walks the bits of key_len from the lowest: 12 is binary 1100 and adds key, key, b, b.
    for (c = key_len; c > 0; c >>= 1) {
        if (c & 1)
            add(ctx, b, 64);
        else
            add(ctx, k, key_len);
    }
    sha512_finish(ctx, a);

    uint8_t dp[64];
    for (int i = 0; i < key_len; i++)
        add(ctx, k, key_len);
    sha512_finish(ctx, dp);
    str p_seq = repeat_to_length(dp, key_len);

    uint8_t ds[64];
    // Between 16 and 271 passes. a[0] has to be read here, before the rounds overwrite a.
    for (int i = 0; i < 16 + a[0]; i++)
        add(ctx, s, salt_len);
    sha512_finish(ctx, ds);
    str s_seq = repeat_to_length(ds, salt_len);

    const uint8_t* pp = str_data(p_seq);
    const uint8_t* sp = str_data(s_seq);
    // Each round hashes the a of the round before. Round 0 takes a and P; round 1 takes P, S, P
    // and a.
    for (int32_t r = 0; r < rounds; r++) {
        if (r & 1)
            add(ctx, pp, key_len);
        else
            add(ctx, a, 64);
        if (r % 3 != 0)
            add(ctx, sp, salt_len);
        if (r % 7 != 0)
            add(ctx, pp, key_len);
        if (r & 1)
            add(ctx, a, 64);
        else
            add(ctx, pp, key_len);
        sha512_finish(ctx, a);
    }

    str out = str_from_cstr("$6$");
    if (rounds_shown) {
        append_cstr(out, "rounds=");
        append(out, str_from_int(rounds));
        append_char(out, '$');
    }
    append(out, salt);
    append_char(out, '$');
    // Each index from 0 to 62 occurs once, the first of a triple being the high byte.
    static const uint8_t triples[21][3] = {
        { 0, 21, 42 },  { 22, 43, 1 },  { 44, 2, 23 },  { 3, 24, 45 },  { 25, 46, 4 },
        { 47, 5, 26 },  { 6, 27, 48 },  { 28, 49, 7 },  { 50, 8, 29 },  { 9, 30, 51 },
        { 31, 52, 10 }, { 53, 11, 32 }, { 12, 33, 54 }, { 34, 55, 13 }, { 56, 14, 35 },
        { 15, 36, 57 }, { 37, 58, 16 }, { 59, 17, 38 }, { 18, 39, 60 }, { 40, 61, 19 },
        { 62, 20, 41 },
    };
    for (const auto& t : triples)
        append(out, crypt_b64_from_24bit(a[t[0]], a[t[1]], a[t[2]], 4));
    // The 21 triples gave 84 characters; the last byte adds 2, which makes 86.
    append(out, crypt_b64_from_24bit(0, 0, a[63], 2));

    // Leave no intermediate digest of the password behind on the stack.
    sha512_finish(ctx, a);
    memset(b, 0, sizeof b);
    memset(dp, 0, sizeof dp);
    memset(ds, 0, sizeof ds);
    return out;
}
