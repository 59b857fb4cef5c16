// P-256 against published values, a python3-computed multiple and the
// openssl command line: the curve's parameters and known points, the field
// reduction against bigint, ECDH and ECDSA in both directions with openssl
// keys, and the refusal of malformed points and out-of-range signatures.
#include "crypto/p256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/hash.h"
#include "runtime/log_test_util.h"

namespace {

// The coordinates and moduli are compared as text with what hex_of returns, so they must keep
// exactly 64 digits in the letter case to_hex produces.
const char gx_hex[] = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
const char gy_hex[] = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
const char p_hex[] = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
const char n_hex[] = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
// Followed by a 65-byte uncompressed point, these bytes form the DER public key that the openssl
// commands read from ours.der and pub.der.
const std::string spki_prefix = from_hex("3059301306072a8648ce3d020106082a8648ce3d030107034200");
// Matched as a whole log line, newline included: scalar 0 must not produce it, while scalar n must
// produce it once.
const char infinity_line[] = "Cannot affinify the point at infinity\n";

bigint big(const std::string& hex) { return bigint_from_bytes(from_std(from_hex(hex))); }
// The fixed width of 32 bytes keeps leading zeros, so an element equal to 5 prints as 63 zeros and
// a 5 and can be compared with the 64-digit constants.
std::string hex_of(const p256_element& e) { return to_hex(to_std(bigint_to_bytes(bigint_from_element(e), 32))); }
// Width 0 asks for no padding, so a value with a leading zero byte comes out shorter than 64
// digits. This suits the logged form of r, but not a coordinate that might be small.
std::string hex_of(const bigint& v) { return to_hex(to_std(bigint_to_bytes(v, 0))); }

// With two 64-digit coordinates the result is 65 bytes: the 0x04 marker at index 0, X at 1 to 32,
// Y at 33 to 64. Lengths are not checked, which lets the tests build odd inputs; index 64 is the
// lowest byte of Y.
std::string encode(const std::string& x_hex, const std::string& y_hex)
{
    return "\x04" + from_hex(x_hex) + from_hex(y_hex);
}

// For tests that use k.curve directly. The caller owns the record and ends with key_pair_destroy.
// Tests of calls that load the curve themselves use plain key_pair_init instead, so that a missing
// load would show.
key_pair loaded()
{
    key_pair k;
    key_pair_init(k);
    p256_curve_load(k.curve);
    return k;
}

void write_file(const std::string& path, const std::string& bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // an openssl command opens the file. Binary mode keeps a 0x0a byte in a key or signature from
    // being translated.
    std::ofstream(path, std::ios::binary) << bytes;
}

// An openssl P-256 key: PEM file, private scalar and public point.
struct openssl_key {
    // scalar is 32 raw big-endian bytes and point is 65 bytes starting with 0x04. Both stay empty
    // when key generation or its parsing fails, which is what callers test for.
    std::string file, scalar, point;
};

openssl_key make_openssl_key(const std::string& name)
{
    openssl_key key;
    key.file = name + ".pem";
    if (!run_ok("openssl ecparam -name prime256v1 -genkey -noout -out " + key.file))
        return key;
    // SEC 1 ECPrivateKey of P-256: the scalar at bytes 7 to 38, the point last.
    std::string der = run_checked("openssl ec -in " + key.file + " -outform DER 2>/dev/null");
    // The fixed offsets hold only for this exact layout: the scalar ends at byte 7 + 32 - 1 = 38
    // and the point starts at 121 - 65 = 56. Another size means different optional fields, so
    // nothing is cut out.
    if (der.size() != 121)
        return key;
    key.scalar = der.substr(7, 32);
    key.point = der.substr(der.size() - 65);
    // The public half goes to its own PEM file because openssl dgst -verify takes a public key;
    // the ECDSA test reads it as signer_pub.pem.
    run_ok("openssl ec -in " + key.file + " -pubout -out " + name + "_pub.pem");
    return key;
}

TEST(P256Curve, LoadsParametersAndKnownPoints)
{
    key_pair k = loaded();
    const p256_curve& c = k.curve;
    bigint p = big(p_hex);
    EXPECT_EQ(hex_of(c.p), p_hex);
    EXPECT_EQ(hex_of(c.n), n_hex);
    EXPECT_TRUE(bigint_equals(bigint_from_element(c.a), bigint_sub(p, bigint_from_int(3))));
    EXPECT_TRUE(bigint_equals(bigint_from_element(c.two_p), bigint_add(p, p)));
    // 2p needs 257 bits, since p is above 2^255, so it spills a single 1 into the ninth 32-bit
    // word. An element cut to eight words would lose it.
    EXPECT_EQ(c.two_p.words[8], 1u);
    EXPECT_TRUE(p256_point_on_curve(k, c.g));

    // Capture has to start before the multiplications, or the absence of the infinity line below
    // would prove nothing.
    log_capture_all();
    // Scalars are hex text, and the empty string stands for zero. Zero has its own expected
    // result, x = y = 0 with z = 1, unlike the z = 0 that scalar n gives.
    static const struct {
        const char* name;
        std::string k;
        std::string x, y;
    } rows[] = {
        {"1", "01", gx_hex, gy_hex},
        {"2", "02", "7cf27b188d034f7e8a52380304b51ac3c08969e277f21b35a60b48fc47669978",
         "07775510db8ed040293d9ac69f7430dbba7dade63ce982299e04b79d227873d1"},
        // n - 1 is -1: the same x, y negated.
        {"n-1", "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550", gx_hex,
         hex_of(bigint_sub(p, big(gy_hex)))},
        {"0", "", std::string(64, '0'), std::string(64, '0')},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        p256_point q = p256_scalar_mul(c, big(r.k), c.g);
        EXPECT_EQ(hex_of(q.x), r.x);
        EXPECT_EQ(hex_of(q.y), r.y);
        // z = 1 shows that the result is already affine, so x and y can be compared directly with
        // published coordinates.
        EXPECT_EQ(hex_of(q.z), std::string(63, '0') + "1");
    }
    EXPECT_FALSE(was_logged(infinity_line));

    // n G is the point at infinity, reached by real additions rather than by a zero scalar. It has
    // no affine form, so z stays 0 and the failed conversion is logged exactly once.
    p256_point inf = p256_scalar_mul(c, big(n_hex), c.g);
    EXPECT_EQ(hex_of(inf.z), std::string(64, '0'));
    EXPECT_EQ(count_logged(infinity_line), 1);
    key_pair_destroy(k);
}

TEST(P256Points, InfinityAndEqualInputs)
{
    key_pair k = loaded();
    const p256_curve& c = k.curve;
    p256_point neg = c.g;
    // Negating a point negates y modulo p. p - y is already in range because the y of G is not
    // zero.
    neg.y = p256_element_mod_sub(c, c.p, c.g.y);
    p256_point sum = p256_point_add(c, c.g, neg);
    // G + (-G) must give infinity, marked by z = 0 with x = 1, not an all-zero element triple.
    EXPECT_EQ(hex_of(sum.z), std::string(64, '0'));
    EXPECT_EQ(sum.x.words[0], 1u);
    // With equal inputs both coordinate differences in the addition formula are 0, so x and z
    // collapse to 0 instead of giving 2G. Callers that may meet equal points have to use
    // p256_point_double; this pins down the result they would otherwise get.
    p256_point same = p256_point_add(c, c.g, c.g);
    EXPECT_EQ(hex_of(same.x) + hex_of(same.z), std::string(128, '0'));
    // Doubling infinity has to leave it as (1, 1, 0), so a run of doublings that starts there
    // stays there.
    p256_point dbl = p256_point_double(c, sum);
    EXPECT_EQ(dbl.x.words[0], 1u);
    EXPECT_EQ(dbl.y.words[0], 1u);
    EXPECT_EQ(hex_of(dbl.z), std::string(64, '0'));

    // 2G + G in Jacobian form (z of 2G is not 1) agrees with 3G by scalar.
    p256_point two = p256_point_double(c, c.g);
    p256_point three = p256_point_add(c, two, c.g);
    // Jacobian coordinates are not unique: (x, y, z) and a scaled triple can be the same point.
    // Both sums are therefore made affine in place before their x and y are compared.
    p256_to_affine(c, three);
    // The operands are swapped so that the one with z other than 1 is tried in both positions.
    p256_point three_too = p256_point_add(c, c.g, two);
    p256_to_affine(c, three_too);
    p256_point want = p256_scalar_mul(c, bigint_from_int(3), c.g);
    EXPECT_EQ(hex_of(three.x) + hex_of(three.y), hex_of(want.x) + hex_of(want.y));
    EXPECT_EQ(hex_of(three_too.x) + hex_of(three_too.y), hex_of(want.x) + hex_of(want.y));
    key_pair_destroy(k);
}

TEST(P256Field, ReductionMatchesBigint)
{
    key_pair k = loaded();
    const p256_curve& c = k.curve;
    bigint p = big(p_hex);
    // p - 1 is -1 modulo p, which gives results that are easy to check by hand: (p - 1)(p - 1)
    // reduces to 1, and (p - 1) times 2 reduces to p - 2.
    std::string pm1 = "ffffffff00000001000000000000000000000000fffffffffffffffffffffffe";
    static const struct { std::string a, b; } rows[] = {
        {"00", "00"}, {"01", "01"}, {pm1, pm1}, {pm1, "02"},
        {std::string(64, 'f'), std::string(64, 'f')}, // not reduced: the worst product
        {gx_hex, gy_hex}, {n_hex, gx_hex},
        {to_hex(pseudo_random(32, 7)), to_hex(pseudo_random(32, 8))},
        {to_hex(pseudo_random(32, 9)), to_hex(pseudo_random(32, 10))},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.a + " * " + r.b);
        p256_element a = p256_element_from_bigint(big(r.a));
        p256_element b = p256_element_from_bigint(big(r.b));
        // The product is double width and not reduced; p256_reduce must bring it fully below p,
        // since the comparison is on exact digits and a result too large by p would fail.
        p256_element got = p256_reduce(c, p256_element_mul(a, b));
        EXPECT_EQ(hex_of(got), to_hex(to_std(bigint_to_bytes(bigint_mod(bigint_mul(big(r.a), big(r.b)), p), 32))));
        // Unlike the product, the subtraction is tried on operands below p, so the rows that
        // exceed p, such as 64 digits of f, are reduced first.
        bigint ra = bigint_mod(big(r.a), p);
        bigint rb = bigint_mod(big(r.b), p);
        p256_element d = p256_element_mod_sub(c, p256_element_from_bigint(ra), p256_element_from_bigint(rb));
        EXPECT_EQ(hex_of(d), to_hex(to_std(bigint_to_bytes(bigint_mod(bigint_sub(ra, rb), p), 32))));
    }
    // Bytes: the last 32 are words 0 to 7, what comes before word 8.
    p256_element e = p256_element_from_bytes(from_std(from_hex("01020304" + std::string(62, '0') + "05")));
    // The input is 4 + 31 + 1 = 36 bytes, big-endian. The last byte lands in the low end of word
    // 0, and the four bytes in front of the final 32 form word 8.
    EXPECT_EQ(e.words[8], 0x01020304u);
    EXPECT_EQ(e.words[0], 5u);
    key_pair_destroy(k);
}

