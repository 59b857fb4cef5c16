// Tests of PEM reading: the block scanner, the key forms made by the
// openssl command line, JSON Web Keys and damaged key DER.
#include "crypto/pem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/certificate.h"
#include "core/encoding.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/x509.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"

namespace {

// DER length octets for n content bytes: below 128 the length is the byte itself, above that a
// count byte with the top bit set comes first, then the length in big-endian order. So 24 gives
// 18, and 136, the content size of the key in the damage test, gives 81 88.
std::string der_length(size_t n)
{
    if (n < 128)
        return std::string(1, static_cast<char>(n));
    std::string bytes;
    // Taking the low byte first and inserting at the front leaves the highest byte first; 300
    // becomes 01 2c and is returned as 82 01 2c.
    for (; n > 0; n >>= 8)
        bytes.insert(bytes.begin(), static_cast<char>(n & 0xff));
    return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

// One DER element: a single tag byte, the length, the content. Calls nest from the inside out, so
// an outer length is computed from inner elements that are already complete.
std::string tlv(int tag, const std::string& content)
{
    return std::string(1, static_cast<char>(tag)) + der_length(content.size()) + content;
}

// PEM text of one block. The label goes in without BEGIN or END, as in "RSA PRIVATE KEY", and both
// marker lines get line ends of their own so that pem_blocks sees them as separate lines.
std::string pem(const char* label, const std::string& der)
{
    return std::string("-----BEGIN ") + label + "-----\n" + to_std(base64_encode(from_std(der), 16)) +
           "\n-----END " + label + "-----\n";
}

// Empties the log. A line that repeats the last one is folded into it
// rather than stored, so a marker line (the row's name) goes in first.
void restart_log(const char* marker)
{
    clear_log();
    // The rows "version 2", "two-byte version 0" and "no version" follow each other and expect the
    // same message, which is where the folding would otherwise matter.
    log_add_message_global(LOG_GENERAL, 0, 0, str_from_cstr(marker), empty_str);
}

// The bytes of a field of "openssl rsa -text" or "openssl ec -text": the hex
// lines under "label:", without leading zero bytes.
std::string openssl_text_field(const std::string& text, const std::string& label)
{
    // The label has to fill a whole line, so a label that is merely the tail of a longer one does
    // not match. A label on the very first line has no line end before it and is looked for
    // separately below.
    size_t at = text.find("\n" + label + "\n");
    if (at == std::string::npos)
        at = text.rfind(label + "\n", 0) == 0 ? 0 : std::string::npos;
    else
        at += 1;
    if (at == std::string::npos)
        return std::string();
    // The extra 1 skips the line end after the label; both searches matched that line end, so the
    // offset stays within the text.
    std::istringstream lines(text.substr(at + label.size() + 1));
    std::string hex, line;
    // The value's lines are indented, so the first line that does not start with a blank, usually
    // the next label, ends the field.
    while (std::getline(lines, line) && !line.empty() && line[0] == ' ')
        for (char c : line)
            if (isxdigit(static_cast<unsigned char>(c)))
                hex += c;
    std::string bytes = from_hex(hex);
    // The openssl text shows a 00 byte before a number whose top bit is set, while the parser
    // strips such zeros from RSA fields. Dropping them here makes the two comparable; a value of
    // zeros alone becomes empty.
    size_t first = bytes.find_first_not_of('\0');
    return first == std::string::npos ? std::string() : bytes.substr(first);
}

// Turns ordinary base64 into the form a JSON Web Key uses: '-' and '_' for '+' and '/', with
// padding and line ends left out. A 128-byte modulus loses one '=' this way, a 64-byte prime two.
std::string base64url(const std::string& bytes)
{
    std::string text = to_std(base64_encode(from_std(bytes), 0));
    std::string out;
    for (char c : text) {
        if (c == '+')
            out += '-';
        else if (c == '/')
            out += '_';
        else if (c != '=' && c != '\r' && c != '\n')
            out += c;
    }
    return out;
}

} // namespace

// --- blocks -----------------------------------------------------------------------------

TEST(PemBlocks, SplitsAndDecodesBlocks)
{
    // Some rows turn on one step of the scanner. In "QU\rJD" the lone CR ends a line, and the two
    // pieces are joined to QUJD again. Text after the closing dashes stays in the label, since
    // dashes are stripped at the ends only, so that BEGIN is not recognised. The PROC-TYPE line
    // starts with a dash and is skipped, not collected.
    static const struct {
        const char* name;
        const char* text;
        // An empty list means that no block was returned, which differs from one block with empty
        // content.
        std::vector<std::string> want;
    } rows[] = {
        { "one block", "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n", { "ABC" } },
        { "blocks in text order",
          "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n"
          "-----BEGIN CERTIFICATE-----\nREVG\n-----END CERTIFICATE-----\n"
          "-----BEGIN CERTIFICATE-----\nR0hJ\n-----END CERTIFICATE-----\n",
          { "ABC", "DEF", "GHI" } },
        { "lower-case markers", "-----begin certificate-----\nQUJD\n-----end Certificate-----", { "ABC" } },
        { "two blanks are another label", "-----BEGIN  CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----",
          {} },
        { "marker with text after the dashes",
          "-----BEGIN CERTIFICATE----- x\nQUJD\n-----END CERTIFICATE-----", {} },
        { "CR, CR LF and blanks around lines",
          "  -----BEGIN CERTIFICATE-----\r\n\tQU\rJD  \r\n\r\n \n-----END CERTIFICATE-----\t\r", { "ABC" } },
        { "other markers and text around are ignored",
          "subject=x\n-----BEGIN CERTIFICATE-----\nQUJD\n-----PROC-TYPE-----\n-----END CERTIFICATE-----\n"
          "trailer\n",
          { "ABC" } },
        { "another END repeats the text with what followed",
          "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\nREVG\n-----END CERTIFICATE-----\n",
          { "ABC", "ABCDEF" } },
        { "END before any BEGIN closes nothing", "QUJD\n-----END CERTIFICATE-----\n", {} },
        { "'=' ends the data", "-----BEGIN CERTIFICATE-----\nQUJD=REVG\n-----END CERTIFICATE-----\n",
          { "ABC" } },
        { "unterminated block", "-----BEGIN CERTIFICATE-----\nQUJD\n", {} },
        { "empty text", "", {} },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> got;
        for (const str& b : pem_blocks(str_from_cstr(r.text), "BEGIN CERTIFICATE", "END CERTIFICATE"))
            got.push_back(to_std(b));
        // Comparing whole lists checks the number of blocks and their order along with the bytes.
        EXPECT_EQ(got, r.want);
    }
}

// --- key DER -------------------------------------------------------------------------------

TEST(ParsePrivateKey, ReadsKeyFormsAndRefusesOthers)
{
    // The integers after the version: n with a leading zero byte that the parser must strip, then
    // e, d, p and q, then a sixth that parse_private_key never reads. They take 21 bytes, the
    // first four being the element for n.
    const std::string ints = tlv(0x02, std::string("\x00\xc1", 2)) + tlv(0x02, std::string("\x01\x00\x01", 3)) +
                             tlv(0x02, "\x0d") + tlv(0x02, "\x0b") + tlv(0x02, "\x0d") +
                             tlv(0x02, "\x05");
    // The version content is one zero byte, built by count because a literal converted to
    // std::string ends at its first zero. The finished key is 26 bytes long.
    const std::string pkcs1 = tlv(0x30, tlv(0x02, std::string(1, '\0')) + ints);
    // The explicit length 13 keeps the final zero byte of the NULL parameters, which the parser's
    // comparison with rsa_encryption_algorithm includes.
    const std::string rsa_algorithm =
        tlv(0x30, std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 13));
    const std::string ec_algorithm =
        tlv(0x30, std::string("\x06\x07\x2a\x86\x48\xce\x3d\x02\x01", 9));
    const std::string pkcs8 = tlv(0x30, tlv(0x02, std::string(1, '\0')) + rsa_algorithm + tlv(0x04, pkcs1));
    // Unwrapping this takes two extra rounds in parse_private_key, with the key shrinking from 70
    // to 48 to 26 bytes.
    const std::string pkcs8_twice =
        tlv(0x30, tlv(0x02, std::string(1, '\0')) + rsa_algorithm + tlv(0x04, pkcs8));
    const std::string p256_oid = tlv(0x06, "\x2a\x86\x48\xce\x3d\x03\x01\x07");
    const std::string p384_oid = tlv(0x06, "\x2b\x81\x04\x00\x22");
    const std::string sec1 = tlv(0x30, tlv(0x02, "\x01") + tlv(0x04, "scalar") + tlv(0xa0, p256_oid));
    const std::string sec1_p384 = tlv(0x30, tlv(0x02, "\x01") + tlv(0x04, "scalar") + tlv(0xa0, p384_oid));
    // Here [0] holds a SEQUENCE where the parser asks for an object identifier, so no curve is
    // named and the scalar is not kept.
    const std::string sec1_explicit =
        tlv(0x30, tlv(0x02, "\x01") + tlv(0x04, "scalar") + tlv(0xa0, tlv(0x30, tlv(0x02, "\x01"))));
    const std::string sec1_unnamed = tlv(0x30, tlv(0x02, "\x01") + tlv(0x04, "scalar"));
    // The algorithm differs from the RSA one, so parse_private_key stores the inner key in
    // private_key and stops before reading it. That is why its row expects sec1 as the key but an
    // empty ec_private.
    const std::string pkcs8_ec = tlv(0x30, tlv(0x02, std::string(1, '\0')) + ec_algorithm + tlv(0x04, sec1));

