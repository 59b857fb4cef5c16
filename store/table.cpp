// The in-memory table: columns, pages of rows, the row operations and the
// value-index bookkeeping that keeps every index in step with the rows.
#include "store/table.h"

#include <new>
#include <utility>

#include "core/format.h"
#include "core/resultset.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "store/row_file.h"
#include "store/value_index.h"

namespace {

// A row file's field header keeps the name length in 15 bits.
constexpr int MAX_COLUMN_NAME = 32767;

// row_record hands this out for a missing row. Its count is 0 and values is null, so a caller must
// check count before reading a value.
const table_row empty_row = { false, false, 0, nullptr };

uint32_t name_hash(const str& name)
{
    // Unsigned, so that a byte of 0x80 or above is not sign-extended before it is mixed in.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str_peek(name));
    int n = string_length(name);
    uint32_t h = 2166136261u; // FNV-1a
    for (int i = 0; i < n; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

// Rebuilt whenever a column joins, at most half full, so a probe ends
// after a step or two.
void rebuild_column_slots(table& t)
{
    // The size stays a power of two, so size - 1 works as a mask. Three columns need 3 * 2 + 2 = 8
    // slots and fit the smallest size; a fourth needs 10, which gives 16. Some slots therefore
    // stay at -1, and column_index relies on that to end its probe for an unknown name.
    size_t size = 8;
    while (size < t.column_names.size() * 2 + 2)
        size *= 2;
    t.column_slots.assign(size, -1);
    size_t mask = size - 1;
    for (size_t k = 0; k < t.column_names.size(); k++) {
        size_t i = name_hash(t.column_names[k]) & mask;
        // Linear probing: a taken slot sends the name to the next one, wrapping at the end.
        // column_index must step the same way to find it again.
        while (t.column_slots[i] >= 0)
            i = (i + 1) & mask;
        t.column_slots[i] = static_cast<int32_t>(k);
    }
}

row_page* new_page(int32_t number)
{
    row_page* page = new row_page;
    for (int i = 0; i < ROW_PAGE_SLOTS; i++) {
        page->rows[i] = nullptr;
        page->next_slot[i] = ROW_PAGE_SLOTS;
        page->prev_slot[i] = -1;
    }
    page->used = 0;
    page->base = number * ROW_PAGE_SLOTS;
    // With first_slot above last_slot, a loop from the first to the last used slot does not run at
    // all on an empty page.
    page->first_slot = ROW_PAGE_SLOTS;
    page->last_slot = 0;
    return page;
}

void free_page(row_page* page)
{
    for (int i = 0; i < ROW_PAGE_SLOTS; i++)
        row_free(page->rows[i]);
    delete page;
}

void free_content(table& t)
{
    for (const table_page_ref& ref : t.pages)
        free_page(ref.page);
    t.pages.clear();
    // By reference, so that the vector's own entry becomes null and no deleted index can be
    // reached through it.
    for (value_index*& index : t.value_indexes) {
        delete index;
        index = nullptr;
    }
}

void log_missing_row(const table& t, int id)
{
    if (!log_enabled(LOG_GENERAL, 2))
        return;
    str line;
    str_format2(line, "Writing to row %d which does not exist in table %s, ignoring request",
                format_arg_int(id), format_arg_string(t.dir));
    log_add_message_global(LOG_GENERAL, 2, 0, line, empty_str);
}

void log_ids_exhausted(table& t)
{
    if (t.ids_exhausted_logged)
        return;
    // Set before the level check, so the one chance is used up even when the log level suppresses
    // the line. table_init resets it.
    t.ids_exhausted_logged = true;
    if (!log_enabled(LOG_GENERAL, 0))
        return;
    str line;
    str_format1(line, "Table %s: every row id up to 2147483647 was handed out, no row created",
                format_arg_string(t.dir));
    log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
}

// Takes a row out of every index, under its current values.
void unfile_row(table& t, int id, const table_row& row)
{
    // An index finds its entry by value, so this must run while the row still holds the values it
    // was filed under.
    for (size_t k = 0; k < t.value_indexes.size(); k++)
        if (t.value_indexes[k] != nullptr)
            index_remove(*t.value_indexes[k], id, row.values[k]);
}

// Frees the slot of an existing row; a page left empty leaves the table.
void remove_row(table& t, int id)
{
    int32_t number = id / ROW_PAGE_SLOTS;
    // The row must exist: the position is used without a check that the page found is the right
    // one.
    size_t at = page_position(t, number);
    row_page* page = t.pages[at].page;
    int slot = id % ROW_PAGE_SLOTS;
    table_row* row = page->rows[slot];
    // The hook runs first, while the row and its values can still be read.
    if (t.value_hook != nullptr)
        t.value_hook(t, id, -1, nullptr);
    unfile_row(t, id, *row);
    page->rows[slot] = nullptr;
    row_free(row);
    unlink_slot(*page, slot);
    if (page->used == 0) {
        // This can leave page_hint pointing at another page or past the end, which page_position
        // allows for by checking the hint.
        t.pages.erase(t.pages.begin() + static_cast<long>(at));
        free_page(page);
    }
}

// Common path of both set forms and clear_row. An existing row gets the value if it differs, a
// missing one is created with it or the request is logged, depending on auto_create. The column
// must be -1 or below the column count, which the callers see to, because it indexes the vectors
// unchecked.
void set_value(table& t, int id, int column, const str& value, bool write, bool notify)
{
    if (id < 1 || column < 0)
        return;
    table_row* row = find_row_record(t, id);
    if (row != nullptr) {
        str& old = row->values[static_cast<size_t>(column)];
        // Equal bytes change nothing: the row stays clean and stays filed.
        if (!equals(old, value)) {
            if (t.value_hook != nullptr)
                t.value_hook(t, id, column, &value);
            row->dirty = true;
            value_index* index = t.value_indexes[static_cast<size_t>(column)];
            // The old value is a reference into the row, so the index entry has to be removed
            // before the assignment below overwrites it.
            if (index != nullptr) {
                index_remove(*index, id, old);
                index_add(*index, id, value);
            }
            old = value;
        }
        // Asked for even when the value was equal, since the row may still be dirty from earlier
        // sets made with write off.
        if (write)
            write_row(t, id, notify);
        return;
    }
    if (!t.auto_create) {
        log_missing_row(t, id);
        return;
    }
    // A set on id 9 while next_id is 5 raises it to 10. The cast comes before the addition, so id
    // 2147483647 gives 2147483648 instead of overflowing.
    if (id >= t.next_id) {
        t.next_id = static_cast<int64_t>(id) + 1;
        write_next_id(t);
    }
    // An empty value is not announced, because a missing row already reads as empty in every
    // column.
    if (t.value_hook != nullptr && !string_is_empty(value))
        t.value_hook(t, id, column, &value);
    row = ensure_row(t, id);
    if (!string_is_empty(value))
        row->dirty = true;
    row->values[static_cast<size_t>(column)] = value;
    // ensure_row files nothing, so the new row is entered in each index here: under the value for
    // the column being set, under the empty string for the others.
    for (size_t k = 0; k < t.value_indexes.size(); k++)
        if (t.value_indexes[k] != nullptr)
            index_add(*t.value_indexes[k], id,
                      static_cast<int>(k) == column ? value : empty_str);
    if (write)
        write_row(t, id, notify);
}

int declare_column(table& t, const str& name, bool indexed, bool encrypted)
{
    int length = string_length(name);
    if (length == 0 || length > MAX_COLUMN_NAME)
        return -1;
    int k = column_index(t, name);
    if (k < 0) {
        // Columns are only ever appended, so an index once given stays valid until table_init.
        k = static_cast<int>(t.column_names.size());
        table_column_ref ref;
        ref.name = name;
        ref.index = k;
        auto at = t.columns.begin();
        // Insertion in name order. Declaring "b" and then "a" leaves columns as a (index 1), b
        // (index 0), while column_names stays b, a.
        while (at != t.columns.end() && less_than(at->name, name))
            ++at;
        t.columns.insert(at, ref);
        t.column_names.push_back(name);
        // Must follow the push_back, as the slots are computed from column_names.
        rebuild_column_slots(t);
        t.value_indexes.push_back(nullptr);
        for (const table_page_ref& ref_page : t.pages) {
            row_page& page = *ref_page.page;
            // row_grow returns a new record, so the slot must take it over. This happens before
            // any index_build, so each row already has a value at the new index.
            for (int s = page.first_slot; s <= page.last_slot; s = page.next_slot[s])
                page.rows[s] = row_grow(page.rows[s]);
        }
    }
    size_t bit = static_cast<size_t>(k);
    if (t.encrypted_columns.size() <= bit)
        t.encrypted_columns.resize(bit + 1, false);
    t.encrypted_columns[bit] = encrypted;
    value_index*& index = t.value_indexes[bit];
    // Only a change of state does work: a column declared again with the same flag keeps its index
    // as it is.
    if (indexed && index == nullptr) {
        index_build(t, k);
    } else if (!indexed && index != nullptr) {
        delete index;
        index = nullptr;
    }
    return k;
}

} // namespace

table::~table()
{
    forget_reserved_next_id(*this);
    forget_unreadable_rows(*this);
    free_content(*this);
}

// --- construction and flags -----------------------------------------------

void table_init(table& t, bool persist)
{
    // Told while the rows are still in place. The hook is then cleared, so it hears nothing of the
    // freeing below.
    if (t.value_hook != nullptr)
        t.value_hook(t, 0, -1, nullptr);
    t.value_hook = nullptr;
    forget_unreadable_rows(t);
    free_content(t);
    t.dir = str();
    t.next_id = 1;
    t.saved_next_id = 0;
    t.columns.clear();
    t.column_names.clear();
    t.column_slots.clear();
    t.encrypted_columns.clear();
    t.persist = persist;
    t.auto_create = true;
    t.binary_rows = false;
    t.change_hook = nullptr;
    t.value_indexes.clear();
    t.sync = TABLE_SYNC_DIRECTORY;
    t.ids_exhausted_logged = false;
    t.page_hint = 0;
}

void set_change_hook(table& t, table_change_hook hook) { t.change_hook = hook; }
void set_value_hook(table& t, table_value_hook hook) { t.value_hook = hook; }
void disable_auto_create(table& t) { t.auto_create = false; }
void enable_binary_rows(table& t) { t.binary_rows = true; }
void set_persist(table& t, bool persist) { t.persist = persist; }
void set_table_sync(table& t, table_sync sync) { t.sync = sync; }

// --- columns ----------------------------------------------------------------

void add_column(table& t, const str& name, bool indexed, bool encrypted)
{
    declare_column(t, name, indexed, encrypted);
}

void add_column(table& t, table_column& column, bool indexed, bool encrypted)
{
    column.index = declare_column(t, column.name, indexed, encrypted);
}

int column_index(const table& t, const str& name)
{
    size_t size = t.column_slots.size();
    // Before the first column there are no slots, and size - 1 would wrap around to a huge mask.
    if (size == 0)
        return -1;
    size_t mask = size - 1;
    for (size_t i = name_hash(name) & mask;; i = (i + 1) & mask) {
        int32_t k = t.column_slots[i];
        if (k < 0)
            return -1;
        // Different names can meet in one slot, so the full name decides and the probe goes on
        // after a mismatch.
        if (equals(t.column_names[static_cast<size_t>(k)], name))
            return k;
    }
}

bool column_matches(const table& t, const table_column& column)
{
    // The first test matters: an undeclared constant has index -1, which would equal the -1 for an
    // unknown name.
    return column.index >= 0 && column_index(t, column.name) == column.index;
}

int column_count(const table& t) { return static_cast<int>(t.column_names.size()); }

bool is_encrypted(const table& t, const str& name)
{
    mutex_must_own(ctrl_run_mutex, "is_encrypted", 1);
    int k = column_index(t, name);
    return k >= 0 && static_cast<size_t>(k) < t.encrypted_columns.size() &&
           t.encrypted_columns[static_cast<size_t>(k)];
}

// --- pages ----------------------------------------------------------------

size_t page_position(const table& t, int32_t page_number)
{
    size_t hint = t.page_hint;
    if (hint < t.pages.size() && t.pages[hint].number == page_number)
        return hint;
    // Binary search for the first page not below the number. With pages 0, 2 and 5, number 3 ends
    // at position 2, which is where ensure_row would insert it.
    size_t low = 0;
    size_t high = t.pages.size();
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (t.pages[mid].number < page_number)
            low = mid + 1;
        else
            high = mid;
    }
    // Written even through a const table, so plain reads need the lock as well.
    if (low < t.pages.size() && t.pages[low].number == page_number)
        t.page_hint = low;
    return low;
}

row_page* find_page(const table& t, int32_t page_number)
{
    size_t at = page_position(t, page_number);
    if (at < t.pages.size() && t.pages[at].number == page_number)
        return t.pages[at].page;
    return nullptr;
}

void link_slot(row_page& page, int s)
{
    page.used++;
    // The links of a free slot are kept up to date too, so they already name the new row's
    // neighbours.
    int p = page.prev_slot[s];
    int n = page.next_slot[s];
    // With 3 and 10 in use, linking 7 sets next_slot of 3 to 6 and prev_slot of 8 to 10 to 7. Slot
    // 7 keeps its own links, 3 and 10.
    for (int i = p < 0 ? 0 : p; i < s; i++)
        page.next_slot[i] = static_cast<int16_t>(s);
    // Without a used slot above, n is 1024, one past the array, so the range stops at 1023.
    int top = n > ROW_PAGE_SLOTS - 1 ? ROW_PAGE_SLOTS - 1 : n;
    for (int i = s + 1; i <= top; i++)
        page.prev_slot[i] = static_cast<int16_t>(s);
    if (page.used == 1) {
        page.first_slot = static_cast<int16_t>(s);
        page.last_slot = static_cast<int16_t>(s);
    } else {
        if (s < page.first_slot)
            page.first_slot = static_cast<int16_t>(s);
        if (s > page.last_slot)
            page.last_slot = static_cast<int16_t>(s);
    }
}

void unlink_slot(row_page& page, int s)
{
    page.used--;
    // The other slots' links are not reset here; remove_row frees the page straight after.
    if (page.used == 0) {
        page.first_slot = ROW_PAGE_SLOTS;
        page.last_slot = 0;
        return;
    }
    int p = page.prev_slot[s];
    int n = page.next_slot[s];
    // The reverse of link_slot: freeing 7 between 3 and 10 sets next_slot of 3 to 6 back to 10 and
    // prev_slot of 8 to 10 back to 3. The links of slot 7 itself are left alone, for a walk
    // standing there.
    for (int i = p < 0 ? 0 : p; i < s; i++)
        page.next_slot[i] = static_cast<int16_t>(n);
    int top = n > ROW_PAGE_SLOTS - 1 ? ROW_PAGE_SLOTS - 1 : n;
    for (int i = s + 1; i <= top; i++)
        page.prev_slot[i] = static_cast<int16_t>(p);
    if (s == page.first_slot)
        page.first_slot = static_cast<int16_t>(n);
    if (s == page.last_slot)
        page.last_slot = static_cast<int16_t>(p);
}

// --- rows -----------------------------------------------------------------

table_row* row_alloc(int count)
{
    // Rounds the record's size up to the alignment of str. A 16-byte record with an alignment of 8
    // gives (16 + 7) / 8 * 8 = 16.
    size_t head = (sizeof(table_row) + alignof(str) - 1) / alignof(str) * alignof(str);
    void* block = ::operator new(head + sizeof(str) * static_cast<size_t>(count));
    table_row* row = static_cast<table_row*>(block);
    row->dirty = false;
    row->fresh = false;
    row->count = count;
    row->values = reinterpret_cast<str*>(static_cast<char*>(block) + head);
    // The block is raw memory, so each str is constructed in place before anything can assign to
    // it.
    for (int i = 0; i < count; i++)
        new (&row->values[i]) str();
    return row;
}

void row_free(table_row* row)
{
    if (row == nullptr)
        return;
    // The strings were built by placement new, so they need explicit destructor calls before the
    // block is released.
    for (int i = row->count - 1; i >= 0; i--)
        row->values[i].~str();
    ::operator delete(row);
}

table_row* row_grow(table_row* row)
{
    table_row* grown = row_alloc(row->count + 1);
    grown->dirty = row->dirty;
    grown->fresh = row->fresh;
    for (int i = 0; i < row->count; i++)
        grown->values[i] = std::move(row->values[i]);
    row_free(row);
    return grown;
}

table_row* find_row_record(const table& t, int id)
{
    // A negative id would otherwise reach page 0 and index before its array: -5 / 1024 is 0 and -5
    // % 1024 is -5.
    if (id < 1)
        return nullptr;
    row_page* page = find_page(t, id / ROW_PAGE_SLOTS);
    // Id 2050, for example, is slot 2 of page 2.
    return page == nullptr ? nullptr : page->rows[id % ROW_PAGE_SLOTS];
}

const table_row& row_record(const table& t, int id)
{
    const table_row* row = find_row_record(t, id);
    return row != nullptr ? *row : empty_row;
}

table_row* ensure_row(table& t, int id)
{
    int32_t number = id / ROW_PAGE_SLOTS;
    size_t at = page_position(t, number);
    // The position may be the end of the list or a higher page. Inserting there keeps the page
    // numbers ascending.
    if (at == t.pages.size() || t.pages[at].number != number) {
        table_page_ref ref;
        ref.number = number;
        ref.page = new_page(number);
        t.pages.insert(t.pages.begin() + static_cast<long>(at), ref);
    }
    row_page& page = *t.pages[at].page;
    int slot = id % ROW_PAGE_SLOTS;
    if (page.rows[slot] == nullptr) {
        // Sized by the present column count, so every declared column index is valid in the row.
        table_row* row = row_alloc(static_cast<int>(t.column_names.size()));
        page.rows[slot] = row;
        link_slot(page, slot);
    }
    return page.rows[slot];
}

void drop_all_rows(table& t)
{
    if (t.value_hook != nullptr)
        t.value_hook(t, 0, -1, nullptr);
    for (const table_page_ref& ref : t.pages)
        free_page(ref.page);
    t.pages.clear();
    for (value_index* index : t.value_indexes)
        if (index != nullptr)
            index_clear(*index);
}

void mark_row_dirty(table& t, int id)
{
    table_row* row = find_row_record(t, id);
    if (row != nullptr)
        row->dirty = true;
}

bool row_exists(const table& t, int id)
{
    return find_row_record(t, id) != nullptr;
}

str get(const table& t, int id, const str& column)
{
    mutex_must_own(ctrl_run_mutex, "get", 1);
    int k = column_index(t, column);
    if (k < 0)
        return str();
    const table_row* row = find_row_record(t, id);
    if (row == nullptr)
        return str();
    return row->values[static_cast<size_t>(k)];
}

str get(const table& t, int id, const table_column& column)
{
    mutex_must_own(ctrl_run_mutex, "get", 1);
    size_t k = static_cast<size_t>(column.index);
    if (column.index < 0 || k >= t.column_names.size())
        return str();
    const table_row* row = find_row_record(t, id);
    if (row == nullptr)
        return str();
    return row->values[k];
}

const str& get_ref(const table& t, int id, const table_column& column)
{
    mutex_must_own(ctrl_run_mutex, "get", 3);
    size_t k = static_cast<size_t>(column.index);
    // A shared object rather than a local str, as the reference has to outlive the call.
    if (column.index < 0 || k >= t.column_names.size())
        return empty_str;
    const table_row* row = find_row_record(t, id);
    if (row == nullptr)
        return empty_str;
    return row->values[k];
}

void set(table& t, int id, const str& column, const str& value, bool write, bool notify)
{
    set_value(t, id, column_index(t, column), value, write, notify);
}

void set(table& t, int id, const table_column& column, const str& value, bool write,
         bool notify)
{
    // An index beyond this table's columns becomes -1, which set_value ignores.
    int k = column.index < column_count(t) ? column.index : -1;
    set_value(t, id, k, value, write, notify);
}

int create_row(table& t, bool write)
{
    int64_t before = t.next_id;
    // An id whose file did not load stays taken: a new row would replace
    // the file before the operator could mend it.
    while (t.next_id <= TABLE_MAX_ROW_ID && (row_exists(t, static_cast<int>(t.next_id)) ||
                                             row_file_is_unreadable(t, static_cast<int>(t.next_id))))
        t.next_id++;
    // The search can move next_id to 2147483648, and that is saved once; later calls start there,
    // see no change and write nothing.
    if (t.next_id > TABLE_MAX_ROW_ID) {
        if (t.next_id != before)
            write_next_id(t);
        log_ids_exhausted(t);
        return 0;
    }
    int id = static_cast<int>(t.next_id);
    // Raised before write_row, whose change hook could itself create a row and must not be offered
    // this id.
    t.next_id++;
    table_row* row = ensure_row(t, id);
    row->fresh = true;
    if (write)
        row->dirty = true;
    reserve_next_ids(t);
    for (value_index* index : t.value_indexes)
        if (index != nullptr)
            index_add(*index, id, empty_str);
    if (write)
        write_row(t, id, true);
    return id;
}

int64_t next_row_id(const table& t)
{
    return t.next_id;
}

// With auto_create on, a missing row is created by the first set_value.
void clear_row(table& t, int id)
{
    // By name order, as callers see the columns; the values go one by one
    // so that the indexes follow each change.
    for (size_t i = 0; i < t.columns.size(); i++)
        set_value(t, id, t.columns[i].index, empty_str, false, false);
    write_row(t, id, true);
}

void delete_row(table& t, int id)
{
    if (!row_exists(t, id))
        return;
    // The row leaves memory first, so that write_row finds it missing and removes its file.
    remove_row(t, id);
    write_row(t, id, true);
    write_next_id(t);
}

void delete_row_list(table& t, const resultset& ids)
{
    // A copy of our own: the caller's set may be an index entry that the
    // deletions change.
    const resultset snapshot = ids;
    // The iterator ends on a negative value. An id whose row has meanwhile gone is skipped by
    // delete_row.
    for (resultset_const_iterator it = resultset_begin_const(snapshot);
         it.value >= 0; resultset_const_iterator_next(it))
        delete_row(t, it.value);
}

void clear_table(table& t)
{
    // One row at a time from the front, reading the pages afresh each time:
    // the change hook runs in between and may itself change this table.
    while (!t.pages.empty()) {
        row_page* page = t.pages.front().page;
        // The lowest id in the table: base 2048 with first_slot 5 gives 2053. The page pointer
        // must not be used after remove_row, which may free the page.
        int id = page->base + page->first_slot;
        remove_row(t, id);
        write_row(t, id, true);
    }
    for (value_index* index : t.value_indexes)
        if (index != nullptr)
            index_clear(*index);
    t.next_id = 1;
    write_next_id(t);
}
