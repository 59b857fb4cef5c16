// Chain verification against the openssl tool: the same chains, made by
// openssl (testdata/make_chains.sh), must get the same verdict from
// verify_certificate and from "openssl verify".
#include "crypto/verify_chain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/certificate.h"
#include "core/records.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/cert_store.h"
#include "crypto/pem.h"
#include "crypto/x509.h"
#include "runtime/clock.h"
#include "runtime/log_test_util.h"

namespace {

class VerifyChain : public ::testing::Test {
protected:
    static bool made;
    static void SetUpTestSuite()
    {
        if (!have_openssl())
            return;
        const char* source = getenv("TELSRVD_SOURCE");
        const std::string script =
            std::string(source == nullptr ? "." : source) + "/crypto/testdata/make_chains.sh";
        made = run_ok("mkdir -p chains && cd chains && sh " + script +
                      " && cat len0.pem belowlen0.pem > len0chain.pem"
                      " && cat loopa.pem loopbb.pem > loop.chain");
    }
    void SetUp() override
    {
        if (!made)
            GTEST_SKIP() << "openssl missing or the chains could not be made";
        trust("root");
        trust("ecroot");
    }
    static void trust(const std::string& stem)
    {
        const str text = from_std(read_whole("chains/" + stem + ".pem"));
        const str der = pem_blocks(text, "BEGIN CERTIFICATE", "END CERTIFICATE")[0];
        const str name = x509_name_text(x509_parse(der).subject);
        add_certificate(str_from_cstr("server"), name, text, str());
    }
};
bool VerifyChain::made = false;

std::vector<str> ders(const std::string& stem)
{
    const std::string path = "chains/" + stem;
    return pem_blocks(from_std(read_whole(path)), "BEGIN CERTIFICATE", "END CERTIFICATE");
}

std::vector<str> chain_of(const std::string& leaf, const std::string& untrusted)
{
    std::vector<str> chain = ders(leaf + ".pem");
    if (!untrusted.empty())
        for (const str& d : ders(untrusted))
            chain.push_back(d);
    return chain;
}

ms_time now_ms()
{
    ms_time t;
    t.value = time_now();
    return t;
}

} // namespace