    // The damaged rows are cut at chosen places. Nine bytes of pkcs1 end just after n, so n is
    // still expected. Twenty-two bytes of pkcs8 end after the OCTET STRING header, so the inner
    // key is empty and the second round returns at once. "no version" drops the element for n, so
    // e is read as the version and refused.
    const struct {
        const char* name;
        std::string key;
        // An empty value means that private_key is not compared for the row.
        std::string want_key; // private_key afterwards
        const char* n;
        const char* ec;
        // A null pointer means that the log is not checked, not that it must be empty: the
        // truncated PKCS#8 row still passes the line that logs its algorithm.
        const char* log;
    } rows[] = {
        { "PKCS#1", pkcs1, pkcs1, "c1", "", nullptr },
        { "PKCS#8 around PKCS#1", pkcs8, pkcs1, "c1", "", "Private key algorithm 06092a864886f70d0101010500" },
        { "PKCS#8 twice", pkcs8_twice, pkcs1, "c1", "", "Private key algorithm 06092a864886f70d0101010500" },
        { "SEC 1", sec1, sec1, "", "7363616c6172", nullptr },
        { "SEC 1 on P-384 gives no key", sec1_p384, sec1_p384, "", "", nullptr },
        { "SEC 1 with explicit parameters gives no key", sec1_explicit, sec1_explicit, "", "", nullptr },
        { "SEC 1 without a curve gives no key", sec1_unnamed, sec1_unnamed, "", "", nullptr },
        { "PKCS#8 around SEC 1 gives no key parts", pkcs8_ec, sec1, "", "",
          "Private key algorithm 06072a8648ce3d0201" },
        { "version 2", tlv(0x30, tlv(0x02, "\x02") + ints), "", "", "", "Cannot read private RSA key" },
        { "two-byte version 0", tlv(0x30, tlv(0x02, std::string(2, '\0')) + ints), "", "", "",
          "Cannot read private RSA key" },
        { "no version", tlv(0x30, ints.substr(4)), "", "", "", "Cannot read private RSA key" },
        { "truncated PKCS#1", pkcs1.substr(0, 9), "", "c1", "", nullptr },
        { "truncated PKCS#8", pkcs8.substr(0, 22), "", "", "", nullptr },
        { "empty key", "", "", "", "", nullptr },
    };
    // The parser logs the algorithm at level 9 and a refusal at level 5, each only if log_enabled
    // agrees, so capturing has to start before the first row.
    log_capture_all();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        restart_log(r.name);
        certificate c;
        c.private_key = from_std(r.key);
        c.rsa_q = str_from_cstr("stale"); // the fields describe the new key only
        parse_private_key(c);
        if (!r.want_key.empty()) {
            EXPECT_EQ(to_hex(to_std(c.private_key)), to_hex(r.want_key));
        }
        EXPECT_EQ(to_hex(to_std(c.rsa_n)), r.n);
        EXPECT_EQ(to_hex(to_std(c.ec_private)), r.ec);
        if (std::string(r.n) == "c1") {
            // The nine-byte key holds nothing after n, so the other four numbers are compared only
            // for longer keys.
            if (r.key.size() > 9) {
                EXPECT_EQ(to_hex(to_std(private_key_e(c))), "010001");
                EXPECT_EQ(to_hex(to_std(private_key_d(c))), "0d");
                EXPECT_EQ(to_hex(to_std(private_key_p(c))), "0b");
                EXPECT_EQ(to_hex(to_std(private_key_q(c))), "0d");
                EXPECT_EQ(to_hex(to_std(private_key_n(c))), "c1");
            }
        } else if (!r.key.empty()) {
            // The empty key is left out because parse_private_key returns before clearing the
            // fields, so the stale value is still there.
            EXPECT_TRUE(string_is_empty(c.rsa_q));
        }
        if (r.log != nullptr) {
            EXPECT_TRUE(was_logged(r.log)) << r.log;
        }
    }
}

