// Our ciphers, digests and public-key operations against libcrypto in the
// same run: AES-128-CTR and HMAC-SHA1 per 172-byte SRTP packet, AES-GCM and
// ChaCha20-Poly1305 per 16 KiB TLS record, X25519, SHA-1 and
// SHA-256 at 64 bytes and 16 KiB, P-256 ECDH, ECDSA sign and verify, and
// RSA-2048 private and public operations and a modular exponentiation.
// Each pair of rows does the same work on the same keys; the OpenSSL rows
// are named Openssl*, ours Ours*. bench/crypto_peer_ratios.py turns the
// JSON output into ratios.
//
// OpenSSL picks AES-NI and the SHA extensions where the processor has them;
// OPENSSL_ia32cap="~0x200000200000000" switches its AES-NI off, and the
// argument --ours-fallback switches ours off (the table code), for the
// comparison of the two table implementations.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/str.h"
#include "crypto/aead.h"
#include "crypto/aes_ctr.h"
#include "crypto/bigint.h"
#include "crypto/cpu_features.h"
#include "crypto/x25519.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/p256.h"
#include "crypto/rsa.h"

namespace {

// Sets both the payload's length and the bytes per iteration that the packet rows report, so the
// throughput figures stay right if it changes.
constexpr int packet_bytes = 172;

// Repeatable test bytes from a 64-bit xorshift generator: equal n and seed give equal bytes, which
// is how the two rows of a pair get the same input. The seed must not be 0, because shifts and
// XORs keep 0 at 0. Seed 1 becomes 0x2001, 0x2041 and then 0x40822041 in the first round; the byte
// taken is bits 32 to 39, so the first character is 0.
std::string pseudo_random(size_t n, uint64_t seed)
{
    std::string s;
    for (size_t i = 0; i < n; i++) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        s += static_cast<char>(seed >> 32);
    }
    return s;
}

// The length is passed explicitly because keys, points and blocks may hold zero bytes, which a
// C-string conversion would take for the end.
str from_bytes(const std::string& s)
{
    return str_from_bytes(s.data(), static_cast<int64_t>(s.size()));
}

// The pointer refers into s and owns nothing: the string must outlive the call that reads it and
// must not be changed meanwhile.
const unsigned char* bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Different seeds keep key, salt, payload and authentication key distinct. Both rows of a pair
// read these same constants.
const std::string key16 = pseudo_random(16, 1);
const std::string salt14 = pseudo_random(14, 2);
const std::string payload = pseudo_random(packet_bytes, 3);
const std::string auth_key = pseudo_random(20, 4);

// --- AES-128-CTR per packet -------------------------------------------------------
// Per packet the counter block is set from the salt, the SSRC and the
// packet index (RFC 3711 4.1.1), then the payload is encrypted.

void OursAes128CtrPacket(benchmark::State& state)
{
    srtp_cipher c;
    srtp_cipher_init(c);
    // Keying happens before the loop, so the figure holds only the work per packet, as in the
    // OpenSSL row.
    srtp_set_master_key(c, from_bytes(key16), from_bytes(salt14));
    str data = str_from_bytes(payload.data(), packet_bytes);
    uint64_t index = 0;
    for (auto _ : state) {
        // The block has to be rebuilt from the salt for each packet: the index is XORed in place
        // below, so without the copy the earlier indexes would pile up in it. Bytes 14 and 15
        // start at 0 and count the 16-byte blocks within the packet; 172 bytes need 11 of them.
        memcpy(c.counter_block, salt14.data(), 14);
        c.counter_block[14] = 0;
        c.counter_block[15] = 0;
        // Spreads the low 48 bits of the index over bytes 8 to 13, highest byte first. Index 258
        // (0x0102) changes byte 12 by 1 and byte 13 by 2.
        for (int i = 0; i < 6; i++)
            c.counter_block[8 + i] ^= static_cast<uint8_t>(index >> (8 * (5 - i)));
        index++;
        // The result is a new str in each round, so making and releasing it is part of our time;
        // the OpenSSL row writes into one buffer that it keeps.
        str out = aes_ctr_crypt(c, data);
        // Makes the compiler treat the result as used; otherwise it could drop work whose output
        // nobody reads.
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * packet_bytes);
    srtp_cipher_destroy(c);
}
BENCHMARK(OursAes128CtrPacket);

