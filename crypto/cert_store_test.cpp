// Tests of the certificate store: keys and the wildcard walk, adding,
// replacing and refusing texts, the defaults read from the files that the
// installation script makes, and the CA-name table of the CA folder.
#include "crypto/cert_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/certificate.h"
#include "core/encoding.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/pem.h"
#include "crypto/x509.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"

namespace {

str s(const char* text)
{
    return str_from_cstr(text);
}

std::string cn_of(const certificate& c)
{
    return to_std(x509_name_text(c.subject));
}

TEST(CertificateKey, LowerCasesTheNameOnly)
{
    static const struct { const char* section; const char* name; const char* want; } rows[] = {
        { "domain", "A.Example.COM", "domain a.example.com" },
        { "Domain", "A.Example.COM", "Domain a.example.com" },
        { "server", "Orvik Root CA", "server orvik root ca" },
        { "default", "Anything", "default" },
        { "default", "", "default" },
        { "default_dsa", "x", "default_dsa x" },
        { "domain", "", "domain " },
        { "domain", "\xC3\x84rger.de", "domain \xC3\x84rger.de" }, // A to Z only
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.section) + "/" + r.name);
        EXPECT_EQ(to_std(certificate_key(s(r.section), s(r.name))), r.want);
    }
}

TEST(DerReadBounded, TakesOneElementOrLogsAndEmpties)
{
    static const struct {
        std::string input;
        bool ok;
        int tag;
        std::string content;
        std::string rest;
        const char* logged;
    } rows[] = {
        { std::string("\x30\x02\x05\x00\x04", 5), true, 0x30, std::string("\x05\x00", 2), "\x04", nullptr },
        { std::string("\x04\x00", 2), true, 0x04, "", "", nullptr },
        { "\x04\x81\x03" "abcX", true, 0x04, "abc", "X", nullptr },
        { std::string("\x04\x82\x00\x02" "ab", 6), true, 0x04, "ab", "", nullptr },
        { "\x30", false, 0, "", "", "Certificate: Cannot read certificate" },
        { "\x30\x05" "abc", false, 0, "", "", "Certificate: Cannot read 5 bytes of certificate" },
        { "\x30\x82\x01", false, 0, "", "", "Certificate: Cannot read certificate" },
        { "\x30\x85\x01\x01\x01\x01\x01", false, 0, "", "", "Certificate: Cannot read certificate" },
        { "\x30\x84\x7f\xff\xff\xff" "ab", false, 0, "", "",
          "Certificate: Cannot read 2147483647 bytes of certificate" },
    };
    log_capture_all();
    for (const auto& r : rows) {
        SCOPED_TRACE(to_hex(r.input));
        // A line that repeats the last one is folded into it, so each row
        // starts the log with a line of its own.
        clear_log();
        log_add_message_global(LOG_GENERAL, 0, 0, from_std(to_hex(r.input)), empty_str);
        str input = from_std(r.input);
        int tag = -1;
        str content;
        EXPECT_EQ(der_read_bounded(input, tag, content), r.ok);
        EXPECT_EQ(tag, r.tag);
        EXPECT_EQ(to_std(content), r.content);
        EXPECT_EQ(to_std(input), r.rest);
        if (r.logged != nullptr)
            EXPECT_TRUE(was_logged(r.logged));
        else
            EXPECT_EQ(logged_lines().size(), 1u);
    }
}

TEST(DerEncodeWide, LengthForms)
{
    static const struct { int length; std::string header; } rows[] = {
        { 0, std::string("\x30\x00", 2) },
        { 127, "\x30\x7f" },
        { 128, std::string("\x30\x82\x00\x80", 4) },
        { 65535, "\x30\x82\xff\xff" },
        { 65536, std::string("\x30\x83\x01\x00\x00", 5) },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.length);
        std::string content(static_cast<size_t>(r.length), 'x');
        str encoded = der_encode_wide(0x30, from_std(content));
        EXPECT_EQ(to_std(encoded), r.header + content);
        int tag = 0;
        str back;
        EXPECT_TRUE(der_read_bounded(encoded, tag, back));
        EXPECT_EQ(to_std(back), content);
        EXPECT_TRUE(string_is_empty(encoded));
    }
}

