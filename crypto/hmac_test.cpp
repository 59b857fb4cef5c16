// HMAC against RFC 2202 and RFC 4231 and python3's hmac, the key-length
// rules, P_hash lengths and the TLS PRF built on it (against a published
// TLS 1.2 vector and openssl's TLS1-PRF), and the RFC 2617 digest response.
#include "crypto/hmac.h"

#include <gtest/gtest.h>

#include "crypto/cpu_features.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/hash.h"

namespace {

std::string hex_of(const str& s)
{
    return to_hex(to_std(s));
}

str hex(const std::string& h)
{
    return from_std(from_hex(h));
}

std::string repeat(char c, size_t n)
{
    return std::string(n, c);
}

std::string counting(int from, int to)
{
    std::string s;
    for (int i = from; i <= to; i++)
        s += static_cast<char>(i);
    return s;
}

const char* const larger_key = "Test Using Larger Than Block-Size Key - Hash Key First";
const char* const larger_both =
    "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
const char* const larger_4231 =
    "This is a test using a larger than block-size key and a larger than block-size data. "
    "The key needs to be hashed before being used by the HMAC algorithm.";

// Keys of any length whose bytes differ from position to position.
std::string stepped(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += static_cast<char>((i * 7 + 3) & 255);
    return s;
}

const char* const two_blocks =
    "Sixty-four or more bytes of data cross a block boundary of the inner hash: yes.";

TEST(Hmac, MeetsRfc2202AndRfc4231Vectors)
{
    // The processor extensions, then the fallback code on the same rows.
    for (bool extensions : { true, false }) {
        SCOPED_TRACE(extensions ? "processor extensions" : "fallback");
        crypto_use_cpu_extensions(extensions);
        // The truncation cases compare only the published prefix.
        struct row {
            const char* algo;
            std::string key;
            std::string data;
            const char* want;
        };
        const row rows[] = {
            { "md5", repeat(0x0b, 16), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d" },
            { "md5", "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738" },
            { "md5", repeat('\xaa', 16), repeat('\xdd', 50), "56be34521d144c88dbb8c733f0e8b3f6" },
            { "md5", counting(1, 25), repeat('\xcd', 50), "697eaf0aca3a3aea3a75164746ffaa79" },
            { "md5", repeat(0x0c, 16), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c" },
            { "md5", repeat('\xaa', 80), larger_key, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd" },
            { "md5", repeat('\xaa', 80), larger_both, "6f630fad67cda0ee1fb1f562db3aa53e" },
            { "sha1", repeat(0x0b, 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00" },
            { "sha1", "Jefe", "what do ya want for nothing?",
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" },
            { "sha1", repeat('\xaa', 20), repeat('\xdd', 50),
              "125d7342b9ac11cd91a39af48aa17b4f63f175d3" },
            { "sha1", counting(1, 25), repeat('\xcd', 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da" },
            { "sha1", repeat(0x0c, 20), "Test With Truncation",
              "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04" },
            { "sha1", repeat('\xaa', 80), larger_key, "aa4ae5e15272d00e95705637ce8a3b55ed402112" },
            { "sha1", repeat('\xaa', 80), larger_both, "e8e99d0f45237d786d6bbaa7965c7808bbff1a91" },
            { "sha256", repeat(0x0b, 20), "Hi There",
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
            { "sha256", "Jefe", "what do ya want for nothing?",
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
            { "sha256", repeat('\xaa', 20), repeat('\xdd', 50),
              "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe" },
            { "sha256", counting(1, 25), repeat('\xcd', 50),
              "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b" },
            { "sha256", repeat(0x0c, 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b" },
            { "sha256", repeat('\xaa', 131), larger_key,
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
            { "sha256", repeat('\xaa', 131), larger_4231,
              "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2" },
            // Keys of 0, 64 (used as they are) and 65 bytes (hashed first),
            // values from python3's hmac.
            { "md5", stepped(0), two_blocks, "54003093742ee92f40281822c249fb09" },
            { "md5", stepped(64), two_blocks, "e22f2487b7a2408a8e4cb70bbed9b7ff" },
            { "md5", stepped(65), two_blocks, "f21727e01e57ae1ed17612e05dc6eb0d" },
            { "sha1", stepped(0), two_blocks, "a1a813ed2736f01a60309f0eb0ff4cf16682b10f" },
            { "sha1", stepped(64), two_blocks, "e884f4ded866d21e0e8d43068bbd13cef0410a25" },
            { "sha1", stepped(65), two_blocks, "a0a4f182cabfef20893fe141eca7ba14fb9928dd" },
            { "sha256", stepped(0), two_blocks,
              "39f45e233bba6f9c875a7aa998304efa3c5cc59fc7b2992e675b3146f817f104" },
            { "sha256", stepped(64), two_blocks,
              "ffdb5aa4ad3c699a47b76bd682d1cdccadacbf995955df100e13292f11884b05" },
            { "sha256", stepped(65), two_blocks,
              "b4cfd79804ad92974e842ab799206df0672b90839c4dab4c07a1919e5560041d" },
        };
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(r.algo) + " " + r.want);
            str key = from_std(r.key);
            str data = from_std(r.data);
            std::string algo = r.algo;
            str mac = algo == "md5" ? hmac_md5(key, data)
                      : algo == "sha1" ? hmac_sha1(key, data)
                                       : hmac_sha256(key, data);
            EXPECT_EQ(hex_of(mac).substr(0, strlen(r.want)), r.want);
            EXPECT_EQ(string_length(mac), algo == "md5" ? 16 : algo == "sha1" ? 20 : 32);

            // The keyed record: keyed once, then two messages, the second
            // fed in pieces that cross the block boundaries.
            hmac_key k;
            hmac_key_set(k, algo == "md5" ? HMAC_MD5 : algo == "sha1" ? HMAC_SHA1 : HMAC_SHA256,
                         r.key.data(), static_cast<uint32_t>(r.key.size()));
            uint8_t out[32];
            int n = hmac_key_mac(k, r.data.data(), static_cast<uint32_t>(r.data.size()), out);
            EXPECT_EQ(n, string_length(mac));
            EXPECT_EQ(to_hex(std::string(reinterpret_cast<char*>(out), n)), hex_of(mac));
            hmac_context ctx;
            hmac_begin(ctx, k);
            for (size_t at = 0, step = 1; at < r.data.size(); at += step, step = step * 3 + 1)
                hmac_update(ctx, r.data.data() + at,
                            static_cast<uint32_t>(std::min(step, r.data.size() - at)));
            EXPECT_EQ(hmac_finish(ctx, out), n);
            EXPECT_EQ(to_hex(std::string(reinterpret_cast<char*>(out), n)), hex_of(mac));
        }
    }
    crypto_use_cpu_extensions(true);
}

// RFC 2104 2: a key of up to 64 bytes is zero-padded, a longer one is
// replaced by its digest, and exactly 64 bytes is used as it is.
TEST(Hmac, KeyLengthRules)
{
    str data = str_from_cstr("the data");
    struct variant {
        const char* name;
        str (*mac)(const str&, const str&);
        str (*hash)(const str&);
    };
    const variant variants[] = {
        { "md5", hmac_md5, md5 }, { "sha1", hmac_sha1, sha1 }, { "sha256", hmac_sha256, sha256 },
    };
    for (const variant& v : variants) {
        SCOPED_TRACE(v.name);
        for (size_t n : { 0, 1, 20, 63 }) {
            SCOPED_TRACE(n);
            std::string key = pseudo_random(n, 11);
            EXPECT_EQ(hex_of(v.mac(from_std(key), data)),
                      hex_of(v.mac(from_std(key + std::string(64 - n, '\0')), data)));
        }
        for (size_t n : { 65, 80, 131, 1000 }) {
            SCOPED_TRACE(n);
            str key = from_std(pseudo_random(n, 12));
            EXPECT_EQ(hex_of(v.mac(key, data)), hex_of(v.mac(v.hash(key), data)));
        }
        str key64 = from_std(pseudo_random(64, 13));
        EXPECT_NE(hex_of(v.mac(key64, data)), hex_of(v.mac(v.hash(key64), data)));
    }
}

TEST(Hmac, MatchesPythonOnPseudoRandomData)
{
    // The processor extensions, then the fallback code on the same rows.
    for (bool extensions : { true, false }) {
        SCOPED_TRACE(extensions ? "processor extensions" : "fallback");
        crypto_use_cpu_extensions(extensions);
        std::vector<std::pair<std::string, std::string>> cases;
        {
            std::ofstream file("hmac_inputs.txt");
            uint64_t seed = 77;
            for (size_t key_length : { 0, 1, 32, 63, 64, 65, 200 }) {
                for (size_t data_length : { 0, 1, 55, 56, 64, 119, 1000 }) {
                    std::string key = pseudo_random(key_length, seed++);
                    cases.emplace_back(key, pseudo_random(data_length, seed++));
                    // "-" stands for an empty field, which split() would lose.
                    std::string k = to_hex(cases.back().first);
                    std::string d = to_hex(cases.back().second);
                    file << (k.empty() ? "-" : k) << " " << (d.empty() ? "-" : d) << "\n";
                }
            }
        }
        std::string out = run_checked(
            "python3 -c '\n"
            "import hmac\n"
            "for line in open(\"hmac_inputs.txt\"):\n"
            "    k, d = [bytes.fromhex(f) if f != \"-\" else b\"\" for f in line.split()]\n"
            "    print(\" \".join(hmac.new(k, d, a).hexdigest() for a in (\"md5\", \"sha1\", \"sha256\")))\n"
            "' 2>/dev/null");
        if (out.empty())
            GTEST_SKIP() << "python3 is not available";
        std::vector<std::string> lines = lines_of(out);
        ASSERT_EQ(lines.size(), cases.size());
        for (size_t i = 0; i < cases.size(); i++) {
            SCOPED_TRACE("key " + std::to_string(cases[i].first.size()) + ", data " +
                         std::to_string(cases[i].second.size()));
            str k = from_std(cases[i].first);
            str d = from_std(cases[i].second);
            EXPECT_EQ(hex_of(hmac_md5(k, d)) + " " + hex_of(hmac_sha1(k, d)) + " " +
                          hex_of(hmac_sha256(k, d)),
                      lines[i]);
        }
    }
    crypto_use_cpu_extensions(true);
}

TEST(PHash, ReturnsWholeBlocks)
{
    str secret = str_from_cstr("secret");
    str seed = str_from_cstr("seed");
    static const struct {
        const char* algo;
        int wanted;
        int got;
    } rows[] = {
        { "sha256", 48, 64 }, { "sha256", 32, 32 }, { "sha256", 33, 64 }, { "sha256", 1, 32 },
        { "sha256", 0, 0 },   { "sha256", -7, 0 },  { "md5", 104, 112 },  { "md5", 16, 16 },
        { "md5", 0, 0 },      { "sha1", 20, 20 },   { "sha1", 21, 40 },   { "sha1", -1, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.algo) + " " + std::to_string(r.wanted));
        std::string algo = r.algo;
        str out = algo == "md5" ? p_hash_md5(secret, seed, r.wanted)
                  : algo == "sha1" ? p_hash_sha1(secret, seed, r.wanted)
                                   : p_hash_sha256(secret, seed, r.wanted);
        EXPECT_EQ(string_length(out), r.got);
    }
    // A longer output only adds blocks: the shorter one is its prefix.
    std::string long_out = hex_of(p_hash_sha1(secret, seed, 100));
    EXPECT_EQ(long_out.substr(0, 80), hex_of(p_hash_sha1(secret, seed, 40)));
}

// The TLS 1.2 PRF vector that circulated for RFC 5246 implementations:
// P_SHA256(secret, "test label" + seed), first 100 bytes.
TEST(PHash, MeetsTls12PrfVector)
{
    str secret = hex("9bbe436ba940f017b17652849a71db35");
    str seed = str_from_cstr("test label") + hex("a0ba9f936cda311827a6f796ffd5198c");
    str out = p_hash_sha256(secret, seed, 100);
    ASSERT_EQ(string_length(out), 128);
    EXPECT_EQ(hex_of(substr(out, 0, 100)),
              "e3f229ba727be17b8d122620557cd453c2aab21d07c3d495329b52d4e61edb5a"
              "6b301791e90d35c9c9a46b4e14baf9af0fa022f7077def17abfd3797c0564bab"
              "4fbc91666e9def9b97fce34f796789baa48082d122ee42c5a72e5a5110fff701"
              "87347b66");
}

// The TLS 1.0 PRF: P_MD5 over the first half of the secret XOR P_SHA1 over
// the second half (the halves share the middle byte of an odd secret),
// against openssl's own TLS1-PRF; the TLS 1.2 form against it as well.
TEST(PHash, MatchesOpensslTlsPrf)
{
    for (size_t secret_length : { 0, 1, 16, 47, 48, 100 }) {
        SCOPED_TRACE(secret_length);
        std::string secret = pseudo_random(secret_length, 900 + secret_length);
        std::string seed = pseudo_random(45, 1900 + secret_length);
        int wanted = 104;
        std::string command = "openssl kdf -binary -keylen " + std::to_string(wanted) +
                              " -kdfopt digest:%s -kdfopt hexsecret:" + to_hex(secret) +
                              " -kdfopt hexseed:" + to_hex(seed) + " TLS1-PRF 2>/dev/null" +
                              " | od -An -v -tx1 | tr -d ' \\n'";
        char tls10[1024];
        snprintf(tls10, sizeof tls10, command.c_str(), "MD5-SHA1");
        char tls12[1024];
        snprintf(tls12, sizeof tls12, command.c_str(), "SHA256");
        std::string want10 = run_checked(tls10);
        std::string want12 = run_checked(tls12);
        // An empty secret is refused by some openssl builds.
        if (want10.size() != 2u * wanted || want12.size() != 2u * wanted) {
            if (secret_length == 0)
                continue;
            GTEST_SKIP() << "openssl kdf TLS1-PRF is not available";
        }
        size_t half = (secret_length + 1) / 2;
        str s1 = from_std(secret.substr(0, half));
        str s2 = from_std(secret.substr(secret_length - half));
        str md5_part = substr(p_hash_md5(s1, from_std(seed), wanted), 0, wanted);
        str sha1_part = substr(p_hash_sha1(s2, from_std(seed), wanted), 0, wanted);
        EXPECT_EQ(hex_of(xor_strings(md5_part, sha1_part)), want10);
        EXPECT_EQ(hex_of(substr(p_hash_sha256(from_std(secret), from_std(seed), wanted), 0, wanted)),
                  want12);
    }
}

TEST(DigestResponse, MeetsRfc2617AndIgnoresNcWithoutQop)
{
    static const struct {
        const char* nonce;
        const char* user;
        const char* realm;
        const char* password;
        const char* method;
        const char* uri;
        const char* qop;
        const char* nc;
        const char* cnonce;
        const char* want;
    } rows[] = {
        // RFC 2617 3.5
        { "dcd98b7102dd2f0e8b11d0f600bfb0c093", "Mufasa", "testrealm@host.com", "Circle Of Life",
          "GET", "/dir/index.html", "auth", "00000001", "0a4f113b",
          "6629fae49393a05397450978507c4ef1" },
        // Without qop the nc and cnonce values must not matter.
        { "dcd98b7102dd2f0e8b11d0f600bfb0c093", "Mufasa", "testrealm@host.com", "Circle Of Life",
          "GET", "/dir/index.html", "", "00000001", "0a4f113b",
          "670fd8c2df070c60b045671b8b24ff02" },
        { "dcd98b7102dd2f0e8b11d0f600bfb0c093", "Mufasa", "testrealm@host.com", "Circle Of Life",
          "GET", "/dir/index.html", "", "", "something else", "670fd8c2df070c60b045671b8b24ff02" },
        // Empty values and quotes and blanks enter as they are.
        { "", "alice", "", "", "REGISTER", "sip:a\"b c", "", "", "",
          "06d1e46ff16ab5c17abab725be438286" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.user) + " qop=" + r.qop + " cnonce=" + r.cnonce);
        str got = digest_response(str_from_cstr(r.nonce), str_from_cstr(r.user),
                                  str_from_cstr(r.realm), str_from_cstr(r.password),
                                  str_from_cstr(r.method), str_from_cstr(r.uri),
                                  str_from_cstr(r.qop), str_from_cstr(r.nc),
                                  str_from_cstr(r.cnonce));
        EXPECT_EQ(to_std(got), r.want);
    }
}

} // namespace

TEST(SecretsEqual, SameBytesOnly)
{
    static const struct {
        const char* a;
        int a_length;
        const char* b;
        int b_length;
        bool equal;
    } rows[] = {
        { "", 0, "", 0, true },
        { "secret", 6, "secret", 6, true },
        { "secret", 6, "secreT", 6, false },
        { "secret", 6, "secret!", 7, false }, // a prefix
        { "secret!", 7, "secret", 6, false },
        { "", 0, "x", 1, false },
        { "a\0b", 3, "a\0c", 3, false },      // past a NUL byte
        { "a\0b", 3, "a\0b", 3, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.a, r.a_length) + "/" + std::string(r.b, r.b_length));
        EXPECT_EQ(secrets_equal(str_from_bytes(r.a, r.a_length), str_from_bytes(r.b, r.b_length)), r.equal);
    }
}
