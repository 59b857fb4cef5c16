// Failover between two daemons on loopback, each on its own copy of the
// one-domain fixture. The standby checks the primary's web port every
// second ("telsrvd-failover.xml": 3 failures, then the reference host, a
// python3 http.server). While the primary answers, the standby leaves its
// tables alone; once the primary is killed and the reference answers, it
// loads them, its trunk registers at a UDP listener standing in for the
// carrier, and its action request reaches a raw HTTP sink.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "store/database_test_util.h"
#include "tests/daemon_util.h"

namespace {

class FailoverPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        primary = database_test::copy_fixture("one-domain", "failover_primary_" + name);
        standby = database_test::copy_fixture("one-domain", "failover_standby_" + name);
        ASSERT_FALSE(primary.empty());
        ASSERT_FALSE(standby.empty());
        primary_http = free_loopback_port(SOCK_STREAM);
        reference_http = free_loopback_port(SOCK_STREAM);
        action_http = free_loopback_port(SOCK_STREAM);
        registrar = free_loopback_port(SOCK_DGRAM);
        database_test::put_setting(primary, "ip_http_port", "127.0.0.1:" + std::to_string(primary_http));
        database_test::put_setting(primary, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(free_loopback_port(SOCK_DGRAM)));
        database_test::put_setting(standby, "ip_http_port", "127.0.0.1:" + std::to_string(free_loopback_port(SOCK_STREAM)));
        database_test::put_setting(standby, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(free_loopback_port(SOCK_DGRAM)));
        // Their media ports now, so the start writes nothing the passive
        // standby's check would count: waited for, as a loaded machine may
        // have no free block at this moment.
        for (const std::string& d : { primary, standby })
            ASSERT_TRUE(wait_until_true([&] { return ensure_private_media_ports(d + "/pbx.xml"); }, 60000, 200)) << d;
        ASSERT_TRUE(run_ok("mkdir -p '" + standby + "/trunks'"));
        std::ofstream(standby + "/trunks/index.txt") << "2";
        std::ofstream(standby + "/trunks/1.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><domain>1</domain><name>Carrier</name>"
               "<type>register</type><reg_account>4930123</reg_account><reg_registrar>127.0.0.1:"
            << registrar << "</reg_registrar><reg_pass>trunk-secret</reg_pass><expires>60</expires></row>";
    }
    void TearDown() override
    {
        for (spawned* d : { &p, &s }) {
            if (d->pid > 0) {
                EXPECT_EQ(stop_daemon(*d, guard, *(d == &p ? &primary_log : &standby_log)), "");
            }
        }
    }
    void write_failover(const std::string& validate)
    {
        std::string action = "{&quot;url&quot;:&quot;http://127.0.0.1:" + std::to_string(action_http) +
                             "/takeover&quot;,&quot;method&quot;:&quot;POST&quot;}";
        std::ofstream(standby + "/telsrvd-failover.xml")
            << "<?xml version=\"1.0\"?>\n<Failover>\n  <Interval>1</Interval>\n  <Failures>3</Failures>\n"
               "  <Primary>http://127.0.0.1:"
            << primary_http << "/</Primary>\n  <Validate>" << validate << "</Validate>\n  <ActionUrl>" << action
            << "</ActionUrl>\n</Failover>\n";
    }
    void start(spawned& d, const std::string& dir, std::string& log, const std::string& ready)
    {
        // Level 9: the standby's "Check failover" of each second.
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", &d == &s ? "9" : "5" });
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        ASSERT_TRUE(read_until(d.err_fd, log, ready, 1, DAEMON_START_MS)) << log;
    }
    int occurrences(const std::string& text)
    {
        int n = 0;
        for (size_t at = standby_log.find(text); at != std::string::npos; at = standby_log.find(text, at + 1))
            n++;
        return n;
    }
    // Waits for the text to be in the log count times; the standby logs
    // every second, so the wait has a deadline of its own.
    bool standby_says(const std::string& text, int timeout_ms, int count = 1)
    {
        for (int waited = 0; waited < timeout_ms; waited += 100) {
            if (occurrences(text) >= count)
                return true;
            read_until(s.err_fd, standby_log, "\x01never", 1, 100);
        }
        return occurrences(text) >= count;
    }
    // The text once more than the log holds it now.
    bool standby_says_again(const std::string& text, int timeout_ms)
    {
        return standby_says(text, timeout_ms, occurrences(text) + 1);
    }
    // Every file of the folder with its modification time.
    std::string file_times(const std::string& dir)
    {
        // The standby's own log file is the one thing it may write.
        return run("cd '" + dir + "' && find . -type f ! -name '*.lock' ! -name 'telsrvd-*.log' -printf '%p %T@\\n' | sort");
    }
    // The lines of one listing that the other lacks, each side marked.
    static std::string changed_lines(const std::string& a, const std::string& b)
    {
        auto lines = [](const std::string& text) {
            std::set<std::string> out;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);)
                out.insert(line);
            return out;
        };
        std::set<std::string> la = lines(a), lb = lines(b);
        std::string out;
        for (const std::string& l : la)
            if (lb.count(l) == 0)
                out += "- " + l + "\n";
        for (const std::string& l : lb)
            if (la.count(l) == 0)
                out += "+ " + l + "\n";
        return out;
    }
    void kill_primary()
    {
        kill(p.pid, SIGKILL);
        int status = 0;
        wait_for_exit(p.pid, status, 30000);
        guard.reaped(p.pid);
        close(p.err_fd);
        p = spawned();
    }
    // A UDP socket standing in for the carrier's registrar: prints the
    // request line of what it receives.
    spawned start_registrar(std::string& text)
    {
        std::ofstream(standby + "/../registrar.py")
            << "import socket\n"
               "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
               "s.bind(('127.0.0.1', " << registrar << "))\n"
               "print('ready', flush=True)\n"
               "s.settimeout(150)\n"
               "data, _ = s.recvfrom(65536)\n"
               "print('got', data.split(b'\\r\\n')[0].decode(), flush=True)\n";
        spawned r = spawn_shell_capturing("python3 '" + standby + "/../registrar.py' 2>&1");
        guard.pids.push_back(r.pid);
        guard.fds.push_back(r.out_fd);
        EXPECT_TRUE(read_until(r.out_fd, text, "ready\n", 1, 10000)) << text;
        return r;
    }
    spawned start_reference()
    {
        spawned r = spawn_shell_capturing("python3 -m http.server --bind 127.0.0.1 " +
                                          std::to_string(reference_http) + " --directory '" + standby + "' 2>&1");
        guard.pids.push_back(r.pid);
        guard.fds.push_back(r.out_fd);
        int fd = connect_when_listening(reference_http, 20000);
        EXPECT_GE(fd, 0) << "the reference host did not listen";
        if (fd >= 0)
            close(fd);
        return r;
    }

    std::string primary, standby, primary_log, standby_log;
    int primary_http = 0, reference_http = 0, action_http = 0, registrar = 0;
    spawned p, s;
    process_guard guard;
};

