// Building, emptying and finding the tables of the catalogue.
#include "store/schema.h"

#include "config/settings.h"
#include "core/files.h"
#include "core/setting_names.h"
#include "core/format.h"
#include "runtime/log.h"
#include "store/paged_index.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"

table missing_table(false);
paged_table missing_paged_table;
store_call_services store_calls;

namespace {

bool named(const schema_table& s, const str& name) { return equals_cstr(name, s.name); }

// Runtime tables whose rows change with every call or registration: their
// files are replaced whole but not fsynced.
bool is_busy_table(const table* t)
{
    return t == &registrations || t == &messages || t == &cobjs || t == &legs;
}

void make_table_directory(const char* name)
{
    if (store_is_standby())
        return;
    str path = str_from_cstr(name);
    if (is_directory(path))
        return;
    // make_dirs makes the folders above the last component.
    append_cstr(path, "/.");
    make_dirs(path);
}

void build_memory_table(const schema_table& s)
{
    table& t = *s.memory;
    if (&t == &cobjs || &t == &legs) {
        disable_auto_create(t);
        int setting = &t == &cobjs ? SETTING_WRITE_COBJS_TO_FS : SETTING_WRITE_LEGS_TO_FS;
        // Byte for byte: "TRUE" or "1" leave the table in memory.
        if (equals_cstr(ctrl_read_registry(setting), "true"))
            set_persist(t, true);
    }
    if (s.binary_rows)
        enable_binary_rows(t);
    if (is_busy_table(&t))
        set_table_sync(t, TABLE_SYNC_NONE);
    for (int k = 0; k < s.column_count; k++) {
        const schema_column& c = s.columns[k];
        add_column(t, *c.constant, c.indexed, c.encrypted);
    }
    str name = str_from_cstr(s.name);
    if (t.persist)
        make_table_directory(s.name);
    load_table(t, name);
}

void build_paged_table(const schema_table& s)
{
    paged_table& t = *s.paged;
    for (int k = 0; k < s.column_count; k++) {
        const schema_column& c = s.columns[k];
        paged_add_column(t, str_from_cstr(c.name), c.indexed);
        c.constant->index = paged_column_index(t, c.constant->name);
    }
    // The directory, never "index/": its absence is what makes the first
    // load rebuild the index from the row files.
    make_table_directory(s.name);
    read_index(t, str_from_cstr(s.name));
}

} // namespace

void build_tables()
{
    for (int i = 0; i < SCHEMA_TABLE_COUNT; i++) {
        const schema_table& s = schema_catalogue[i];
        if (s.memory != nullptr)
            build_memory_table(s);
        else
            build_paged_table(s);
    }
}

void close_tables()
{
    for (int i = 0; i < SCHEMA_CLOSE_COUNT; i++) {
        const schema_table& s = schema_catalogue[schema_close_order[i]];
        if (s.memory != nullptr)
            clear_table(*s.memory);
        else
            paged_delete_all_rows(*s.paged);
        if (s.memory == &cobjs && store_calls.clear_call_callbacks != nullptr)
            store_calls.clear_call_callbacks();
    }
}

table& table_by_name(const str& name)
{
    for (int i = 0; i < SCHEMA_BY_NAME_COUNT; i++) {
        const schema_table& s = schema_catalogue[schema_by_name[i]];
        if (named(s, name))
            return *s.memory;
    }
    if (log_enabled(LOG_GENERAL, 0)) {
        str line;
        str_format1(line, "Table %s not found", format_arg_string(name));
        log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
    }
    return missing_table;
}

paged_table& paged_table_by_name(const str& name)
{
    for (int i = 0; i < SCHEMA_PAGED_BY_NAME_COUNT; i++) {
        const schema_table& s = schema_catalogue[schema_paged_by_name[i]];
        if (named(s, name))
            return *s.paged;
    }
    return missing_paged_table;
}

bool is_config_table(const str& name)
{
    for (int i = 0; i < SCHEMA_BY_NAME_COUNT; i++)
        if (named(schema_catalogue[schema_by_name[i]], name))
            return true;
    return false;
}

bool is_log_table(const str& name)
{
    for (int i = 0; i < SCHEMA_PAGED_BY_NAME_COUNT; i++)
        if (named(schema_catalogue[schema_paged_by_name[i]], name))
            return true;
    return false;
}

void paged_add_plain_column(paged_table& t, const str& name) { paged_add_column(t, name, false); }

table* find_table(const str& name)
{
    for (int i = 0; i < SCHEMA_TABLE_COUNT; i++)
        if (schema_catalogue[i].memory != nullptr && named(schema_catalogue[i], name))
            return schema_catalogue[i].memory;
    return nullptr;
}

paged_table* find_paged_table(const str& name)
{
    for (int i = 0; i < SCHEMA_TABLE_COUNT; i++)
        if (schema_catalogue[i].paged != nullptr && named(schema_catalogue[i], name))
            return schema_catalogue[i].paged;
    return nullptr;
}
