// Differential test of the disk-resident searches and walks against SQLite
// (python3's sqlite3, BLOB columns): random queries over rows whose values
// hold NUL, high bytes, letter-case and blank variants, with ids spread over
// several blocks and holes left by deletions.
//   find_rows* / collect_rows*, forward walks   = SELECT id ... ORDER BY id
//   backward walks                              = ... ORDER BY id DESC
//   find_row*                                   = min(id)
//   count, count_matching3                      = count(*)
// Column c3 has no value index: every query naming it must come back
// empty from us, whatever SQLite finds.
#include "store/paged_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "store/paged_test_util.h"
#include "store/row_file.h"

using namespace paged_test;

namespace {

// Fills one table and rows.txt with the same rows, draws 6000 random queries into queries.txt, has
// a python script write answers.txt and compares the answers as text. answer turns a query into
// the call its kind names; for walks it steps the cursor until 0, and join puts ids into a
// comma-separated line. Line i of answers.txt belongs to query i, so both sides must keep the
// order. The text files lie in the working directory.
string script_path()
{
    return source_path("store/paged_sqlite_test.py");
}

// Values with a NUL give their length, since a plain literal would end there: string("a\0", 2)
// keeps both bytes. The order counts, because each column draws from the front of the list.
const std::vector<string> pool = {
    "", "a", "A", "a ", " a", "0", "00", string("\0", 1), string("a\0", 2), string("\0a", 2),
    "\xff", "\xc3\xa9", "ab", "abc", "b",
};
// How many of the pool values each column draws from, so that queries of
// three pairs still match now and then.
const int spread[4] = { 15, 5, 3, 5 };
// Shares its position with spread: c2 draws from the first 3 pool values, which are "", "a" and
// "A".
const char* const names[4] = { "c0", "c1", "c2", "c3" };

// Hex keeps blanks, NUL and high bytes out of the blank-separated lines. The x in front keeps the
// empty value visible as a lone "x", where it would otherwise vanish between two blanks.
string field(const string& bytes) { return "x" + to_hex(bytes); }

// {3, 7} becomes "3,7" and an empty list "". The order is kept, so a walk that gives the right
// rows in the wrong order counts as a mismatch.
string join(const std::vector<int>& ids)
{
    string out;
    for (int id : ids)
        out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

// Several kinds share one reference: rows, walk and all are all checked against asc.
struct query {
    string kind;              // ours
    string reference;         // the script's: asc desc min count
    std::vector<string> args; // column, value, column, value ...
};

// A walk: the first step, then the matching next or prev step until 0.
template <class First, class Step>
string walk(First first, Step step)
{
    std::vector<int> ids;
    // The cap lies far above the 900 rows. A walk that runs in circles ends there and shows up as
    // a mismatch instead of hanging the test.
    for (int id = first(); id != 0 && ids.size() < 100000; id = step(id))
        ids.push_back(id);
    return join(ids);
}

// Gives our answer in the text form of the script's. collect chooses between the two forms of a
// list search, filling out or returning a list; the other kinds ignore it. q.args must hold the
// pairs its kind needs, as they are read by fixed position.
string answer(paged_table& t, const query& q, bool collect)
{
    std::vector<str> a;
    for (const string& s : q.args)
        a.push_back(S(s));
    const string& k = q.kind;
    resultset out;
    if (k == "rows") {
        if (collect)
            paged_collect_rows(t, a[0], a[1], out);
        return join(ids_in(collect ? out : paged_find_rows(t, a[0], a[1])));
    }
    if (k == "rows2") {
        if (collect)
            paged_collect_rows2(t, a[0], a[1], a[2], a[3], out);
        return join(ids_in(collect ? out : paged_find_rows2(t, a[0], a[1], a[2], a[3])));
    }
    if (k == "rows3") {
        if (collect)
            paged_collect_rows3(t, a[0], a[1], a[2], a[3], a[4], a[5], out);
        return join(ids_in(collect ? out : paged_find_rows3(t, a[0], a[1], a[2], a[3], a[4], a[5])));
    }
    if (k == "row")
        return std::to_string(paged_find_row(t, a[0], a[1]));
    if (k == "row2")
        return std::to_string(paged_find_row2(t, a[0], a[1], a[2], a[3]));
    if (k == "row3")
        return std::to_string(paged_find_row3(t, a[0], a[1], a[2], a[3], a[4], a[5]));
    if (k == "count")
        return std::to_string(paged_count(t, a[0], a[1]));
    if (k == "count3")
        return std::to_string(paged_count_matching3(t, a[0], a[1], a[2], a[3], a[4], a[5]));
    if (k == "walk")
        return walk([&] { return paged_first_match(t, a[0], a[1]); },
                    [&](int id) { return paged_next_match(t, id, a[0]); });
    if (k == "walk2")
        return walk([&] { return paged_first_match2(t, a[0], a[1], a[2], a[3]); },
                    [&](int id) { return paged_next_match2(t, id, a[0], a[2]); });
    // The step follows the match list whatever number of pairs built it, so the one-pair step
    // serves here, as it does for back2.
    if (k == "walk3")
        return walk([&] { return paged_first_match3(t, a[0], a[1], a[2], a[3], a[4], a[5]); },
                    [&](int id) { return paged_next_match(t, id, a[0]); });
    if (k == "back")
        return walk([&] { return paged_last_match(t, a[0], a[1]); },
                    [&](int id) { return paged_prev_match(t, id, a[0]); });
    if (k == "back2")
        return walk([&] { return paged_last_match2(t, a[0], a[1], a[2], a[3]); },
                    [&](int id) { return paged_prev_match(t, id, a[0]); });
    if (k == "all")
        return walk([&] { return paged_first(t); }, [&](int id) { return paged_next(t, id); });
    if (k == "allback")
        return walk([&] { return paged_last(t); }, [&](int id) { return paged_prev(t, id); });
    ADD_FAILURE() << "unknown query " << k;
    return "";
}

TEST(PagedSqlite, SearchesAndWalksAgreeWithSqlite)
{
    if (!run_ok("python3 -c 'import sqlite3'"))
        GTEST_SKIP() << "python3 with sqlite3 is not installed";
    store_failover = { nullptr, nullptr };
    // A fixed seed, so that rows and queries come out the same on each run and a query number in a
    // failure can be found again.
    std::mt19937 rng(2025);
    paged_table t;
    open_table(t, "sq", { "*c0", "*c1", "*c2", "c3" });
    std::set<int> ids;
    // The set drops repeated draws, so the loop runs until there are 900 different ids from 1 to
    // 12000, and it hands them out in ascending order below.
    while (ids.size() < 900)
        ids.insert(1 + static_cast<int>(rng() % 12000));
    std::ofstream rows("rows.txt", std::ios::trunc);
    for (int id : ids) {
        t.next_id = id;
        ASSERT_EQ(paged_create_row(t, false), id);
        string v[4];
        for (int c = 0; c < 4; c++) {
            v[c] = pool[rng() % static_cast<uint32_t>(spread[c])];
            paged_set(t, id, S(names[c]), S(v[c]), false);
        }
        // Written before the possible deletion, so the rows that go again had been written too.
        paged_write_row(t, id);
        // Some rows go again, leaving holes.
        if (rng() % 10 == 0) {
            // About one row in ten. The continue keeps it out of rows.txt, so SQLite does not know
            // it either.
            paged_delete_row(t, id);
            continue;
        }
        rows << id << " " << field(v[0]) << " " << field(v[1]) << " " << field(v[2]) << " "
             << field(v[3]) << "\n";
    }
    // Closed before the script starts, as queries.txt is below, so that it reads complete files.
    rows.close();

    static const struct {
        const char* kind;
        const char* reference;
        // Must agree with the positions answer reads for the kind; 0 stands for a walk over all
        // rows.
        int pairs;
    } kinds[] = {
        { "rows", "asc", 1 },    { "rows2", "asc", 2 },  { "rows3", "asc", 3 },
        { "row", "min", 1 },     { "row2", "min", 2 },   { "row3", "min", 3 },
        { "count", "count", 1 }, { "count3", "count", 3 }, { "walk", "asc", 1 },
        { "walk2", "asc", 2 },   { "walk3", "asc", 3 },  { "back", "desc", 1 },
        { "back2", "desc", 2 },  { "all", "asc", 0 },    { "allback", "desc", 0 },
    };
    std::vector<query> queries;
    std::ofstream qs("queries.txt", std::ios::trunc);
    for (int i = 0; i < 6000; i++) {
        const auto& k = kinds[rng() % (sizeof kinds / sizeof kinds[0])];
        query q{ k.kind, k.reference, {} };
        for (int p = 0; p < k.pairs; p++) {
            // Drawn anew for each pair, so a query may name one column twice, with equal or
            // different values.
            int c = static_cast<int>(rng() % 4);
            q.args.push_back(names[c]);
            // Now and then a value no row holds.
            q.args.push_back(rng() % 12 == 0 ? string("zz")
                                             : pool[rng() % static_cast<uint32_t>(spread[c])]);
        }
        qs << q.reference;
        for (const string& a : q.args)
            qs << " " << field(a);
        qs << "\n";
        queries.push_back(q);
    }
    qs.close();
    ASSERT_TRUE(run_ok("python3 '" + script_path() + "' rows.txt queries.txt answers.txt"))
        << "the SQLite script failed";
    std::vector<string> want = lines_of(read_whole("answers.txt"));
    // With another number of lines, answers would be compared with the wrong queries, so the test
    // stops here.
    ASSERT_EQ(want.size(), queries.size());
    int failures = 0;
    int unindexed = 0, unindexed_found_by_sqlite = 0, matched = 0;
    // Ends after 20 mismatches, since one fault can fail very many queries; the counters below
    // then cover only the queries reached.
    for (size_t i = 0; i < queries.size() && failures < 20; i++) {
        const query& q = queries[i];
        bool names_c3 = false;
        for (size_t j = 0; j < q.args.size(); j += 2)
            names_c3 = names_c3 || q.args[j] == "c3";
        string got = answer(t, q, i % 2 == 1);
        string expected = want[i];
        if (names_c3) {
            // No index, no answer: that is the contract, not SQLite's.
            unindexed++;
            bool sqlite_found = expected != "" && expected != "0";
            unindexed_found_by_sqlite += sqlite_found;
            // What we return for nothing found: "0" where the answer is a number, "" where it is a
            // list.
            expected = q.reference == "min" || q.reference == "count" ? "0" : "";
        }
        // Counted after the replacement above, so a query naming c3 does not count as matched.
        matched += expected != "" && expected != "0";
        if (got != expected) {
            string args;
            for (const string& a : q.args)
                args += " " + to_hex(a);
            ADD_FAILURE() << "query " << i << " " << q.kind << args << ": ours " << got
                          << ", want " << expected << " (SQLite " << want[i] << ")";
            failures++;
        }
    }
    // Guards the test itself: if SQLite found hardly any rows for these queries either, our empty
    // answers would prove little.
    EXPECT_GT(unindexed_found_by_sqlite, unindexed / 4)
        << "queries on the column without index would have found rows";
    EXPECT_GT(matched, 1500) << "enough queries find something";
}

} // namespace
