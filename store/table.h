// The in-memory table of the table store: named columns, rows by positive
// id in pages of 1024 slots, and the value indexes kept in step with them.
// Every configuration object and most runtime objects (calls, legs) are
// rows of such tables; code keeps row ids, never pointers to rows.
//
// Conventions for every operation here:
// - Row ids are 1 to 2147483647; 0 means "no row" in every result, and an
//   id below 1 names a row that is missing and can never be created.
// - A missing row or an unknown column is no error: reads give "" (or 0,
//   false), writes are ignored, and nothing is logged, except that a set on
//   a missing row of a table without auto_create logs (GENERAL, level 2)
//   "Writing to row %d which does not exist in table %s, ignoring request".
// - Every operation runs on the control side with ctrl_run_mutex held; the
//   table has no lock of its own. get and is_encrypted assert the
//   ownership under those names.
// - Values are bytes (NUL and 0x80-0xFF included), compared byte for byte.
// - Changing and writing are separate: set with write off leaves the row
//   dirty until a later write_row (store/row_file.h). Failed file writes are
//   logged there and never undo a change in memory.
//
// Page links (row_page): for every slot i, used or free, next_slot[i] is the
// lowest used slot above i (1024 when none) and prev_slot[i] the highest used
// slot below i (-1 when none). A walk standing on a slot that has just been
// freed therefore continues with that slot's former neighbours. link_slot
// and unlink_slot are the only writers of the links.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

struct resultset;
struct value_index;
struct table;

constexpr int ROW_PAGE_SLOTS = 1024;
constexpr int32_t TABLE_MAX_ROW_ID = 2147483647;

// One row: a value per column index; a value never set is "". The values
// live in the same allocation, right behind the record (row_alloc), so a
// get touches one block for the row.
struct table_row {
    bool dirty;      // holds changes that its row file lacks
    bool fresh;      // made by create_row, no row file written for it yet
    int32_t count;   // values: as many as the table has columns
    str* values;     // count values, behind the record
};

// A clean row of count empty values; row_free destroys it.
table_row* row_alloc(int count);
void row_free(table_row* row);
// The row with one more empty value at the end; the old record is gone.
table_row* row_grow(table_row* row);

// 1024 consecutive ids; owned by its table, owns its rows. Exists only
// while it holds at least one row.
struct row_page {
    table_row* rows[ROW_PAGE_SLOTS]; // null marks a free slot
    int16_t used;                    // non-null rows
    int32_t base;                    // id of slot 0: page number x 1024
    int16_t first_slot;              // lowest used slot; 1024 while empty
    int16_t last_slot;               // highest used slot; 0 while empty
    int16_t next_slot[ROW_PAGE_SLOTS];
    int16_t prev_slot[ROW_PAGE_SLOTS];
};

// A page in the table's page list, which is kept in ascending page number.
struct table_page_ref {
    int32_t number; // id / 1024
    row_page* page;
};

// A column by name, in the table's name order.
struct table_column_ref {
    str name;
    int32_t index;
};

// The fast path of get and set: a column constant that carries its index.
// add_column (the form taking a table_column) fills index, so a constant
// belongs to the one table it was declared on; using it on another table
// reads whatever column has that index there. Tests check each constant
// against its name with column_matches.
struct table_column {
    str name;
    int32_t index = -1; // -1 until declared
};

// Runs after a row's write (or removal) when write_row is asked to notify.
typedef void (*table_change_hook)(table& t, int id);
// Runs in memory, before a value changes (column: its index, value: the new
// bytes, unequal to the old), before a row goes (column -1, value null), and
// before every row goes (id 0, column -1); a row file's load announces its
// values so too. For caches of what rows say: it must not touch the table.
typedef void (*table_value_hook)(const table& t, int id, int column, const str* value);

// How far a persisted table's row files and "index.txt" reach the disk
// before write_row returns (see store/row_file.h for the policy per class).
enum table_sync {
    TABLE_SYNC_NONE = 0,      // renamed into place, not fsynced
    TABLE_SYNC_FILE = 1,      // the file fsynced before its rename
    TABLE_SYNC_DIRECTORY = 2, // and the directory after the rename or removal
};

struct table {
    str dir;               // the table's name and its directory
    // The id create_row tries first. 64 bits so that 2147483648 can say
    // "every id handed out"; never above that.
    int64_t next_id = 1;
    int64_t saved_next_id = 0; // what "index.txt" last received; 0 before
    // Ascending by name (unsigned bytes, a prefix first): the ordered
    // column map.
    std::vector<table_column_ref> columns;
    std::vector<str> column_names;       // by column index
    std::vector<int32_t> column_slots;   // open-addressed name hash -> index
    std::vector<bool> encrypted_columns; // by column index; missing bits clear
    std::vector<table_page_ref> pages;   // ascending page number
    bool persist = false;
    bool auto_create = true;
    bool binary_rows = false;
    table_change_hook change_hook = nullptr;
    table_value_hook value_hook = nullptr;
    // By column index, null for a column without index: iterating it in
    // order is the ordered map from column index to value_index.
    std::vector<value_index*> value_indexes;
    table_sync sync = TABLE_SYNC_DIRECTORY;
    bool ids_exhausted_logged = false;
    // Position in pages of the page found last: walks and runs of nearby
    // ids find their page without a search. Only a hint, checked each time.
    mutable size_t page_hint = 0;

