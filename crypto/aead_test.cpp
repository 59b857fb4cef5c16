// AES-GCM and ChaCha20-Poly1305 on the Wycheproof files (every case, both
// with and without the processor's AES-NI and carry-less multiply), the
// RFC 8439 examples, and the plain and carry-less GHASH paths against each
// other on lengths around their eight-block stride.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/aead.h"
#include "crypto/cpu_features.h"

namespace {

// Checks the AEAD functions against published answers and against each other. For the Wycheproof
// files, read_cases has a python3 script flatten the JSON to lines of text, and check_file keys a
// context for each case, then opens and seals with it. The fixture extensions_both_ways runs the
// file checks and the boundary test once with the processor's extensions and once without, through
// a switch shared with the other tests, which is why it is put back to true after each run. The
// remaining tests cover the bare primitives and the refused keys and nonces.
std::string wycheproof_dir()
{
    const std::string beside = source_path("../shared/testdata/wycheproof");
    // One file stands for the whole directory. The fallback path is not probed; if it is absent
    // too, read_cases returns nothing and check_file skips.
    return std::ifstream(beside + "/aes_gcm_test.json").good() ? beside
                                                                : "/work/shared/testdata/wycheproof";
}

str unhex(const std::string& text) { return from_std(from_hex(text)); }

std::string hex(const str& s) { return to_std(hex_encode(s, false)); }

// One test case as text: id and result are plain words, the fields between them are hex and may be
// empty.
struct aead_case {
    std::string id, key, iv, aad, msg, ct, tag, result;
};

// The JSON flattened by python3 into one tab-separated line per case.
std::vector<aead_case> read_cases(const std::string& file)
{
    // An empty value is printed as "-", which cannot occur in hex, and is turned back into an
    // empty string when the line is read.
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "for g in d['testGroups']:\n"
        "  for t in g['tests']:\n"
        "    print('\\t'.join([str(t['tcId'])]+[t[k] or '-' for k in "
        "('key','iv','aad','msg','ct','tag')]+[t['result']]))\n";
    {
        // The temporary stream is closed at the end of this statement, so the whole script is on
        // disk before python3 is started.
        std::ofstream("flatten.py") << script;
    }
    std::istringstream lines(run("python3 flatten.py " + wycheproof_dir() + "/" + file));
    std::vector<aead_case> out;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        aead_case c;
        std::getline(f, c.id, '\t');
        // The order must match the order in which the script prints its columns; the id has
        // already been taken off the front.
        std::string* fields[] = { &c.key, &c.iv, &c.aad, &c.msg, &c.ct, &c.tag, &c.result };
        for (std::string* field : fields) {
            std::getline(f, *field, '\t');
            if (*field == "-")
                field->clear();
        }
        out.push_back(c);
    }
    return out;
}

// Any length other than 16 or 24 maps to the 256-bit kind, so an odd key size then fails the
// ASSERT on aead_set_key in check_file.
uint32_t gcm_kind(int key_bytes)
{
    return key_bytes == 16 ? AEAD_AES_128_GCM : key_bytes == 24 ? AEAD_AES_192_GCM : AEAD_AES_256_GCM;
}

// Every case: a valid one seals to its ciphertext and tag and opens again;
// an invalid one is refused, on open (or already on seal, for a nonce the
// cipher does not take).
void check_file(const std::string& file, bool chacha)
{
    const std::vector<aead_case> cases = read_cases(file);
    // The skip returns from check_file only, so the calling tests have nothing after the call.
    if (cases.empty())
        GTEST_SKIP() << "no " << file << " (python3 or the Wycheproof files missing)";
    int failures = 0;
    for (const aead_case& c : cases) {
        const str key = unhex(c.key), iv = unhex(c.iv), aad = unhex(c.aad), msg = unhex(c.msg);
        const str sealed = unhex(c.ct) + unhex(c.tag);
        aead_context ctx;
        const uint32_t kind = chacha ? AEAD_CHACHA20_POLY1305 : gcm_kind(string_length(key));
        ASSERT_TRUE(aead_set_key(ctx, kind, key)) << c.id;
        str opened;
        const bool open_ok = aead_open(ctx, iv, aad, sealed, opened);
        const str ours = aead_seal(ctx, iv, aad, msg);
        // A valid case needs all three to hold: it opens, the plaintext matches, and sealing gives
        // the same bytes. A result that is neither "valid" nor "invalid" is run but not judged.
        if (c.result == "valid") {
            if (!open_ok || !equals(opened, msg) || !equals(ours, sealed)) {
                ADD_FAILURE() << file << " case " << c.id << ": sealed " << hex(ours);
                failures++;
            }
        } else if (c.result == "invalid" && open_ok) {
            ADD_FAILURE() << file << " case " << c.id << " opened";
            failures++;
        }
    }
    EXPECT_EQ(failures, 0);
    // Keeps a truncated or badly parsed file from passing on a handful of cases.
    EXPECT_GT(cases.size(), 300u);
}

