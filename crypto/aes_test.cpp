// AES against the FIPS-197 and SP 800-38A vectors and against the openssl
// command line on pseudo-random data, the tables built once under
// concurrent first use, and the refusal of keys, IVs and blocks that do not
// fit.
#include "crypto/aes.h"

#include <gtest/gtest.h>

#include "crypto/cpu_features.h"

#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/test_util.h"
#include "runtime/trace_mutex.h"

namespace {

// The vectors are kept as hex text while the AES calls take str, so from_hex decodes to a
// std::string and from_std turns that into a str.
str hex(const char* h)
{
    return from_std(from_hex(h));
}

// Results are compared as hex text. With a std::string on one side, EXPECT_EQ against a const
// char* from a table compares characters rather than pointers, and a failure prints readable
// digits.
std::string hex_of(const str& s)
{
    return to_hex(to_std(s));
}

// Runs the set-up in the order the context needs: init, then key size and mode, then key and IV. A
// refused key is reported as a non-fatal failure and the context is still returned, so this fits
// inputs that must be accepted; the refusal test does the steps itself. The caller owns the result
// and ends it with string_member_destroy.
aes_context keyed(int key_bits, uint32_t mode, bool decrypt, const str& key, const str& iv)
{
    aes_context ctx;
    aes_context_init(ctx);
    aes_configure(ctx, key_bits, mode);
    bool ok = decrypt ? aes_set_decrypt_key(ctx, key, iv) : aes_set_encrypt_key(ctx, key, iv);
    EXPECT_TRUE(ok);
    return ctx;
}

// Sixteen bytes is the least the key setters accept as an IV, so tests of the block functions pass
// this even though those functions leave the chaining value alone.
str zero_iv()
{
    return str_fill_byte(0, 16);
}

// FIPS-197 appendix C: one plaintext under the three key sizes.
const char* const fips_plain = "00112233445566778899aabbccddeeff";
// Each key has key_bits / 4 hex digits, for example 32 for 128 bits. Other tests pick rows by
// index (0, 1 and 2 for the three key sizes), so the order of the rows matters.
const struct {
    int key_bits;
    const char* key;
    const char* cipher;
} fips_rows[] = {
    { 128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a" },
    { 192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191" },
    { 256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
      "8ea2b7ca516745bfeafc49904b496089" },
};

// SP 800-38A F.2 (CBC) and F.3 (CFB128): four blocks under one IV.
const char* const sp_plain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                             "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* const sp_iv = "000102030405060708090a0b0c0d0e0f";
const char* const sp_key128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const sp_key192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char* const sp_key256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
// Each cipher is 64 bytes, or 128 hex digits, so its last block starts at digit 96.
// TrailingPartOfABlock refers to rows 0, 3 and 5 by number; inserting or moving a row here changes
// what it tests.
const struct {
    const char* name;
    int key_bits;
    uint32_t mode;
    const char* key;
    const char* cipher;
} sp_rows[] = {
    { "CBC-AES128", 128, AES_CBC, sp_key128,
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7" },
    { "CBC-AES192", 192, AES_CBC, sp_key192,
      "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
      "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd" },
    { "CBC-AES256", 256, AES_CBC, sp_key256,
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b" },
    { "CFB128-AES128", 128, AES_CFB, sp_key128,
      "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
      "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6" },
    { "CFB128-AES192", 192, AES_CFB, sp_key192,
      "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
      "2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff" },
    { "CFB128-AES256", 256, AES_CFB, sp_key256,
      "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
      "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471" },
};

// Runs data through ctx in pieces of the given lengths (the rest in one
// last piece) and joins the results.
str in_pieces(aes_context& ctx, const str& data, std::vector<int> lengths, bool decrypt)
{
    str out;
    int at = 0;
    // The full length stands in for the rest, and the clamp below trims it. For 64 bytes and a cut
    // of { 16 } the list becomes { 16, 64 } and the pieces are 16 and 48 bytes. The vector is
    // taken by value, so the caller's list is unchanged.
    lengths.push_back(string_length(data));
    for (int n : lengths) {
        if (at + n > string_length(data))
            n = string_length(data) - at;
        str piece = substr(data, at, n);
        // What links the pieces is the chaining value that ctx carries from one call to the next.
        // In CBC each length has to be a multiple of 16, because an incomplete last block yields
        // no output and its bytes would be missing from the joined result.
        append(out, decrypt ? aes_decrypt(ctx, piece) : aes_encrypt(ctx, piece));
        at += n;
    }
    return out;
}

// A small generator with a fixed seed, so a failing run can be repeated exactly. The seed must not
// be zero: shifts and xors of zero give zero, and the state would stay there.
struct xorshift {
    uint64_t state;
    uint8_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The byte comes from bits 32 to 39 of the new state.
        return static_cast<uint8_t>(state >> 32);
    }
    // Drawing bytes advances the state, so the order in which a test asks for key, IV and data is
    // part of what determines their values.
    str bytes(int n)
    {
        std::string s;
        for (int i = 0; i < n; i++)
            s += static_cast<char>(next());
        return from_std(s);
    }
};

// The output of an openssl command line; false when it could not run.
bool openssl_output(const std::string& command, std::string& out)
{
    // popen passes the command to the shell, which is why a redirection such as 2>/dev/null works
    // in it.
    FILE* f = popen(command.c_str(), "r");
    if (f == nullptr)
        return false;
    char buffer[4096];
    size_t n;
    out.clear();
    // The output is raw cipher bytes, so it is appended by count; treating the buffer as a C
    // string would stop at the first zero byte.
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    // A missing program does not make popen fail, because the shell itself starts. It shows up
    // here as a non-zero exit status.
    return pclose(f) == 0;
}

} // namespace

// First in the file, so that in a plain run these threads make the first
// calls of the process and race for the build (ThreadSanitizer checks the
// hand-over of the tables).
TEST(AesTables, ConcurrentFirstCallsBuildOnce)
{
    // The string pool's lock is a no-op until threads are announced.
    if (mutex_startup_flag)
        mutex_threads_started();
    // The count is zero if nothing in the process has used the tables yet. With a shuffled or
    // repeated run it can already be 1, and then the test still checks concurrent reading.
    int builds_before = aes_tables_build_count();
    if (builds_before != 0)
        std::printf("tables were already built; the threads only race on reading them\n");
    constexpr int thread_count = 8;
    // The latch holds the threads until all eight have arrived, so that they reach the table build
    // close together instead of one after another as they are created.
    std::latch start(thread_count);
    std::vector<std::string> results(thread_count);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; i++) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run. Each thread writes just its own element of results, which was sized beforehand, so
        // the vector needs no lock.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            aes_init_tables();
            aes_context ctx = keyed(128, AES_CBC, false, hex(fips_rows[0].key), zero_iv());
            results[i] = hex_of(aes_encrypt_block(ctx, hex(fips_plain)));
            string_member_destroy(ctx);
        });
    }
    // Joining comes before any look at results; it is what makes the threads' writes visible here.
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < thread_count; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], fips_rows[0].cipher);
    }
    // Further contexts, one after the other, find the tables built.
    for (int i = 0; i < 3; i++) {
        aes_context ctx = keyed(256, AES_CFB, true, hex(fips_rows[2].key), zero_iv());
        string_member_destroy(ctx);
    }
    // The expected count is 1 and not builds_before + 1: it holds both when the threads made the
    // build and when an earlier test did.
    EXPECT_EQ(aes_tables_build_count(), 1);
}

