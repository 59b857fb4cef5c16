// RSA with PKCS#1 v1.5 block type 1 signatures, on bigint.
#include "crypto/rsa.h"

#include <cstring>
#include <map>

#include "core/format.h"
#include "core/lists.h"
#include "crypto/bigint_internal.h"
#include "crypto/constant_time.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"

namespace {

// The largest modulus signed with: 4096 bits (512 bytes, as
// rsa_signature_block accepts).
constexpr int RSA_LIMBS_MAX = 64;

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

// --- the private operation ------------------------------------------------
// Constant-time from the key's limbs on: CRT with the two primes, or the
// plain exponent when the key has none, each by a fixed window whose table
// reads touch every entry (crypto/bigint_internal.h). The base is blinded
// by r^e for a random r (RFC 8017 does not require it; it keeps a timing
// or power trace of one operation from being lined up with the input), and
// the result is checked with the public exponent, so a fault in the
// arithmetic never publishes a wrong signature (which would give away a
// prime).

typedef unsigned __int128 u128;

// a mod r for a 64-bit r.
uint64_t limbs_mod_small(const uint64_t* a, int n, uint64_t r)
{
    u128 rem = 0;
    for (int i = n - 1; i >= 0; i--)
        rem = ((rem << 64) | a[i]) % r;
    return static_cast<uint64_t>(rem);
}

// a^-1 mod m for 64-bit values (extended Euclid); 0 when there is none.
uint64_t inverse_small(uint64_t a, uint64_t m)
{
    __int128 t = 0, new_t = 1;
    __int128 r = m, new_r = a % m;
    while (new_r != 0) {
        __int128 q = r / new_r;
        __int128 keep = t - q * new_t;
        t = new_t;
        new_t = keep;
        keep = r - q * new_r;
        r = new_r;
        new_r = keep;
    }
    if (r != 1)
        return 0;
    if (t < 0)
        t += m;
    return static_cast<uint64_t>(t);
}

// out = r^-1 mod n for a 64-bit r: with k = -n^-1 mod r, 1 + k n is a
// multiple of r, and (1 + k n) / r is the inverse. False when r and n
// share a factor.
bool inverse_of_small(uint64_t* out, uint64_t r, const uint64_t* n, int limbs)
{
    uint64_t n_mod_r = limbs_mod_small(n, limbs, r);
    uint64_t n_inv = inverse_small(n_mod_r, r);
    if (n_inv == 0)
        return false;
    uint64_t k = n_inv == 0 ? 0 : r - n_inv;
    uint64_t t[LIMBS_MAX + 1];
    u128 carry = 1;
    for (int i = 0; i < limbs; i++) {
        u128 x = static_cast<u128>(k) * n[i] + carry;
        t[i] = static_cast<uint64_t>(x);
        carry = x >> 64;
    }
    t[limbs] = static_cast<uint64_t>(carry);
    u128 rem = 0;
    for (int i = limbs; i >= 0; i--) {
        u128 cur = (rem << 64) | t[i];
        uint64_t q = static_cast<uint64_t>(cur / r);
        rem = cur % r;
        if (i < limbs)
            out[i] = q;
    }
    return rem == 0;
}

// r = a b mod n with Montgomery arithmetic (a b R^-1 R^2 R^-1).
void mul_mod(uint64_t* r, const uint64_t* a, const uint64_t* b, const mont_modulus& mod)
{
    uint64_t t[LIMBS_MAX];
    mont_mul(t, a, mod.rr, mod);
    mont_mul(r, t, b, mod);
}

// A blinding pair: a random r (the product of four random 64-bit odd
// numbers, 256 random bits, whose inverses are cheap to find) and r^-1.
void blinding_pair(uint64_t* r, uint64_t* r_inverse, const mont_modulus& nmod)
{
    const int n = nmod.n;
    memset(r, 0, sizeof(uint64_t) * static_cast<size_t>(n));
    memset(r_inverse, 0, sizeof(uint64_t) * static_cast<size_t>(n));
    r[0] = 1;
    r_inverse[0] = 1;
    str bytes = random_bytes(32);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(str_peek(bytes));
    for (int f = 0; f < 4; f++) {
        uint64_t factor = 0;
        for (int i = 0; i < 8 && 8 * f + i < string_length(bytes); i++)
            factor = factor << 8 | b[8 * f + i];
        factor |= 0x8000000000000001ull; // odd, and large enough not to divide a prime of n
        uint64_t fl[LIMBS_MAX] = {};
        uint64_t inv[LIMBS_MAX];
        fl[0] = factor;
        if (n == 1 && factor >= nmod.m[0])
            continue;
        if (!inverse_of_small(inv, factor, nmod.m, n))
            continue;
        mul_mod(r, r, fl, nmod);
        mul_mod(r_inverse, r_inverse, inv, nmod);
    }
}

bool key_has_crt(const rsa_key& key)
{
    return !bigint_is_zero(key.p) && !bigint_is_zero(key.q) && !bigint_is_zero(key.dp) &&
           !bigint_is_zero(key.dq) && !bigint_is_zero(key.cp) && !bigint_is_zero(key.cq);
}

// c^d mod n for c below n, in constant time. With the primes (of equal limb
// counts, as every generated key has): m = (m_p cp + m_q cq) mod n.
void secret_power(uint64_t* m, const uint64_t* c, const rsa_key& key, const mont_modulus& nmod)
{
    const int n = nmod.n;
    int pl = limbs_for_magnitude(key.p.magnitude);
    int ql = limbs_for_magnitude(key.q.magnitude);
    // Primes are odd; looking at that one bit tells nothing about them.
    uint64_t odd = 0;
    if (pl > 0 && ql > 0) {
        odd = static_cast<uint64_t>(string_char_at(key.p.magnitude, 0) &
                                    string_char_at(key.q.magnitude, 0) & 1);
        ct_declassify(&odd, sizeof odd);
    }
    bool crt = key_has_crt(key) && pl == ql && 2 * pl >= n && pl <= n && odd != 0 &&
               limbs_for_magnitude(key.dp.magnitude) <= pl &&
               limbs_for_magnitude(key.dq.magnitude) <= ql &&
               limbs_for_magnitude(key.cp.magnitude) <= n && limbs_for_magnitude(key.cq.magnitude) <= n;
    if (!crt) {
        uint64_t d[LIMBS_MAX];
        limbs_from_magnitude(d, n, key.d.magnitude);
        mont_exp_secret(m, c, d, n, nmod);
        memset(d, 0, sizeof d);
        return;
    }
    uint64_t limbs[LIMBS_MAX];
    uint64_t part[2][LIMBS_MAX];
    const bigint* primes[2] = { &key.p, &key.q };
    const bigint* exponents[2] = { &key.dp, &key.dq };
    static thread_local mont_modulus prime_mod[2];
    uint64_t reduced2[2][LIMBS_MAX];
    uint64_t exponent2[2][LIMBS_MAX];
    for (int i = 0; i < 2; i++) {
        limbs_from_magnitude(limbs, pl, primes[i]->magnitude);
        mont_setup(prime_mod[i], limbs, pl, true);
        mont_mod(reduced2[i], c, n, prime_mod[i]);
        limbs_from_magnitude(exponent2[i], pl, exponents[i]->magnitude);
        memset(part[i], 0, sizeof part[i]);
    }
    mont_exp_secret2(part[0], reduced2[0], exponent2[0], prime_mod[0], part[1], reduced2[1],
                     exponent2[1], prime_mod[1], pl);
    memset(reduced2, 0, sizeof reduced2);
    memset(exponent2, 0, sizeof exponent2);
    uint64_t coefficient[LIMBS_MAX];
    uint64_t sum[2][LIMBS_MAX];
    const bigint* coefficients[2] = { &key.cp, &key.cq };
    for (int i = 0; i < 2; i++) {
        limbs_from_magnitude(coefficient, n, coefficients[i]->magnitude);
        mul_mod(sum[i], part[i], coefficient, nmod);
    }
    uint64_t carry = limbs_add(m, sum[0], sum[1], n);
    uint64_t less[LIMBS_MAX];
    uint64_t borrow = limbs_sub(less, m, nmod.m, n);
    limbs_select(m, less, 0 - (carry | (borrow ^ 1)), n);
    memset(part, 0, sizeof part);
    memset(prime_mod, 0, sizeof prime_mod);
}

// block^d mod n as min_length big-endian bytes at least, or "" when the key
// cannot sign (no modulus, an even one, no public exponent to check with),
// the block is not below n or longer than the modulus, or the check fails.
str private_power(const rsa_key& key, const str& block, int min_length)
{
    int n = limbs_for_magnitude(key.n.magnitude);
    if (n == 0 || n > RSA_LIMBS_MAX || !bigint_is_odd(key.n) || bigint_is_zero(key.e) ||
        limbs_for_magnitude(key.e.magnitude) > n)
        return str();
    str modulus = bigint_to_bytes(key.n, 0);
    if (string_length(block) > string_length(modulus))
        return str();
    static thread_local mont_modulus nmod;
    uint64_t nl[LIMBS_MAX], c[LIMBS_MAX], e[LIMBS_MAX];
    limbs_from_magnitude(nl, n, key.n.magnitude);
    limbs_from_bytes(c, n, reinterpret_cast<const uint8_t*>(str_peek(block)), string_length(block));
    if (limbs_ge_mask(c, nl, n) != 0)
        return str();
    mont_setup(nmod, nl, n, false);
    limbs_from_magnitude(e, n, key.e.magnitude);

    uint64_t r[LIMBS_MAX], r_inverse[LIMBS_MAX], blind[LIMBS_MAX], blinded[LIMBS_MAX];
    blinding_pair(r, r_inverse, nmod);
    mont_exp_public(blind, r, e, n, nmod);
    mul_mod(blinded, c, blind, nmod);
    uint64_t m[LIMBS_MAX];
    secret_power(m, blinded, key, nmod);
    mul_mod(m, m, r_inverse, nmod);
    // The result goes out (a signature, or what the caller unpads); from
    // here on it may be compared and printed like any public value.
    ct_declassify(m, sizeof(uint64_t) * static_cast<size_t>(n));
    uint64_t check[LIMBS_MAX];
    mont_exp_public(check, m, e, n, nmod);
    if (memcmp(check, c, sizeof(uint64_t) * static_cast<size_t>(n)) != 0)
        return str();
    // The minimal form, zero-padded in front to min_length.
    int length = 8 * n;
    while (length > min_length && length > 0 &&
           static_cast<uint8_t>(m[(length - 1) / 8] >> (8 * ((length - 1) % 8))) == 0)
        length--;
    str out;
    if (length == 0)
        return out;
    limbs_to_bytes(reinterpret_cast<uint8_t*>(writable(out, length)), length, m, n);
    memset(r_inverse, 0, sizeof r_inverse);
    memset(blinded, 0, sizeof blinded);
    return out;
}

str sign_padded(const rsa_key& key, const str& block, int k)
{
    return private_power(key, block, k);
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
    // RFC 8017 5.1.1 and 5.2.2 step 1: the representative must be below n;
    // reducing a larger one would let several blocks stand for one.
    str modulus = bigint_to_bytes(key.n, 0);
    if (string_length(modulus) == 0 || string_length(block) > string_length(modulus) ||
        !bigint_less(bigint_from_bytes(block), key.n))
        return str();
    bigint m = bigint_power_mod(bigint_from_bytes(block), key.e, key.n);
    return bigint_to_bytes(m, string_length(block));
}

str rsa_private_op(const rsa_key& key, const str& block)
{
    return private_power(key, block, string_length(block));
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
