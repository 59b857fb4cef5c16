// Row files and "index.txt": the two row-file forms, loading a table's
// directory, and writing changed rows and the next id.
#include "store/row_file.h"

#include <set>
#include <utility>

#include "core/encoding.h"
#include "core/resultset.h"
#include "core/files.h"
#include "core/format.h"
#include "formats/xml.h"
#include "runtime/log.h"
#include "runtime/clock.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "store/row_cipher.h"
#include "store/table.h"
#include "store/value_index.h"

store_failover_services store_failover = { nullptr, nullptr };

bool store_is_standby()
{
    return store_failover.failover_configured != nullptr &&
           store_failover.failover_not_taken_over != nullptr &&
           store_failover.failover_configured() && store_failover.failover_not_taken_over();
}

namespace {

constexpr int ENCRYPTED_FLAG = 0x8000;
constexpr int BASE64_GROUPS_PER_LINE = 65536;
constexpr int64_t ID_LIMIT = static_cast<int64_t>(TABLE_MAX_ROW_ID) + 1;

const str& tlvb_magic()
{
    static const str s = str_from_cstr("TLVB");
    return s;
}

const str& row_element()
{
    static const str s = str_from_cstr("row");
    return s;
}

const str& encrypted_attribute()
{
    static const str s = str_from_cstr("encrypted");
    return s;
}

const str& xml_suffix()
{
    static const str s = str_from_cstr(".xml");
    return s;
}

const str& index_file_name()
{
    static const str s = str_from_cstr("index.txt");
    return s;
}

file_sync file_sync_of(const table& t)
{
    switch (t.sync) {
    case TABLE_SYNC_NONE:
        return FILE_SYNC_NONE;
    case TABLE_SYNC_FILE:
        return FILE_SYNC_DATA;
    default:
        return FILE_SYNC_DIRECTORY;
    }
}

str row_path(const table& t, int id)
{
    str path = t.dir;
    append(path, slash_str);
    append(path, str_from_int(id));
    append(path, xml_suffix());
    return path;
}

str index_path(const table& t)
{
    str path = t.dir;
    append(path, slash_str);
    append(path, index_file_name());
    return path;
}

bool all_digits(const char* p, int n)
{
    if (n == 0)
        return false;
    for (int i = 0; i < n; i++)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

// write_file's temporary names: ".<name>.tmp<pid>_<serial>". Only those
// of our own files are taken as stale.
bool is_stale_temporary(const str& name)
{
    int n = string_length(name);
    const char* p = str_peek(name);
    if (n < 2 || p[0] != '.')
        return false;
    int tmp = find_last(name, str_from_cstr(".tmp"));
    if (tmp <= 1)
        return false;
    str base = substr(name, 1, tmp - 1);
    if (!equals(base, index_file_name()) && row_file_id(base) == 0)
        return false;
    str tail = substr_from(name, tmp + 4);
    int underscore = find_char(tail, '_');
    if (underscore < 0)
        return false;
    const char* t = str_peek(tail);
    return all_digits(t, underscore) &&
           all_digits(t + underscore + 1, string_length(tail) - underscore - 1);
}

uint32_t read_be32(const unsigned char* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void append_be16(str& out, int v)
{
    append_char(out, static_cast<uint8_t>(v >> 8));
    append_char(out, static_cast<uint8_t>(v));
}

void append_be32(str& out, uint32_t v)
{
    append_char(out, static_cast<uint8_t>(v >> 24));
    append_char(out, static_cast<uint8_t>(v >> 16));
    append_char(out, static_cast<uint8_t>(v >> 8));
    append_char(out, static_cast<uint8_t>(v));
}

// Calls on_field (name, value as stored, encrypted) for each field of a row
// file's text. A TLVB record cut short takes what is left and ends the
// parse; a tail shorter than a header is dropped.
template <class F>
void parse_tlvb(const str& text, F&& on_field)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str_peek(text));
    int64_t n = string_length(text);
    int64_t pos = 4;
    while (pos < n) {
        if (n - pos < 2)
            return;
        int header = (p[pos] << 8) | p[pos + 1];
        pos += 2;
        bool encrypted = (header & ENCRYPTED_FLAG) != 0;
        int64_t name_length = header & 0x7fff;
        bool cut = n - pos < name_length;
        if (cut)
            name_length = n - pos;
        str name = substr(text, static_cast<int>(pos), static_cast<int>(name_length));
        pos += name_length;
        str value;
        if (!cut) {
            if (n - pos < 4) {
                cut = true;
            } else {
                int64_t length = read_be32(p + pos);
                pos += 4;
                if (n - pos < length) {
                    length = n - pos;
                    cut = true;
                }
                value = substr(text, static_cast<int>(pos), static_cast<int>(length));
                pos += length;
            }
        }
        on_field(name, value, encrypted);
        if (cut)
            return;
    }
}

template <class F>
void parse_xml_row(const str& text, F&& on_field)
{
    xml_node root;
    xml_parse(root, text, XML_DOCUMENT);
    if (!equals(root.name, row_element()))
        return;
    str rest = xml_text(root);
    while (!string_is_empty(rest)) {
        str item = xml_next_token(rest);
        xml_node field;
        xml_parse(field, item, XML_ELEMENT);
        if (string_is_empty(field.name))
            continue;
        str value = xml_text_unescaped(field);
        bool encrypted = equals_cstr(xml_attribute(field, encrypted_attribute()), "true");
        if (encrypted)
            value = base64_decode(value);
        on_field(field.name, value, encrypted);
    }
}

template <class F>
void parse_fields(const str& text, F&& on_field)
{
    if (string_length(text) >= 4 && equals(str_left(text, 4), tlvb_magic()))
        parse_tlvb(text, on_field);
    else
        parse_xml_row(text, on_field);
}

// What the row file holds for a column: the value, or IV and ciphertext.
str stored_value(const table& t, int column, const str& value)
{
    size_t k = static_cast<size_t>(column);
    if (k < t.encrypted_columns.size() && t.encrypted_columns[k])
        return encrypt_value(value);
    return value;
}

bool column_encrypted(const table& t, int column)
{
    size_t k = static_cast<size_t>(column);
    return k < t.encrypted_columns.size() && t.encrypted_columns[k];
}

str tlvb_text(const table& t, const table_row& row)
{
    str out = str_copy(tlvb_magic());
    for (const table_column_ref& c : t.columns) {
        str stored = stored_value(t, c.index, row.values[static_cast<size_t>(c.index)]);
        if (string_is_empty(stored))
            continue;
        int header = string_length(c.name);
        if (column_encrypted(t, c.index))
            header |= ENCRYPTED_FLAG;
        append_be16(out, header);
        append(out, c.name);
        append_be32(out, static_cast<uint32_t>(string_length(stored)));
        append(out, stored);
    }
    return out;
}

str xml_row_text(const table& t, const table_row& row)
{
    xml_node root;
    xml_node_init_indent(root, false);
    root.name = row_element();
    for (const table_column_ref& c : t.columns) {
        const str& value = row.values[static_cast<size_t>(c.index)];
        bool encrypted = column_encrypted(t, c.index);
        str text = encrypted ? base64_encode(encrypt_value(value), BASE64_GROUPS_PER_LINE) : value;
        if (string_is_empty(text))
            continue;
        xml_node field;
        xml_node_init(field, c.name, text);
        if (encrypted)
            xml_set_attribute(field, encrypted_attribute(), true_str);
        xml_add_child(root, field);
    }
    return xml_write_document(root, true);
}

} // namespace

