// Tests of the in-memory table: random steps against a plain model with
// every invariant checked after each, and the edge cases of ids, pages,
// slot links, columns, dirty flags and the missing-row line.
#include "store/table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runtime/log_test_util.h"
#include "store/table_row_map.h"
#include "store/table_search.h"
#include "store/table_test_util.h"
#include "store/table_walk.h"

namespace {

using std::string;

// The table as the rules describe it, in standard containers.
struct model {
    std::vector<string> columns; // by index
    std::set<string> indexed;
    // Each row holds one value per entry of columns, in the same order. The map's ascending keys
    // are the order a walk of the table has to give.
    std::map<int, std::vector<string>> rows;
    // Has an entry for exactly the ids in rows. expect_same reads it with at(), which throws when
    // one is missing.
    std::map<int, bool> dirty;
    // Wider than a row id, like the table's own counter, which can stand one past the largest int.
    int64_t next_id = 1;
    bool auto_create = true;

    int column(const string& name) const
    {
        for (size_t i = 0; i < columns.size(); i++)
            if (columns[i] == name)
                return static_cast<int>(i);
        return -1;
    }
    // Ids below 1 and unknown columns are ignored. A missing row is created only with auto_create,
    // and next_id then moves past it if needed: writing row 9 at next_id 1 gives 10, while writing
    // row 2 at next_id 5 leaves 5.
    void set(int id, const string& name, const string& value)
    {
        int k = column(name);
        if (id < 1 || k < 0)
            return;
        auto row = rows.find(id);
        if (row != rows.end()) {
            // The comparison has to come before the assignment. An equal value leaves the flag as
            // it was, so a dirty row stays dirty.
            if (row->second[static_cast<size_t>(k)] != value)
                dirty[id] = true;
            row->second[static_cast<size_t>(k)] = value;
            return;
        }
        if (!auto_create)
            return;
        if (id >= next_id)
            next_id = id + 1;
        rows[id] = std::vector<string>(columns.size());
        rows[id][static_cast<size_t>(k)] = value;
        // A row created by writing "" is clean, since it holds nothing but empty values.
        dirty[id] = !value.empty();
    }
    // Steps over ids already in use: with rows 1 to 3 and next_id 2 it returns 4 and leaves
    // next_id at 5.
    int create(bool write)
    {
        while (rows.count(static_cast<int>(next_id)))
            next_id++;
        int id = static_cast<int>(next_id++);
        rows[id] = std::vector<string>(columns.size());
        dirty[id] = write;
        return id;
    }
    // next_id stays as it is, so a deleted id is not handed out again. Erasing an id that has no
    // row does nothing.
    void erase(int id)
    {
        rows.erase(id);
        dirty.erase(id);
    }
};

// "name" and "Name" differ only in case, and "a" is the start of "ab", so a lookup that folds case
// or compares a prefix would mix up columns.
const char* const column_pool[] = { "b", "a", "name", "Name", "ab", "domain" };
const string value_pool[] = { "", "a", "A", "b", string("\0", 1), "\xff", "a b", "a\0b" };

int pick_id(std::mt19937& rng)
{
    switch (rng() % 5) {
    case 0:
        // 1020 to 1029 lies on both sides of the step from 1023, the last id of page 0, to 1024,
        // the first of page 1.
        return 1020 + static_cast<int>(rng() % 10); // around the first page's end
    case 1:
        // 2040 to 2051 does the same for the second boundary, between 2047 and 2048.
        return 2040 + static_cast<int>(rng() % 12);
    case 2:
        return static_cast<int>(rng() % 3) - 1; // 0 and below name no row
    default:
        // Two of the five draws land here. The range is small so that steps often meet a row that
        // an earlier step wrote or deleted.
        return 1 + static_cast<int>(rng() % 40);
    }
}

// Compares the whole table with the model. An ASSERT here leaves only this function, so the caller
// has to look for failures itself.
void expect_same(const table& t, const model& m)
{
    expect_table_invariants(t);
    ASSERT_EQ(column_count(t), static_cast<int>(m.columns.size()));
    EXPECT_EQ(t.next_id, m.next_id);
    EXPECT_EQ(row_count(t), static_cast<int>(m.rows.size()));
    std::vector<int> walked;
    // The walk ends at 0, which is never a row id.
    for (int id = first(t); id != 0; id = next_row(t, id))
        walked.push_back(id);
    std::vector<int> want;
    for (const auto& r : m.rows)
        want.push_back(r.first);
    // This has to hold before the loop below, which dereferences the record of each row the model
    // knows.
    ASSERT_EQ(walked, want);
    for (const auto& [id, values] : m.rows) {
        for (size_t k = 0; k < values.size(); k++)
            if (to_std(get(t, id, S(m.columns[k]))) != values[k])
                ADD_FAILURE() << "row " << id << " column " << m.columns[k];
        EXPECT_EQ(find_row_record(t, id)->dirty, m.dirty.at(id)) << "dirty of row " << id;
    }
}

// One random step applied to both; its name for the failure report.
string random_step(std::mt19937& rng, table& t, model& m)
{
    const string& value = value_pool[rng() % (sizeof value_pool / sizeof value_pool[0])];
    string name = column_pool[rng() % (sizeof column_pool / sizeof column_pool[0])];
    // About one step in eight uses a name that is no column, which both sides have to ignore.
    if (rng() % 8 == 0)
        name = "unknown";
    int id = pick_id(rng);
    // create_row takes three of the sixteen draws, plain set takes seven, and the other steps one
    // each.
    switch (rng() % 16) {
    case 0:
    case 1:
    case 2: {
        bool write = rng() % 2 == 0;
        int got = create_row(t, write);
        EXPECT_EQ(got, m.create(write));
        return "create_row";
    }
    case 3: {
        string added = column_pool[rng() % (sizeof column_pool / sizeof column_pool[0])];
        bool indexed = rng() % 2 == 0;
        // The last flag, encryption, is not part of the model: values must read back the same with
        // it on or off.
        add_column(t, S(added), indexed, rng() % 2 == 0);
        // A name that is already a column keeps its place and its values. Only a new one gives the
        // existing rows another empty value.
        if (m.column(added) < 0) {
            m.columns.push_back(added);
            for (auto& r : m.rows)
                r.second.emplace_back();
        }
        if (indexed)
            m.indexed.insert(added);
        else
            m.indexed.erase(added);
        return "add_column " + added;
    }
    case 4: {
        std::map<str, str> values;
        std::map<string, string> plain;
        for (int n = static_cast<int>(rng() % 4); n > 0; n--) {
            // The 6 here and the 8 below are the sizes of the two pools written out, so they must
            // change with them.
            string c = rng() % 4 == 0 ? "unknown_col" : column_pool[rng() % 6];
            const string& v = value_pool[rng() % 8];
            values[S(c)] = S(v);
            plain[c] = v;
        }
        bool mark = rng() % 2 == 0;
        set_row(t, id, values, mark);
        // This must run before the values are applied, because m.set may create the row. In the
        // model the mark counts only for a row that was already there: a missing row given only
        // empty values ends up clean even with mark set.
        if (mark && m.rows.count(id))
            m.dirty[id] = true;
        for (const auto& [c, v] : plain)
            m.set(id, c, v);
        return "set_row " + std::to_string(id);
    }
    case 5:
        delete_row(t, id);
        m.erase(id);
        return "delete_row " + std::to_string(id);
    case 6: {
        delete_rows(t, S(name), S(value));
        int k = m.column(name);
        if (k >= 0) {
            // The ids are collected first, since erasing from the map inside the loop over it
            // would invalidate the loop's iterator.
            std::vector<int> gone;
            for (const auto& r : m.rows)
                if (r.second[static_cast<size_t>(k)] == value)
                    gone.push_back(r.first);
            for (int g : gone)
                m.erase(g);
        }
        return "delete_rows " + name;
    }
    case 7:
        // Clearing happens in about one step of 96, so that tables have time to fill up between
        // two clears.
        if (rng() % 6 != 0)
            return "nothing";
        clear_table(t);
        m.rows.clear();
        m.dirty.clear();
        // The ids start again at 1, but the columns stay.
        m.next_id = 1;
        return "clear_table";
    case 8:
        // Clearing equals writing "" to each column. With auto_create, a missing row with a valid
        // id is therefore created, empty and clean.
        clear_row(t, id);
        for (const string& c : m.columns)
            m.set(id, c, "");
        return "clear_row " + std::to_string(id);
    // The first flag of set is random and the model takes no notice of it, so the outcome has to
    // be the same either way.
    default:
        set(t, id, S(name), S(value), rng() % 2 == 0, false);
        m.set(id, name, value);
        return "set " + std::to_string(id) + " " + name;
    }
}

TEST(Table, RandomStepsKeepEveryInvariantAndMatchTheModel)
{
    log_capture_all();
    for (uint32_t seed : { 1u, 2u, 3u, 4u }) {
        std::mt19937 rng(seed);
        table t;
        make_table(t, { "b", "*a" });
        model m;
        m.columns = { "b", "a" };
        m.indexed = { "a" };
        // With auto_create off, rows come from create_row alone, and writes to missing ids must
        // change nothing.
        if (seed == 4) {
            disable_auto_create(t);
            m.auto_create = false;
        }
        for (int step = 0; step < 1500; step++) {
            // The trace needs the step's name, so it opens after the step and covers the
            // comparison that follows.
            string what = random_step(rng, t, m);
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " +
                         what);
            expect_same(t, m);
            // Stops at the first difference, because each later step would only report the same
            // damage again.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// --- ids --------------------------------------------------------------------

TEST(Table, CreateRowHandsOutIdsAboveNextId)
{
    static const struct {
        const char* name;
        // Brings a fresh table into the state under test. The lambdas capture nothing, so they
        // convert to a plain function pointer.
        void (*prepare)(table& t);
        int want;
        // 64 bits, because after the last id, 2147483647, next_id is 2147483648, which an int
        // cannot hold.
        int64_t next_after;
    } rows[] = {
        { "new table", [](table&) {}, 1, 2 },
        { "after 1 2 3", [](table& t) { for (int i = 0; i < 3; i++) create_row(t, false); }, 4, 5 },
        { "set creates 5", [](table& t) { set(t, 5, S("v"), S("x"), false, false); }, 6, 7 },
        { "rows 1-3, next_id 2",
          [](table& t) {
              for (int i = 0; i < 3; i++)
                  create_row(t, false);
              // Puts the counter back onto rows that exist, so create_row has to pass over 2 and 3
              // to reach 4.
              t.next_id = 2;
          },
          4, 5 },
        { "1-7 handed out, 7 deleted",
          [](table& t) {
              for (int i = 0; i < 7; i++)
                  create_row(t, false);
              // The counter stays at 8, so the freed id 7 is not used again.
              delete_row(t, 7);
          },
          8, 9 },
        { "cleared",
          [](table& t) {
              for (int i = 0; i < 7; i++)
                  create_row(t, false);
              clear_table(t);
          },
          1, 2 },
        { "set below next_id keeps it",
          [](table& t) {
              for (int i = 0; i < 4; i++)
                  create_row(t, false);
              // Row 2 goes and is written again while next_id is 5. As 2 lies below it, the next
              // new row is still 5.
              delete_row(t, 2);
              set(t, 2, S("v"), S("x"), false, false);
          },
          5, 6 },
        { "last id", [](table& t) { t.next_id = TABLE_MAX_ROW_ID; }, TABLE_MAX_ROW_ID,
          int64_t{ TABLE_MAX_ROW_ID } + 1 },
        { "set on the last id", [](table& t) { set(t, TABLE_MAX_ROW_ID, S("v"), S("x"), false, false); },
          0, int64_t{ TABLE_MAX_ROW_ID } + 1 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        table t;
        make_table(t, { "v" });
        r.prepare(t);
        // The last case wants 0: its set took the highest id, so next_id is already one past it
        // and stays there when the create is refused.
        EXPECT_EQ(create_row(t, false), r.want);
        EXPECT_EQ(t.next_id, r.next_after);
        expect_table_invariants(t);
    }
}

TEST(Table, CreateRowPastTheLastIdReturnsZeroAndLogsOnce)
{
    log_capture_all();
    table t;
    make_table(t, { "v" });
    t.dir = S("calls");
    // Leaves exactly two ids, 2147483646 and 2147483647. The creates after those two return 0.
    t.next_id = TABLE_MAX_ROW_ID - 1;
    EXPECT_EQ(create_row(t, false), TABLE_MAX_ROW_ID - 1);
    EXPECT_EQ(create_row(t, false), TABLE_MAX_ROW_ID);
    EXPECT_EQ(create_row(t, false), 0);
    EXPECT_EQ(create_row(t, false), 0);
    EXPECT_EQ(row_count(t), 2);
    EXPECT_EQ(count_logged("Table calls: every row id up to 2147483647 was handed out, no row created"), 1);
    // Deleting rows gives nothing back: ids never wrap.
    delete_row(t, TABLE_MAX_ROW_ID);
    EXPECT_EQ(create_row(t, false), 0);
}

// --- set and its flags --------------------------------------------------------

TEST(Table, SetOnMissingRowCreatesOrLogsByAutoCreate)
{
    log_capture_all();
    const string line = "Writing to row 9 which does not exist in table users, ignoring request";
    {
        table t;
        make_table(t, { "*name", "v" });
        t.dir = S("users");
        disable_auto_create(t);
        set(t, 9, S("name"), S("x"), true, true);
        EXPECT_FALSE(row_exists(t, 9));
        // The ignored write must not move the counter either, or id numbers would be lost to rows
        // that were never made.
        EXPECT_EQ(t.next_id, 1);
        EXPECT_EQ(count_logged(line), 1);
        // Ids below 1 and unknown columns are silent.
        clear_log();
        set(t, 0, S("name"), S("x"), false, false);
        set(t, 9, S("nope"), S("x"), false, false);
        EXPECT_TRUE(logged_lines().empty());
    }
    {
        // An empty value creates a clean row, filed under "" in every index.
        table t;
        make_table(t, { "*name", "*v" });
        set(t, 9, S("v"), S(""), true, false);
        ASSERT_TRUE(row_exists(t, 9));
        EXPECT_FALSE(find_row_record(t, 9)->dirty);
        EXPECT_EQ(t.next_id, 10);
        // Only v was written, yet the new row must be in the index of name too, or a search for an
        // empty name would miss it.
        EXPECT_EQ(find_row(t, S("name"), S("")), 9);
        EXPECT_EQ(find_row(t, S("v"), S("")), 9);
        set(t, 9, S("v"), S(""), false, false);
        EXPECT_FALSE(find_row_record(t, 9)->dirty) << "the same value changes nothing";
        set(t, 9, S("v"), S("x"), false, false);
        EXPECT_TRUE(find_row_record(t, 9)->dirty);
        expect_table_invariants(t);
    }
}

TEST(Table, ClearRowEmptiesEveryValue)
{
    log_capture_all();
    table t;
    make_table(t, { "*a", "b" });
    int id = create_row(t, false);
    set(t, id, S("a"), S("1"), false, false);
    set(t, id, S("b"), S("2"), false, false);
    clear_row(t, id);
    EXPECT_EQ(to_std(get(t, id, S("a"))), "");
    EXPECT_EQ(to_std(get(t, id, S("b"))), "");
    // The index has to follow the cleared value, moving the row from "1" to "".
    EXPECT_EQ(find_row(t, S("a"), S("")), id);
    // A missing row of a table without auto_create logs once per column
    // (the second, equal line folds into the log's repeat count).
    disable_auto_create(t);
    t.dir = S("x");
    clear_row(t, 50);
    EXPECT_TRUE(was_logged("Writing to row 50 which does not exist in table x, ignoring request"));
    EXPECT_FALSE(row_exists(t, 50));
    expect_table_invariants(t);
}

TEST(Table, GetOfUnknownColumnOrMissingRowIsEmptyAndSilent)
{
    log_capture_all();
    table t;
    make_table(t, { "a" });
    int id = create_row(t, false);
    set(t, id, S("a"), S("x"), false, false);
    EXPECT_EQ(to_std(get(t, id, S("b"))), "");
    // id + 1 is a valid id without a row, while 0 and -5 can never name one. Reading treats them
    // alike, and unlike a write it logs nothing.
    EXPECT_EQ(to_std(get(t, id + 1, S("a"))), "");
    EXPECT_EQ(to_std(get(t, 0, S("a"))), "");
    EXPECT_EQ(to_std(get(t, -5, S("a"))), "");
    EXPECT_TRUE(logged_lines().empty());
}

// --- pages and links ----------------------------------------------------------

TEST(Table, IdsFallIntoPagesOf1024)
{
    table t;
    make_table(t, { "v" });
    set(t, 1023, S("v"), S("x"), false, false);
    set(t, 1024, S("v"), S("y"), false, false);
    // The page number is id / 1024 and the slot is id % 1024, so 1023 is slot 1023 of page 0 and
    // 1024 is slot 0 of page 1.
    ASSERT_EQ(t.pages.size(), 2u);
    EXPECT_EQ(t.pages[0].number, 0);
    EXPECT_EQ(t.pages[0].page->first_slot, 1023);
    EXPECT_EQ(t.pages[1].number, 1);
    EXPECT_EQ(t.pages[1].page->first_slot, 0);
    delete_row(t, 1024);
    ASSERT_EQ(t.pages.size(), 1u) << "the emptied page leaves";
    EXPECT_EQ(t.pages[0].number, 0);
    expect_table_invariants(t);
}

TEST(Table, FreedSlotsLinkToTheirFormerNeighbours)
{
    table t;
    make_table(t, { "v" });
    for (int id : { 3, 5, 10 })
        set(t, id, S("v"), S("x"), false, false);
    delete_row(t, 3);
    // When 3 went, the next used slot after it was 5. Now that 5 goes too, slot 3 has to be moved
    // on to 10, so that neither freed slot points at the other.
    delete_row(t, 5);
    // Taken after the deletes. Row 10 keeps the page in the table, whereas an emptied page would
    // have left it.
    const row_page& page = *t.pages[0].page;
    for (int s : { 3, 5 }) {
        SCOPED_TRACE(s);
        EXPECT_EQ(page.next_slot[s], 10);
        // -1 means that no used slot lies before this one.
        EXPECT_EQ(page.prev_slot[s], -1);
    }
    EXPECT_EQ(page.first_slot, 10);
    EXPECT_EQ(page.last_slot, 10);
    EXPECT_EQ(page.used, 1);
    expect_table_invariants(t);
}

// --- columns ------------------------------------------------------------------

TEST(Table, AddColumnKeepsTheIndexAndSwitchesFlags)
{
    table t;
    make_table(t, { "a", "b" });
    int id = create_row(t, false);
    set(t, id, S("a"), S("1"), false, false);
    EXPECT_EQ(column_index(t, S("a")), 0);
    // Adding a name that exists makes no second column: it keeps position 0 and its values, and
    // only the two flags, indexed and encrypted, are switched.
    add_column(t, S("a"), true, true);
    EXPECT_EQ(column_index(t, S("a")), 0);
    EXPECT_TRUE(is_encrypted(t, S("a")));
    EXPECT_EQ(find_row(t, S("a"), S("1")), id) << "the index was built from the rows";
    EXPECT_EQ(to_std(table_index_info(t)), "idx=2 size=1 col=2 1");
    add_column(t, S("a"), false, false);
    EXPECT_FALSE(is_encrypted(t, S("a")));
    // The final " 1" of the earlier text is gone now that the column has no index.
    EXPECT_EQ(to_std(table_index_info(t)), "idx=2 size=1 col=2");
    EXPECT_FALSE(is_encrypted(t, S("nope")));
    // A column added after the rows reads "" and files every row under "".
    add_column(t, S("c"), true, false);
    EXPECT_EQ(column_index(t, S("c")), 2);
    EXPECT_EQ(to_std(get(t, id, S("c"))), "");
    EXPECT_EQ(ids_of(find_rows(t, S("c"), S(""))), std::vector<int>{ id });
    // Names the row files cannot hold are refused.
    add_column(t, S(""), false, false);
    add_column(t, S(string(32768, 'n')), false, false);
    add_column(t, S(string(32767, 'n')), false, false);
    // The four are a, b, c and the name of 32767 bytes. The empty name and the one of 32768 bytes
    // added nothing.
    EXPECT_EQ(column_count(t), 4);
    expect_table_invariants(t);
}

// Column constants reach the same values as names, and know whether they
// belong to the table they are used on.
TEST(Table, ColumnConstantsCarryTheirIndex)
{
    table t;
    make_table(t, { "a" });
    table_column name{ S("name") };
    table_column domain{ S("domain") };
    // add_column stores the position in the constant it is given. Column a already holds 0, so
    // domain gets 1 and name gets 2, in the order they are added.
    add_column(t, domain, true, false);
    add_column(t, name, false, false);
    EXPECT_EQ(domain.index, 1);
    EXPECT_EQ(name.index, 2);
    EXPECT_TRUE(column_matches(t, domain));
    EXPECT_TRUE(column_matches(t, name));
    table other;
    make_table(other, { "name" });
    EXPECT_FALSE(column_matches(other, name)) << "index 2 is no column of the other table";
    // The table has a column of this name, but this constant never went through add_column and so
    // carries no position. Reading through it gives "" and writing is ignored.
    table_column undeclared{ S("a") };
    EXPECT_FALSE(column_matches(t, undeclared));
    int id = create_row(t, false);
    set(t, id, domain, S("example.com"), false, false);
    EXPECT_EQ(to_std(get(t, id, S("domain"))), "example.com");
    EXPECT_EQ(to_std(get(t, id, domain)), "example.com");
    EXPECT_EQ(find_row(t, S("domain"), S("example.com")), id) << "the index follows";
    EXPECT_EQ(to_std(get(t, id, undeclared)), "");
    set(t, id, undeclared, S("x"), false, false);
    // Read by name, which does reach the column, to show that the write above left the value
    // alone.
    EXPECT_EQ(to_std(get(t, id, S("a"))), "");
    expect_table_invariants(t);
}

TEST(Table, GetRowAndSetRowUseTheKnownColumns)
{
    table t;
    make_table(t, { "b", "a", "*c" });
    std::map<str, str> in = { { S("a"), S("1") }, { S("zz"), S("skip") }, { S("c"), S("3") } };
    // Row 4 does not exist yet, so this call creates it. The unknown column zz is passed over
    // without spoiling the rest.
    set_row(t, 4, in, true);
    std::map<str, str> out;
    get_row(t, 4, out);
    std::vector<string> seen;
    for (const auto& [k, v] : out)
        seen.push_back(to_std(k) + "=" + to_std(v));
    // The map sorts by name, hence a, b, c and not the column order b, a, c. Column b was never
    // written but is still listed, with an empty value.
    EXPECT_EQ(seen, (std::vector<string>{ "a=1", "b=", "c=3" }));
    // out still holds the values of row 4, so a missing row has to empty it and not just leave it
    // alone.
    get_row(t, 5, out);
    EXPECT_TRUE(out.empty());
    // mark dirty makes a clean row dirty even when no value changes.
    table_row* row = find_row_record(t, 4);
    // Resetting the flag by hand gives a clean row that already holds the values of in, so only
    // the mark can make a difference below.
    row->dirty = false;
    set_row(t, 4, in, false);
    EXPECT_FALSE(row->dirty);
    set_row(t, 4, in, true);
    EXPECT_TRUE(row->dirty);
    expect_table_invariants(t);
}

// The hook receives just the table and an int, with no room for a counter of its own, so the count
// is kept in a global.
int hook_calls = 0;
void count_hook(table&, int) { hook_calls++; }

TEST(Table, MemoryOnlyTablesRunNoHookAndStayDirty)
{
    table t;
    make_table(t, { "a" });
    set_change_hook(t, count_hook);
    // The global outlives a test, so it starts from zero here to make the check independent of
    // what ran before.
    hook_calls = 0;
    int id = create_row(t, true);
    set(t, id, S("a"), S("x"), true, true);
    delete_row(t, id);
    clear_table(t);
    EXPECT_EQ(hook_calls, 0) << "write_row returns at once without persist";
    id = create_row(t, true);
    EXPECT_TRUE(find_row_record(t, id)->dirty);
}

TEST(Table, TableInitFreesWhatTheTableHeld)
{
    table t;
    make_table(t, { "*a" });
    // Ids 1 to 3000 spread over pages 0 to 2, and i % 7 files them under seven values, so both
    // pages and index hold plenty when the table is initialised again.
    for (int i = 0; i < 3000; i++)
        set(t, i + 1, S("a"), S(std::to_string(i % 7)), false, false);
    // Unlike clear_table, this drops the columns as well and puts the settings back to their
    // starting values, with persist taken from the argument.
    table_init(t, true);
    EXPECT_EQ(column_count(t), 0);
    EXPECT_EQ(row_count(t), 0);
    EXPECT_TRUE(t.pages.empty());
    EXPECT_TRUE(t.persist);
    EXPECT_TRUE(t.auto_create);
    EXPECT_EQ(t.next_id, 1);
}

} // namespace
