// The rows of one call record (extension legs, trunk legs, states,
// recordings) as the JSON and BSON documents name them: one table of
// members per row set, shared by call_cdr.cpp and mongodb_cdr.cpp so the
// two documents cannot drift apart. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct paged_table;
struct table_column;

enum record_field_kind {
    FIELD_TEXT,     // the column as stored: string
    FIELD_TIME,     // JSON: string as stored; BSON: datetime
    FIELD_INT,      // JSON: string as stored; BSON: int32
    FIELD_NUMBER,   // JSON number and BSON int32 of the column, empty 0
    FIELD_ROW_ID,   // the row id: JSON number, BSON int32
    FIELD_ACCOUNT,  // account name of the account id in the column
    FIELD_DISPLAY,  // display name of that account
    FIELD_TRUNK,    // name of the trunk whose id is in the column
    FIELD_DTMF,     // array of the DTMF log
};

struct record_field {
    const char* key;
    const table_column* column; // null for FIELD_ROW_ID
    record_field_kind kind;
};

struct record_row_set {
    const char* key;            // the document's array
    paged_table* table;
    const table_column* record_id; // the column holding the call record ID
    const table_column* time;      // what the database document orders by
    const record_field* fields;
    int field_count;
};

// In document order: recordings, trunk legs, extension legs, states.
const record_row_set* record_row_sets();
constexpr int RECORD_ROW_SET_COUNT = 4;

// The text of a field that both documents write as a string.
str record_field_text(const record_row_set& set, const record_field& f, int row);
