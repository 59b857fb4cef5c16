// Disk-resident tables: columns, ids, the row cache, row files, and the
// reading, writing, creation and deletion of rows.
#include "store/paged_table.h"
#include "store/paged_writer.h"

#include <set>

#include "core/files.h"
#include "core/format.h"
#include "formats/xml.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "store/paged_index.h"
#include "store/row_file.h"
#include "store/row_format.h"

namespace {

// Keeps a table's rows in an id set, value indexes, index blocks and a cache of one single row. A
// set changes the cache and, for an indexed column, the value index and the block; paged_write_row
// then hands the cached row to the writer and flushes the block. Reads of indexed columns come
// from the value index, the others from the cache. Loading another row replaces the cache, so a
// row set without writing must be written before work moves on to the next. Ids come from next_id,
// and index.txt runs ahead of it by a reservation until a flush.
constexpr int64_t ID_LIMIT = 2147483647;

// A name the table does not have is dropped, so a row file that names other columns still loads.
// If a name occurs twice, the later value stays.
void set_cached(paged_table& t, const str& name, const str& value)
{
    if (string_is_empty(name))
        return;
    auto c = t.columns.find(name);
    if (c != t.columns.end())
        t.row_cache[static_cast<size_t>(c->second)] = value;
}

// A record cut short by the end of the text gives the bytes present and
// ends the parse.
void parse_tlvb(paged_table& t, const str& text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str_peek(text));
    int n = string_length(text);
    // The records follow the magic that paged_row_text puts in front. Each is a two-byte name
    // length, the name, a four-byte value length and the value, high byte first: column k with
    // "ab" takes 2 + 1 + 4 + 2 = 9 bytes.
    int pos = 4;
    while (n - pos >= 2) {
        int name_length = ((p[pos] << 8) | p[pos + 1]) & ROW_NAME_LENGTH_MASK;
        pos += 2;
        if (n - pos < name_length)
            return; // a name without its value sets nothing
        str name = substr(text, pos, name_length);
        pos += name_length;
        if (n - pos < 4)
            return;
        uint32_t length = row_read_be32(p + pos);
        pos += 4;
        // Compared unsigned, before the cast to int, so a length above 2147483647 counts as cut
        // and does not turn negative. With 5 bytes left and a length of 8, take is 5 and the parse
        // ends.
        bool cut = static_cast<uint32_t>(n - pos) < length;
        int take = cut ? n - pos : static_cast<int>(length);
        set_cached(t, name, substr(text, pos, take));
        if (cut)
            return;
        pos += take;
    }
}

void parse_xml(paged_table& t, const str& text)
{
    xml_node root;
    xml_parse(root, text, XML_DOCUMENT);
    // Text with another root element sets nothing: the row keeps the empty values
    // paged_load_row_text gave it.
    if (!equals(root.name, row_xml_element()))
        return;
    str rest = xml_text(root);
    while (!string_is_empty(rest)) {
        str item = xml_next_token(rest);
        xml_node field;
        xml_parse(field, item, XML_ELEMENT);
        set_cached(t, field.name, xml_text_unescaped(field));
    }
}

void log_ids_exhausted(paged_table& t)
{
    if (t.ids_exhausted_logged)
        return;
    // Set before the level is asked, so the one attempt is used up even while logging is off;
    // paged_table_init allows the next.
    t.ids_exhausted_logged = true;
    if (!log_enabled(LOG_GENERAL, 0))
        return;
    str line;
    str_format1(line, "Table %s: every row id up to 2147483647 was handed out, no row created",
                format_arg_string(t.dir));
    log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
}

void ensure_cached(paged_table& t, int id)
{
    if (t.cached_row != id)
        paged_load_row(t, id);
}

} // namespace

// --- the table --------------------------------------------------------------

