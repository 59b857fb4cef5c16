// Column shorthands over the table engine.
#include "store/table_columns.h"

// Forwards to the table's column calls with encryption off; declaring a known name again changes
// its flags.
void add_indexed_column(table& t, const str& name, bool indexed)
{
    add_column(t, name, indexed, false);
}

void add_plain_column(table& t, const str& name)
{
    add_column(t, name, false, false);
}

bool column_exists(const table& t, const str& name)
{
    return column_index(t, name) >= 0;
}