// Self-signed pairs made once with the openssl tool in the scratch folder.
class StoreTexts : public ::testing::Test {
protected:
    struct pair_texts {
        str cert;
        str key;
    };
    static pair_texts www, wild_org, wild_com, wild_example, other, ec;
    static bool made;

    static pair_texts make_rsa(const std::string& file, const std::string& cn)
    {
        made = made && run_ok("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj '/CN=" + cn +
                              "' -keyout " + file + ".key -out " + file + ".pem");
        return { from_std(read_whole(file + ".pem")), from_std(read_whole(file + ".key")) };
    }

    static void SetUpTestSuite()
    {
        made = have_openssl();
        if (!made)
            return;
        www = make_rsa("www", "www.example.com");
        wild_org = make_rsa("wild_org", "*.example.org");
        wild_com = make_rsa("wild_com", "*.com");
        wild_example = make_rsa("wild_example", "*.example.com");
        other = make_rsa("other", "other.example.net");
        made = made && run_ok("openssl ecparam -name prime256v1 -genkey -noout -out ec.key && "
                              "openssl req -x509 -new -key ec.key -sha256 -days 30 -subj '/CN=ec.example.com' "
                              "-out ec.pem");
        ec = { from_std(read_whole("ec.pem")), from_std(read_whole("ec.key")) };
    }

    void SetUp() override
    {
        if (!made)
            GTEST_SKIP() << "openssl is not installed";
        // Start without defaults, whatever an earlier test loaded.
        const char* cert_path = default_certificate_path;
        const char* ec_path = default_ec_certificate_path;
        default_certificate_path = "none.pem";
        default_ec_certificate_path = "none-ec.pem";
        init_certificate_store();
        default_certificate_path = cert_path;
        default_ec_certificate_path = ec_path;
    }

    static void add(const char* section, const char* name, const pair_texts& p)
    {
        certificate c = add_certificate(s(section), s(name), p.cert, p.key);
        ASSERT_FALSE(c.chain.empty()) << section << " " << name;
    }

    void TearDown() override
    {
        static const char* const keys[][2] = {
            { "domain", "www.example.com" }, { "domain", "*.example.org" }, { "domain", "*.com" },
            { "domain", "*.example.com" }, { "server", "other.example.net" }, { "domain", "ec.example.com" },
            { "default", "" },
        };
        for (const auto& k : keys)
            delete_certificate(s(k[0]), s(k[1]));
    }
};

StoreTexts::pair_texts StoreTexts::www, StoreTexts::wild_org, StoreTexts::wild_com,
    StoreTexts::wild_example, StoreTexts::other, StoreTexts::ec;
bool StoreTexts::made;

TEST_F(StoreTexts, LooksUpExactNamesThenWildcardsUpTheLabels)
{
    add("domain", "www.example.com", www);
    add("domain", "*.example.org", wild_org);
    add("domain", "*.com", wild_com);
    add("server", "other.example.net", other);
    static const struct { const char* section; const char* name; const char* want; } rows[] = {
        { "domain", "www.example.com", "domain www.example.com" },
        { "domain", "WWW.Example.COM", "domain www.example.com" },
        { "domain", "a.b.example.org", "domain *.example.org" },
        { "domain", "x.example.org", "domain *.example.org" },
        { "domain", "example.org", "" },           // tries "*.org" only
        { "domain", "mail.example.com", "domain *.com" }, // up to the last label
        { "domain", "com", "" },
        { "domain", "localhost", "" },
        { "domain", "", "" },
        { "domain", "www.example.com.", "" },
        { "Domain", "www.example.com", "" },       // the section keeps its case
        { "server", "www.example.com", "" },
        { "server", "Other.Example.NET", "server other.example.net" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.section) + "/" + r.name);
        EXPECT_EQ(to_std(find_certificate_entry(s(r.section), s(r.name))), r.want);
        EXPECT_EQ(certificate_exists(s(r.section), s(r.name)), *r.want != 0);
    }

    // The nearest wildcard wins over one further up.
    add("domain", "*.example.com", wild_example);
    EXPECT_EQ(to_std(find_certificate_entry(s("domain"), s("mail.example.com"))), "domain *.example.com");
    EXPECT_EQ(cn_of(certificate_for_domain(s("domain"), s("mail.example.com"), false)), "*.example.com");
}