void OpensslAes128CtrPacket(benchmark::State& state)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Cipher and key are fixed here without an IV. The call in the loop passes null for both and
    // thus changes only the IV, which keeps the key schedule out of the timing.
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, bytes(key16), nullptr);
    unsigned char iv[16];
    std::string out(packet_bytes, '\0');
    uint64_t index = 0;
    for (auto _ : state) {
        memcpy(iv, salt14.data(), 14);
        iv[14] = 0;
        iv[15] = 0;
        for (int i = 0; i < 6; i++)
            iv[8 + i] ^= static_cast<uint8_t>(index >> (8 * (5 - i)));
        index++;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
        int n = 0;
        // CTR is a stream mode: 172 bytes in give 172 bytes out with no padding, so no final call
        // is needed.
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n, bytes(payload),
                          packet_bytes);
        benchmark::DoNotOptimize(n);
        // The output goes to memory that is not read afterwards; the clobber makes the compiler
        // assume it is, so the stores stay.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * packet_bytes);
    EVP_CIPHER_CTX_free(ctx);
}
BENCHMARK(OpensslAes128CtrPacket);

// --- HMAC-SHA1 per packet, keyed once -----------------------------------------------

void OursHmacSha1Packet(benchmark::State& state)
{
    hmac_key k;
    // The key is prepared once. Each packet then starts a fresh context from k, the counterpart of
    // the null-key restart in the OpenSSL row.
    hmac_key_set(k, HMAC_SHA1, auth_key.data(), 20);
    // HMAC-SHA1 fills 20 of these bytes.
    uint8_t mac[32];
    for (auto _ : state) {
        hmac_context ctx;
        hmac_begin(ctx, k);
        hmac_update(ctx, payload.data(), packet_bytes);
        hmac_finish(ctx, mac);
        benchmark::DoNotOptimize(mac);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * packet_bytes);
}
BENCHMARK(OursHmacSha1Packet);

void OpensslHmacSha1Packet(benchmark::State& state)
{
    HMAC_CTX* ctx = HMAC_CTX_new();
    // This call does the keying, outside the timing; the hash function and the key stay in ctx for
    // the loop.
    HMAC_Init_ex(ctx, auth_key.data(), 20, EVP_sha1(), nullptr);
    unsigned char mac[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        // A null key keeps the key of the first call: only the pads' states
        // are copied back.
        HMAC_Init_ex(ctx, nullptr, 0, nullptr, nullptr);
        HMAC_Update(ctx, bytes(payload), packet_bytes);
        unsigned int n = 0;
        HMAC_Final(ctx, mac, &n);
        benchmark::DoNotOptimize(mac);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * packet_bytes);
    HMAC_CTX_free(ctx);
}
BENCHMARK(OpensslHmacSha1Packet);

// --- digests --------------------------------------------------------------------------
// Argument: 0 SHA-1, 1 SHA-256; the second the message length.