// --- keys made by openssl ----------------------------------------------------------------------

class OpensslKeys : public ::testing::Test {
protected:
    // Runs once before the tests of this suite and leaves its files in the working directory for
    // them to read. It only records the outcome in ready; SetUp turns that into a skip or a
    // failure for each test.
    static void SetUpTestSuite()
    {
        if (!have_openssl())
            return;
        // The order matters: rsa1.key and ec1.key must exist before the commands that convert them
        // or sign with them, and && stops at the first failure. rsa1.der is the same key as
        // rsa1.key in plain DER, later compared with the parsed private_key.
        ready = run_ok("openssl genrsa -traditional -out rsa1.key 1024") &&
                run_ok("openssl pkey -in rsa1.key -out rsa8.key") &&
                run_ok("openssl rsa -in rsa1.key -traditional -outform DER -out rsa1.der") &&
                run_ok("openssl req -x509 -key rsa1.key -out rsa.pem -days 30 -subj /CN=rsa.example") &&
                run_ok("openssl genrsa -traditional -out other.key 1024") &&
                run_ok("openssl ecparam -genkey -name prime256v1 -noout -out ec1.key") &&
                run_ok("openssl pkey -in ec1.key -out ec8.key") &&
                run_ok("openssl req -x509 -key ec1.key -out ec.pem -days 30 -subj /CN=ec.example");
        if (!ready)
            return;
        std::string rsa = run("openssl rsa -in rsa1.key -noout -text");
        n = openssl_text_field(rsa, "modulus:");
        d = openssl_text_field(rsa, "privateExponent:");
        p = openssl_text_field(rsa, "prime1:");
        q = openssl_text_field(rsa, "prime2:");
        ec_scalar = openssl_text_field(run("openssl ec -in ec1.key -noout -text"), "priv:");
        // Confirms that the text output was understood. A 1024-bit modulus has 128 bytes and its
        // primes 64 each; d and the 32-byte scalar may be shorter once leading zeros are gone, so
        // they get only a lower bound.
        ready = n.size() == 128 && d.size() > 100 && p.size() == 64 && q.size() == 64 &&
                ec_scalar.size() > 28;
    }

