// The writer thread of the call-record tables: the same changes made to a
// table written at once and to one written behind leave the same files,
// byte for byte, and while its writes are still queued the table reads
// back every row as it was last written (the row cache moves, so each read
// loads the row from the queue).
#include "store/paged_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runtime/log_test_util.h"
#include "runtime/trace_mutex.h"
#include "store/paged_test_util.h"
#include "store/row_file.h"

using namespace paged_test;

namespace {

// Every file under dir, by its path below dir, with its bytes.
std::map<string, string> tree_of(const string& dir)
{
    std::map<string, string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[fs::relative(e.path(), dir).string()] = file_bytes(e.path().string());
    return files;
}

class PagedWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        store_failover = { nullptr, nullptr };
        mutex_threads_started();
        paged_writer_start();
    }
    void TearDown() override
    {
        paged_writer_hold(false);
        paged_writer_drain();
    }
};

TEST_F(PagedWriter, WrittenBehindLeavesTheFilesOfWritesAtOnce)
{
    const std::vector<string> columns = { "*u", "*cid", "f", "t", "e" };
    for (unsigned seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        paged_table now, behind;
        open_table(now, "now", columns);
        open_table(behind, "behind", columns);
        behind.write_behind = true;
        std::mt19937 random(seed);
        std::map<int, std::map<string, string>> shadow;
        // Odd seeds hold the writer throughout: every read below is served
        // from the queue. Even ones let it run alongside.
        paged_writer_hold(seed % 2 == 1);
        for (int step = 0; step < 400; step++) {
            int what = static_cast<int>(random() % 10);
            if (what < 4 || shadow.empty()) {
                int a = paged_create_row(now, false);
                int b = paged_create_row(behind, false);
                ASSERT_EQ(a, b);
                for (const string& c : columns) {
                    string name = c[0] == '*' ? c.substr(1) : c;
                    string value = name + std::to_string(random() % 50);
                    paged_set(now, a, S(name), S(value), false);
                    paged_set(behind, b, S(name), S(value), false);
                    shadow[a][name] = value;
                }
                paged_write_row(now, a);
                paged_write_row(behind, b);
            } else if (what < 8) {
                auto it = shadow.begin();
                std::advance(it, static_cast<long>(random() % shadow.size()));
                const string name = what < 6 ? "e" : "u";
                string value = what == 7 ? "" : name + std::to_string(random() % 50);
                paged_set(now, it->first, S(name), S(value), true);
                paged_set(behind, it->first, S(name), S(value), true);
                it->second[name] = value;
            } else {
                // Deleting the lowest rows empties whole blocks too.
                auto it = what == 8 ? shadow.begin() : std::prev(shadow.end());
                paged_delete_row(now, it->first);
                paged_delete_row(behind, it->first);
                shadow.erase(it);
            }
            if (step % 40 != 39)
                continue;
            for (const auto& [id, values] : shadow)
                for (const auto& [name, value] : values) {
                    ASSERT_EQ(to_std(paged_get(behind, id, S(name))), value) << "row " << id << " " << name;
                }
        }
        paged_writer_hold(false);
        ASSERT_TRUE(paged_writer_drain());
        std::map<string, string> a = tree_of("now"), b = tree_of("behind");
        EXPECT_EQ(a.size(), b.size());
        for (const auto& [path, bytes] : a) {
            auto found = b.find(path);
            ASSERT_NE(found, b.end()) << path;
            EXPECT_EQ(hex_of(found->second), hex_of(bytes)) << path;
        }
        // A start on the written-behind folder finds the same rows.
        paged_table again;
        open_table(again, "behind", columns, false);
        EXPECT_EQ(paged_row_count(again), static_cast<int>(shadow.size()));
        for (const auto& [id, values] : shadow)
            for (const auto& [name, value] : values) {
                ASSERT_EQ(to_std(paged_get(again, id, S(name))), value) << "row " << id << " " << name;
            }
    }
}

TEST_F(PagedWriter, TablesNotMarkedAreWrittenAtOnce)
{
    paged_table t;
    open_table(t, "plain", { "*u", "f" });
    paged_writer_hold(true);
    int id = paged_create_row(t, false);
    paged_set(t, id, S("f"), S("x"), true);
    // Nothing waits for the held writer.
    EXPECT_NE(file_bytes("plain/" + std::to_string(id) + ".xml").find('x'), string::npos);
    paged_delete_row(t, id);
    EXPECT_FALSE(fs::exists("plain/" + std::to_string(id) + ".xml"));
}

} // namespace
