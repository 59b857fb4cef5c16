// Tests of the value indexes of disk-resident tables against a model: rows
// filed, moved and removed at random, so that values pass through every
// form (rows in the entry, a sorted list, a resultset, and back), freed
// values are reused and the arena is compacted.
#include "store/paged_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/paged_test_util.h"

using namespace paged_test;

namespace {

using model = std::map<string, std::set<int>>;

void expect_matches(const paged_value_index& index, const model& want,
                    const std::map<int, string>& row_of)
{
    ASSERT_EQ(paged_value_count(index), static_cast<int>(want.size()));
    std::vector<int32_t> ids;
    for (const auto& [value, rows] : want) {
        const paged_value_entry* e = paged_value_find(index, S(value));
        ASSERT_NE(e, nullptr) << value.substr(0, 20);
        EXPECT_EQ(e->count, static_cast<int>(rows.size()));
        EXPECT_EQ(paged_entry_first(index, *e), *rows.begin());
        paged_entry_ids(index, *e, ids);
        EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), std::vector<int>(rows.begin(), rows.end()));
        EXPECT_EQ(ids_in(paged_entry_rows(index, *e)), std::vector<int>(rows.begin(), rows.end()));
        EXPECT_EQ(to_std(paged_entry_value(index, *e)), value);
        // Membership of a row it holds, of its neighbours and of row 0.
        int some = *rows.begin();
        EXPECT_TRUE(paged_entry_contains(index, *e, some));
        EXPECT_EQ(paged_entry_contains(index, *e, some + 1), rows.count(some + 1) != 0);
        EXPECT_FALSE(paged_entry_contains(index, *e, 0));
        EXPECT_EQ(e->form == PAGED_ROWS_INLINE, rows.size() <= 2) << "form of " << rows.size();
    }
    for (const auto& [id, value] : row_of) {
        const paged_value_entry* e = paged_row_entry(index, id);
        ASSERT_NE(e, nullptr) << "row " << id;
        EXPECT_EQ(to_std(paged_entry_value(index, *e)), value);
    }
    std::vector<const paged_value_entry*> ordered = paged_values_in_order(index);
    ASSERT_EQ(ordered.size(), want.size());
    size_t i = 0;
    for (const auto& w : want)
        EXPECT_EQ(to_std(paged_entry_value(index, *ordered[i++])), w.first) << "byte order";
}

TEST(PagedValues, RowsKeepTheirValuesThroughEveryForm)
{
    std::mt19937 rng(5);
    paged_value_index index;
    model want;
    std::map<int, string> row_of;
    // A few values that collect thousands of rows, many that hold one or
    // two, and long ones whose removal leaves the arena to compact.
    auto pick = [&]() -> string {
        uint32_t r = rng() % 100;
        if (r < 45)
            return r < 38 ? "big" : "big2";
        if (r < 55)
            return string(1 + rng() % 3, static_cast<char>('\0' + rng() % 2)); // "\0", "\1\1" ...
        if (r < 70)
            return "long" + std::to_string(rng()) + string(3000, 'x');
        return "v" + std::to_string(rng() % 3000);
    };
    auto file = [&](int id, const string& value) {
        auto old = row_of.find(id);
        if (old != row_of.end()) {
            want[old->second].erase(id);
            if (want[old->second].empty())
                want.erase(old->second);
        }
        paged_index_file(index, id, S(value));
        want[value].insert(id);
        row_of[id] = value;
    };
    auto remove = [&](int id) {
        auto old = row_of.find(id);
        paged_index_remove_row(index, id);
        if (old == row_of.end())
            return;
        want[old->second].erase(id);
        if (want[old->second].empty())
            want.erase(old->second);
        row_of.erase(old);
    };
    // Grow: 12,000 rows, the two big values past a list's size.
    for (int id = 1; id <= 12000; id++)
        file(id, pick());
    expect_matches(index, want, row_of);
    bool grew = false;
    for (const auto& w : want)
        grew = grew || w.second.size() > static_cast<size_t>(PAGED_LIST_MAX);
    EXPECT_TRUE(grew) << "a value passed " << PAGED_LIST_MAX << " rows";
    // Churn: move and remove rows, and shrink the big values again.
    for (int step = 0; step < 30000; step++) {
        int id = 1 + static_cast<int>(rng() % 12000);
        if (rng() % 3 == 0)
            remove(id);
        else
            file(id, step > 20000 ? "v" + std::to_string(rng() % 3000) : pick());
        if (step % 10000 == 9999)
            expect_matches(index, want, row_of);
    }
    for (int id = 1; id <= 12000; id += 2)
        remove(id);
    expect_matches(index, want, row_of);
    size_t live_bytes = 0;
    for (const auto& w : want)
        live_bytes += w.first.size();
    // Freed values are compacted away once they pass 1 MiB and half the arena.
    EXPECT_LE(index.value_rows.arena_bytes, 2 * live_bytes + (2u << 20));
    EXPECT_GT(index.value_rows.arena_garbage + live_bytes, 0u);
    paged_index_remove_row(index, 0);
    paged_index_remove_row(index, 99999);
    paged_index_file(index, 0, S("zero"));
    EXPECT_EQ(paged_value_find(index, S("zero")), nullptr) << "row 0 is never filed";
    for (int id = 2; id <= 12000; id += 2)
        remove(id);
    EXPECT_EQ(paged_value_count(index), 0);
    EXPECT_TRUE(index.row_values.chunks.empty());
}

} // namespace
