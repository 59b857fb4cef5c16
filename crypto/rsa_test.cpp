// RSA against the openssl command line: keys made by openssl genrsa at test
// time, our PKCS#1 v1.5 signatures compared byte for byte with openssl's
// (they are deterministic) and verified by it, openssl's signatures opened
// by us, and both directions of encryption. Then the padding, key-length,
// size-limit and log-line edge cases.
#include "crypto/rsa.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/hash.h"
#include "runtime/log_test_util.h"

namespace {

// Plays the library against openssl through files in the working directory: a test writes its
// message, signature or cipher text, runs the command line on it and compares the bytes or the
// verdict. openssl_key makes one key per size and keeps its parts, loaded turns them into an
// rsa_key, and the tests end that key with private_key_destroy. Tests that need a key go through
// NEED_KEY first and are skipped when openssl gave none. KeyLength and the first half of
// SizeLimitsAndLogLines use made-up numbers instead, so they need no real key.
const std::string sha256_prefix =
    from_hex("3031300d060960864801650304020105000420");

// The numbers are big-endian bytes without leading zeros, as dump_bytes leaves them. An empty n
// means that no key could be made, which is what NEED_KEY looks at.
struct key_parts {
    std::string file; // PEM private key
    std::string n, e, d, p, q;
};

// Big-endian bytes of one hex dump of "openssl rsa -text".
std::string dump_bytes(const std::string& dump)
{
    std::string h;
    for (char c : dump)
        if (isxdigit(static_cast<unsigned char>(c)))
            h += c;
    // The public exponent comes without a leading zero digit: 10001 has five digits and becomes
    // 010001, the bytes 01 00 01.
    if (h.size() % 2 == 1)
        h = "0" + h;
    std::string bytes = from_hex(h);
    // openssl puts a 00 byte before a number whose top bit is set. Dropping it makes the modulus
    // of a 2048-bit key 256 bytes long, not 257.
    size_t first = bytes.find_first_not_of('\0');
    return first == std::string::npos ? std::string() : bytes.substr(first);
}

// A fresh key of that size from openssl, made once per run; empty parts
// when openssl is missing.
const key_parts& openssl_key(int bits)
{
    static std::map<int, key_parts> keys;
    auto found = keys.find(bits);
    if (found != keys.end())
        return found->second;
    // The entry exists before openssl runs, so a failed attempt is remembered as empty parts and
    // not tried again. References to map elements stay valid when other sizes are added, so
    // callers may hold on to the result.
    key_parts& k = keys[bits];
    k.file = "rsa_" + std::to_string(bits) + ".pem";
    if (!run_ok("openssl genrsa -out " + k.file + " " + std::to_string(bits)))
        return k;
    std::map<std::string, std::string> fields;
    std::string current;
    for (const std::string& line : lines_of(run_checked("openssl rsa -in " + k.file + " -noout -text"))) {
        if (line.empty())
            continue;
        // Indented lines are hex digits that belong to the last heading, such as "modulus:", so
        // they are joined under its name. The public exponent has its value on the heading line
        // itself and is cut out of the brackets after "(0x".
        if (line[0] == ' ') {
            fields[current] += line;
        } else if (line.compare(0, 15, "publicExponent:") == 0) {
            size_t open = line.find("(0x");
            std::string h = open == std::string::npos ? "" : line.substr(open + 3);
            fields["publicExponent"] = h.substr(0, h.find(')'));
        } else if (line.back() == ':') {
            current = line.substr(0, line.size() - 1);
        }
    }
    k.n = dump_bytes(fields["modulus"]);
    k.e = dump_bytes(fields["publicExponent"]);
    k.d = dump_bytes(fields["privateExponent"]);
    k.p = dump_bytes(fields["prime1"]);
    k.q = dump_bytes(fields["prime2"]);
    return k;
}

// The caller owns the key and ends it with private_key_destroy. Mind the argument order:
// rsa_key_load takes d, e, n, while the parts are declared n, e, d.
rsa_key loaded(const key_parts& k)
{
    rsa_key key;
    rsa_key_init(key);
    rsa_key_load(key, from_std(k.d), from_std(k.e), from_std(k.n), from_std(k.p), from_std(k.q));
    return key;
}

void write_file(const std::string& name, const std::string& bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // next command reads them.
    std::ofstream(name, std::ios::binary) << bytes;
}

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body, before
// loaded is called. Inside a loop over key sizes it also gives up the sizes that are left.
#define NEED_KEY(k)                                        \
    if ((k).n.empty())                                     \
        GTEST_SKIP() << "openssl genrsa is not available"

// The name is also the option given to openssl dgst. The decoded prefix followed by the digest is
// the data that rsa_sign_block pads.
static const struct { const char* name; const char* prefix_hex; str (*digest)(const str&); } digests[] = {
    { "sha1", "3021300906052b0e03021a05000414", sha1 },
    { "sha256", "3031300d060960864801650304020105000420", sha256 },
    { "sha384", "3041300d060960864801650304020205000430", sha384 },
    { "sha512", "3051300d060960864801650304020305000440", sha512 },
    { "md5", "3020300c06082a864886f70d020505000410", md5 },
};

TEST(Rsa, SignaturesMatchOpenssl)
{
    std::string message = pseudo_random(1000, 42);
    write_file("message.bin", message);
    for (int bits : { 1024, 2048, 3072, 4096 }) {
        const key_parts& k = openssl_key(bits);
        NEED_KEY(k);
        rsa_key key = loaded(k);
        EXPECT_EQ(rsa_key_length(key), bits / 8);
        for (const auto& dg : digests) {
            // Every digest on the smaller keys; the long ones are slow in
            // the sanitizer build and differ only in the modulus.
            if (bits > 2048 && std::string(dg.name) != "sha256")
                continue;
            SCOPED_TRACE(std::to_string(bits) + " bits, " + dg.name);
            str digest = dg.digest(from_std(message));
            // rsa_sign_block takes prefix and digest already joined, while openssl hashes
            // message.bin and adds the prefix itself; equal bytes therefore check the digest, the
            // prefix and the padding together.
            std::string ours = to_std(rsa_sign_block(key, from_std(from_hex(dg.prefix_hex)) + digest));
            std::string theirs =
                run_checked(std::string("openssl dgst -") + dg.name + " -sign " + k.file + " message.bin");
            ASSERT_EQ(theirs.size(), static_cast<size_t>(bits / 8));
            EXPECT_EQ(to_hex(ours), to_hex(theirs));
            write_file("signature.bin", ours);
            run_ok("openssl rsa -in " + k.file + " -pubout -out public.pem");
            EXPECT_NE(run_checked(std::string("openssl dgst -") + dg.name +
                                  " -verify public.pem -signature signature.bin message.bin")
                          .find("Verified OK"),
                      std::string::npos);
        }
        // rsa_sign with the SHA-256 prefix gives the same bytes.
        str digest = sha256(from_std(message));
        EXPECT_EQ(to_hex(to_std(rsa_sign(key, digest, from_std(sha256_prefix)))),
                  to_hex(to_std(rsa_sign_block(key, from_std(sha256_prefix) + digest))));
        private_key_destroy(key);
    }
}

TEST(Rsa, OpensOpensslSignatures)
{
    std::string message = pseudo_random(333, 7);
    write_file("message2.bin", message);
    for (int bits : { 1024, 2048, 4096 }) {
        SCOPED_TRACE(bits);
        const key_parts& k = openssl_key(bits);
        NEED_KEY(k);
        std::string sig = run_checked("openssl dgst -sha256 -sign " + k.file + " message2.bin");
        ASSERT_EQ(sig.size(), static_cast<size_t>(bits / 8));
        // The 51 is the 19-byte prefix plus the 32-byte digest, the 3 the leading 00, the 01 and
        // the 00 after the filler. For 2048 bits that leaves 202 FF bytes and a block of 255
        // bytes, as the leading 00 is not returned.
        std::string want = "\x01" + std::string(static_cast<size_t>(bits / 8 - 3 - 51), '\xff') +
                           std::string(1, '\0') + sha256_prefix +
                           to_std(sha256(from_std(message)));
        // The first pass goes without the cache, the second can fill it and the third can be
        // answered from it; all three must give the same block.
        for (bool cache : { false, true, true }) {
            SCOPED_TRACE(cache ? "cached" : "not cached");
            EXPECT_EQ(to_hex(to_std(rsa_signature_block(from_std(k.e), from_std(k.n), from_std(sig),
                                                         cache))),
                      to_hex(want));
        }
        // One flipped bit opens to something else, cached or not.
        std::string bad = sig;
        bad[bad.size() / 2] ^= 0x10;
        // The good signature is already cached under the same e and n, so a cache that ignored the
        // signature would wrongly return want here.
        for (bool cache : { false, true, true })
            EXPECT_NE(to_std(rsa_signature_block(from_std(k.e), from_std(k.n), from_std(bad), cache)),
                      want);
    }
}

// Block type 2 padding, as the handshake builds it for the pre-master
// secret.
std::string type2_block(size_t k, const std::string& payload, uint64_t seed)
{
    // Three bytes are fixed: 00, 02 and the 00 before the payload. With k = 256 and a 48-byte
    // secret the filler is 205 bytes.
    std::string filler = pseudo_random(k - payload.size() - 3, seed);
    // The first zero byte after the 02 ends the padding, so a zero in the filler would make the
    // receiver cut the payload too early.
    for (char& c : filler)
        if (c == '\0')
            c = 0x5a;
    // The zero bytes are built by count because a plain "\0" literal reads as an empty C string
    // and would add nothing.
    return std::string(1, '\0') + "\x02" + filler + std::string(1, '\0') + payload;
}

TEST(Rsa, EncryptionBothWaysWithOpenssl)
{
    for (int bits : { 1024, 2048, 3072 }) {
        SCOPED_TRACE(bits);
        const key_parts& k = openssl_key(bits);
        NEED_KEY(k);
        size_t length = static_cast<size_t>(bits / 8);
        rsa_key pub;
        rsa_key_init(pub);
        // This key holds e and n alone, which shows that encryption needs nothing of the private
        // half.
        rsa_set_public_key(pub, from_std(k.e), from_std(k.n));
        rsa_key key = loaded(k);
        std::string secret = pseudo_random(48, static_cast<uint64_t>(bits));

        // Ours encrypts, openssl decrypts.
        std::string cipher = to_std(rsa_public_op(pub, from_std(type2_block(length, secret, 9))));
        ASSERT_EQ(cipher.size(), length);
        write_file("cipher.bin", cipher);
        EXPECT_EQ(to_hex(run_checked("openssl pkeyutl -decrypt -inkey " + k.file +
                                     " -pkeyopt rsa_padding_mode:pkcs1 -in cipher.bin")),
                  to_hex(secret));

        // openssl encrypts, ours decrypts and keeps the leading zero byte.
        run_ok("openssl rsa -in " + k.file + " -pubout -out public.pem");
        write_file("secret.bin", secret);
        std::string theirs = run_checked("openssl pkeyutl -encrypt -pubin -inkey public.pem "
                                         "-pkeyopt rsa_padding_mode:pkcs1 -in secret.bin");
        ASSERT_EQ(theirs.size(), length);
        std::string plain = to_std(rsa_private_op(key, from_std(theirs)));
        ASSERT_EQ(plain.size(), length);
        // The explicit length 2 is needed because the expected string begins with a zero byte.
        EXPECT_EQ(plain.substr(0, 2), std::string("\0\2", 2));
        EXPECT_EQ(to_hex(plain.substr(length - 48)), to_hex(secret));
        // The byte just before the 48-byte secret is the separator: index 207 in a 256-byte block.
        EXPECT_EQ(plain[length - 49], '\0');

        // Raw blocks with leading zero bytes come back whole.
        std::string raw = std::string(3, '\0') + pseudo_random(length - 3, 5);
        // As numbers the three zero bytes vanish; both operations pad their result back to the
        // length of the block they were given, and the three zeros also keep the value below n.
        EXPECT_EQ(to_hex(to_std(rsa_private_op(key, rsa_public_op(pub, from_std(raw))))), to_hex(raw));
        // A key without its primes takes the plain private exponent.
        rsa_key plain_key;
        rsa_key_init(plain_key);
        // Without p the Chinese-remainder members keep their old values, so rsa_key_init has to
        // run before this load.
        rsa_key_load(plain_key, from_std(k.d), from_std(k.e), from_std(k.n), str(), str());
        EXPECT_EQ(to_hex(to_std(rsa_private_op(plain_key, from_std(theirs)))), to_hex(plain));
        private_key_destroy(plain_key);
        private_key_destroy(key);
        private_key_destroy(pub);
    }
}

TEST(Rsa, KeyLength)
{
    // The length of d is rounded up to a power of two, at least 8, and then limited by the
    // modulus: 255 becomes 256, and 384 becomes 512 but is cut back to 384. With no modulus there
    // is no limit, so 9 gives 16 and 100 gives 128.
    static const struct { int d_bytes; int n_bytes; int want; } rows[] = {
        { 256, 256, 256 }, { 128, 128, 128 }, { 255, 256, 256 }, { 512, 512, 512 },
        { 384, 384, 384 }, // not a power of two: the modulus length
        { 0, 0, 8 },       { 3, 0, 8 },       { 9, 0, 16 },      { 100, 0, 128 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.d_bytes) + " / " + std::to_string(r.n_bytes));
        rsa_key key;
        rsa_key_init(key);
        // The fixed first byte is not zero, so the number really has d_bytes bytes; a random zero
        // there would shorten it and change the expected length. The modulus below gets its first
        // byte for the same reason.
        std::string d = r.d_bytes > 0 ? "\x7f" + pseudo_random(static_cast<size_t>(r.d_bytes - 1), 3) : "";
        std::string n = r.n_bytes > 0 ? "\xc1" + pseudo_random(static_cast<size_t>(r.n_bytes - 1), 4) : "";
        rsa_key_load(key, from_std(d), from_std("\x01\x00\x01"), from_std(n), str(), str());
        EXPECT_EQ(rsa_key_length(key), r.want);
        private_key_destroy(key);
    }
}