TEST_F(FailoverPair, TheStandbyWaitsThenTakesOver)
{
    if (!have("python3"))
        GTEST_SKIP() << "python3 missing";
    write_failover("http://127.0.0.1:" + std::to_string(reference_http) + "/");
    start(p, primary, primary_log, "Starting up");
    int fd = connect_when_listening(primary_http, DAEMON_START_MS);
    ASSERT_GE(fd, 0) << primary_log;
    close(fd);
    std::string before = file_times(standby);
    start(s, standby, standby_log, "Starting up");
    ASSERT_TRUE(standby_says("Primary server is available, starting to monitor", 60000)) << standby_log;
    // Two more checks: the passive standby wrote and loaded nothing.
    for (int i = 0; i < 2; i++)
        ASSERT_TRUE(standby_says_again("Check failover\n", 30000)) << standby_log;
    EXPECT_EQ(changed_lines(before, file_times(standby)), "");
    EXPECT_EQ(standby_log.find("Primary host check failed"), std::string::npos) << standby_log;

    std::string registrar_text, action_text, reference_text;
    spawned carrier = start_registrar(registrar_text);
    spawned action = spawn_shell_capturing("python3 '" + source_dir() + "/tests/tools/http_raw_sink.py' " +
                                           std::to_string(action_http) + " 150");
    guard.pids.push_back(action.pid);
    guard.fds.push_back(action.out_fd);
    ASSERT_TRUE(read_until(action.out_fd, action_text, "ready\n", 1, 10000)) << action_text;
    spawned reference = start_reference();
    kill_primary();
    for (const char* line : { "Primary host check failed 1/3", "Primary host check failed 2/3",
                              "Primary host check failed, starting to verify with reference server",
                              "Reference host check succeeded, starting failover" })
        ASSERT_TRUE(standby_says(line, 60000)) << line << "\n" << standby_log;
    // The trunk registers from the standby, and the action request arrives
    // (the standby's log read meanwhile, so that its pipe never fills).
    auto arrives = [&](spawned& peer, std::string& text, const char* want) {
        for (int waited = 0; waited < 60000; waited += 100) {
            if (read_until(peer.out_fd, text, want, 1, 100))
                return true;
            read_until(s.err_fd, standby_log, "\x01never", 1, 1);
        }
        return false;
    };
    EXPECT_TRUE(arrives(carrier, registrar_text, "got REGISTER sip:")) << registrar_text << standby_log;
    EXPECT_TRUE(arrives(action, action_text, "request POST /takeover")) << action_text << standby_log;
    (void)reference;
}

TEST_F(FailoverPair, WithoutTheReferenceTheStandbyGoesBackToWatching)
{
    write_failover("http://127.0.0.1:" + std::to_string(reference_http) + "/");
    start(s, standby, standby_log, "Starting up");
    // No primary from the start: three failures, then the reference.
    ASSERT_TRUE(standby_says("Primary host check failed, starting to verify with reference server", 60000))
        << standby_log;
    ASSERT_TRUE(standby_says("Reference host check failed, no failover action triggered", 60000)) << standby_log;
    // Counted from 1 again.
    ASSERT_TRUE(standby_says_again("Primary host check failed 1/3", 60000)) << standby_log;
    EXPECT_EQ(standby_log.find("starting failover"), std::string::npos);
}

TEST_F(FailoverPair, AReferenceWithoutHostNeverTakesOver)
{
    write_failover("http:///nohost");
    start(s, standby, standby_log, "Starting up");
    ASSERT_TRUE(standby_says("Primary host check failed, starting to verify with reference server", 60000))
        << standby_log;
    // The reference is asked every second and never answers.
    ASSERT_TRUE(standby_says("Cannot resolve URL http:///nohost", 60000, 2)) << standby_log;
    EXPECT_EQ(standby_log.find("starting failover"), std::string::npos) << standby_log;
    EXPECT_EQ(standby_log.find("Reference host check"), std::string::npos) << standby_log;
}

} // namespace
