#include "web/soap/soap_table_ops.h"

#include <map>
#include <set>
#include <vector>

#include "calls/messaging/soap_envelope.h"
#include "calls/presence/registration_contacts.h"
#include "core/encoding.h"
#include "store/row_file.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_row_map.h"
#include "store/table_search.h"
#include "store/table_walk.h"
#include "web/soap/soap_admin_util.h"
#include "web/soap/soap_params.h"

namespace {

// The parameters of the four operations, read in one pass.
struct table_request {
    str table;
    int index = 0;
    int skip = 0;
    int max = 2147483647;
    bool back = false;
    bool has_max = false;
    std::map<str, str> cells; // "Column" Name -> Value, by name
};

table_request read_request(const str& content)
{
    soap_param p[5];
    p[0].name = "Table";
    p[1].name = "Index";
    p[2].name = "Skip";
    p[3].name = "Max";
    p[4].name = "Back";
    std::vector<str> columns;
    soap_reader r;
    r.params = p;
    r.count = 5;
    r.container = "Column";
    r.containers = &columns;
    soap_read(r, content);
    table_request out;
    out.table = p[0].value;
    out.index = to_int(p[1].value);
    out.skip = to_int(p[2].value);
    if (p[3].seen)
        out.max = to_int(p[3].value);
    out.back = equals_cstr(p[4].value, "true");
    for (const str& column : columns) {
        str name, value;
        if (soap_read_column(column, name, value))
            out.cells[name] = value;
    }
    return out;
}

// The configuration names: the tables table_by_name knows and the five
// names it answers with its fallback (four disk-resident tables and one
// without a table object), which these operations accept too.
bool is_soap_table(const str& name)
{
    static const char* const without_table[] = { "login", "weblogin", "extlog", "emails", "outbounds" };
    if (is_config_table(name))
        return true;
    for (const char* n : without_table)
        if (equals_cstr(name, n))
            return true;
    return false;
}

// The rows that table_by_name's fallback took for a name without a table
// must not pile up: one fallback serves the whole process.
void release_fallback(table& t)
{
    if (&t != &missing_table)
        return;
    drop_all_rows(missing_table);
    missing_table.next_id = 1;
}

} // namespace

str DBSet(const str& content)
{
    table_request q = read_request(content);
    int id = q.index;
    if (is_soap_table(q.table) && id >= 0) {
        table& t = table_by_name(q.table);
        if (q.cells.empty()) {
            if (id > 0)
                delete_row(t, id);
        } else {
            if (id == 0)
                id = create_row(t, false);
            int owner = 0;
            if (id > 0) {
                static const str extensions_name = str_from_cstr("extensions");
                static const str password_name = str_from_cstr("password");
                for (const auto& [name, value] : q.cells) {
                    set(t, id, name, value, false, false);
                    if (equals(q.table, extensions_name) && equals(name, password_name))
                        owner = find_row2(users, users_id.name, str_from_int(id), users_type.name, extensions_name);
                }
                write_row(t, id, true);
            }
            if (owner > 0)
                update_registration_passwords(owner);
        }
        release_fallback(t);
    }
    str inner;
    soap_append_index(inner, id);
    return soap_answer("DBSetResponse", inner);
}

str DBGet(const str& content)
{
    table_request q = read_request(content);
    str inner;
    if (is_soap_table(q.table)) {
        table& t = table_by_name(q.table);
        if (q.index > 0) {
            std::map<str, str> row;
            get_row(t, q.index, row);
            // The map is in byte order and holds each name once.
            for (const auto& cell : q.cells) {
                auto it = row.find(cell.first);
                if (it == row.end())
                    continue;
                append_cstr(inner, "<Column><Name>");
                append(inner, xml_escape(it->first));
                append_cstr(inner, "</Name><Value>");
                append(inner, xml_escape(it->second));
                append_cstr(inner, "</Value></Column>");
            }
            // As a write would: unsaved changes go out and the change hook
            // runs (a trunk's setup is sent to the server side again).
            write_row(t, q.index, true);
        }
        release_fallback(t);
    }
    return soap_answer("DBGetResponse", inner);
}

str DBIndex(const str& content)
{
    table_request q = read_request(content);
    str inner;
    if (is_soap_table(q.table)) {
        table& t = table_by_name(q.table);
        soap_append_index(inner, next_row_id(t));
        release_fallback(t);
    }
    return soap_answer("DBIndexResponse", inner);
}

str DBSearch(const str& content)
{
    table_request q = read_request(content);
    str inner;
    if (!is_soap_table(q.table))
        return soap_answer("DBSearchResponse", inner);
    table& t = table_by_name(q.table);
    std::vector<std::pair<str, str>> c(q.cells.begin(), q.cells.end());
    int n = static_cast<int>(c.size());
    std::set<int> ids;
    int row = 0;
    switch (n) {
    case 0: row = q.back ? last(t) : first(t); break;
    case 1: row = q.back ? last_match(t, c[0].first, c[0].second) : first_match(t, c[0].first, c[0].second); break;
    case 2:
        row = q.back ? last_match2(t, c[0].first, c[0].second, c[1].first, c[1].second)
                     : first_match2(t, c[0].first, c[0].second, c[1].first, c[1].second);
        break;
    case 3:
        row = q.back ? last_match3(t, c[0].first, c[0].second, c[1].first, c[1].second, c[2].first, c[2].second)
                     : first_match3(t, c[0].first, c[0].second, c[1].first, c[1].second, c[2].first, c[2].second);
        break;
    default: row = 0; break;
    }
    int skip = q.skip;
    while (row != 0 && static_cast<int>(ids.size()) < q.max) {
        if (skip <= 0)
            ids.insert(row);
        skip--;
        switch (n) {
        case 0: row = q.back ? prev_row(t, row) : next_row(t, row); break;
        case 1: row = q.back ? prev_match(t, row, c[0].first) : next_match(t, row, c[0].first); break;
        case 2:
            row = q.back ? prev_match2(t, row, c[0].first, c[1].first) : next_match2(t, row, c[0].first, c[1].first);
            break;
        default:
            row = q.back ? prev_match3(t, row, c[0].first, c[1].first, c[2].first)
                         : next_match3(t, row, c[0].first, c[1].first, c[2].first);
            break;
        }
    }
    for (int id : ids)
        soap_append_index(inner, id);
    release_fallback(t);
    return soap_answer("DBSearchResponse", inner);
}
