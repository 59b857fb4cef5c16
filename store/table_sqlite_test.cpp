// Differential test of the searches and walks against SQLite (python3's
// sqlite3, BLOB columns): 10,000 random queries over rows whose values hold
// NUL, high bytes, letter-case and blank variants, asked of three tables
// that differ only in which columns have value indexes.
//   find_rows* / count*       = SELECT id ... ORDER BY id / count(*)
//   find_row* / first_match*  = min(id);  last_match* = max(id)
//   has_row_with_prefix       = the substr form
#include "store/table_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "store/table_test_util.h"
#include "store/table_walk.h"

namespace {

using std::string;

string script_path()
{
    return source_path("store/table_sqlite_test.py");
}

// A column draws from the first entries of this list only, so the order matters: three entries
// give "", "a" and "A", and six add the blank variants and "0". The strings with a NUL carry an
// explicit length, because a plain literal would end at the NUL.
const std::vector<string> values = {
    "", "a", "A", "a ", " a", "0", "00", string("\0", 1), string("a\0", 2), string("\0a", 2),
    "\xff", "\xc3\xa9", "ab", "abc", "b",
};
// How many of the values each column draws from, so that queries of
// several pairs still match now and then.
const int spread[4] = { 15, 6, 3, 15 };
// The digit at position 1 is read back as the column's number when distinct2 queries are filtered
// below, so a name must stay one letter and that digit.
const char* const names[4] = { "c0", "c1", "c2", "c3" };

// The leading x keeps an empty value visible in a line split at blanks: "" becomes "x" and "a"
// becomes "x61".
string field(const string& bytes) { return "x" + to_hex(bytes); }

// No ids give an empty string, and 3 and 7 give "3,7". Answers are compared as text, so the order
// of the ids counts too.
string join(const std::vector<int>& ids)
{
    string out;
    for (int id : ids)
        out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

struct query {
    string kind;
    std::vector<string> args; // column names and values as bytes; "next" starts with an id
};

// Our answer to one query, in the script's form.
string answer(const table& t, const query& q)
{
    std::vector<str> a;
    for (const string& s : q.args)
        a.push_back(S(s));
    const string& k = q.kind;
    if (k == "rows")
        return join(ids_of(find_rows(t, a[0], a[1])));
    if (k == "rows2")
        return join(ids_of(find_rows2(t, a[0], a[1], a[2], a[3])));
    if (k == "rows3")
        return join(ids_of(find_rows3(t, a[0], a[1], a[2], a[3], a[4], a[5])));
    if (k == "not_equal")
        return join(ids_of(find_rows_not_equal(t, a[0], a[1])));
    if (k == "count")
        return std::to_string(count(t, a[0], a[1]));
    if (k == "count2")
        return std::to_string(count_matching2(t, a[0], a[1], a[2], a[3]));
    if (k == "first")
        return std::to_string(find_row(t, a[0], a[1]));
    if (k == "first2")
        return std::to_string(find_row2(t, a[0], a[1], a[2], a[3]));
    if (k == "first3")
        return std::to_string(find_row3(t, a[0], a[1], a[2], a[3], a[4], a[5]));
    if (k == "first4")
        return std::to_string(find_row4(t, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]));
    if (k == "first_match2")
        return std::to_string(first_match2(t, a[0], a[1], a[2], a[3]));
    if (k == "last")
        return std::to_string(last_match(t, a[0], a[1]));
    if (k == "last2")
        return std::to_string(last_match2(t, a[0], a[1], a[2], a[3]));
    if (k == "last3")
        return std::to_string(last_match3(t, a[0], a[1], a[2], a[3], a[4], a[5]));
    if (k == "prefix")
        return has_row_with_prefix(t, a[0], a[1], a[2], a[3]) ? "1" : "0";
    // The values are joined in the order distinct_values2 returns them, so that order must agree
    // with SQLite's as well.
    if (k == "distinct2") {
        std::vector<str> out;
        distinct_values2(t, a[0], a[1], a[2], out);
        string s;
        for (const str& v : out)
            s += (s.empty() ? "" : ",") + field(to_std(v));
        return s;
    }
    // Just "next" and "prev" come this far. Their first argument is the decimal starting id, so
    // a.size() is one more than the number of columns.
    int id = std::stoi(q.args[0]);
    if (k == "next" && a.size() == 2)
        return std::to_string(next_match(t, id, a[1]));
    if (k == "next")
        return std::to_string(next_match2(t, id, a[1], a[2]));
    if (k == "prev" && a.size() == 2)
        return std::to_string(prev_match(t, id, a[1]));
    // What remains is "prev" with three columns. A new kind needs its own branch above, or it
    // would end up here.
    return std::to_string(prev_match3(t, id, a[1], a[2], a[3]));
}

TEST(TableSqlite, SearchesAgreeWithSqlite)
{
    if (!run_ok("python3 -c 'import sqlite3'"))
        GTEST_SKIP() << "python3 with sqlite3 is not installed";
    // The fixed seed gives the same rows and queries on each run, so the query number in a failure
    // report can be looked up again.
    std::mt19937 rng(2024);
    // Three tables with the same rows: no index, every column indexed, and
    // indexes on c1 and c3 only (a later column indexed, the first not).
    static const std::vector<string> layouts[] = {
        { "c0", "c1", "c2", "c3" }, { "*c0", "*c1", "*c2", "*c3" }, { "c0", "*c1", "c2", "*c3" },
    };
    table tables[3];
    for (int l = 0; l < 3; l++)
        make_table(tables[l], layouts[l]);
    // The set drops repeated draws, so the loop runs until 700 different ids exist, and it hands
    // them out in ascending order.
    std::set<int> ids;
    while (ids.size() < 700)
        ids.insert(1 + static_cast<int>(rng() % 6000));
    std::ofstream rows("rows.txt", std::ios::trunc);
    std::vector<int> kept;
    for (int id : ids) {
        // The values are drawn once per row, before the loop over the tables. Drawing inside it
        // would give the three tables different rows.
        string v[4];
        for (int c = 0; c < 4; c++)
            v[c] = values[rng() % static_cast<uint32_t>(spread[c])];
        for (table& t : tables)
            for (int c = 0; c < 4; c++)
                set(t, id, S(names[c]), S(v[c]), false, false);
        // Some rows go again, so the pages have holes.
        if (rng() % 10 == 0) {
            // The row leaves all three tables and is neither kept nor written to rows.txt, so
            // SQLite never learns of it.
            for (table& t : tables)
                delete_row(t, id);
            continue;
        }
        kept.push_back(id);
        rows << id << " " << field(v[0]) << " " << field(v[1]) << " " << field(v[2]) << " "
             << field(v[3]) << "\n";
    }
    // Closing flushes the rows to disk before the script reads them; queries.txt is closed for the
    // same reason.
    rows.close();

    static const char* const kinds[] = {
        "rows", "rows2", "rows3", "not_equal", "count", "count2", "first", "first2", "first3",
        "first4", "first_match2", "last", "last2", "last3", "prefix", "distinct2", "next", "prev",
    };
    // Runs parallel to kinds: the number of column and value pairs each kind takes. The zeros
    // belong to the last four kinds, whose arguments are built in branches of their own.
    static const int pair_count[] = { 1, 2, 3, 1, 1, 2, 1, 2, 3, 4, 2, 1, 2, 3, 0, 0, 0, 0 };
    std::vector<query> queries;
    std::ofstream qs("queries.txt", std::ios::trunc);
    for (int i = 0; i < 10000; i++) {
        size_t k = rng() % (sizeof kinds / sizeof kinds[0]);
        query q{ kinds[k], {} };
        auto column = [&] { return static_cast<int>(rng() % 4); };
        auto value_of = [&](int c) {
            // Now and then a value no row holds.
            return rng() % 12 == 0 ? string("zz") : values[rng() % static_cast<uint32_t>(spread[c])];
        };
        if (q.kind == "prefix") {
            int c1 = column(), c2 = column();
            string v = value_of(c2);
            // The length runs from 0 to one more than the value's size, and substr cuts it down:
            // "abc" gives "", "a", "ab" or, for both 3 and 4, "abc".
            q.args = { names[c1], value_of(c1), names[c2], v.substr(0, rng() % (v.size() + 2)) };
        } else if (q.kind == "distinct2") {
            int c = column(), c2 = column();
            q.args = { names[c], names[c2], value_of(c2) };
        } else if (q.kind == "next" || q.kind == "prev") {
            // One start in eight is any id up to 6000, which may name a deleted row or one that
            // never existed. The others are live rows.
            int id = rng() % 8 == 0 ? 1 + static_cast<int>(rng() % 6000)
                                    : kept[rng() % kept.size()];
            q.args = { std::to_string(id) };
            // answer() knows one or two columns for "next" and one or three for "prev", so no
            // other number may be drawn.
            int n = q.kind == "next" ? 1 + static_cast<int>(rng() % 2)
                                     : (rng() % 2 == 0 ? 1 : 3);
            for (int j = 0; j < n; j++)
                q.args.push_back(names[column()]);
        } else {
            for (int p = 0; p < pair_count[k]; p++) {
                int c = column();
                q.args.push_back(names[c]);
                q.args.push_back(value_of(c));
            }
        }
        qs << q.kind;
        for (size_t j = 0; j < q.args.size(); j++) {
            bool is_id = (q.kind == "next" || q.kind == "prev") && j == 0;
            qs << " " << (is_id ? q.args[j] : field(q.args[j]));
        }
        qs << "\n";
        queries.push_back(q);
    }
    qs.close();
    ASSERT_TRUE(run_ok("python3 '" + script_path() + "' rows.txt queries.txt answers.txt"))
        << "the SQLite script failed";
    std::vector<string> want = lines_of(read_whole("answers.txt"));
    // Answers pair with queries by position, so one missing line would shift every comparison
    // after it.
    ASSERT_EQ(want.size(), queries.size());
    int failures = 0;
    // The limit is tested between queries, so 19 failures can still grow to 22 when all three
    // layouts disagree on the next one.
    for (size_t i = 0; i < queries.size() && failures < 20; i++) {
        for (int l = 0; l < 3; l++) {
            // For distinct2 the column's digit picks its layout entry: "c2" on layout 2 finds "c2"
            // without a star and is passed over, while layout 1 answers for each column.
            const query& q = queries[i];
            // Distinct values come from the column's index only.
            if (q.kind == "distinct2" && layouts[l][static_cast<size_t>(q.args[0][1] - '0')][0] != '*')
                continue;
            string got = answer(tables[l], q);
            if (got != want[i]) {
                string args;
                // Hex keeps NUL and high bytes readable. The starting id of "next" and "prev" is
                // turned to hex too, so 12 shows as 3132.
                for (const string& a : q.args)
                    args += " " + to_hex(a);
                ADD_FAILURE() << "query " << i << " " << q.kind << args << " on layout " << l
                              << ": ours " << got << ", SQLite " << want[i];
                failures++;
            }
        }
    }
}

} // namespace
