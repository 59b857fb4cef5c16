// The daemon's start-up from the outside: its threads, its working
// directory, the pidfile and the restart report of "reboot.txt".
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the daemon as a child process and judges it by what can be seen from outside: /proc, its
// standard error, its files and its exit status. Tests in the foreground call start() and stop()
// as a pair, which share d, err and guard; the pidfile test launches its own processes, because
// there the launched process ends by itself. Members are destroyed in reverse order, so guard goes
// before dir_lock.
class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(binary_path().empty()) << "TELSRVD_BINARY is not set";
        ASSERT_EQ(access(binary_path().c_str(), X_OK), 0) << binary_path();
        // Orphaned descendants are re-parented to this test process instead of init. The pidfile
        // test needs that: waitpid works on children only, and the detached daemon's own parent
        // has ended by then.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }

    // Starts the daemon in the foreground, waits for its threads.
    void start(const std::vector<std::string>& args)
    {
        d = spawn_daemon(args);
        ASSERT_GT(d.pid, 0);
        // Handed to the guard before the next assertion can fail, so an early return from here
        // still leaves the process and its pipe with an owner.
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, DAEMON_START_MS)) << err;
        ASSERT_TRUE(wait_for_tasks(d.pid, DAEMON_THREADS, 60000)) << task_count(d.pid);
    }

    void stop()
    {
        int status = 0;
        // With WNOHANG, 0 means the child is still running. A daemon that had crashed earlier
        // would give its pid here, so its death isn't mistaken for a stop by SIGTERM.
        EXPECT_EQ(waitpid(d.pid, &status, WNOHANG), 0) << "ended on its own";
        ASSERT_EQ(kill(d.pid, SIGTERM), 0);
        // Bounds a stop that never comes: a sanitizer build's exit is slow.
        ASSERT_TRUE(wait_for_exit(d.pid, status, 60000));
        // Once waited for, the pid may be given to another process, so the guard must hear that
        // this one is gone.
        guard.reaped(d.pid);
        EXPECT_TRUE(exited_with(status, 0)) << status;
    }

    folder_lock dir_lock; // let go after the daemon stops
    process_guard guard;
    spawned d;
    std::string err;
};

} // namespace

TEST_F(Startup, ForegroundRunsItsThreadsUntilTerminated)
{
    std::string dir = locked_fresh_dir(dir_lock, "startup_threads");
    start({ "--no-daemon", "--dir", dir });
    // The threads wait rather than spin: none of them has used a second of
    // processor time by now. The main thread is left out: a first start
    // fills its tables (the authorities of the system's bundle) before the
    // threads exist.
    std::string tasks = "/proc/" + std::to_string(d.pid) + "/task";
    DIR* listing = opendir(tasks.c_str());
    ASSERT_NE(listing, nullptr);
    int threads = 0;
    while (dirent* entry = readdir(listing)) {
        // Skips "." and ".." and the main thread, whose thread id equals the process id.
        if (entry->d_name[0] == '.' || std::to_string(d.pid) == entry->d_name)
            continue;
        std::string stat = read_file(tasks + "/" + entry->d_name + "/stat");
        // The second field of stat is the thread's name in parentheses, which may itself hold
        // spaces or parentheses. Parsing therefore begins after the last ')': in "12 (a) b) S 1"
        // that leaves " S 1".
        size_t close_paren = stat.rfind(')');
        ASSERT_NE(close_paren, std::string::npos);
        char state = 0;
        int ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
        unsigned flags = 0;
        unsigned long minflt, cminflt, majflt, cmajflt, utime = 0, stime = 0;
        // Reads the state (field 3) up to stime (field 15), 13 values in all; a smaller result
        // means that the line did not have the expected form.
        ASSERT_EQ(sscanf(stat.c_str() + close_paren + 1,
                         " %c %d %d %d %d %d %u %lu %lu %lu %lu %lu %lu", &state, &ppid, &pgrp,
                         &session, &tty, &tpgid, &flags, &minflt, &cminflt, &majflt, &cmajflt,
                         &utime, &stime),
                  13);
        // Both times are in clock ticks, and _SC_CLK_TCK is the number of ticks in a second: at
        // 100, a sum of 99 passes and 100 fails.
        EXPECT_LT(utime + stime, static_cast<unsigned long>(sysconf(_SC_CLK_TCK))) << entry->d_name;
        threads++;
    }
    closedir(listing);
    EXPECT_EQ(threads, DAEMON_THREADS - 1);
    stop();
    // rfind at position 0 tests for a prefix, so nothing may be printed before this line.
    EXPECT_EQ(err.rfind("Starting up\n", 0), 0u) << err;
}

TEST_F(Startup, DirChangesWorkingDirectoryOrStaysWhenMissing)
{
    // The test's own working directory, which the daemon must still have when the one it is given
    // doesn't exist.
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    std::string dir = locked_fresh_dir(dir_lock, "startup_dir");
    static const struct {
        const char* name;
        bool exists;
    } rows[] = { { "existing", true }, { "missing", false } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string target = r.exists ? dir : dir + "/not-there";
        // Drops the previous run's output; its "Starting up" would otherwise still be in the
        // buffer that start() searches.
        err.clear();
        start({ "--dir", target, "--no-daemon" });
        EXPECT_EQ(link_target("/proc/" + std::to_string(d.pid) + "/cwd"), r.exists ? dir : here);
        stop();
    }
}