TEST(Rsa, PaddingEdgeCases)
{
    const key_parts& k = openssl_key(1024);
    NEED_KEY(k);
    rsa_key key = loaded(k);
    str e = from_std(k.e), n = from_std(k.n);
    str digest = sha256(from_std("abc"));

    str sig = rsa_sign(key, digest, from_std(sha256_prefix));
    ASSERT_EQ(string_length(sig), 128);
    std::string block = to_std(rsa_signature_block(e, n, sig, false));
    // 148 hex digits are 74 FF bytes: 128 less the 3 fixed bytes and the 51 of prefix and digest.
    EXPECT_EQ(to_hex(block), "01" + std::string(148, 'f') + "00" + to_hex(sha256_prefix) +
                                 to_hex(to_std(digest)));

    // A 128-byte block has room for 125 data bytes, and ff_count is what remains of them. So 125
    // bytes still sign with no FF at all, 126 are refused, and empty data gets 125 FF bytes.
    static const struct { int data_length; bool signs; int ff_count; } rows[] = {
        { 125, true, 0 }, { 126, false, 0 }, { 124, true, 1 }, { 0, true, 125 }, { 300, false, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.data_length);
        std::string data = pseudo_random(static_cast<size_t>(r.data_length), 11);
        str s = rsa_sign_block(key, from_std(data));
        if (!r.signs) {
            EXPECT_TRUE(string_is_empty(s));
            continue;
        }
        ASSERT_EQ(string_length(s), 128);
        EXPECT_EQ(to_hex(to_std(rsa_signature_block(e, n, s, false))),
                  "01" + std::string(static_cast<size_t>(2 * r.ff_count), 'f') + "00" + to_hex(data));
    }
    // A key of 8 bytes has no room for a DigestInfo and digest.
    rsa_key tiny;
    rsa_key_init(tiny);
    rsa_key_load(tiny, from_std("\x05"), from_std("\x03"), from_std("\xc1\x02\x03\x04\x05\x06\x07\x09"),
                 str(), str());
    EXPECT_EQ(rsa_key_length(tiny), 8);
    // An 8-byte block leaves room for 5 bytes, and prefix and digest need 51.
    EXPECT_TRUE(string_is_empty(rsa_sign(tiny, digest, from_std(sha256_prefix))));
    // A key never filled signs nothing.
    rsa_key empty;
    rsa_key_init(empty);
    EXPECT_TRUE(string_is_empty(rsa_sign_block(empty, from_std("x"))));
    // An empty signature must give an empty block with the cache switched on as well.
    EXPECT_TRUE(string_is_empty(rsa_signature_block(e, n, str(), true)));
    private_key_destroy(key);
}

