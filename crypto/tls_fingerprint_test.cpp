// The DTLS fingerprint of the built-in P-256 certificate against openssl's
// own SHA-256 fingerprint of the same file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/certificate.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "crypto/cert_store.h"
#include "crypto/tls_connection.h"

TEST(DtlsFingerprint, MatchesOpenssl)
{
    const char* source = getenv("TELSRVD_SOURCE");
    if (source == nullptr || !have_openssl())
        GTEST_SKIP() << "needs the source tree and openssl";
    // Wiping inst first keeps certificates from an earlier run from being compared in place of the
    // ones the script makes here.
    ASSERT_TRUE(run_ok("rm -rf inst && mkdir inst && sh " + std::string(source) +
                       "/scripts/make-certs.sh inst"));
    const char* saved = default_ec_certificate_path;
    const char* saved_key = default_ec_key_path;
    // The default paths are globals: they must name the new files before init_certificate_store
    // runs, and the saved values go back at the end for later tests in the process.
    default_ec_certificate_path = "inst/tls/default-ec.pem";
    default_ec_key_path = "inst/tls/default-ec.key";
    init_certificate_store();
    const certificate ec = certificate_for_domain(str_from_cstr("domain"), str(), true);
    ASSERT_EQ(ec.chain.size(), 1u); // a lone leaf: openssl's fingerprint covers the same bytes
    std::string want = run("openssl x509 -in inst/tls/default-ec.pem -noout -fingerprint -sha256");
    const size_t at = want.find('=');
    ASSERT_NE(at, std::string::npos);
    // openssl prints a label, "=", the digest and a line end; only the digest is compared, so both
    // ends are cut off.
    want = want.substr(at + 1);
    while (!want.empty() && (want.back() == '\n' || want.back() == '\r'))
        want.pop_back();
    tls_connection t;
    tls_connection_init(t);
    tls_set_local_domain(t, str_from_cstr("example.com"));
    dtls_make_fingerprint(t);
    EXPECT_TRUE(t.is_dtls);
    EXPECT_EQ(to_std(t.local_fingerprint), want);
    // 32 digest bytes give 32 pairs of hex digits with a colon between neighbours: 96 - 1 = 95
    // characters.
    EXPECT_EQ(string_length(t.local_fingerprint), 32 * 3 - 1);
    tls_connection_destroy(t);
    default_ec_certificate_path = saved;
    default_ec_key_path = saved_key;
}
