// The disk-resident table of the record tables that grow without bound
// (call records, statistics, stored messages, recordings): every row stays
// in its own row file and one row at a time is held in memory, the row
// cache. Memory holds the set of ids and, for each indexed column, its
// values both ways (value to rows, row to value); those indexes are saved
// in the index block files of store/paged_index.h, so that a start does
// not read the row files. Searches, walks and bulk deletions are in
// store/paged_search.h.
//
// Conventions for every operation here:
// - Row ids are 1 to 2147483647; 0 is "no row". Blocks: a row belongs to
//   block id / 2048 (block 0 holds 1-2047, block n 2048n to 2048n + 2047).
// - An unknown column, row 0 or a missing row is no error: reads give ""
//   (or -1, false, an empty map), writes do nothing, nothing is logged. A
//   missing row is never created by a write.
// - Values are bytes; names and values order as unsigned bytes, a prefix
//   first.
// - Control side only, under ctrl_run_mutex held by the caller; the table
//   has no lock of its own and asserts none.
//
// What callers must know:
// - One row cache per table. A non-indexed value set without writing lives
//   only in the cache: reading a non-indexed value of another row (or any
//   write of another row) loads that row and the change is lost. An indexed
//   value lives in its index at once and survives. Read or change all you
//   need of one row, then write it, before turning to another.
// - paged_set records an index change (an "s" record) on every call to an
//   indexed column, also when the value did not change.
// - Row files are written with the sync of the busy runtime tables: replaced
//   whole through a temporary file, not fsynced (store/row_file.h). A row's
//   first file is created in place instead (nothing older to protect): a
//   kill -9 inside that write can leave it cut short, but only for a row
//   whose paged_write_row had not returned.
// - While the process is a failover standby nothing here writes or removes
//   a file; the memory state changes as usual.
//
// Row file (TLVB, numbers big-endian): "TLVB", then per column with a value,
// in ascending byte order of the names: name length (2 bytes), name, value
// length (4 bytes), value. Reading also takes the XML form
// (<row><name>value</name>...</row>); attributes and the encrypted bit of
// a TLVB name length are ignored, values are taken as stored.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/resultset.h"
#include "core/str.h"

constexpr int PAGED_BLOCK_ROWS = 2048;
// A column name must fit the one-byte length of an index record.
constexpr int PAGED_MAX_COLUMN_NAME = 255;

// --- value indexes ----------------------------------------------------------

// One value of an index with the rows filed under it. The value's bytes lie
// in the index's arena. Its rows are kept in
// the cheapest of three forms: one or two ids in the entry itself (most
// call-record values name one call), a sorted list (4 bytes a row, where a
// bitmap page of scattered ids would cost some 100), or, for a value of
// thousands of rows, a resultset that searches hand out without copying.
enum paged_rows_form : uint8_t {
    PAGED_ROWS_INLINE = 0, // count 1: a; count 2: a < b
    PAGED_ROWS_LIST = 1,   // a: the list in lists
    PAGED_ROWS_SET = 2,    // a: the set in sets
    PAGED_ROWS_FREE = 3,   // no value; a links the next free entry
};

struct paged_value_entry {
    uint64_t offset;  // of the value's bytes in the arena
    uint32_t length;  // bytes
    uint32_t hash;    // of the value (keyed per process)
    int32_t count;    // rows filed under the value
    int32_t a;
    int32_t b;
    paged_rows_form form;
};

// A list grows into a set past this many rows and a set shrinks back into
// a list at half of it.
constexpr int PAGED_LIST_MAX = 4096;
// Entries and value bytes live in chunks of fixed size, so that growing
// never copies them and a load never holds them twice.
constexpr uint32_t PAGED_ENTRY_CHUNK = 16384;
constexpr uint32_t PAGED_ARENA_CHUNK = 1 << 20;