TEST(P256Points, RefusesMalformedPoints)
{
    key_pair k;
    key_pair_init(k); // the check loads the curve itself
    std::string g = encode(gx_hex, gy_hex);
    std::string y_flipped = g;
    // Index 64 is the last byte of Y, so y changes by 1. For a given x only y and p - y lie on the
    // curve, and the changed value is neither.
    y_flipped[64] ^= 1;
    // A point with x = 5, and the same x written as 5 + p.
    std::string y5 = "459243b9aa581806fe913bce99817ade11ca503c64d9a3c533415c083248fbcc";
    std::string five = encode(std::string(63, '0') + "5", y5);
    // 5 + p still fits in 32 bytes and satisfies the curve equation modulo p, so only a range
    // check on the coordinate can refuse it. Accepting it would give one point two encodings.
    std::string five_plus_p = encode(hex_of(bigint_add(big(p_hex), bigint_from_int(5))), y5);
    static const struct { const char* name; std::string bytes; bool ok; } rows[] = {
        {"G", g, true},
        {"x = 5", five, true},
        {"G, one bit of Y changed", y_flipped, false},
        {"x = 5 + p", five_plus_p, false},
        {"64 bytes", g.substr(1), false},
        {"66 bytes", g + "\x01", false},
        {"compressed", "\x03" + from_hex(gx_hex), false},
        {"empty", "", false},
        {"zeros", std::string(65, '\0'), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The decoder's result goes straight into the check, so a wrong length or marker must
        // surface as a point the check refuses. Row G shows that the refusals are not caused by an
        // unloaded curve.
        EXPECT_EQ(p256_point_on_curve(k, p256_point_decode(from_std(r.bytes))), r.ok);
    }
    key_pair peer;
    key_pair_init(peer);
    // The peer needs a key of its own: without one the secret is empty for good points too, and
    // the refusals below would pass for the wrong reason.
    ASSERT_TRUE(ecdh_generate_key(peer));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A refused point yields an empty string, not an error code, so callers of
        // ecdh_shared_secret have to test the length.
        EXPECT_EQ(string_length(ecdh_shared_secret(peer, from_std(r.bytes))), r.ok ? 32 : 0);
    }
    key_pair_destroy(peer);
    key_pair_destroy(k);
}

