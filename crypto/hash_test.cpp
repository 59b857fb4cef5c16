// The digests against the RFC 1320, RFC 1321 and FIPS 180-4 vectors and
// against python3's hashlib and zlib (and openssl for MD4) on pseudo-random
// data of every length around the padding boundaries; updates split at
// every offset; the SHA-2 contexts resetting themselves after a digest.
#include "crypto/hash.h"

#include <gtest/gtest.h>

#include "crypto/cpu_features.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "core/test_util.h"

namespace {

// Digests are compared as hex text, so a failed comparison prints something readable and the
// expected values can be written as they are published.
std::string hex_of(const str& s)
{
    return to_hex(to_std(s));
}

// Every digest through its context, fed the given pieces in order; the SHA
// forms alternate between the str and the pointer update.
str md5_pieces(const std::vector<str>& pieces)
{
    md5_context ctx;
    md5_context_init(ctx);
    for (const str& p : pieces)
        md5_update(ctx, p);
    str digest = md5_final(ctx);
    // The MD4 and MD5 contexts are released explicitly, and only after the digest has been taken
    // out; the SHA contexts in these tests simply go out of scope.
    md5_context_destroy(ctx);
    return digest;
}

str md4_pieces(const std::vector<str>& pieces)
{
    md4_context ctx;
    md4_context_init(ctx);
    for (const str& p : pieces)
        md4_update(ctx, p);
    str digest = md4_final(ctx);
    md4_context_destroy(ctx);
    return digest;
}

str sha1_pieces(const std::vector<str>& pieces)
{
    sha1_context ctx;
    sha1_context_init(ctx);
    // Even positions take the str form and odd ones the pointer form, so both feed one context and
    // must agree on how it keeps an incomplete block. A single piece exercises the str form only.
    for (size_t i = 0; i < pieces.size(); i++) {
        if (i % 2 == 0)
            sha1_update(ctx, pieces[i]);
        else
            sha1_update_bytes(ctx, str_peek(pieces[i]),
                              static_cast<uint32_t>(string_length(pieces[i])));
    }
    uint8_t digest[20];
    sha1_final(ctx, digest);
    return str_from_bytes(digest, 20);
}

// The SHA-2 digests differ only in the functions passed in. The caller names Ctx, and SHA-384 and
// SHA-512 both use sha512_context, so the compiler would not notice a set that mixes the functions
// of those two.
template <typename Ctx>
str sha2_pieces(const std::vector<str>& pieces, void (*init)(Ctx&),
                void (*update)(Ctx&, const str&), void (*update_bytes)(Ctx&, const void*, int32_t),
                str (*final)(Ctx&))
{
    Ctx ctx;
    init(ctx);
    for (size_t i = 0; i < pieces.size(); i++) {
        if (i % 2 == 0)
            update(ctx, pieces[i]);
        else
            update_bytes(ctx, str_peek(pieces[i]), string_length(pieces[i]));
    }
    return final(ctx);
}

// One digest by two routes: the whole message in a single call, and the same message in pieces
// through a context. A row added to the list joins the split test by itself, while the Python
// comparison names its digests separately.
struct algorithm {
    const char* name; // hashlib's name
    str (*one_shot)(const str&);
    // std::function holds the plain functions for MD5, MD4 and SHA-1 as well as the lambdas that
    // bind a SHA-2 function set.
    std::function<str(const std::vector<str>&)> pieces;
};

const std::vector<algorithm>& algorithms()
{
    // Built at the first call and kept until the program ends, so the references that
    // find_algorithm hands out stay valid.
    static const std::vector<algorithm> list = {
        { "md5", md5, md5_pieces },
        { "md4", md4, md4_pieces },
        { "sha1", sha1, sha1_pieces },
        { "sha256", sha256,
          [](const std::vector<str>& p) {
              return sha2_pieces<sha256_context>(p, sha256_context_init, sha256_update,
                                                 sha256_update_bytes, sha256_final);
          } },
        { "sha384", sha384,
          [](const std::vector<str>& p) {
              return sha2_pieces<sha512_context>(p, sha384_context_init, sha384_update,
                                                 sha384_update_bytes, sha384_final);
          } },
        { "sha512", sha512,
          [](const std::vector<str>& p) {
              return sha2_pieces<sha512_context>(p, sha512_context_init, sha512_update,
                                                 sha512_update_bytes, sha512_final);
          } },
    };
    return list;
}

// An unknown name is recorded as a test failure, but a reference must still refer to something, so
// the first row comes back and the caller carries on with md5.
const algorithm& find_algorithm(const std::string& name)
{
    for (const algorithm& a : algorithms())
        if (name == a.name)
            return a;
    ADD_FAILURE() << "no algorithm " << name;
    return algorithms()[0];
}

// 56 bytes, or 448 bits. With the 0x80 byte and the 8-byte length of SHA-1 and SHA-256 that makes
// 65, one more than their block holds.
const char* const m448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, or 896 bits. With the 0x80 byte and the 16-byte length of SHA-384 and SHA-512 that
// makes 129, one more than their 128-byte block holds.
const char* const m896 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
const char* const digits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
const char* const alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

TEST(Hash, MeetsPublishedVectors)
{
    // The processor extensions, then the fallback code on the same rows.
    for (bool extensions : { true, false }) {
        SCOPED_TRACE(extensions ? "processor extensions" : "fallback");
        crypto_use_cpu_extensions(extensions);
        // text repeated `times` times; the million-'a' rows are FIPS 180's long
        // message, the 448- and 896-bit rows need a second padding block.
        static const struct {
            const char* algo;
            const char* text;
            int times;
            const char* want;
        } rows[] = {
            // RFC 1321 A.5
            { "md5", "", 1, "d41d8cd98f00b204e9800998ecf8427e" },
            { "md5", "a", 1, "0cc175b9c0f1b6a831c399e269772661" },
            { "md5", "abc", 1, "900150983cd24fb0d6963f7d28e17f72" },
            { "md5", "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0" },
            { "md5", "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b" },
            { "md5", alnum, 1, "d174ab98d277d9f5a5611c2c9f419d9f" },
            { "md5", digits80, 1, "57edf4a22be3c955ac49da2e2107b67a" },
            // RFC 1320 A.5
            { "md4", "", 1, "31d6cfe0d16ae931b73c59d7e0c089c0" },
            { "md4", "a", 1, "bde52cb31de33e46245e05fbdbd6fb24" },
            { "md4", "abc", 1, "a448017aaf21d8525fc10ae87aa6729d" },
            { "md4", "message digest", 1, "d9130a8164549fe818874806e1c7014b" },
            { "md4", "abcdefghijklmnopqrstuvwxyz", 1, "d79e1c308aa5bbcdeea8ed63df412da9" },
            { "md4", alnum, 1, "043f8582f241db351ce627e153e7f0e4" },
            { "md4", digits80, 1, "e33b4ddc9c38f2199c3e7b164fcc0536" },
            // FIPS 180 examples
            { "sha1", "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
            { "sha1", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d" },
            { "sha1", m448, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
            { "sha1", m896, 1, "a49b2446a02c645bf419f995b67091253a04a259" },
            { "sha1", "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
            { "sha256", "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
            { "sha256", "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
            { "sha256", m448, 1, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
            { "sha256", m896, 1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1" },
            { "sha256", "a", 1000000,
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
            { "sha384", "", 1,
              "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b" },
            { "sha384", "abc", 1,
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7" },
            { "sha384", m448, 1,
              "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b" },
            { "sha384", m896, 1,
              "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039" },
            { "sha384", "a", 1000000,
              "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985" },
            { "sha512", "", 1,
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e" },
            { "sha512", "abc", 1,
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f" },
            { "sha512", m448, 1,
              "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
              "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445" },
            { "sha512", m896, 1,
              "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
              "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909" },
            { "sha512", "a", 1000000,
              "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
              "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b" },
        };
        for (const auto& r : rows) {
            // The label carries the repeat count and at most 20 characters of the repeated unit,
            // never the assembled message, so a failing million-byte row stays readable.
            SCOPED_TRACE(std::string(r.algo) + " of " + std::to_string(r.times) + " x \"" +
                         std::string(r.text).substr(0, 20) + "\"");
            std::string text;
            for (int i = 0; i < r.times; i++)
                text += r.text;
            const algorithm& a = find_algorithm(r.algo);
            EXPECT_EQ(hex_of(a.one_shot(from_std(text))), r.want);
            // The long message also in uneven pieces, as a stream would bring it.
            if (r.times > 1) {
                // 4093 is 3 short of 64 * 64, so each piece ends at a different place in a block
                // than the one before. The million bytes become 244 full pieces and a last one of
                // 1308 bytes.
                std::vector<str> pieces;
                for (size_t at = 0; at < text.size(); at += 4093)
                    pieces.push_back(from_std(text.substr(at, 4093)));
                EXPECT_EQ(hex_of(a.pieces(pieces)), r.want);
            }
        }
    }
    // The last round switched the extensions off, so they are switched on again for whatever test
    // runs next.
    crypto_use_cpu_extensions(true);
}

TEST(Hash, Md5HexIsLowerCaseOfTheDigest)
{
    // With 0x80 and the 8-byte length, 55 bytes fill one block exactly and 56 need a second. 64
    // bytes leave nothing over, so the padding gets a block to itself.
    for (size_t n : { 0, 1, 55, 56, 64, 1000 }) {
        SCOPED_TRACE(n);
        str data = from_std(pseudo_random(n, n + 7));
        std::string h = to_std(md5_hex(data));
        EXPECT_EQ(h, hex_of(md5(data)));
        EXPECT_EQ(h.size(), 32u);
        // Checks the letter case on its own. The comparison with hex_of above would also pass if
        // both sides wrote capitals.
        EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
        // The context route to the hex form has to give the same text as the one-shot md5_hex.
        md5_context ctx;
        md5_context_init(ctx);
        md5_update(ctx, data);
        EXPECT_EQ(to_std(md5_final_hex(ctx)), h);
        md5_context_destroy(ctx);
    }
}

TEST(Hash, Crc32CheckValues)
{
    // 0xcbf43926 for the nine digits is the customary check value of the CRC-32 that zlib
    // computes. The empty input gives 0 because the initial and the final inversion cancel out.
    static const struct {
        const char* in;
        uint32_t want;
    } rows[] = {
        { "", 0 },
        { "123456789", 0xcbf43926u },
        { "The quick brown fox jumps over the lazy dog", 0x414fa339u },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(crc32(str_from_cstr(r.in)), r.want);
    }
}

// Split at every offset, with empty pieces at both ends and in the middle,
// across several block boundaries of both block sizes.
TEST(Hash, SplitUpdatesMatchOneShot)
{
    // The processor extensions, then the fallback code on the same rows.
    for (bool extensions : { true, false }) {
        SCOPED_TRACE(extensions ? "processor extensions" : "fallback");
        crypto_use_cpu_extensions(extensions);
        // 300 bytes are four 64-byte blocks and 44 bytes, or two 128-byte blocks and 44 bytes, so
        // the cuts meet whole blocks, partial blocks and the tail of either size.
        std::string text = pseudo_random(300, 42);
        for (const algorithm& a : algorithms()) {
            SCOPED_TRACE(a.name);
            std::string want = hex_of(a.one_shot(from_std(text)));
            // The end is included: at cut 300 the second half is empty, which substr allows when
            // the position equals the size.
            for (size_t cut = 0; cut <= text.size(); cut++) {
                SCOPED_TRACE(cut);
                // The real halves sit at positions 1 and 3, so for the SHA digests both go through
                // the pointer form, and the empty pieces through the str form.
                std::vector<str> pieces = { str(), from_std(text.substr(0, cut)), str(),
                                            from_std(text.substr(cut)), str() };
                // ASSERT rather than EXPECT: a broken buffer would otherwise report nearly the
                // same failure for hundreds of cuts.
                ASSERT_EQ(hex_of(a.pieces(pieces)), want);
            }
            // One byte per piece, so blocks can only fill up gradually. For the SHA digests the
            // two update forms take turns at every byte.
            std::vector<str> bytes;
            for (char c : text)
                bytes.push_back(from_std(std::string(1, c)));
            EXPECT_EQ(hex_of(a.pieces(bytes)), want);
            // Three pieces whose middle one spans a whole block and more.
            for (size_t first = 0; first < 130; first += 7) {
                SCOPED_TRACE(first);
                // With first = 7, the middle piece supplies the 57 bytes missing from the first
                // 64-byte block, then one whole block, then 29 bytes of the next. At the largest
                // first, 126, the middle ends at 276, so the third piece is never empty.
                std::vector<str> pieces = { from_std(text.substr(0, first)),
                                            from_std(text.substr(first, 150)),
                                            from_std(text.substr(first + 150)) };
                ASSERT_EQ(hex_of(a.pieces(pieces)), want);
            }
        }
    }
    crypto_use_cpu_extensions(true);
}

// Three digests are taken from one context with a single init. This pins down that final leaves a
// SHA-2 context ready for a new message, which callers may then rely on.
TEST(Hash, Sha2ContextsResetAfterTheirDigest)
{
    str message = str_from_cstr("abc");
    for (const char* name : { "sha256", "sha384", "sha512" }) {
        SCOPED_TRACE(name);
        const algorithm& a = find_algorithm(name);
        std::string of_abc = hex_of(a.one_shot(message));
        std::string of_empty = hex_of(a.one_shot(str()));
        std::string of_long = hex_of(a.one_shot(str_from_cstr(m896)));
        std::vector<std::string> got;
        if (std::string(name) == "sha256") {
            sha256_context ctx;
            sha256_context_init(ctx);
            sha256_update(ctx, message);
            got.push_back(hex_of(sha256_final(ctx)));
            // No update since the last digest, so this must be the digest of the empty message.
            // Any leftover of "abc" in the state, the count or the buffer would change it.
            got.push_back(hex_of(sha256_final(ctx)));
            sha256_update(ctx, str_from_cstr(m896));
            got.push_back(hex_of(sha256_final(ctx)));
        } else {
            bool is384 = std::string(name) == "sha384";
            sha512_context ctx;
            (is384 ? sha384_context_init : sha512_context_init)(ctx);
            // Both variants run on sha512_context, so the reset has to bring back the start words
            // of the right one. A SHA-384 context reset to those of SHA-512 would fail at the
            // second digest.
            auto update = is384 ? sha384_update : sha512_update;
            auto final = is384 ? sha384_final : sha512_final;
            update(ctx, message);
            got.push_back(hex_of(final(ctx)));
            got.push_back(hex_of(final(ctx)));
            update(ctx, str_from_cstr(m896));
            got.push_back(hex_of(final(ctx)));
        }
        // The order matters: after "abc", after nothing, after the long text. Comparing whole
        // vectors shows all three at once when one is wrong.
        EXPECT_EQ(got, (std::vector<std::string>{ of_abc, of_empty, of_long }));
    }
}

TEST(Hash, EmptyUpdatesLeaveTheContextAlone)
{
    // 70 bytes leave an incomplete block in each context: 6 bytes past the first 64-byte block, or
    // 70 bytes of a 128-byte one. The byte-wise comparisons below therefore cover a buffer that is
    // in use, not a fresh one.
    str some = from_std(pseudo_random(70, 3));

    sha1_context s1;
    sha1_context_init(s1);
    sha1_update(s1, some);
    sha1_context s1_before = s1;
    sha1_update(s1, str());
    // A null pointer is acceptable as long as the length is 0.
    sha1_update_bytes(s1, nullptr, 0);
    EXPECT_EQ(memcmp(&s1, &s1_before, sizeof s1), 0);

    sha256_context s256;
    sha256_context_init(s256);
    sha256_update(s256, some);
    sha256_context s256_before = s256;
    sha256_update(s256, str());
    sha256_update_bytes(s256, nullptr, 0);
    // The SHA-2 pointer form takes a signed length, and a negative one must count as nothing. Read
    // as unsigned, -5 would be 4294967291 bytes.
    sha256_update_bytes(s256, "x", -5);
    EXPECT_EQ(memcmp(&s256, &s256_before, sizeof s256), 0);

    sha512_context s512;
    sha512_context_init(s512);
    sha512_update(s512, some);
    sha512_context s512_before = s512;
    sha512_update(s512, str());
    sha512_update_bytes(s512, "x", -1);
    EXPECT_EQ(memcmp(&s512, &s512_before, sizeof s512), 0);
}

// The lengths around every padding boundary of both block sizes, then a few
// long ones, each digest against python3's hashlib and zlib.
TEST(Hash, MatchesPythonOnPseudoRandomData)
{
    // The processor extensions, then the fallback code on the same rows.
    for (bool extensions : { true, false }) {
        SCOPED_TRACE(extensions ? "processor extensions" : "fallback");
        crypto_use_cpu_extensions(extensions);
        std::vector<size_t> lengths;
        // Every length up to 260 takes in the steps from one padding block to two: 55 to 56 and
        // 119 to 120 for 64-byte blocks, 111 to 112 and 239 to 240 for 128-byte ones.
        for (size_t n = 0; n <= 260; n++)
            lengths.push_back(n);
        for (size_t n : { 1000, 4095, 4096, 4097, 65536 + 13, 300000 })
            lengths.push_back(n);
        std::vector<std::string> messages;
        {
            // The inner scope closes the file, and so flushes it, before Python opens it.
            std::ofstream file("hash_inputs.txt");
            for (size_t i = 0; i < lengths.size(); i++) {
                messages.push_back(pseudo_random(lengths[i], 1000 + i));
                // Hex keeps one message to a line whatever bytes it contains. The message of
                // length 0 becomes an empty line, which bytes.fromhex turns back into no bytes.
                file << to_hex(messages.back()) << "\n";
            }
        }
        // The script stands in single quotes for the shell, so the Python inside may use double
        // quotes only. It prints one line per message, in the order of the file.
        std::string out = run_checked(
            "python3 -c '\n"
            "import hashlib, sys, zlib\n"
            "for line in open(\"hash_inputs.txt\"):\n"
            "    m = bytes.fromhex(line.strip())\n"
            "    print(\" \".join(hashlib.new(a, m).hexdigest() for a in "
            "(\"md5\", \"sha1\", \"sha256\", \"sha384\", \"sha512\")), \"%08x\" % zlib.crc32(m))\n"
            "' 2>/dev/null");
        // Error output is discarded, so a missing interpreter shows up as no output at all, and
        // the test is skipped rather than failed.
        if (out.empty())
            GTEST_SKIP() << "python3 with hashlib is not available";
        std::vector<std::string> lines = lines_of(out);
        // Must hold before the loop, which indexes lines by message number.
        ASSERT_EQ(lines.size(), messages.size());
        for (size_t i = 0; i < messages.size(); i++) {
            SCOPED_TRACE("length " + std::to_string(lengths[i]));
            str m = from_std(messages[i]);
            // Eight hex digits and the terminating zero. The zero padding matches the script's
            // %08x when a checksum has leading zeros.
            char crc[9];
            snprintf(crc, sizeof crc, "%08x", crc32(m));
            // Same digests, order and single spaces as the script prints, so a whole line compares
            // at once; a digest added to one side has to be added to the other.
            std::string mine = hex_of(md5(m)) + " " + hex_of(sha1(m)) + " " + hex_of(sha256(m)) +
                               " " + hex_of(sha384(m)) + " " + hex_of(sha512(m)) + " " + crc;
            ASSERT_EQ(mine, lines[i]);
        }
    }
    crypto_use_cpu_extensions(true);
}

// hashlib has no MD4 under OpenSSL 3, so the openssl command with its
// legacy provider is the reference.
TEST(Hash, Md4MatchesOpensslOnPseudoRandomData)
{
    std::vector<size_t> lengths = { 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 5000 };
    // Naming a provider keeps OpenSSL from loading the default one by itself, so both are listed.
    // With -r the digest comes first on each line.
    std::string command = "openssl dgst -md4 -r -provider legacy -provider default";
    std::vector<std::string> messages;
    for (size_t i = 0; i < lengths.size(); i++) {
        messages.push_back(pseudo_random(lengths[i], 500 + i));
        std::string name = "md4_input_" + std::to_string(i);
        // The temporary stream is destroyed at the end of this statement, so each file is complete
        // before the command runs. Binary mode keeps the bytes unchanged.
        std::ofstream(name, std::ios::binary) << messages.back();
        // All files go to one openssl process, which answers in argument order; that is how line i
        // belongs to message i.
        command += " " + name;
    }
    std::vector<std::string> lines = lines_of(run_checked(command + " 2>/dev/null"));
    if (lines.empty())
        GTEST_SKIP() << "openssl with MD4 is not available";
    ASSERT_EQ(lines.size(), messages.size());
    for (size_t i = 0; i < messages.size(); i++) {
        SCOPED_TRACE("length " + std::to_string(lengths[i]));
        // The 16-byte digest takes the first 32 characters; the file name after it is cut off.
        EXPECT_EQ(hex_of(md4(from_std(messages[i]))), lines[i].substr(0, 32));
    }
}

} // namespace