TEST(AesTables, SboxKnownEntriesAndInverse)
{
    static const struct { uint8_t in, out; } rows[] = {
        { 0x00, 0x63 }, { 0x01, 0x7c }, { 0x10, 0xca }, { 0x53, 0xed }, { 0x9a, 0xb8 },
        { 0xc9, 0xdd }, { 0xff, 0x16 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.in));
        EXPECT_EQ(aes_sbox(r.in), r.out);
        EXPECT_EQ(aes_inverse_sbox(r.out), r.in);
    }
    // A permutation without fixed or opposite fixed points, as FIPS-197's
    // affine constant ensures; the inverse undoes it everywhere.
    bool seen[256] = {};
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    // Finding no repeated output among 256 inputs is enough to show that all 256 byte values
    // occur.
    for (int x = 0; x < 256; x++) {
        SCOPED_TRACE(x);
        uint8_t s = aes_sbox(static_cast<uint8_t>(x));
        EXPECT_FALSE(seen[s]);
        seen[s] = true;
        EXPECT_NE(s, x);
        // The complement of x is the opposite fixed point. For x = 0x00 the entry is 0x63, which
        // is neither 0x00 nor 0xff.
        EXPECT_NE(s, x ^ 0xff);
        EXPECT_EQ(aes_inverse_sbox(s), x);
    }
}