TEST_F(StoreTexts, DomainFallsBackToDefaultOtherSectionsDoNot)
{
    add("domain", "www.example.com", www);
    add("server", "other.example.net", other);
    // No default yet: nothing to fall back on.
    EXPECT_TRUE(certificate_for_domain(s("domain"), s("nowhere.invalid"), false).chain.empty());

    add("default", "Any Name", wild_org);
    static const struct { const char* section; const char* name; const char* want_cn; } rows[] = {
        { "domain", "www.example.com", "www.example.com" },
        { "domain", "nowhere.invalid", "*.example.org" },
        { "domain", "", "*.example.org" },
        { "default", "ignored", "*.example.org" },
        { "server", "other.example.net", "other.example.net" },
        { "server", "nowhere.invalid", "" },
        { "client", "www.example.com", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.section) + "/" + r.name);
        certificate c = certificate_for_domain(s(r.section), s(r.name), false);
        EXPECT_EQ(cn_of(c), r.want_cn);
        EXPECT_EQ(c.chain.empty(), *r.want_cn == 0);
    }
    certificate got = certificate_for_domain(s("domain"), s("www.example.com"), false);
    EXPECT_FALSE(string_is_empty(certificate_rsa_modulus(got)));
    EXPECT_TRUE(equals(certificate_rsa_modulus(got), private_key_n(got)));
    EXPECT_EQ(to_std(certificate_rsa_exponent(got)), std::string("\x01\x00\x01", 3));
    EXPECT_TRUE(string_is_empty(certificate_ec_point(got)));
}

TEST_F(StoreTexts, AddingUnderAnExistingKeyReplacesTheEntry)
{
    add("domain", "www.example.com", www);
    const int size = certificate_store_size();
    certificate c = add_certificate(s("domain"), s("WWW.EXAMPLE.COM"), ec.cert, ec.key);
    EXPECT_EQ(cn_of(c), "ec.example.com");
    EXPECT_EQ(certificate_store_size(), size);
    certificate got = certificate_for_domain(s("domain"), s("www.example.com"), false);
    EXPECT_EQ(cn_of(got), "ec.example.com");
    EXPECT_EQ(string_length(certificate_ec_point(got)), 64);
    EXPECT_FALSE(string_is_empty(certificate_curve(got)));
    EXPECT_FALSE(string_is_empty(got.ec_private));

    // A record handed out is a copy: changing it leaves the entry alone.
    got.chain.clear();
    EXPECT_FALSE(certificate_for_domain(s("domain"), s("www.example.com"), false).chain.empty());

    delete_certificate(s("domain"), s("Www.Example.Com"));
    EXPECT_FALSE(certificate_exists(s("domain"), s("www.example.com")));
    EXPECT_EQ(certificate_store_size(), size - 1);
    delete_certificate(s("domain"), s("www.example.com")); // a missing key is no error
    EXPECT_EQ(certificate_store_size(), size - 1);
}