// SetUp runs before the test body, so contexts keyed there already see the chosen setting.
// TearDown also runs after a failed ASSERT.
struct extensions_both_ways : ::testing::TestWithParam<bool> {
    void SetUp() override { crypto_use_cpu_extensions(GetParam()); }
    void TearDown() override { crypto_use_cpu_extensions(true); }
};

} // namespace

TEST_P(extensions_both_ways, WycheproofAesGcm)
{
    check_file("aes_gcm_test.json", false);
}

TEST_P(extensions_both_ways, WycheproofChacha20Poly1305)
{
    check_file("chacha20_poly1305_test.json", true);
}

// Both GHASH paths give the same tag over lengths around the eight-block
// fold of the carry-less one and the partial last block.
TEST_P(extensions_both_ways, GcmPathsAgreeAroundBlockBoundaries)
{
    const str key = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const str nonce = unhex("cafebabefacedbaddecaf888");
    aead_context ctx;
    ASSERT_TRUE(aead_set_key(ctx, AEAD_AES_256_GCM, key));
    // 16384 + 17 is 1025 whole blocks and one byte, a long run of folds with a partial block at
    // the end.
    for (int n : { 0, 1, 15, 16, 17, 127, 128, 129, 255, 256, 1000, 16384 + 17 }) {
        SCOPED_TRACE(n);
        str msg, aad;
        for (int i = 0; i < n; i++)
            append_char(msg, uint8_t(i * 7 + 3));
        // The AAD length varies apart from the message length: 129 gives 129, 255 gives 55, 1000
        // gives none and 16401 gives 1.
        for (int i = 0; i < n % 200; i++)
            append_char(aad, uint8_t(i));
        // The reference is keyed and sealed with the extensions off. The setting under test must
        // be back before ctx is used, or both seals would take the portable path.
        crypto_use_cpu_extensions(false);
        aead_context plain;
        ASSERT_TRUE(aead_set_key(plain, AEAD_AES_256_GCM, key));
        const str want = aead_seal(plain, nonce, aad, msg);
        crypto_use_cpu_extensions(GetParam());
        EXPECT_EQ(hex(aead_seal(ctx, nonce, aad, msg)), hex(want));
        str back;
        EXPECT_TRUE(aead_open(ctx, nonce, aad, want, back));
        EXPECT_TRUE(equals(back, msg));
        // One flipped bit anywhere, tag included, is refused.
        str bad = str_copy(want);
        // bad is n + 16 bytes long, so the index works out to 15 for each n: a tag byte while n is
        // at most 15, a ciphertext byte from n = 16 on.
        const int at = string_length(bad) - 1 - (n % string_length(bad));
        set_char_at(bad, at, uint8_t(string_char_at(bad, at) ^ 0x10));
        EXPECT_FALSE(aead_open(ctx, nonce, aad, bad, back));
        // back still held the plaintext of the good open, so this shows that a refused open
        // empties it.
        EXPECT_TRUE(string_is_empty(back));
    }
}