void paged_table_init(paged_table& t)
{
    // Done first, so that a flush still due does not write the next id of whatever this table is
    // used for next.
    paged_forget_reservation(t);
    str_clear(t.dir);
    t.next_id = 0;
    t.saved_next_id = 0;
    t.columns.clear();
    t.cached_row = 0;
    t.row_cache.clear();
    t.value_indexes.clear();
    resultset_clear(t.id_set);
    resultset_clear(t.cursor.match_list);
    t.cursor.position = resultset_end(t.cursor.match_list);
    t.blocks.clear();
    t.ids_exhausted_logged = false;
}

void paged_add_column(paged_table& t, const str& name, bool indexed)
{
    int length = string_length(name);
    if (length == 0 || length > PAGED_MAX_COLUMN_NAME || t.columns.count(name) != 0)
        return;
    // Columns are numbered 0, 1, 2 in the order they are added. The number is both the slot in
    // row_cache and the key in value_indexes, so it must not change later.
    int k = static_cast<int>(t.columns.size());
    t.columns.emplace(name, k);
    t.row_cache.resize(static_cast<size_t>(k) + 1);
    if (!indexed)
        return;
    paged_value_index& index = t.value_indexes[k];
    index.column_name = name;
    // Rows already there are filed under "" like new ones.
    for (resultset_const_iterator it = resultset_begin_const(t.id_set); it.value >= 0;
         resultset_const_iterator_next(it))
        paged_index_file(index, it.value, empty_str);
}

int paged_column_index(const paged_table& t, const str& name)
{
    auto c = t.columns.find(name);
    return c == t.columns.end() ? -1 : c->second;
}

int paged_column_count(const paged_table& t) { return static_cast<int>(t.columns.size()); }

bool paged_row_exists(const paged_table& t, int id)
{
    return id > 0 && resultset_contains(t.id_set, id);
}

int paged_row_count(const paged_table& t) { return static_cast<int>(resultset_size(t.id_set)); }
int paged_table_size(const paged_table& t) { return paged_row_count(t); }

// Null means either an unknown column or one without a value index; paged_column_index tells the
// two apart.
paged_value_index* paged_index_of(paged_table& t, const str& column)
{
    auto c = t.columns.find(column);
    if (c == t.columns.end())
        return nullptr;
    auto vi = t.value_indexes.find(c->second);
    return vi == t.value_indexes.end() ? nullptr : &vi->second;
}

// The cast only shares the lookup above, which uses find on both maps and so adds nothing to them.
const paged_value_index* paged_index_of(const paged_table& t, const str& column)
{
    return paged_index_of(const_cast<paged_table&>(t), column);
}

index_block& paged_block(paged_table& t, int32_t block)
{
    return t.blocks[block];
}

str paged_row_path(const paged_table& t, int id)
{
    str path;
    str_format2(path, "%s/%d.xml", format_arg_string(t.dir), format_arg_int(id));
    return path;
}

// --- row files --------------------------------------------------------------

void paged_load_row(paged_table& t, int id)
{
    str path = paged_row_path(t, id);
    str queued;
    // The writer is asked first, because the file may not have a waiting write yet. The file is
    // read only when the answer is below 0.
    if (paged_writer_read(path, queued) >= 0)
        paged_load_row_text(t, id, queued);
    else
        paged_load_row_text(t, id, read_file(path, false));
}

void paged_load_row_text(paged_table& t, int id, const str& text)
{
    // Emptied and marked as this row's even when there is no text, so a missing or empty file
    // gives a row of empty values and is not read again at each access.
    t.row_cache.assign(t.columns.size(), str());
    t.cached_row = id;
    if (string_is_empty(text))
        return;
    if (row_text_is_tlvb(text))
        parse_tlvb(t, text);
    else
        parse_xml(t, text);
}

// Works on whatever row the cache holds, so the caller must have loaded the right one, as
// paged_write_row does. Empty values are left out, which loses nothing, since a load starts from
// empty ones.
str paged_row_text(const paged_table& t)
{
    str out = str_copy(row_tlvb_magic());
    for (const auto& c : t.columns) {
        const str& value = t.row_cache[static_cast<size_t>(c.second)];
        if (string_is_empty(value))
            continue;
        row_append_be16(out, string_length(c.first));
        append(out, c.first);
        row_append_be32(out, static_cast<uint32_t>(string_length(value)));
        append(out, value);
    }
    return out;
}

