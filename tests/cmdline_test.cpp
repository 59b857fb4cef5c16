// The daemon's command line from the outside: runs the built binary named in
// TELSRVD_BINARY and watches its standard error, exit status and pidfile.
#include <gtest/gtest.h>

#include "tests/daemon_util.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern const char telsrvd_version[];
extern const char telsrvd_system_tag[];

namespace {

std::string trace_of(const std::vector<std::string>& args)
{
    std::string t;
    for (const std::string& a : args)
        t += "[" + a + "]";
    return t;
}

class Cmdline : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(binary_path().empty()) << "TELSRVD_BINARY is not set";
        ASSERT_EQ(access(binary_path().c_str(), X_OK), 0) << binary_path();
        // A detached daemon is handed to us when its parent ends, so it can
        // be reaped rather than left behind.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
};

} // namespace

TEST_F(Cmdline, VersionWritesTwoLinesAndExitsZero)
{
    // The date is taken anew whenever the build is configured, so it may
    // differ from this test's copy; version and system tag may not.
    const std::string want_version =
        std::string("Version: ") + telsrvd_version + " " + telsrvd_system_tag + "\n";
    static const std::vector<std::string> rows[] = {
        { "--version" },
        { "--no-daemon", "--http-port", "80", "--version", "--bogus" },
    };
    for (const auto& args : rows) {
        SCOPED_TRACE(trace_of(args));
        process_guard guard;
        spawned d = spawn_daemon(args);
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        std::string err;
        EXPECT_TRUE(read_to_end(d.err_fd, err, 10000));
        int status = 0;
        ASSERT_TRUE(wait_for_exit(d.pid, status, 10000));
        guard.reaped(d.pid);
        EXPECT_TRUE(exited_with(status, 0)) << status;
        ASSERT_EQ(err.substr(0, want_version.size()), want_version);
        std::string date = err.substr(want_version.size());
        EXPECT_EQ(date.rfind("Date: ", 0), 0u) << date;
        ASSERT_GE(date.size(), std::string("Date: x\n").size()) << date;
        EXPECT_EQ(date.find('\n'), date.size() - 1) << date;
    }
}

TEST_F(Cmdline, BadArgumentGivesUsageAndExitOne)
{
    static const struct {
        std::vector<std::string> args;
        const char* reported;
    } rows[] = {
        { { "--bogus" }, "--bogus" },
        { { "--http-port" }, "--http-port" },
        { { "--no-daemon", "--http-port", "80", "--ldap-port" }, "--ldap-port" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(trace_of(r.args));
        process_guard guard;
        spawned d = spawn_daemon(r.args);
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        std::string err;
        EXPECT_TRUE(read_to_end(d.err_fd, err, 10000));
        int status = 0;
        ASSERT_TRUE(wait_for_exit(d.pid, status, 10000));
        guard.reaped(d.pid);
        EXPECT_TRUE(exited_with(status, 1)) << status;

        std::string first = std::string("Error parsing ") + r.reported + "\n";
        ASSERT_EQ(err.substr(0, first.size()), first);
        std::string usage = err.substr(first.size());
        EXPECT_EQ(usage.rfind("usage: telsrvd\r\n", 0), 0u);
        const std::string last = "--version: report version\r\n";
        ASSERT_GE(usage.size(), last.size());
        EXPECT_EQ(usage.substr(usage.size() - last.size()), last);
        // Every line feed of the usage text comes after a carriage return.
        int lines = 0;
        for (size_t i = 0; i < usage.size(); i++) {
            if (usage[i] == '\n') {
                lines++;
                EXPECT_TRUE(i > 0 && usage[i - 1] == '\r') << "bare line feed at " << i;
            }
        }
        EXPECT_EQ(lines, 25);
        EXPECT_NE(usage.find("\r\n--no-daemon: Do not detach from tty\r\n"), std::string::npos);
    }
}

TEST_F(Cmdline, ForegroundStartEndsCleanlyOnSignal)
{
    for (int sig : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(sig);
        process_guard guard;
        spawned d = spawn_daemon({ "--no-daemon", "--serverdir", "srv" });
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        std::string err;
        ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, DAEMON_START_MS)) << err;
        // It stays up until told otherwise.
        int status = 0;
        EXPECT_EQ(waitpid(d.pid, &status, WNOHANG), 0);
        ASSERT_EQ(kill(d.pid, sig), 0);
        ASSERT_TRUE(wait_for_exit(d.pid, status, 10000));
        guard.reaped(d.pid);
        EXPECT_TRUE(exited_with(status, 0)) << status;
        EXPECT_TRUE(read_to_end(d.err_fd, err, 10000));
        EXPECT_EQ(err, "Starting up\n");
    }
}