    // A missing openssl skips the test, but an installed one that could not make the keys fails
    // it, so a broken setup does not pass unnoticed.
    void SetUp() override
    {
        if (!have_openssl())
            GTEST_SKIP() << "openssl is not installed";
        ASSERT_TRUE(ready) << "openssl could not make the test keys";
        log_capture_all();
    }

    static bool ready;
    static std::string n, d, p, q, ec_scalar;
};

bool OpensslKeys::ready = false;
std::string OpensslKeys::n, OpensslKeys::d, OpensslKeys::p, OpensslKeys::q, OpensslKeys::ec_scalar;

TEST_F(OpensslKeys, KeyAndCertificateCombinations)
{
    // NO_KEY means that the fields are not compared with the rsa1 or ec1 values, not that they are
    // empty: the row with another certificate's key does fill the RSA fields.
    enum { NO_KEY, RSA_KEY, EC_KEY };
    const std::string rsa_cert = read_whole("rsa.pem");
    const std::string ec_cert = read_whole("ec.pem");
    const std::string pkcs1 = read_whole("rsa1.key");
    const std::string pkcs8 = read_whole("rsa8.key");
    const std::string sec1 = read_whole("ec1.key");
    const std::string ec_pkcs8 = read_whole("ec8.key");
    const std::string other = read_whole("other.key");
    static const char* const mismatch = "Private and public key don't match";
    static const char* const no_block = "Could not read private key (BEGIN/END RSA/EC PRIVATE KEY)";
    // The result depends on the moduli alone. An RSA key without a certificate gives false but
    // logs no mismatch, because that message needs certificate text. An EC key alone gives true,
    // since both moduli are empty. In the row with two blocks the EC block comes first in the
    // text, yet RSA wins because its labels are tried first.
    const struct {
        const char* name;
        std::string cert;
        std::string key;
        bool want;
        int kind;
        const char* log;    // logged
        const char* absent; // not logged
    } rows[] = {
        { "PKCS#1 key with its certificate", rsa_cert, pkcs1, true, RSA_KEY, nullptr, mismatch },
        { "PKCS#8 key with its certificate", rsa_cert, pkcs8, true, RSA_KEY, nullptr, mismatch },
        { "RSA key alone", std::string(), pkcs1, false, RSA_KEY, nullptr, mismatch },
        { "RSA key of another certificate", rsa_cert, other, false, NO_KEY, mismatch, nullptr },
        { "SEC 1 key with its certificate", ec_cert, sec1, true, EC_KEY, nullptr, mismatch },
        { "EC key alone", std::string(), sec1, true, EC_KEY, nullptr, mismatch },
        { "EC key with an RSA certificate", rsa_cert, sec1, false, EC_KEY, mismatch, nullptr },
        { "PKCS#8 EC key with its certificate", ec_cert, ec_pkcs8, true, NO_KEY, nullptr, mismatch },
        { "RSA block wins over an EC block", rsa_cert, sec1 + pkcs1, true, RSA_KEY, nullptr, mismatch },
        { "no key block", rsa_cert, "not a key\n", false, NO_KEY, no_block, nullptr },
        { "no key text", rsa_cert, "", true, NO_KEY, nullptr, no_block },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The absent checks rely on this: a mismatch logged by one row would otherwise still be
        // found in the next, which expects none.
        restart_log(r.name);
        certificate c;
        EXPECT_EQ(read_pem_key_and_cert(c, str_from_cstr("default"), from_std(r.cert), from_std(r.key)),
                  r.want);
        // A false result keeps what was read.
        EXPECT_EQ(c.chain.size(), r.cert.empty() ? 0u : 1u);
        EXPECT_EQ(string_is_empty(c.subject), r.cert.empty());
        if (r.kind == RSA_KEY) {
            EXPECT_EQ(to_std(c.rsa_n), n);
            EXPECT_EQ(to_hex(to_std(c.rsa_e)), "010001");
            EXPECT_EQ(to_std(c.rsa_d), d);
            EXPECT_EQ(to_std(c.rsa_p), p);
            EXPECT_EQ(to_std(c.rsa_q), q);
            EXPECT_EQ(to_std(c.private_key), read_whole("rsa1.der")); // PKCS#8 unwrapped
            if (!r.cert.empty()) {
                EXPECT_EQ(to_std(c.modulus), n);
            }
        } else if (r.kind == EC_KEY) {
            // The parser keeps the scalar exactly as the OCTET STRING holds it, leading zeros
            // included, while ec_scalar has lost them, so they are skipped here before comparing.
            EXPECT_EQ(to_std(c.ec_private).substr(to_std(c.ec_private).find_first_not_of('\0')), ec_scalar);
            EXPECT_TRUE(string_is_empty(c.rsa_n));
        } else if (r.name == std::string("PKCS#8 EC key with its certificate")) {
            EXPECT_TRUE(string_is_empty(c.ec_private));
            EXPECT_TRUE(string_is_empty(c.rsa_n));
            // The certificate is still recognised as EC although its PKCS#8 key gave no key parts.
            EXPECT_TRUE(certificate_is_ec(c));
        }
        if (r.log != nullptr) {
            EXPECT_TRUE(was_logged(r.log)) << r.log;
        }
        if (r.absent != nullptr) {
            EXPECT_FALSE(was_logged(r.absent)) << r.absent;
        }
    }
}

