/*
 * Checks password hashing through the strings it returns, and the 24-bit encoder on its own. Fixed
 * vectors and hashes computed on the spot by an outside tool pin the digest, while the other cases
 * cover how a setting is read and whether a stored hash reproduces itself. Inputs are converted to
 * str for the call and results back to std::string, so that a failed comparison prints readable
 * text. The tests share no state and can run in any order; only the comparison with the outside
 * tool needs a shell, and it skips itself when no tool is found.
 */
#include "crypto/sha_crypt.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "core/shell_test_util.h"
#include "core/test_util.h"

// The published SHA-512 crypt vectors whose rounds lie in 1000..999999999
// (the 123456-round one is left out to keep the program fast).
TEST(ShaCrypt, MeetsPublishedVectors)
{
    // The rows also cover the salt cut, as the 20 characters of "saltstringsaltstring" come back
    // as 16, and a key longer than 64 bytes, which needs a second block of the repeated digests.
    static const struct { const char* setting; const char* key; const char* want; } rows[] = {
        { "$6$saltstring", "Hello world!",
          "$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEdFCoEOfaS35inz1" },
        { "$6$rounds=10000$saltstringsaltstring", "Hello world!",
          "$6$rounds=10000$saltstringsaltst$OW1/O6BYHV6BcXZu8QVeXbDWra3Oeqh0sbHbbMCVNSnCM/UrjmM0Dp8vOuZeHBy/YTBmSK6H9qs/y3RnOaw5v." },
        { "$6$rounds=5000$toolongsaltstring", "This is just a test",
          "$6$rounds=5000$toolongsaltstrin$lQ8jolhgVRVhY4b5pZKaysCLi0QBxGoNeKQzQ3glMhwllF7oGDZxUhx1yxdYcz/e1JSbq3y6JMxxl8audkUEm0" },
        { "$6$rounds=1400$anotherlongsaltstring",
          "a very much longer text to encrypt.  This one even stretches over morethan one line.",
          "$6$rounds=1400$anotherlongsalts$POfYwTEok97VWcjxIiSOjiykti.o/pQs.wPvMxQ6Fm7I6IoYN3CmLs66x9t0oSwbtEW7o7UmJEiDwGqd8p4ur1" },
        { "$6$rounds=77777$short", "we have a short salt string but not a short password",
          "$6$rounds=77777$short$WuQyW2YR.hBNpjjRhpYD/ifIw05xdfeEyQoMxIXbkvr0gge1a1x3yRULJ5CCaUeOxFmtlcGZelFl5CxtgfiAc0" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting);
        EXPECT_EQ(to_std(sha_crypt(str_from_cstr(r.key), str_from_cstr(r.setting))), r.want);
    }
}

// A stored hash is checked by hashing again with it as the setting.
TEST(ShaCrypt, StoredHashWorksAsSetting)
{
    // The last two are a bare salt and an empty one. The empty one is stored as "$6$$" plus the
    // digest, which must again be read as an empty salt.
    static const char* settings[] = { "$6$saltstring", "$6$rounds=1000$toolongsaltstring", "q", "" };
    for (const char* setting : settings) {
        SCOPED_TRACE(setting);
        str key = str_from_cstr("correct horse");
        str stored = sha_crypt(key, str_from_cstr(setting));
        // The old digest follows the "$" that ends the salt, so it must have no influence on the
        // new one.
        EXPECT_EQ(to_std(sha_crypt(key, stored)), to_std(stored));
        // A key that differs in its last letter only must not match, or the check above would also
        // pass for a function that ignores the key.
        EXPECT_NE(to_std(sha_crypt(str_from_cstr("correct horsf"), stored)), to_std(stored));
    }
}

// How the setting is read: prefix, rounds field, salt end and length.
TEST(ShaCrypt, ReadsSetting)
{
    // Each want_prefix runs up to the "$" before the digest. In the row with 1001x, the blank and
    // tab are skipped and the x ends the number, so the field is written back as plain 1001.
    static const struct { const char* setting; const char* want_prefix; } rows[] = {
        { "$6$rounds=999$salt", "$6$salt$" },           // too low: default, no field
        { "$6$rounds=1000$salt", "$6$rounds=1000$salt$" },
        { "$6$rounds=5000$salt", "$6$rounds=5000$salt$" }, // field kept at the default
        { "$6$rounds=0$salt", "$6$salt$" },
        { "$6$rounds=-2000$salt", "$6$salt$" },
        { "$6$rounds=abc$salt", "$6$salt$" },
        { "$6$rounds=1000000000$salt", "$6$salt$" },   // above the limit
        { "$6$rounds=99999999999999999999$salt", "$6$salt$" },
        { "$6$rounds= \t1001x$salt", "$6$rounds=1001$salt$" },
        { "$6$rounds=salt", "$6$rounds=salt$" },       // no "$": taken as salt
        { "salt", "$6$salt$" },                        // bare salt
        { "salt$rest", "$6$salt$" },
        { "$6$salt$oldhash", "$6$salt$" },
        { "$6$abcdefghijklmnopqrstuvwxyz", "$6$abcdefghijklmnop$" },
        { "$5$salt$x", "$6$$" },                       // other scheme: empty salt
        { "", "$6$$" },
        { "$6$", "$6$$" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting);
        std::string got = to_std(sha_crypt(str_from_cstr("pw"), str_from_cstr(r.setting)));
        std::string prefix = r.want_prefix;
        ASSERT_EQ(got.substr(0, prefix.size()), prefix);
        // The prefix alone would not show a digest that is too short or too long.
        EXPECT_EQ(got.size(), prefix.size() + 86);
        // The crypt alphabet has no "$", so another one here would mean that part of the setting
        // leaked into the digest.
        EXPECT_EQ(got.find('$', prefix.size()), std::string::npos);
    }
}