TEST_F(StoreTexts, UnreadableTextsStoreNothing)
{
    add("domain", "www.example.com", www);
    const std::string www_cert = to_std(www.cert);
    const std::string body_only = www_cert.substr(0, www_cert.find("-----END"));
    static const char garbage_block[] = "-----BEGIN CERTIFICATE-----\nAAAAAAAA\n-----END CERTIFICATE-----\n";
    const struct { const char* what; str cert; str key; } rows[] = {
        { "empty texts", str(), str() },
        { "no block", s("hello"), str() },
        { "not a certificate inside", s(garbage_block), str() },
        { "key of another certificate", www.cert, other.key },
        { "key text without a key block", www.cert, s("-----BEGIN NOTHING-----\nAAAA\n-----END NOTHING-----\n") },
        { "EC key without a certificate", str(), ec.key },
        { "RSA key without a certificate", str(), www.key },
        { "block that never ends", from_std(body_only), str() },
    };
    const int size = certificate_store_size();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        certificate c = add_certificate(s("domain"), s("www.example.com"), r.cert, r.key);
        EXPECT_TRUE(c.chain.empty());
        EXPECT_TRUE(string_is_empty(c.subject));
        c = add_certificate(s("domain"), s("new.example.com"), r.cert, r.key);
        EXPECT_TRUE(c.chain.empty());
        EXPECT_EQ(certificate_store_size(), size);
        EXPECT_FALSE(certificate_exists(s("domain"), s("new.example.com")));
        EXPECT_EQ(cn_of(certificate_for_domain(s("domain"), s("www.example.com"), false)), "www.example.com");
    }
}

// Trusted sections are stored as given: verifying a chain is the business
// of whoever later trusts it, not of the store.
TEST_F(StoreTexts, AddingNeverRunsAChainCheck)
{
    certificate c = add_certificate(s("server"), s("other.example.net"), other.cert, empty_str);
    ASSERT_FALSE(c.chain.empty());
    EXPECT_FALSE(string_is_empty(c.modulus));
    EXPECT_FALSE(string_is_empty(certificate_for_domain(s("server"), s("other.example.net"), false).modulus));
}

// The defaults come from the files that the installation script makes.
class StoreDefaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* source = getenv("TELSRVD_SOURCE");
        if (source == nullptr || !have_openssl())
            GTEST_SKIP() << "needs the source tree and openssl";
        ASSERT_TRUE(run_ok("rm -rf inst && mkdir inst && sh " + std::string(source) +
                           "/scripts/make-certs.sh inst"));
        default_certificate_path = "inst/tls/default.pem";
        default_key_path = "inst/tls/default.key";
        default_chain_path = "inst/tls/root-ca.pem";
        default_ec_certificate_path = "inst/tls/default-ec.pem";
        default_ec_key_path = "inst/tls/default-ec.key";
        log_capture_all();
    }

    void TearDown() override
    {
        default_certificate_path = "tls/default.pem";
        default_key_path = "tls/default.key";
        default_chain_path = "tls/root-ca.pem";
        default_ec_certificate_path = "tls/default-ec.pem";
        default_ec_key_path = "tls/default-ec.key";
    }
};

TEST_F(StoreDefaults, LoadsTheRsaAndEcPairs)
{
    init_certificate_store();
    ASSERT_TRUE(certificate_exists(s("default"), s("whatever")));
    EXPECT_TRUE(default_certificate_in_use());

    certificate rsa = certificate_for_domain(s("domain"), s("no-such-domain.invalid"), false);
    ASSERT_EQ(rsa.chain.size(), 2u); // the leaf, then the installation's root CA
    EXPECT_EQ(to_std(x509_name_text(rsa.issuer)), "Orvik Root CA");
    x509_certificate root = x509_parse(rsa.chain[1]);
    EXPECT_EQ(to_std(x509_name_text(root.subject)), "Orvik Root CA");
    EXPECT_TRUE(equals(rsa.modulus, rsa.rsa_n));
    EXPECT_FALSE(string_is_empty(rsa.rsa_d));
    bool names_localhost = false;
    for (const str& n : rsa.names)
        names_localhost = names_localhost || equals_cstr(n, "localhost");
    EXPECT_TRUE(names_localhost);

    // The EC certificate comes back with want_ec even when the name has an
    // entry of its own.
    add_certificate(s("domain"), s("localhost"), from_std(read_whole(default_certificate_path)),
                    from_std(read_whole(default_key_path)));
    certificate ec = certificate_for_domain(s("domain"), s("localhost"), true);
    ASSERT_FALSE(ec.chain.empty());
    EXPECT_EQ(cn_of(ec), "WebRTC");
    EXPECT_TRUE(certificate_is_ec(ec));
    EXPECT_EQ(string_length(certificate_ec_point(ec)), 64);
    EXPECT_EQ(string_length(ec.ec_private), 32);
    EXPECT_EQ(cn_of(certificate_for_domain(s("server"), empty_str, true)), "WebRTC");
    delete_certificate(s("domain"), s("localhost"));

    // "default_dsa" cannot be reached by callers: the section forms another key.
    const int size = certificate_store_size();
    EXPECT_FALSE(certificate_exists(s("default_dsa"), empty_str));
    delete_certificate(s("default_dsa"), empty_str);
    EXPECT_EQ(certificate_store_size(), size);
    EXPECT_EQ(cn_of(certificate_for_domain(s("domain"), empty_str, true)), "WebRTC");
}

