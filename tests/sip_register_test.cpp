// Phones register with the daemon on a copy of the one-domain fixture:
// SIPp with digest over UDP and TCP for the 100 extensions, a wrong
// password, an unknown account, and a TCP phone that goes away. Until the
// control side's registrar is merged the daemon runs with the test
// registrar (TELSRVD_TEST_REGISTRAR=1); the expiry bounds are set in the
// copy, so both grant the same.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>

#include <string>

#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

std::string source_dir()
{
    const char* s = getenv("TELSRVD_SOURCE");
    return s != nullptr ? s : ".";
}

bool have(const char* tool)
{
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

bool run_ok(const std::string& cmd) { return system(cmd.c_str()) == 0; }

class SipRegister : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("sipp"))
            GTEST_SKIP() << "sipp missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = fresh_dir("sip_register");
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        udp_port = free_loopback_port(SOCK_DGRAM);
        tcp_port = free_loopback_port(SOCK_STREAM);
        std::string settings = read_file(dir + "/pbx.xml");
        auto set = [&](const std::string& name, const std::string& value) {
            std::string empty = "<" + name + "></" + name + ">";
            size_t at = settings.find(empty);
            std::string full = "<" + name + ">" + value + "</" + name + ">";
            if (at != std::string::npos)
                settings.replace(at, empty.size(), full);
            else
                settings.insert(settings.find("</pbx-config>"), full + "\n");
        };
        set("ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
        set("ip_sip_tcp_port", "127.0.0.1:" + std::to_string(tcp_port));
        // The registrar's bounds: 3600 asked is granted 360.
        set("min_expires", "30");
        set("max_expires", "360");
        // TCP phones are not all taken as behind NAT (their expiry would be 60).
        set("nat_tcp2", "off");
        FILE* f = fopen((dir + "/pbx.xml").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(settings.c_str(), f);
        fclose(f);
        setenv("TELSRVD_TEST_REGISTRAR", "1", 1);
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "5" });
        unsetenv("TELSRVD_TEST_REGISTRAR");
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, 20000)) << err;
        // The SIP port opens once the threads run: retry the first scenario.
        bool up = false;
        for (int i = 0; i < 40 && !up; i++)
            up = sipp("register_unknown.xml", "u1", "-m 1 -timeout 1s") == 0;
        ASSERT_TRUE(up) << read_file(dir + "/register_unknown.xml.out");
    }
    void TearDown() override
    {
        if (d.pid > 0) {
            kill(d.pid, SIGTERM);
            int status = 0;
            if (wait_for_exit(d.pid, status, 20000))
                guard.reaped(d.pid);
            read_to_end(d.err_fd, err, 2000);
            EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
            EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
        }
    }
    int sipp(const std::string& scenario, const std::string& transport, const std::string& options)
    {
        std::string cmd = "sipp -sf '" + source_dir() + "/tests/fixtures/sip/" + scenario + "' -t " +
                          transport + " -i 127.0.0.1 " + options +
                          " -timeout_error -nostdin -trace_err -error_file " + dir + "/" +
                          scenario + ".err 127.0.0.1:" +
                          std::to_string(transport == "t1" || transport == "tn" ? tcp_port : udp_port) +
                          " >" + dir + "/" + scenario + ".out 2>&1";
        return system(cmd.c_str());
    }
    std::string users() const { return "-inf '" + source_dir() + "/tests/fixtures/one-domain/users.csv'"; }
    const std::string& log_text()
    {
        read_until(d.err_fd, err, "\x01never\x01", 1, 300);
        return err;
    }

    std::string dir, err;
    int udp_port = 0, tcp_port = 0;
    spawned d;
    process_guard guard;
};

} // namespace

TEST_F(SipRegister, HundredPhonesRegisterWithDigestOverUdpAndTcp)
{
    struct transport_case {
        const char* mode;
    } cases[] = { { "u1" }, { "tn" } };
    for (const transport_case& c : cases) {
        SCOPED_TRACE(c.mode);
        int rc = sipp("register_digest.xml", c.mode, users() + " -m 100 -r 50 -timeout 60s");
        EXPECT_EQ(rc, 0) << read_file(dir + "/register_digest.xml.out")
                         << read_file(dir + "/register_digest.xml.err");
    }
}

TEST_F(SipRegister, WrongPasswordAndUnknownAccount)
{
    EXPECT_EQ(sipp("register_wrong.xml", "u1", "-m 1 -timeout 10s"), 0)
        << read_file(dir + "/register_wrong.xml.out") << read_file(dir + "/register_wrong.xml.err");
    EXPECT_EQ(sipp("register_unknown.xml", "u1", "-m 1 -timeout 10s"), 0)
        << read_file(dir + "/register_unknown.xml.out");
}

TEST_F(SipRegister, ClosedTcpConnectionRemovesTheRegistration)
{
    ASSERT_EQ(sipp("register_digest.xml", "t1", users() + " -m 1 -timeout 10s"), 0)
        << read_file(dir + "/register_digest.xml.out");
    // SIPp ends and closes its connection: the registration goes with it.
    bool removed = false;
    for (int i = 0; i < 50 && !removed; i++)
        removed = log_text().find("closed connection, removing it") != std::string::npos;
    EXPECT_TRUE(removed) << err;
}
