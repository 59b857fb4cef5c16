// The daemon's phone directory under real LDAP clients: ldapsearch (plain,
// StartTLS and LDAP over TLS), python3-ldap3 for filters and search rules,
// and a raw socket (tests/tools/ldap_probe.py raw) for binds and for what
// the clients never send. One daemon serves the file's tests, on a copy of
// the one-domain fixture with tests/fixtures/ldap/directory_rows.py's rows.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

struct daemon_state {
    folder_lock lock;
    process_guard guard;
    spawned d;
    std::string dir;
    std::string err; // the daemon's standard error, read all the time
    std::mutex err_mutex;
    std::atomic<bool> stop_drain{ false };
    std::thread drainer;
    std::string photo_hex;
    int port = 0;     // plain with StartTLS
    int tls_port = 0; // TLS from the first byte
    bool up = false;
};

daemon_state* state = nullptr;

const char* probe() { return "/usr/bin/python3 "; }

bool have_clients()
{
    return have("ldapsearch") && run_ok("/usr/bin/python3 -c 'import ldap3'");
}

std::string probe_path() { return source_dir() + "/tests/tools/ldap_probe.py"; }

class LdapDaemon : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!have_clients())
            return;
        state = new daemon_state;
        daemon_state& s = *state;
        s.dir = locked_fresh_dir(s.lock, "ldap_daemon");
        ASSERT_FALSE(s.dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + s.dir + "'"));
        s.photo_hex = run_checked(std::string(probe()) + "'" + source_dir() +
                                  "/tests/fixtures/ldap/directory_rows.py' '" + s.dir + "'");
        while (!s.photo_hex.empty() && s.photo_hex.back() == '\n')
            s.photo_hex.pop_back();
        ASSERT_FALSE(s.photo_hex.empty());
        ASSERT_TRUE(run_ok("sh '" + source_dir() + "/scripts/make-certs.sh' '" + s.dir + "'"));
        int ports = free_loopback_ports(2);
        ASSERT_GT(ports, 0);
        s.port = ports;
        s.tls_port = ports + 1;
        std::string path = s.dir + "/pbx.xml";
        std::string settings = read_file(path);
        set_setting(settings, "ip_ldap_port", "127.0.0.1:" + std::to_string(s.port));
        set_setting(settings, "ip_ldaps_port", "127.0.0.1:" + std::to_string(s.tls_port));
        // The wrong passwords below are no attack.
        set_setting(settings, "blacklist_attempts", "1000");
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs(settings.c_str(), f);
        fclose(f);
        ASSERT_TRUE(start_daemon_until_up(s.d, s.guard, { "--no-daemon", "--dir", s.dir, "--log", "9" }, s.err))
            << s.err;
        for (int port : { s.port, s.tls_port }) {
            int fd = connect_when_listening(port, DAEMON_START_MS);
            ASSERT_GE(fd, 0) << s.err;
            close(fd);
        }
        s.drainer = std::thread(drain_log, s.d.err_fd, std::ref(s.err), std::ref(s.err_mutex),
                                std::cref(s.stop_drain));
        s.up = true;
    }
    static void TearDownTestSuite()
    {
        if (state == nullptr)
            return;
        state->stop_drain = true;
        if (state->drainer.joinable())
            state->drainer.join();
        std::string report = stop_daemon(state->d, state->guard, state->err);
        EXPECT_EQ(report, "") << state->err;
        delete state;
        state = nullptr;
    }
    void SetUp() override
    {
        if (!have_clients())
            GTEST_SKIP() << "ldap-utils or python3-ldap3 missing";
        ASSERT_TRUE(state != nullptr && state->up);
    }

    static std::string ca() { return state->dir + "/tls/root-ca.pem"; }

    // python3-ldap3 bound as user with password; the probe's lines.
    static std::string ldap3(const std::string& user, const std::string& password, const std::string& args)
    {
        return run(std::string(probe()) + "'" + probe_path() + "' search " + std::to_string(state->port) +
                   " --user '" + user + "' --password '" + password + "' " + args + " 2>&1");
    }
    static std::string raw(const std::string& steps)
    {
        return run(std::string(probe()) + "'" + probe_path() + "' raw " + std::to_string(state->port) + " " +
                   steps + " 2>&1");
    }
};

// The "dn" lines of the probe's output, joined by "|".
std::string dns(const std::string& output)
{
    std::istringstream in(output);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("dn ", 0) == 0)
            out += (out.empty() ? "" : "|") + line.substr(3);
    return out;
}

int count_dns(const std::string& output)
{
    std::istringstream in(output);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        n += line.rfind("dn ", 0) == 0 ? 1 : 0;
    return n;
}

