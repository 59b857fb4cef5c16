// RSA with PKCS#1 v1.5 block type 1 signatures, on bigint.
#include "crypto/rsa.h"

#include <cstring>
#include <map>

#include "core/format.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"

namespace {

// e bytes -> n bytes -> signature bytes -> signed block. Certificate checks
// open the same signatures again and again. Peers choose what they send,
// so the cache starts afresh once it holds verify_cache_max blocks.
typedef std::map<str, std::map<str, std::map<str, str>>> verify_cache;
constexpr int verify_cache_max = 4096;
int verify_cache_count = 0;

verify_cache& rsa_verify_cache()
{
    static verify_cache cache;
    return cache;
}

// Certificate checks may run on either side's threads.
trace_mutex rsa_cache_mutex;

// The cache outlives its callers' texts: keep private bytes rather than
// share (and pin) the certificate blocks they were cut from.
str own_copy(const str& s)
{
    return str_from_bytes(str_peek(s), string_length(s));
}

void log_signing(int bits)
{
    if (bits <= 2048 || !log_enabled(LOG_TLS, 4))
        return;
    str line;
    str_format1(line, "Generating RSA signature for %d bits", format_arg_int(bits));
    log_add_message_global(LOG_TLS, 4, 0, line, empty_str);
}

str strip_zeros(const str& bytes)
{
    int n = string_length(bytes);
    const char* p = str_peek(bytes);
    int i = 0;
    while (i < n && p[i] == 0)
        i++;
    return i == 0 ? bytes : substr(bytes, i, n - i);
}

int minimal_byte_length(const bigint& v)
{
    return string_length(bigint_to_bytes(v, 0));
}

// m = c^d mod n, by the two half-size exponentiations when the key has
// them; a key whose primes were never given takes the plain form.
bigint private_power(const rsa_key& key, const bigint& c)
{
    if (bigint_is_zero(key.dp) || bigint_is_zero(key.dq))
        return bigint_power_mod(c, key.d, key.n);
    bigint mp = bigint_power_mod(c, key.dp, key.p);
    bigint mq = bigint_power_mod(c, key.dq, key.q);
    return bigint_mod(bigint_add(bigint_mul(mp, key.cp), bigint_mul(mq, key.cq)), key.n);
}

str sign_padded(const rsa_key& key, const str& block, int k)
{
    return bigint_to_bytes(private_power(key, bigint_from_bytes(block)), k);
}

} // namespace

bool is_signature_representative(const str& block, const str& n)
{
    str modulus = strip_zeros(n);
    int k = string_length(modulus);
    if (k == 0 || string_length(block) != k)
        return false;
    // Same length, so big-endian byte order is numeric order.
    return memcmp(str_peek(block), str_peek(modulus), static_cast<size_t>(k)) < 0;
}

void rsa_key_load(rsa_key& key, const str& d, const str& e, const str& n, const str& p,
                  const str& q)
{
    key.d = bigint_from_bytes(d);
    key.e = bigint_from_bytes(e);
    key.n = bigint_from_bytes(n);
    key.p = bigint_from_bytes(p);
    key.q = bigint_from_bytes(q);
    if (bigint_is_zero(key.p))
        return;
    key.dq = bigint_mod(key.d, bigint_sub(key.q, bigint_one));
    key.dp = bigint_mod(key.d, bigint_sub(key.p, bigint_one));
    key.cp = bigint_mod(bigint_mul(bigint_inverse(key.q, key.p), key.q), key.n);
    key.cq = bigint_mod(bigint_mul(bigint_inverse(key.p, key.q), key.p), key.n);
}

void rsa_set_public_key(rsa_key& key, const str& e, const str& n)
{
    key.e = bigint_from_bytes(e);
    key.n = bigint_from_bytes(n);
}

int rsa_key_length(const rsa_key& key)
{
    int k = 8;
    while (k < bigint_byte_length(key.d))
        k *= 2;
    // A modulus whose length is not a power of two (3072 bits) would
    // otherwise get a block longer than itself, which no exponentiation
    // modulo n can sign.
    int modulus_length = minimal_byte_length(key.n);
    if (modulus_length > 0 && modulus_length < k)
        k = modulus_length;
    return k;
}

str rsa_public_op(const rsa_key& key, const str& block)
{
    bigint m = bigint_power_mod(bigint_from_bytes(block), key.e, key.n);
    return bigint_to_bytes(m, string_length(block));
}

str rsa_private_op(const rsa_key& key, const str& block)
{
    return bigint_to_bytes(private_power(key, bigint_from_bytes(block)), string_length(block));
}

str rsa_sign_block(const rsa_key& key, const str& data)
{
    int k = rsa_key_length(key);
    log_signing(k * 8);
    int padding = k - string_length(data) - 3;
    if (padding < 0 || bigint_is_zero(key.n))
        return str();
    str block;
    reserve(block, k);
    append_char(block, 0x00);
    append_char(block, 0x01);
    append(block, str_fill_byte(0xff, padding));
    append_char(block, 0x00);
    append(block, data);
    return sign_padded(key, block, k);
}

str rsa_sign(const rsa_key& key, const str& digest, const str& prefix)
{
    int k = rsa_key_length(key);
    log_signing(k * 8);
    int padding = k - string_length(digest) - string_length(prefix) - 3;
    if (padding < 0 || bigint_is_zero(key.n))
        return str();
    // The leading 00 of the k-byte block adds nothing to the number.
    str block;
    reserve(block, k - 1);
    append_char(block, 0x01);
    append(block, str_fill_byte(0xff, padding));
    append_char(block, 0x00);
    append(block, prefix);
    append(block, digest);
    return sign_padded(key, block, k);
}

str rsa_signature_block(const str& e, const str& n, const str& signature, bool cache)
{
    if (string_length(e) > 3 || string_length(n) > 512) {
        // The modulus size is reported even when the exponent was the cause.
        if (log_enabled(LOG_TLS, 5)) {
            str line;
            str_format1(line, "Rejecting certificate with %d bits",
                        format_arg_int(8 * string_length(n)));
            log_add_message_global(LOG_TLS, 5, 0, line, empty_str);
        }
        return str();
    }
    // RFC 8017 8.2.2 step 1 and 5.2.2 step 1: a signature is exactly as
    // long as the modulus and below it. Reducing a longer or larger one
    // would let many byte strings pass as the same signature.
    if (string_is_empty(signature) || !is_signature_representative(signature, n))
        return str();
    if (cache) {
        trace_lock lock(rsa_cache_mutex, "rsa_signature_block", 1);
        verify_cache& c = rsa_verify_cache();
        auto by_e = c.find(e);
        if (by_e != c.end()) {
            auto by_n = by_e->second.find(n);
            if (by_n != by_e->second.end()) {
                auto hit = by_n->second.find(signature);
                if (hit != by_n->second.end())
                    return hit->second;
            }
        }
    }
    bigint m = bigint_power_mod(bigint_from_bytes(signature), bigint_from_bytes(e),
                                bigint_from_bytes(n));
    str block = bigint_to_bytes(m, 0);
    if (cache) {
        trace_lock lock(rsa_cache_mutex, "rsa_signature_block", 2);
        if (verify_cache_count >= verify_cache_max) {
            rsa_verify_cache().clear();
            verify_cache_count = 0;
        }
        str& slot = rsa_verify_cache()[own_copy(e)][own_copy(n)][own_copy(signature)];
        if (string_is_empty(slot))
            verify_cache_count++;
        slot = own_copy(block);
    }
    return block;
}
