// Phones register with the daemon on a copy of the one-domain fixture:
// SIPp with digest over UDP and TCP for the 100 extensions, a wrong
// password, an unknown account, and a TCP phone that goes away. Until the
// control side's registrar is merged the daemon runs with the test
// registrar (TELSRVD_TEST_REGISTRAR=1); the expiry bounds are set in the
// copy, so both grant the same.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

std::string source_dir() { return source_path(""); }

bool have(const char* tool)
{
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

class SipRegister : public ::testing::Test {
protected:
    virtual const char* registrar_mode() const { return "1"; }
    void SetUp() override
    {
        if (!have("sipp"))
            GTEST_SKIP() << "sipp missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = fresh_dir("sip_register");
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        udp_port = free_loopback_port(SOCK_DGRAM);
        sipp_port = free_loopback_port(SOCK_DGRAM);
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
        set("out_of_dialog_options", "true");
        set("min_expires", "30");
        set("max_expires", "360");
        // TCP phones are not all taken as behind NAT (their expiry would be 60).
        set("nat_tcp2", "off");
        // A hundred phones on one loopback address are no flood.
        set("blacklist_attempts", "100000");
        set("blacklist_conthres", "100000");
        FILE* f = fopen((dir + "/pbx.xml").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(settings.c_str(), f);
        fclose(f);
        // SIPp takes a digest answer's credentials as one keyword, so each
        // line of the injection file becomes user;domain;keyword.
        std::string users = read_file(source_dir() + "/tests/fixtures/one-domain/users.csv");
        std::string lines;
        size_t at = users.find('\n');
        lines = users.substr(0, at + 1);
        while (at != std::string::npos && at + 1 < users.size()) {
            size_t end = users.find('\n', at + 1);
            std::string line = users.substr(at + 1, end == std::string::npos ? end : end - at - 1);
            at = end;
            size_t a1 = line.find(';'), a2 = line.find(';', a1 + 1);
            if (a1 == std::string::npos || a2 == std::string::npos)
                continue;
            std::string user = line.substr(0, a1);
            lines += user + ";" + line.substr(a1 + 1, a2 - a1 - 1) + ";[authentication username=" +
                     user + " password=" + line.substr(a2 + 1) + "]\n";
        }
        FILE* u = fopen((dir + "/users_auth.csv").c_str(), "w");
        ASSERT_NE(u, nullptr);
        fputs(lines.c_str(), u);
        fclose(u);
        setenv("TELSRVD_TEST_REGISTRAR", registrar_mode(), 1);
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "5" });
        unsetenv("TELSRVD_TEST_REGISTRAR");
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, 20000)) << err;
        // The log is read all the time: a full pipe would stop the daemon.
        drain = std::thread([this] {
            for (;;) {
                pollfd p = { d.err_fd, POLLIN, 0 };
                if (stop_drain.load() || poll(&p, 1, 100) < 0)
                    return;
                if ((p.revents & (POLLIN | POLLHUP)) == 0)
                    continue;
                char buf[65536];
                ssize_t n = read(d.err_fd, buf, sizeof buf);
                if (n <= 0)
                    return;
                std::lock_guard<std::mutex> hold(err_mutex);
                err.append(buf, static_cast<size_t>(n));
            }
        });
        // The SIP port opens once the threads run: ask until it answers.
        bool up = false;
        for (int i = 0; i < 60 && !up; i++)
            up = sipp("options.xml", "u1", "-m 1 -timeout 1s") == 0;
        ASSERT_TRUE(up) << read_file(dir + "/options.xml.out");
    }
    void TearDown() override
    {
        if (d.pid > 0) {
            kill(d.pid, SIGTERM);
            int status = 0;
            if (wait_for_exit(d.pid, status, 20000))
                guard.reaped(d.pid);
            stop_drain = true;
            if (drain.joinable())
                drain.join();
            read_to_end(d.err_fd, err, 2000);
            EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
            EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
        }
    }
    int sipp(const std::string& scenario, const std::string& transport, const std::string& options)
    {
        std::string cmd = "sipp -sf '" + source_dir() + "/tests/fixtures/sip/" + scenario + "' -t " +
                          transport + " -i 127.0.0.1 -p " + std::to_string(sipp_port) +
                          " -max_socket 1000 " + options +
                          " -timeout_error -nostdin -trace_err -error_file " + dir + "/" +
                          scenario + ".err 127.0.0.1:" +
                          std::to_string(transport == "t1" || transport == "tn" ? tcp_port : udp_port) +
                          " >" + dir + "/" + scenario + ".out 2>&1";
        return system(cmd.c_str());
    }
    std::string users() const { return "-inf '" + dir + "/users_auth.csv'"; }
    std::string log_tail()
    {
        std::string text = log_text();
        return text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
    }
    std::string log_text()
    {
        usleep(300 * 1000);
        std::lock_guard<std::mutex> hold(err_mutex);
        return err;
    }

    std::string dir, err;
    std::mutex err_mutex;
    std::thread drain;
    std::atomic<bool> stop_drain{ false };
    int udp_port = 0, tcp_port = 0, sipp_port = 0;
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
                         << read_file(dir + "/register_digest.xml.err") << log_tail();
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
    EXPECT_TRUE(removed) << log_tail();
}

namespace {

// The test registrar also sends two message-waiting NOTIFYs to each binding.
class SipRegisterNotify : public SipRegister {
protected:
    const char* registrar_mode() const override { return "notify"; }
};

std::vector<std::string> lines_of_text(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

} // namespace

TEST_F(SipRegisterNotify, MessageWaitingNotifyToABinding)
{
    if (!have("python3"))
        GTEST_SKIP() << "python3 missing";
    std::string out = run("python3 '" + source_dir() + "/tests/tools/register_ua.py' " +
                          std::to_string(udp_port) + " 101 pw66c3a423346d 2");
    std::vector<std::string> lines = lines_of_text(out);
    ASSERT_EQ(lines.size(), 3u) << out << log_tail();
    EXPECT_EQ(lines[0].rfind("registered <sip:101@127.0.0.1:", 0), 0u) << out;
    int cseq[2] = { 0, 0 };
    for (int i = 0; i < 2; i++) {
        const std::string& l = lines[static_cast<size_t>(i) + 1];
        SCOPED_TRACE(l);
        std::string call_id = l.substr(0, l.find(" | "));
        // A new Call-ID of ten characters and "@pbx" for every NOTIFY.
        EXPECT_EQ(call_id.size(), 14u);
        EXPECT_EQ(call_id.substr(10), "@pbx");
        EXPECT_NE(l.find(" | <sip:101@localhost> | "), std::string::npos);
        EXPECT_EQ(l.find("tag="), std::string::npos);
        EXPECT_NE(l.find(" NOTIFY | terminated;reason=noresource | message-summary"),
                  std::string::npos);
        cseq[i] = std::stoi(l.substr(l.find(" | ", l.find(" | ") + 3) + 3));
    }
    EXPECT_EQ(cseq[1], cseq[0] + 1);
}
