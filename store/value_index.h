// The value index of one column: from each value that some row holds (""
// included) to the set of the ids of the rows holding exactly that value.
//
// Invariant, kept by the operations of store/table.h and by read_row: every
// existing row is filed exactly once, under its current value of the
// column; an entry never holds an empty set or the id of a missing row.
// Searches may hand out an entry's own set: resultset is copy-on-write, so
// the caller's copy keeps its ids when the index changes afterwards.
//
// The entries live in one dense array, found through an open-addressed
// hash of the values (keyed per process, so that crafted values cannot
// pile up on one slot): a look-up touches a slot, an entry and the value's
// bytes, whatever the number of values. Byte order, where callers see it
// (distinct_values2), comes from value_index_in_order.
#pragma once
#include <cstdint>
#include <vector>
#include "core/resultset.h"
#include "core/str.h"

struct table;

struct value_entry {
    str value;
    resultset ids;     // never empty
    uint32_t hash;
    int32_t first_id;  // the lowest of ids
};

struct value_index {
    std::vector<value_entry> entries; // dense, in no order
    // Power of two, at most half full; 0 marks a free slot, else the
    // entry's position + 1. The hash's upper bits ride along to spare a
    // visit to entries that cannot match.
    std::vector<uint64_t> slots;
};

// The hash of a value, keyed per process (the disk-resident indexes use it
// too).
uint32_t value_hash(const str& value);
uint32_t value_hash_bytes(const void* bytes, size_t n);
// Files id under value, creating the entry.
void index_add(value_index& index, int id, const str& value);
// Takes id out of value's entry and drops an entry left empty; nothing when
// value has no entry or the id is not in it.
void index_remove(value_index& index, int id, const str& value);
// Creates the column's index when it has none, empties it and files every
// row under its current value. Nothing for a column index out of range.
void index_build(table& t, int column);
void index_clear(value_index& index);
// The entry of value, or null when no row holds it; valid until the index
// next changes.
const value_entry* index_find(const value_index& index, const str& value);
// Its ids, or null.
const resultset* index_lookup(const value_index& index, const str& value);
// Number of distinct values.
inline size_t index_size(const value_index& index) { return index.entries.size(); }
// The entries in ascending byte order of their values (a prefix first).
std::vector<const value_entry*> value_index_in_order(const value_index& index);