TEST_F(StoreDefaults, DeletingTheDefaultBringsTheBuiltInBack)
{
    init_certificate_store();
    const std::string builtin_cn = cn_of(certificate_for_domain(s("default"), empty_str, false));
    ASSERT_FALSE(builtin_cn.empty());

    ASSERT_TRUE(run_ok("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=own.example.com' "
                       "-keyout own.key -out own.pem"));
    certificate own = add_certificate(s("default"), s("own.example.com"), from_std(read_whole("own.pem")),
                                      from_std(read_whole("own.key")));
    ASSERT_FALSE(own.chain.empty());
    EXPECT_FALSE(default_certificate_in_use());
    EXPECT_EQ(cn_of(certificate_for_domain(s("domain"), s("x.invalid"), false)), "own.example.com");

    delete_certificate(s("default"), empty_str);
    EXPECT_TRUE(default_certificate_in_use());
    certificate back = certificate_for_domain(s("domain"), s("x.invalid"), false);
    EXPECT_EQ(cn_of(back), builtin_cn);
    EXPECT_EQ(back.chain.size(), 2u);
    EXPECT_FALSE(string_is_empty(back.rsa_d));

    // The same issuer and subject count as the built-in one.
    add_certificate(s("default"), empty_str, from_std(read_whole(default_certificate_path)),
                    from_std(read_whole(default_key_path)));
    EXPECT_TRUE(default_certificate_in_use());
}

TEST_F(StoreDefaults, MissingOrBrokenFilesLeaveTheDefaultOut)
{
    write_text("broken.pem", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
    static const struct {
        const char* cert;
        const char* key;
        const char* logged;
    } rows[] = {
        { "inst/tls/none.pem", "inst/tls/default.key", "Certificate: Cannot read inst/tls/none.pem, no default certificate" },
        { "inst/tls/default.pem", "inst/tls/none.key", "Certificate: Cannot read inst/tls/none.key, no default certificate" },
        { "broken.pem", "inst/tls/default.key", "Certificate: Cannot read broken.pem, no default certificate" },
        // The root CA's certificate with the default's key: they do not match.
        { "inst/tls/root-ca.pem", "inst/tls/default.key", "Certificate: Cannot read inst/tls/root-ca.pem, no default certificate" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.cert + std::string(" ") + r.key);
        default_certificate_path = r.cert;
        default_key_path = r.key;
        default_ec_certificate_path = "inst/tls/none-ec.pem";
        clear_log();
        init_certificate_store();
        EXPECT_EQ(count_logged(r.logged), 1);
        EXPECT_EQ(count_logged("Certificate: Cannot read inst/tls/none-ec.pem, no DTLS certificate"), 1);
        EXPECT_FALSE(certificate_exists(s("default"), empty_str));
        EXPECT_FALSE(default_certificate_in_use());
        EXPECT_TRUE(certificate_for_domain(s("domain"), s("x.invalid"), false).chain.empty());
        EXPECT_TRUE(certificate_for_domain(s("domain"), s("x.invalid"), true).chain.empty());
        delete_certificate(s("default"), empty_str);
        EXPECT_FALSE(certificate_exists(s("default"), empty_str));
    }
}

// The CA folder: issuer common names of the last certificate of each file.
class CaFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_openssl())
            GTEST_SKIP() << "openssl is not installed";
        ASSERT_TRUE(run_ok("rm -rf cafolder && mkdir cafolder"));
        ca_folder_path = "cafolder";
        log_capture_all();
    }

    void TearDown() override
    {
        ca_folder_path = "certs";
    }

    // A self-signed CA whose names are PrintableStrings (or UTF8Strings),
    // version 3 or, without extensions, version 1; its PEM text.
    static std::string make_ca(const std::string& file, const std::string& cn, bool printable, bool v3 = true)
    {
        write_text(file + ".cnf", std::string("[req]\ndistinguished_name=dn\nprompt=no\nstring_mask=") +
                                      (printable ? "default" : "utf8only") +
                                      (v3 ? "\nx509_extensions=ext\n[ext]\nbasicConstraints=critical,CA:TRUE" : "") +
                                      "\n[dn]\nO=Test Org\nCN=" + cn + "\n");
        EXPECT_TRUE(run_ok("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 "
                           "-config " + file + ".cnf -keyout " + file + ".key -out " + file + ".pem"));
        return read_whole(file + ".pem");
    }

    // The DER name of a PEM certificate's issuer, from the certificate parser.
    static std::string issuer_der(const std::string& pem)
    {
        std::vector<str> blocks = pem_blocks(from_std(pem), "BEGIN CERTIFICATE", "END CERTIFICATE");
        if (blocks.empty())
            return std::string();
        std::string content = to_std(x509_parse(blocks[0]).issuer);
        return std::string(1, '\x30') + static_cast<char>(content.size()) + content;
    }
};