TEST(Ecdh, SecretsAgreeAndKeepLeadingZeros)
{
    key_pair a, b;
    key_pair_init(a);
    key_pair_init(b);
    // Without a key there is no secret.
    EXPECT_TRUE(string_is_empty(ecdh_shared_secret(a, from_std(encode(gx_hex, gy_hex)))));
    ASSERT_TRUE(ecdh_generate_key(a));
    ASSERT_TRUE(ecdh_generate_key(b));
    str pa = ecdh_public_key(a);
    ASSERT_EQ(string_length(pa), 65);
    EXPECT_EQ(string_char_at(pa, 0), 4);
    EXPECT_TRUE(p256_point_on_curve(b, p256_point_decode(pa)));
    str ab = ecdh_shared_secret(a, ecdh_public_key(b));
    EXPECT_EQ(string_length(ab), 32);
    // Both sides reach the same point, a(bG) = b(aG), although each uses only its own scalar and
    // the other's public key.
    EXPECT_EQ(to_hex(to_std(ab)), to_hex(to_std(ecdh_shared_secret(b, pa))));

    // 379 G has an x whose first byte is zero (python3 reference).
    a.ephemeral_scalar = bigint_from_int(379);
    EXPECT_EQ(to_hex(to_std(ecdh_shared_secret(a, from_std(encode(gx_hex, gy_hex))))),
              "005543894af3d00ed7d740abdbd75c96b06877b787db5f70eea78b90a8d7c00a");
    key_pair_destroy(b);
    key_pair_destroy(a);
}