// value_rows: from each value that some row is filed under (the empty
// value included) to the rows filed under it. A value is kept only while
// rows are filed under it, so it never has an empty set. The entries are
// found through an open-addressed hash; byte order comes from
// paged_values_in_order.
struct paged_value_rows {
    std::vector<paged_value_entry*> entry_chunks; // PAGED_ENTRY_CHUNK entries each
    uint32_t entry_count = 0;      // entries in use or free
    std::vector<uint64_t> slots;   // power of two, at most half full: hash, entry + 1; 0 free
    // The values' bytes: an entry's offset is chunk << 32 | position. A
    // value longer than a chunk gets a chunk of its own size.
    std::vector<char*> arena_chunks;
    std::vector<uint32_t> arena_sizes;
    uint32_t arena_used = 0;       // bytes taken in the last chunk
    uint64_t arena_bytes = 0;      // of all chunks
    uint64_t arena_garbage = 0;    // bytes of freed values
    int32_t free_entry = -1;       // a free entry's a links the next one
    std::vector<std::vector<int32_t>> lists;
    std::vector<int32_t> free_lists;
    std::vector<resultset> sets;
    std::vector<int32_t> free_sets;
    int32_t live = 0;              // values with rows

    paged_value_rows() = default;
    ~paged_value_rows();
    paged_value_rows(const paged_value_rows&) = delete;
    paged_value_rows& operator=(const paged_value_rows&) = delete;
};

inline paged_value_entry& paged_entry_at(paged_value_rows& rows, uint32_t k)
{
    return rows.entry_chunks[k / PAGED_ENTRY_CHUNK][k % PAGED_ENTRY_CHUNK];
}

inline const paged_value_entry& paged_entry_at(const paged_value_rows& rows, uint32_t k)
{
    return rows.entry_chunks[k / PAGED_ENTRY_CHUNK][k % PAGED_ENTRY_CHUNK];
}

// row_values: for each row filed in the index, the entry of its value. One
// chunk of 2048 per block that has rows, in ascending block order.
struct paged_row_chunk {
    int32_t block;
    int32_t filed;           // rows of the chunk with an entry
    uint32_t* entry_of;      // 2048 slots: entry + 1, 0 for none
};

struct paged_row_values {
    std::vector<paged_row_chunk> chunks;
    mutable size_t hint = 0; // position of the chunk found last
};

struct paged_value_index {
    paged_value_rows value_rows;
    paged_row_values row_values;
    str column_name;

    paged_value_index() = default;
    ~paged_value_index();
    paged_value_index(const paged_value_index&) = delete;
    paged_value_index& operator=(const paged_value_index&) = delete;
};

// --- index blocks and the cursor -------------------------------------------

// The in-memory state of one block's index file (store/paged_index.h).
struct index_block {
    uint32_t rows_in_block = 0; // rows of the table in this block
    uint32_t changes = 0;       // "s" records since the file was last written whole
    int32_t current_row = 0;    // row the file's records named last; 0 none
    str current_column;         // column they named last; "" none
    str pending;                // records built, not yet appended
};

// The one cursor of a table, shared by every walk over it.
struct paged_cursor {
    resultset match_list;         // the rows of the current filtered walk
    resultset_iterator position;  // over id_set or match_list; -1 past the end
};

struct paged_table {
    str dir;                      // the table's directory; "" until read_index
    // The next id to try when a row is created; 64 bits so that 2147483648
    // can say "every id handed out".
    int64_t next_id = 0;
    int64_t saved_next_id = 0;    // what "index.txt" last received
    std::map<str, int> columns;   // name to column index
    int32_t cached_row = 0;       // the row the cache holds; 0 none
    std::vector<str> row_cache;   // by column index
    std::map<int, paged_value_index> value_indexes; // by column index
    resultset id_set;
    paged_cursor cursor;
    std::map<int32_t, index_block> blocks;
    bool ids_exhausted_logged = false;
    // Its files are written by the writer thread (store/paged_writer.h)
    // once that runs; paged_table_init keeps it.
    bool write_behind = false;

