// The published test vectors: NIST CAVP SHA-1 and SHA-256 short and long
// messages, ECDSA P-256/SHA-256 SigVer (every P and F) and SigGen with the
// nonce given, RSA PKCS#1 v1.5 SigGen15 and SigVer15 with 2048-bit keys and
// SHA-256, RFC 5903 8.1 (ECDH) and RFC 6979 A.2.5 (deterministic nonces).
// The CAVP files come from Debian's python3-cryptography-vectors
// (scripts/install-deps.sh); the tests skip where it is missing. The
// digests run on both paths: the SHA extensions and the plain code.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/test_util.h"
#include "crypto/cpu_features.h"
#include "crypto/hash.h"
#include "crypto/p256.h"
#include "crypto/p256_internal.h"
#include "crypto/rsa.h"

namespace {

const std::string vectors = "/usr/lib/python3/dist-packages/cryptography_vectors/";

typedef std::map<std::string, std::string> record;

// The records of a CAVP response file: "key = value" lines, with "[...]"
// section lines kept as "section". Values set before the first record of a
// section (a key's n, e, d) carry over into every record after them; a
// record is complete at its closing key.
std::vector<record> read_records(const std::string& path, const std::string& closing_key)
{
    std::vector<record> out;
    std::ifstream in(vectors + path);
    record current;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            current["section"] = line.substr(1, line.size() - 2);
            continue;
        }
        size_t eq = line.find(" = ");
        if (eq == std::string::npos)
            continue;
        current[line.substr(0, eq)] = line.substr(eq + 3);
        if (line.substr(0, eq) == closing_key) {
            out.push_back(current);
        }
    }
    return out;
}

bool have_vectors()
{
    return std::ifstream(vectors + "hashes/SHA2/SHA256ShortMsg.rsp").good();
}

#define NEED_VECTORS()                                                                \
    do {                                                                              \
        if (!have_vectors())                                                          \
            GTEST_SKIP() << "python3-cryptography-vectors is not installed";          \
    } while (0)

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(PublishedVectors, Sha1AndSha256ShortAndLongMessages)
{
    NEED_VECTORS();
    static const struct { const char* file; bool sha256; } files[] = {
        { "hashes/SHA1/SHA1ShortMsg.rsp", false },
        { "hashes/SHA1/SHA1LongMsg.rsp", false },
        { "hashes/SHA2/SHA256ShortMsg.rsp", true },
        { "hashes/SHA2/SHA256LongMsg.rsp", true },
    };
    for (bool extensions : { true, false }) {
        SCOPED_TRACE(extensions ? "processor extensions" : "fallback");
        crypto_use_cpu_extensions(extensions);
        for (const auto& f : files) {
            SCOPED_TRACE(f.file);
            std::vector<record> rows = read_records(f.file, "MD");
            ASSERT_GT(rows.size(), 60u);
            for (const record& r : rows) {
                SCOPED_TRACE("Len = " + r.at("Len"));
                std::string msg = from_hex(r.at("Msg"));
                msg.resize(std::stoul(r.at("Len")) / 8); // Len 0 still lists "00"
                str data = from_std(msg);
                str digest = f.sha256 ? sha256(data) : sha1(data);
                EXPECT_EQ(to_hex(to_std(digest)), r.at("MD"));
                // The same message through a context in three uneven pieces.
                size_t a = msg.size() / 3, b = msg.size() - msg.size() / 5;
                std::string pieces;
                if (f.sha256) {
                    sha256_context ctx;
                    sha256_context_init(ctx);
                    sha256_update_bytes(ctx, msg.data(), static_cast<int32_t>(a));
                    sha256_update_bytes(ctx, msg.data() + a, static_cast<int32_t>(b - a));
                    sha256_update_bytes(ctx, msg.data() + b, static_cast<int32_t>(msg.size() - b));
                    pieces = to_std(sha256_final(ctx));
                } else {
                    sha1_context ctx;
                    sha1_context_init(ctx);
                    sha1_update_bytes(ctx, msg.data(), static_cast<uint32_t>(a));
                    sha1_update_bytes(ctx, msg.data() + a, static_cast<uint32_t>(b - a));
                    sha1_update_bytes(ctx, msg.data() + b, static_cast<uint32_t>(msg.size() - b));
                    uint8_t out[20];
                    sha1_final(ctx, out);
                    pieces.assign(reinterpret_cast<char*>(out), 20);
                }
                EXPECT_EQ(to_hex(pieces), r.at("MD"));
            }
        }
    }
    crypto_use_cpu_extensions(true);
}

