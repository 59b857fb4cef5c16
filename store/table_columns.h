// Shorthands for declaring the columns of a table.
#pragma once
#include "core/str.h"

struct table;

// A column that is not encrypted, with or without a value index.
void add_indexed_column(table& t, const str& name, bool indexed);
// A column that is neither indexed nor encrypted.
void add_plain_column(table& t, const str& name);
// True when the table has a column of that name.
bool column_exists(table& t, const str& name);

// The table engine's own operations.
void add_column(table& t, const str& name, bool indexed, bool encrypted);
int column_index(table& t, const str& name); // -1 when there is none