TEST(Ecdh, AgreesWithOpenssl)
{
    if (!have_openssl())
        GTEST_SKIP() << "openssl is not installed";
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        openssl_key theirs = make_openssl_key("ecdh" + std::to_string(round));
        // An empty point means key creation or parsing failed; stopping here keeps the later
        // comparisons from running on an empty scalar.
        ASSERT_EQ(theirs.point.size(), 65u);
        // Our scalar multiplication of G gives openssl's public point.
        key_pair k;
        key_pair_init(k);
        // Needed here because the curve is used directly before ecdh_generate_key is called.
        p256_curve_load(k.curve);
        k.ephemeral_scalar = bigint_from_bytes(from_std(theirs.scalar));
        p256_point mine = p256_scalar_mul(k.curve, k.ephemeral_scalar, k.curve.g);
        EXPECT_EQ(to_hex(encode(hex_of(mine.x), hex_of(mine.y))), to_hex(theirs.point));

        // This replaces the scalar borrowed from openssl with a fresh one, so the two sides of the
        // exchange hold different keys.
        ASSERT_TRUE(ecdh_generate_key(k));
        write_file("ours.der", spki_prefix + to_std(ecdh_public_key(k)));
        // openssl derives from its private key and our public key, while ours uses the reverse
        // pair. Without a key derivation option the output is the raw 32-byte x coordinate.
        std::string want = run_checked("openssl pkeyutl -derive -inkey " + theirs.file +
                                       " -peerkey ours.der -peerform DER");
        ASSERT_EQ(want.size(), 32u);
        EXPECT_EQ(to_hex(to_std(ecdh_shared_secret(k, from_std(theirs.point)))), to_hex(want));
        key_pair_destroy(k);
    }
}

// r and s of a DER signature, and a DER signature from r and s as given.
// DER of two INTEGER contents exactly as given (no sign byte added).
std::string der_of(const std::string& r, const std::string& s)
{
    // The lengths are single bytes, which is valid DER only below 128. The largest normal
    // signature has two 33-byte integers: 2 + 33 + 2 + 33 = 70 bytes of body, 72 in all.
    std::string body = "\x02" + std::string(1, char(r.size())) + r + "\x02" +
                       std::string(1, char(s.size())) + s;
    return "\x30" + std::string(1, char(body.size())) + body;
}