TEST(Aes, Fips197AppendixCVectorsAndBack)
{
    // The processor extensions, then the fallback code on the same rows.
    for (bool extensions : { true, false }) {
        SCOPED_TRACE(extensions ? "processor extensions" : "fallback");
        // The setting is not part of a context, so it is chosen before keying; key expansion and
        // block calls then run under the same choice.
        crypto_use_cpu_extensions(extensions);
        for (const auto& r : fips_rows) {
            SCOPED_TRACE(r.key_bits);
            aes_context enc = keyed(r.key_bits, AES_CBC, false, hex(r.key), zero_iv());
            str cipher = aes_encrypt_block(enc, hex(fips_plain));
            EXPECT_EQ(hex_of(cipher), r.cipher);
            // Decryption gets its own context because the direction is fixed when the key is set.
            aes_context dec = keyed(r.key_bits, AES_CBC, true, hex(r.key), zero_iv());
            EXPECT_EQ(hex_of(aes_decrypt_block(dec, cipher)), fips_plain);
            // Neither block function touches the chaining value.
            EXPECT_EQ(hex_of(enc.iv), hex_of(zero_iv()));
            string_member_destroy(dec);
            string_member_destroy(enc);
        }
    }
    // Puts the setting back, so that later tests in the process do not go on running with the
    // fallback code.
    crypto_use_cpu_extensions(true);
}

// FIPS-197 appendix A (key expansion) and B (the worked cipher example):
// the first derived word and the last word of each schedule, read as the
// standard prints them (row 0 first).
TEST(Aes, Fips197KeyExpansionWords)
{
    static const struct {
        int key_bits;
        const char* key;
        uint32_t first_derived, last;
    } rows[] = {
        { 128, sp_key128, 0xa0fafe17, 0xb6630ca6 },
        { 192, sp_key192, 0xfe0c91f7, 0x01002202 },
        { 256, sp_key256, 0x9ba35411, 0x706c631e },
    };
    // The schedule words hold the first key byte in the low bits, while the standard prints it
    // first. The expected 0xa0fafe17 is therefore stored as 0x17fefaa0.
    auto standard_order = [](uint32_t w) { return __builtin_bswap32(w); };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key_bits);
        aes_context ctx = keyed(r.key_bits, AES_CBC, false, hex(r.key), zero_iv());
        // The key length in words: 4, 6 or 8, which gives 10, 12 or 14 rounds.
        int nk = r.key_bits / 32;
        EXPECT_EQ(ctx.key_words, nk);
        EXPECT_EQ(ctx.rounds, nk + 6);
        // Words 0 to nk - 1 are the key itself, so index nk is the first one the expansion
        // computes.
        EXPECT_EQ(standard_order(ctx.round_keys[nk]), r.first_derived);
        // There is one four-word round key more than there are rounds, so the schedule has 4 * (nk
        // + 7) words. For AES-128 that is 44, and the last index is 43.
        EXPECT_EQ(standard_order(ctx.round_keys[4 * (nk + 7) - 1]), r.last);
        string_member_destroy(ctx);
    }
    // The 128-bit key of SP 800-38A is also the key of the worked example in appendix B, so it
    // serves here again.
    aes_context ctx = keyed(128, AES_CBC, false, hex(sp_key128), zero_iv());
    EXPECT_EQ(hex_of(aes_encrypt_block(ctx, hex("3243f6a8885a308d313198a2e0370734"))),
              "3925841d02dc09fbdc118597196a0b32");
    string_member_destroy(ctx);
}

