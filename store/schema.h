// The table catalogue: the 65 tables of the store in their fixed build
// order, with their kinds and columns (the objects and column constants are
// in store/schema_tables.h, generated), the start-up that declares and
// opens them, the emptying before a configuration restore, and the lookups
// by name for the interfaces that take table names from outside.
//
// store/schema_tables.h and .cpp come from python3 store/schema_gen.py,
// which reads the table lists of the store's design text; the output is
// committed. A column constant's index is its position in the schema, so a
// test that declares a schema table's columns by hand must follow the
// schema's order or its constants name other columns: build_tables in a
// scratch folder is simpler. store/schema_census_test.py compares a dump of
// the built schema with the design text (skipped where that text is not
// beside the checkout). The table login links as telsrvd_table_login (an
// asm label), since the C library has a function of that name.
//
// Control side, under ctrl_run_mutex (or at start-up before the threads).
#pragma once
#include "core/str.h"

struct table;
struct table_column;
struct paged_table;

enum schema_kind {
    SCHEMA_PERSISTED,     // in memory, one row file per row
    SCHEMA_MEMORY_ONLY,   // in memory only (cobjs and legs unless their settings say)
    SCHEMA_DISK_RESIDENT, // paged_table: rows stay in their row files
};

struct schema_column {
    table_column* constant; // its index is the column's position
    const char* name;
    bool indexed;
    bool encrypted;         // in-memory tables only
};

struct schema_table {
    const char* name;       // also its directory
    schema_kind kind;
    bool binary_rows;       // in-memory table with TLVB row files
    table* memory;          // null for a disk-resident table
    paged_table* paged;     // null for an in-memory table
    const schema_column* columns;
    int column_count;
};

// In build order; SCHEMA_TABLE_COUNT entries.
extern const schema_table schema_catalogue[];
// Positions in schema_catalogue: the names table_by_name knows, those
// paged_table_by_name knows, and the order of close_tables.
extern const int schema_by_name[];
extern const int schema_paged_by_name[];
extern const int schema_close_order[];

// What an unknown name gets: no columns, no name, never persisted or opened.
// Reads give "", writes of a column change nothing.
extern table missing_table;
extern paged_table missing_paged_table;

// What the catalogue needs of call control, installed by calls/ at start;
// an entry left null is skipped.
struct store_call_services {
    // Empties the list of pending call-object callbacks.
    void (*clear_call_callbacks)();
    // Frees every CO line the leg still holds.
    void (*release_colines_of_leg)(int leg);
};
extern store_call_services store_calls;

// Declares every column and opens every table, one table after the other in
// catalogue order: cobjs and legs lose auto_create and are persisted when
// setting 315 / 316 is exactly "true"; the TLVB tables get binary_rows; the
// busy runtime tables (registrations, messages, cobjs, legs) write without
// fsync. Persisted and disk-resident tables get their directories (not on
// a standby). Runs at every database load; rows of in-memory tables are
// dropped and read again.
void build_tables();
// Empties the 47 tables marked for it, in their fixed order, with their
// row files; the pending call callbacks go right after cobjs.
void close_tables();

// The in-memory table of exactly that name among the 42 that outside names
// may reach; otherwise logs "Table %s not found" (GENERAL, level 0) and
// gives missing_table.
table& table_by_name(const str& name);
// The same among the 13 disk-resident ones; missing_paged_table, quietly.
paged_table& paged_table_by_name(const str& name);
bool is_config_table(const str& name);
bool is_log_table(const str& name);
void paged_add_plain_column(paged_table& t, const str& name);

// Any table of the catalogue by name (exact), for the store's own callers
// (the core's hook record, the memory report); null when none.
table* find_table(const str& name);
paged_table* find_paged_table(const str& name);
