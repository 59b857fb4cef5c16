// The SRTP counter-mode cipher against RFC 3711 appendix B and SP 800-38A
// F.5.1, its block counter and per-call keystream rules, and pseudo-random
// data against the openssl command line.
#include "crypto/aes_ctr.h"

#include <gtest/gtest.h>

#include "crypto/cpu_features.h"

#include <fstream>
#include <string>

#include "core/shell_test_util.h"
#include "core/test_util.h"

namespace {

str hex(const char* h)
{
    return from_std(from_hex(h));
}

std::string hex_of(const str& s)
{
    return to_hex(to_std(s));
}

std::string counter_of(const srtp_cipher& c)
{
    return to_hex(std::string(reinterpret_cast<const char*>(c.counter_block), 16));
}

srtp_cipher keyed(const char* key_hex, const char* salt_hex)
{
    srtp_cipher c;
    srtp_cipher_init(c);
    srtp_set_master_key(c, hex(key_hex), hex(salt_hex));
    return c;
}

// RFC 3711 B.2: the session key and salt there, keystream per counter.
TEST(AesCtr, ReproducesRfc3711KeystreamVectors)
{
    // The processor extensions, then the fallback code on the same rows.
    for (bool extensions : { true, false }) {
        SCOPED_TRACE(extensions ? "processor extensions" : "fallback");
        crypto_use_cpu_extensions(extensions);
        static const struct { int counter; const char* keystream; } rows[] = {
            { 0x0000, "e03ead0935c95e80e166b16dd92b4eb4" },
            { 0x0001, "d23513162b02d0f72a43a2fe4a5f97ab" },
            { 0x0002, "41e95b3bb0a2e8dd477901e4fca894c0" },
            { 0xfeff, "ec8cdf7398607cb0f2d21675ea9ea1e4" },
            { 0xff00, "362b7c3c6773516318a077d7fc5073ae" },
            { 0xff01, "6a2cc3787889374fbeb4c81b17ba6c44" },
        };
        for (const auto& r : rows) {
            SCOPED_TRACE(r.counter);
            srtp_cipher c = keyed("2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfd");
            c.counter_block[14] = static_cast<uint8_t>(r.counter >> 8);
            c.counter_block[15] = static_cast<uint8_t>(r.counter);
            EXPECT_EQ(hex_of(aes_ctr_crypt(c, str_fill_byte(0, 16))), r.keystream);
            srtp_cipher_destroy(c);
        }
        // One call over the three blocks from 0xfeff runs the counter through
        // the carry into byte 14.
        srtp_cipher c = keyed("2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfd");
        c.counter_block[14] = 0xfe;
        c.counter_block[15] = 0xff;
        EXPECT_EQ(hex_of(aes_ctr_crypt(c, str_fill_byte(0, 48))),
                  "ec8cdf7398607cb0f2d21675ea9ea1e4362b7c3c6773516318a077d7fc5073ae"
                  "6a2cc3787889374fbeb4c81b17ba6c44");
        EXPECT_EQ(counter_of(c), "f0f1f2f3f4f5f6f7f8f9fafbfcfdff02");
        srtp_cipher_destroy(c);
    }
    crypto_use_cpu_extensions(true);
}

// SP 800-38A F.5.1 and F.5.2: the counter block starts at ...fdfeff, so the
// four blocks also cross the carry from byte 15 into byte 14.
TEST(AesCtr, ReproducesSp80038aCtrVectors)
{
    // The processor extensions, then the fallback code on the same rows.
    for (bool extensions : { true, false }) {
        SCOPED_TRACE(extensions ? "processor extensions" : "fallback");
        crypto_use_cpu_extensions(extensions);
        const char* plain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
        const char* cipher_text = "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
                                  "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee";
        for (int decrypt = 0; decrypt < 2; decrypt++) {
            SCOPED_TRACE(decrypt);
            srtp_cipher c = keyed("2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfd");
            c.counter_block[14] = 0xfe;
            c.counter_block[15] = 0xff;
            EXPECT_EQ(hex_of(aes_ctr_crypt(c, hex(decrypt ? cipher_text : plain))),
                      decrypt ? plain : cipher_text);
            srtp_cipher_destroy(c);
        }
    }
    crypto_use_cpu_extensions(true);
}

// RFC 3711 B.3, and the record the SRTP context is left with.
TEST(AesCtr, DerivesRfc3711SessionKeys)
{
    // The processor extensions, then the fallback code on the same rows.
    for (bool extensions : { true, false }) {
        SCOPED_TRACE(extensions ? "processor extensions" : "fallback");
        crypto_use_cpu_extensions(extensions);
        str master_key = hex("e1f97a0d3e018be0d64fa32c06de4139");
        str master_salt = hex("0ec675ad498afeebb6960b3aabe6");
        srtp_cipher c;
        srtp_cipher_init(c);
        srtp_set_master_key(c, master_key, master_salt);
        srtp_derive_keys(c, master_salt);
        EXPECT_EQ(hex_of(c.session_key), "c61e7a93744f39ee10734afe3ff7a087");
        ASSERT_EQ(string_length(c.session_salt), 16);
        EXPECT_EQ(hex_of(substr(c.session_salt, 0, 14)), "30cbbc08863d8c85d49db34a9ae1");
        EXPECT_EQ(hex_of(c.session_auth_key), "cebe321f6ff7716b6fd4ab49af256a156d38baa4");
        // Now keyed with the session key and salt.
        EXPECT_EQ(hex_of(c.key), "c61e7a93744f39ee10734afe3ff7a087");
        EXPECT_TRUE(equals(c.salt, c.session_salt));
        EXPECT_EQ(counter_of(c), "30cbbc08863d8c85d49db34a9ae10000");
        EXPECT_EQ(c.keystream_left, 0);
        srtp_cipher fresh = keyed("c61e7a93744f39ee10734afe3ff7a087", "30cbbc08863d8c85d49db34a9ae1");
        str payload = str_from_cstr("an RTP payload of some length");
        EXPECT_EQ(hex_of(aes_ctr_crypt(c, payload)), hex_of(aes_ctr_crypt(fresh, payload)));
        srtp_cipher_destroy(fresh);
        srtp_cipher_destroy(c);
    }
    crypto_use_cpu_extensions(true);
}

// An AES-128-CTR stream from openssl; "" when the command failed.
std::string openssl_ctr(const std::string& key, const std::string& iv, const std::string& data)
{
    {
        std::ofstream f("ctr_in.bin", std::ios::binary);
        f << data;
    }
    if (!run_ok("openssl enc -aes-128-ctr -nosalt -K " + to_hex(key) + " -iv " + to_hex(iv) +
                " -in ctr_in.bin -out ctr_out.bin"))
        return "";
    return read_whole("ctr_out.bin");
}

// The SRTCP labels have no published vector: each derived value must be the
// plain counter-mode keystream of the master key at IV (salt ^ label) << 16.
TEST(AesCtr, DerivesSrtcpKeysLikeOpensslCounterMode)
{
    if (!have_openssl())
        GTEST_SKIP() << "no openssl command";
    std::string key = pseudo_random(16, 11);
    std::string salt = pseudo_random(14, 12);
    srtp_cipher c;
    srtp_cipher_init(c);
    srtp_set_master_key(c, from_std(key), from_std(salt));
    srtcp_derive_keys(c, from_std(salt));
    static const struct { int label; int length; str srtp_cipher::*field; } rows[] = {
        { 3, 16, &srtp_cipher::session_key },
        { 4, 20, &srtp_cipher::session_auth_key },
        { 5, 16, &srtp_cipher::session_salt },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        std::string iv = salt + std::string(2, '\0');
        iv[7] = static_cast<char>(iv[7] ^ r.label);
        std::string want = openssl_ctr(key, iv, std::string(static_cast<size_t>(r.length), '\0'));
        ASSERT_EQ(want.size(), static_cast<size_t>(r.length));
        EXPECT_EQ(hex_of(c.*r.field), to_hex(want));
    }
    srtp_cipher_destroy(c);
}

// Pseudo-random keys, salts and lengths; the block counter starts at 0 and
// stays far from wrapping, where openssl's 128-bit counter would differ.
TEST(AesCtr, MatchesOpensslOnPseudoRandomData)
{
    // The processor extensions, then the fallback code on the same rows.
    for (bool extensions : { true, false }) {
        SCOPED_TRACE(extensions ? "processor extensions" : "fallback");
        crypto_use_cpu_extensions(extensions);
        if (!have_openssl())
            GTEST_SKIP() << "no openssl command";
        static const int lengths[] = { 1, 15, 16, 17, 160, 1000, 4099 };
        uint64_t seed = 100;
        for (int length : lengths) {
            SCOPED_TRACE(length);
            std::string key = pseudo_random(16, seed++);
            std::string salt = pseudo_random(14, seed++);
            std::string data = pseudo_random(static_cast<size_t>(length), seed++);
            srtp_cipher c;
            srtp_cipher_init(c);
            srtp_set_master_key(c, from_std(key), from_std(salt));
            std::string want = openssl_ctr(key, salt + std::string(2, '\0'), data);
            ASSERT_EQ(want.size(), data.size());
            EXPECT_EQ(to_hex(to_std(aes_ctr_crypt(c, from_std(data)))), to_hex(want));
            srtp_cipher_destroy(c);
        }
    }
    crypto_use_cpu_extensions(true);
}

TEST(AesCtr, DropsTheRestOfABlockAtTheEndOfEachCall)
{
    srtp_cipher c = keyed("2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfd");
    str first = aes_ctr_crypt(c, str_fill_byte(0, 10));
    EXPECT_EQ(counter_of(c), "f0f1f2f3f4f5f6f7f8f9fafbfcfd0001");
    str second = aes_ctr_crypt(c, str_fill_byte(0, 10));
    EXPECT_EQ(hex_of(first), "e03ead0935c95e80e166");
    EXPECT_EQ(hex_of(second), "d23513162b02d0f72a43");
    EXPECT_EQ(c.keystream_left, 0);
    EXPECT_EQ(counter_of(c), "f0f1f2f3f4f5f6f7f8f9fafbfcfd0002");

    // Nothing to encrypt: nothing returned, no block used.
    EXPECT_TRUE(string_is_empty(aes_ctr_crypt(c, empty_str)));
    EXPECT_EQ(counter_of(c), "f0f1f2f3f4f5f6f7f8f9fafbfcfd0002");
    srtp_cipher_destroy(c);
}

// The carry from byte 15 goes into byte 14, and byte 14 wraps on its own:
// the packet index in bytes 8..13 is never touched.
TEST(AesCtr, IncrementsOnlyTheSixteenBitBlockCounter)
{
    // The processor extensions, then the fallback code on the same rows.
    for (bool extensions : { true, false }) {
        SCOPED_TRACE(extensions ? "processor extensions" : "fallback");
        crypto_use_cpu_extensions(extensions);
        static const struct { int before; const char* after; } rows[] = {
            { 0x0000, "0001" }, { 0x00ff, "0100" }, { 0x01ff, "0200" }, { 0xffff, "0000" },
        };
        for (const auto& r : rows) {
            SCOPED_TRACE(r.before);
            srtp_cipher c = keyed("000102030405060708090a0b0c0d0e0f", "ffffffffffffffffffffffffffff");
            c.counter_block[14] = static_cast<uint8_t>(r.before >> 8);
            c.counter_block[15] = static_cast<uint8_t>(r.before);
            aes_ctr_crypt(c, str_fill_byte(0, 1));
            EXPECT_EQ(counter_of(c), std::string(28, 'f') + r.after);
            srtp_cipher_destroy(c);
        }
        // Past ffff the keystream repeats that of counter 0000.
        srtp_cipher wrapped = keyed("000102030405060708090a0b0c0d0e0f", "ffffffffffffffffffffffffffff");
        wrapped.counter_block[14] = 0xff;
        wrapped.counter_block[15] = 0xff;
        str two = aes_ctr_crypt(wrapped, str_fill_byte(0, 32));
        srtp_cipher start = keyed("000102030405060708090a0b0c0d0e0f", "ffffffffffffffffffffffffffff");
        EXPECT_EQ(hex_of(substr(two, 16, 16)), hex_of(aes_ctr_crypt(start, str_fill_byte(0, 16))));
        srtp_cipher_destroy(start);
        srtp_cipher_destroy(wrapped);
    }
    crypto_use_cpu_extensions(true);
}

// Salts and keys of any length fill the counter block and key without
// reading past their ends.
TEST(AesCtr, TakesSaltsAndKeysOfAnyLength)
{
    static const struct { const char* salt; const char* counter; } rows[] = {
        { "0102030405060708090a0b0c0d0e", "0102030405060708090a0b0c0d0e0000" },
        { "0102030405060708090a0b0c0d0e0f10", "0102030405060708090a0b0c0d0e0000" },
        { "0102030405060708090a0b0c0d0e0f101112", "0102030405060708090a0b0c0d0e0000" },
        { "010203", "01020300000000000000000000000000" },
        { "", "00000000000000000000000000000000" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.salt);
        srtp_cipher c;
        srtp_cipher_init(c);
        c.keystream_left = 5;
        srtp_set_master_key(c, hex("2b7e151628aed2a6abf7158809cf4f3c"), hex(r.salt));
        EXPECT_EQ(counter_of(c), r.counter);
        EXPECT_EQ(hex_of(c.salt), r.salt);
        EXPECT_EQ(c.keystream_left, 0);
        srtp_cipher_destroy(c);
    }
    // A short key acts like one padded with zero bytes; a long one is cut.
    srtp_cipher short_key = keyed("2b7e15", "f0f1f2f3f4f5f6f7f8f9fafbfcfd");
    srtp_cipher padded = keyed("2b7e1500000000000000000000000000", "f0f1f2f3f4f5f6f7f8f9fafbfcfd");
    EXPECT_EQ(memcmp(short_key.round_keys, padded.round_keys, 176), 0);
    srtp_cipher long_key = keyed("2b7e151628aed2a6abf7158809cf4f3c0102", "f0f1f2f3f4f5f6f7f8f9fafbfcfd");
    EXPECT_EQ(hex_of(aes_ctr_crypt(long_key, str_fill_byte(0, 16))),
              "e03ead0935c95e80e166b16dd92b4eb4");
    // Derivation from a salt too short to hold byte 7 still yields keys.
    srtp_derive_keys(short_key, hex("0102"));
    EXPECT_EQ(string_length(short_key.session_key), 16);
    EXPECT_EQ(string_length(short_key.session_auth_key), 20);
    srtp_cipher_destroy(long_key);
    srtp_cipher_destroy(padded);
    srtp_cipher_destroy(short_key);
}

// FIPS-197 A.1: the last round key of 2b7e1516...
TEST(AesCtr, ExpandsTheFips197Key)
{
    uint8_t key[16];
    memcpy(key, from_hex("2b7e151628aed2a6abf7158809cf4f3c").data(), 16);
    uint8_t round_keys[176];
    aes_expand_key(key, round_keys);
    EXPECT_EQ(to_hex(std::string(reinterpret_cast<const char*>(round_keys), 16)),
              "2b7e151628aed2a6abf7158809cf4f3c");
    EXPECT_EQ(to_hex(std::string(reinterpret_cast<const char*>(round_keys) + 16, 16)),
              "a0fafe1788542cb123a339392a6c7605");
    EXPECT_EQ(to_hex(std::string(reinterpret_cast<const char*>(round_keys) + 160, 16)),
              "d014f9a8c9ee2589e13f0cc8b6630ca6");
}

TEST(AesCtr, CopiesAndDestroysTheRecord)
{
    str master_salt = hex("0ec675ad498afeebb6960b3aabe6");
    srtp_cipher c = keyed("e1f97a0d3e018be0d64fa32c06de4139", "0ec675ad498afeebb6960b3aabe6");
    srtp_derive_keys(c, master_salt);
    srtp_cipher d;
    srtp_cipher_init(d);
    srtp_cipher_assign(d, c);
    EXPECT_EQ(hex_of(d.session_auth_key), hex_of(c.session_auth_key));
    EXPECT_EQ(hex_of(aes_ctr_crypt(d, str_fill_byte(0, 20))),
              hex_of(aes_ctr_crypt(c, str_fill_byte(0, 20))));
    srtp_cipher_destroy(d);
    EXPECT_TRUE(string_is_empty(d.session_key));
    EXPECT_EQ(counter_of(d), std::string(32, '0'));
    EXPECT_EQ(hex_of(c.session_key), "c61e7a93744f39ee10734afe3ff7a087");
    srtp_cipher_destroy(c);
}

} // namespace