TEST_F(OpensslKeys, JsonWebKeyFillsTheRsaFields)
{
    const std::string cert = read_whole("rsa.pem");
    // base64url without padding; a leading zero byte is dropped again.
    const std::string full = "{\"kty\":\"RSA\",\"n\":\"" + base64url(std::string(1, '\0') + n) +
                             "\",\"e\":\"AQAB\",\"d\":\"" + base64url(d) + "\",\"p\":\"" + base64url(p) +
                             "\",\"q\":\"" + base64url(q) + "\"}";
    // Without q the result is still true, because only n is compared with the certificate; the
    // missing member must simply leave rsa_q empty.
    const std::string no_q = "{\"n\":\"" + base64url(n) + "\",\"e\":\"AQAB\",\"d\":\"" + base64url(d) +
                             "\",\"p\":\"" + base64url(p) + "\"}";
    const struct {
        const char* name;
        std::string cert;
        std::string key;
        bool want;
        bool has_q;
    } rows[] = {
        { "whole key with its certificate", cert, full, true, true },
        { "whole key alone", "", full, false, true },
        { "missing member", cert, no_q, true, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        certificate c;
        EXPECT_EQ(read_pem_key_and_cert(c, str_from_cstr("default"), from_std(r.cert), from_std(r.key)),
                  r.want);
        EXPECT_EQ(to_std(c.rsa_n), n);
        EXPECT_EQ(to_hex(to_std(c.rsa_e)), "010001");
        EXPECT_EQ(to_std(c.rsa_d), d);
        EXPECT_EQ(to_std(c.rsa_p), p);
        EXPECT_EQ(to_std(c.rsa_q), r.has_q ? q : std::string());
    }
}

TEST(ReadPemKeyAndCert, DamagedKeyBlocksStayInsideTheInput)
{
    // A PKCS#1 key with made-up numbers, cut at every length and with every
    // byte replaced by a lying length form.
    const std::string key = tlv(0x30, tlv(0x02, std::string(1, '\0')) + tlv(0x02, std::string(40, '\x5a')) +
                                          tlv(0x02, std::string("\x01\x00\x01", 3)) + tlv(0x02, std::string(40, '\x33')) +
                                          tlv(0x02, std::string(20, '\x44')) + tlv(0x02, std::string(20, '\x55')));
    // The whole key is 139 bytes, so this makes 140 lengths with five variants each, from an empty
    // block to the undamaged key.
    for (size_t len = 0; len <= key.size(); len++) {
        // -1 leaves the cut key as it is. As length bytes, 0x80 announces no length octets, 0x84
        // four, 0x8f fifteen and 0xff 127, more than the key can supply in many places.
        for (int patch : { -1, 0x80, 0x84, 0x8f, 0xff }) {
            std::string damaged = key.substr(0, len);
            // The patched index is half the length, so it moves from 0 to 69 as the key grows and
            // passes the length bytes of the outer SEQUENCE and of n, e and d. An empty key has no
            // byte to replace.
            if (patch >= 0 && len > 0)
                damaged[len / 2] = static_cast<char>(patch);
            SCOPED_TRACE(std::to_string(len) + " " + std::to_string(patch));
            certificate c;
            // The result is ignored, since it varies with the damage; what counts is that the call
            // returns and what it left in the record.
            read_pem_key_and_cert(c, str(), str(), from_std(pem("RSA PRIVATE KEY", damaged)));
            // The three fields come from separate parts of the key, so together they cannot be
            // longer than the input unless a length was believed beyond its end.
            EXPECT_LE(string_length(c.rsa_n) + string_length(c.rsa_d) + string_length(c.rsa_q),
                      static_cast<int>(damaged.size()));
        }
    }
}
