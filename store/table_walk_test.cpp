// Tests of the ordered walks: plain steps over pages and freed slots, and
// the match steps with and without a value index.
#include "store/table_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/table_search.h"
#include "store/table_test_util.h"

namespace {

using ids = std::vector<int>;

// Feeds each returned id into the next call, so one wrong link shows up as a missing or extra id.
// It relies on 0 being no row's id.
ids walk_forward(const table& t)
{
    ids out;
    for (int id = first(t); id != 0; id = next_row(t, id))
        out.push_back(id);
    return out;
}

ids walk_backward(const table& t)
{
    ids out;
    for (int id = last(t); id != 0; id = prev_row(t, id))
        out.push_back(id);
    return out;
}

// The table has one indexed and one plain column, so the calls that start with a go through the
// index and those that start with b scan. Both ways must cope with having no pages and no entries.
TEST(TableWalk, EmptyTableEndsAtOnce)
{
    table t;
    make_table(t, { "*a", "b" });
    const str a = S("a"), b = S("b"), v = S("");
    EXPECT_EQ(first(t), 0);
    EXPECT_EQ(last(t), 0);
    EXPECT_EQ(next_row(t, 0), 0);
    EXPECT_EQ(first_match(t, a, v), 0);
    EXPECT_EQ(first_match2(t, a, v, b, v), 0);
    EXPECT_EQ(first_match3(t, a, v, b, v, a, v), 0);
    EXPECT_EQ(last_match(t, a, v), 0);
    EXPECT_EQ(last_match2(t, b, v, a, v), 0);
    EXPECT_EQ(last_match3(t, b, v, a, v, b, v), 0);
}

TEST(TableWalk, PlainWalksCrossPagesBothWays)
{
    table t;
    make_table(t, { "v" });
    // These ids fall in pages 0 (1, 2, 1023), 1 (1024), 4 (5000, 5001) and 2097151. The walks thus
    // cross a boundary between adjacent ids, a gap in the page numbers and the far end of the id
    // range.
    const ids rows = { 1, 2, 1023, 1024, 5000, 5001, 2147483647 };
    for (int id : rows)
        set(t, id, S("v"), S("x"), false, false);
    EXPECT_EQ(walk_forward(t), rows);
    EXPECT_EQ(walk_backward(t), ids(rows.rbegin(), rows.rend()));
    EXPECT_EQ(next_row(t, 2147483647), 0);
    EXPECT_EQ(prev_row(t, 1), 0);
    // Ids that name no row: a free slot leads on, a page without rows ends.
    EXPECT_EQ(next_row(t, 3), 1023);
    // Slot 1000 of page 0 is free, and its link leads down to slot 2.
    EXPECT_EQ(prev_row(t, 1000), 2);
    // 3000 / 1024 is 2 and there is no page 2, so the walk ends although row 5000 lies ahead.
    EXPECT_EQ(next_row(t, 3000), 0);
    EXPECT_EQ(next_row(t, 0), 1) << "below 1: the first row";
    EXPECT_EQ(next_row(t, -7), 1);
    EXPECT_EQ(prev_row(t, 0), 0);
}

TEST(TableWalk, DeletingTheCurrentRowContinuesUnlessThePageEmptied)
{
    table t;
    make_table(t, { "v" });
    // Rows 2, 4 and 6 share page 0 and row 1500 sits in page 1, so deleting a single row leaves
    // its page in place.
    for (int id : { 2, 4, 6, 1500 })
        set(t, id, S("v"), S("x"), false, false);
    ids seen;
    for (int id = first(t); id != 0; id = next_row(t, id)) {
        seen.push_back(id);
        // The deletion happens before the loop header asks for the next row, so next_row starts
        // from the freed slot 4 and still reaches 6.
        if (id == 4)
            delete_row(t, id);
    }
    EXPECT_EQ(seen, (ids{ 2, 4, 6, 1500 }));
    ids back;
    for (int id = last(t); id != 0; id = prev_row(t, id)) {
        back.push_back(id);
        if (id == 6)
            delete_row(t, id);
    }
    // Row 4 is absent because the first loop deleted it. Row 6 was recorded before its own
    // deletion, and the freed slot then leads down to 2.
    EXPECT_EQ(back, (ids{ 1500, 6, 2 }));
    // Rows 5 and 2000 only: deleting 5 removes its page, and the walk ends.
    table two;
    make_table(two, { "v" });
    set(two, 5, S("v"), S("x"), false, false);
    set(two, 2000, S("v"), S("x"), false, false);
    // Row 5 is alone in page 0, while 2000 / 1024 puts the other row in page 1.
    int id = first(two);
    delete_row(two, id);
    EXPECT_EQ(next_row(two, id), 0);
    EXPECT_EQ(first(two), 2000);
}

// Rows 3, 8 and 15 hold "s" in an indexed or plain column, row 10 "o".
TEST(TableWalk, MatchStepsWithAndWithoutIndex)
{
    // Both passes share the same expectations, so the index path and the page scan must give the
    // same answers.
    for (bool indexed : { false, true }) {
        SCOPED_TRACE(indexed ? "indexed" : "scanned");
        table t;
        make_table(t, { indexed ? "*c" : "c", "k" });
        // Rows 3 and 15 leave k unset and row 8 gets "z", which lets the steps with two columns
        // tell them apart.
        for (int id : { 3, 8, 15 })
            set(t, id, S("c"), S("s"), false, false);
        set(t, 10, S("c"), S("o"), false, false);
        set(t, 8, S("k"), S("z"), false, false);
        const str c = S("c"), k = S("k");
        EXPECT_EQ(first_match(t, c, S("s")), 3);
        EXPECT_EQ(last_match(t, c, S("s")), 15);
        EXPECT_EQ(prev_match(t, 15, c), 8);
        EXPECT_EQ(prev_match(t, 8, c), 3);
        EXPECT_EQ(prev_match(t, 3, c), 0);
        EXPECT_EQ(next_match(t, 3, c), 8);
        EXPECT_EQ(next_match(t, 8, c), 15);
        EXPECT_EQ(next_match(t, 15, c), 0);
        // Row 10 is the sole holder of "o", so its own value, not "s", decides the answer.
        EXPECT_EQ(next_match(t, 10, c), 0);
        // Two and three columns take row id's values of each.
        EXPECT_EQ(next_match2(t, 3, c, k), 15);
        // Row 8 matches in c but not in k, so the step from 15 passes over it to 3.
        EXPECT_EQ(prev_match2(t, 15, c, k), 3);
        EXPECT_EQ(next_match3(t, 3, c, k, c), 15);
        // With k first no index applies, so this step scans in both passes. It also names one
        // column twice, which is allowed.
        EXPECT_EQ(prev_match3(t, 15, k, c, k), 3);
        EXPECT_EQ(last_match2(t, c, S("s"), k, S("")), 15);
        EXPECT_EQ(last_match2(t, c, S("s"), k, S("z")), 8);
        EXPECT_EQ(last_match3(t, k, S(""), c, S("s"), c, S("s")), 15);
        EXPECT_EQ(first_match2(t, c, S("s"), k, S("z")), 8);
        EXPECT_EQ(last_match(t, c, S("none")), 0);
        // An unknown column or a deleted reference row ends the walk.
        EXPECT_EQ(next_match2(t, 3, c, S("nope")), 0);
        EXPECT_EQ(prev_match2(t, 15, c, S("nope")), 0);
        EXPECT_EQ(last_match2(t, c, S("s"), S("nope"), S("")), 0);
        delete_row(t, 8);
        // Unlike the plain steps, a match step cannot go on from a deleted row, because its
        // reference values went with it.
        for (int (*step)(const table&, int, const str&) : { next_match, prev_match })
            EXPECT_EQ(step(t, 8, c), 0);
        EXPECT_EQ(next_match2(t, 8, c, k), 0);
        EXPECT_EQ(prev_match2(t, 8, c, k), 0);
        EXPECT_EQ(next_match3(t, 8, c, k, c), 0);
        EXPECT_EQ(prev_match3(t, 8, c, k, c), 0);
        // From a row that still exists the walk goes on, and it now skips the deleted row 8.
        EXPECT_EQ(next_match(t, 3, c), 15);
    }
}

// The walk follows the value the current row holds at each step.
TEST(TableWalk, NextMatchFollowsAChangedValue)
{
    for (bool indexed : { false, true }) {
        SCOPED_TRACE(indexed);
        table t;
        make_table(t, { indexed ? "*c" : "c" });
        for (int id : { 1, 2, 3, 4, 5 })
            set(t, id, S("c"), S(id % 2 ? "odd" : "even"), false, false);
        // Rows 1, 3 and 5 start as "odd". After row 3 turns "even", the steps from it find its new
        // companions 4 and 2 instead of 5 and 1.
        int id = first_match(t, S("c"), S("odd"));
        ASSERT_EQ(id, 1);
        id = next_match(t, id, S("c"));
        ASSERT_EQ(id, 3);
        set(t, id, S("c"), S("even"), false, false);
        EXPECT_EQ(next_match(t, id, S("c")), 4);
        EXPECT_EQ(prev_match(t, id, S("c")), 2);
    }
}

// Walks over many pages, sparse and dense, agree with the search answers.
TEST(TableWalk, MatchWalksAgreeWithFindRowsOverPages)
{
    for (bool indexed : { false, true }) {
        SCOPED_TRACE(indexed);
        table t;
        make_table(t, { indexed ? "*c" : "c" });
        // The ids run from 1 to 1 + 599 * 17 = 10184, across pages 0 to 9. Each of the five values
        // is held by 120 rows, 85 ids apart, so the walks cross page boundaries many times.
        for (int i = 0; i < 600; i++)
            set(t, 1 + i * 17, S("c"), S(std::to_string(i % 5)), false, false);
        for (int v = 0; v < 5; v++) {
            const str value = S(std::to_string(v));
            // find_rows gives the expected ids independently of the step functions.
            ids want = ids_of(find_rows(t, S("c"), value));
            ids forward;
            for (int id = first_match(t, S("c"), value); id != 0; id = next_match(t, id, S("c")))
                forward.push_back(id);
            ids backward;
            for (int id = last_match(t, S("c"), value); id != 0; id = prev_match(t, id, S("c")))
                backward.insert(backward.begin(), id);
            EXPECT_EQ(forward, want);
            EXPECT_EQ(backward, want);
        }
    }
}

} // namespace