std::string der_integer(std::string v)
{
    size_t i = 0;
    while (i + 1 < v.size() && v[i] == '\0')
        i++;
    v = v.substr(i);
    if (static_cast<uint8_t>(v[0]) & 0x80)
        v = std::string(1, '\0') + v;
    return "\x02" + std::string(1, static_cast<char>(v.size())) + v;
}

std::string der_signature(const std::string& r, const std::string& s)
{
    std::string body = der_integer(r) + der_integer(s);
    return "\x30" + std::string(1, static_cast<char>(body.size())) + body;
}

TEST(PublishedVectors, EcdsaP256Sha256SigVer)
{
    NEED_VECTORS();
    std::vector<record> rows = read_records("asymmetric/ECDSA/FIPS_186-3/SigVer.rsp", "Result");
    int seen = 0, passed = 0;
    for (const record& r : rows) {
        if (r.at("section") != "P-256,SHA-256")
            continue;
        seen++;
        SCOPED_TRACE(r.at("Result") + " " + r.at("Msg").substr(0, 16));
        std::string point = "\x04" + from_hex(r.at("Qx")) + from_hex(r.at("Qy"));
        std::string digest = to_std(sha256(from_std(from_hex(r.at("Msg")))));
        std::string sig = der_signature(from_hex(r.at("R")), from_hex(r.at("S")));
        key_pair k;
        key_pair_init(k);
        bool ok = ecdsa_verify(k, from_std(point), from_std(digest), from_std(sig));
        EXPECT_EQ(ok, r.at("Result")[0] == 'P');
        passed += ok;
        key_pair_destroy(k);
    }
    EXPECT_EQ(seen, 15);
    EXPECT_GT(passed, 0);
}

TEST(PublishedVectors, EcdsaP256Sha256SigGenWithGivenNonce)
{
    NEED_VECTORS();
    std::vector<record> rows = read_records("asymmetric/ECDSA/FIPS_186-3/SigGen.txt", "S");
    int seen = 0;
    for (const record& r : rows) {
        if (r.at("section") != "P-256,SHA-256")
            continue;
        seen++;
        SCOPED_TRACE(r.at("d"));
        key_pair k;
        key_pair_init(k);
        p256_curve_load(k.curve);
        k.signing_scalar = bigint_from_bytes(from_std(from_hex(r.at("d"))));
        p256_point q = p256_scalar_mul(k.curve, k.signing_scalar, k.curve.g);
        EXPECT_EQ(to_hex(to_std(bigint_to_bytes(bigint_from_element(q.x), 32))), r.at("Qx"));
        EXPECT_EQ(to_hex(to_std(bigint_to_bytes(bigint_from_element(q.y), 32))), r.at("Qy"));
        str digest = sha256(from_std(from_hex(r.at("Msg"))));
        str rs, ss;
        ASSERT_TRUE(ecdsa_sign_with_nonce(k, digest, from_std(from_hex(r.at("k"))), rs, ss));
        EXPECT_EQ(to_hex(to_std(bigint_to_bytes(bigint_from_bytes(rs), 32))), r.at("R"));
        EXPECT_EQ(to_hex(to_std(bigint_to_bytes(bigint_from_bytes(ss), 32))), r.at("S"));
        key_pair_destroy(k);
    }
    EXPECT_EQ(seen, 15);
}

