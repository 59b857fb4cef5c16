// Tests of row search and counting: empty answers for unknown columns, the
// byte-exact matching, snapshots, counts and the index summary, prefixes,
// bulk deletions and the set intersections.
#include "store/table_search.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "runtime/log_test_util.h"
#include "store/table_test_util.h"

namespace {

using std::string;
using ids = std::vector<int>;

// The order of values does not matter, as in { 300, 70000, 9 } below: the set is read back in
// ascending order.
resultset set_of(const ids& values)
{
    resultset s;
    for (int v : values)
        resultset_insert(s, v);
    return s;
}

// Rows 1-6 of a table "d, n, k" (d indexed or not, by the argument).
void fill(table& t, bool indexed)
{
    // A leading * in a column name asks make_table for a value index on that column; the column
    // itself is called d either way.
    make_table(t, { indexed ? "*d" : "d", "n", "k" });
    // Rows 4 and 5 are near misses of row 1: "01" has a leading zero, "1 " a trailing blank and
    // "X" the other case. Row 6 is empty in every column.
    static const char* const rows[][3] = {
        { "x", "1", "a" }, { "x", "2", "b" }, { "y", "1", "a" },
        { "x", "01", "a" }, { "X", "1 ", "a" }, { "", "", "" },
    };
    for (const auto& r : rows) {
        // The new table hands out ids from 1, so a row's id is its place in the array plus one.
        // The expected id lists depend on that.
        int id = create_row(t, false);
        set(t, id, S("d"), S(r[0]), false, false);
        set(t, id, S("n"), S(r[1]), false, false);
        set(t, id, S("k"), S(r[2]), false, false);
    }
}

TEST(TableSearch, UnknownColumnsGiveEmptyAnswersSilently)
{
    // Capture begins before the tables are built, so the check for no lines at the end of each
    // round covers fill as well as the searches.
    log_capture_all();
    for (bool indexed : { false, true }) {
        SCOPED_TRACE(indexed ? "indexed" : "scanned");
        table t;
        fill(t, indexed);
        const str d = S("d"), x = S("x"), u = S("nope");
        EXPECT_EQ(find_row(t, u, x), 0);
        // From here on the known pairs all hold in row 1, so only the unknown column can turn the
        // answer into 0.
        EXPECT_EQ(find_row2(t, d, x, u, x), 0);
        EXPECT_EQ(find_row3(t, d, x, S("n"), S("1"), u, x), 0);
        EXPECT_EQ(find_row4(t, d, x, S("n"), S("1"), S("k"), S("a"), u, x), 0);
        EXPECT_TRUE(resultset_empty(find_rows(t, u, x)));
        EXPECT_TRUE(resultset_empty(find_rows2(t, u, x, d, x)));
        EXPECT_TRUE(resultset_empty(find_rows3(t, d, x, d, x, u, x)));
        EXPECT_TRUE(resultset_empty(find_rows_not_equal(t, u, x)));
        EXPECT_EQ(count(t, u, x), 0);
        EXPECT_EQ(count_matching2(t, d, x, u, x), 0);
        EXPECT_FALSE(has_row_with_prefix(t, d, x, u, x));
        // The list starts with a value so that the test sees it cleared, both when d has no index
        // and the function returns early, and when it looks up each value.
        std::vector<str> values = { S("stale") };
        distinct_values2(t, d, u, x, values);
        EXPECT_TRUE(values.empty());
        delete_rows2(t, d, x, u, x);
        delete_rows(t, u, x);
        // All six rows must remain: an unknown second column must not reduce the deletion to the
        // known pair d = x, which would remove rows 1, 2 and 4.
        EXPECT_EQ(row_count(t), 6);
        EXPECT_TRUE(logged_lines().empty());
    }
}

TEST(TableSearch, MatchesBytesExactly)
{
    static const struct {
        const char* column;
        const char* value;
        ids want;
    } rows[] = {
        { "d", "x", { 1, 2, 4 } },
        { "d", "X", { 5 } },  // case counts
        { "n", "1", { 1, 3 } }, // "01" and "1 " differ
        { "n", "01", { 4 } },
        { "d", "", { 6 } },    // "" matches the empty value
        { "d", "z", {} },
    };
    // Only d gets an index, so the cases on n are answered by a scan in both rounds.
    for (bool indexed : { false, true }) {
        table t;
        fill(t, indexed);
        for (const auto& r : rows) {
            SCOPED_TRACE(string(r.column) + "=" + r.value + (indexed ? " indexed" : ""));
            EXPECT_EQ(ids_of(find_rows(t, S(r.column), S(r.value))), r.want);
            EXPECT_EQ(count(t, S(r.column), S(r.value)), static_cast<int>(r.want.size()));
            // The expected ids are listed in ascending order, so the first one is what find_row
            // must return.
            EXPECT_EQ(find_row(t, S(r.column), S(r.value)), r.want.empty() ? 0 : r.want[0]);
        }
        // Row 6 belongs in the answer for "x", because an empty value differs from it; the search
        // for "" on the next line leaves out just that row.
        EXPECT_EQ(ids_of(find_rows_not_equal(t, S("d"), S("x"))), (ids{ 3, 5, 6 }));
        EXPECT_EQ(ids_of(find_rows_not_equal(t, S("d"), S(""))), (ids{ 1, 2, 3, 4, 5 }));
        EXPECT_EQ(ids_of(all_rows(t)), (ids{ 1, 2, 3, 4, 5, 6 }));
    }
}

// An empty value finds rows whose column was never set, too.
TEST(TableSearch, EmptyValueFindsRowsNeverSet)
{
    for (bool indexed : { false, true }) {
        SCOPED_TRACE(indexed);
        table t;
        make_table(t, { indexed ? "*a" : "a", "b" });
        set(t, 3, S("a"), S("x"), false, false);
        set(t, 7, S("b"), S("y"), false, false); // a never set
        set(t, 9, S("a"), S(""), false, false);
        // Row 7 got only b, row 9 an explicit "" in a. With the index this works only if row 7 is
        // entered under "" although its a was never set.
        EXPECT_EQ(find_row(t, S("a"), S("")), 7);
        EXPECT_EQ(ids_of(find_rows(t, S("a"), S(""))), (ids{ 7, 9 }));
    }
}

TEST(TableSearch, TwoAndThreeColumnsWhicheverIsIndexed)
{
    // Every placement of indexes gives the same answers.
    static const char* const layouts[][3] = {
        { "d", "n", "k" }, { "*d", "n", "k" }, { "d", "*n", "k" }, { "*d", "*n", "k" },
        { "d", "*n", "*k" }, { "*d", "*n", "*k" },
    };
    // The layouts lead find_rows2 through the intersection, the filter on either column and the
    // scan, and find_rows3 through its intersection, its filter on d and its scan.
    for (const auto& l : layouts) {
        SCOPED_TRACE(string(l[0]) + " " + l[1] + " " + l[2]);
        table t;
        make_table(t, { l[0], l[1], l[2] });
        static const char* const rows[][3] = {
            { "x", "1", "a" }, { "x", "2", "a" }, { "y", "1", "a" }, { "x", "1", "b" }, { "x", "1", "a" },
        };
        for (const auto& r : rows) {
            int id = create_row(t, false);
            set(t, id, S("d"), S(r[0]), false, false);
            set(t, id, S("n"), S(r[1]), false, false);
            set(t, id, S("k"), S(r[2]), false, false);
        }
        // Rows 1, 4 and 5 have d = x and n = 1; row 2 fails on n and row 3 on d.
        EXPECT_EQ(ids_of(find_rows2(t, S("d"), S("x"), S("n"), S("1"))), (ids{ 1, 4, 5 }));
        EXPECT_EQ(find_row2(t, S("d"), S("x"), S("n"), S("1")), 1);
        EXPECT_EQ(count_matching2(t, S("d"), S("x"), S("n"), S("1")), 3);
        EXPECT_EQ(ids_of(find_rows3(t, S("d"), S("x"), S("n"), S("1"), S("k"), S("a"))), (ids{ 1, 5 }));
        // The pairs come in another order than the columns. Where n and k both have an index, k's
        // entry for "b" holds one id against four for n = 1, so the smaller one is walked.
        EXPECT_EQ(find_row3(t, S("n"), S("1"), S("k"), S("b"), S("d"), S("x")), 4);
        // Naming d twice is allowed; the pair is simply tested twice.
        EXPECT_EQ(find_row4(t, S("d"), S("x"), S("n"), S("1"), S("k"), S("a"), S("d"), S("x")), 1);
        // The values "9" and "q" occur in no row, so an indexed column has no entry for them and a
        // scan finds nothing.
        EXPECT_TRUE(resultset_empty(find_rows2(t, S("d"), S("x"), S("n"), S("9"))));
        EXPECT_TRUE(resultset_empty(find_rows3(t, S("d"), S("q"), S("n"), S("1"), S("k"), S("a"))));
    }
}

// A set from an index is a snapshot: deleting or changing its rows leaves it.
TEST(TableSearch, ResultsAreSnapshots)
{
    table t;
    make_table(t, { "*d" });
    for (int i = 0; i < 4; i++)
        set(t, i + 1, S("d"), S("x"), false, false);
    // This set comes from the index entry that the next steps change, while all_rows builds its
    // own. Both must keep their four ids.
    resultset got = find_rows(t, S("d"), S("x"));
    resultset all = all_rows(t);
    // The entry for "x" loses a row in two ways, by a deletion and by a new value in row 3. A
    // fresh search sees both and gives 1 and 4.
    delete_row(t, 2);
    set(t, 3, S("d"), S("y"), false, false);
    EXPECT_EQ(ids_of(got), (ids{ 1, 2, 3, 4 }));
    EXPECT_EQ(ids_of(all), (ids{ 1, 2, 3, 4 }));
    EXPECT_EQ(ids_of(find_rows(t, S("d"), S("x"))), (ids{ 1, 4 }));
    // Deleting every id of a set the caller holds, as it iterates.
    resultset again = find_rows(t, S("d"), S("x"));
    // Removes the last rows with "x" while again still holds their ids.
    for (int id : ids_of(again))
        delete_row(t, id);
    EXPECT_EQ(ids_of(again), (ids{ 1, 4 }));
    expect_table_invariants(t);
}

TEST(TableSearch, CountsFollowChangesAndTheSummaryShowsThem)
{
    table t;
    make_table(t, { "a", "*b", "c", "*d", "e" });
    // i % 3 gives b three distinct values and i gives d nine, which are the 3 and the 9 at the end
    // of the summary.
    for (int i = 1; i <= 9; i++) {
        set(t, i, S("b"), S(std::to_string(i % 3)), false, false);
        set(t, i, S("d"), S(std::to_string(i)), false, false);
    }
    // Set by hand so that idx differs from size and the two numbers cannot be mistaken for each
    // other.
    t.next_id = 12;
    EXPECT_EQ(to_std(table_index_info(t)), "idx=12 size=9 col=5 3 9");
    // Moving the last row of value "9" away drops that entry.
    EXPECT_EQ(count(t, S("d"), S("9")), 1);
    set(t, 9, S("d"), S("1"), false, false);
    // Row 9 has joined row 1 under "1", so d is left with eight distinct values and the summary
    // ends in 8.
    EXPECT_EQ(count(t, S("d"), S("9")), 0);
    EXPECT_EQ(count(t, S("d"), S("1")), 2);
    EXPECT_EQ(to_std(table_index_info(t)), "idx=12 size=9 col=5 3 8");
    clear_table(t);
    // Clearing sets the next id back to 1 but keeps the columns and their indexes, which now
    // report 0 values each.
    EXPECT_EQ(to_std(table_index_info(t)), "idx=1 size=0 col=5 0 0");
    EXPECT_EQ(row_count(t), 0);
    EXPECT_EQ(page_count_sum(t), 0);
}

TEST(TableSearch, DeleteRowsOfAPageDropsThePage)
{
    for (bool indexed : { false, true }) {
        SCOPED_TRACE(indexed);
        table t;
        make_table(t, { indexed ? "*g" : "g" });
        for (int id : { 5, 700, 1024, 1500, 3000 })
            set(t, id, S("g"), S(id >= 1024 && id < 2048 ? "one" : "other"), false, false);
        // Ids 5 and 700 share a page, 1024 and 1500 the next, and 3000 has its own.
        ASSERT_EQ(t.pages.size(), 3u);
        delete_rows(t, S("g"), S("one"));
        // The rows with "one" were the whole middle page, so the page itself must leave t.pages
        // and later scans never meet an empty one.
        EXPECT_EQ(t.pages.size(), 2u);
        EXPECT_EQ(row_count(t), 3);
        EXPECT_EQ(ids_of(all_rows(t)), (ids{ 5, 700, 3000 }));
        // The same pair given twice still matches each remaining row, and removing the last row
        // must leave no page behind.
        delete_rows2(t, S("g"), S("other"), S("g"), S("other"));
        EXPECT_EQ(row_count(t), 0);
        EXPECT_TRUE(t.pages.empty());
        expect_table_invariants(t);
    }
}

TEST(TableSearch, PrefixTest)
{
    static const struct {
        const char* domain;
        const char* prefix;
        bool want;
    } rows[] = {
        { "1", "", true },     // an empty prefix: any row of the domain
        { "2", "", false },    // no row of domain 2
        { "1", "12", true },   // 123 begins with 12
        { "1", "123", true },
        { "1", "1234", false }, // shorter values never match
        { "1", "2", false },
        { "3", "1", true },    // domain 3's only value is "1"
        { "3", "12", false },
    };
    for (bool indexed : { false, true }) {
        table t;
        // Only domain can have an index; the prefix on name is compared row by row in both rounds.
        make_table(t, { indexed ? "*domain" : "domain", "name" });
        set(t, 1, S("domain"), S("1"), false, false);
        set(t, 1, S("name"), S("123"), false, false);
        set(t, 2, S("domain"), S("3"), false, false);
        set(t, 2, S("name"), S("1"), false, false);
        for (const auto& r : rows) {
            SCOPED_TRACE(string(r.domain) + " " + r.prefix + (indexed ? " indexed" : ""));
            EXPECT_EQ(has_row_with_prefix(t, S("domain"), S(r.domain), S("name"), S(r.prefix)), r.want);
        }
    }
}

// The first row, in ascending id, whose first column equals the value and
// whose second begins with the prefix.
TEST(TableSearch, FindRowWithPrefixGivesTheLowestMatchingId)
{
    static const struct {
        const char* domain;
        const char* prefix;
        int want;
    } rows[] = {
        { "1", "", 2 },     // every row of the domain: the lowest
        { "1", "10", 2 },   // 100 (row 2) and 105 (row 7)
        { "1", "105", 7 },
        { "1", "1050", 0 }, // longer than every value
        { "1", "2", 0 },    // 200 is domain 3's
        { "3", "20", 5 },
        { "4", "", 0 },     // no row of domain 4
    };
    for (bool indexed : { false, true }) {
        table t;
        make_table(t, { indexed ? "*domain" : "domain", "name" });
        // Row 7 is created before row 2, so an answer of 2 proves that the order of ids counts and
        // not the order of creation. Row 9 has an empty name, which only the empty prefix matches.
        for (auto [id, domain, name] : { std::tuple{ 7, "1", "105" }, std::tuple{ 2, "1", "100" },
                                         std::tuple{ 5, "3", "200" }, std::tuple{ 9, "1", "" } }) {
            set(t, id, S("domain"), S(domain), false, false);
            set(t, id, S("name"), S(name), false, false);
        }
        for (const auto& r : rows) {
            SCOPED_TRACE(string(r.domain) + " " + r.prefix + (indexed ? " indexed" : ""));
            EXPECT_EQ(find_row_with_prefix(t, S("domain"), S(r.domain), S("name"), S(r.prefix)), r.want);
        }
        // An unknown column gives 0 even with an empty prefix, which would otherwise match every
        // value.
        EXPECT_EQ(find_row_with_prefix(t, S("nosuch"), S("1"), S("name"), S("")), 0);
    }
}

TEST(TableSearch, DistinctValuesComeFromTheIndexInByteOrder)
{
    table t;
    make_table(t, { "*v", "d", "plain" });
    // "a" stands in two rows but may be listed once, "c" occurs only with d = 2, and "\xff" sorts
    // last only when bytes are compared as unsigned.
    static const char* const rows[][2] = {
        { "b", "1" }, { "a", "1" }, { "", "1" }, { "\xff", "1" }, { "c", "2" }, { "a", "1" },
    };
    for (const auto& r : rows) {
        int id = create_row(t, false);
        set(t, id, S("v"), S(r[0]), false, false);
        set(t, id, S("d"), S(r[1]), false, false);
    }
    std::vector<str> out;
    distinct_values2(t, S("v"), S("d"), S("1"), out);
    std::vector<string> got;
    for (const str& s : out)
        got.push_back(to_std(s));
    EXPECT_EQ(got, (std::vector<string>{ "", "a", "b", "\xff" }));
    // out still holds the four values from before, so a size of 1 also shows that the list was
    // replaced. plain was never set and therefore matches "".
    distinct_values3(t, S("v"), S("d"), S("2"), S("plain"), S(""), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(to_std(out[0]), "c");
    // Row 2 has v = a, so a scan would find a value of d here; without an index on d the list is
    // empty all the same.
    distinct_values2(t, S("d"), S("v"), S("a"), out);
    EXPECT_TRUE(out.empty()) << "no value index on d";
}

TEST(TableSearch, Intersections)
{
    // before is what the result holds on entry. want2 and want3 include it, because the functions
    // with a limit add to the result.
    static const struct {
        ids a, b, c;
        int limit;
        ids before, want2, want3;
    } rows[] = {
        { { 3, 7, 9 }, { 1, 7, 9 }, { 7, 9, 11 }, 1, {}, { 7 }, { 7 } },
        { { 3, 7, 9 }, { 1, 7, 9 }, { 7, 9, 11 }, 0, {}, { 7, 9 }, { 7, 9 } },
        { { 3, 7, 9 }, { 1, 7, 9 }, { 9 }, 0, {}, { 7, 9 }, { 9 } },
        { { 1, 2 }, { 3 }, { 1 }, 0, {}, {}, {} },
        { { 300, 70000 }, { 5, 300, 70000 }, { 300, 70000, 9 }, 0, { 4 }, { 4, 300, 70000 },
          { 4, 300, 70000 } },
        // The limit counts what the result held before.
        { { 1, 2, 3 }, { 1, 2, 3 }, { 1, 2, 3 }, 2, { 9 }, { 1, 9 }, { 1, 9 } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.limit);
        resultset a = set_of(r.a), b = set_of(r.b), c = set_of(r.c);
        resultset two = set_of(r.before), three = set_of(r.before);
        // In the last case the limit is 2 and 9 is already there, so only the lowest common id, 1,
        // is added.
        intersect2_limit(two, a, b, r.limit);
        intersect3_limit(three, a, b, c, r.limit);
        EXPECT_EQ(ids_of(two), r.want2);
        EXPECT_EQ(ids_of(three), r.want3);
        // The functions without a limit take none and drop the old contents, so they can be
        // compared only where the limit is 0 and before is empty. The 42 put in first must be gone
        // afterwards.
        if (r.limit == 0 && r.before.empty()) {
            resultset full2 = set_of({ 42 }), full3 = set_of({ 42 });
            intersect2(full2, a, b);
            intersect3(full3, a, b, c);
            EXPECT_EQ(ids_of(full2), r.want2) << "intersect2 replaces the result";
            EXPECT_EQ(ids_of(full3), r.want3);
        }
    }
}

} // namespace
