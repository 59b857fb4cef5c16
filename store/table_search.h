// Searches, counts and bulk deletions over an in-memory table.
//
// Matching is byte equality: case, leading zeros and blanks all count, and
// "" matches exactly the rows whose value is empty (never set included).
// Any unknown column gives the empty answer (0, an empty set, 0, false, no
// deletion) without a message. Results are snapshots: a resultset keeps
// its ids while the caller changes or deletes rows.
//
// Access path. The members with pairs (all but find_rows2, find_rows3 and
// find_rows_not_equal) look at the first column only: with a value index
// the first value's entry gives the candidates (none: empty answer, no
// scan), tested in ascending id against the other pairs; without one they
// scan every row. Put an indexed column first. find_rows2 intersects two
// indexes or serves itself from whichever column has one; find_rows3
// intersects three, or uses the first column's index, or scans.
// find_rows_not_equal always scans.
//
// Control side under ctrl_run_mutex; count asserts it ("count") and that
// srv_run_mutex is not held, count_matching2 asserts it ("count").
#pragma once
#include <vector>
#include "core/resultset.h"
#include "core/str.h"

struct table;

// The lowest matching id, 0 for none.
int find_row(const table& t, const str& c1, const str& v1);
int find_row2(const table& t, const str& c1, const str& v1, const str& c2, const str& v2);
int find_row3(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
              const str& c3, const str& v3);
int find_row4(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
              const str& c3, const str& v3, const str& c4, const str& v4);

// Over an index find_rows shares the entry's own set (copy-on-write).
resultset find_rows(const table& t, const str& c1, const str& v1);
resultset find_rows2(const table& t, const str& c1, const str& v1, const str& c2,
                     const str& v2);
resultset find_rows3(const table& t, const str& c1, const str& v1, const str& c2,
                     const str& v2, const str& c3, const str& v3);
// Rows whose value differs from v1 (with "", every row with a value).
resultset find_rows_not_equal(const table& t, const str& c1, const str& v1);
resultset all_rows(const table& t);

int count(const table& t, const str& c1, const str& v1);
int count_matching2(const table& t, const str& c1, const str& v1, const str& c2,
                    const str& v2);
int row_count(const table& t);
int page_count_sum(const table& t);
// The lowest id whose c1 equals v1 and whose c2 begins with prefix ("" matches
// every value; a value shorter than the prefix never matches); 0 for none.
int find_row_with_prefix(const table& t, const str& c1, const str& v1, const str& c2,
                         const str& prefix);
// find_row_with_prefix found a row.
bool has_row_with_prefix(const table& t, const str& c1, const str& v1, const str& c2,
                         const str& prefix);
// "idx=<next id> size=<rows> col=<columns>" and " <distinct values>" per
// value index in column order, e.g. "idx=12 size=9 col=5 3 9".
str table_index_info(const table& t);

// The values of column (ascending bytes, from its value index; empty list
// without one) that occur in a row whose c2 equals v2 (and c3 v3).
void distinct_values2(const table& t, const str& column, const str& c2, const str& v2,
                      std::vector<str>& out);
void distinct_values3(const table& t, const str& column, const str& c2, const str& v2,
                      const str& c3, const str& v3, std::vector<str>& out);

// Collect the matches first (access path above), then delete_row each in
// ascending id.
void delete_rows(table& t, const str& c1, const str& v1);
void delete_rows2(table& t, const str& c1, const str& v1, const str& c2, const str& v2);
void delete_rows3(table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                  const str& c3, const str& v3);
void delete_rows4(table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                  const str& c3, const str& v3, const str& c4, const str& v4);

// result = a ∩ b (∩ c; the smallest set meets the smaller other first).
void intersect2(resultset& result, const resultset& a, const resultset& b);
void intersect3(resultset& result, const resultset& a, const resultset& b, const resultset& c);
// Adds to result the common elements, walking the smallest set in
// ascending order, and stops once limit > 0 and result holds limit.
void intersect2_limit(resultset& result, const resultset& a, const resultset& b, int limit);
void intersect3_limit(resultset& result, const resultset& a, const resultset& b,
                      const resultset& c, int limit);