TEST(Aes, Sp80038aVectorsWholeAndInPieces)
{
    // The processor extensions, then the fallback code on the same rows.
    for (bool extensions : { true, false }) {
        SCOPED_TRACE(extensions ? "processor extensions" : "fallback");
        crypto_use_cpu_extensions(extensions);
        str plain = hex(sp_plain);
        // With the rest added by in_pieces, the 64 bytes are cut as 64, 16 + 48, 16 + 32 + 16 and
        // 0 + 48 + 16. All are whole blocks, as CBC needs, and the leading 0 checks that an empty
        // piece does not disturb the chain.
        static const std::vector<int> cuts[] = { {}, { 16 }, { 16, 32 }, { 0, 48 } };
        for (const auto& r : sp_rows) {
            for (const auto& cut : cuts) {
                SCOPED_TRACE(std::string(r.name) + " cut after " + std::to_string(cut.size()) +
                             " pieces");
                aes_context enc = keyed(r.key_bits, r.mode, false, hex(r.key), hex(sp_iv));
                EXPECT_EQ(hex_of(in_pieces(enc, plain, cut, false)), r.cipher);
                // The chaining value is now the last ciphertext block.
                EXPECT_EQ(hex_of(enc.iv), std::string(r.cipher).substr(96));
                aes_context dec = keyed(r.key_bits, r.mode, true, hex(r.key), hex(sp_iv));
                // Decryption starts from the published ciphertext and not from the result above,
                // so a fault in encryption does not hide or cause one here.
                EXPECT_EQ(hex_of(in_pieces(dec, hex(r.cipher), cut, true)), sp_plain);
                // When decrypting, the chaining value comes from the input: it is the last
                // ciphertext block, the same value the encrypting side ends with.
                EXPECT_EQ(hex_of(dec.iv), std::string(r.cipher).substr(96));
                string_member_destroy(dec);
                string_member_destroy(enc);
            }
        }
    }
    crypto_use_cpu_extensions(true);
}

