// Tests of the searches and the one cursor of disk-resident tables: the
// walk cases as scripts of steps over small tables, the misspelt-column
// line, bulk deletions and the index summary.
#include "store/paged_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/log_test_util.h"
#include "store/paged_test_util.h"
#include "store/row_file.h"

using namespace paged_test;

namespace {

// Checks the searches, walks and deletions on small tables. rows_with sets next_id before each
// creation, so a test picks its own row ids, and run_step turns one scripted step into one call
// and returns the id it gave, which the walk test compares with the wanted one. The steps of a
// case share one table and thus one cursor, so their order is part of the case. The other tests
// call the searches directly and look at the lists, the captured log, the block files and the
// summary. SetUp runs before each test, because the log capture and store_failover are global.
class PagedSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        // Put back to null for each test, so that none depends on what an earlier one left in this
        // global.
        store_failover = { nullptr, nullptr };
    }
};

// A table "s" whose rows are the given ids, each with k = the given value
// (indexed), n = "v" + id (indexed), p = the same value (not indexed).
void rows_with(paged_table& t, const std::vector<std::pair<int, string>>& rows)
{
    // The leading star asks for a value index on the column and is not part of its name: the calls
    // below say k, not *k.
    open_table(t, "s", { "*k", "*n", "p" });
    for (const auto& r : rows) {
        // paged_create_row takes next_id if no row has it, so setting it first decides the id. The
        // list need not ascend: { 1, "b" } after row 9 simply goes back to 1.
        t.next_id = r.first;
        int id = paged_create_row(t, false);
        paged_set(t, id, S("k"), S(r.second), false);
        paged_set(t, id, S("n"), S("v" + std::to_string(id)), false);
        // Only this last set writes the row file; by then the row cache holds all three values.
        paged_set(t, id, S("p"), S(r.second), true);
    }
}

// One step of a walk script and the id it must return.
struct step {
    const char* op; // first last next prev match last_match match2 next_match prev_match
                    // create delete
    int id;         // the row for next, prev, *_match steps and delete
    // The value of k for the match steps and create; the other steps ignore it. For match2, match3
    // and last_match2 the id above gives the value of n instead: id 4 asks for "v4".
    const char* value;
    int want;
};

// Walk steps return what the table's function returned, create returns the new id, and delete,
// which has no result, gives 0. An unknown op fails the test and returns -1, an id that no step
// wants.
int run_step(paged_table& t, const step& s)
{
    string op = s.op;
    if (op == "first")
        return paged_first(t);
    if (op == "last")
        return paged_last(t);
    if (op == "next")
        return paged_next(t, s.id);
    if (op == "prev")
        return paged_prev(t, s.id);
    if (op == "match")
        return paged_first_match(t, S("k"), S(s.value));
    if (op == "last_match")
        return paged_last_match(t, S("k"), S(s.value));
    if (op == "match2")
        return paged_first_match2(t, S("k"), S(s.value), S("n"), S("v" + std::to_string(s.id)));
    // The third pair repeats the first, so the answer must be that of match2, reached through the
    // three-pair search.
    if (op == "match3")
        return paged_first_match3(t, S("k"), S(s.value), S("n"), S("v" + std::to_string(s.id)),
                                  S("k"), S(s.value));
    if (op == "last_match2")
        return paged_last_match2(t, S("k"), S(s.value), S("n"), S("v" + std::to_string(s.id)));
    if (op == "next_match")
        return paged_next_match(t, s.id, S("k"));
    if (op == "next_match2")
        return paged_next_match2(t, s.id, S("k"), S("n"));
    if (op == "prev_match")
        return paged_prev_match(t, s.id, S("k"));
    if (op == "create") {
        // Takes the table's next id, 8 after rows 1 to 7. Only k is set; n and p stay empty.
        int id = paged_create_row(t, false);
        paged_set(t, id, S("k"), S(s.value), false);
        return id;
    }
    if (op == "delete") {
        paged_delete_row(t, s.id);
        return 0;
    }
    ADD_FAILURE() << "unknown step " << op;
    return -1;
}

