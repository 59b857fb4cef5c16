// Whole rows as name -> value maps.
#include "store/table_row_map.h"

#include "store/table.h"

void get_row(const table& t, int id, std::map<str, str>& out)
{
    out.clear();
    const table_row* row = find_row_record(t, id);
    if (row == nullptr)
        return;
    // The end hint makes each insertion constant time while t.columns runs in ascending name
    // order; in another order the map is still right, only slower to build.
    for (const table_column_ref& c : t.columns)
        out.emplace_hint(out.end(), c.name, row->values[static_cast<size_t>(c.index)]);
}

void set_row(table& t, int id, const std::map<str, str>& values, bool mark_dirty)
{
    if (mark_dirty)
        mark_row_dirty(t, id);
    // Testing the name here keeps unknown columns from reaching set.
    for (const auto& entry : values)
        if (column_index(t, entry.first) >= 0)
            set(t, id, entry.first, entry.second, false, false);
}
