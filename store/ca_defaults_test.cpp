// The default certificate authorities as they land in the "certificates"
// table.
#include "crypto/ca_defaults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/certificate.h"
#include "core/files.h"
#include "core/setting_test_util.h"
#include "core/test_util.h"
#include "crypto/builtin_ca.h"
#include "runtime/log_test_util.h"
#include "store/schema_tables.h"
#include "store/store_install.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_walk.h"


namespace {

// A fake crypto library: a "certificate" is the text "CERT subject|issuer";
// anything else is unreadable.
struct fake_crypto {
    std::vector<std::string> roots;
    std::string system_root;
    std::vector<std::pair<std::string, std::string>> stored; // section, name
    std::vector<std::string> client_names;
    int client_name_calls = 0;
} fake;

bool fake_read(certificate& out, const str&, const str& cert, const str&)
{
    std::string text = to_std(cert);
    if (text.rfind("CERT ", 0) != 0)
        return false;
    size_t bar = text.find('|');
    out.subject = from_std(text.substr(5, bar - 5));
    out.issuer = from_std(bar == std::string::npos ? text.substr(5) : text.substr(bar + 1));
    return true;
}
str fake_name_text(const str& der) { return der; }
void fake_add(const str& section, const str& name, const str&, const str&)
{
    fake.stored.emplace_back(to_std(section), to_std(name));
}
void fake_client_names(const std::vector<str>& names)
{
    fake.client_name_calls++;
    fake.client_names.clear();
    for (const str& n : names)
        fake.client_names.push_back(to_std(n));
}
void fake_roots(std::vector<str>& out)
{
    for (const std::string& r : fake.roots)
        out.push_back(from_std(r));
}
str fake_system_root() { return from_std(fake.system_root); }

const builtin_ca_crypto fake_table = { fake_read,  fake_name_text, fake_add,
                                       fake_client_names, fake_roots, fake_system_root };

// The store as start-up installs it, with the columns these tests read.
void install_store()
{
    store_install();
    for (const char* column : { "subject", "public", "private", "type" })
        add_column(certificates, str_from_cstr(column), false, false);
}

std::vector<std::string> rows_of(table& t, const char* column)
{
    std::vector<std::string> values;
    for (int id = first(t); id != 0; id = next_row(t, id))
        values.push_back(to_std(get(t, id, str_from_cstr(column))));
    return values;
}

int add_row(const char* subject, const char* type, const char* pem)
{
    int id = create_row(certificates, true);
    set(certificates, id, str_from_cstr("subject"), str_from_cstr(subject), true, false);
    set(certificates, id, str_from_cstr("type"), str_from_cstr(type), true, false);
    set(certificates, id, str_from_cstr("public"), str_from_cstr(pem), true, false);
    return id;
}

class CaDefaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        fake = fake_crypto();
        fake.roots = { "CERT Root A", "CERT Root B", "unreadable", "CERT Root A" };
        fake.system_root = "CERT Orvik Root CA";
        builtin_ca_set_crypto(&fake_table);
        install_store();
        clear_table(certificates);
        test_setting_write(SETTING_KEY_LOG_FILE, empty_str, false);
    }
    void TearDown() override { builtin_ca_set_crypto(nullptr); }
};

TEST_F(CaDefaults, EmptyTableGetsTheBuiltInSetAndLoadsIt)
{
    load_builtin_ca_certs(false);
    // Unreadable and repeated roots are skipped; the system's root CA last.
    EXPECT_EQ(rows_of(certificates, "subject"),
              (std::vector<std::string>{ "Root A", "Root B", "Orvik Root CA" }));
    EXPECT_EQ(rows_of(certificates, "type"), (std::vector<std::string>{ "server", "server", "server" }));
    std::vector<std::pair<std::string, std::string>> want = {
        { "server", "Root A" }, { "server", "Root B" }, { "server", "Orvik Root CA" }
    };
    EXPECT_EQ(fake.stored, want);
    EXPECT_EQ(fake.client_name_calls, 1);
    EXPECT_TRUE(fake.client_names.empty());
}

