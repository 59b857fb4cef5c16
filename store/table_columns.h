// Shorthands for declaring the columns of a table.
#pragma once
#include "core/str.h"
#include "store/table.h"

// A column that is not encrypted, with or without a value index.
void add_indexed_column(table& t, const str& name, bool indexed);
// A column that is neither indexed nor encrypted.
void add_plain_column(table& t, const str& name);
// True when the table has a column of that name.
bool column_exists(const table& t, const str& name);
