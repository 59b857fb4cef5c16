// Certificate and address natives against openssl: requests it verifies
// with the subject order and names, key parts equal to its modulus, the
// store's import, validity, delete and default, and the local address.
#include <filesystem>
#include <fstream>

#include "calls/script_services.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "crypto/cert_store.h"
#include "script/script_test_util.h"
#include "script/values.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table_search.h"

namespace fs = std::filesystem;

namespace {


// Runs the natives in a script harness and compares what the scripts print with what the openssl
// command line says about the same keys. The fixture moves into a scratch directory and creates
// two self-signed pairs there; the tests hand PEM texts to scripts as globals through
// set_global_text, which avoids quoting them in source, and fetch binary results with
// global_bytes. Working directory, environment and service hooks belong to the whole process, so a
// test that changes one has to be followed by its reset.
void set_global_text(script_harness& h, const char* name, const std::string& text)
{
    js_push_str(h.ctx, from_std(text));
    duk_put_global_string(h.ctx, name);
}

// Reads a buffer left in a global variable, since console output could not carry arbitrary bytes
// intact.
std::string global_bytes(script_harness& h, const char* name)
{
    duk_push_global_object(h.ctx);
    str bytes = js_get_prop_buffer(h.ctx, -1, name);
    duk_pop(h.ctx);
    return to_std(bytes);
}

class ScriptCertificates : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp before the directory change, which is why TearDown checks where it
        // is.
        if (!have_openssl())
            GTEST_SKIP() << "openssl is not installed";
        // TearDown leaves the directory behind, so the previous test's files are cleared here.
        fs::remove_all("certs_dir");
        fs::create_directories("certs_dir/tls");
        fs::current_path("certs_dir");
        build_tables();
        // The 30 days are what the validity test measures against.
        ASSERT_TRUE(run_ok("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30"
                           " -subj /CN=pbx.example"));
        // The second pair supplies a valid key that does not belong to cert.pem.
        ASSERT_TRUE(run_ok("openssl req -x509 -newkey rsa:2048 -nodes -keyout other.pem -out other_cert.pem"
                           " -days 30 -subj /CN=other.example"));
    }
    void TearDown() override
    {
        // The hook is global and would otherwise outlive the test that set it.
        script_service_hooks.domain_web_address = nullptr;
        if (fs::current_path().filename() == "certs_dir")
            fs::current_path("..");
    }
};

