// Stand-ins for the table store until it is built: an in-memory table with
// the row operations that the lower layers call, and the tables they name.
// Nothing is persisted; every column name is accepted and an unset value
// reads as "".
#include <algorithm>
#include <map>
#include "core/str.h"

struct table {
    std::map<int, std::map<str, str>> rows;
    int next_id = 1;
};

table webpages;
table domains;
table users;
table user_alias;

bool row_exists(table& t, int id)
{
    return t.rows.find(id) != t.rows.end();
}

int create_row(table& t, bool write)
{
    (void)write;
    while (row_exists(t, t.next_id))
        t.next_id++;
    int id = t.next_id++;
    t.rows[id];
    return id;
}

str get(table& t, int id, const str& column)
{
    auto row = t.rows.find(id);
    if (row == t.rows.end())
        return empty_str;
    auto value = row->second.find(column);
    return value == row->second.end() ? empty_str : value->second;
}

void set(table& t, int id, const str& column, const str& value, bool write, bool notify)
{
    (void)write;
    (void)notify;
    if (id < 1)
        return;
    t.rows[id][column] = value;
}

void delete_row(table& t, int id)
{
    t.rows.erase(id);
}

void clear_table(table& t)
{
    t.rows.clear();
    t.next_id = 1;
}

static bool column_is(const std::map<str, str>& row, const str& column, const str& value)
{
    auto it = row.find(column);
    return it == row.end() ? string_is_empty(value) : equals(it->second, value);
}

int find_row2(table& t, const str& column1, const str& value1, const str& column2,
              const str& value2)
{
    for (const auto& [id, row] : t.rows)
        if (column_is(row, column1, value1) && column_is(row, column2, value2))
            return id;
    return 0;
}

int find_row3(table& t, const str& column1, const str& value1, const str& column2,
              const str& value2, const str& column3, const str& value3)
{
    for (const auto& [id, row] : t.rows)
        if (column_is(row, column1, value1) && column_is(row, column2, value2) &&
            column_is(row, column3, value3))
            return id;
    return 0;
}

// Columns: the stand-in table accepts every name, so a declared column is
// only remembered for column_index.
#include <vector>
static std::map<const table*, std::vector<str>>& declared_columns()
{
    static std::map<const table*, std::vector<str>> columns;
    return columns;
}

void add_column(table& t, const str& name, bool indexed, bool encrypted)
{
    (void)indexed;
    (void)encrypted;
    declared_columns()[&t].push_back(name);
}

int column_index(table& t, const str& name)
{
    const std::vector<str>& columns = declared_columns()[&t];
    for (size_t i = 0; i < columns.size(); i++)
        if (equals(columns[i], name))
            return static_cast<int>(i);
    return -1;
}

// The memory-only call tables, and the counts and walks over rows.
table cobjs;
table legs;

int row_count(table& t)
{
    return static_cast<int>(t.rows.size());
}

int count(table& t, const str& column, const str& value)
{
    int n = 0;
    for (const auto& [id, row] : t.rows)
        if (column_is(row, column, value))
            n++;
    return n;
}

int first(table& t)
{
    return t.rows.empty() ? 0 : t.rows.begin()->first;
}

int next_row(table& t, int id)
{
    auto it = t.rows.upper_bound(id);
    return it == t.rows.end() ? 0 : it->first;
}

// --- start-up: no row files yet, so nothing to load, check or upgrade ---
// beyond the settings file.
void init_setting_defaults();
void load_database() { init_setting_defaults(); }
void upgrade_call_recordings() {}
void normalize_adrbook_numbers() {}

// --- tables of the start-up defaults ---
table certificates;
table mohs;
table macs;
table btmpl;

int find_row(table& t, const str& column, const str& value)
{
    for (const auto& [id, row] : t.rows)
        if (column_is(row, column, value))
            return id;
    return 0;
}

// No value indexes yet: nothing to describe.
str table_index_info(const str&) { return str(); }
str paged_index_info(const str&) { return str(); }

// The highest row id a table has handed out.
int table_max_id(table& t)
{
    int highest = t.next_id - 1;
    return t.rows.empty() ? highest : std::max(highest, t.rows.rbegin()->first);
}

// --- the access lists' manual entries ("adr", "mask", "type", "comment") ---
table accesslist;