    paged_table() = default;
    ~paged_table();
    paged_table(const paged_table&) = delete;
    paged_table& operator=(const paged_table&) = delete;
};

inline int32_t paged_block_of(int32_t id) { return id / PAGED_BLOCK_ROWS; }

// --- the table --------------------------------------------------------------

// Empties the table as constructed: no directory, next_id 0, no columns,
// rows, indexes or blocks. Touches no file.
void paged_table_init(paged_table& t);
// A new column gets the next index; with indexed, a value index of that
// name (existing rows are filed under ""). A name that is already a column
// changes nothing (the flag is ignored). An empty name, or one longer than
// 255 bytes (an index record could not name it), is refused.
void paged_add_column(paged_table& t, const str& name, bool indexed);
int paged_column_index(const paged_table& t, const str& name);
int paged_column_count(const paged_table& t);
bool paged_row_exists(const paged_table& t, int id);
int paged_row_count(const paged_table& t);
int paged_table_size(const paged_table& t);

// The new row's id, from next_id upwards past ids in use (paged_reserve_ids
// keeps "index.txt" ahead of it), and every indexed column files the row
// under "". With write
// the row file is written at once; otherwise there is none until the row
// is written. 0 once id 2147483647 is handed out (logged once, level 0).
int paged_create_row(paged_table& t, bool write);
// An indexed value comes from its index, without a file read; any other
// from the row cache, loading the row unless it is the cached one.
str paged_get(paged_table& t, int id, const str& column);
// Every column's value (empty ones too) from the cache, loading the row
// unless cached; an empty map for a missing row.
void paged_get_row(paged_table& t, int id, std::map<str, str>& out);
// Stores the value in the cache (loading the row first unless cached); an
// indexed column is filed under it at once and records the change. With
// write, paged_write_row follows.
void paged_set(paged_table& t, int id, const str& column, const str& value, bool write);
// paged_set, without writing, for each pair whose name is a column, in the
// map's order; the caller writes the row.
void paged_set_row(paged_table& t, int id, const std::map<str, str>& values);
// Writes the row file from the cache (loading the row unless cached), then
// appends the block's pending index records. Nothing for a missing row or
// on a standby. A failed write is logged ("Could not write %s"); memory
// keeps the change. A row a crash caught mid-write may come back with the
// new row file and the old indexed values (or the reverse) until its next
// write; a row whose write returned comes back whole.
void paged_write_row(paged_table& t, int id);
// Records the deletion in the block's index file first, then removes the
// row file (logged when that fails), so that a crash in between leaves a
// row file that no index names rather than an indexed row without a file.
// Ends any filtered walk over the table. A block left without rows loses
// its index file.
void paged_delete_row(paged_table& t, int id);

// --- inside the table store -----------------------------------------------

// Fills the row cache from the row file; a missing or unreadable file reads
// as a row of empty values.
void paged_load_row(paged_table& t, int id);
// The same from a row file's text already read.
void paged_load_row_text(paged_table& t, int id, const str& text);
// The row file's text of the cached row (the TLVB form above).
str paged_row_text(const paged_table& t);
// "index.txt" gets next_id when it changed (not on a standby, not before
// read_index).
void paged_write_next_id(paged_table& t);
// Ids are handed out from a reservation: once next_id passes what
// "index.txt" holds, the file gets next_id + PAGED_ID_RESERVE - 1 (at most
// 2147483648). So the file is rewritten once per that many new rows rather
// than for each, and at any moment it is above every id handed out: a start
// after a kill -9, which reads next_id from it, never hands out an id again
// (whether or not that row's file or index record made it to the disk).
// The price is a gap of fewer than PAGED_ID_RESERVE ids after each start.
// A control-side timer PAGED_NEXT_ID_DELAY_MS after a reservation writes
// the exact next_id again (the table's flush), so a start after a quiet
// second continues without a gap.
constexpr int PAGED_ID_RESERVE = 16;
constexpr int PAGED_NEXT_ID_DELAY_MS = 1000;
void paged_reserve_ids(paged_table& t);
// Writes next_id of every table holding a reservation now (and disarms the
// timer); how many did.
int paged_flush_next_ids();
// The table no longer takes part in the flush (it is being destroyed).
void paged_forget_reservation(paged_table& t);
// Files row under value in one index (moving it from its old value) and
// records the change in the row's block.
void paged_index_set(paged_table& t, paged_value_index& index, int id, const str& value);
// The look-ahead of a replay, which files rows of values it has not reached
// yet: each step only warms the cache for the next one, reading what the
// step before brought in, and may be given stale or foreign entries.
uint32_t paged_value_hash_prefetch(const paged_value_index& index, const char* bytes,
                                   uint32_t length);
