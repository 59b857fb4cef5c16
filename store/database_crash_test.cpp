// A load killed (SIGKILL) at random points of its writes: the next load
// ends where an uninterrupted one does, and no account is lost. The load
// runs in a forked child; the parent loads the directory afterwards and
// compares what the tables hold, by content (row ids of rows created by
// the load may differ after a kill, and every write gives encrypted values
// a fresh IV, so files are not compared).
#include "store/database_load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/settings.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"
#include "store/database_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

using namespace database_test;

namespace {

// What the tables of the fixture hold, one text per row, sorted.
std::vector<std::string> snapshot()
{
    std::vector<std::string> rows;
    for (table* t : { &domains, &domain_alias, &users, &user_alias, &extensions, &adrbook, &mohs }) {
        resultset ids = all_rows(*t);
        for (resultset_iterator it = resultset_begin(ids); it.value >= 0; resultset_iterator_next(it)) {
            std::string text = to_std(t->dir) + ":";
            // Ids of the configuration rows are the fixture's; those the
            // load creates (address book) are compared without theirs.
            if (t != &adrbook)
                text += std::to_string(it.value) + ":";
            for (const table_column_ref& c : t->columns) {
                str value = get(*t, it.value, c.name);
                if (!string_is_empty(value))
                    text += to_std(c.name) + "=" + to_std(value) + ";";
            }
            rows.push_back(text);
        }
    }
    rows.push_back("version=" + to_std(ctrl_read_registry(SETTING_VERSION)));
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The load in a child, killed after delay_us (never when negative).
void load_in_child(const std::string& dir, long delay_us)
{
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(2);
        load_database();
        _exit(0);
    }
    int status = 0;
    if (delay_us >= 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        kill(pid, SIGKILL);
    }
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
}

// A copy of the one-domain fixture whose first load writes a lot: version
// 2.0.3 copies every SIP password into the web password, the domain's
// address book is made, and the version is stamped.
std::string prepared(const std::string& name)
{
    std::string dir = copy_fixture("one-domain", name);
    put_setting(dir, "version", "2.0.3");
    return dir;
}

std::vector<std::string> load_here(const std::string& dir)
{
    in_directory here(dir);
    forget_record_tables();
    load_database();
    return snapshot();
}

TEST(DatabaseCrash, NextLoadAfterAKillEndsLikeAnUninterruptedOne)
{
    std::string reference_dir = prepared("crash_reference");
    auto started = std::chrono::steady_clock::now();
    load_in_child(reference_dir, -1);
    long load_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    std::vector<std::string> reference = load_here(reference_dir);
    ASSERT_EQ(std::count_if(reference.begin(), reference.end(),
                            [](const std::string& r) { return r.rfind("users:", 0) == 0; }),
              100);
    ASSERT_NE(std::find(reference.begin(), reference.end(), "version=5.1.0"), reference.end());

    unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> when(0, load_us);
    for (int round = 0; round < 6; round++) {
        long delay = when(random);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " + std::to_string(delay) + " us");
        std::string dir = prepared("crash_" + std::to_string(round));
        load_in_child(dir, delay);
        EXPECT_EQ(load_here(dir), reference);
    }
}

// The one-domain copy grown to `count` extensions of an older release (no
// "bob" yet, no address book): the first load rewrites every extension and
// makes every entry, all in the start's batch.
std::string grown(const std::string& name, int count)
{
    std::string dir = prepared(name);
    auto put = [&](const std::string& table, int id, const std::string& body) {
        std::ofstream(dir + "/" + table + "/" + std::to_string(id) + ".xml", std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<row>" << body << "</row>";
    };
    for (int id = 101; id <= count; id++) {
        std::string n = std::to_string(id), name = std::to_string(1000 + id);
        put("users", id, "<alias>" + n + "</alias><domain>1</domain><id>" + n + "</id><type>extensions</type>");
        put("user_alias", id, "<display>" + name + "</display><domain>1</domain><name>" + name +
                                  "</name><type>acc</type><user>" + n + "</user>");
        put("extensions", id, "<display_name>Extension " + name + "</display_name><first_name>Phone</first_name>");
    }
    for (const char* table : { "users", "user_alias", "extensions" })
        std::ofstream(dir + "/" + table + "/index.txt") << count + 1;
    return dir;
}

// The load in a child, killed once the rows' directories have seen `events`
// creations and renames (the batch's temporaries, then their names). True
// when the kill came before the load ended.
bool load_killed_after(const std::string& dir, int events)
{
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    for (const char* table : { "/extensions", "/adrbook" }) {
        std::filesystem::create_directories(dir + table);
        inotify_add_watch(watch, (dir + table).c_str(), IN_CREATE | IN_MOVED_TO);
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(2);
        load_database();
        _exit(0);
    }
    int seen = 0, status = 0;
    alignas(inotify_event) char buffer[1 << 16];
    while (seen < events && waitpid(pid, &status, WNOHANG) == 0) {
        pollfd p{ watch, POLLIN, 0 };
        if (poll(&p, 1, 20) <= 0)
            continue;
        for (ssize_t n = read(watch, buffer, sizeof buffer), at = 0; n > 0 && at < n;) {
            auto* e = reinterpret_cast<inotify_event*>(buffer + at);
            seen++;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    bool killed = kill(pid, SIGKILL) == 0;
    waitpid(pid, &status, 0);
    close(watch);
    return killed && WIFSIGNALED(status);
}

bool stale_temporary_in(const std::string& dir)
{
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".tmp") != std::string::npos)
            return true;
    return false;
}

TEST(DatabaseCrash, FirstStartOfManyAccountsKilledInItsBatchLoadsEveryAccount)
{
    const int count = 2000;
    std::vector<std::string> reference = load_here(grown("batch_reference", count));
    ASSERT_EQ(std::count_if(reference.begin(), reference.end(),
                            [](const std::string& r) { return r.rfind("users:", 0) == 0; }),
              count);
    ASSERT_EQ(std::count_if(reference.begin(), reference.end(),
                            [](const std::string& r) { return r.rfind("adrbook:", 0) == 0; }),
              count);
    // Two tables of `count` rows: each row's temporary, then its rename.
    int hit = 0;
    for (int events : { 1, count / 2, count + count / 2, 3 * count, 4 * count - 10 }) {
        SCOPED_TRACE("killed after " + std::to_string(events) + " file events");
        std::string dir = grown("batch_" + std::to_string(events), count);
        hit += load_killed_after(dir, events) ? 1 : 0;
        EXPECT_EQ(load_here(dir), reference);
        EXPECT_FALSE(stale_temporary_in(dir));
    }
    // A kill that came too late proves nothing; most must land inside.
    EXPECT_GE(hit, 3);
}

} // namespace
