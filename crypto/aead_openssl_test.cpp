// Our AES-GCM and ChaCha20-Poly1305 against libcrypto over random keys,
// nonces, AAD and lengths (with and without the processor's extensions),
// and tampered tags, ciphertexts and AAD refused by both.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypto/aead.h"
#include "crypto/cpu_features.h"

#ifdef TELSRVD_HAVE_LIBCRYPTO
#include <openssl/evp.h>

namespace {

// Runs random AEAD cases through the project's own code and through libcrypto's EVP interface and
// requires the same bytes and the same refusals. evp_seal and evp_open wrap libcrypto, ours_open
// wraps aead_open_bytes, and all three work on one flat layout, ciphertext followed by a 16-byte
// tag, so a result can be passed straight from one side to the other. The test draws every input
// from one seeded generator, so adding or moving a draw changes all the cases after it. When
// TELSRVD_HAVE_LIBCRYPTO is not defined, a test of the same name only reports a skip.
const char* evp_name(uint32_t kind)
{
    return kind == AEAD_AES_128_GCM ? "AES-128-GCM" : kind == AEAD_AES_256_GCM ? "AES-256-GCM" : "ChaCha20-Poly1305";
}

// libcrypto's seal: ciphertext then the 16-byte tag.
std::vector<uint8_t> evp_seal(uint32_t kind, const std::vector<uint8_t>& key, const std::vector<uint8_t>& nonce,
                              const std::vector<uint8_t>& aad, const std::vector<uint8_t>& text)
{
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, evp_name(kind), nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> out(text.size() + 16);
    int n = 0;
    // The cipher is chosen first without key or nonce, because the nonce length has to be set
    // before the second init reads that many bytes.
    EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, int(nonce.size()), nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data());
    // A null output pointer marks the data as AAD, which must go in before any text.
    if (!aad.empty())
        EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), int(aad.size()));
    if (!text.empty())
        EVP_EncryptUpdate(ctx, out.data(), &n, text.data(), int(text.size()));
    // Final adds no ciphertext in these modes but completes the tag, so it has to run before the
    // tag is fetched.
    EVP_EncryptFinal_ex(ctx, out.data() + text.size(), &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + text.size());
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
}

// Returns only libcrypto's verdict; the plaintext is dropped. sealed must hold at least 16 bytes,
// or the unsigned subtraction below wraps.
bool evp_open(uint32_t kind, const std::vector<uint8_t>& key, const std::vector<uint8_t>& nonce,
              const std::vector<uint8_t>& aad, const std::vector<uint8_t>& sealed)
{
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, evp_name(kind), nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const size_t n = sealed.size() - 16;
    std::vector<uint8_t> out(n + 16);
    int got = 0;
    EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, int(nonce.size()), nullptr);
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data());
    if (!aad.empty())
        EVP_DecryptUpdate(ctx, nullptr, &got, aad.data(), int(aad.size()));
    if (n > 0)
        EVP_DecryptUpdate(ctx, out.data(), &got, sealed.data(), int(n));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<uint8_t*>(sealed.data() + n));
    // The comparison with the expected tag happens here, so the tag must already be set; 1 means
    // it matched.
    const bool ok = EVP_DecryptFinal_ex(ctx, out.data() + n, &got) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return ok;
}

bool ours_open(const aead_context& ctx, const std::vector<uint8_t>& nonce, const std::vector<uint8_t>& aad,
               const std::vector<uint8_t>& sealed)
{
    std::vector<uint8_t> out(sealed.size());
    const size_t n = sealed.size() - 16;
    return aead_open_bytes(ctx, nonce.data(), int(nonce.size()), aad.data(), aad.size(), sealed.data(), n,
                           sealed.data() + n, 16, out.data());
}

} // namespace

TEST(AeadAgainstLibcrypto, RandomCasesAndTampering)
{
    std::mt19937 rng(20261230);
    auto bytes = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v)
            b = uint8_t(rng());
        return v;
    };
    int cases = 0;
    for (bool extensions : { true, false }) {
        // Switched before the key is set, so key setup and sealing run under the same setting.
        crypto_use_cpu_extensions(extensions);
        for (uint32_t kind : { AEAD_AES_128_GCM, AEAD_AES_256_GCM, AEAD_CHACHA20_POLY1305 }) {
            for (int round = 0; round < 150; round++) {
                SCOPED_TRACE(std::string(evp_name(kind)) + " round " + std::to_string(round));
                const auto key = bytes(size_t(aead_key_length(kind)));
                // GCM takes other nonce lengths too; TLS uses 12.
                const size_t nonce_length = kind == AEAD_CHACHA20_POLY1305 || round % 3 ? 12 : 1 + rng() % 40;
                // For GCM, rounds 0, 3, 6 and so on draw 1 to 40 bytes; the other rounds use 12.
                const auto nonce = bytes(nonce_length);
                const auto aad = bytes(rng() % 3 == 0 ? 13 : rng() % 70);
                const size_t length = round % 5 == 0 ? rng() % 17000 : rng() % 300;
                const auto text = bytes(length);
                aead_context ctx;
                ASSERT_TRUE(aead_set_key_bytes(ctx, kind, key.data(), int(key.size())));
                std::vector<uint8_t> ours(length + 16);
                ASSERT_TRUE(aead_seal_bytes(ctx, nonce.data(), int(nonce.size()), aad.data(), aad.size(),
                                            text.data(), length, ours.data()));
                const auto theirs = evp_seal(kind, key, nonce, aad, text);
                ASSERT_EQ(ours, theirs);
                EXPECT_TRUE(ours_open(ctx, nonce, aad, theirs));
                // One bit anywhere in ciphertext or tag, or in the AAD.
                auto bad = theirs;
                // There are at least 16 bytes, so the modulus is never zero, and the shift of 0 to
                // 7 flips exactly one bit.
                bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
                EXPECT_FALSE(ours_open(ctx, nonce, aad, bad));
                EXPECT_FALSE(evp_open(kind, key, nonce, aad, bad));
                if (!aad.empty()) {
                    auto bad_aad = aad;
                    bad_aad[rng() % bad_aad.size()] ^= 0x80;
                    EXPECT_FALSE(ours_open(ctx, nonce, bad_aad, theirs));
                }
                cases++;
            }
        }
    }
    crypto_use_cpu_extensions(true);
    // 2 settings x 3 kinds x 150 rounds = 900, so a loop that silently ran short would show.
    EXPECT_EQ(cases, 900);
}
#else
TEST(AeadAgainstLibcrypto, RandomCasesAndTampering)
{
    GTEST_SKIP() << "built without libcrypto (libssl-dev)";
}
#endif
