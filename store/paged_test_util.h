// Helpers for the tests of disk-resident tables: tables in fresh
// directories, file bytes, and dumps of ids, values and indexes that
// compare readably.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/resultset.h"
#include "core/test_util.h"
#include "store/paged_index.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "runtime/log.h"

namespace paged_test {

namespace fs = std::filesystem;
using std::string;

inline str S(const string& s) { return from_std(s); }

inline void put_file(const string& path, const string& content)
{
    if (fs::path(path).has_parent_path())
        fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline string file_bytes(const string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline string hex_of(const string& bytes) { return to_hex(bytes); }

// clear_log, after a line of its own: the log folds a line that repeats
// the last one, also across clear_log.
inline void fresh_log()
{
    static int round = 0;
    log_add_message_global(LOG_GENERAL, 0, 0, S("test round " + std::to_string(++round)), empty_str);
    clear_log();
}

// Columns as names, "*" in front for an indexed one.
inline void declare(paged_table& t, const std::vector<string>& columns)
{
    paged_table_init(t);
    for (const string& c : columns) {
        bool indexed = !c.empty() && c[0] == '*';
        paged_add_column(t, S(indexed ? c.substr(1) : c), indexed);
    }
}

// Declared and opened on dir, which is emptied first when fresh.
inline void open_table(paged_table& t, const string& dir, const std::vector<string>& columns,
                       bool fresh = true)
{
    if (fresh)
        fs::remove_all(dir);
    declare(t, columns);
    read_index(t, S(dir));
}

inline std::vector<int> ids_in(const resultset& set)
{
    std::vector<int> out;
    for (resultset_const_iterator it = resultset_begin_const(set); it.value >= 0;
         resultset_const_iterator_next(it))
        out.push_back(it.value);
    return out;
}

// Per indexed column: row id -> value, read from value_rows (not row_values),
// so that it shows what a search finds.
inline std::map<string, std::map<int, string>> index_dump(const paged_table& t)
{
    std::map<string, std::map<int, string>> out;
    for (const auto& vi : t.value_indexes) {
        auto& column = out[to_std(vi.second.column_name)];
        for (const paged_value_entry* e : paged_values_in_order(vi.second)) {
            string value = to_std(paged_entry_value(vi.second, *e));
            for (int id : ids_in(paged_entry_rows(vi.second, *e)))
                column[id] = value;
        }
    }
    return out;
}

inline std::map<string, string> row_map(paged_table& t, int id)
{
    std::map<str, str> row;
    paged_get_row(t, id, row);
    std::map<string, string> out;
    for (const auto& v : row)
        out[to_std(v.first)] = to_std(v.second);
    return out;
}

// Every column of every row: what paged_get gives.
inline std::map<int, std::map<string, string>> rows_dump(paged_table& t)
{
    std::map<int, std::map<string, string>> out;
    for (int id : ids_in(paged_row_ids(t))) {
        auto& row = out[id];
        for (const auto& c : t.columns)
            row[to_std(c.first)] = to_std(paged_get(t, id, c.first));
    }
    return out;
}

// Row by row, so that a failure names the rows that differ.
template <class K, class V>
void expect_same_maps(const std::map<K, V>& got, const std::map<K, V>& want, const char* what)
{
    int shown = 0;
    for (const auto& w : want) {
        auto g = got.find(w.first);
        if (g == got.end())
            ADD_FAILURE() << what << ": " << testing::PrintToString(w.first) << " is missing";
        else if (!(g->second == w.second))
            ADD_FAILURE() << what << ": " << testing::PrintToString(w.first) << " is "
                          << testing::PrintToString(g->second) << ", not "
                          << testing::PrintToString(w.second);
        else
            continue;
        if (++shown == 10)
            return;
    }
    for (const auto& g : got)
        if (want.count(g.first) == 0 && shown++ < 10)
            ADD_FAILURE() << what << ": " << testing::PrintToString(g.first) << " should not be there";
}

// The invariants of the record: every row is filed exactly once in every
// index, row_values and value_rows agree, no value keeps an empty set, and
// each block counts its rows.
inline void expect_paged_invariants(const paged_table& t)
{
    std::vector<int> ids = ids_in(t.id_set);
    std::map<int32_t, uint32_t> per_block;
    for (int id : ids)
        per_block[paged_block_of(id)]++;
    for (const auto& b : t.blocks) {
        uint32_t want = per_block.count(b.first) ? per_block[b.first] : 0;
        EXPECT_EQ(b.second.rows_in_block, want) << "rows_in_block of block " << b.first;
    }
    for (const auto& pb : per_block)
        EXPECT_EQ(t.blocks.count(pb.first), 1u) << "block " << pb.first << " has rows but no record";
    for (const auto& vi : t.value_indexes) {
        const paged_value_index& index = vi.second;
        size_t filed = 0;
        for (const paged_value_entry* e : paged_values_in_order(index)) {
            EXPECT_GT(e->count, 0);
            EXPECT_EQ(paged_value_find(index, paged_entry_value(index, *e)), e);
            std::vector<int> rows = ids_in(paged_entry_rows(index, *e));
            EXPECT_EQ(static_cast<int>(rows.size()), e->count);
            for (int id : rows) {
                EXPECT_TRUE(resultset_contains(t.id_set, id))
                    << "index " << to_std(index.column_name) << " files missing row " << id;
                EXPECT_EQ(paged_row_entry(index, id), e) << "row_values of row " << id;
                filed++;
            }
        }
        EXPECT_EQ(filed, ids.size()) << "index " << to_std(index.column_name)
                                     << " does not file every row once";
    }
}

} // namespace paged_test