TEST_F(PagedSearch, WalksWithTheOneCursor)
{
    // The gaps matter: next from 5 must give 9, which a step that merely counted up would miss.
    const std::vector<std::pair<int, string>> one_five_nine = { { 1, "a" }, { 5, "b" }, { 9, "a" } };
    // The rows with "e" are 2, 4 and 6, each between two "o" rows, so a match step that followed
    // the id set would give 3 after 2 instead of 4.
    const std::vector<std::pair<int, string>> evens = {
        { 1, "o" }, { 2, "e" }, { 3, "o" }, { 4, "e" }, { 5, "o" }, { 6, "e" }, { 7, "o" },
    };
    static const struct {
        const char* name;
        int rows; // 0: rows 1, 5, 9; 1: 1-7 with "e" on the even ones
        // Each step starts from the cursor the one before it left. With first between match and
        // next_match, for example, the match list is no longer that of "e", and next_match from 2
        // gives 0 instead of 4.
        std::vector<step> steps;
    } cases[] = {
        { "backward over 1, 5, 9",
          0, { { "last", 0, "", 9 }, { "prev", 9, "", 5 }, { "prev", 5, "", 1 }, { "prev", 1, "", 0 } } },
        { "forward, and a step from elsewhere repositions",
          0, { { "first", 0, "", 1 }, { "next", 5, "", 9 }, { "next", 9, "", 0 }, { "next", 1, "", 5 } } },
        { "a step from a row that is not there", 0, { { "first", 0, "", 1 }, { "next", 4, "", 0 },
                                                      { "prev", 4, "", 0 }, { "next", 0, "", 0 } } },
        { "the match list {2, 4, 6}",
          1, { { "match", 0, "e", 2 }, { "next_match", 2, "", 4 }, { "next_match", 4, "", 6 },
               { "next_match", 6, "", 0 } } },
        { "next_match from a row while the position stands elsewhere",
          1, { { "match", 0, "e", 2 }, { "next_match", 4, "", 6 }, { "next_match", 2, "", 4 } } },
        { "an inner unfiltered walk moves the position; the match step searches again",
          1, { { "match", 0, "e", 2 }, { "first", 0, "", 1 }, { "next_match", 2, "", 0 } } },
        { "backward in the match list",
          1, { { "last_match", 0, "e", 6 }, { "prev_match", 6, "", 4 }, { "prev_match", 4, "", 2 },
               { "prev_match", 2, "", 0 } } },
        { "prev_match from the second lowest gives the lowest",
          1, { { "match", 0, "o", 1 }, { "prev_match", 3, "", 1 }, { "prev_match", 1, "", 0 } } },
        { "a deletion ends the filtered walk",
          1, { { "match", 0, "e", 2 }, { "delete", 7, "", 0 }, { "next_match", 2, "", 0 } } },
        { "an unfiltered walk goes on past another row's deletion",
          1, { { "first", 0, "", 1 }, { "next", 1, "", 2 }, { "delete", 5, "", 0 },
               { "next", 2, "", 3 }, { "next", 3, "", 4 }, { "next", 4, "", 6 } } },
        { "but not past its own row's",
          1, { { "first", 0, "", 1 }, { "next", 1, "", 2 }, { "delete", 2, "", 0 }, { "next", 2, "", 0 } } },
        { "a row created after first_match is not visited",
          1, { { "match", 0, "e", 2 }, { "create", 0, "e", 8 }, { "next_match", 2, "", 4 },
               { "next_match", 4, "", 6 }, { "next_match", 6, "", 0 } } },
        { "a row created after first with a higher id is",
          1, { { "first", 0, "", 1 }, { "create", 0, "e", 8 }, { "next", 7, "", 8 }, { "next", 8, "", 0 } } },
        { "no match", 1, { { "match", 0, "zz", 0 }, { "next_match", 0, "", 0 }, { "last_match", 0, "zz", 0 } } },
        { "two and three pairs",
          1, { { "match2", 4, "e", 4 }, { "next_match2", 4, "", 0 }, { "last_match2", 6, "e", 6 },
               { "prev_match", 6, "", 0 }, { "match3", 2, "e", 2 }, { "match2", 3, "e", 0 } } },
        { "last and first of an empty walk", 1, { { "delete", 1, "", 0 }, { "delete", 2, "", 0 },
                                                  { "delete", 3, "", 0 }, { "delete", 4, "", 0 },
                                                  { "delete", 5, "", 0 }, { "delete", 6, "", 0 },
                                                  { "delete", 7, "", 0 }, { "last", 0, "", 0 },
                                                  { "first", 0, "", 0 }, { "prev", 0, "", 0 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new table for each case, since cases create and delete rows and leave the cursor
        // anywhere.
        paged_table t;
        rows_with(t, c.rows == 0 ? one_five_nine : evens);
        int n = 0;
        for (const step& s : c.steps) {
            // Steps are numbered from 1 in the failure text, because the same op can occur several
            // times in a case.
            SCOPED_TRACE("step " + std::to_string(++n) + " " + s.op);
            // A mismatch does not stop the case, so later failures in it may only follow from the
            // first one.
            EXPECT_EQ(run_step(t, s), s.want);
        }
    }
}

TEST_F(PagedSearch, OnlyIndexedColumnsAreSearchedAndOnlyMisspeltOnesLog)
{
    paged_table t;
    rows_with(t, { { 3, "a" }, { 7, "a" }, { 9, "a" }, { 1, "b" } });
    // n: v1 v3 v7 v9; p holds what k holds but has no index.
    static const struct {
        const char* name;
        const char* c1;
        const char* c2;
        const char* c3;
        bool logs;
    } three[] = {
        { "all indexed", "k", "n", "k", false },
        { "one known column without index", "k", "p", "n", false },
        { "a misspelt column", "k", "nn", "n", true },
        { "all misspelt", "x", "y", "z", true },
    };
    for (const auto& c : three) {
        SCOPED_TRACE(c.name);
        // Emptied again before each of the three calls, so that the one expected line belongs to
        // that call alone.
        fresh_log();
        // The message names all three columns in the order given, the known ones too: "Search in s
        // for k nn n is not implemented (set index)".
        const string line = string("Search in s for ") + c.c1 + " " + c.c2 + " " + c.c3 +
                            " is not implemented (set index)";
        resultset out;
        // 99 is no row of the table. It must be gone afterwards, also when the search finds
        // nothing or only logs.
        resultset_insert(out, 99);
        paged_collect_rows3(t, S(c.c1), S("a"), S(c.c2), S("v7"), S(c.c3), S("a"), out);
        EXPECT_EQ(count_logged(line), c.logs ? 1 : 0);
        // Rows 3, 7 and 9 hold "a" in k and only row 7 holds "v7" in n, so the fully indexed
        // triple leaves 7 with a count of 1. The other three triples leave nothing.
        bool found = !c.logs && string(c.c2) == "n";
        EXPECT_EQ(ids_in(out), found ? std::vector<int>{ 7 } : std::vector<int>{});
        fresh_log();
        EXPECT_EQ(paged_count_matching3(t, S(c.c1), S("a"), S(c.c2), S("v7"), S(c.c3), S("a")),
                  found ? 1 : 0);
        EXPECT_EQ(count_logged(line), c.logs ? 1 : 0);
        fresh_log();
        EXPECT_EQ(paged_first_match3(t, S(c.c1), S("a"), S(c.c2), S("v7"), S(c.c3), S("a")),
                  found ? 7 : 0);
        EXPECT_EQ(count_logged(line), c.logs ? 1 : 0);
    }
    fresh_log();
    // A column without index finds nothing, silently, though rows hold it.
    EXPECT_EQ(paged_find_row(t, S("p"), S("a")), 0);
    EXPECT_EQ(paged_count(t, S("p"), S("a")), 0);
    EXPECT_TRUE(resultset_empty(paged_find_rows2(t, S("k"), S("a"), S("p"), S("a"))));
    EXPECT_EQ(paged_first_match(t, S("p"), S("a")), 0);
    EXPECT_EQ(paged_find_row(t, S("nope"), S("a")), 0);
    // One check for all the calls since fresh_log: the unknown column nope must be as silent here
    // as p.
    EXPECT_TRUE(logged_lines().empty());
    EXPECT_EQ(paged_find_row2(t, S("k"), S("a"), S("n"), S("v7")), 7);
    EXPECT_EQ(paged_find_row(t, S("k"), S("a")), 3);
    EXPECT_EQ(paged_count(t, S("k"), S("a")), 3);
    EXPECT_EQ(paged_find_row3(t, S("k"), S("a"), S("n"), S("v9"), S("k"), S("a")), 9);
    // Only row 1 holds "b" and only row 9 holds "v9", so the sets have no id in common.
    EXPECT_EQ(paged_find_row3(t, S("k"), S("b"), S("n"), S("v9"), S("k"), S("a")), 0);
}

TEST_F(PagedSearch, FindRows2IntersectsTwoSets)
{
    // k: {3, 7, 9} hold "x"; d: {1, 7, 9} hold "y".
    paged_table t;
    open_table(t, "two", { "*k", "*d" });
    for (int id = 1; id <= 9; id++) {
        // All nine rows exist, but 2, 4, 5, 6 and 8 get neither value and stay filed under the
        // empty one in both indexes.
        t.next_id = id;
        paged_create_row(t, false);
    }
    for (int id : { 3, 7, 9 })
        paged_set(t, id, S("k"), S("x"), false);
    for (int id : { 1, 7, 9 })
        paged_set(t, id, S("d"), S("y"), false);
    // The lowest id of either set is not the answer: 3 is only in the first and 1 only in the
    // second, while 7 is the first in both.
    EXPECT_EQ(paged_find_row2(t, S("k"), S("x"), S("d"), S("y")), 7);
    EXPECT_EQ(ids_in(paged_find_rows2(t, S("k"), S("x"), S("d"), S("y"))), (std::vector<int>{ 7, 9 }));
    resultset out;
    resultset_insert(out, 1);
    paged_collect_rows2(t, S("k"), S("x"), S("d"), S("nothing"), out);
    EXPECT_TRUE(resultset_empty(out)) << "the collect forms empty their output first";
    // A list is a snapshot: it keeps its ids while the index changes.
    resultset before = paged_find_rows(t, S("k"), S("x"));
    // A row can leave a value's set in two ways: row 3 is filed under another value, row 9 is
    // deleted. The older list must keep both, and a new search must give 7 alone.
    paged_set(t, 3, S("k"), S("other"), false);
    paged_delete_row(t, 9);
    EXPECT_EQ(ids_in(before), (std::vector<int>{ 3, 7, 9 }));
    EXPECT_EQ(ids_in(paged_find_rows(t, S("k"), S("x"))), (std::vector<int>{ 7 }));
}

TEST_F(PagedSearch, BulkDeletionsAndTheSummary)
{
    paged_table t;
    open_table(t, "bulk", { "*k", "*n", "a", "b", "c" });
    // Rows 2048 to 2052 make up block 1, apart from the rows 3 to 6 created below, which go to
    // block 0.
    t.next_id = 2048;
    for (int i = 0; i < 5; i++) {
        int id = paged_create_row(t, false);
        paged_set(t, id, S("k"), S("shared"), false);
        paged_set(t, id, S("n"), S(std::to_string(i % 2)), true);
    }
    // Going back below existing rows is allowed, as creation only skips ids in use: the next four
    // rows get 3, 4, 5 and 6.
    t.next_id = 3;
    for (int i = 0; i < 4; i++) {
        int id = paged_create_row(t, false);
        // Rows 3 and 5 get k0, rows 4 and 6 get k1, so the pair k0 and n2 further down names row 5
        // alone.
        paged_set(t, id, S("k"), S("k" + std::to_string(i % 2)), false);
        paged_set(t, id, S("n"), S("n" + std::to_string(i)), true);
    }
    // The loop left next_id at 7. Setting 12 makes idx differ from any row count, so the checks
    // can tell that deletions leave it as it is.
    t.next_id = 12;
    paged_write_next_id(t);
    // k: shared, k0, k1; n: 0, 1, n0-n3.
    EXPECT_EQ(to_std(paged_index_info(t)), "idx=12 size=9 col=5 3 6");
    EXPECT_TRUE(fs::exists("bulk/index/1.bin"));
    // Each deletion lowers the row count of block 1. The fifth takes it to 0, paged_delete_row
    // writes the block once more, and the file must then be gone.
    paged_delete_rows(t, S("k"), S("shared"));
    EXPECT_FALSE(fs::exists("bulk/index/1.bin")) << "every row of block 1 held the value";
    EXPECT_EQ(ids_in(paged_row_ids(t)), (std::vector<int>{ 3, 4, 5, 6 }));
    paged_delete_rows2(t, S("k"), S("k0"), S("n"), S("n2"));
    EXPECT_EQ(ids_in(paged_row_ids(t)), (std::vector<int>{ 3, 4, 6 }));
    paged_delete_rows(t, S("p"), S("k1")); // no such column: nothing
    resultset list;
    resultset_insert(list, 4);
    // 77 is no row, and paged_delete_row returns at once for such an id; row 4 must go all the
    // same.
    resultset_insert(list, 77);
    paged_delete_row_list(t, list);
    EXPECT_EQ(ids_in(paged_row_ids(t)), (std::vector<int>{ 3, 6 }));
    // Rows 3 and 6 are left with k0, k1 and n0, n3, hence 2 and 2: a value without rows no longer
    // counts.
    EXPECT_EQ(to_std(paged_index_info(t)), "idx=12 size=2 col=5 2 2");
    resultset all;
    paged_all_rows(t, all);
    paged_delete_all_rows(t);
    EXPECT_EQ(paged_row_count(t), 0);
    EXPECT_EQ(ids_in(all), (std::vector<int>{ 3, 6 })) << "paged_all_rows is a snapshot";
    EXPECT_FALSE(fs::exists("bulk/index/0.bin"));
    EXPECT_FALSE(fs::exists("bulk/3.xml"));
    EXPECT_EQ(t.next_id, 12) << "the next id stays";
    EXPECT_EQ(to_std(paged_index_info(t)), "idx=12 size=0 col=5 0 0");
    expect_paged_invariants(t);
}

} // namespace