TEST_F(CaFolder, MapsTheLastIssuerOfEachCerFile)
{
    const std::string a = make_ca("a", "Folder CA A", true);
    const std::string b = make_ca("b", "Folder CA B", true);
    const std::string c = make_ca("c", "Folder CA C", true);
    const std::string d = make_ca("d", "Folder CA D", true, false);
    const std::string e = make_ca("e", "Folder CA E", true);
    const std::string u = make_ca("u", "Folder CA Utf8", false);
    // A padded block in front: each block is decoded on its own.
    const std::string padded = "-----BEGIN CERTIFICATE-----\nBQA=\n-----END CERTIFICATE-----\n";
    std::string crlf;
    for (char ch : d) {
        if (ch == '\n')
            crlf += '\r';
        crlf += ch;
    }
    write_text("cafolder/three.CER", padded + a + "some text between\n" + b + c);
    write_text("cafolder/windows.cer", crlf);
    write_text("cafolder/other.pem", e);
    write_text("cafolder/utf8.cer", u);
    write_text("cafolder/cut.cer", a.substr(0, a.size() / 2) + "\n-----END CERTIFICATE-----\n");
    ASSERT_TRUE(run_ok("mkdir cafolder/dir.cer"));
    load_certificates();

    static const struct { const char* cn; const std::string* pem; } rows[] = {
        { "Folder CA A", nullptr }, // not the last certificate of its file
        { "Folder CA B", nullptr },
        { "Folder CA C", &c },
        { "Folder CA D", &d },
        { "Folder CA E", nullptr },  // not a ".cer" file
        { "Folder CA Utf8", nullptr }, // the common name is no PrintableString
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.cn);
        std::string got = to_std(ca_name_issuer(s(r.cn)));
        if (r.pem == nullptr) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        EXPECT_EQ(to_hex(got), to_hex(issuer_der(*r.pem)));
    }
    // The cut file is reported, not read past.
    bool reported = false;
    for (const std::string& line : logged_lines())
        reported = reported || line.rfind("Certificate: Cannot read ", 0) == 0;
    EXPECT_TRUE(reported);
}

TEST_F(CaFolder, MissingFolderAddsNothing)
{
    const std::string before = to_std(ca_name_issuer(s("Folder CA C")));
    ca_folder_path = "no-such-folder";
    load_certificates();
    EXPECT_EQ(to_std(ca_name_issuer(s("Folder CA C"))), before);
    EXPECT_TRUE(logged_lines().empty());
}

TEST(Intermediates, NoneIsBuiltIn)
{
    init_certificate_store();
    EXPECT_TRUE(string_is_empty(find_intermediate_certificate(s("sectigo rsa organization validation secure server ca"))));
}

} // namespace
