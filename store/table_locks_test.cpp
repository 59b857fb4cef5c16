// The table store asserts the control lock where callers rely on it: get,
// is_encrypted, count, first and read_row name themselves in "mutex.txt"
// when the lock is not held, and count and read_row when the server lock is.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/trace_mutex.h"
#include "store/row_file.h"
#include "store/table_search.h"
#include "store/table_test_util.h"
#include "store/table_walk.h"

namespace {

using std::string;

// The first line of each report in "mutex.txt", which is then removed.
std::vector<string> reports()
{
    std::ifstream in("mutex.txt");
    std::vector<string> out;
    for (string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("Must ", 0) == 0)
            out.push_back(line);
    }
    unlink("mutex.txt");
    return out;
}

TEST(TableLocks, OperationsNameTheirSites)
{
    // This file's tests run in a process of their own (one per test file),
    // so the locks may really lock from here on.
    mutex_threads_started();
    mutex_set_debug(ctrl_run_mutex, 1);
    mutex_set_debug(srv_run_mutex, 1);
    unlink("mutex.txt");
    table t;
    make_table(t, { "a" }, true);
    t.dir = S("locks");
    const str a = S("a"), v = S("");

    get(t, 1, a);
    is_encrypted(t, a);
    count(t, a, v);
    count_matching2(t, a, v, a, v);
    first(t);
    read_row(t, 1);
    EXPECT_EQ(reports(), (std::vector<string>{ "Must own: get 1", "Must own: is_encrypted 1",
                                               "Must own: count 1", "Must own: count 1",
                                               "Must own: first 1", "Must own: read_row 1" }));

    mutex_lock(ctrl_run_mutex, "TableLocks", 1);
    get(t, 1, a);
    count(t, a, v);
    read_row(t, 1);
    EXPECT_TRUE(reports().empty()) << "the control lock is all they want";
    mutex_lock(srv_run_mutex, "TableLocks", 2);
    count(t, a, v);
    read_row(t, 1);
    mutex_unlock(srv_run_mutex, "TableLocks", 3);
    mutex_unlock(ctrl_run_mutex, "TableLocks", 4);
    EXPECT_EQ(reports(), (std::vector<string>{ "Must not own: count 2", "Must not own: read_row 2" }));
    mutex_set_debug(ctrl_run_mutex, 0);
    mutex_set_debug(srv_run_mutex, 0);
}

} // namespace