namespace {

// True only when the file was written. False can mean a failed write, but also that there was
// nothing to do: a standby, an unchanged value or a table without a directory.
bool save_next_id(paged_table& t, int64_t value)
{
    if (store_is_standby() || value == t.saved_next_id || string_is_empty(t.dir))
        return false;
    str path = t.dir;
    append_cstr(path, "/index.txt");
    // saved_next_id moves only with a successful write, so a failed one is
    // tried again at the next creation.
    if (!write_file_synced(str_from_long(value), path, FILE_SYNC_NONE))
        return false;
    t.saved_next_id = value;
    return true;
}

} // namespace

// Writes the exact next_id, which lowers the number in the file if a reservation had put it ahead.
void paged_write_next_id(paged_table& t) { save_next_id(t, t.next_id); }

namespace {

// Tables whose "index.txt" holds a reservation rather than next_id. Never
// destroyed: tables of other files leave it from their destructors at exit.
std::set<paged_table*>& reserved_tables = *new std::set<paged_table*>;
timeout reservation_timer;

void reservation_fired() { paged_flush_next_ids(); }

} // namespace

// Spares most creations a write of index.txt. Were PAGED_ID_RESERVE 10, creating row 5 would leave
// next_id at 6 and write 15; rows 6 to 14 would then write nothing, and row 15 would write 25.
void paged_reserve_ids(paged_table& t)
{
    if (t.next_id <= t.saved_next_id)
        return;
    int64_t ahead = t.next_id + PAGED_ID_RESERVE - 1;
    // Capped one past the last id, the value next_id itself has once all ids are used up.
    if (!save_next_id(t, ahead > ID_LIMIT + 1 ? ID_LIMIT + 1 : ahead))
        return;
    reserved_tables.insert(&t);
    // One timer serves all tables: if it is armed already it covers this one too, as the flush
    // takes the whole set.
    if (!timer_is_armed(reservation_timer))
        callback(reservation_timer, ctrl_timer_queue, ms_to_ns(PAGED_NEXT_ID_DELAY_MS),
                 callback_argument_void(reservation_fired));
}

int paged_flush_next_ids()
{
    // The flush can also be called before the timer fires, which then has nothing left to do.
    clear(reservation_timer);
    std::set<paged_table*> tables;
    tables.swap(reserved_tables);
    for (paged_table* t : tables)
        paged_write_next_id(*t);
    // The number of tables that held a reservation, whether or not their write succeeded.
    return static_cast<int>(tables.size());
}

void paged_forget_reservation(paged_table& t) { reserved_tables.erase(&t); }

// reserved_tables holds plain pointers, so a table must leave it before its memory goes; the next
// flush would otherwise use a dangling one.
paged_table::~paged_table() { paged_forget_reservation(*this); }

// --- values -----------------------------------------------------------------

str paged_get(paged_table& t, int id, const str& column)
{
    auto c = t.columns.find(column);
    if (c == t.columns.end() || !paged_row_exists(t, id))
        return str();
    auto vi = t.value_indexes.find(c->second);
    // Answered without touching the row cache, so reading an indexed column of one row does not
    // push out another row that is being filled.
    if (vi != t.value_indexes.end()) {
        const paged_value_entry* e = paged_row_entry(vi->second, id);
        return e == nullptr ? str() : paged_entry_value(vi->second, *e);
    }
    ensure_cached(t, id);
    return t.row_cache[static_cast<size_t>(c->second)];
}

void paged_get_row(paged_table& t, int id, std::map<str, str>& out)
{
    out.clear();
    if (!paged_row_exists(t, id))
        return;
    ensure_cached(t, id);
    for (const auto& c : t.columns)
        out[c.first] = t.row_cache[static_cast<size_t>(c.second)];
}

