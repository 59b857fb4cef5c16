// Strict parsing of what a peer sends, from one openssl-made signature,
// point and certificate each: every non-DER form of an ECDSA signature,
// an RSA signature not below n or not of the modulus length, point
// encodings other than 04, and EC certificates and keys with explicit
// parameters or on P-384. Each variant is refused; the original is taken.
#include <gtest/gtest.h>

#include <string>

#include "core/certificate.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/bigint.h"
#include "crypto/hash.h"
#include "crypto/p256.h"
#include "crypto/pem.h"
#include "crypto/rsa.h"
#include "crypto/x509.h"

namespace {

void write_file(const std::string& name, const std::string& bytes)
{
    std::ofstream(name, std::ios::binary) << bytes;
}

std::string tlv(char tag, const std::string& content)
{
    return std::string(1, tag) + std::string(1, static_cast<char>(content.size())) + content;
}

// An openssl key and self-signed certificate: ecparam arguments for EC
// ("-name prime256v1" and so on), or "rsa" for a 2048-bit RSA key.
struct made {
    std::string key_pem, cert_pem;
};

made make_key_and_certificate(const std::string& name, const std::string& kind)
{
    made m;
    std::string key = name + ".key", cert = name + ".crt";
    std::string make_key = kind == "rsa" ? "openssl genrsa -out " + key + " 2048"
                                         : "openssl ecparam " + kind + " -genkey -noout -out " + key;
    if (!run_ok(make_key) ||
        !run_ok("openssl req -new -x509 -key " + key + " -subj /CN=" + name + " -days 2 -out " + cert))
        return m;
    m.key_pem = read_whole(key);
    m.cert_pem = read_whole(cert);
    return m;
}

certificate read_record(const made& m)
{
    certificate c;
    certificate_init(c);
    read_pem_key_and_cert(c, str_from_cstr("default"), from_std(m.cert_pem), from_std(m.key_pem));
    return c;
}

TEST(Strictness, EcdsaSignaturesAndPoints)
{
    if (!have_openssl())
        GTEST_SKIP() << "openssl is missing";
    made ec = make_key_and_certificate("p256", "-name prime256v1");
    ASSERT_FALSE(ec.cert_pem.empty());
    certificate c = read_record(ec);
    ASSERT_EQ(string_length(c.ec_point), 64);
    std::string point = "\x04" + to_std(c.ec_point);
    write_file("message.bin", "strict parsing");
    std::string digest = to_std(sha256(str_from_cstr("strict parsing")));

    // A signature with a needed sign byte in r or s (both forms of the
    // INTEGER rules need one); openssl's nonces are random, so a few tries.
    std::string sig, r, s;
    for (int attempt = 0; attempt < 40; attempt++) {
        sig = run("openssl dgst -sha256 -sign p256.key message.bin");
        str rs, ss;
        ecdsa_signature_parse(from_std(sig), rs, ss);
        r = to_std(rs);
        s = to_std(ss);
        if (!r.empty() && r[0] == '\0')
            break;
    }
    ASSERT_FALSE(r.empty());
    ASSERT_EQ(r[0], '\0') << "openssl gave no r with its top bit set in 40 signatures";
    const std::string R = tlv(0x02, r), S = tlv(0x02, s);
    const std::string body = R + S;
    std::string n = from_hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    std::string s_plus_n = to_std(bigint_to_bytes(
        bigint_add(bigint_from_bytes(from_std(s)), bigint_from_bytes(from_std(n))), 0));
    if (uint8_t(s_plus_n[0]) & 0x80)
        s_plus_n = std::string(1, '\0') + s_plus_n;
    const std::string xy = point.substr(1);

    static const struct { const char* name; std::string sig; std::string point; bool ok; } rows[] = {
        { "the original", sig, point, true },
        { "BER indefinite length", "\x30\x80" + body + std::string(2, '\0'), point, false },
        { "long-form length", "\x30\x81" + std::string(1, char(body.size())) + body, point, false },
        { "length one more", "\x30" + std::string(1, char(body.size() + 1)) + body + std::string(1, '\0'), point, false },
        { "length one less", "\x30" + std::string(1, char(body.size() - 1)) + body, point, false },
        { "extra leading zero", tlv(0x30, tlv(0x02, std::string(1, '\0') + r) + S), point, false },
        { "missing leading zero", tlv(0x30, tlv(0x02, r.substr(1)) + S), point, false },
        { "empty INTEGER", tlv(0x30, tlv(0x02, "") + S), point, false },
        { "bytes after s", tlv(0x30, body + std::string(1, '\0')), point, false },
        { "bytes after the SEQUENCE", sig + std::string(1, '\0'), point, false },
        { "a repeated INTEGER", tlv(0x30, R + S + S), point, false },
        { "s + n", tlv(0x30, R + tlv(0x02, s_plus_n)), point, false },
        { "point 00", sig, std::string(1, '\x00') + xy, false },
        { "point 02", sig, "\x02" + xy, false },
        { "point 03", sig, "\x03" + xy, false },
        { "point 05", sig, "\x05" + xy, false },
        { "point 06", sig, "\x06" + xy, false },
        { "point 07", sig, "\x07" + xy, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        key_pair k;
        key_pair_init(k);
        EXPECT_EQ(ecdsa_verify(k, from_std(row.point), from_std(digest), from_std(row.sig)), row.ok);
        // The same point as an ECDH peer.
        ASSERT_TRUE(ecdh_generate_key(k));
        EXPECT_EQ(string_length(ecdh_shared_secret(k, from_std(row.point))), row.point == point ? 32 : 0);
        key_pair_destroy(k);
    }
    certificate_destroy(c);
}

TEST(Strictness, RsaSignatureLengthAndRange)
{
    if (!have_openssl())
        GTEST_SKIP() << "openssl is missing";
    made rsa = make_key_and_certificate("rsa", "rsa");
    ASSERT_FALSE(rsa.cert_pem.empty());
    certificate c = read_record(rsa);
    ASSERT_EQ(string_length(c.modulus), 256);
    write_file("message.bin", "strict parsing");
    std::string sig = run("openssl dgst -sha256 -sign rsa.key message.bin");
    ASSERT_EQ(sig.size(), 256u);
    bigint n = bigint_from_bytes(c.modulus);
    std::string plus_n = to_std(bigint_to_bytes(bigint_add(bigint_from_bytes(from_std(sig)), n), 256));
    std::string digest = to_std(sha256(str_from_cstr("strict parsing")));
    static const struct { const char* name; std::string sig; bool ok; } rows[] = {
        { "the original", sig, true },
        { "signature + n", plus_n, false },
        { "257 bytes (a zero in front)", std::string(1, '\0') + sig, false },
        { "255 bytes (the first one dropped)", sig.substr(1), false },
        { "the modulus itself", to_std(c.modulus), false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string block = to_std(rsa_signature_block(c.exponent, c.modulus, from_std(row.sig), false));
        EXPECT_EQ(!block.empty(), row.ok);
        if (row.ok) {
            // 01 FF .. FF 00, the SHA-256 DigestInfo and the digest.
            EXPECT_EQ(to_hex(block.substr(block.size() - 32)), to_hex(digest));
        }
        // The raw public operation refuses the same values.
        rsa_key key;
        rsa_key_init(key);
        rsa_set_public_key(key, c.exponent, c.modulus);
        EXPECT_EQ(!string_is_empty(rsa_public_op(key, from_std(row.sig))),
                  row.ok || row.sig.size() == 255);
        private_key_destroy(key);
    }
    certificate_destroy(c);
}

// Only the named curve P-256 gives a usable key, in a certificate and in a
// SEC 1 private key alike.
TEST(Strictness, EcKeysOnlyOnNamedP256)
{
    if (!have_openssl())
        GTEST_SKIP() << "openssl is missing";
    static const struct { const char* name; const char* kind; bool usable; } rows[] = {
        { "named", "-name prime256v1", true },
        { "explicit", "-name prime256v1 -param_enc explicit", false },
        { "p384", "-name secp384r1", false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        made m = make_key_and_certificate(row.name, row.kind);
        ASSERT_FALSE(m.cert_pem.empty());
        certificate c = read_record(m);
        EXPECT_TRUE(certificate_is_ec(c));
        EXPECT_EQ(string_length(c.ec_point), row.usable ? 64 : 0);
        EXPECT_EQ(string_length(c.ec_private), row.usable ? 32 : 0);
        EXPECT_EQ(ec_curve_is_p256(c.curve), row.usable);
        certificate_destroy(c);
    }
}

} // namespace
