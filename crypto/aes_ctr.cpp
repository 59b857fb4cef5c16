// AES-128 counter mode for SRTP and SRTCP, with the RFC 3711 4.3 key
// derivation, on the shared AES tables. Encryption only: counter mode never
// runs the inverse cipher.
#include "crypto/aes_ctr.h"

#include <cstring>

#include "crypto/aes.h"

namespace {

uint8_t times_two(uint8_t b)
{
    return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1b : 0));
}

// The schedule is kept as the bytes of the round keys in order; on a
// little-endian processor those are also the words of aes_context's layout,
// so the cipher reads them where they are instead of rebuilding them.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "round keys are read as words in place");

const uint32_t* schedule_words(const srtp_cipher& cipher)
{
    return reinterpret_cast<const uint32_t*>(cipher.round_keys);
}

// The first n bytes of s into out, zero-filled past the end of s.
void copy_padded(uint8_t* out, int n, const str& s)
{
    int have = string_length(s) < n ? string_length(s) : n;
    memset(out, 0, static_cast<size_t>(n));
    if (have > 0)
        memcpy(out, str_peek(s), static_cast<size_t>(have));
}

str derive(srtp_cipher& cipher, uint8_t salt_byte_7, int label, int length)
{
    cipher.counter_block[14] = 0;
    cipher.counter_block[15] = 0;
    cipher.counter_block[7] = static_cast<uint8_t>(salt_byte_7 ^ label);
    return aes_ctr_crypt(cipher, str_fill_byte(0, length));
}

void derive_with_labels(srtp_cipher& cipher, const str& master_salt, int key_label,
                        int salt_label, int auth_label)
{
    uint8_t byte_7 = static_cast<uint8_t>(string_char_at(master_salt, 7));
    cipher.session_key = derive(cipher, byte_7, key_label, 16);
    cipher.session_salt = derive(cipher, byte_7, salt_label, 16);
    cipher.session_auth_key = derive(cipher, byte_7, auth_label, 20);
    // Copies: srtp_set_master_key keeps what it is given in key and salt.
    str key = cipher.session_key;
    str salt = cipher.session_salt;
    srtp_set_master_key(cipher, key, salt);
}

} // namespace

void srtp_cipher_init(srtp_cipher& cipher)
{
    memset(cipher.counter_block, 0, sizeof cipher.counter_block);
    memset(cipher.keystream, 0, sizeof cipher.keystream);
    cipher.keystream_left = 0;
    memset(cipher.round_keys, 0, sizeof cipher.round_keys);
    str_clear(cipher.salt);
    str_clear(cipher.key);
    str_clear(cipher.session_key);
    str_clear(cipher.session_auth_key);
    str_clear(cipher.session_salt);
}

void srtp_cipher_copy(srtp_cipher& dst, const srtp_cipher& src)
{
    memcpy(dst.counter_block, src.counter_block, sizeof dst.counter_block);
    memcpy(dst.keystream, src.keystream, sizeof dst.keystream);
    dst.keystream_left = src.keystream_left;
    memcpy(dst.round_keys, src.round_keys, sizeof dst.round_keys);
    dst.salt = src.salt;
    dst.key = src.key;
    dst.session_key = src.session_key;
    dst.session_auth_key = src.session_auth_key;
    dst.session_salt = src.session_salt;
}

srtp_cipher& srtp_cipher_assign(srtp_cipher& dst, const srtp_cipher& src)
{
    if (&dst != &src)
        srtp_cipher_copy(dst, src);
    return dst;
}

void srtp_cipher_destroy(srtp_cipher& cipher)
{
    str_clear(cipher.session_salt);
    str_clear(cipher.session_auth_key);
    str_clear(cipher.session_key);
    str_clear(cipher.key);
    str_clear(cipher.salt);
    memset(cipher.round_keys, 0, sizeof cipher.round_keys);
    cipher.keystream_left = 0;
    memset(cipher.keystream, 0, sizeof cipher.keystream);
    memset(cipher.counter_block, 0, sizeof cipher.counter_block);
}

void aes_expand_key(const uint8_t* key16, uint8_t* round_keys)
{
    memcpy(round_keys, key16, 16);
    uint8_t round_constant = 1;
    for (int i = 4; i < 44; i++) {
        uint8_t t[4];
        memcpy(t, round_keys + 4 * (i - 1), 4);
        if (i % 4 == 0) {
            // RotWord, SubWord and the round constant.
            uint8_t first = t[0];
            t[0] = static_cast<uint8_t>(aes_sbox(t[1]) ^ round_constant);
            t[1] = aes_sbox(t[2]);
            t[2] = aes_sbox(t[3]);
            t[3] = aes_sbox(first);
            round_constant = times_two(round_constant);
        }
        for (int b = 0; b < 4; b++)
            round_keys[4 * i + b] = static_cast<uint8_t>(round_keys[4 * (i - 4) + b] ^ t[b]);
    }
}

void srtp_set_master_key(srtp_cipher& cipher, const str& key, const str& salt)
{
    cipher.salt = salt;
    cipher.key = key;
    copy_padded(cipher.counter_block, 16, salt);
    cipher.counter_block[14] = 0;
    cipher.counter_block[15] = 0;
    uint8_t key16[16];
    copy_padded(key16, 16, key);
    aes_expand_key(key16, cipher.round_keys);
    cipher.keystream_left = 0;
}

str aes_ctr_crypt(srtp_cipher& cipher, const str& data)
{
    int n = string_length(data);
    str out;
    if (n == 0)
        return out;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(str_peek(data));
    uint8_t* w = reinterpret_cast<uint8_t*>(writable(out, n));
    // Every call starts on a fresh block and drops the rest of its last one,
    // so the keystream state in the record is only the last block.
    aes_ctr_xor(schedule_words(cipher), 10, cipher.counter_block, in, w, n, cipher.keystream);
    cipher.keystream_left = 0;
    return out;
}

void srtp_derive_keys(srtp_cipher& cipher, const str& master_salt)
{
    derive_with_labels(cipher, master_salt, 0, 2, 1);
}

void srtcp_derive_keys(srtp_cipher& cipher, const str& master_salt)
{
    derive_with_labels(cipher, master_salt, 3, 5, 4);
}
