// The database load of the built daemon: the one-domain fixture as later
// tests use it, and the corruption test over fixtures whose mailbox PINs
// openssl enciphered under another key.
#include <gtest/gtest.h>

#include "core/shell_test_util.h"
#include "tests/daemon_util.h"

#include <csignal>
#include <string>
#include <sys/prctl.h>
#include <vector>

namespace {

const char corrupt_line[] =
    "Database seems to be corrupt. Run PBX with option --ignore-corrupt to proceed anyway\n";

std::string copy_one_domain(folder_lock& lock, const std::string& name)
{
    std::string dir = locked_fresh_dir(lock, name);
    EXPECT_TRUE(run_ok("cp -r '" + source_path("tests/fixtures/one-domain") + "/.' '" + dir + "'"));
    return dir;
}

// A variant of the fixture: count extensions, the first bad of them with a
// PIN that does not read back as UTF-8.
std::string damaged_fixture(folder_lock& lock, const std::string& name, int count, int bad)
{
    std::string dir = locked_fresh_dir(lock, name);
    EXPECT_TRUE(run_ok("'" + source_path("tests/fixtures/one-domain/make_fixture.py") + "' '" + dir +
                       "' " + std::to_string(count) + " " + std::to_string(bad)));
    return dir;
}

void put_setting(const std::string& dir, const std::string& name, const std::string& value)
{
    std::string path = dir + "/pbx.xml";
    std::string text = read_file(path);
    text.insert(text.find("</pbx-config>"), "<" + name + ">" + value + "</" + name + ">\n");
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
}

class DatabaseLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(binary_path().empty()) << "TELSRVD_BINARY is not set";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        if (!have_openssl())
            GTEST_SKIP() << "openssl is not installed";
    }

    void start(const std::string& dir, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = { "--no-daemon", "--dir", dir };
        args.insert(args.end(), extra.begin(), extra.end());
        d = spawn_daemon_capturing(args);
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        guard.fds.push_back(d.out_fd);
    }

    // Reads standard error (a full pipe would stop the daemon) until done()
    // or the time runs out.
    template <class F>
    bool drain_until(F done, int timeout_ms)
    {
        for (int waited = 0; waited <= timeout_ms; waited += 20) {
            if (done())
                return true;
            read_until(d.err_fd, log, "\x01", 1, 20);
        }
        return false;
    }

    // The load went through: the threads run, nothing was printed.
    void expect_running()
    {
        ASSERT_TRUE(drain_until([&] { return task_count(d.pid) == DAEMON_THREADS; }, 30000)) << log;
        int status = 0;
        ASSERT_EQ(kill(d.pid, SIGTERM), 0);
        ASSERT_TRUE(drain_until([&] { return wait_for_exit(d.pid, status, 0); }, 10000));
        guard.reaped(d.pid);
        EXPECT_TRUE(exited_with(status, 0)) << status;
        std::string out;
        read_to_end(d.out_fd, out, 2000);
        EXPECT_EQ(out, "");
    }

    void expect_refused()
    {
        int status = 0;
        ASSERT_TRUE(drain_until([&] { return wait_for_exit(d.pid, status, 0); }, 30000)) << log;
        guard.reaped(d.pid);
        EXPECT_TRUE(exited_with(status, 1)) << status;
        std::string out;
        read_to_end(d.out_fd, out, 2000);
        EXPECT_EQ(out, corrupt_line);
    }

    folder_lock dir_lock; // let go after the daemon stops
    process_guard guard;
    spawned d;
    std::string log;
};

TEST_F(DatabaseLoad, OneDomainFixtureLoadsItsHundredExtensionsAndStaysUp)
{
    std::string dir = copy_one_domain(dir_lock, "database_one_domain");
    put_setting(dir, "log_event_general", "9");
    start(dir);
    expect_running();
    EXPECT_NE(log.find("Read table extensions (100 entries)"), std::string::npos) << log;
    EXPECT_NE(log.find("Read table users (100 entries)"), std::string::npos);
}

TEST_F(DatabaseLoad, CorruptionTestByTheShareOfUnreadablePins)
{
    const struct {
        int count, bad;
        bool refused;
    } cases[] = { { 2, 1, false }, { 3, 2, true }, { 200, 101, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bad) + " of " + std::to_string(c.count));
        std::string dir = damaged_fixture(dir_lock, "database_damaged", c.count, c.bad);
        log.clear();
        start(dir);
        if (c.refused)
            expect_refused();
        else
            expect_running();
    }
}

TEST_F(DatabaseLoad, IgnoreCorruptLoadsADamagedDatabase)
{
    std::string dir = damaged_fixture(dir_lock, "database_ignored", 3, 3);
    start(dir, { "--ignore-corrupt" });
    expect_running();
}

} // namespace