TEST_F(LdapDaemon, LdapsearchGetsMergedEntriesInKeyOrder)
{
    const std::string want = "dn: cn=Able\\, Anna\ncn: Able, Anna\ntelephoneNumber: 040123456\n\n"
                             "dn: cn=Adams\\, Bob\ncn: Adams, Bob\ntelephoneNumber: 102\n\n"
                             "dn: cn=Axel\ncn: Axel\ntelephoneNumber: +4940555\n\n"
                             "dn: cn=walker\\, alice\ncn: Walker, Alice\ncn: walker, alice\n"
                             "telephoneNumber: 101\ntelephoneNumber: 7777\n\n"
                             "dn: cn=Zorn\\, Arne\ncn: Zorn, Arne\ntelephoneNumber: 1234\n\n";
    const std::string query = " -x -LLL -o ldif-wrap=no -D 'cn=100,dc=localhost' -w ldap-pw-100 -b ''"
                              " '(|(sn=a*)(gn=a*))' cn telephoneNumber 2>&1";
    const std::string plain = "ldap://127.0.0.1:" + std::to_string(state->port);
    static const struct {
        const char* mode;
        bool tls_port;
        const char* options;
    } rows[] = {
        { "plain", false, "" },
        { "StartTLS", false, " -ZZ" },
        { "ldaps", true, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        std::string url = r.tls_port ? "ldaps://127.0.0.1:" + std::to_string(state->tls_port) : plain;
        std::string out = run("LDAPTLS_CACERT='" + ca() + "' LDAPTLS_REQCERT=demand timeout 30 ldapsearch -H " +
                              url + r.options + query);
        EXPECT_EQ(out, want);
    }
}

TEST_F(LdapDaemon, BindFormsAndPasswords)
{
    static const struct {
        const char* name;
        const char* password;
        int code; // 1 for every refusal, never 49
    } rows[] = {
        { "cn=100,dc=localhost", "ldap-pw-100", 0 },
        { "cn=100,dc=localhost", "pw3f03a5d83c66", 0 }, // the SIP password
        { "cn=100,dc=localhost", "web-pw-100", 0 },
        { "CN=100, DC=localhost", "ldap-pw-100", 0 },
        { "localhost\\100", "ldap-pw-100", 0 },
        { "uid=dect_100", "ldap-pw-100", 0 },
        { "cn=100,dc=unknown.example", "ldap-pw-100", 0 }, // falls back to localhost
        { "cn=100,dc=localhost", "wrong", 1 },
        { "cn=100,dc=localhost", "", 1 },
        { "cn=104,dc=localhost", "pw104", 1 },             // resident
        { "cn=999,dc=localhost", "pw", 1 },
        { "", "", 1 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " / " + r.password);
        EXPECT_EQ(raw(std::string("bind '") + r.name + "' '" + r.password + "'"),
                  "bind " + std::to_string(r.code) + "\n");
    }
}

TEST_F(LdapDaemon, Ldap3FilterTable)
{
    static const struct {
        const char* filter;
        const char* dns;
    } rows[] = {
        { "(cn=ZORN*)", "cn=Zorn\\, Arne" },
        { "(cn=*arne)", "cn=Zorn\\, Arne" },
        { "(cn=*rn, a*)", "cn=Zorn\\, Arne" },
        { "(cn=zo*zz*zz)", "cn=Zorn\\, Arne" }, // only the first component counts
        { "(objectclass=person)", "" },
        { "(&(objectclass=contact)(gn=a*))", "cn=Able\\, Anna|cn=Axel|cn=walker\\, alice|cn=Zorn\\, Arne" },
        { "(&(cn~=x)(sn=adams))", "" },
        { "(&(!(cn~=x))(sn=adams))", "cn=Adams\\, Bob" },
        // Text order of the national forms: "5555" and "7777" are at or above
        // "5", "1234" and "040..." are not; "040..." is below "1", "1234" is not.
        { "(&(telephonenumber>=5)(objectclass=contact))", "cn=Smith\\, John|cn=walker\\, alice" },
        { "(&(telephonenumber<=1)(objectclass=contact))", "cn=Able\\, Anna|cn=Axel" },
        { "(sn=axel)", "cn=Axel" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.filter);
        std::string out = ldap3("cn=100,dc=localhost", "ldap-pw-100", std::string("--filter '") + r.filter + "' cn");
        EXPECT_NE(out.find("result 0\n"), std::string::npos) << out;
        EXPECT_EQ(dns(out), r.dns) << out;
    }
    // ldap3 writes no empty and or or: the raw client does. (&) is every
    // entry up to the size limit: 99 visible extensions, 100's own book (Anna
    // and the row that start-up keeps for extension 100 itself) and 899 of
    // the domain's rows; Walker and extension 100 merge with their rows.
    std::string out = raw("bind cn=100,dc=localhost ldap-pw-100 search a000 search a100");
    EXPECT_EQ(out.substr(0, 7), "bind 0\n");
    EXPECT_EQ(count_dns(out), 998);
    ASSERT_GE(out.size(), 14u);
    EXPECT_EQ(out.substr(out.size() - 14), "done 0\ndone 0\n");
}

TEST_F(LdapDaemon, Ldap3SearchRules)
{
    const std::string me = "cn=100,dc=localhost";
    const std::string pw = "ldap-pw-100";
    // Size limits: the setting's 1000 candidates, or the request's fewer.
    EXPECT_EQ(count_dns(ldap3(me, pw, "--filter '(objectclass=*)' cn")), 998);
    EXPECT_EQ(count_dns(ldap3(me, pw, "--size 10 --filter '(objectclass=*)' cn")), 10);
    EXPECT_EQ(count_dns(ldap3(me, pw, "--size 5000 --filter '(objectclass=*)' cn")), 998);
    // Filters of 1023 content bytes are evaluated, of 1024 not.
    EXPECT_EQ(dns(ldap3(me, pw, "--filter-length 1023 cn")), "cn=Smith\\, John");
    std::string ignored = ldap3(me, pw, "--filter-length 1024 cn");
    EXPECT_EQ(dns(ignored), "");
    EXPECT_NE(ignored.find("result 0\n"), std::string::npos) << ignored;
    // One name, escaped as in its DN.
    EXPECT_EQ(dns(ldap3(me, pw, "--scope base --base 'cn=Smith\\, John' --filter '(objectclass=*)' cn")),
              "cn=Smith\\, John");
    // 101 leaves out local extensions.
    EXPECT_EQ(dns(ldap3("cn=101,dc=localhost", "pw101", "--filter '(objectclass=user)' cn")), "");
    // 102 searches its own book only, 103 the domain's only.
    const std::string books = "--filter '(|(cn=zorn*)(cn=onal*))' cn";
    EXPECT_EQ(dns(ldap3("cn=102,dc=localhost", "pw102", books)), "cn=Onal\\, Pers");
    EXPECT_EQ(dns(ldap3("cn=103,dc=localhost", "pw103", books)), "cn=Zorn\\, Arne");
    EXPECT_EQ(dns(ldap3(me, pw, books)), "cn=Zorn\\, Arne");
    // "*" and "1.1" get the default five (Axel has no last name: no sn).
    for (const char* attributes : { "'*'", "1.1" }) {
        SCOPED_TRACE(attributes);
        EXPECT_EQ(ldap3(me, pw, std::string("--filter '(cn=axel)' ") + attributes),
                  "dn cn=Axel\ncn Axel\ngn Axel\nmobileTelephoneNumber 017012345\n"
                  "telephoneNumber +4940555\nresult 0\n");
    }
    // The picture's bytes as stored.
    EXPECT_EQ(ldap3(me, pw, "--filter '(telephonenumber=100)' jpegPhoto"),
              "dn cn=Extension 100\\, Phone\njpegPhoto hex:" + state->photo_hex + "\nresult 0\n");
}

TEST_F(LdapDaemon, RawClientsCannotHurtTheServer)
{
    const std::string bind = "300c020101600702010304008000"; // id 1, empty name: answered 1
    const std::string who = "301e020109771980173" "12e332e362e312e342e312e343230332e312e31312e33"; // id 9
    static const struct {
        const char* what;
        std::string steps;
        const char* output;
    } rows[] = {
        { "two messages in one write", "send " + bind + bind + " answers 2", "answer 01 61 1\nanswer 01 61 1\n" },
        { "one message in three writes", "send 300c0201 send 0160070201 send 0304008000 answers 1",
          "answer 01 61 1\n" },
        { "an abandon is never answered", "send 3006020102500103 send " + who + " answers 1", "answer 09 78 1\n" },
        { "a non-SEQUENCE element is dropped", "send 0402abcd send " + who + " answers 1", "answer 09 78 1\n" },
        { "a search before any bind", "search 870b6f626a656374636c617373", "done 50\n" },
        { "a message cut short, then the next client", "send 300c020101 connect send " + bind + " answers 1",
          "answer 01 61 1\n" },
        { "4 GiB announced", "send 3084ffffffff closed connect send " + bind + " answers 1",
          "closed\nanswer 01 61 1\n" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(raw(r.steps), r.output);
    }
    std::lock_guard<std::mutex> hold(state->err_mutex);
    EXPECT_NE(state->err.find("is over the limit of 65536 bytes, closing the connection"), std::string::npos);
}

} // namespace