TEST(Ecdsa, SignsAndVerifiesWithOpenssl)
{
    if (!have_openssl())
        GTEST_SKIP() << "openssl is not installed";
    openssl_key key = make_openssl_key("signer");
    ASSERT_EQ(key.scalar.size(), 32u);
    log_capture_all();
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        std::string message = pseudo_random(40 + round, 100 + round);
        write_file("message.bin", message);
        // openssl dgst hashes message.bin itself, so this digest must come from the same bytes
        // that were written.
        str digest = sha256(from_std(message));

        // Ours signs (on a record that never loaded the curve), openssl verifies.
        key_pair k;
        key_pair_init(k);
        k.signing_scalar = bigint_from_bytes(from_std(key.scalar));
        std::string sig = to_std(ecdsa_sign(k, digest));
        // The shortest possible signature has one-byte r and s: 2 + 3 + 3 = 8 bytes. Asserting
        // this also makes the indexing below valid.
        ASSERT_GE(sig.size(), 8u);
        EXPECT_EQ(uint8_t(sig[0]), 0x30);
        // The second byte counts what follows the two header bytes, so a total off by one or
        // trailing bytes would show here.
        EXPECT_EQ(size_t(uint8_t(sig[1])) + 2, sig.size());
        str r, s;
        ecdsa_signature_parse(from_std(sig), r, s);
        // The parser hands back the INTEGER contents with any sign byte kept. Rebuilding from them
        // gives the same bytes only if nothing was stripped or skipped.
        EXPECT_EQ(to_hex(der_of(to_std(r), to_std(s))), to_hex(sig));
        write_file("sig.der", sig);
        EXPECT_NE(run_checked("openssl dgst -sha256 -verify signer_pub.pem -signature sig.der message.bin")
                      .find("Verified OK"), std::string::npos);

        // openssl signs, ours verifies and logs the match.
        std::string theirs = run_checked("openssl dgst -sha256 -sign " + key.file + " message.bin");
        clear_log();
        // Verification gets the signer's point as an argument, so a record with neither keys nor a
        // loaded curve has to be enough.
        key_pair fresh;
        key_pair_init(fresh);
        EXPECT_TRUE(ecdsa_verify(fresh, from_std(key.point), digest, from_std(theirs)));
        ecdsa_signature_parse(from_std(theirs), r, s);
        // Going through bigint drops the sign byte that r may carry, since the log prints the
        // number. On a match the computed Px and r are the same digits.
        std::string rh = hex_of(bigint_from_bytes(r));
        EXPECT_TRUE(was_logged("MATCH\n Px = " + rh + "\n r = " + rh + "\n"));

        // One bit of the digest changed.
        std::string bent = to_std(digest);
        bent[5] ^= 0x10;
        clear_log();
        EXPECT_FALSE(ecdsa_verify(fresh, from_std(key.point), from_std(bent), from_std(theirs)));
        std::vector<std::string> lines = logged_lines();
        // A mismatch is still logged, as exactly one line, because the signature was well formed
        // and the comparison was reached.
        ASSERT_EQ(lines.size(), 1u);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(lines[0].rfind("NO MATCH\n Px = ", 0), 0u);
        EXPECT_NE(lines[0].find("\n r = " + rh + "\n"), std::string::npos);
        // Requires more than 40 digits of Px beyond the fixed text and r, which proves that a
        // computed x was printed. It does not ask for 64, since leading zeros are not printed.
        EXPECT_GT(lines[0].size(), std::string("NO MATCH\n Px = \n r = \n").size() + rh.size() + 40);
        key_pair_destroy(fresh);
        key_pair_destroy(k);
    }
}

