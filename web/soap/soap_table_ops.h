// The SOAP operations on cells of the configuration tables. Each takes the
// raw content of its operation element and returns the whole answer
// document (the "sns" response element inside soap_envelope). None reports
// an error: a table that is_config_table refuses, a missing row or an
// unknown column gives fewer data elements or a row id of 0. Table names
// and matched values are exact; parameter names are local names without
// case. A negative "Index" never reaches the rows: reads and deletes take
// it as 0, a write changes nothing, and the answer echoes it. The rows
// that table_by_name's fallback gets for the configuration names without
// a table ("login", "weblogin", "extlog", "emails", "outbounds") are gone
// again when the operation returns. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// Writes the "Column" cells (Name, Value) of row "Index" in column-name
// order and the row once, with its change hook; no "Index" (or 0) makes a
// new row; no cell deletes row "Index". A "password" cell of
// "extensions" then gives the owning account's registrations the new
// credential. Answers the row id.
str DBSet(const str& content);
// The requested cells ("Column" Name only) in name order, once each, the
// values as stored, escaped; then the row goes through write_row with its
// change hook, as a write would.
str DBGet(const str& content);
// The table's next row id.
str DBIndex(const str& content);
// Ids of the rows matching up to three "Column" conditions (Name, Value),
// "Skip" passed over first, at most "Max", from the top with "Back"
// "true"; listed ascending. Four conditions list nothing.
str DBSearch(const str& content);
