// How the core library and the runtime reach the table store, which sits
// above them: store_install() fills this record at start-up. Until then
// every entry refuses: no table is found, reads give "" (0, false) and
// changes do nothing. Every entry takes the table as a pointer and refuses
// a null one, so a caller passes find_table's answer on without checking.
// The operations are those of store/table.h, store/table_search.h and
// store/table_walk.h: control side only, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct table;

struct store_services {
    // The table of that name (its directory), null when there is none.
    table* (*find_table)(const str& name);
    str (*get)(table* t, int id, const str& column);
    void (*set)(table* t, int id, const str& column, const str& value, bool write, bool notify);
    int (*create_row)(table* t, bool write);
    bool (*row_exists)(table* t, int id);
    void (*delete_row)(table* t, int id);
    void (*clear_table)(table* t);
    int (*row_count)(table* t);
    int (*count)(table* t, const str& column, const str& value);
    int (*first)(table* t);
    int (*next_row)(table* t, int id);
    int (*find_row)(table* t, const str& c1, const str& v1);
    int (*find_row2)(table* t, const str& c1, const str& v1, const str& c2, const str& v2);
    int (*find_row3)(table* t, const str& c1, const str& v1, const str& c2, const str& v2,
                     const str& c3, const str& v3);
    // table_index_info: "idx=… size=… col=…" and the index sizes.
    str (*index_info)(table* t);
    // The summary of a disk-resident table by name; "" when unknown.
    str (*paged_index_info)(const str& name);
    // Start-up steps: the database load (which ends the process on a
    // corrupt database), and the two upgrades of recordings and call
    // records and of the address book's numbers.
    void (*load_database)();
    void (*upgrade_call_recordings)();
    void (*normalize_address_book_numbers)();
};

extern store_services store_hooks;
// The refusing record, for tests that uninstall the store.
extern const store_services store_refusals;