TEST(Aes, TrailingPartOfABlock)
{
    str plain = hex(sp_plain);
    // CBC gives out whole blocks and drops the remainder, so 20 bytes become 16 and 15 become
    // none. CFB gives one output byte for each input byte.
    static const struct {
        const char* name;
        int row;      // of sp_rows
        int length;   // input bytes
        int want;     // output bytes: a prefix of the whole ciphertext
    } rows[] = {
        { "CBC 20 bytes", 0, 20, 16 }, { "CBC 15 bytes", 0, 15, 0 }, { "CBC 0 bytes", 0, 0, 0 },
        { "CFB 20 bytes", 3, 20, 20 }, { "CFB 1 byte", 3, 1, 1 },    { "CFB 0 bytes", 3, 0, 0 },
        { "CFB 63 bytes", 5, 63, 63 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto& v = sp_rows[r.row];
        std::string whole = from_hex(v.cipher);
        aes_context enc = keyed(v.key_bits, v.mode, false, hex(v.key), hex(sp_iv));
        str cipher = aes_encrypt(enc, substr(plain, 0, r.length));
        // Comparing with a prefix works because in both modes a ciphertext byte does not depend on
        // plaintext that comes after it.
        EXPECT_EQ(hex_of(cipher), to_hex(whole.substr(0, r.want)));
        // The IV is the last whole ciphertext block, so the next piece goes
        // on from there.
        std::string iv = r.length < 16 ? from_hex(sp_iv) : whole.substr((r.length / 16 - 1) * 16, 16);
        // For 63 bytes, 63 / 16 is 3, so the IV is the third block, at offset 32. For 20 bytes it
        // is the block at offset 0, and below 16 bytes the starting IV remains.
        EXPECT_EQ(hex_of(enc.iv), to_hex(iv));
        aes_context dec = keyed(v.key_bits, v.mode, true, hex(v.key), hex(sp_iv));
        EXPECT_EQ(hex_of(aes_decrypt(dec, cipher)), hex_of(substr(plain, 0, r.want)));
        EXPECT_EQ(hex_of(dec.iv), to_hex(iv));
        string_member_destroy(dec);
        string_member_destroy(enc);
    }
}

// A short CFB piece leaves the IV alone on both sides, so a stream cut the
// same way comes back whole.
TEST(Aes, CfbShortPiecesRoundTrip)
{
    xorshift rng{ 0x243f6a8885a308d3ull };
    str key = rng.bytes(32);
    str iv = rng.bytes(16);
    str plain = rng.bytes(100);
    // These add up to 63, so in_pieces adds a last piece of 37 bytes. A piece after a short one
    // starts from an unchanged IV, so the ciphertext differs from that of one whole call; the test
    // therefore checks the round trip and not a vector.
    const std::vector<int> cut = { 5, 16, 3, 32, 7 };
    aes_context enc = keyed(256, AES_CFB, false, key, iv);
    str cipher = in_pieces(enc, plain, cut, false);
    ASSERT_EQ(string_length(cipher), 100);
    aes_context dec = keyed(256, AES_CFB, true, key, iv);
    EXPECT_EQ(hex_of(in_pieces(dec, cipher, cut, true)), hex_of(plain));
    EXPECT_EQ(hex_of(dec.iv), hex_of(enc.iv));
    string_member_destroy(dec);
    string_member_destroy(enc);
}

TEST(Aes, RefusesKeysAndIvsThatDoNotFit)
{
    // The rejected rows each spoil one thing, a length, the key size or the mode, so a refusal
    // points at the check concerned.
    static const struct {
        const char* name;
        int key_bits;
        uint32_t mode;
        int key_length;
        int iv_length;
        bool accepted;
    } rows[] = {
        { "AES-128", 128, AES_CBC, 16, 16, true },
        { "longer key and IV use their first bytes", 128, AES_CBC, 32, 20, true },
        { "AES-256 CFB", 256, AES_CFB, 32, 16, true },
        { "key one byte short", 128, AES_CBC, 15, 16, false },
        { "AES-192 key of 16 bytes", 192, AES_CBC, 16, 16, false },
        { "IV one byte short", 128, AES_CBC, 16, 15, false },
        { "no IV", 256, AES_CFB, 32, 0, false },
        { "64-bit key size", 64, AES_CBC, 16, 16, false },
        { "no key size", 0, AES_CBC, 32, 16, false },
        { "unknown mode", 128, 2, 16, 16, false },
    };
    // The key and IV are as long as the longest row asks for, 32 and 20 bytes, and the rows take
    // prefixes of them.
    xorshift rng{ 0x13198a2e03707344ull };
    str key = rng.bytes(32);
    str iv = rng.bytes(20);
    str data = rng.bytes(48);
    for (const auto& r : rows) {
        for (bool decrypt : { false, true }) {
            SCOPED_TRACE(std::string(r.name) + (decrypt ? " decrypting" : " encrypting"));
            aes_context ctx;
            aes_context_init(ctx);
            aes_configure(ctx, r.key_bits, r.mode);
            str k = substr(key, 0, r.key_length);
            str v = substr(iv, 0, r.iv_length);
            bool ok = decrypt ? aes_set_decrypt_key(ctx, k, v) : aes_set_encrypt_key(ctx, k, v);
            EXPECT_EQ(ok, r.accepted);
            // The calls are made even after a refusal: a context without an accepted key must give
            // empty output. Running the block function first does not upset the chained call,
            // since it leaves the chaining value alone.
            str block = decrypt ? aes_decrypt_block(ctx, data) : aes_encrypt_block(ctx, data);
            str chained = decrypt ? aes_decrypt(ctx, data) : aes_encrypt(ctx, data);
            EXPECT_EQ(string_length(block), r.accepted ? 16 : 0);
            EXPECT_EQ(string_length(chained), r.accepted ? 48 : 0);
            if (r.accepted) {
                // The last ciphertext block is bytes 32 to 47 of the input when decrypting and of
                // the output when encrypting.
                EXPECT_EQ(hex_of(ctx.iv), hex_of(decrypt ? substr(data, 32, 16)
                                                         : substr(chained, 32, 16)));
            }
            string_member_destroy(ctx);
        }
    }
    // A refused context works again once configured and keyed properly.
    aes_context ctx;
    aes_context_init(ctx);
    aes_configure(ctx, 64, AES_CBC);
    // Key and IV are long enough here, so the refusal comes from the 64-bit key size alone.
    EXPECT_FALSE(aes_set_encrypt_key(ctx, key, iv));
    aes_configure(ctx, 128, AES_CBC);
    EXPECT_TRUE(aes_set_encrypt_key(ctx, hex(fips_rows[0].key), zero_iv()));
    EXPECT_EQ(hex_of(aes_encrypt_block(ctx, hex(fips_plain))), fips_rows[0].cipher);
    string_member_destroy(ctx);
}

TEST(Aes, BlockFunctionsTakeTheFirst16Bytes)
{
    // Lengths from 16 to 128 bytes are accepted, and both edges are tested from either side.
    // Refused lengths come before accepted ones, which also shows that a refusal leaves the
    // context usable.
    static const struct { int length; bool accepted; } rows[] = {
        { 0, false }, { 15, false }, { 16, true }, { 17, true }, { 128, true }, { 129, false },
        { 4096, false },
    };
    str plain = hex(fips_plain);
    str input = plain;
    // The filler differs from the vector's data, so a block function that let bytes after the
    // first 16 influence it would miss the expected result.
    append(input, str_fill_byte(0xa5, 4096));
    aes_context enc = keyed(192, AES_CBC, false, hex(fips_rows[1].key), zero_iv());
    aes_context dec = keyed(192, AES_CBC, true, hex(fips_rows[1].key), zero_iv());
    str cipher_input = hex(fips_rows[1].cipher);
    append(cipher_input, str_fill_byte(0x5a, 4096));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.length);
        EXPECT_EQ(hex_of(aes_encrypt_block(enc, substr(input, 0, r.length))),
                  r.accepted ? fips_rows[1].cipher : "");
        EXPECT_EQ(hex_of(aes_decrypt_block(dec, substr(cipher_input, 0, r.length))),
                  r.accepted ? fips_plain : "");
    }
    string_member_destroy(dec);
    string_member_destroy(enc);
}

