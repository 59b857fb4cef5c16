/*
 * Keeps two copies of a cobjs row, loaded and values, and finds a view's changes by comparing
 * them. Load fills both, get and set touch only values, and store writes the columns that differ.
 */
#include "calls/control/call_view.h"

#include "store/schema_tables.h"
#include "store/table.h"

void call_view_load(call_view& view, int call, int leg)
{
    int n = column_count(cobjs);
    view.loaded.assign(static_cast<size_t>(n), str());
    view.values.assign(static_cast<size_t>(n), str());
    if (!row_exists(cobjs, call)) {
        view.call = 0;
        view.leg = leg;
        return;
    }
    view.call = call;
    const table_row* row = find_row_record(cobjs, call);
    // A row may hold fewer values than the table has columns; the rest stay empty from the assign
    // above.
    for (int i = 0; i < n && i < row->count; i++)
        view.loaded[static_cast<size_t>(i)] = row->values[i];
    view.values = view.loaded;
    view.leg = leg != 0 ? leg : to_int(view.loaded[static_cast<size_t>(cobjs_leg.index)]);
}

str call_view_get(const call_view& view, const table_column& column)
{
    if (column.index < 0 || static_cast<size_t>(column.index) >= view.values.size())
        return str();
    return view.values[static_cast<size_t>(column.index)];
}

void call_view_set(call_view& view, const table_column& column, const str& value)
{
    if (column.index < 0 || static_cast<size_t>(column.index) >= view.values.size())
        return;
    view.values[static_cast<size_t>(column.index)] = value;
}

void call_view_store(call_view& view)
{
    if (view.call == 0 || !row_exists(cobjs, view.call))
        return;
    for (size_t i = 0; i < view.values.size(); i++) {
        // A value changed from "a" to "b" and back to "a" equals its baseline, so it is not
        // written.
        if (equals(view.values[i], view.loaded[i]))
            continue;
        set(cobjs, view.call, cobjs.column_names[i], view.values[i], false, false);
        // Without the new baseline, a second store would write the same value again over later
        // changes by others.
        view.loaded[i] = view.values[i];
    }
}

void call_view_detach(call_view& view) { view.call = 0; }