TEST_F(ScriptCertificates, RequestsVerifyWithOpenssl)
{
    // Must be set before the script runs, because generateCsr reads the environment during the
    // call.
    setenv("TELSRVD_CSR_EMAIL", "pki@pbx.example", 1);
    script_harness h;
    set_global_text(h, "key", read_whole("key.pem"));
    // Covers an explicit empty field, an overridden one and an unknown one, then an empty list, a
    // single name given as a string, and a second argument that is no object.
    EXPECT_EQ(h.run("csr = system.generateCsr(['a.example', 'b.example'], { C: '', O: 'Example Org', X: 'y' }, key);"
                    "console.log(String(csr instanceof Uint8Array),"
                    " String(system.generateCsr([], {}, key).length), String(system.generateCsr('one.example', {}, key).length > 0));"
                    "try { system.generateCsr('x', 'no object', key); } catch (e) { console.log(e.name); }"),
              (std::vector<std::string>{ "true 0 true", "TypeError" }));
    std::ofstream("csr.der", std::ios::binary) << global_bytes(h, "csr");
    std::string text = run("openssl req -inform DER -in csr.der -verify -noout -text 2>&1");
    EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
    // C is empty but present, O comes from the script, the address from the environment, and X is
    // left out. The first name alone becomes the CN; both names appear as DNS entries.
    EXPECT_NE(text.find("Subject: C = , ST = , L = , O = Example Org, CN = a.example, emailAddress = pki@pbx.example\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("DNS:a.example, DNS:b.example"), std::string::npos) << text;
    EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos) << text;
    unsetenv("TELSRVD_CSR_EMAIL");
}

TEST_F(ScriptCertificates, KeyPartsMatchOpenssl)
{
    script_harness h;
    set_global_text(h, "key", read_whole("key.pem"));
    std::string modulus = run_checked("openssl rsa -in key.pem -noout -modulus");
    ASSERT_EQ(modulus.rfind("Modulus=", 0), 0u);
    // Cuts the 8 characters of "Modulus=" and the final newline, 9 in all. A 2048-bit key prints
    // 521 characters, which leaves 512 hex digits.
    modulus = modulus.substr(8, modulus.size() - 9);
    // The hex helper pads bytes below 16, so 1 prints as 01 and the usual exponent 65537 as
    // 010001. The order of the keys is checked as well.
    EXPECT_EQ(h.run("var k = system.parseKey(key); var hex = function (b) { var t = '';"
                    " for (var i = 0; i < b.length; i++) t += (b[i] < 16 ? '0' : '') + b[i].toString(16); return t; };"
                    "console.log(Object.keys(k).join(','), hex(k.e), hex(k.n).toUpperCase(),"
                    " String(k.d.length > 0 && k.p.length > 0 && k.q.length > 0));"
                    "var none = system.parseKey('garbage'); console.log(String(none.n.length + none.e.length));"),
              (std::vector<std::string>{ "e,d,p,q,n 010001 " + modulus + " true", "0" }));
}

TEST_F(ScriptCertificates, ImportValidityAndDelete)
{
    script_harness h;
    set_global_text(h, "chain", read_whole("cert.pem"));
    set_global_text(h, "key", read_whole("key.pem"));
    set_global_text(h, "wrong", read_whole("other.pem"));
    // A mismatched key must store nothing, and a repeated import must succeed. Validity is asked
    // for in another letter case and without a type. A fresh 30-day certificate has more than
    // 2505600 and at most 2592000 seconds left.
    std::vector<std::string> lines = h.run(
        "console.log(String(system.importCertificate(chain, wrong, 'domain')), String(system.hasCertificate('domain', 'pbx.example')));"
        "console.log(String(system.importCertificate(chain, key, 'domain')), String(system.importCertificate(chain, key, 'domain')));"
        "var v = system.certificateValidity('PBX.example');"
        "console.log(String(system.hasCertificate('domain', 'pbx.example')), String(v === system.certificateValidity('pbx.example', 'domain')),"
        " String(v > 29 * 86400 && v <= 30 * 86400), String(system.certificateValidity('nosuch.example')));"
        "system.deleteCertificate('domain', 'pbx.example');"
        "console.log(String(system.hasCertificate('domain', 'pbx.example')), String(system.certificateValidity('pbx.example')));");
    EXPECT_EQ(lines, (std::vector<std::string>{ "false false", "true true", "true true true 0", "false 0" }));
    // One row proves two things: the second import reused the first one's row, and deleting from
    // the store left the table alone.
    resultset rows = find_rows(certificates, certificates_subject.name, S("pbx.example"));
    EXPECT_EQ(resultset_size(rows), 1u);
}

TEST_F(ScriptCertificates, DefaultCertificateComesBack)
{
    // The default pair must be in tls/ before init_certificate_store runs.
    fs::copy_file("cert.pem", "tls/default.pem");
    fs::copy_file("key.pem", "tls/default.key");
    init_certificate_store();
    script_harness h;
    set_global_text(h, "chain", read_whole("other_cert.pem"));
    set_global_text(h, "key", read_whole("other.pem"));
    // Deleting the default must leave a default in use, so both answers are true.
    EXPECT_EQ(h.run("console.log(String(system.defaultCertificate()));"
                    "system.deleteCertificate('default', ''); console.log(String(system.defaultCertificate()));"),
              (std::vector<std::string>{ "true", "true" }));
}

TEST_F(ScriptCertificates, AddressesFacingPeersAndDomains)
{
    script_harness h;
    // Answers for domain 7 and leaves the strings untouched otherwise, so domain 8 shows the empty
    // result.
    script_service_hooks.domain_web_address = [](int domain, str& scheme, str& address, str& port) {
        if (domain == 7) {
            scheme = S("https");
            address = S("pbx.example");
            port = S("8443");
        }
    };
    std::vector<std::string> lines = h.run(
        "console.log(system.getIP('127.0.0.1'));"
        "console.log(JSON.stringify(system.httpRepresentation(7)), JSON.stringify(system.httpRepresentation(8)));");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "127.0.0.1",
                         "{\"scheme\":\"https\",\"address\":\"pbx.example\",\"port\":\"8443\"} "
                         "{\"scheme\":\"\",\"address\":\"\",\"port\":\"\"}" }));
    // A host without IPv6 gives an empty string, and the bracket check is then passed over.
    std::vector<std::string> six = h.run("console.log(system.getIP('::1'));");
    if (!six.empty() && six[0] != "") {
        EXPECT_EQ(six[0], "[::1]");
    }
}

} // namespace