TEST(Ecdsa, PrefixesZeroBeforeTopBit)
{
    key_pair k;
    key_pair_init(k);
    k.signing_scalar = bigint_from_int(12345);
    str digest = sha256(str_from_cstr("top bit"));
    bool saw_top_bit = false;
    // Each of r and s has its top bit set half of the time.
    for (int round = 0; round < 40 && !saw_top_bit; round++) {
        // Key and digest stay fixed, so the loop relies on each signature having a new nonce. Both
        // top bits are clear in about a quarter of the rounds, so 40 rounds without a set one have
        // a chance near 2^-80.
        str r, s;
        ecdsa_signature_parse(ecdsa_sign(k, digest), r, s);
        for (const str* v : {&r, &s}) {
            std::string bytes = to_std(*v);
            ASSERT_FALSE(bytes.empty());
            if (uint8_t(bytes[0]) == 0) {
                saw_top_bit = true;
                // A leading zero is allowed only to keep the number positive: 00 8f is right, 00
                // 7f is not minimal. The other branch covers the opposite mistake, a bare 8f that
                // would read as negative.
                EXPECT_TRUE(bytes.size() > 1 && (uint8_t(bytes[1]) & 0x80));
            } else {
                EXPECT_FALSE(uint8_t(bytes[0]) & 0x80);
            }
        }
    }
    EXPECT_TRUE(saw_top_bit);
    key_pair_destroy(k);
}

TEST(Ecdsa, RefusesMalformedSignatures)
{
    key_pair k;
    key_pair_init(k);
    k.signing_scalar = big("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
    ecdh_generate_key(k); // loads the curve
    // The public point is derived from the signing scalar, separate from the ephemeral key
    // generated above, which served only to load the curve.
    p256_point q = p256_scalar_mul(k.curve, k.signing_scalar, k.curve.g);
    str point = from_std(encode(hex_of(q.x), hex_of(q.y)));
    str digest = sha256(str_from_cstr("sample"));
    str r, s;
    ecdsa_sign_raw(k, digest, r, s);
    std::string rs = to_std(r), ss = to_std(s);
    bigint n = big(n_hex);
    std::string nb = from_hex(n_hex);
    std::string n_plus_1 = to_std(bigint_to_bytes(bigint_add(n, bigint_one), 0));
    // n - s is the other valid s of the same signature.
    std::string neg_s = to_std(bigint_to_bytes(bigint_sub(n, bigint_from_bytes(s)), 0));
    // Strict DER: a 0x00 before a set top bit, and only then.
    auto integer = [](const std::string& b) {
        // b must not be empty, as its first byte is read. A first byte of 8f gets a zero in front;
        // 7f is left alone.
        return (uint8_t(b[0]) & 0x80) ? std::string(1, '\0') + b : b;
    };
    std::string good = der_of(integer(rs), integer(ss));
    std::string not_seq = good;
    not_seq[0] = 0x31;
    std::string bad_tag = good;
    // Bytes 0 and 1 are the sequence tag and length, so byte 2 is the tag of r.
    bad_tag[2] = 0x04;
    std::string off_curve = to_std(point);
    off_curve[64] ^= 1;
    // An empty point field means the real signer. logs is true only where the x comparison is
    // reached; refusals on format, range or signer stay silent. n + 1 and n + s are congruent to 1
    // and s modulo n, so they test that range is checked before any reduction. The truncated row
    // keeps its old length byte.
    static const struct { const char* name; std::string sig; bool ok; bool logs; std::string point; } rows[] = {
        {"good", good, true, true, ""},
        {"n - s", der_of(integer(rs), integer(neg_s)), true, true, ""},
        {"extra leading zeros", der_of(std::string(2, '\0') + rs, std::string(1, '\0') + ss), false, false, ""},
        {"first byte not 0x30", not_seq, false, false, ""},
        {"r tag not INTEGER", bad_tag, false, false, ""},
        {"r = 0", der_of(std::string(1, '\0'), integer(ss)), false, false, ""},
        {"s = 0", der_of(integer(rs), std::string(1, '\0')), false, false, ""},
        {"r = n", der_of(integer(nb), integer(ss)), false, false, ""},
        {"s = n", der_of(integer(rs), integer(nb)), false, false, ""},
        {"r = n + 1", der_of(integer(n_plus_1), integer(ss)), false, false, ""},
        {"s = n + r", der_of(integer(rs), integer(to_std(bigint_to_bytes(bigint_add(n, bigint_from_bytes(s)), 0)))), false, false, ""},
        {"truncated", good.substr(0, good.size() - 5), false, false, ""},
        {"only the sequence", good.substr(0, 2), false, false, ""},
        {"empty", "", false, false, ""},
        {"length bytes past the end", "\x30\xff\x02\xff\x01", false, false, ""},
        {"signer off the curve", good, false, false, off_curve},
        {"signer of 64 bytes", good, false, false, to_std(point).substr(1)},
    };
    log_capture_all();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A distinct line first, so that a repeated MATCH line is not folded.
        log_add_message_global(LOG_TLS, 3, 0, str_from_cstr(row.name), empty_str);
        // Cleared after the separating line and before verification, so what remains comes from
        // ecdsa_verify alone. The first two rows share r and would otherwise log identical text in
        // succession.
        clear_log();
        // A new record for each row keeps a curve or other state loaded by one case from helping
        // the next.
        key_pair v;
        key_pair_init(v);
        str signer = row.point.empty() ? point : from_std(row.point);
        EXPECT_EQ(ecdsa_verify(v, signer, digest, from_std(row.sig)), row.ok);
        EXPECT_EQ(!logged_lines().empty(), row.logs);
        key_pair_destroy(v);
    }
    key_pair_destroy(k);
}

