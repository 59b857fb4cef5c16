/*
 * Checks the DER length forms and the field lookup on their own, then lets the openssl program
 * judge whole requests. The fixture makes a new 2048-bit key for a test, reads it into a
 * certificate record, and skips where openssl is not installed. Its helper builds a request, saves
 * it as csr.der and returns the bytes, so a test can search both openssl's text and the raw DER.
 * The helper has to run before an openssl command that reads csr.der.
 */
#include "crypto/csr.h"

#include <gtest/gtest.h>

#include <string>

#include "core/certificate.h"
#include "core/files.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/pem.h"

namespace {

TEST(DerEncode, LengthForms)
{
    // The lengths sit on both sides of each change of form: 127 and 128, 255 and 256, 65535 and
    // 65536.
    static const struct { int length; const char* want_head; } rows[] = {
        { 0, "0400" },        { 127, "047f" },        { 128, "048180" },   { 255, "0481ff" },
        { 256, "04820100" },  { 65535, "0482ffff" },  { 65536, "0483010000" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.length);
        std::string content(static_cast<size_t>(r.length), 'x');
        std::string got = to_std(der_encode(0x04, from_std(content)));
        // What precedes the content is the header: 128 bytes of content give 131 in all, so three
        // remain, 04 81 80.
        std::string head = to_hex(got.substr(0, got.size() - content.size()));
        EXPECT_EQ(head, r.want_head);
        EXPECT_EQ(got.substr(got.size() - content.size()), content);
    }
}

TEST(LookupOrDefault, ExactKeyOnly)
{
    std::map<str, str> fields;
    // Only the lower-case key exists at first, so a lookup that ignored case would return XX
    // instead of the fallback.
    fields[str_from_cstr("c")] = str_from_cstr("XX");
    EXPECT_EQ(to_std(lookup_or_default(fields, str_from_cstr("C"), str_from_cstr("US"))), "US");
    fields[str_from_cstr("C")] = str_from_cstr("DE");
    EXPECT_EQ(to_std(lookup_or_default(fields, str_from_cstr("C"), str_from_cstr("US"))), "DE");
}

class CertificateRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_openssl())
            GTEST_SKIP() << "openssl is not installed";
        ASSERT_TRUE(run_ok("openssl genrsa -traditional -out csr.key 2048"));
        certificate_init(record);
        read_pem_key_and_cert(record, str_from_cstr("default"), str(),
                              read_file(str_from_cstr("csr.key"), true));
        // 2048 bits are 256 bytes, so the record holds the modulus without a leading zero; the
        // search for it in the DER below relies on that.
        ASSERT_EQ(string_length(record.rsa_n), 256);
    }
    void TearDown() override { certificate_destroy(record); }

    std::string request(const std::vector<str>& names, const std::map<str, str>& fields)
    {
        std::string der = to_std(make_certificate_request(record, names, fields));
        write_file(from_std(der), str_from_cstr("csr.der"));
        return der;
    }

    certificate record;
};

TEST_F(CertificateRequest, OpensslVerifiesItAndReadsEveryField)
{
    std::map<str, str> fields;
    fields[str_from_cstr("C")] = str_from_cstr("DE");
    fields[str_from_cstr("c")] = str_from_cstr("XX");
    fields[str_from_cstr("OU")] = str_from_cstr("ignored");
    std::string der = request({ str_from_cstr("a.example.com"), str_from_cstr("b.example.com") },
                              fields);
    // 2>&1 joins the error stream to the text, so the verification message is found whichever
    // stream carries it.
    std::string text = run("openssl req -inform DER -in csr.der -verify -noout -text 2>&1");
    EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
    EXPECT_NE(text.find("C = DE"), std::string::npos) << text;
    EXPECT_NE(text.find("O = \"Orvik Networks, Inc.\""), std::string::npos) << text;
    EXPECT_NE(text.find("CN = a.example.com"), std::string::npos) << text;
    EXPECT_NE(text.find("DNS:a.example.com, DNS:b.example.com"), std::string::npos) << text;
    EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos) << text;
    EXPECT_EQ(text.find("XX"), std::string::npos);
    EXPECT_EQ(text.find("ignored"), std::string::npos);

    // Every attribute value a UTF8String; the 2048-bit modulus with its one
    // leading zero, 257 bytes.
    std::string parsed = run("openssl asn1parse -inform DER -in csr.der");
    int utf8 = 0;
    for (size_t at = parsed.find("UTF8STRING"); at != std::string::npos;
         at = parsed.find("UTF8STRING", at + 1))
        utf8++;
    // One per subject attribute. The alternative names add none, since they carry a context tag
    // instead of a string type.
    EXPECT_EQ(utf8, 6) << parsed;
    EXPECT_EQ(parsed.find("PRINTABLESTRING"), std::string::npos);
    // The INTEGER header by hand: tag 02, length 82 01 01 (257), then the zero before the 256
    // modulus bytes.
    std::string modulus = std::string("\x02\x82\x01\x01\x00", 5) + to_std(record.rsa_n);
    EXPECT_NE(der.find(modulus), std::string::npos);
}

TEST_F(CertificateRequest, OneNameIsCommonNameAndOnlyAlternative)
{
    request({ str_from_cstr("only.example.com") }, {});
    std::string text = run("openssl req -inform DER -in csr.der -verify -noout -text 2>&1");
    EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
    EXPECT_NE(text.find("C = US"), std::string::npos) << text;
    // The line break right after the name shows that no second alternative follows it.
    EXPECT_NE(text.find("DNS:only.example.com\n"), std::string::npos) << text;
}

TEST_F(CertificateRequest, NoNamesNoRequest)
{
    EXPECT_EQ(request({}, {}), "");
}

} // namespace
