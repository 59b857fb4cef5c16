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
#include <random>
#include <string>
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

} // namespace
