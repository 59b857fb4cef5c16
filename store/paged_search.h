// Searches, counts, walks and bulk deletions over a disk-resident table.
//
// Every search goes through the value indexes; no row file is read. A pair
// (column, value) matches the rows filed under exactly that value (bytes,
// no case folding or trimming). A column without a value index cannot be
// searched: the pair finds nothing, silently. Only the three-pair list
// searches (paged_collect_rows3, paged_find_rows3, paged_first_match3) and
// paged_count_matching3 log, at level 0 and only for a misspelt (unknown)
// column: "Search in %s for %s %s %s is not implemented (set index)".
// Lists are snapshots: a resultset keeps its ids while rows change; a list
// of one value shares the index's own set (copy-on-write).
//
// The table has one cursor, shared by every walk over it:
// - first, last, first_match and last_match replace the match list; every
//   step moves the one position. A walk nested inside another moves the
//   outer walk's position; the outer step then finds its row again by
//   searching the walked set, so nested walks work, at a cost.
// - A filtered walk walks a snapshot: rows changed or created after its
//   first_match are not visited.
// - Any deletion in the table (paged_delete_row) empties the match list, so
//   a filtered walk ends (0) at its next step. An unfiltered walk goes on past
//   the deletion of another row, never past the deletion of its own row.
//   Delete what matches with paged_delete_rows, or collect first and use
//   paged_delete_row_list.
// - paged_next and paged_prev walk the id set, the match steps the match
//   list; a step from a row that is not in its set returns 0.
//
// Control side under ctrl_run_mutex; nothing here takes or asserts a lock.
#pragma once
#include "core/resultset.h"
#include "core/str.h"

struct paged_table;

// The lowest matching id, 0 for none.
int paged_find_row(const paged_table& t, const str& c1, const str& v1);
int paged_find_row2(const paged_table& t, const str& c1, const str& v1, const str& c2,
                    const str& v2);
int paged_find_row3(const paged_table& t, const str& c1, const str& v1, const str& c2,
                    const str& v2, const str& c3, const str& v3);
int paged_count(const paged_table& t, const str& c1, const str& v1);
int paged_count_matching3(const paged_table& t, const str& c1, const str& v1, const str& c2,
                          const str& v2, const str& c3, const str& v3);

// The collect forms empty out, then fill it.
void paged_collect_rows(const paged_table& t, const str& c1, const str& v1, resultset& out);
void paged_collect_rows2(const paged_table& t, const str& c1, const str& v1, const str& c2,
                         const str& v2, resultset& out);
void paged_collect_rows3(const paged_table& t, const str& c1, const str& v1, const str& c2,
                         const str& v2, const str& c3, const str& v3, resultset& out);
resultset paged_find_rows(const paged_table& t, const str& c1, const str& v1);
resultset paged_find_rows2(const paged_table& t, const str& c1, const str& v1, const str& c2,
                           const str& v2);
resultset paged_find_rows3(const paged_table& t, const str& c1, const str& v1, const str& c2,
                           const str& v2, const str& c3, const str& v3);
// Every row id; out shares the id set.
void paged_all_rows(const paged_table& t, resultset& out);
resultset paged_row_ids(const paged_table& t);

// Walks (0 when there is no row).
int paged_first(paged_table& t);
int paged_last(paged_table& t);
int paged_next(paged_table& t, int row);
int paged_prev(paged_table& t, int row);
int paged_first_match(paged_table& t, const str& c1, const str& v1);
int paged_last_match(paged_table& t, const str& c1, const str& v1);
int paged_first_match2(paged_table& t, const str& c1, const str& v1, const str& c2,
                       const str& v2);
int paged_last_match2(paged_table& t, const str& c1, const str& v1, const str& c2,
                      const str& v2);
int paged_first_match3(paged_table& t, const str& c1, const str& v1, const str& c2,
                       const str& v2, const str& c3, const str& v3);
// The columns are not used; callers pass those of their walk.
int paged_next_match(paged_table& t, int row, const str& c1);
int paged_prev_match(paged_table& t, int row, const str& c1);
int paged_next_match2(paged_table& t, int row, const str& c1, const str& c2);

// Collect the matches first, then paged_delete_row each in ascending id.
void paged_delete_rows(paged_table& t, const str& c1, const str& v1);
void paged_delete_rows2(paged_table& t, const str& c1, const str& v1, const str& c2,
                        const str& v2);
void paged_delete_row_list(paged_table& t, const resultset& ids);
// Every row, its row file and its block file go; next_id stays.
void paged_delete_all_rows(paged_table& t);

// "idx=<next id> size=<rows> col=<columns>" and " <values>" per value index
// in column order, e.g. "idx=12 size=9 col=5 3 9".
str paged_index_info(const paged_table& t);