// Pseudo-random keys, IVs and data through our code and through the openssl
// command line; skipped where openssl is not installed.
TEST(Aes, MatchesOpensslOnRandomData)
{
    // The processor extensions, then the fallback code on the same rows.
    for (bool extensions : { true, false }) {
        SCOPED_TRACE(extensions ? "processor extensions" : "fallback");
        crypto_use_cpu_extensions(extensions);
        std::string version;
        // Asking for the version first tells a missing program, which skips the test, from a
        // failing enc command, which fails it.
        if (!openssl_output("openssl version 2>/dev/null", version))
            GTEST_SKIP() << "no openssl command";
        // With -nopad the ecb and cbc lengths must be multiples of 16. The cfb lengths 1000 and
        // 4095 end inside a block, with 8 and 15 bytes left over.
        static const struct {
            int key_bits;
            const char* mode;   // openssl's name
            int length;
        } rows[] = {
            { 128, "ecb", 1024 }, { 192, "ecb", 1024 }, { 256, "ecb", 1024 },
            { 128, "cbc", 1024 }, { 192, "cbc", 4096 }, { 256, "cbc", 1024 },
            { 128, "cfb", 1000 }, { 192, "cfb", 1024 }, { 256, "cfb", 4095 },
        };
        // Seeded afresh in each pass, so the processor extensions and the fallback code see the
        // same keys, IVs and data.
        xorshift rng{ 0xa4093822299f31d0ull };
        for (const auto& r : rows) {
            std::string name = "aes-" + std::to_string(r.key_bits) + "-" + r.mode;
            SCOPED_TRACE(name);
            str key = rng.bytes(r.key_bits / 8);
            str iv = rng.bytes(16);
            str plain = rng.bytes(r.length);
            std::string input_file = name + ".in";
            FILE* f = std::fopen(input_file.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::string bytes = to_std(plain);
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            // Closing the file flushes it; openssl opens it by name next and must find all the
            // bytes.
            std::fclose(f);
            // Passing the key and IV as hex avoids deriving them from a password, so no salt
            // header precedes the output. With padding off as well, the output is exactly as long
            // as the input.
            std::string command = "openssl enc -" + name + " -nopad -K " + hex_of(key) +
                                  (std::string(r.mode) == "ecb" ? "" : " -iv " + hex_of(iv)) +
                                  " -in " + input_file;
            std::string want;
            ASSERT_TRUE(openssl_output(command, want)) << command;
            ASSERT_EQ(want.size(), bytes.size());
            std::remove(input_file.c_str());

            // There is no ECB mode to configure here. It is reproduced by calling the block
            // functions on 16 bytes at a time under a CBC context, whose zero IV just satisfies
            // the key setter.
            bool ecb = std::string(r.mode) == "ecb";
            uint32_t mode = std::string(r.mode) == "cfb" ? AES_CFB : AES_CBC;
            aes_context enc = keyed(r.key_bits, mode, false, key, ecb ? zero_iv() : iv);
            aes_context dec = keyed(r.key_bits, mode, true, key, ecb ? zero_iv() : iv);
            str got, back;
            if (ecb) {
                for (int at = 0; at < r.length; at += 16) {
                    str c = aes_encrypt_block(enc, substr(plain, at, 16));
                    append(got, c);
                    append(back, aes_decrypt_block(dec, c));
                }
            } else {
                got = aes_encrypt(enc, plain);
                back = aes_decrypt(dec, got);
            }
            EXPECT_EQ(hex_of(got), to_hex(want));
            EXPECT_EQ(hex_of(back), hex_of(plain));
            string_member_destroy(dec);
            string_member_destroy(enc);
        }
    }
    crypto_use_cpu_extensions(true);
}