TEST(Rsa, SizeLimitsAndLogLines)
{
    log_capture_all();
    str sig = from_std(pseudo_random(64, 1));
    // The first two rows each break one limit: 513 bytes of modulus, logged as 513 * 8 = 4104
    // bits, and 4 bytes of exponent, logged with the modulus's 2048 bits. The last row sits
    // exactly on both limits and must open without a log line.
    static const struct { int e_bytes; int n_bytes; const char* logged; } rows[] = {
        { 3, 513, "Rejecting certificate with 4104 bits" },
        { 4, 256, "Rejecting certificate with 2048 bits" },
        { 3, 512, nullptr },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.e_bytes) + " / " + std::to_string(r.n_bytes));
        clear_log();
        // Leading zeros make up the length while the value stays 3, so the four-byte row shows
        // that the limit goes by bytes and not by value.
        std::string e = std::string(static_cast<size_t>(r.e_bytes - 1), '\0') + "\x03";
        std::string n = "\xc7" + pseudo_random(static_cast<size_t>(r.n_bytes - 1), 2);
        // As long as n and below it, so only the size limits can refuse it.
        std::string below_n = "\x01" + pseudo_random(static_cast<size_t>(r.n_bytes - 1), 3);
        str block = rsa_signature_block(from_std(e), from_std(n), from_std(below_n), false);
        if (r.logged != nullptr) {
            EXPECT_TRUE(string_is_empty(block));
            EXPECT_EQ(count_logged(r.logged), 1);
        } else {
            EXPECT_FALSE(string_is_empty(block));
            EXPECT_TRUE(logged_lines().empty());
        }
    }

    for (int bits : { 2048, 4096 }) {
        SCOPED_TRACE(bits);
        const key_parts& k = openssl_key(bits);
        NEED_KEY(k);
        rsa_key key = loaded(k);
        // Cleared after the key is made and loaded, so that only lines from rsa_sign are counted.
        clear_log();
        EXPECT_FALSE(string_is_empty(rsa_sign(key, sha256(from_std("x")), from_std(sha256_prefix))));
        if (bits == 4096)
            EXPECT_EQ(count_logged("Generating RSA signature for 4096 bits"), 1);
        else
            EXPECT_TRUE(logged_lines().empty());
        private_key_destroy(key);
    }
    // The level decides: at 3 nothing is written.
    set_log_level(LOG_TLS, from_std("3"));
    clear_log();
    rsa_signature_block(from_std("\x01\0\0\1"), from_std("\x05"), sig, false);
    EXPECT_TRUE(logged_lines().empty());
}

