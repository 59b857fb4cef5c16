// A whole row as a map from column name to value, for the interfaces that
// handle rows generically (SOAP, REST, scripts, the domain archive).
#pragma once
#include <map>
#include "core/str.h"

struct table;

// out holds every column of the row (ascending name, "" values included);
// empty for a missing row.
void get_row(const table& t, int id, std::map<str, str>& out);
// set (write off, notify off) for every known column of the map, in name
// order; unknown names are skipped. With mark_dirty the row becomes dirty
// first, so that the caller's write_row writes it even when nothing
// changed. A missing row is created by the first set when auto_create is on.
void set_row(table& t, int id, const std::map<str, str>& values, bool mark_dirty);
