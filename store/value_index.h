// The value index of one column: from each value that some row holds (""
// included) to the set of the ids of the rows holding exactly that value.
//
// Invariant, kept by the operations of store/table.h and by read_row: every
// existing row is filed exactly once, under its current value of the
// column; an entry never holds an empty set or the id of a missing row.
// Searches may hand out an entry's own set: resultset is copy-on-write, so
// the caller's copy keeps its ids when the index changes afterwards.
#pragma once
#include <map>
#include "core/resultset.h"
#include "core/str.h"

struct table;

struct value_index {
    std::map<str, resultset> entries; // byte order, a prefix first
};

// Files id under value, creating the entry.
void index_add(value_index& index, int id, const str& value);
// Takes id out of value's entry and drops an entry left empty; nothing when
// value has no entry or the id is not in it.
void index_remove(value_index& index, int id, const str& value);
// Creates the column's index when it has none, empties it and files every
// row under its current value. Nothing for a column index out of range.
void index_build(table& t, int column);
void index_clear(value_index& index);
// The entry's set, or null when no row holds the value.
const resultset* index_lookup(const value_index& index, const str& value);
