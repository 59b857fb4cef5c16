// The common part of a service's view of a call: a copy of the call
// object's columns taken when the view is built, written back when the view
// goes, column by column and only where the view changed a value. A view
// whose call is 0 (detached) or whose row is gone writes nothing, so a
// service that finished the call inside its handler cannot bring the row
// back.
#pragma once
#include <vector>
#include "core/str.h"

struct table_column;

struct call_view {
    int call = 0;                // "cobjs" row; 0 once detached
    int leg = 0;                 // the leg served: the argument, or the call's "leg"
    std::vector<str> loaded;     // by column index, as read
    std::vector<str> values;     // by column index, as the service left them
};

// Reads the row; a missing call gives a detached view with empty values.
void call_view_load(call_view& view, int call, int leg);
str call_view_get(const call_view& view, const table_column& column);
void call_view_set(call_view& view, const table_column& column, const str& value);
// Writes the changed columns (without writing the row file) and takes the
// written values as the new baseline.
void call_view_store(call_view& view);
void call_view_detach(call_view& view);
