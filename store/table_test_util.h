// Helpers for the table store's tests: readable values, id lists, and the
// check of every structural invariant of a table.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/resultset.h"
#include "core/test_util.h"
#include "store/table.h"
#include "store/value_index.h"

inline str S(const std::string& s) { return from_std(s); }

// Collects the ids in the order the set's iterator yields them. The iterator signals its end with
// a negative value, so an empty set gives an empty vector.
inline std::vector<int> ids_of(const resultset& set)
{
    std::vector<int> out;
    for (resultset_const_iterator it = resultset_begin_const(set); it.value >= 0;
         resultset_const_iterator_next(it))
        out.push_back(it.value);
    return out;
}

// A fresh memory-only table with these columns; names starting with "*"
// are indexed (the "*" is not part of the name).
inline void make_table(table& t, const std::vector<std::string>& columns, bool persist = false)
{
    table_init(t, persist);
    t.dir = S("t");
    for (const std::string& c : columns) {
        bool indexed = !c.empty() && c[0] == '*';
        add_column(t, S(indexed ? c.substr(1) : c), indexed, false);
    }
}

// Every invariant of the page structure, the columns and the value indexes.
// Failures name the broken rule.
inline void expect_table_invariants(const table& t)
{
    size_t columns = t.column_names.size();
    // These two are ASSERTs because the loops below index value_indexes by column number. With
    // unequal sizes they would read past the end, so the helper returns here. An ASSERT leaves
    // this helper but not the test that called it.
    ASSERT_EQ(t.columns.size(), columns);
    ASSERT_EQ(t.value_indexes.size(), columns);
    for (size_t i = 0; i < t.columns.size(); i++) {
        // The look-up is compared with the stored index, not with i: the array is sorted by name,
        // so a column's place in it need not be its number.
        EXPECT_EQ(column_index(t, t.columns[i].name), t.columns[i].index);
        // The comparison is strict, so it rules out duplicate names as well as wrong order.
        if (i > 0) {
            EXPECT_TRUE(less_than(t.columns[i - 1].name, t.columns[i].name)) << "column order";
        }
    }
    // Gathers the id of each row found in the pages; its size is the total that every value index
    // must reach at the end.
    std::vector<int> ids;
    for (size_t p = 0; p < t.pages.size(); p++) {
        const table_page_ref& ref = t.pages[p];
        const row_page& page = *ref.page;
        // The walks take the neighbouring array element as the neighbouring page, so numbers must
        // rise strictly. Gaps between them are allowed.
        if (p > 0) {
            EXPECT_LT(t.pages[p - 1].number, ref.number) << "page order";
        }
        // With 1024 slots, page 4 must start at id 4096, which puts row 5000 in slot 904.
        EXPECT_EQ(page.base, ref.number * ROW_PAGE_SLOTS);
        int used = 0;
        // Both start values lie outside the slot range, so the first used slot found sets first
        // once, while last follows each used slot.
        int first = ROW_PAGE_SLOTS;
        int last = -1;
        for (int s = 0; s < ROW_PAGE_SLOTS; s++) {
            if (page.rows[s] == nullptr)
                continue;
            used++;
            if (first == ROW_PAGE_SLOTS)
                first = s;
            last = s;
            if (static_cast<size_t>(page.rows[s]->count) != columns)
                ADD_FAILURE() << "row " << page.base + s << " has " << page.rows[s]->count
                              << " values for " << columns << " columns";
            ids.push_back(page.base + s);
        }
        // The walks read first_slot and last_slot of a page without asking whether it has rows, so
        // a page with none would make them return an id that names no row.
        ASSERT_GT(used, 0) << "an empty page stayed in the table";
        EXPECT_EQ(page.used, used);
        EXPECT_EQ(page.first_slot, first);
        EXPECT_EQ(page.last_slot, last);
        // The links of every slot, used or free.
        int below = -1;
        // Each slot is checked before below moves up to it, so a used slot links past itself. With
        // rows in slots 2 and 4, prev_slot is -1 for slots 0 to 2, 2 for slots 3 and 4, and 4 from
        // slot 5 on.
        for (int s = 0; s < ROW_PAGE_SLOTS; s++) {
            if (page.prev_slot[s] != below)
                ADD_FAILURE() << "prev_slot[" << s << "] of page " << ref.number << " is "
                              << page.prev_slot[s] << ", not " << below;
            if (page.rows[s] != nullptr)
                below = s;
        }
        // The mirror from the top: with the same two rows, next_slot is 2 for slots 0 and 1, 4 for
        // slots 2 and 3, and 1024 from slot 4 on.
        int above = ROW_PAGE_SLOTS;
        for (int s = ROW_PAGE_SLOTS - 1; s >= 0; s--) {
            if (page.next_slot[s] != above)
                ADD_FAILURE() << "next_slot[" << s << "] of page " << ref.number << " is "
                              << page.next_slot[s] << ", not " << above;
            if (page.rows[s] != nullptr)
                above = s;
        }
    }
    for (size_t k = 0; k < columns; k++) {
        const value_index* index = t.value_indexes[k];
        if (index == nullptr)
            continue;
        size_t filed = 0;
        for (const value_entry& entry : index->entries) {
            EXPECT_FALSE(resultset_empty(entry.ids)) << "empty entry in index " << k;
            EXPECT_EQ(entry.first_id, resultset_first(entry.ids)) << "first id in index " << k;
            // Comparing addresses demands that the hash leads to this very element. If two entries
            // held the same value, the look-up could return just one of them and the other would
            // fail here.
            EXPECT_EQ(index_find(*index, entry.value), &entry) << "the hash finds the entry";
            for (int id : ids_of(entry.ids)) {
                const table_row* row = find_row_record(t, id);
                // Must stop here, because the next step reads the row's values.
                ASSERT_NE(row, nullptr) << "index " << k << " holds missing row " << id;
                if (!equals(row->values[k], entry.value))
                    ADD_FAILURE() << "row " << id << " misfiled in index " << k;
                filed++;
            }
        }
        size_t taken = 0;
        for (uint64_t slot : index->slots)
            taken += slot != 0;
        EXPECT_EQ(taken, index->entries.size()) << "one slot per entry in index " << k;
        // Every filed id was shown to exist and to sit under its row's current value, and no value
        // has two entries. An equal total therefore means that no row is missing from the index.
        EXPECT_EQ(filed, ids.size()) << "index " << k << " does not file every row once";
    }
}
