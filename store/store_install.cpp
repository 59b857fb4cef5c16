// The table store's entries in the core's hook record: the core library and
// the runtime reach the tables through it, never by including the store.
#include "core/store_hooks.h"
#include "store/database_load.h"
#include "store/paged_search.h"
#include "store/schema.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_walk.h"

namespace {

str hook_get(table* t, int id, const str& column)
{
    return t == nullptr ? str() : get(*t, id, column);
}

void hook_set(table* t, int id, const str& column, const str& value, bool write, bool notify)
{
    if (t != nullptr)
        set(*t, id, column, value, write, notify);
}

int hook_create_row(table* t, bool write) { return t == nullptr ? 0 : create_row(*t, write); }
bool hook_row_exists(table* t, int id) { return t != nullptr && row_exists(*t, id); }

void hook_delete_row(table* t, int id)
{
    if (t != nullptr)
        delete_row(*t, id);
}

void hook_clear_table(table* t)
{
    if (t != nullptr)
        clear_table(*t);
}

int hook_row_count(table* t) { return t == nullptr ? 0 : row_count(*t); }

int hook_count(table* t, const str& column, const str& value)
{
    return t == nullptr ? 0 : count(*t, column, value);
}

int hook_first(table* t) { return t == nullptr ? 0 : first(*t); }
int hook_next_row(table* t, int id) { return t == nullptr ? 0 : next_row(*t, id); }

int hook_find_row(table* t, const str& c1, const str& v1)
{
    return t == nullptr ? 0 : find_row(*t, c1, v1);
}

int hook_find_row2(table* t, const str& c1, const str& v1, const str& c2, const str& v2)
{
    return t == nullptr ? 0 : find_row2(*t, c1, v1, c2, v2);
}

int hook_find_row3(table* t, const str& c1, const str& v1, const str& c2, const str& v2,
                   const str& c3, const str& v3)
{
    return t == nullptr ? 0 : find_row3(*t, c1, v1, c2, v2, c3, v3);
}

str hook_index_info(table* t) { return t == nullptr ? str() : table_index_info(*t); }

str hook_paged_index_info(const str& name)
{
    paged_table* t = find_paged_table(name);
    return t == nullptr ? str() : paged_index_info(*t);
}

} // namespace

void store_install()
{
    store_hooks = {
        find_table,      hook_get,        hook_set,         hook_create_row,
        hook_row_exists, hook_delete_row, hook_clear_table, hook_row_count,
        hook_count,      hook_first,      hook_next_row,    hook_find_row,
        hook_find_row2,  hook_find_row3,  hook_index_info,  hook_paged_index_info,
        load_database,   upgrade_call_recordings, normalize_address_book_numbers,
    };
}