// --- names ------------------------------------------------------------------

int row_file_id(const str& name)
{
    int dot = find_char(name, '.');
    if (dot <= 0 || !equals(substr_from(name, dot), xml_suffix()))
        return 0;
    const char* p = str_peek(name);
    if (!all_digits(p, dot))
        return 0;
    int64_t id = 0;
    for (int i = 0; i < dot; i++) {
        id = id * 10 + (p[i] - '0');
        if (id > TABLE_MAX_ROW_ID)
            return 0;
    }
    return static_cast<int>(id);
}

void list_row_ids(const str& directory, std::vector<int>& ids)
{
    std::vector<file_entry> entries;
    list_directory(entries, directory);
    for (const file_entry& e : entries) {
        int id = row_file_id(e.name);
        if (id > 0)
            ids.push_back(id);
    }
}

// --- reading ----------------------------------------------------------------

void parse_row_text(const str& text, std::map<str, str>& out)
{
    out.clear();
    parse_fields(text, [&](const str& name, const str& value, bool encrypted) {
        if (!string_is_empty(name))
            out[name] = encrypted ? decrypt_value(value) : value;
    });
}

void read_next_id(table& t)
{
    str text = read_file(index_path(t), true);
    const char* p = str_peek(text);
    int n = string_length(text);
    int i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        i++;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        negative = p[i] == '-';
        i++;
    }
    // Saturates at "every id handed out" rather than wrapping round.
    int64_t value = 0;
    bool any = false;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        any = true;
        value = value * 10 + (p[i] - '0');
        if (value > ID_LIMIT)
            value = ID_LIMIT;
    }
    t.next_id = !any || negative || value < 1 ? 1 : value;
}

namespace {

void read_row_file(table& t, int id, const str& path)
{
    mutex_must_own(ctrl_run_mutex, "read_row", 1);
    mutex_must_not_own(srv_run_mutex, "read_row", 2);
    if (id < 1)
        return;
    str text = read_file(path, false);
    if (string_is_empty(text))
        return;
    table_row* row = find_row_record(t, id);
    if (row != nullptr) {
        // A second file of the id ("017.xml" beside "17.xml"): it replaces
        // the row, which must leave its index entries first.
        for (size_t k = 0; k < t.value_indexes.size(); k++)
            if (t.value_indexes[k] != nullptr)
                index_remove(*t.value_indexes[k], id, row->values[k]);
        for (int k = 0; k < row->count; k++)
            row->values[k] = str();
    }
    row = ensure_row(t, id);
    parse_fields(text, [&](const str& name, const str& value, bool encrypted) {
        int k = string_is_empty(name) ? -1 : column_index(t, name);
        if (k >= 0)
            row->values[static_cast<size_t>(k)] = encrypted ? decrypt_value(value) : value;
    });
    for (size_t k = 0; k < t.value_indexes.size(); k++)
        if (t.value_indexes[k] != nullptr)
            index_add(*t.value_indexes[k], id, row->values[k]);
    row->dirty = false;
}

} // namespace

