// RSASSA-PSS (RFC 8017 8.1, 9.1) over SHA-256 with MGF1-SHA-256: TLS 1.3
// signs and checks CertificateVerify with it for RSA certificates.
#include "crypto/bigint.h"
#include "crypto/hash.h"
#include "crypto/rsa.h"

#include "core/lists.h"

namespace {

// Builds and checks PSS blocks laid out as masked DB, 32-byte hash H and a closing 0xBC, where DB
// is zeros, a 01 byte and the salt. Signing hashes the digest with a fresh salt into H, masks DB
// with bytes expanded from H and hands the block to rsa_private_op. Verifying opens the signature
// with rsa_public_op, removes the mask with the same expansion and recomputes H from the salt it
// finds.
str mgf1_sha256(const str& seed, int length)
{
    str out;
    // A round adds 32 bytes, so 223 bytes take seven rounds, counters 0 to 6, and the last byte is
    // cut off.
    for (uint32_t counter = 0; string_length(out) < length; counter++) {
        str block = seed;
        append_char(block, uint8_t(counter >> 24));
        append_char(block, uint8_t(counter >> 16));
        append_char(block, uint8_t(counter >> 8));
        append_char(block, uint8_t(counter));
        append(out, sha256(block));
    }
    return str_left(out, length);
}

// The modulus's bit length.
int modulus_bits(const str& n)
{
    int at = 0;
    while (at < string_length(n) && string_char_at(n, at) == 0)
        at++;
    if (at == string_length(n))
        return 0;
    int bits = (string_length(n) - at - 1) * 8;
    for (int top = string_char_at(n, at); top != 0; top >>= 1)
        bits++;
    return bits;
}

str m_prime(const str& digest, const str& salt)
{
    return sha256(str_fill_byte(0, 8) + digest + salt);
}

} // namespace

str rsa_pss_sign_sha256(const rsa_key& key, const str& digest)
{
    const str n = bigint_to_bytes(key.n, 0);
    // One bit less than the modulus keeps the block's value below n. 2048 bits give em_length 256
    // with one top bit to clear; 1025 bits give em_length 128 with none, and a zero byte goes in
    // front to fill k = 129.
    const int em_bits = modulus_bits(n) - 1;
    const int em_length = (em_bits + 7) / 8;
    if (string_length(digest) != 32 || em_length < 32 + 32 + 2)
        return str();
    const str salt = random_bytes(32);
    const str h = m_prime(digest, salt);
    str db = str_fill_byte(0, em_length - 32 - 32 - 2);
    append_char(db, 1);
    append(db, salt);
    str masked = xor_strings(db, mgf1_sha256(h, string_length(db)));
    set_char_at(masked, 0, uint8_t(string_char_at(masked, 0) & (0xFF >> (8 * em_length - em_bits))));
    str em = masked + h;
    append_char(em, 0xBC);
    // The private operation wants a block as long as the modulus.
    const int k = (modulus_bits(n) + 7) / 8;
    return rsa_private_op(key, str_fill_byte(0, k - em_length) + em);
}

bool rsa_pss_verify_sha256(const str& e, const str& n, const str& digest, const str& signature,
                           int salt_length)
{
    const int bits = modulus_bits(n);
    const int k = (bits + 7) / 8;
    const int em_bits = bits - 1;
    const int em_length = (em_bits + 7) / 8;
    if (string_length(digest) != 32 || string_length(signature) != k || salt_length < 0 ||
        em_length < 32 + salt_length + 2 || !is_signature_representative(signature, n))
        return false;
    rsa_key key;
    rsa_key_init(key);
    rsa_set_public_key(key, e, n);
    const str full = rsa_public_op(key, signature);
    private_key_destroy(key);
    if (string_length(full) < em_length)
        return false;
    // Bytes in front of emLen must be zero (k > emLen when bits % 8 == 1).
    for (int i = 0; i < string_length(full) - em_length; i++)
        if (string_char_at(full, i) != 0)
            return false;
    const str em = str_right(full, em_length);
    if (string_char_at(em, em_length - 1) != 0xBC)
        return false;
    const str masked = str_left(em, em_length - 32 - 1);
    const str h = substr(em, em_length - 32 - 1, 32);
    const int unused = 8 * em_length - em_bits;
    // Must come before the unmasking below, which clears these bits in db and would hide that they
    // were set.
    if ((string_char_at(masked, 0) & ~(0xFF >> unused) & 0xFF) != 0)
        return false;
    str db = xor_strings(masked, mgf1_sha256(h, string_length(masked)));
    set_char_at(db, 0, uint8_t(string_char_at(db, 0) & (0xFF >> unused)));
    // For 2048 bits and a 32-byte salt, 190 zeros and then 01 at index 190; without salt, 222
    // zeros and 01 as the last byte.
    const int zeros = em_length - 32 - salt_length - 2;
    for (int i = 0; i < zeros; i++)
        if (string_char_at(db, i) != 0)
            return false;
    if (string_char_at(db, zeros) != 1)
        return false;
    const str salt = str_right(db, salt_length);
    return equals(m_prime(digest, salt), h);
}