// Digests that need care: e = 0 leaves only u2 Q, and e = r d makes u1 G and
// u2 Q the same point, which the addition formulas cannot sum. Both are
// valid signatures for openssl too.
TEST(Ecdsa, VerifiesDegenerateSums)
{
    key_pair k = loaded();
    const p256_curve& c = k.curve;
    bigint n = c.n_int;
    bigint d = big("2b2a8e5b6ee44c6a3c2d8cb6c5f8a8b0c7de4a5d1e16b93c9d1a58c01d3f7e21");
    p256_point q = p256_scalar_mul(c, d, c.g);
    std::string point = encode(hex_of(q.x), hex_of(q.y));
    bigint nonce = big("5d3c2e9a0b0c1d2e3f405162738495a6b7c8d9eafb0c1d2e3f4051627384a5b6");
    p256_point big_r = p256_scalar_mul(c, nonce, c.g);
    // x is a value modulo p, which is larger than n, so it has to be reduced to become a scalar.
    bigint r = bigint_mod(bigint_from_element(big_r.x), n);
    bigint kinv = bigint_inverse(nonce, n);
    static const struct { const char* name; bool equal_points; } rows[] = {
        {"zero digest", false}, {"digest r d", true},
    };
    bool openssl = have_openssl();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bigint e = row.equal_points ? bigint_mod(bigint_mul(r, d), n) : bigint_zero;
        // The signing equation s = (e + d r) / k, done by hand because e is chosen, not hashed.
        // With e = r d, s is 2 r d / k, so u1 G and u2 Q are both (k / 2) G and must be doubled to
        // reach k G. With e = 0, u1 is 0 and u2 Q alone is k G.
        bigint s = bigint_mod(bigint_mul(bigint_mod(bigint_add(e, bigint_mul(d, r)), n), kinv), n);
        // e is below n and padded to 32 bytes, so the verifier reads back exactly this number, and
        // the zero digest is 32 zero bytes rather than an empty string.
        std::string digest = to_std(bigint_to_bytes(e, 32));
        std::string sig = der_of(to_std(bigint_to_bytes(r, 0)), to_std(bigint_to_bytes(s, 0)));
        // der_of does not add the sign byte; the signature for openssl does.
        auto integer = [](const bigint& v) {
            std::string b = to_std(bigint_to_bytes(v, 0));
            return (uint8_t(b[0]) & 0x80) ? std::string(1, '\0') + b : b;
        };
        std::string proper = der_of(integer(r), integer(s));
        key_pair v;
        key_pair_init(v);
        EXPECT_TRUE(ecdsa_verify(v, from_std(point), from_std(digest), from_std(proper)));
        // Without the sign byte an INTEGER with its top bit set is negative.
        EXPECT_EQ(ecdsa_verify(v, from_std(point), from_std(digest), from_std(sig)), sig == proper);
        key_pair_destroy(v);
        // Without openssl only this cross-check is dropped; the checks above still run, unlike in
        // the tests that skip entirely.
        if (openssl) {
            write_file("pub.der", spki_prefix + point);
            write_file("digest.bin", digest);
            write_file("sig.der", proper);
            // pkeyutl takes the digest as it stands. dgst would hash its input first, and no
            // message is known that hashes to the chosen e.
            EXPECT_NE(run_checked("openssl pkeyutl -verify -pubin -keyform DER -inkey pub.der "
                                  "-in digest.bin -sigfile sig.der")
                          .find("Verified Successfully"), std::string::npos);
        }
    }
    key_pair_destroy(k);
}

} // namespace