// PSS: every case of the two Wycheproof files (salt 32 and salt 0), and
// our signatures checked by openssl, a changed byte refused by both.
TEST(Rsa, PssVerifiesWycheproofAndSignsForOpenssl)
{
    std::string dir = source_path("../shared/testdata/wycheproof");
    if (!std::ifstream(dir + "/rsa_pss_2048_sha256_mgf1_32_test.json").good())
        dir = "/work/shared/testdata/wycheproof";
    // Flattens the JSON into one line of seven fields per case. An empty message or signature is
    // printed as "-", since a missing field would shift the later ones when the line is read back
    // by whitespace.
    std::ofstream("pss.py") << "import json,sys\n"
                               "d=json.load(open(sys.argv[1]))\n"
                               "for g in d['testGroups']:\n"
                               "  k=g['publicKey']\n"
                               "  for t in g['tests']:\n"
                               "    print(t['tcId'],g['sLen'],k['publicExponent'],k['modulus'],t['msg'] or '-',"
                               "t['sig'] or '-',t['result'])\n";
    int cases = 0, failures = 0;
    for (const char* file : { "rsa_pss_2048_sha256_mgf1_32_test.json", "rsa_pss_2048_sha256_mgf1_0_test.json" }) {
        std::istringstream lines(run("python3 pss.py " + dir + "/" + file));
        std::string id, salt, e, n, msg, sig, result;
        while (lines >> id >> salt >> e >> n >> msg >> sig >> result) {
            cases++;
            auto bytes = [](const std::string& h) {
                // Turns "-" back into an empty string and puts a 0 before hex with an odd number
                // of digits, so that it splits into whole bytes.
                return h == "-" ? str() : from_std(from_hex(h.size() % 2 ? "0" + h : h));
            };
            str modulus = bytes(n);
            while (string_length(modulus) > 0 && string_char_at(modulus, 0) == 0)
                modulus = substr_from(modulus, 1);
            const bool ok = rsa_pss_verify_sha256(bytes(e), modulus, sha256(bytes(msg)), bytes(sig),
                                                  std::stoi(salt));
            // A case marked "acceptable" may go either way; for the others the verdict must match.
            // ADD_FAILURE does not stop the loop, so one run lists all the cases that differ.
            if (ok != (result == "valid") && result != "acceptable") {
                ADD_FAILURE() << file << " case " << id << " (" << result << ")";
                failures++;
            }
        }
    }
    // The skip leaves the whole test, so without these files the openssl half below does not run
    // either.
    if (cases == 0)
        GTEST_SKIP() << "python3 or the Wycheproof files missing";
    // Guards against a listing that breaks off early and would pass with only a few cases checked.
    EXPECT_GT(cases, 150);
    EXPECT_EQ(failures, 0);

    const key_parts& k = openssl_key(2048);
    NEED_KEY(k);
    rsa_key key = loaded(k);
    const str message = str_from_cstr("TLS 1.3, server CertificateVerify");
    const str signature = rsa_pss_sign_sha256(key, sha256(message));
    ASSERT_EQ(string_length(signature), 256);
    EXPECT_TRUE(rsa_pss_verify_sha256(from_std(k.e), from_std(k.n), sha256(message), signature, 32));
    write_file("pss.msg", to_std(message));
    write_file("pss.sig", to_std(signature));
    // With -prverify openssl takes the public half from the private key file, so no public.pem has
    // to be written. The salt length matches the 32 bytes that rsa_pss_sign_sha256 uses.
    const std::string verify = "openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 "
                               "-prverify " + k.file + " -signature pss.sig pss.msg";
    EXPECT_NE(run(verify).find("Verified OK"), std::string::npos);
    str bad = str_copy(signature);
    // Flips a single bit and keeps the length at 256, so the refusal has to come from the content
    // and not from the length check.
    set_char_at(bad, 100, uint8_t(string_char_at(bad, 100) ^ 4));
    write_file("pss.sig", to_std(bad));
    EXPECT_EQ(run(verify).find("Verified OK"), std::string::npos);
    EXPECT_FALSE(rsa_pss_verify_sha256(from_std(k.e), from_std(k.n), sha256(message), bad, 32));
    private_key_destroy(key);
}

} // namespace