// The entry in the value's home slot (-1 for none), its record warmed.
int32_t paged_value_prefetch_entry(const paged_value_index& index, uint32_t hash);
// The entry's bytes and the header of its list warmed.
void paged_value_prefetch_rows(const paged_value_index& index, int32_t entry);
// The end of the entry's list warmed.
void paged_value_prefetch_list_end(const paged_value_index& index, int32_t entry);
// paged_value_acquire with the value's hash already known.
uint32_t paged_value_acquire_hashed(paged_value_index& index, const char* bytes, uint32_t length,
                                    uint32_t hash);
// Files row under value without recording anything: loading and rebuilding.
void paged_index_file(paged_value_index& index, int id, const str& value);
// The same in two steps, for many rows of one value: the value's entry
// (created without rows when missing: file a row under it before anything
// else changes the index), then each row.
uint32_t paged_value_acquire(paged_value_index& index, const char* bytes, uint32_t length);
void paged_index_file_entry(paged_value_index& index, int id, uint32_t entry);
void paged_index_remove_row(paged_value_index& index, int id);
void paged_cursor_reset(paged_table& t);
// The row's block record, created when missing.
index_block& paged_block(paged_table& t, int32_t block);
str paged_row_path(const paged_table& t, int id);

// --- reading the value indexes ----------------------------------------------

// The entry of the row's value, null when the row is not filed.
const paged_value_entry* paged_row_entry(const paged_value_index& index, int id);
// The value's bytes, valid until the index next changes.
inline const char* paged_entry_bytes(const paged_value_index& index, const paged_value_entry& e)
{
    return index.value_rows.arena_chunks[e.offset >> 32] + (e.offset & 0xffffffffu);
}
// The value of an entry (a new str).
str paged_entry_value(const paged_value_index& index, const paged_value_entry& entry);
// The entry of value, null when no row is filed under it.
const paged_value_entry* paged_value_find(const paged_value_index& index, const str& value);
// The rows of an entry as a resultset: the index's own set, shared
// copy-on-write, when it keeps one; otherwise a new set.
resultset paged_entry_rows(const paged_value_index& index, const paged_value_entry& entry);
// The index's own set of the entry, null when it keeps its rows otherwise.
const resultset* paged_entry_set(const paged_value_index& index, const paged_value_entry& entry);
// The rows of an entry, ascending.
void paged_entry_ids(const paged_value_index& index, const paged_value_entry& entry,
                     std::vector<int32_t>& out);
bool paged_entry_contains(const paged_value_index& index, const paged_value_entry& entry, int id);
// The lowest row of an entry.
int paged_entry_first(const paged_value_index& index, const paged_value_entry& entry);
// Rows of the block that the index files.
int paged_index_rows_in_block(const paged_value_index& index, int32_t block);
// Values with rows, the size of the value_rows map.
int paged_value_count(const paged_value_index& index);
// The entries in ascending byte order of their values.
std::vector<const paged_value_entry*> paged_values_in_order(const paged_value_index& index);
// The index of a column, null for an unknown or non-indexed one.
paged_value_index* paged_index_of(paged_table& t, const str& column);
const paged_value_index* paged_index_of(const paged_table& t, const str& column);