// Defaults with and without the field hash with the same 5000 rounds, and an
// ignored rounds field means 5000 rounds too.
TEST(ShaCrypt, IgnoredRoundsHashWithDefault)
{
    str key = str_from_cstr("secret");
    std::string plain = to_std(sha_crypt(key, str_from_cstr("$6$salt")));
    std::string low = to_std(sha_crypt(key, str_from_cstr("$6$rounds=999$salt")));
    std::string shown = to_std(sha_crypt(key, str_from_cstr("$6$rounds=5000$salt")));
    EXPECT_EQ(low, plain);
    // The whole strings differ by the rounds field, so just the 86 digest characters are compared.
    EXPECT_EQ(shown.substr(shown.size() - 86), plain.substr(plain.size() - 86));
    std::string r1000 = to_std(sha_crypt(key, str_from_cstr("$6$rounds=1000$salt")));
    // Shows that an accepted number really reaches the round loop and is not merely printed.
    EXPECT_NE(r1000.substr(r1000.size() - 86), plain.substr(plain.size() - 86));
}

TEST(ShaCrypt, EncodesCryptAlphabet)
{
    EXPECT_EQ(to_std(crypt_b64_from_24bit(0, 0, 0, 4)), "....");
    EXPECT_EQ(to_std(crypt_b64_from_24bit(0xff, 0xff, 0xff, 4)), "zzzz");
    EXPECT_EQ(to_std(crypt_b64_from_24bit(0, 0, 63, 2)), "z.");
    // 64 is 1 * 64 + 0, and the low six bits come first: index 0 gives ".", then index 1 gives
    // "/".
    EXPECT_EQ(to_std(crypt_b64_from_24bit(0, 0, 64, 2)), "./");
    EXPECT_EQ(to_std(crypt_b64_from_24bit(0, 0, 2, 1)), "0");
    EXPECT_EQ(to_std(crypt_b64_from_24bit(0x12, 0x34, 0x56, 0)), "");
}

// Keys around the 64-byte block edges against python3's crypt module (one
// run for all rows), or openssl where python3 lacks it.
TEST(ShaCrypt, MatchesReferenceTool)
{
    // 63, 64 and 65 lie on both sides of one digest length, 128 is exactly two, and 200 is three
    // plus 8 bytes. The 16-character salt is the longest that is not cut.
    static const struct { int key_len; const char* salt; } rows[] = {
        { 0, "abc" }, { 1, "z" }, { 63, "s" }, { 64, "saltsalt" }, { 65, "0123456789abcdef" },
        { 128, "x./Z" }, { 200, "q" },
    };
    std::vector<std::string> keys;
    std::string args;
    for (const auto& r : rows) {
        std::string key;
        for (int i = 0; i < r.key_len; i++)
            key += char('a' + (i * 7) % 26);
        keys.push_back(key);
        // The single quotes keep the shell from expanding "$6". Keys and salts contain no quote
        // themselves.
        args += " '" + key + "' '$6$" + r.salt + "'";
    }
    // One line is printed per key and setting pair, so wants has the order of keys. If the import
    // fails, nothing is printed and the openssl branch takes over.
    std::vector<std::string> wants = lines_of(run_checked(
        "python3 -W ignore -c 'import crypt,sys\n"
        "a=sys.argv[1:]\n"
        "for i in range(0,len(a),2): print(crypt.crypt(a[i],a[i+1]))' 2>/dev/null" + args));
    if (wants.empty()) {
        // The trial run finds out whether this openssl knows the -6 option.
        if (!have_openssl() || !run_ok("openssl passwd -6 -salt ab x"))
            GTEST_SKIP() << "neither python3 crypt nor openssl available";
        for (size_t i = 0; i < keys.size(); i++)
            wants.push_back(lines_of(run_checked("openssl passwd -6 -salt '" + std::string(rows[i].salt)
                                                 + "' '" + keys[i] + "'")).at(0));
    }
    // Has to stop the test, because the loop below indexes wants by the position in keys.
    ASSERT_EQ(wants.size(), keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
        SCOPED_TRACE(rows[i].key_len);
        std::string setting = std::string("$6$") + rows[i].salt;
        if (wants[i].empty() || wants[i][0] != '$')
            continue; // the tool refuses this key
        EXPECT_EQ(to_std(sha_crypt(from_std(keys[i]), from_std(setting))), wants[i]);
    }
}
