// X25519 on RFC 7748's vectors (5.2, the 1 and 1,000 iterations, the 6.1
// exchange) and every case of Wycheproof's x25519 file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/encoding.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/x25519.h"

namespace {

// Hex text to the raw bytes the str functions take; hex below goes the other way for comparing.
str unhex(const std::string& text) { return from_std(from_hex(text)); }

std::string hex(const str& s) { return to_std(hex_encode(s, false)); }

} // namespace

// Checks fixed answers first, then a long chain, then that both sides of an exchange agree.
TEST(X25519, Rfc7748Vectors)
{
    EXPECT_EQ(hex(x25519_shared(unhex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                                unhex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"))),
              "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
    // 5.2: k and u start at 9; each round u = k, k = X25519(k, u).
    str k = unhex("0900000000000000000000000000000000000000000000000000000000000000"), u = k;
    for (int i = 1; i <= 1000; i++) {
        // Computed before u is overwritten, as the round needs the old k and the old u together.
        const str next = x25519_shared(k, u);
        u = k;
        k = next;
        // Checking round 1 apart tells a basic error from one that shows only after many rounds.
        if (i == 1) {
            EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
        }
    }
    EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
    // 6.1: Alice and Bob.
    const str alice = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const str bob = unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    EXPECT_EQ(hex(x25519_public_key(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(x25519_public_key(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    // Each side combines its own scalar with the other's public key, and both must reach the same
    // secret.
    EXPECT_EQ(hex(x25519_shared(alice, x25519_public_key(bob))), shared);
    EXPECT_EQ(hex(x25519_shared(bob, x25519_public_key(alice))), shared);
    // A 31-byte key is turned away by the length test before any arithmetic.
    EXPECT_TRUE(string_is_empty(x25519_shared(alice, str_fill_byte(0, 31))));
}

// Valid cases give their shared secret; the "acceptable" ones are the
// small-order and non-canonical points: their result must match too, except
// an all-zero one, which we refuse as TLS asks.
TEST(X25519, WycheproofFile)
{
    std::string dir = source_path("../shared/testdata/wycheproof");
    // Falls back to a fixed path when the file is not found relative to the sources.
    if (!std::ifstream(dir + "/x25519_test.json").good())
        dir = "/work/shared/testdata/wycheproof";
    // The script prints five words per case, so the loop below can read them with plain stream
    // extraction. The temporary stream closes at the end of this statement, so the script is
    // complete on disk before python3 runs.
    std::ofstream("flatten.py") << "import json,sys\n"
                                   "d=json.load(open(sys.argv[1]))\n"
                                   "for g in d['testGroups']:\n"
                                   "  for t in g['tests']:\n"
                                   "    print(t['tcId'],t['public'],t['private'],t['shared'],t['result'])\n";
    std::istringstream lines(run("python3 flatten.py " + dir + "/x25519_test.json"));
    int cases = 0, failures = 0;
    std::string id, pub, priv, shared, result;
    while (lines >> id >> pub >> priv >> shared >> result) {
        cases++;
        // The file lists the public key first, while x25519_shared takes the scalar first.
        const str got = x25519_shared(unhex(priv), unhex(pub));
        // 64 hex zeros are 32 zero bytes, for which x25519_shared returns an empty string instead.
        const bool zero = shared == std::string(64, '0');
        const bool ok = zero ? string_is_empty(got) : hex(got) == shared;
        // A mismatch in a case marked "invalid" is not counted.
        if (!ok && result != "invalid") {
            ADD_FAILURE() << "case " << id << " (" << result << "): " << hex(got);
            failures++;
        }
    }
    // No output at all skips the test, so a machine without python3 or the data does not fail.
    if (cases == 0)
        GTEST_SKIP() << "python3 or the Wycheproof file missing";
    // Guards against output cut short, which would otherwise pass with few cases checked.
    EXPECT_GT(cases, 500);
    EXPECT_EQ(failures, 0);
}