void OursDigest(benchmark::State& state)
{
    int algo = static_cast<int>(state.range(0));
    int length = static_cast<int>(state.range(1));
    // Seed 5 is used in the OpenSSL row too, so both hash the same message. It is built before the
    // loop and its cost is not counted.
    str data = from_bytes(pseudo_random(static_cast<size_t>(length), 5));
    for (auto _ : state) {
        str d = algo == 0 ? sha1(data) : sha256(data);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}
// Two algorithms times two lengths make four rows; OursDigest/1/64, for example, is SHA-256 over
// 64 bytes. The OpenSSL row must keep the same lists, or its rows find no partner.
BENCHMARK(OursDigest)->ArgsProduct({ { 0, 1 }, { 64, 16384 } });

void OpensslDigest(benchmark::State& state)
{
    int algo = static_cast<int>(state.range(0));
    int length = static_cast<int>(state.range(1));
    std::string data = pseudo_random(static_cast<size_t>(length), 5);
    // The digest fetched once and one context reused, so a short message
    // pays no look-up of the algorithm.
    EVP_MD* md = EVP_MD_fetch(nullptr, algo == 0 ? "SHA1" : "SHA256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        unsigned int n = 0;
        // Finishing a digest ends its use of the context, so each message needs this restart
        // before new data may be added.
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, out, &n);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}
BENCHMARK(OpensslDigest)->ArgsProduct({ { 0, 1 }, { 64, 16384 } });

// --- AEAD: one 16 KiB TLS record with its 13-byte AAD ------------------------------------
// Argument 0 AES-128-GCM, 1 AES-256-GCM, 2 ChaCha20-Poly1305, as `openssl
// speed -evp` measures them.

void OursAeadRecord(benchmark::State& state)
{
    // The position in this table is the benchmark argument. It must list the algorithms in the
    // same order as the names in the OpenSSL row, or the pairs would compare different ciphers.
    static const uint32_t kinds[] = { AEAD_AES_128_GCM, AEAD_AES_256_GCM, AEAD_CHACHA20_POLY1305 };
    const uint32_t kind = kinds[state.range(0)];
    aead_context ctx;
    // The key length follows the algorithm: 16 bytes for AES-128, 32 for AES-256 and ChaCha20.
    // Seed 7 gives the OpenSSL row the same key.
    const std::string key = pseudo_random(size_t(aead_key_length(kind)), 7);
    aead_set_key_bytes(ctx, kind, reinterpret_cast<const uint8_t*>(key.data()), int(key.size()));
    const std::string data = pseudo_random(16384, 8);
    // Room for the ciphertext, as long as the plaintext, and the 16-byte tag behind it: 16384 + 16
    // = 16400 bytes.
    std::vector<uint8_t> out(data.size() + 16);
    uint8_t nonce[12] = {}, aad[13] = {};
    for (auto _ : state) {
        aead_seal_bytes(ctx, nonce, 12, aad, 13, reinterpret_cast<const uint8_t*>(data.data()),
                        data.size(), out.data());
        // The nonce differs from that of the round before, so no seal just repeats the last one.
        // The OpenSSL row steps its nonce in the same way.
        nonce[11]++;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16384);
}
BENCHMARK(OursAeadRecord)->DenseRange(0, 2);

void OpensslAeadRecord(benchmark::State& state)
{
    static const char* names[] = { "AES-128-GCM", "AES-256-GCM", "ChaCha20-Poly1305" };
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, names[state.range(0)], nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const std::string key = pseudo_random(size_t(EVP_CIPHER_get_key_length(cipher)), 7);
    const std::string data = pseudo_random(16384, 8);
    std::vector<uint8_t> out(data.size() + 16);
    uint8_t nonce[12] = {}, aad[13] = {}, tag[16];
    // Sets cipher and key only. The nonce follows per record in the loop, so the key set-up is not
    // timed, just as in our row.
    EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const uint8_t*>(key.data()), nullptr);
    for (auto _ : state) {
        int n = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
        // A null output pointer marks the 13 bytes as additional data: they enter the tag but
        // produce no ciphertext. They have to come before the plaintext.
        EVP_EncryptUpdate(ctx, nullptr, &n, aad, 13);
        EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const uint8_t*>(data.data()),
                          int(data.size()));
        // For these ciphers the final call adds no ciphertext, but it completes the tag, so the
        // tag can be read only after it. At this point n is the 16384 bytes written by the update.
        EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
        nonce[11]++;
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16384);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}
BENCHMARK(OpensslAeadRecord)->DenseRange(0, 2);