TEST_F(Startup, RestartReportIsReadAndRemoved)
{
    std::string dir = locked_fresh_dir(dir_lock, "startup_reboot");
    std::string reboot = dir + "/reboot.txt";
    FILE* f = fopen(reboot.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("{\"reason\":\"crash\",\"location\":\"TCP loop\"}", f);
    // Closing flushes the report to the file, so it is complete before the daemon starts.
    fclose(f);
    start({ "--no-daemon", "--dir", dir });
    // The main thread reads it once the other threads run.
    bool removed = false;
    // Looks every 10 ms for up to ten seconds; poll without descriptors is just a sleep. Only the
    // removal is observed here, not what the daemon makes of the text.
    for (int waited = 0; waited <= 10000 && !removed; waited += 10) {
        removed = access(reboot.c_str(), F_OK) != 0;
        if (!removed)
            poll(nullptr, 0, 10);
    }
    EXPECT_TRUE(removed);
    stop();
}

TEST_F(Startup, DetachedPidfileIsPrivateToWriteAndNeverFollowsALink)
{
    std::string dir = locked_fresh_dir(dir_lock, "startup_pidfile");
    std::string pidfile = dir + "/telsrvd.pid";
    std::string planted = dir + "/planted";
    std::string link = dir + "/link.pid";
    // The link dangles: its target is never created by the test, so a planted file found later can
    // only come from a write through the link.
    ASSERT_EQ(symlink(planted.c_str(), link.c_str()), 0);
    static const struct {
        const char* name;
        std::string path;
        bool written;
    } rows[] = { { "plain file", pidfile, true }, { "symbolic link", link, false } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A guard for each row, so the processes of one row are dealt with before the next begins.
        process_guard g;
        spawned p = spawn_daemon({ "--pidfile", r.path, "--dir", dir });
        ASSERT_GT(p.pid, 0);
        g.pids.push_back(p.pid);
        g.fds.push_back(p.err_fd);
        int status = 0;
        ASSERT_TRUE(wait_for_exit(p.pid, status, 10000));
        g.reaped(p.pid);
        // Without --no-daemon the launched process itself ends with 0, in the link row too, where
        // no pidfile may be written through the link.
        EXPECT_TRUE(exited_with(status, 0)) << status;
        // The detached child is ours (subreaper); find it to end it.
        std::vector<pid_t> children = children_of(getpid());
        for (pid_t c : children)
            g.pids.push_back(c);
        if (r.written) {
            struct stat st;
            ASSERT_EQ(stat(r.path.c_str(), &st), 0);
            // The mask drops the file type bits; 0644 lets others read the pid but only the owner
            // change it.
            EXPECT_EQ(st.st_mode & 0777, 0644u);
            std::string text = read_file(r.path);
            ASSERT_FALSE(text.empty());
            // Digits only, not even a newline, which also lets the text go straight into the /proc
            // path below.
            EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
            pid_t daemon = atoi(text.c_str());
            // Shows that the pid is that of a live process running the daemon's binary, not of the
            // launcher, which has been reaped.
            EXPECT_EQ(link_target("/proc/" + text + "/exe"), real_binary_path());
            ASSERT_EQ(kill(daemon, SIGTERM), 0);
            ASSERT_TRUE(wait_for_exit(daemon, status, 10000));
            g.reaped(daemon);
        } else {
            EXPECT_NE(access(planted.c_str(), F_OK), 0) << "written through the link";
        }
        // Lists the children afresh, so a daemon already reaped above isn't signalled again, while
        // one left by the link row is ended here.
        for (pid_t c : children_of(getpid())) {
            kill(c, SIGTERM);
            wait_for_exit(c, status, 10000);
            g.reaped(c);
        }
    }
}

TEST_F(Startup, KeyLogDestinationIsAnnouncedOrRefused)
{
    static const struct {
        const char* destination;
        const char* want; // on standard error after "Starting up"
    } rows[] = {
        { "127.0.0.1:9999", "TLS session secrets are exported to 127.0.0.1:9999" },
        { "[::1]:9999", "TLS session secrets are exported to [::1]:9999" },
        { "0.0.0.0:9999", "Cannot parse key logging destination 0.0.0.0:9999" },
        { "127.0.0.1", "Cannot parse key logging destination 127.0.0.1" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.destination);
        std::string dir = locked_fresh_dir(dir_lock, "startup_keylog");
        err.clear();
        start({ "--no-daemon", "--dir", dir, "--log", "1", "--key-log-address", r.destination });
        // The refused rows go through the same stop() as the accepted ones: a destination that
        // can't be parsed must leave the daemon running and able to end with 0.
        EXPECT_TRUE(read_until(d.err_fd, err, r.want, 1, 10000)) << err;
        stop();
    }
}