// Changes both together: the value index answers the searches, the block carries the value to the
// index file. Nothing is written here, and the row cache is left to the caller.
void paged_index_set(paged_table& t, paged_value_index& index, int id, const str& value)
{
    paged_index_file(index, id, value);
    index_block_set_value(t, paged_block(t, paged_block_of(id)), id, index.column_name, value);
}

void paged_set(paged_table& t, int id, const str& column, const str& value, bool write)
{
    auto c = t.columns.find(column);
    if (c == t.columns.end() || !paged_row_exists(t, id))
        return;
    // Must come before the assignment: the value would otherwise land among another row's values.
    ensure_cached(t, id);
    t.row_cache[static_cast<size_t>(c->second)] = value;
    auto vi = t.value_indexes.find(c->second);
    if (vi != t.value_indexes.end())
        paged_index_set(t, vi->second, id, value);
    if (write)
        paged_write_row(t, id);
}

// Writes nothing, so paged_write_row has to follow for the values to reach the disk. Names the
// table does not have are skipped.
void paged_set_row(paged_table& t, int id, const std::map<str, str>& values)
{
    for (const auto& v : values)
        if (t.columns.count(v.first) != 0)
            paged_set(t, id, v.first, v.second, false);
}

void paged_write_row(paged_table& t, int id)
{
    if (id < 1 || store_is_standby())
        return;
    ensure_cached(t, id);
    if (!paged_row_exists(t, id) || string_is_empty(t.dir))
        return;
    // Most writes are a new row's first: its file is created in place.
    paged_writer_row(t, paged_row_path(t, id), paged_row_text(t));
    flush_index_block(t, paged_block(t, paged_block_of(id)));
}

// --- creation and deletion --------------------------------------------------

int paged_create_row(paged_table& t, bool write)
{
    if (t.next_id < 1)
        t.next_id = 1;
    // Needed when next_id was set back below existing rows: with rows 1 to 7 and next_id 3, the
    // loop stops at 8.
    while (t.next_id <= ID_LIMIT && resultset_contains(t.id_set, static_cast<int32_t>(t.next_id)))
        t.next_id++;
    if (t.next_id > ID_LIMIT) {
        paged_write_next_id(t);
        log_ids_exhausted(t);
        return 0;
    }
    int id = static_cast<int>(t.next_id);
    t.next_id++;
    paged_reserve_ids(t);
    // A new row is filed under the empty value in each index, so a search for "" finds it before
    // any value is set.
    for (auto& vi : t.value_indexes)
        paged_index_set(t, vi.second, id, empty_str);
    resultset_insert(t.id_set, id);
    paged_block(t, paged_block_of(id)).rows_in_block++;
    if (write)
        paged_write_row(t, id);
    return id;
}

// The position refers into the list, so it is set again once the list is cleared.
void paged_cursor_reset(paged_table& t)
{
    resultset_clear(t.cursor.match_list);
    t.cursor.position = resultset_end(t.cursor.match_list);
}

void paged_delete_row(paged_table& t, int id)
{
    if (!paged_row_exists(t, id))
        return;
    int32_t b = paged_block_of(id);
    index_block& block = paged_block(t, b);
    // The deletion reaches the index file before the row file goes: a crash
    // in between leaves a row file that no index names (the next rebuild
    // brings it back) instead of an indexed row whose values are gone.
    index_block_delete_row(t, block, id);
    flush_index_block(t, block);
    if (!store_is_standby() && !string_is_empty(t.dir))
        paged_writer_remove_row(t, paged_row_path(t, id));
    // Emptying the match list is what ends a filtered walk at its next step.
    paged_cursor_reset(t);
    for (auto& vi : t.value_indexes)
        paged_index_remove_row(vi.second, id);
    resultset_erase(t.id_set, id);
    // ensure_cached compares only the id, so a new row created under the same id would otherwise
    // show the deleted row's values.
    if (t.cached_row == id)
        t.cached_row = 0;
    if (block.rows_in_block > 0)
        block.rows_in_block--;
    // The flush above ran while this row still counted, so an emptied block is written once more
    // with its count at 0.
    if (block.rows_in_block == 0)
        write_index_block(t, b);
}
