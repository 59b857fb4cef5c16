// Tests of the DER reader and the X.509 parser: hand-built certificates for
// the edge cases, certificates made by the openssl command line for the
// real thing, the system CA bundle, and damaged DER.
#include "crypto/x509.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/certificate.h"
#include "core/encoding.h"
#include "core/records.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/pem.h"

namespace {

// --- a small DER writer -------------------------------------------------------------

std::string der_length(size_t n)
{
    // Lengths below 128 fit the one-byte short form, so 127 becomes 7f while 128 already needs the
    // long form 81 80.
    if (n < 128)
        return std::string(1, static_cast<char>(n));
    std::string bytes;
    // Inserting each low byte at the front leaves the number big-endian without leading zeros. For
    // 300 it puts in 2c, then 01, and the line below prefixes 82 for two length bytes: 82 01 2c.
    for (; n > 0; n >>= 8)
        bytes.insert(bytes.begin(), static_cast<char>(n & 0xff));
    return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

// The length is taken from the finished content, so nested elements are built from the inside out.
// A content given as a bare literal ends at its first zero byte; values that hold zeros need a
// std::string with an explicit length.
std::string tlv(int tag, const std::string& content)
{
    return std::string(1, static_cast<char>(tag)) + der_length(content.size()) + content;
}

// The object identifiers are content bytes only, without the 06 tag and length, so a test can
// compare them directly with the algorithm and curve the parser returns. The first two arcs share
// a byte: 2.5 gives 2 * 40 + 5 = 85, which is 55.
const std::string oid_cn("\x55\x04\x03", 3);
const std::string oid_ou("\x55\x04\x0b", 3);
const std::string oid_o("\x55\x04\x0a", 3);
const std::string oid_san("\x55\x1d\x11", 3);
const std::string oid_key_usage("\x55\x1d\x0f", 3);
// Arcs of 128 and more take seven bits per byte, with the top bit set on all but the last. Here 86
// 48 is 6 * 128 + 72 = 840, after 2a for 1.2.
const std::string oid_rsa("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9);
const std::string oid_sha256_rsa("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b", 9);
const std::string oid_ec("\x2a\x86\x48\xce\x3d\x02\x01", 7);
const std::string oid_p256("\x2a\x86\x48\xce\x3d\x03\x01\x07", 8);

// One RDN SET with one attribute.
std::string rdn(const std::string& oid, int tag, const std::string& value)
{
    // The string tag is a parameter because the name functions treat PrintableString, UTF8String,
    // T61String and IA5String differently, and the tests need the same text in each type.
    return tlv(0x31, tlv(0x30, tlv(0x06, oid) + tlv(tag, value)));
}

std::string extension(const std::string& oid, bool critical, const std::string& value)
{
    // DER leaves out a value that equals its default, so the BOOLEAN appears only for a critical
    // extension, where TRUE is ff. The extension's own DER travels inside an OCTET STRING.
    return tlv(0x30, tlv(0x06, oid) + (critical ? tlv(0x01, "\xff") : "") + tlv(0x04, value));
}

// The [3] content: the Extensions SEQUENCE.
std::string extensions_of(const std::string& list)
{
    return tlv(0x30, list);
}

// Both numbers are written as given. The caller must supply the leading zero that keeps an INTEGER
// positive when its first byte is 80 or more.
std::string rsa_key_info(const std::string& modulus, const std::string& exponent)
{
    std::string algorithm = tlv(0x30, tlv(0x06, oid_rsa) + tlv(0x05, ""));
    std::string key = tlv(0x30, tlv(0x02, modulus) + tlv(0x02, exponent));
    // A BIT STRING starts with the count of unused bits in its last byte. It is zero here because
    // the key is whole bytes.
    return tlv(0x30, algorithm + tlv(0x03, std::string(1, '\0') + key));
}

std::string ec_key_info(const std::string& point)
{
    std::string algorithm = tlv(0x30, tlv(0x06, oid_ec) + tlv(0x06, oid_p256));
    // The first byte is the unused-bits count and 04 marks an uncompressed point. The caller
    // passes only the 64 bytes of X and Y, which is also the form the parser hands back.
    return tlv(0x30, algorithm + tlv(0x03, std::string("\x00\x04", 2) + point));
}

// The defaults form a complete certificate, so a test changes just the field it is about. The
// issuer and subject hold the RDN SETs without the surrounding SEQUENCE; tbs_of adds that, and the
// parser's fields are compared in the same bare form.
struct cert_parts {
    bool version = true;
    // The explicit length matters, since the literal alone would end at its leading zero and give
    // an empty serial. That zero is needed in DER because 9a has its top bit set and would
    // otherwise read as negative.
    std::string serial = std::string("\x00\x9a\x01", 3);
    std::string issuer = rdn(oid_cn, 0x13, "Test CA");
    std::string not_before = tlv(0x17, "200101000000Z");
    std::string not_after = tlv(0x17, "491231235959Z");
    std::string subject = rdn(oid_cn, 0x13, "host.example");
    // The modulus carries the sign zero in front of c1. The tests expect it back as c1 02 03,
    // unlike the serial, which keeps its zero.
    std::string key_info = rsa_key_info(std::string("\x00\xc1\x02\x03", 4), std::string("\x01\x00\x01", 3));
    std::string extensions; // the [3] content; empty: none
    std::string signature = std::string("\x00\x00\xab\xcd", 4);
};

// Content only, without the SEQUENCE header. The same algorithm must stand both inside the signed
// part and after it, so both places take it from here.
std::string sha256_rsa_algorithm()
{
    return tlv(0x06, oid_sha256_rsa) + tlv(0x05, "");
}

// The order of the fields is fixed by X.509 and most carry no distinguishing tag, so a reader
// tells them apart by position. Moving a line here changes what the parser takes for issuer,
// validity or subject.
std::string tbs_of(const cert_parts& p)
{
    std::string body;
    // The version sits in an explicit [0] wrapper, and the value 2 means version 3. Version 1 is
    // the default and is expressed by leaving the element out.
    if (p.version)
        body += tlv(0xa0, tlv(0x02, "\x02"));
    body += tlv(0x02, p.serial);
    body += tlv(0x30, sha256_rsa_algorithm());
    body += tlv(0x30, p.issuer);
    body += tlv(0x30, p.not_before + p.not_after);
    body += tlv(0x30, p.subject);
    body += p.key_info;
    if (!p.extensions.empty())
        body += tlv(0xa3, p.extensions);
    return tlv(0x30, body);
}

// No signature is computed: p.signature goes in as it stands behind the unused-bits byte. That is
// enough for tests that compare bytes, while the openssl tests further down check real signatures.
std::string build_cert(const cert_parts& p)
{
    return tlv(0x30, tbs_of(p) + tlv(0x30, sha256_rsa_algorithm()) +
                         tlv(0x03, std::string(1, '\0') + p.signature));
}

std::vector<std::string> to_std_list(const std::vector<str>& list)
{
    std::vector<std::string> out;
    for (const str& s : list)
        out.push_back(to_std(s));
    return out;
}

// --- the openssl command line --------------------------------------------------------

void write_whole(const std::string& path, const std::string& bytes)
{
    // Binary mode keeps DER bytes that happen to equal a line feed from being translated on
    // platforms that do so.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string trim_line(const std::string& s)
{
    // A line of nothing but blanks and line ends has no such position, so npos is handled apart
    // and gives an empty string.
    size_t end = s.find_last_not_of("\r\n ");
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// "key=value" of an openssl output line.
std::string after_equals(const std::string& line)
{
    // Only the first equals sign splits the line, so a value may contain more of them. A line
    // without one gives an empty string.
    size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : trim_line(line.substr(eq + 1));
}

std::string upper_hex(const str& bytes)
{
    return to_std(hex_encode(bytes, true));
}

} // namespace

// --- the element reader ---------------------------------------------------------------

TEST(DerRead, TakesMatchingElementsAndLeavesOthers)
{
    // der_read changes its input argument, so each row gives both the content returned and what
    // must be left to read. On a tag mismatch the content is empty and the input stays complete,
    // including zeros that a match would have skipped. A length that reaches past the end is cut
    // to the bytes present.
    static const struct {
        const char* name;
        const char* input;
        int tag;
        const char* content;
        const char* rest;
    } rows[] = {
        { "match", "020105ff", 0x02, "05", "ff" },
        { "mismatch keeps the input", "020105", 0x30, "", "020105" },
        { "leading zeros skipped", "0000020107", 0x02, "07", "" },
        { "zeros before a mismatch stay", "00000401aa", 0x02, "", "00000401aa" },
        { "UTCTime request takes GeneralizedTime", "180231", 0x17, "31", "" },
        { "UTCTime request takes PrintableString", "13024142", 0x17, "4142", "" },
        { "PrintableString request takes UTF8String", "0c0141", 0x13, "41", "" },
        { "T61String is no text for the match", "140141", 0x13, "", "140141" },
        { "empty content", "30000201", 0x30, "", "0201" },
        { "long form, one byte", "0481030102030405", 0x04, "010203", "0405" },
        { "long form, two bytes", "04820002aabbcc", 0x04, "aabb", "cc" },
        { "length past the end", "040a0102", 0x04, "0102", "" },
        { "indefinite length gives no content", "3080020100", 0x30, "", "020100" },
        { "huge 32-bit length", "3084ffffffff0102", 0x30, "0102", "" },
        { "length bytes past the end", "3084ff", 0x30, "", "" },
        { "fifteen length bytes", "308f000000000000000000000000000002aabbcc", 0x30, "aabb", "cc" },
        { "one byte", "30", 0x30, "", "30" },
        { "only zeros", "000000", 0x30, "", "000000" },
        { "empty input", "", 0x30, "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Input and results go through hex, so zero bytes survive the tables and a failed
        // comparison stays readable.
        str input = from_std(from_hex(r.input));
        str content = der_read(r.tag, input);
        EXPECT_EQ(to_hex(to_std(content)), r.content);
        EXPECT_EQ(to_hex(to_std(input)), r.rest);
    }
}

TEST(DerRead, AnyTagWalkEndsOnTruncatedLists)
{
    // The rows end in ways that give no further element: a lone byte, padding zeros or nothing at
    // all. An element whose length is too large still counts, with its content shortened: 04 05 01
    // 02 yields the two bytes 01 02.
    static const struct {
        const char* name;
        const char* input;
        const char* want; // "tag:content" per element, space separated
    } rows[] = {
        { "three elements", "0401aa0c0262638200", "04:aa 0c:6263 82:" },
        { "stray last byte", "0401aa05", "04:aa" },
        { "zeros at the end", "0401aa0000", "04:aa" },
        { "length past the end", "04050102", "04:0102" },
        { "empty", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        str input = from_std(from_hex(r.input));
        std::string got;
        int tag = 0;
        str content;
        int guard = 0;
        // The guard ends the loop after 100 elements, so a reader that stopped advancing would
        // show up as a failed comparison instead of a hanging test.
        while (der_read_any(input, tag, content) && guard++ < 100) {
            if (!got.empty())
                got += " ";
            char t[8];
            snprintf(t, sizeof t, "%02x:", tag);
            got += t + to_hex(to_std(content));
        }
        EXPECT_EQ(got, r.want);
        // The input must be used up even when the walk ended on a stray byte or on zeros, although
        // those produced no element.
        EXPECT_TRUE(string_is_empty(input));
    }
}

// --- hand-built certificates -------------------------------------------------------------

TEST(X509Parse, ReadsEveryFieldOfAnRsaCertificate)
{
    cert_parts p;
    // Tag 82 is the DNS name choice of the alternative names, encoded as context tag 2 with a
    // primitive value.
    p.extensions = extensions_of(extension(oid_san, false, tlv(0x30, tlv(0x82, "alt.example"))));
    std::string der = build_cert(p);
    x509_certificate x = x509_parse(from_std(der));

    EXPECT_FALSE(x.is_ec);
    EXPECT_EQ(to_std(x.serial), p.serial); // the leading zero stays
    EXPECT_EQ(to_std(x.issuer), p.issuer);
    EXPECT_EQ(to_std(x.subject), p.subject);
    EXPECT_EQ(to_std(x.extensions), p.extensions);
    EXPECT_EQ(to_std(x.key_algorithm), oid_rsa);
    EXPECT_EQ(to_std(x.rsa_modulus), std::string("\xc1\x02\x03", 3));
    EXPECT_EQ(to_std(x.rsa_exponent), std::string("\x01\x00\x01", 3));
    EXPECT_TRUE(string_is_empty(x.ec_point));
    EXPECT_TRUE(string_is_empty(x.curve));
    // The signed part includes the tag and length of its SEQUENCE, because the issuer's signature
    // covers those bytes too.
    EXPECT_EQ(to_std(x.signed_part), tbs_of(p));
    EXPECT_EQ(to_std(x.not_before), "200101000000Z");
    EXPECT_EQ(to_std(x.not_after), "491231235959Z");
    // The algorithm comes back without its SEQUENCE header but with the NULL parameters.
    EXPECT_EQ(to_std(x.signature_algorithm), sha256_rsa_algorithm());
    // Leading zero bytes of the signature itself stay; only the unused-bits
    // byte goes.
    EXPECT_EQ(to_std(x.signature), p.signature);
    // The subject's common name comes first, followed by the alternative names.
    EXPECT_EQ(to_std_list(x.names), (std::vector<std::string>{ "host.example", "alt.example" }));
}

TEST(X509Parse, VersionOneWithoutExtensionsAndGeneralizedTime)
{
    cert_parts p;
    // Without the version wrapper the serial is the first element of the signed part, so the
    // parser has to treat the wrapper as optional.
    p.version = false;
    // Years from 2050 on need the four-digit GeneralizedTime, tag 18, since UTCTime has only two
    // digits for the year.
    p.not_after = tlv(0x18, "20501231235959Z");
    x509_certificate x = x509_parse(from_std(build_cert(p)));
    EXPECT_EQ(to_std(x.serial), p.serial);
    EXPECT_EQ(to_std(x.subject), p.subject);
    EXPECT_TRUE(string_is_empty(x.extensions));
    EXPECT_EQ(to_std(x.not_after), "20501231235959Z");
    EXPECT_EQ(asn1_time_to_ms(x.not_after).value, 2556143999ull * 1000);
    EXPECT_EQ(to_std_list(x.names), (std::vector<std::string>{ "host.example" }));
}

TEST(X509Parse, ReadsAnEcKey)
{
    std::string point;
    // The bytes run from 1 to 64, all different and none zero, so a dropped, shifted or skipped
    // byte would change the result.
    for (int i = 0; i < 64; i++)
        point += static_cast<char>(i + 1);
    cert_parts p;
    p.key_info = ec_key_info(point);
    x509_certificate x = x509_parse(from_std(build_cert(p)));
    EXPECT_TRUE(x.is_ec);
    EXPECT_EQ(to_std(x.key_algorithm), oid_ec);
    EXPECT_EQ(to_std(x.curve), oid_p256);
    EXPECT_EQ(to_std(x.ec_point), point);
    EXPECT_TRUE(string_is_empty(x.rsa_modulus));
    EXPECT_TRUE(string_is_empty(x.rsa_exponent));
}

TEST(X509Names, NamesTextAndCommonNameOfSubjects)
{
    // Tag 87 is an IP address, held as raw bytes and not as text. The expected name is therefore
    // the four bytes 7f 00 00 01, with zeros inside.
    const std::string san_ok =
        extensions_of(extension(oid_san, false,
                                tlv(0x30, tlv(0x82, "a.example") + tlv(0x87, std::string("\x7f\0\0\1", 4)))));
    const std::string san_critical =
        extensions_of(extension(oid_san, true, tlv(0x30, tlv(0x82, "hidden.example"))));
    // The stray 82 is a tag without a length. It sits inside the inner SEQUENCE, whose length
    // counts it, so the outer elements stay well formed and only the end of the list is damaged.
    const std::string san_stray =
        extensions_of(extension(oid_san, false, tlv(0x30, tlv(0x82, "b.example") + "\x82")));
    // The alternative names come second here, behind a critical extension, so the search has to
    // step over an entry that does not match.
    const std::string other_then_san = extensions_of(
        extension(oid_key_usage, true, tlv(0x03, "\x05\xa0")) +
        extension(oid_san, false, tlv(0x30, tlv(0x82, "c.example"))));
    // Both attributes share one SET, unlike the two separate SETs of the first row below, where
    // both common names are returned.
    const std::string two_attributes_in_one_set =
        tlv(0x31, tlv(0x30, tlv(0x06, oid_cn) + tlv(0x13, "first")) +
                      tlv(0x30, tlv(0x06, oid_cn) + tlv(0x13, "second")));
    static const std::string cn_prn = rdn(oid_cn, 0x13, "p.example");
    static const std::string cn_utf = rdn(oid_cn, 0x0c, "u.example");
    static const std::string cn_t61 = rdn(oid_cn, 0x14, "t.example");
    static const std::string cn_ia5 = rdn(oid_cn, 0x16, "i.example");
    static const std::string ou1 = rdn(oid_ou, 0x0c, "Unit One");
    static const std::string ou2 = rdn(oid_ou, 0x13, "Unit Two");
    static const std::string org = rdn(oid_o, 0x13, "Org");

    // Each subject is run through three functions whose rules differ. The names use a unit name
    // only when there is no common name, and the text joins common and unit names with # in the
    // order met. The single common name is chosen by string type as well, so a PrintableString
    // unit name can win over a UTF8String common name.
    const struct {
        const char* name;
        std::string subject;
        std::string extensions;
        std::vector<std::string> names;
        const char* name_text;
        const char* common_name;
    } rows[] = {
        { "two common names", cn_prn + cn_utf, "", { "p.example", "u.example" },
          "p.example#u.example", "p.example" },
        { "unit name in the order met", ou1 + org + cn_prn, "", { "p.example" },
          "Unit One#p.example", "p.example" },
        { "only a unit name", org + ou1, "", { "Unit One" }, "Unit One", "Unit One" },
        { "the last unit name wins", ou1 + ou2, "", { "Unit Two" }, "Unit One#Unit Two",
          "Unit Two" },
        { "IA5String common name is no name", cn_ia5, "", {}, "", "" },
        { "T61String counts as a name but not for display", cn_t61, "", { "t.example" },
          "t.example", "" },
        { "UTF8String common name is only the fallback", cn_utf + ou2, "", { "u.example" },
          "u.example#Unit Two", "Unit Two" },
        { "alternative names after the subject", cn_prn, san_ok,
          { "p.example", "a.example", std::string("\x7f\0\0\1", 4) }, "p.example", "p.example" },
        { "critical alternative names give nothing", cn_prn, san_critical, { "p.example" },
          "p.example", "p.example" },
        { "stray byte ends the alternative names", "", san_stray, { "b.example" }, "", "" },
        { "alternative names after another extension", "", other_then_san, { "c.example" }, "",
          "" },
        { "only the first attribute of a SET", two_attributes_in_one_set, "", { "first" },
          "first", "first" },
        { "empty SET ends the walk", tlv(0x31, "") + cn_prn, "", {}, "", "" },
        { "empty name", "", "", {}, "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // All three functions read the same subject value, so a row shows side by side where they
        // disagree. T61String, for example, yields a name and a text but no common name.
        str subject = from_std(r.subject);
        EXPECT_EQ(to_std_list(x509_names(subject, from_std(r.extensions))), r.names);
        EXPECT_EQ(to_std(x509_name_text(subject)), r.name_text);
        EXPECT_EQ(to_std(x509_common_name(subject)), r.common_name);
    }
}

// --- times -----------------------------------------------------------------------------------

TEST(Asn1Time, ConvertsUtcAndGeneralizedTime)
{
    // A result of 0 stands for anything that is not converted: bad text, a wrong length or a year
    // outside 2000 to 2099. Two-digit years turn at 70, so 69 gives 2069 and 70 gives 1970, which
    // is out of range.
    static const struct {
        const char* text;
        uint64_t seconds;
    } rows[] = {
        { "20501231235959Z", 2556143999ull },
        { "491231235959Z", 2524607999ull },
        { "691231235959Z", 3155759999ull },  // yy below 70 is 20yy
        { "700101000000Z", 0 },              // 1970: before what is converted
        { "991231235959Z", 0 },
        { "000101000000Z", 946684800ull },
        { "250304050607Z", 1741064767ull },
        { "250304050607+0100", 1741064767ull }, // what follows the seconds is ignored
        { "20991231235959Z", 4102444799ull },
        { "21000101000000Z", 0 },               // from 2100 on
        { "251301000000Z", 0 },                 // month 13
        { "250101250000Z", 0 },                 // hour 25
        { "2501011200Z", 0 },                   // no seconds
        { "25a101000000Z", 0 },
        { "20250101000000.5Z", 0 },             // only 15 characters are GeneralizedTime
        { "", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        // The table holds seconds while the function returns milliseconds. The zero rows stay zero
        // after the multiplication.
        EXPECT_EQ(asn1_time_to_ms(str_from_cstr(r.text)).value, r.seconds * 1000);
    }
}

// --- filling the record ------------------------------------------------------------------------

TEST(FillCertificate, FillsFromTheLeafAndVerifiesOnlyServerAndClient)
{
    // The validity ends on 1 January 2019, which is before it begins. The sections of the first
    // loop must fill the record all the same, while the second loop relies on this chain being
    // refused.
    cert_parts leaf;
    leaf.not_after = tlv(0x17, "190101000000Z"); // expired
    cert_parts other;
    other.subject = rdn(oid_cn, 0x13, "other.example");
    // The leaf has to come first, because the record's fields are taken from the first certificate
    // of the chain.
    std::vector<str> chain = { from_std(build_cert(leaf)), from_std(build_cert(other)) };

    // For these sections, the empty one included, the fields are filled even though the chain
    // could not pass verification.
    for (const char* section : { "default", "domain", "" }) {
        SCOPED_TRACE(section);
        certificate c;
        certificate_from_chain(c, str_from_cstr(section), chain, str());
        EXPECT_EQ(c.chain.size(), 2u);
        EXPECT_EQ(to_std(c.subject), leaf.subject);
        EXPECT_EQ(to_std(c.issuer), leaf.issuer);
        EXPECT_EQ(to_std(c.serial), leaf.serial);
        EXPECT_EQ(to_std(c.modulus), std::string("\xc1\x02\x03", 3));
        EXPECT_EQ(to_std(c.exponent), std::string("\x01\x00\x01", 3));
        EXPECT_EQ(to_std(c.not_after), "190101000000Z");
        EXPECT_EQ(to_std(c.key_algorithm), oid_rsa);
        EXPECT_EQ(to_std_list(c.names), (std::vector<std::string>{ "host.example" }));
        EXPECT_FALSE(certificate_is_ec(c));
        // 1546300800000 ms is 2019-01-01 00:00:00 UTC, the leaf's end of validity.
        EXPECT_EQ(certificate_not_after(c).value, 1546300800000ull);
    }
    // The chain is expired and its signature bytes were never computed, so it cannot verify. The
    // record keeps the chain itself but none of the fields read from it.
    for (const char* section : { "server", "client" }) {
        SCOPED_TRACE(section);
        certificate c;
        c.subject = str_from_cstr("stale"); // a reused record loses old fields too
        certificate_from_chain(c, str_from_cstr(section), chain, str());
        EXPECT_EQ(c.chain.size(), 2u);
        EXPECT_TRUE(string_is_empty(c.subject));
        EXPECT_TRUE(string_is_empty(c.modulus));
        EXPECT_TRUE(string_is_empty(c.not_after));
        EXPECT_TRUE(c.names.empty());
    }

    certificate empty;
    empty.subject = str_from_cstr("kept");
    fill_certificate(empty, str_from_cstr("default"));
    EXPECT_EQ(to_std(empty.subject), "kept"); // no chain: nothing to do

    certificate one;
    // This entry takes a single DER certificate and makes it a chain of one. Using chain[1] shows
    // that the fields follow the certificate passed in.
    parse_certificate(one, str_from_cstr("default"), chain[1]);
    ASSERT_EQ(one.chain.size(), 1u);
    EXPECT_EQ(to_std(one.subject), other.subject);
}

// --- damaged DER ---------------------------------------------------------------------------------

static void parse_everything(const str& der)
{
    // The values read from damaged input are not checked, only that no result is larger than the
    // input. A failing ASSERT leaves this helper alone, so the caller's loops go on with the next
    // case.
    x509_certificate x = x509_parse(der);
    (void)x509_name_text(x.subject);
    (void)x509_name_text(x.issuer);
    (void)x509_common_name(x.subject);
    (void)asn1_time_to_ms(x.not_after);
    for (const str& n : x.names)
        ASSERT_LE(string_length(n), string_length(der));
    ASSERT_LE(string_length(x.signed_part), string_length(der));
    // For the empty input the limit is 0, so this also demands that no names come back.
    ASSERT_LE(x.names.size(), static_cast<size_t>(string_length(der)));
}

TEST(X509Parse, DamagedDerStaysInsideTheInput)
{
    cert_parts p;
    p.extensions = extensions_of(extension(oid_san, false, tlv(0x30, tlv(0x82, "alt.example"))));
    // A second attribute makes the damage loops pass through common name and unit name handling
    // alike.
    p.subject = rdn(oid_cn, 0x13, "host.example") + rdn(oid_ou, 0x0c, "Unit");
    const std::string der = build_cert(p);

    // Every truncation.
    for (size_t n = 0; n <= der.size(); n++) {
        SCOPED_TRACE(n);
        // The range includes n = 0, the empty input, and n = size, the undamaged certificate.
        parse_everything(from_std(der.substr(0, n)));
    }
    // Every byte turned into a length form that lies: indefinite, huge,
    // more length bytes than there are, and zero.
    static const char* const patches[] = { "80", "84ffffffff", "8f", "ff", "00", "847fffffff" };
    // Two patches sit at opposite edges of 32 bits: ffffffff is negative when held as a signed
    // int, and 7fffffff overflows one as soon as an offset is added to it.
    for (const char* patch : patches) {
        const std::string bytes = from_hex(patch);
        for (size_t i = 0; i < der.size(); i++) {
            SCOPED_TRACE(std::string(patch) + " at " + std::to_string(i));
            // The patch overwrites bytes instead of pushing them along, so everything behind it
            // keeps its offset. The min is needed because substr throws when its start lies beyond
            // the end.
            std::string damaged = der.substr(0, i) + bytes + der.substr(std::min(der.size(), i + bytes.size()));
            // Near the end the patch sticks out and is cut back. With 100 bytes and a five-byte
            // patch at 98 the string would grow to 103.
            damaged.resize(der.size());
            parse_everything(from_std(damaged));
        }
    }
    // A certificate that claims more than it holds still gives its leading fields.
    std::string cut = der.substr(0, der.size() / 2);
    x509_certificate x = x509_parse(from_std(cut));
    // The outer lengths now promise twice the bytes there are. Reading on with what is present
    // still reaches the serial and the issuer, which stand near the front.
    EXPECT_EQ(to_std(x.serial), p.serial);
    EXPECT_EQ(to_std(x.issuer), p.issuer);
}

// --- certificates made by openssl -------------------------------------------------------------

class OpensslCertificates : public ::testing::Test {
protected:
    // This runs once for the whole suite and leaves its files in the working directory, where the
    // tests read them by name. The root signs mid and mid signs leaf, while the EC certificate
    // signs itself.
    static void SetUpTestSuite()
    {
        if (!have_openssl())
            return;
        // Mid has to be marked as a CA to count as a valid issuer of the leaf.
        write_whole("mid.ext", "basicConstraints=critical,CA:TRUE\n");
        write_whole("leaf.ext",
                    "subjectAltName=DNS:leaf.example,DNS:www.leaf.example,IP:127.0.0.1,IP:::1\n");
        // Each command uses files written by earlier ones, and the && chain stops at the first
        // failure. The leaf's serial has its top bit set to force a leading zero in DER. The 20000
        // days, almost 55 years, push the EC certificate's end past 2049 and so into
        // GeneralizedTime.
        ready = run_ok("openssl req -x509 -newkey rsa:1024 -nodes -keyout ca.key -out ca.pem "
                       "-days 3650 -subj '/CN=Test Root/OU=Lab'") &&
                run_ok("openssl req -newkey rsa:1024 -nodes -keyout mid.key -out mid.csr "
                       "-subj '/OU=Issuing/CN=Test Mid'") &&
                run_ok("openssl x509 -req -in mid.csr -CA ca.pem -CAkey ca.key -set_serial 2 "
                       "-days 3650 -extfile mid.ext -out mid.pem") &&
                run_ok("openssl req -newkey rsa:1024 -nodes -keyout leaf.key -out leaf.csr "
                       "-subj '/CN=leaf.example'") &&
                run_ok("openssl x509 -req -in leaf.csr -CA mid.pem -CAkey mid.key "
                       "-set_serial 0x80000000000000000001 -days 400 -extfile leaf.ext -out leaf.pem") &&
                run_ok("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                       "-keyout ec.key -out ec.pem -days 20000 -subj '/OU=Only Unit'") &&
                run_ok("cat leaf.pem mid.pem ca.pem > chain.pem");
        // The DER copies are openssl's own conversion, which gives the tests an independent
        // reference for the PEM decoding.
        for (const char* name : { "leaf", "mid", "ca", "ec" })
            ready = ready && run_ok(std::string("openssl x509 -in ") + name + ".pem -outform DER -out " +
                                    name + ".der");
    }

    void SetUp() override
    {
        // A missing openssl skips the test, whereas an openssl that is present but fails a command
        // makes it fail.
        if (!have_openssl())
            GTEST_SKIP() << "openssl is not installed";
        ASSERT_TRUE(ready) << "openssl could not make the test certificates";
    }

    // The not-after time that openssl reads, in s since 1970.
    static uint64_t openssl_not_after(const char* name)
    {
        std::string iso = after_equals(
            run(std::string("openssl x509 -noout -enddate -dateopt iso_8601 -in ") + name + ".pem"));
        struct tm t = {};
        // All six numbers must be read; the Z behind the seconds is left over and ignored. The
        // result 0 cannot equal a converted time, so unexpected output makes the comparing test
        // fail.
        if (sscanf(iso.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                   &t.tm_min, &t.tm_sec) != 6)
            return 0;
        // struct tm counts years from 1900 and months from 0, so January 2030 is 130 and 0. timegm
        // then reads the fields as UTC, where mktime would apply the local zone.
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        return static_cast<uint64_t>(timegm(&t));
    }

    static bool ready;
};

// It stays false until every command has succeeded, so a setup that stopped halfway is not taken
// for usable.
bool OpensslCertificates::ready = false;

TEST_F(OpensslCertificates, ChainBlocksAreTheDerInTextOrder)
{
    std::vector<str> chain =
        pem_blocks(from_std(read_whole("chain.pem")), "BEGIN CERTIFICATE", "END CERTIFICATE");
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(to_std(chain[0]), read_whole("leaf.der"));
    EXPECT_EQ(to_std(chain[1]), read_whole("mid.der"));
    EXPECT_EQ(to_std(chain[2]), read_whole("ca.der"));

    certificate c;
    // The text holds three certificates and no private key, and reading it for this section must
    // still succeed.
    ASSERT_TRUE(read_pem_key_and_cert(c, str_from_cstr("default"), from_std(read_whole("chain.pem")), str()));
    ASSERT_EQ(c.chain.size(), 3u);
    EXPECT_EQ(to_std(x509_name_text(c.subject)), "leaf.example");
    // The text keeps the order of the subject, and mid was made with its unit name first. The
    // common name check at the end picks CN from the same value regardless of that order.
    EXPECT_EQ(to_std(x509_name_text(c.issuer)), "Issuing#Test Mid");
    EXPECT_EQ(to_std(x509_name_text(x509_parse(c.chain[2]).subject)), "Test Root#Lab");
    EXPECT_EQ(to_std(x509_common_name(c.issuer)), "Test Mid");
}

TEST_F(OpensslCertificates, RsaLeafFieldsAgreeWithOpenssl)
{
    x509_certificate x = x509_parse(from_std(read_whole("leaf.der")));
    EXPECT_FALSE(x.is_ec);
    // The serial given to openssl is ten bytes starting with 80. DER puts a zero in front, and the
    // parser keeps it, which makes eleven.
    EXPECT_EQ(to_hex(to_std(x.serial)), "0080000000000000000001");
    EXPECT_EQ("Modulus=" + upper_hex(x.rsa_modulus),
              trim_line(run("openssl x509 -noout -modulus -in leaf.pem")));
    EXPECT_EQ(to_hex(to_std(x.rsa_exponent)), "010001");
    EXPECT_EQ(to_std(x.key_algorithm), oid_rsa);
    // leaf.example appears twice, once from the subject and once from the alternative names, since
    // duplicates are not removed. The addresses come as 4 and 16 raw bytes.
    EXPECT_EQ(to_std_list(x.names),
              (std::vector<std::string>{ "leaf.example", "leaf.example", "www.leaf.example",
                                         std::string("\x7f\0\0\1", 4),
                                         std::string(15, '\0') + "\x01" }));
    EXPECT_EQ(to_std(x.signature_algorithm), sha256_rsa_algorithm());
    EXPECT_EQ(ms_time_seconds(asn1_time_to_ms(x.not_after)), openssl_not_after("leaf"));
    // Thirteen characters are the UTCTime form YYMMDDHHMMSSZ.
    EXPECT_EQ(string_length(x.not_after), 13);

    // The signed part and the signature are exactly what the issuer signed.
    write_whole("leaf.tbs", to_std(x.signed_part));
    write_whole("leaf.sig", to_std(x.signature));
    // Mid issued the leaf, so mid's public key is the one that must verify it.
    ASSERT_TRUE(run_ok("openssl x509 -in mid.pem -noout -pubkey > mid.pub"));
    EXPECT_NE(run("openssl dgst -sha256 -verify mid.pub -signature leaf.sig leaf.tbs").find("Verified OK"),
              std::string::npos);
}

TEST_F(OpensslCertificates, EcCertificateWithGeneralizedTime)
{
    x509_certificate x = x509_parse(from_std(read_whole("ec.der")));
    EXPECT_TRUE(x.is_ec);
    EXPECT_EQ(to_std(x.curve), oid_p256);
    ASSERT_TRUE(run_ok("openssl x509 -in ec.pem -noout -pubkey | openssl pkey -pubin -outform DER -out ec.spki"));
    std::string spki = read_whole("ec.spki");
    ASSERT_GE(spki.size(), 64u);
    // The key info of an uncompressed P-256 key ends in X and Y of 32 bytes each, so its last 64
    // bytes are the expected point.
    EXPECT_EQ(to_std(x.ec_point), spki.substr(spki.size() - 64));
    EXPECT_TRUE(string_is_empty(x.rsa_modulus));
    EXPECT_EQ(to_std_list(x.names), (std::vector<std::string>{ "Only Unit" }));
    EXPECT_EQ(to_std(x509_common_name(x.subject)), "Only Unit");
    EXPECT_EQ(string_length(x.not_after), 15); // past 2049: GeneralizedTime
    EXPECT_EQ(ms_time_seconds(asn1_time_to_ms(x.not_after)), openssl_not_after("ec"));

    write_whole("ec.tbs", to_std(x.signed_part));
    write_whole("ec.sig", to_std(x.signature));
    // This certificate is self-signed, so its own public key verifies it.
    ASSERT_TRUE(run_ok("openssl x509 -in ec.pem -noout -pubkey > ec.pub"));
    EXPECT_NE(run("openssl dgst -sha256 -verify ec.pub -signature ec.sig ec.tbs").find("Verified OK"),
              std::string::npos);
}

// --- the system bundle ---------------------------------------------------------------------------

TEST(CaBundle, EverySystemCertificateParses)
{
    const char* path = "/etc/ssl/certs/ca-certificates.crt";
    std::string text = read_whole(path);
    if (text.empty())
        GTEST_SKIP() << path << " is missing";
    // The markers are counted with a plain text search, apart from pem_blocks, so a block that the
    // decoder dropped would show as a difference.
    size_t begins = 0;
    for (size_t at = text.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = text.find("-----BEGIN CERTIFICATE-----", at + 1))
        begins++;

    std::vector<str> chain = pem_blocks(from_std(text), "BEGIN CERTIFICATE", "END CERTIFICATE");
    ASSERT_EQ(chain.size(), begins);
    size_t named = 0;
    for (size_t i = 0; i < chain.size(); i++) {
        SCOPED_TRACE(i);
        x509_certificate x = x509_parse(chain[i]);
        // Every root has a key, a subject, a signature and a validity.
        // EC roots on P-384 carry no usable key; P-256 ones carry X and Y.
        if (x.is_ec)
            EXPECT_EQ(string_length(x.ec_point), ec_curve_is_p256(x.curve) ? 64 : 0);
        else
            EXPECT_GE(string_length(x.rsa_modulus), 128);
        EXPECT_FALSE(string_is_empty(x.subject));
        EXPECT_FALSE(string_is_empty(x.signature));
        // A time outside 2000 to 2099 converts to 0, and a root may well start before 2000. The
        // sum therefore asks for only one of the two to convert.
        EXPECT_NE(asn1_time_to_ms(x.not_before).value + asn1_time_to_ms(x.not_after).value, 0u);
        if (!string_is_empty(x509_name_text(x.subject)))
            named++;
    }
    std::printf("CA bundle: %zu certificates, %zu with a subject name text\n", chain.size(), named);
    // Roots named by O alone have no text; most carry CN or OU.
    EXPECT_GT(named * 10, chain.size() * 8);
}
