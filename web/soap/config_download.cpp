#include "web/soap/config_download.h"

#include <map>

#include "calls/messaging/soap_envelope.h"
#include "config/settings.h"
#include "core/files.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "formats/xml.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "core/lists.h"
#include "store/paged_writer.h"
#include "store/row_file.h"
#include "store/schema.h"
#include "store/table.h"

namespace {

// No way out of the working directory: not absolute, no ".." component.
bool is_inner_path(const str& path)
{
    if (string_is_empty(path) || string_char_at(path, 0) == '/' || string_char_at(path, 0) == '\\')
        return false;
    str normal = replace_all(path, str_from_cstr("\\"), str_from_cstr("/"));
    // A folder inside the working directory, never the directory itself:
    // "." or "./" would remove every table and recording.
    int named = 0;
    for (const str& part : split(normal, '/')) {
        if (equals_cstr(part, ".."))
            return false;
        if (!string_is_empty(part) && !equals_cstr(part, "."))
            named++;
    }
    return named > 0;
}

// Rows the fallback of table_by_name got stay no longer than the change.
void release_fallback(table& t)
{
    if (&t != &missing_table)
        return;
    drop_all_rows(missing_table);
    missing_table.next_id = 1;
}

void set_entry(const xml_node& node)
{
    static const str table_key = str_from_cstr("table");
    static const str row_key = str_from_cstr("row");
    static const str name_key = str_from_cstr("name");
    str name = xml_attribute(node, table_key);
    int row = to_int(xml_attribute(node, row_key));
    if (!is_config_table(name) || row < 1)
        return;
    std::map<str, str> cells;
    str rest = xml_text(node);
    xml_node column;
    while (!string_is_empty(rest)) {
        xml_parse(column, xml_next_token(rest), XML_DOCUMENT);
        if (!equals_nocase_cstr(xml_local_name(column.name), "Column"))
            continue;
        str column_name = xml_attribute(column, name_key);
        if (!string_is_empty(column_name))
            cells[column_name] = xml_text_unescaped(column);
    }
    table& t = table_by_name(name);
    if (cells.empty()) {
        delete_row(t, row);
    } else {
        for (const auto& [column_name, value] : cells)
            set(t, row, column_name, value, false, true);
        write_row(t, row, true);
    }
    release_fallback(t);
}

} // namespace

void on_config_available(const str&, const str&, const str&, int code, const str& body, const header_list&)
{
    mutex_must_own(ctrl_run_mutex, "on_config_available", 1);
    if (code < 200 || code > 299) {
        if (log_enabled(LOG_WEBSERVER, 2)) {
            str line;
            str_format1(line, "Loading Configuration: Server returned %d", format_arg_int(code));
            log_add_message_global(LOG_WEBSERVER, 2, 0, line, empty_str);
        }
        return;
    }
    str rest = body;
    xml_node node;
    while (!string_is_empty(rest)) {
        xml_parse(node, xml_next_token(rest), XML_DOCUMENT);
        if (equals_nocase_cstr(xml_local_name(node.name), "Config"))
            load_config_tables(xml_text(node));
    }
}

void load_config_tables(const str& text)
{
    static const str table_key = str_from_cstr("table");
    static const str name_key = str_from_cstr("name");
    str rest = text;
    xml_node node;
    while (!string_is_empty(rest)) {
        xml_parse(node, xml_next_token(rest), XML_DOCUMENT);
        str local = xml_local_name(node.name);
        if (equals_nocase_cstr(local, "DeleteTable")) {
            str name = xml_attribute(node, table_key);
            if (is_config_table(name)) {
                table& t = table_by_name(name);
                clear_table(t);
                release_fallback(t);
            }
        } else if (equals_nocase_cstr(local, "SetSetting")) {
            int index = setting_index_by_name(xml_attribute(node, name_key));
            if (index >= 0 && index < SETTING_COUNT)
                ctrl_write_registry(index, xml_text_unescaped(node), true);
        } else if (equals_nocase_cstr(local, "DeleteDirectory")) {
            str path = trim(xml_text_unescaped(node), blank_chars);
            if (is_inner_path(path)) {
                // A record table's queued writes must not land after it.
                paged_writer_drain();
                remove_directory_tree(path);
            }
        } else if (equals_nocase_cstr(local, "SetEntry")) {
            set_entry(node);
        }
    }
}
