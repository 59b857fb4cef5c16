// Shared by the searches and the walks of the in-memory table: column,
// value pairs resolved to indexes, and the row test. Store files only.
#pragma once
#include "core/str.h"
#include "store/table.h"

struct value_index;

struct table_query {
    int count;           // pairs in use, 1 to 4
    int columns[4];      // column indexes; -1 for an unknown name
    const str* values[4];
};

// Resolves count names (with their values, which may be null for the
// walks that take values from a row); false when a name is unknown.
bool table_query_resolve(const table& t, table_query& q, int count, const str* const* names,
                         const str* const* values);
// Pairs from..count-1 all hold in the row.
inline bool table_query_matches(const table_row& row, const table_query& q, int from)
{
    for (int i = from; i < q.count; i++)
        if (!equals(row.values[static_cast<size_t>(q.columns[i])], *q.values[i]))
            return false;
    return true;
}
// The value index of the first pair's column, or null.
const value_index* table_query_index(const table& t, const table_query& q);
