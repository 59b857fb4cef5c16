// The daemon coming back from the outside: the respawn supervisor after a
// killed server, the restart record "reboot.txt" at the next start, and a
// server directory given without its trailing slash.
#include <gtest/gtest.h>

#include "tests/daemon_util.h"

#include <csignal>
#include <dirent.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

bool wait_for_removal(const std::string& path, int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        if (access(path.c_str(), F_OK) != 0)
            return true;
        poll(nullptr, 0, 10);
    }
    return false;
}

// A child of parent other than old, and not a zombie; -1 when none
// appeared in time.
pid_t wait_for_new_child(pid_t parent, pid_t old, int timeout_ms)
{
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        for (pid_t c : children_of(parent)) {
            if (c != old)
                return c;
        }
        poll(nullptr, 0, 10);
    }
    return -1;
}

// The arguments a process runs with, from /proc/<pid>/cmdline.
std::vector<std::string> command_line(pid_t pid)
{
    std::string raw = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// A fresh empty folder under the test's scratch folder.
class Restart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(binary_path().empty()) << "TELSRVD_BINARY is not set";
        ASSERT_EQ(access(binary_path().c_str(), X_OK), 0) << binary_path();
        // Servers orphaned by a killed supervisor come to us to be reaped.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }

    // Starts the daemon in the foreground and waits for its threads.
    void start(const std::vector<std::string>& args)
    {
        err.clear();
        d = spawn_daemon(args);
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, DAEMON_START_MS)) << err;
        ASSERT_TRUE(wait_for_tasks(d.pid, DAEMON_THREADS, 60000)) << task_count(d.pid);
    }

    // Ends a daemon that must still run; it leaves with 0 on SIGTERM.
    void stop()
    {
        int status = 0;
        EXPECT_EQ(waitpid(d.pid, &status, WNOHANG), 0) << "ended on its own: " << err;
        ASSERT_EQ(kill(d.pid, SIGTERM), 0);
        ASSERT_TRUE(wait_for_exit(d.pid, status, 60000));
        guard.reaped(d.pid);
        EXPECT_TRUE(exited_with(status, 0)) << status;
        read_to_end(d.err_fd, err, 2000);
    }

    folder_lock dir_lock; // let go after the daemon stops
    process_guard guard;
    spawned d;
    std::string err;
};

} // namespace

// Takes about 10 s: each row waits out the supervisor's fixed 5 s pause
// before it starts the next server. The two rows take different paths to
// the binary (argument zero, /proc/self/exe), so both stay.
TEST_F(Restart, RespawnBringsAKilledServerBack)
{
    std::string dir = locked_fresh_dir(dir_lock, "restart_respawn");
    static const struct {
        const char* name;
        std::string argv0; // the children keep it
    } rows[] = {
        { "absolute argument zero", binary_path() },
        // Names nothing here nor in --dir: the children are executed
        // through /proc/self/exe.
        { "relative argument zero", "telsrvd" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        process_guard g;
        std::string text;
        spawned sup = spawn_daemon({ "--respawn", "--no-daemon", "--dir", dir }, r.argv0);
        ASSERT_GT(sup.pid, 0);
        g.pids.push_back(sup.pid);
        g.fds.push_back(sup.err_fd);

        // The supervisor says "Starting up" before it forks, and so does
        // every child it executes.
        ASSERT_TRUE(read_until(sup.err_fd, text, "Starting up\n", 2, DAEMON_START_MS)) << text;
        pid_t first = wait_for_new_child(sup.pid, -1, 60000);
        ASSERT_GT(first, 0);
        g.pids.push_back(first);
        ASSERT_TRUE(wait_for_tasks(first, DAEMON_THREADS, 60000)) << task_count(first);
        // Each child runs in the foreground once: no --respawn, a single
        // --no-daemon at the end.
        std::vector<std::string> want = { r.argv0, "--dir", dir, "--no-daemon" };
        EXPECT_EQ(command_line(first), want);
        EXPECT_EQ(link_target("/proc/" + std::to_string(first) + "/exe"), real_binary_path());

        ASSERT_EQ(kill(first, SIGKILL), 0);
        // The supervisor waits 5 s before the next child; a loaded machine
        // may take far longer to fork it.
        pid_t second = wait_for_new_child(sup.pid, first, 60000);
        ASSERT_GT(second, 0) << "no new server";
        g.pids.push_back(second);
        EXPECT_TRUE(read_until(sup.err_fd, text, "Starting up\n", 3, DAEMON_START_MS)) << text;
        EXPECT_TRUE(wait_for_tasks(second, DAEMON_THREADS, 60000)) << task_count(second);
        EXPECT_EQ(command_line(second), want);
        int status = 0;
        EXPECT_EQ(waitpid(sup.pid, &status, WNOHANG), 0) << "supervisor ended";

        // The supervisor goes first, so nothing is started behind our back;
        // its server is then ours to end.
        ASSERT_EQ(kill(sup.pid, SIGKILL), 0);
        ASSERT_TRUE(wait_for_exit(sup.pid, status, 10000));
        g.reaped(sup.pid);
        EXPECT_EQ(kill(second, SIGKILL), 0);
        EXPECT_TRUE(wait_for_exit(second, status, 10000));
        g.reaped(second);
        g.reaped(first);
        EXPECT_TRUE(children_of(getpid()).empty());
    }
}

TEST_F(Restart, RestartRecordIsRemovedWithoutALogLine)
{
    // The reason goes into the start notification only: the start writes
    // no log line for it, even with every category at its most verbose.
    static const struct {
        const char* name;
        const char* text;
        const char* reason; // must not show on standard error
    } rows[] = {
        { "planned reboot", "{\"reason\":\"reboot\"}", "reboot" },
        { "planned exit", "{\"reason\":\"exit\"}", "\"exit\"" },
        { "update", "{\"reason\":\"update\"}", "update" },
        { "crash with location", "{\"reason\":\"crash\",\"location\":\"TLS\"}", "crash" },
        { "empty file", "", "unknown" },
        { "not JSON", "reboot, then some", "reboot" },
        { "cut short", "{\"reason\":\"rebo", "rebo" },
        { "reason not a string", "{\"reason\":[1,{\"a\":2}],\"location\":7}", "reason" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string dir = locked_fresh_dir(dir_lock, "restart_record");
        std::string record = dir + "/reboot.txt";
        FILE* f = fopen(record.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(r.text, f);
        fclose(f);
        start({ "--no-daemon", "--dir", dir, "--log", "9" });
        EXPECT_TRUE(wait_for_removal(record, 60000));
        stop();
        EXPECT_EQ(err.rfind("Starting up\n", 0), 0u) << err;
        EXPECT_EQ(count_of(err, r.reason), 0) << err;
    }
}

TEST_F(Restart, ServerDirWithoutTrailingSlashStartsAndStaysInForeground)
{
    std::string dir = locked_fresh_dir(dir_lock, "restart_serverdir");
    static const struct {
        const char* name;
        std::string server_dir;
    } rows[] = {
        { "relative", "srv" },
        { "absolute", dir + "/srv" },
        { "with slash", dir + "/srv/" },
        { "empty", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        start({ "--dir", dir, "--serverdir", r.server_dir, "--no-daemon" });
        // Still the process we started: it neither detached nor forked.
        EXPECT_TRUE(children_of(d.pid).empty());
        EXPECT_EQ(link_target("/proc/" + std::to_string(d.pid) + "/cwd"), dir);
        stop();
        EXPECT_EQ(count_of(err, "Starting up\n"), 1) << err;
    }
}