TEST_F(VerifyChain, AgreesWithOpenssl)
{
    // openssl's security level 1 refuses MD5 and SHA-1 and its depth 9 is
    // our limit of ten certificates sent; SHA-1 stays accepted here for the
    // CAs of older desk phones, so that row asks openssl at level 0.
    static const struct {
        const char* what;
        const char* leaf;
        const char* untrusted; // file of the certificates sent after the leaf
        const char* ca;        // the anchor openssl is given
        bool ok;
        const char* openssl_options;
    } rows[] = {
        { "RSA, three levels", "leaf", "inter.pem", "root", true, "" },
        { "RSA, two levels", "leaf2", "", "root", true, "" },
        { "P-256, three levels", "ecleaf", "ecinter.pem", "ecroot", true, "" },
        { "P-256, two levels", "ecleaf2", "", "ecroot", true, "" },
        { "RSA leaf under a P-256 CA", "mixed", "ecinter.pem", "ecroot", true, "" },
        { "notAfter 99991231235959Z", "forever", "inter.pem", "root", true, "" },
        { "expired", "expired", "inter.pem", "root", false, "" },
        { "not yet valid", "future", "inter.pem", "root", false, "" },
        { "issuer not trusted", "stranger", "", "root", false, "" },
        { "issuer's name, other key", "forged", "fake.pem", "root", false, "" },
        { "a flipped signature bit", "flipped", "inter.pem", "root", false, "" },
        { "md5WithRSAEncryption", "md5", "inter.pem", "root", false, "" },
        { "sha1WithRSAEncryption", "sha1", "inter.pem", "root", true, "-auth_level 0" },
        { "intermediate with cA FALSE", "undernotca", "notca.pem", "root", false, "" },
        { "intermediate without keyCertSign", "undernosign", "nosign.pem", "root", false, "" },
        { "pathLenConstraint 0 above a CA", "deep", "len0chain.pem", "root", false, "" },
        { "unknown critical extension", "odd", "inter.pem", "root", false, "" },
        { "unknown extension, not critical", "oddplain", "inter.pem", "root", true, "" },
        { "10 certificates", "long9leaf", "long9.chain", "root", true, "" },
        { "11 certificates", "longleaf", "long.chain", "root", false, "" },
        { "a loop", "loopleaf", "loop.chain", "root", false, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::string command = std::string("cd chains && openssl verify -auth_level 1 -verify_depth 9 ") +
                              r.openssl_options + " -CAfile " + r.ca + ".pem";
        if (*r.untrusted)
            command += std::string(" -untrusted ") + r.untrusted;
        command += std::string(" ") + r.leaf + ".pem";
        const bool openssl_ok = run_ok(command);
        EXPECT_EQ(openssl_ok, r.ok) << command;
        std::vector<str> chain = chain_of(r.leaf, r.untrusted);
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(verify_certificate(str_from_cstr("server"), now_ms(), chain, 0, 0) == 0, r.ok);
    }
}

TEST_F(VerifyChain, LogLinesAndTheClockRule)
{
    log_capture_all();
    std::vector<str> chain = chain_of("expired", "inter.pem");
    EXPECT_EQ(verify_certificate(str_from_cstr("server"), now_ms(), chain, 0, 0), -1);
    EXPECT_TRUE(was_logged("Certificate for expired.example.com leaf.example.com expired: 190101000000Z - "
                           "200101000000Z"));
    // A clock in 2017 is taken to be unset: the dates are not looked at.
    ms_time y2017;
    y2017.value = 1496275200000ull; // 2017-06-01
    for (const char* leaf : { "expired", "future" }) {
        SCOPED_TRACE(leaf);
        std::vector<str> c = chain_of(leaf, "inter.pem");
        EXPECT_EQ(verify_certificate(str_from_cstr("server"), y2017, c, 0, 0), 0);
    }
    clear_log();
    std::vector<str> md5 = chain_of("md5", "inter.pem");
    EXPECT_EQ(verify_certificate(str_from_cstr("server"), now_ms(), md5, 0, 0), -1);
    EXPECT_TRUE(was_logged("Unknown hash algorithm 2a864886f70d010104"));
    // The sent chain is not the store: a self-signed leaf alone is refused.
    std::vector<str> alone = ders("other.pem");
    EXPECT_EQ(verify_certificate(str_from_cstr("server"), now_ms(), alone, 0, 0), -1);
    // Another section trusts nothing of these.
    std::vector<str> good = chain_of("leaf", "inter.pem");
    EXPECT_EQ(verify_certificate(str_from_cstr("client"), now_ms(), good, 0, 0), -1);
}

TEST_F(VerifyChain, SelfSignatureAndChainRoot)
{
    EXPECT_TRUE(verify_self_signature(ders("root.pem")[0]));
    EXPECT_TRUE(verify_self_signature(ders("ecroot.pem")[0]));
    EXPECT_TRUE(verify_self_signature(ders("other.pem")[0]));
    EXPECT_FALSE(verify_self_signature(ders("leaf.pem")[0]));
    EXPECT_FALSE(verify_self_signature(ders("md5.pem")[0]));

    str root_der;
    EXPECT_EQ(to_std(certificate_chain_root(chain_of("leaf", "inter.pem"), root_der)),
              "Test Root RSA");
    EXPECT_TRUE(equals(root_der, ders("root.pem")[0]));
    // Top issuer not in the store: its name and the chain's top certificate.
    EXPECT_EQ(to_std(certificate_chain_root(chain_of("stranger", ""), root_der)), "Other Root");
    EXPECT_TRUE(equals(root_der, ders("stranger.pem")[0]));
    // A loop ends once the depth passes the chain's size: no name, and the
    // second result as it was.
    root_der = str_from_cstr("unchanged");
    EXPECT_EQ(to_std(certificate_chain_root(chain_of("loopleaf", "loop.chain"), root_der)), "");
    EXPECT_EQ(to_std(root_der), "unchanged");
}