INSTANTIATE_TEST_SUITE_P(Aead, extensions_both_ways, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Extensions" : "Portable"; });

TEST(Aead, Rfc8439ChachaBlockAndPoly1305Examples)
{
    // 2.4.2: the "sunscreen" plaintext under counter 1.
    const str key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const str nonce = unhex("000000000000004a00000000");
    const std::string text =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.";
    std::string out(text.size(), '\0');
    chacha20_xor(str_data(key), str_data(nonce), 1, reinterpret_cast<const uint8_t*>(text.data()),
                 reinterpret_cast<uint8_t*>(out.data()), text.size());
    const std::string got = hex(from_std(out));
    // The first 16 and last 18 of the 114 bytes are compared. They fall in the first and second
    // 64-byte blocks, so the step from counter 1 to 2 is covered as well.
    EXPECT_EQ(got.substr(0, 32), "6e2e359a2568f98041ba0728dd0d6981");
    EXPECT_EQ(got.substr(got.size() - 36), "5af90bbf74a35be6b40b8eedf2785e42874d");
    // 2.5.2: Poly1305 of "Cryptographic Forum Research Group".
    const str pkey = unhex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
    const std::string m = "Cryptographic Forum Research Group";
    uint8_t tag[16];
    // The message is 34 bytes: two whole blocks and a partial one of 2 bytes.
    poly1305_mac(str_data(pkey), reinterpret_cast<const uint8_t*>(m.data()), m.size(), tag);
    EXPECT_EQ(hex(str_from_bytes(tag, 16)), "a8061dc1305136c6c22b8baf0c0127a9");
    // A.3 #5 and #6: limbs that carry to just past 2^130 - 5.
    const struct {
        const char *key, *msg, *tag;
    } rows[] = {
        { "0200000000000000000000000000000000000000000000000000000000000000",
          "ffffffffffffffffffffffffffffffff", "03000000000000000000000000000000" },
        { "02000000000000000000000000000000ffffffffffffffffffffffffffffffff",
          "02000000000000000000000000000000", "03000000000000000000000000000000" },
        { "0100000000000000000000000000000000000000000000000000000000000000",
          "fffffffffffffffffffffffffffffffff0ffffffffffffffffffffffffffffff"
          "11000000000000000000000000000000",
          "05000000000000000000000000000000" },
        { "0100000000000000000000000000000000000000000000000000000000000000",
          "fffffffffffffffffffffffffffffffffbfefefefefefefefefefefefefefefe"
          "01010101010101010101010101010101",
          "00000000000000000000000000000000" },
    };
    // The first 16 key bytes are the multiplier r and the last 16 are added at the end. In the
    // first row r = 2 and the block with its extra top bit is 2^129 - 1; the product 2^130 - 2
    // reduces modulo 2^130 - 5 to 3, the expected tag.
    for (const auto& r : rows) {
        const str k = unhex(r.key), msg = unhex(r.msg);
        poly1305_mac(str_data(k), str_data(msg), size_t(string_length(msg)), tag);
        EXPECT_EQ(hex(str_from_bytes(tag, 16)), r.tag) << r.msg;
    }
}

TEST(Aead, KeysAndNoncesItDoesNotTake)
{
    aead_context ctx;
    EXPECT_FALSE(aead_set_key(ctx, AEAD_AES_128_GCM, str_fill_byte(1, 15)));
    EXPECT_FALSE(aead_set_key(ctx, AEAD_CHACHA20_POLY1305, str_fill_byte(1, 16)));
    EXPECT_FALSE(aead_set_key(ctx, 99, str_fill_byte(1, 16)));
    // After a refused key the context is of kind AEAD_NONE. A successful seal always carries a
    // 16-byte tag, so an empty result can only mean refusal.
    EXPECT_TRUE(string_is_empty(aead_seal(ctx, str_fill_byte(0, 12), str(), str_from_cstr("x"))));
    // The same context takes a good key after the refusals, so what follows tests the nonce alone.
    ASSERT_TRUE(aead_set_key(ctx, AEAD_CHACHA20_POLY1305, str_fill_byte(1, 32)));
    EXPECT_TRUE(string_is_empty(aead_seal(ctx, str_fill_byte(0, 8), str(), str_from_cstr("x"))));
    ASSERT_TRUE(aead_set_key(ctx, AEAD_AES_128_GCM, str_fill_byte(1, 16)));
    EXPECT_TRUE(string_is_empty(aead_seal(ctx, str(), str(), str_from_cstr("x"))));
    str out;
    // 15 bytes is one short of a tag, so there is nothing to check and the open must fail.
    EXPECT_FALSE(aead_open(ctx, str_fill_byte(0, 12), str(), str_fill_byte(0, 15), out));
}