    table() = default;
    // The schema's tables are constructed with their persist flag.
    explicit table(bool persist_flag) : persist(persist_flag) {}
    ~table();
    table(const table&) = delete;
    table& operator=(const table&) = delete;
};

// --- construction and flags -----------------------------------------------

// An empty table: no dir, next_id 1, saved_next_id 0, no columns, rows or
// indexes, auto_create on, binary_rows off, no hook, full sync. Whatever the
// table held is freed (no file is touched).
void table_init(table& t, bool persist);
void set_change_hook(table& t, table_change_hook hook);
// table_init clears it as well.
void set_value_hook(table& t, table_value_hook hook);
void disable_auto_create(table& t);
void enable_binary_rows(table& t);
void set_persist(table& t, bool persist);
void set_table_sync(table& t, table_sync sync);

// --- columns ----------------------------------------------------------------

// Declares a column, or changes the flags of a known one (its index stays;
// turning indexing on builds the index from the rows, off drops it). Every
// existing row reads "" in a new column. An empty name, or one of 32768
// bytes or more (a row file cannot hold it), does nothing.
void add_column(table& t, const str& name, bool indexed, bool encrypted);
// The same, and column.index gets the column's index (-1 when refused).
void add_column(table& t, table_column& column, bool indexed, bool encrypted);
// -1 for an unknown name.
int column_index(const table& t, const str& name);
// True when the constant's index names its column in this table.
bool column_matches(const table& t, const table_column& column);
int column_count(const table& t);
// Whether row files hold the column's values encrypted; false for an
// unknown name. Asserts ctrl_run_mutex ("is_encrypted", 1).
bool is_encrypted(const table& t, const str& name);

// --- rows -----------------------------------------------------------------

bool row_exists(const table& t, int id);
// A copy of the value; "" for a missing row or column. Asserts
// ctrl_run_mutex ("get", 1).
str get(const table& t, int id, const str& column);
str get(const table& t, int id, const table_column& column);
// The value itself, for a look without a copy: the shared empty string for
// a missing row or column. Valid until the table next changes, so it is
// compared or copied at once. Asserts ctrl_run_mutex ("get", 3).
const str& get_ref(const table& t, int id, const table_column& column);
// Sets one value (a set that changes nothing leaves the row clean). A
// missing row is created when auto_create is on, raising next_id past it;
// otherwise the line above is logged. With write, write_row (id, notify)
// follows.
void set(table& t, int id, const str& column, const str& value, bool write, bool notify);
void set(table& t, int id, const table_column& column, const str& value, bool write,
         bool notify);
// The id of a new row with every value empty, taken from next_id upwards
// past ids in use; with write the row is dirty and written. 0 once id
// 2147483647 is handed out: ids never wrap (logged once per table, level 0).
int create_row(table& t, bool write);
// The id create_row tries first: for a synced table the value its
// "index.txt" keeps; 2147483648 once every id was handed out.
int64_t next_row_id(const table& t);
// Empties every value of the row and writes it (notifying).
void clear_row(table& t, int id);
// Removes the row from its page and every index, then its row file goes
// (write_row notifying). Nothing for a missing row.
void delete_row(table& t, int id);
// delete_row for each id of the set, ascending.
void delete_row_list(table& t, const resultset& ids);
// Every row and row file goes (each write_row notifying); next_id back to 1.
// The columns stay, and stay indexed.
void clear_table(table& t);

// --- inside the table store -----------------------------------------------

// The row of an id of 1 or above, created (clean, every value empty, on no
// index yet) when missing; the caller files a new row in the indexes.
table_row* ensure_row(table& t, int id);
// The row, or null when missing.
table_row* find_row_record(const table& t, int id);
// The row, or one shared empty row (clean, no values) when missing.
const table_row& row_record(const table& t, int id);
void mark_row_dirty(table& t, int id);
// Frees every row and page and empties every index entry (the columns stay
// indexed); touches no file and leaves next_id alone.
void drop_all_rows(table& t);
// The page holding id's slot, or null.
row_page* find_page(const table& t, int32_t page_number);
// Position of the page in t.pages, or of the first page above it.
size_t page_position(const table& t, int32_t page_number);
void link_slot(row_page& page, int slot);
void unlink_slot(row_page& page, int slot);