// RFC 6979 A.2.5: the key, and the nonce, r and s for "sample" and "test"
// with SHA-256; our signing derives the nonce itself.
TEST(PublishedVectors, Rfc6979DeterministicNonces)
{
    key_pair k;
    key_pair_init(k);
    p256_curve_load(k.curve);
    k.signing_scalar =
        bigint_from_bytes(from_std(from_hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721")));
    static const struct { const char* message; const char* r; const char* s; } rows[] = {
        { "sample", "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
          "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8" },
        { "test", "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
          "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        str r, s;
        ecdsa_sign_raw(k, sha256(str_from_cstr(row.message)), r, s);
        EXPECT_EQ(to_hex(to_std(bigint_to_bytes(bigint_from_bytes(r), 32))), row.r);
        EXPECT_EQ(to_hex(to_std(bigint_to_bytes(bigint_from_bytes(s), 32))), row.s);
    }
    key_pair_destroy(k);
}

// RFC 5903 8.1: both sides' keys and the shared X.
TEST(PublishedVectors, Rfc5903EcdhP256)
{
    const std::string i = from_hex("c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433");
    const std::string gix = "dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c3772581180";
    const std::string giy = "5271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3";
    const std::string r = from_hex("c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53");
    const std::string grx = "d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf63";
    const std::string gry = "56fbf3ca366cc23e8157854c13c58d6aac23f046ada30f8353e74f33039872ab";
    const std::string girx = "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de";
    static const struct { int side; } sides[] = { { 0 }, { 1 } };
    for (const auto& side : sides) {
        SCOPED_TRACE(side.side == 0 ? "initiator" : "responder");
        key_pair k;
        key_pair_init(k);
        // 48 random bytes reduce modulo n; a scalar below n given in the
        // low 32 of them is taken as it is.
        std::string random48 = std::string(16, '\0') + (side.side == 0 ? i : r);
        ASSERT_TRUE(ecdh_key_from_random(k, from_std(random48)));
        std::string mine = to_std(ecdh_public_key(k));
        EXPECT_EQ(to_hex(mine), "04" + (side.side == 0 ? gix + giy : grx + gry));
        std::string peer = "\x04" + from_hex(side.side == 0 ? grx + gry : gix + giy);
        EXPECT_EQ(to_hex(to_std(ecdh_shared_secret(k, from_std(peer)))), girx);
        key_pair_destroy(k);
    }
}

const char sha256_prefix[] = "3031300d060960864801650304020105000420";

rsa_key key_of(const record& r, bool with_primes)
{
    rsa_key key;
    rsa_key_init(key);
    auto field = [&](const char* name) {
        auto it = r.find(name);
        return from_std(it == r.end() ? std::string() : from_hex(it->second));
    };
    rsa_key_load(key, field("d"), field("e"), field("n"), with_primes ? field("p") : str(),
                 with_primes ? field("q") : str());
    return key;
}

// Opens S with e and n and checks the block type 1 encoding of the message's
// SHA-256 digest (what the certificate and handshake code check).
bool pkcs1_matches(const record& r)
{
    std::string e = from_hex(r.at("e"));
    e.erase(0, e.find_first_not_of('\0')); // given zero-padded to the modulus length
    std::string block = to_std(rsa_signature_block(from_std(e),
                                                   from_std(from_hex(r.at("n"))),
                                                   from_std(from_hex(r.at("S"))), false));
    std::string digest = to_std(sha256(from_std(from_hex(r.at("Msg")))));
    std::string want_tail = std::string(1, '\0') + from_hex(sha256_prefix) + digest;
    size_t k = from_hex(r.at("n")).size();
    std::string want = "\x01" + std::string(k - 3 - want_tail.size() + 1, '\xff') + want_tail;
    return block == want;
}

TEST(PublishedVectors, RsaSigGen15With2048BitKeysAndSha256)
{
    NEED_VECTORS();
    // The 186-2 text file carries d (no primes): the plain private exponent.
    std::vector<record> rows = read_records("asymmetric/RSA/FIPS_186-2/SigGen15_186-2.txt", "S");
    int seen = 0;
    for (const record& r : rows) {
        if (r.at("section") != "mod = 2048" || r.at("SHAAlg") != "SHA256")
            continue;
        seen++;
        SCOPED_TRACE(r.at("Msg").substr(0, 16));
        rsa_key key = key_of(r, false);
        str digest = sha256(from_std(from_hex(r.at("Msg"))));
        std::string sig = to_std(rsa_sign(key, digest, from_std(from_hex(sha256_prefix))));
        EXPECT_EQ(to_hex(sig), lower(r.at("S")));
        EXPECT_TRUE(pkcs1_matches(r));
        private_key_destroy(key);
    }
    EXPECT_GT(seen, 0);
}

TEST(PublishedVectors, RsaSigVer15With2048BitKeysAndSha256)
{
    NEED_VECTORS();
    std::vector<record> rows = read_records("asymmetric/RSA/FIPS_186-2/SigVer15_186-3.rsp", "Result");
    int seen = 0, passes = 0;
    for (const record& r : rows) {
        if (r.at("section") != "mod = 2048" || r.at("SHAAlg") != "SHA256")
            continue;
        seen++;
        SCOPED_TRACE(r.at("Result") + " " + r.at("Msg").substr(0, 16));
        bool pass = r.at("Result")[0] == 'P';
        passes += pass;
        EXPECT_EQ(pkcs1_matches(r), pass);
        if (pass) {
            // The file gives the primes too: signing in the CRT form makes
            // the same signature.
            rsa_key key = key_of(r, true);
            str digest = sha256(from_std(from_hex(r.at("Msg"))));
            EXPECT_EQ(to_hex(to_std(rsa_sign(key, digest, from_std(from_hex(sha256_prefix))))),
                      lower(r.at("S")));
            private_key_destroy(key);
        }
    }
    EXPECT_GT(seen, 5);
    EXPECT_GT(passes, 0);
}

} // namespace
