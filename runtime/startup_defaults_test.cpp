#include "runtime/startup_defaults.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "core/certificate.h"
#include "core/files.h"
#include "core/setting_test_util.h"
#include "core/test_util.h"
#include "runtime/builtin_ca.h"
#include "runtime/inbox.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"
#include "runtime/socket_test_util.h"
#include "runtime/trace_mutex.h"
#include "runtime/udp_socket.h"

struct table;
extern table certificates;
extern table mohs;
extern table legs;
extern table cobjs;
int create_row(table& t, bool write);
str get(const table& t, int id, const str& column);
void set(table& t, int id, const str& column, const str& value, bool write, bool notify);
void clear_table(table& t);
int row_count(const table& t);
int first(const table& t);
int next_row(const table& t, int id);
void add_column(table& t, const str& name, bool indexed, bool encrypted);
void store_install();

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
    for (const char* column : { "name", "type", "file" })
        add_column(mohs, str_from_cstr(column), false, false);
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

class StartupDefaults : public ::testing::Test {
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
        clear_table(mohs);
        test_setting_write(SETTING_KEY_LOG_FILE, empty_str, false);
    }
    void TearDown() override { builtin_ca_set_crypto(nullptr); }
};

TEST_F(StartupDefaults, EmptyTableGetsTheBuiltInSetAndLoadsIt)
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

TEST_F(StartupDefaults, BlankSubjectsAreRemovedAndCountAsNoCertificate)
{
    add_row(" \t\r\n", "server", "CERT Old");
    add_row("", "client", "CERT Old2");
    load_builtin_ca_certs(false);
    EXPECT_EQ(rows_of(certificates, "subject"),
              (std::vector<std::string>{ "Root A", "Root B", "Orvik Root CA" }));
}

TEST_F(StartupDefaults, ExistingRowsAreLoadedWithTrimmedSubjectsAndClientIssuers)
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

TEST_F(StartupDefaults, ForceAddsOnlyWhatIsMissing)
{
    add_row("Root B", "server", "CERT Root B");
    load_builtin_ca_certs(true);
    EXPECT_EQ(rows_of(certificates, "subject"),
              (std::vector<std::string>{ "Root B", "Root A", "Orvik Root CA" }));
}

TEST_F(StartupDefaults, NoReadableAuthorityEndsWithAnEmptyTable)
{
    fake.roots = { "unreadable" };
    fake.system_root = "";
    load_builtin_ca_certs(false); // must return, not refill for ever
    EXPECT_EQ(row_count(certificates), 0);
    EXPECT_EQ(fake.client_name_calls, 0);
}

TEST_F(StartupDefaults, KeyLogFileGetsItsHeaderAtEveryStartAndStaysPrivate)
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

TEST_F(StartupDefaults, RootCaIsAddedOnceAndStored)
{
    load_root_ca_cert();
    load_root_ca_cert();
    EXPECT_EQ(rows_of(certificates, "subject"), (std::vector<std::string>{ "Orvik Root CA" }));
    ASSERT_EQ(fake.stored.size(), 1u);
    EXPECT_EQ(fake.stored[0].first, "server");
}

TEST_F(StartupDefaults, DefaultMusicOnHoldOnlyInAnEmptyTable)
{
    install_default_moh();
    EXPECT_EQ(rows_of(mohs, "name"), (std::vector<std::string>{ "moh.wav", "moh2.wav", "moh3.wav" }));
    EXPECT_EQ(rows_of(mohs, "type"), (std::vector<std::string>{ "file", "file", "file" }));
    EXPECT_EQ(rows_of(mohs, "file"), (std::vector<std::string>{ "moh.wav", "moh.wav", "moh.wav" }));
    install_default_moh();
    EXPECT_EQ(row_count(mohs), 3);
}

TEST_F(StartupDefaults, RestartEmptiesTheCallTablesAndSaysSo)
{
    create_row(legs, false);
    create_row(legs, false);
    create_row(cobjs, false);
    system_restart();
    EXPECT_EQ(row_count(legs), 0);
    EXPECT_EQ(row_count(cobjs), 0);
    EXPECT_TRUE(was_logged("Restart"));
}

TEST_F(StartupDefaults, DhcpMonitorOpensOnItsPortUnlessZero)
{
    test_setting_write(SETTING_IP_DHCP_MONITOR, str_from_cstr("0"), false);
    open_dhcp_monitor();
    EXPECT_LT(dhcp_monitor_socket.fd, 0);
    int port = free_loopback_port(SOCK_DGRAM);
    test_setting_write(SETTING_IP_DHCP_MONITOR, str_from_int(port), false);
    open_dhcp_monitor();
    ASSERT_GE(dhcp_monitor_socket.fd, 0);
    EXPECT_EQ(udp_local_port(dhcp_monitor_socket), port);
    udp_close(dhcp_monitor_socket);
}

int seven() { return 7; }
int eleven() { return 11; }

TEST_F(StartupDefaults, MeminfoListsEveryCountThenEveryTable)
{
    meminfo_set_counter(MEMINFO_CONFMIXS, seven);
    meminfo_set_counter(MEMINFO_SESSIONS, eleven);
    str out;
    get_meminfo(out);
    std::string text = to_std(out);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), static_cast<size_t>(MEMINFO_ITEM_COUNT) + 32);
    EXPECT_EQ(lines[0], "call_port_index: 0");
    EXPECT_EQ(lines[MEMINFO_CONFMIXS], "confmixs: 7");
    EXPECT_EQ(lines[MEMINFO_SESSIONS], "sessions: 11");
    EXPECT_EQ(lines[MEMINFO_CTRL_QUEUE], "ctrl_queue: " + std::to_string(ctrl_inbox_length()));
    EXPECT_EQ(lines[MEMINFO_TIMEOUT_OBJECTS].rfind("timeout_objects: ", 0), 0u);
    // Tables report their index summary; a table the store lacks, nothing.
    EXPECT_EQ(lines[MEMINFO_ITEM_COUNT].rfind("domains: idx=", 0), 0u);
    EXPECT_EQ(lines.back(), "csta_sessions: ");
    meminfo_set_counter(MEMINFO_CONFMIXS, nullptr);
    meminfo_set_counter(MEMINFO_SESSIONS, nullptr);
}

} // namespace

namespace {

// The real parts: the system bundle and this installation's root CA made by
// the install script.
TEST(StartupDefaultsReal, BundleAndInstallationRootCaFillTheTable)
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