TEST_F(Cmdline, DaemonWritesPidOfLiveProcess)
{
    std::string pidfile = absolute("cmdline_daemon.pid");
    unlink(pidfile.c_str());
    process_guard guard;
    spawned d = spawn_daemon({ "--pidfile", pidfile });
    ASSERT_GT(d.pid, 0);
    guard.pids.push_back(d.pid);
    guard.fds.push_back(d.err_fd);

    // The parent ends once the pidfile is written.
    int status = 0;
    ASSERT_TRUE(wait_for_exit(d.pid, status, 10000));
    guard.reaped(d.pid);
    EXPECT_TRUE(exited_with(status, 0)) << status;

    std::string text = read_file(pidfile);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
    pid_t daemon = atoi(text.c_str());
    ASSERT_GT(daemon, 0);
    ASSERT_NE(daemon, d.pid);
    guard.pids.push_back(daemon);
    // Alive, and ours to reap since its parent ended.
    EXPECT_EQ(waitpid(daemon, &status, WNOHANG), 0);
    EXPECT_EQ(link_target("/proc/" + text + "/exe"), real_binary_path());
    EXPECT_NE(read_file("/proc/" + text + "/cmdline").find(pidfile), std::string::npos);

    // A detached daemon writes nothing to the terminal it left.
    std::string err;
    EXPECT_TRUE(read_to_end(d.err_fd, err, 10000));
    EXPECT_EQ(err, "");

    ASSERT_EQ(kill(daemon, SIGTERM), 0);
    ASSERT_TRUE(wait_for_exit(daemon, status, 10000));
    guard.reaped(daemon);
    EXPECT_TRUE(exited_with(status, 0)) << status;
    unlink(pidfile.c_str());
}

TEST_F(Cmdline, RespawnRunsProgramFromProcSelfExe)
{
    // A relative argument zero: the child must still run this very binary.
    process_guard guard;
    spawned d = spawn_daemon({ "--respawn", "--config", "x.xml", "--no-daemon" }, "telsrvd");
    ASSERT_GT(d.pid, 0);
    guard.pids.push_back(d.pid);
    guard.fds.push_back(d.err_fd);

    // The supervisor and its child each announce themselves.
    std::string err;
    ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 2, 10000)) << err;
    std::vector<pid_t> children = children_of(d.pid);
    ASSERT_EQ(children.size(), 1u);
    pid_t child = children[0];
    guard.pids.push_back(child);

    std::string proc = "/proc/" + std::to_string(child);
    EXPECT_EQ(read_file(proc + "/cmdline"), std::string("telsrvd\0--config\0x.xml\0--no-daemon\0", 35));
    EXPECT_EQ(link_target(proc + "/exe"), real_binary_path());

    // End the supervisor first so that nothing is restarted, then the child,
    // which is handed to us.
    int status = 0;
    ASSERT_EQ(kill(d.pid, SIGTERM), 0);
    ASSERT_TRUE(wait_for_exit(d.pid, status, 10000));
    guard.reaped(d.pid);
    EXPECT_TRUE(exited_with(status, 0)) << status;
    ASSERT_EQ(kill(child, SIGTERM), 0);
    ASSERT_TRUE(wait_for_exit(child, status, 10000));
    guard.reaped(child);
    EXPECT_TRUE(exited_with(status, 0)) << status;
    EXPECT_EQ(err, "Starting up\nStarting up\n");
}
