// RC4 against the RFC 6229 vectors and other published pairs, streaming in
// chunks, damaged states, and pseudo-random data against openssl.
#include "crypto/rc4.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/shell_test_util.h"
#include "core/test_util.h"

namespace {

std::string hex_of(const str& s)
{
    return to_hex(to_std(s));
}

rc4_state keyed(const std::string& key)
{
    rc4_state s;
    rc4_state_init(s);
    rc4_set_key(s, from_std(key));
    return s;
}

// RFC 6229: keystream (RC4 of zero bytes) at the given offsets.
TEST(Rc4, ReproducesRfc6229Keystreams)
{
    static const struct { const char* key; int offset; const char* keystream; } rows[] = {
        { "0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8" },
        { "0102030405", 16, "6982944f18fc82d589c403a47a0d0919" },
        { "0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae" },
        { "0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93" },
        { "0102030405", 4080, "068326a2118416d21f9d04b2cd1ca050" },
        { "0102030405", 4096, "ff25b58995996707e51fbdf08b34d875" },
        { "0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97" },
        { "0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c" },
        { "0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b" },
        { "0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.key) + " at " + std::to_string(r.offset));
        rc4_state s = keyed(from_hex(r.key));
        rc4_crypt(s, str_fill_byte(0, r.offset));
        EXPECT_EQ(hex_of(rc4_crypt(s, str_fill_byte(0, 16))), r.keystream);
    }
}

TEST(Rc4, EncryptsPublishedPairs)
{
    static const struct { const char* key; const char* plain; const char* cipher; } rows[] = {
        { "Key", "Plaintext", "bbf316e8d940af0ad3" },
        { "Wiki", "pedia", "1021bf0420" },
        { "Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        rc4_state enc = keyed(r.key);
        EXPECT_EQ(hex_of(rc4_crypt(enc, str_from_cstr(r.plain))), r.cipher);
        rc4_state dec = keyed(r.key);
        EXPECT_EQ(to_std(rc4_crypt(dec, from_std(from_hex(r.cipher)))), r.plain);
    }
}

TEST(Rc4, CarriesTheStateAcrossCalls)
{
    std::string data = pseudo_random(10, 7);
    rc4_state whole = keyed("stream key");
    std::string one = to_std(rc4_crypt(whole, from_std(data)));
    rc4_state split = keyed("stream key");
    std::string two = to_std(rc4_crypt(split, from_std(data.substr(0, 3))));
    two += to_std(rc4_crypt(split, from_std(data.substr(3))));
    EXPECT_EQ(to_hex(two), to_hex(one));
    EXPECT_EQ(split.i, whole.i);
    EXPECT_EQ(split.j, whole.j);

    // Nothing in, nothing out, and the indices stay.
    uint32_t i = split.i;
    uint32_t j = split.j;
    EXPECT_TRUE(string_is_empty(rc4_crypt(split, empty_str)));
    EXPECT_EQ(split.i, i);
    EXPECT_EQ(split.j, j);
}

TEST(Rc4, KeysAndResetsTheState)
{
    // An empty key schedules like a key of zero bytes.
    rc4_state empty = keyed("");
    rc4_state zeros = keyed(std::string(1, '\0'));
    EXPECT_EQ(hex_of(rc4_crypt(empty, str_fill_byte(0, 32))),
              hex_of(rc4_crypt(zeros, str_fill_byte(0, 32))));

    // Keying again starts the stream over whatever came before.
    rc4_state s = keyed("Key");
    rc4_crypt(s, str_fill_byte(0, 100));
    rc4_set_key(s, str_from_cstr("Key"));
    EXPECT_EQ(s.i, 0u);
    EXPECT_EQ(s.j, 0u);
    EXPECT_EQ(hex_of(rc4_crypt(s, str_from_cstr("Plaintext"))), "bbf316e8d940af0ad3");

    // Init zeroes the indices and leaves the permutation.
    rc4_state t = keyed("Key");
    rc4_crypt(t, str_fill_byte(0, 5));
    uint32_t entry = t.entries[17];
    rc4_state_init(t);
    EXPECT_EQ(t.i, 0u);
    EXPECT_EQ(t.j, 0u);
    EXPECT_EQ(t.entries[17], entry);
}

// A script can write any bytes into the buffer that holds its state.
TEST(Rc4, StaysInsideADamagedState)
{
    rc4_state s;
    memset(static_cast<void*>(&s), 0xff, sizeof s);
    str out = rc4_crypt(s, str_fill_byte(0x5a, 600));
    EXPECT_EQ(string_length(out), 600);
    EXPECT_LT(s.i, 256u);
    EXPECT_LT(s.j, 256u);
}

TEST(Rc4, MatchesOpensslOnPseudoRandomData)
{
    if (!run_ok("openssl enc -rc4 -K 00000000000000000000000000000000 -nosalt "
                "-provider legacy -provider default -in /dev/null"))
        GTEST_SKIP() << "no openssl command with RC4";
    static const int lengths[] = { 1, 255, 256, 257, 5000 };
    uint64_t seed = 40;
    for (int length : lengths) {
        SCOPED_TRACE(length);
        // openssl's rc4 takes a 128-bit key.
        std::string key = pseudo_random(16, seed++);
        std::string data = pseudo_random(static_cast<size_t>(length), seed++);
        {
            std::ofstream f("rc4_in.bin", std::ios::binary);
            f << data;
        }
        ASSERT_TRUE(run_ok("openssl enc -rc4 -nosalt -provider legacy -provider default -K " +
                           to_hex(key) + " -in rc4_in.bin -out rc4_out.bin"));
        std::string want = read_whole("rc4_out.bin");
        ASSERT_EQ(want.size(), data.size());
        rc4_state s = keyed(key);
        EXPECT_EQ(to_hex(to_std(rc4_crypt(s, from_std(data)))), to_hex(want));
    }
}

} // namespace