void read_row(table& t, int id)
{
    read_row_file(t, id, row_path(t, id));
}

void reset_table(table& t, const str& name)
{
    drop_all_rows(t);
    t.next_id = 1;
    t.dir = name;
    read_next_id(t);
}

void load_table(table& t, const str& name)
{
    reset_table(t, name);
    if (!t.persist || store_is_standby())
        return;
    std::vector<file_entry> entries;
    list_directory(entries, t.dir);
    std::vector<int> ids;
    std::vector<str> names;
    resultset canonical_ids;
    for (const file_entry& e : entries) {
        int id = row_file_id(e.name);
        if (id > 0) {
            ids.push_back(id);
            names.push_back(e.name);
            str plain = str_from_int(id);
            append(plain, xml_suffix());
            if (equals(plain, e.name))
                resultset_insert(canonical_ids, id);
        } else if (is_stale_temporary(e.name)) {
            // Left by a write that a crash cut short; the file it was to
            // replace is still whole.
            str path = t.dir;
            append(path, slash_str);
            append(path, e.name);
            remove_file(path, true);
        }
    }
    if (log_enabled(LOG_GENERAL, 8)) {
        str line;
        str_format2(line, "Read table %s (%d entries)", format_arg_string(t.dir),
                    format_arg_int(static_cast<int32_t>(ids.size())));
        log_add_message_global(LOG_GENERAL, 8, 0, line, empty_str);
    }
    for (size_t i = 0; i < ids.size(); i++) {
        str path = t.dir;
        append(path, slash_str);
        append(path, names[i]);
        str plain = row_path(t, ids[i]);
        if (equals(path, plain)) {
            read_row_file(t, ids[i], path);
        } else if (!resultset_contains(canonical_ids, ids[i])) {
            // "007.xml": read it, and give it the name write_row replaces,
            // so that a later change of row 7 cannot leave it behind.
            read_row_file(t, ids[i], path);
            rename_file(path, plain);
        }
        // Otherwise "7.xml" is there too and holds the row: write_row
        // keeps that one up to date.
    }
}

// --- writing ----------------------------------------------------------------

str row_file_text(const table& t, int id)
{
    const table_row* row = find_row_record(t, id);
    if (row == nullptr)
        return str();
    return t.binary_rows ? tlvb_text(t, *row) : xml_row_text(t, *row);
}

void write_next_id(table& t)
{
    if (!t.persist || store_is_standby() || t.next_id == t.saved_next_id ||
        string_is_empty(t.dir))
        return;
    // saved_next_id moves only with a successful write, so a failed one is
    // tried again at the next change.
    if (write_file_synced(str_from_long(t.next_id), index_path(t), file_sync_of(t)))
        t.saved_next_id = t.next_id;
}

namespace {

void write_row_as(table& t, int id, bool notify, file_sync sync)
{
    if (id < 1 || !t.persist || store_is_standby())
        return;
    // A table that was never loaded has no directory: "/<id>.xml" would
    // land in the root, so nothing is written and the row stays dirty.
    if (!string_is_empty(t.dir)) {
        str path = row_path(t, id);
        table_row* row = find_row_record(t, id);
        if (row != nullptr) {
            // A failed write keeps the row dirty: its next write_row tries
            // again instead of leaving the old file for good.
            if (row->dirty && write_file_synced(row_file_text(t, id), path, sync))
                row->dirty = false;
        } else if (remove_file(path, true) && sync == FILE_SYNC_DIRECTORY) {
            sync_directory_of(path);
        }
    }
    if (notify && t.change_hook != nullptr)
        t.change_hook(t, id);
}

} // namespace

void write_row(table& t, int id, bool notify) { write_row_as(t, id, notify, file_sync_of(t)); }

void write_row_unsynced(table& t, int id, bool notify)
{
    write_row_as(t, id, notify, FILE_SYNC_NONE);
}

namespace {

// Ordered, so that a row waits once however often it changes.
std::set<std::pair<table*, int>> deferred_rows;
timeout deferred_timer;

void deferred_fired() { flush_deferred_rows(); }

} // namespace

void write_row_deferred(table& t, int id)
{
    if (id < 1 || !t.persist || store_is_standby())
        return;
    deferred_rows.emplace(&t, id);
    if (!timer_is_armed(deferred_timer))
        callback(deferred_timer, ctrl_timer_queue, ms_to_ns(DEFERRED_ROW_DELAY_MS),
                 callback_argument_void(deferred_fired));
}

int flush_deferred_rows()
{
    clear(deferred_timer);
    std::set<std::pair<table*, int>> rows;
    rows.swap(deferred_rows);
    for (const auto& [t, id] : rows)
        write_row_unsynced(*t, id, false);
    return static_cast<int>(rows.size());
}
