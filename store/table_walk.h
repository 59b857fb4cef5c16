// Ordered walks over an in-memory table. The cursor is the current row id
// and nothing else: each step takes it and returns the next id, 0 when the
// walk is over. A typical walk:
//   for (int id = first_match(t, c, v); id != 0; id = next_match(t, id, c)) ...
//
// - The plain steps accept an id that no longer names a row: a free slot's
//   links lead to its former neighbours, so a walk whose body deleted the
//   current row goes on with the next one. When that deletion emptied the
//   row's page (1024 ids), the page is gone and next_row/prev_row return 0,
//   even though later pages may hold rows: a loop that deletes as it goes
//   must walk a snapshot (all_rows, store/table_search.h) instead.
// - For ids below 1, next_row gives the first row and prev_row 0.
// - The match steps take the reference values from row id at each call
//   (so a walk follows a value the caller has just changed) and return 0
//   when row id does not exist or a column is unknown.
// - first_match* return what find_row* return; last_match* are their
//   mirror. Both use the first column's value index when it has one.
//
// Control side under ctrl_run_mutex; first asserts it ("first").
#pragma once
#include "core/str.h"

struct table;

int first(const table& t);
int last(const table& t);
int next_row(const table& t, int id);
int prev_row(const table& t, int id);

int first_match(const table& t, const str& c1, const str& v1);
int first_match2(const table& t, const str& c1, const str& v1, const str& c2, const str& v2);
int first_match3(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                 const str& c3, const str& v3);
int last_match(const table& t, const str& c1, const str& v1);
int last_match2(const table& t, const str& c1, const str& v1, const str& c2, const str& v2);
int last_match3(const table& t, const str& c1, const str& v1, const str& c2, const str& v2,
                const str& c3, const str& v3);

// The lowest id above id (highest below, for prev) whose columns hold row
// id's values.
int next_match(const table& t, int id, const str& c1);
int next_match2(const table& t, int id, const str& c1, const str& c2);
int next_match3(const table& t, int id, const str& c1, const str& c2, const str& c3);
int prev_match(const table& t, int id, const str& c1);
int prev_match2(const table& t, int id, const str& c1, const str& c2);
int prev_match3(const table& t, int id, const str& c1, const str& c2, const str& c3);