TEST_F(CaDefaults, BlankSubjectsAreRemovedAndCountAsNoCertificate)
{
    add_row(" \t\r\n", "server", "CERT Old");
    add_row("", "client", "CERT Old2");
    load_builtin_ca_certs(false);
    EXPECT_EQ(rows_of(certificates, "subject"),
              (std::vector<std::string>{ "Root A", "Root B", "Orvik Root CA" }));
}

TEST_F(CaDefaults, ExistingRowsAreLoadedWithTrimmedSubjectsAndClientIssuers)
{
    add_row("  Phone CA\r\n", "client", "CERT Phone CA|Phone Issuer");
    add_row("Web", "server", "CERT Web|Web CA");
    load_builtin_ca_certs(false);
    std::vector<std::pair<std::string, std::string>> want = { { "client", "Phone CA" },
                                                              { "server", "Web" } };
    EXPECT_EQ(fake.stored, want);
    EXPECT_EQ(fake.client_names, (std::vector<std::string>{ "Phone Issuer" }));
    EXPECT_EQ(row_count(certificates), 2); // nothing added
}

TEST_F(CaDefaults, ForceAddsOnlyWhatIsMissing)
{
    add_row("Root B", "server", "CERT Root B");
    load_builtin_ca_certs(true);
    EXPECT_EQ(rows_of(certificates, "subject"),
              (std::vector<std::string>{ "Root B", "Root A", "Orvik Root CA" }));
}

TEST_F(CaDefaults, NoReadableAuthorityEndsWithAnEmptyTable)
{
    fake.roots = { "unreadable" };
    fake.system_root = "";
    load_builtin_ca_certs(false); // must return, not refill for ever
    EXPECT_EQ(row_count(certificates), 0);
    EXPECT_EQ(fake.client_name_calls, 0);
}

TEST_F(CaDefaults, KeyLogFileGetsItsHeaderAtEveryStartAndStaysPrivate)
{
    ASSERT_TRUE(write_file(str_from_cstr("old secrets\n"), str_from_cstr("keys.log")));
    chmod("keys.log", 0644);
    test_setting_write(SETTING_KEY_LOG_FILE, str_from_cstr("keys.log"), false);
    load_builtin_ca_certs(false);
    EXPECT_EQ(to_std(read_file(str_from_cstr("keys.log"), false)),
              "#Automatically generated SSL/TLS log file\n");
    struct stat st;
    ASSERT_EQ(stat("keys.log", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    unlink("keys.log");
}

TEST_F(CaDefaults, RootCaIsAddedOnceAndStored)
{
    load_root_ca_cert();
    load_root_ca_cert();
    EXPECT_EQ(rows_of(certificates, "subject"), (std::vector<std::string>{ "Orvik Root CA" }));
    ASSERT_EQ(fake.stored.size(), 1u);
    EXPECT_EQ(fake.stored[0].first, "server");
}

} // namespace

namespace {

// The real parts: the system bundle and this installation's root CA made by
// the install script.
TEST(CaDefaultsReal, BundleAndInstallationRootCaFillTheTable)
{
    const char* source = getenv("TELSRVD_SOURCE");
    if (source == nullptr || access(builtin_ca_bundle_path, R_OK) != 0 ||
        system("command -v openssl >/dev/null") != 0)
        GTEST_SKIP() << "needs the source tree, the CA bundle and openssl";
    ASSERT_EQ(system(("rm -rf tls && " + std::string(source) + "/scripts/make-certs.sh . >/dev/null").c_str()), 0);
    builtin_ca_set_crypto(nullptr);
    install_store();
    clear_table(certificates);
    test_setting_write(SETTING_KEY_LOG_FILE, empty_str, false);
    load_builtin_ca_certs(false);
    std::vector<std::string> subjects = rows_of(certificates, "subject");
    std::vector<str> bundle;
    builtin_ca_read(str_from_cstr(builtin_ca_bundle_path), bundle);
    EXPECT_GT(subjects.size(), bundle.size() / 2);
    EXPECT_LE(subjects.size(), bundle.size() + 1);
    ASSERT_FALSE(subjects.empty());
    EXPECT_EQ(subjects.back(), system_root_ca_subject);
    for (const std::string& s : subjects)
        EXPECT_FALSE(s.empty());
    clear_table(certificates);
}

} // namespace