// X25519, our key shares' group.
void OursX25519(benchmark::State& state)
{
    const std::string scalar = pseudo_random(32, 9);
    // The u-coordinate is little-endian, so this is the number 9, the curve's standard base point,
    // with the other 31 bytes zero.
    uint8_t u[32] = { 9 }, out[32];
    for (auto _ : state) {
        x25519(reinterpret_cast<const uint8_t*>(scalar.data()), u, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(OursX25519);

void OpensslX25519(benchmark::State& state)
{
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    EVP_PKEY *mine = nullptr, *peer = nullptr;
    EVP_PKEY_keygen_init(kctx);
    // One generation context makes both key pairs. Key generation and the set-up of the derivation
    // lie before the loop; only the derivation itself is timed.
    EVP_PKEY_keygen(kctx, &mine);
    EVP_PKEY_keygen(kctx, &peer);
    EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new(mine, nullptr);
    EVP_PKEY_derive_init(dctx);
    EVP_PKEY_derive_set_peer(dctx, peer);
    uint8_t out[32];
    for (auto _ : state) {
        // The length goes in as the buffer's size and comes back as the bytes written, so it is
        // set afresh in each round.
        size_t n = sizeof out;
        EVP_PKEY_derive(dctx, out, &n);
        benchmark::DoNotOptimize(out);
    }
    EVP_PKEY_CTX_free(dctx);
    EVP_PKEY_CTX_free(kctx);
    EVP_PKEY_free(mine);
    EVP_PKEY_free(peer);
}
BENCHMARK(OpensslX25519);

// --- P-256 ----------------------------------------------------------------------------

struct ec_keys {
    EVP_PKEY* ours_key = nullptr; // signer, and our side of the exchange
    EVP_PKEY* peer = nullptr;     // the other side
    std::string scalar;           // 32 bytes of ours_key
    std::string point;            // 65 bytes of ours_key
    std::string peer_point;       // 65 bytes of peer
};

// Writes b big-endian, padded on the left with zeros to exactly length bytes: 256 with length 4
// gives 00 00 01 00. The number must fit in length bytes. P-256 scalars need the padding, since
// one that happens to be small would otherwise come out shorter than 32 bytes.
std::string bn_bytes(const BIGNUM* b, int length)
{
    std::string s(static_cast<size_t>(length), '\0');
    BN_bn2binpad(b, reinterpret_cast<unsigned char*>(s.data()), length);
    return s;
}

// The public key in uncompressed form: one format byte and two 32-byte coordinates, 65 bytes in
// all, which is exactly the buffer's size.
std::string ec_point_of(EVP_PKEY* key)
{
    unsigned char buf[65];
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &n);
    return std::string(reinterpret_cast<char*>(buf), n);
}

// The keys are generated at the first call and kept until the process ends, so the P-256 rows of
// one run share them, while another run gets new ones. The EVP_PKEY pointers belong to this
// object; the rows free their contexts but not the keys.
const ec_keys& p256_keys()
{
    static const ec_keys k = [] {
        ec_keys e;
        e.ours_key = EVP_EC_gen("P-256");
        e.peer = EVP_EC_gen("P-256");
        // Must start as null: OpenSSL then allocates the number itself, and it is freed below once
        // its bytes are copied out.
        BIGNUM* d = nullptr;
        EVP_PKEY_get_bn_param(e.ours_key, OSSL_PKEY_PARAM_PRIV_KEY, &d);
        e.scalar = bn_bytes(d, 32);
        BN_free(d);
        e.point = ec_point_of(e.ours_key);
        e.peer_point = ec_point_of(e.peer);
        return e;
    }();
    return k;
}

void OursEcdhP256(benchmark::State& state)
{
    const ec_keys& e = p256_keys();
    key_pair k;
    key_pair_init(k);
    p256_curve_load(k.curve);
    // The private scalar of the OpenSSL key is put in directly instead of generating one, so both
    // rows multiply the same peer point by the same scalar.
    k.ephemeral_scalar = bigint_from_bytes(from_bytes(e.scalar));
    str peer = from_bytes(e.peer_point);
    for (auto _ : state) {
        str secret = ecdh_shared_secret(k, peer);
        benchmark::DoNotOptimize(secret);
    }
    key_pair_destroy(k);
}
BENCHMARK(OursEcdhP256);

void OpensslEcdhP256(benchmark::State& state)
{
    const ec_keys& e = p256_keys();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(e.ours_key, nullptr);
    EVP_PKEY_derive_init(ctx);
    // The peer can be set only after the derivation is initialised. Both steps are done once, and
    // the loop repeats the derivation on this one context.
    EVP_PKEY_derive_set_peer(ctx, e.peer);
    unsigned char secret[32];
    for (auto _ : state) {
        size_t n = sizeof secret;
        EVP_PKEY_derive(ctx, secret, &n);
        benchmark::DoNotOptimize(secret);
        benchmark::ClobberMemory();
    }
    EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(OpensslEcdhP256);

// Stands for an already hashed message. The sign and verify rows take it as it is, so they time
// the curve arithmetic without a SHA-256 pass.
const std::string digest32 = pseudo_random(32, 6);

void OursEcdsaSignP256(benchmark::State& state)
{
    const ec_keys& e = p256_keys();
    key_pair k;
    key_pair_init(k);
    p256_curve_load(k.curve);
    // Signing reads signing_scalar, whereas the ECDH row fills ephemeral_scalar; both hold the
    // same private number here.
    k.signing_scalar = bigint_from_bytes(from_bytes(e.scalar));
    str digest = from_bytes(digest32);
    for (auto _ : state) {
        str sig = ecdsa_sign(k, digest);
        benchmark::DoNotOptimize(sig);
    }
    key_pair_destroy(k);
}
BENCHMARK(OursEcdsaSignP256);

void OpensslEcdsaSignP256(benchmark::State& state)
{
    const ec_keys& e = p256_keys();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(e.ours_key, nullptr);
    EVP_PKEY_sign_init(ctx);
    // A DER signature on P-256 has at most 72 bytes: two integers of up to 33 bytes with 2 bytes
    // of header each, and 2 for the sequence.
    unsigned char sig[80];
    for (auto _ : state) {
        size_t n = sizeof sig;
        EVP_PKEY_sign(ctx, sig, &n, bytes(digest32), 32);
        benchmark::DoNotOptimize(sig);
        benchmark::ClobberMemory();
    }
    EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(OpensslEcdsaSignP256);

// Signs digest32 with ours_key and cuts the result to its real length, which varies with the DER
// encoding. ECDSA uses a new random number per signature, so the two verify rows check different
// but equally valid signatures.
std::string openssl_p256_signature()
{
    const ec_keys& e = p256_keys();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(e.ours_key, nullptr);
    EVP_PKEY_sign_init(ctx);
    unsigned char sig[80];
    size_t n = sizeof sig;
    EVP_PKEY_sign(ctx, sig, &n, bytes(digest32), 32);
    EVP_PKEY_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), n);
}

void OursEcdsaVerifyP256(benchmark::State& state)
{
    const ec_keys& e = p256_keys();
    key_pair k;
    key_pair_init(k);
    str point = from_bytes(e.point);
    str digest = from_bytes(digest32);
    str sig = from_bytes(openssl_p256_signature());
    bool ok = true;
    for (auto _ : state) {
        // After a refusal the && skips further verifications. The rounds that follow would be
        // nearly empty, but the row is then reported as an error and not as a time.
        ok = ok && ecdsa_verify(k, point, digest, sig);
        benchmark::DoNotOptimize(ok);
    }
    if (!ok)
        state.SkipWithError("signature refused");
    key_pair_destroy(k);
}
BENCHMARK(OursEcdsaVerifyP256);

void OpensslEcdsaVerifyP256(benchmark::State& state)
{
    const ec_keys& e = p256_keys();
    std::string sig = openssl_p256_signature();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(e.ours_key, nullptr);
    EVP_PKEY_verify_init(ctx);
    int ok = 1;
    for (auto _ : state) {
        ok &= EVP_PKEY_verify(ctx, bytes(sig), sig.size(), bytes(digest32), 32);
        benchmark::DoNotOptimize(ok);
    }
    if (ok != 1)
        state.SkipWithError("signature refused");
    EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(OpensslEcdsaVerifyP256);

// --- RSA-2048 ---------------------------------------------------------------------------

struct rsa_keys {
    EVP_PKEY* key = nullptr;
    // The numbers as big-endian bytes without leading zeros, the form that our loaders and
    // BN_bin2bn are given.
    std::string n, e, d, p, q;
};

// Takes the number's own byte length as the width, so there is no padding: the usual public
// exponent 65537 becomes the three bytes 01 00 01.
std::string bn_param(EVP_PKEY* key, const char* name)
{
    BIGNUM* b = nullptr;
    EVP_PKEY_get_bn_param(key, name, &b);
    std::string s = bn_bytes(b, BN_num_bytes(b));
    BN_free(b);
    return s;
}

// Generated once at the first call, as a 2048-bit key is slow to make, and shared by the RSA and
// exponentiation rows. The key lives until the process ends and is not freed by them.
const rsa_keys& rsa2048()
{
    static const rsa_keys k = [] {
        rsa_keys r;
        r.key = EVP_RSA_gen(2048);
        r.n = bn_param(r.key, OSSL_PKEY_PARAM_RSA_N);
        r.e = bn_param(r.key, OSSL_PKEY_PARAM_RSA_E);
        r.d = bn_param(r.key, OSSL_PKEY_PARAM_RSA_D);
        r.p = bn_param(r.key, OSSL_PKEY_PARAM_RSA_FACTOR1);
        r.q = bn_param(r.key, OSSL_PKEY_PARAM_RSA_FACTOR2);
        return r;
    }();
    return k;
}

// A 256-byte block below n: the modulus with its top byte lowered.
std::string block_below_n()
{
    // Unpadded RSA needs a number below the modulus. A 2048-bit modulus has its top bit set, so
    // its first byte is at least 0x80 and can drop by one without a borrow. With 0xC3 lowered to
    // 0xC2 the block is smaller whatever the other bytes are, which leaves them free to be changed
    // by the XOR.
    std::string b = rsa2048().n;
    b[0] = static_cast<char>(static_cast<uint8_t>(b[0]) - 1);
    for (size_t i = 1; i < b.size(); i++)
        b[i] = static_cast<char>(b[i] ^ 0x5a);
    return b;
}

// Loads the full private key including both primes, in the order d, e, n, p, q. The caller gets
// the key by value and has to release it with private_key_destroy.
rsa_key our_rsa_key()
{
    const rsa_keys& k = rsa2048();
    rsa_key key;
    rsa_key_init(key);
    rsa_key_load(key, from_bytes(k.d), from_bytes(k.e), from_bytes(k.n), from_bytes(k.p),
                 from_bytes(k.q));
    return key;
}

void OursRsa2048Private(benchmark::State& state)
{
    rsa_key key = our_rsa_key();
    str block = from_bytes(block_below_n());
    bool ok = true;
    for (auto _ : state) {
        str m = rsa_private_op(key, block);
        // The operation has already run when this is checked, so each round does the full work
        // even after a failure. A result must be as long as the modulus, 256 bytes.
        ok = ok && string_length(m) == 256;
        benchmark::DoNotOptimize(m);
    }
    if (!ok)
        state.SkipWithError("no result");
    private_key_destroy(key);
}
BENCHMARK(OursRsa2048Private)->Unit(benchmark::kMicrosecond);

void OpensslRsa2048Private(benchmark::State& state)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsa2048().key, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    // Without padding a decryption is the bare private operation, the same work as rsa_private_op.
    // The input must then be exactly 256 bytes, which block_below_n provides. The padding can be
    // set only after the initialisation.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    std::string block = block_below_n();
    unsigned char out[256];
    for (auto _ : state) {
        size_t n = sizeof out;
        EVP_PKEY_decrypt(ctx, out, &n, bytes(block), block.size());
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(OpensslRsa2048Private)->Unit(benchmark::kMicrosecond);

void OursRsa2048Public(benchmark::State& state)
{
    const rsa_keys& k = rsa2048();
    rsa_key key;
    rsa_key_init(key);
    // Only e and n are loaded: the public operation needs neither d nor the primes.
    rsa_set_public_key(key, from_bytes(k.e), from_bytes(k.n));
    str block = from_bytes(block_below_n());
    for (auto _ : state) {
        str m = rsa_public_op(key, block);
        benchmark::DoNotOptimize(m);
    }
    private_key_destroy(key);
}
BENCHMARK(OursRsa2048Public)->Unit(benchmark::kMicrosecond);

void OpensslRsa2048Public(benchmark::State& state)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsa2048().key, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    std::string block = block_below_n();
    unsigned char out[256];
    for (auto _ : state) {
        size_t n = sizeof out;
        EVP_PKEY_encrypt(ctx, out, &n, bytes(block), block.size());
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(OpensslRsa2048Public)->Unit(benchmark::kMicrosecond);

// A full-size exponent modulo the 2048-bit modulus.
void OursModExp2048(benchmark::State& state)
{
    const rsa_keys& k = rsa2048();
    bigint n = bigint_from_bytes(from_bytes(k.n));
    bigint base = bigint_from_bytes(from_bytes(block_below_n()));
    // The private exponent serves as the full-size exponent. Only d and n go into the calculation,
    // so it cannot use the primes as the private operation can.
    bigint e = bigint_from_bytes(from_bytes(k.d));
    for (auto _ : state) {
        bigint r = bigint_mod_exp(base, e, n);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(OursModExp2048)->Unit(benchmark::kMicrosecond);

void OpensslModExp2048(benchmark::State& state)
{
    const rsa_keys& k = rsa2048();
    std::string block = block_below_n();
    BIGNUM* n = BN_bin2bn(bytes(k.n), static_cast<int>(k.n.size()), nullptr);
    BIGNUM* base = BN_bin2bn(bytes(block), static_cast<int>(block.size()), nullptr);
    BIGNUM* e = BN_bin2bn(bytes(k.d), static_cast<int>(k.d.size()), nullptr);
    BIGNUM* r = BN_new();
    // Holds scratch numbers that BN_mod_exp reuses from round to round, so they need not be
    // allocated anew each time.
    BN_CTX* ctx = BN_CTX_new();
    for (auto _ : state) {
        BN_mod_exp(r, base, e, n, ctx);
        benchmark::DoNotOptimize(r);
    }
    BN_CTX_free(ctx);
    BN_free(r);
    BN_free(e);
    BN_free(base);
    BN_free(n);
}
BENCHMARK(OpensslModExp2048)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Our own switch is taken out here because the benchmark library does not know it. The other
    // arguments keep their order, with the program name first. The switch takes effect before any
    // benchmark runs, so it covers the key set-up in the rows as well.
    std::vector<char*> args;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--ours-fallback") == 0)
            crypto_use_cpu_extensions(false);
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    // Initialize removes the flags it understands and lowers n accordingly, which is why it gets a
    // pointer to a copy of the count.
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
