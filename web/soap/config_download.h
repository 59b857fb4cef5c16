// A configuration server's batch of changes: "Config" elements, each a
// list of DeleteTable, SetSetting, DeleteDirectory and SetEntry elements
// applied one after the other (a change that fails does not stop the
// next). Nothing in the system starts a download yet; whoever does passes
// on_config_available as the HTTP client's completion. Control side,
// under ctrl_run_mutex.
#pragma once
#include "core/str.h"

#include "net/header_list.h"

// The completion: a status outside 200..299 logs "Loading Configuration:
// Server returned %d" (WEBSERVER, level 2) and changes nothing; otherwise
// every top-level "Config" element (local name, any case) goes through
// load_config_tables in document order.
void on_config_available(const str& tag, const str& host, const str& upload_file, int code, const str& body,
                         const header_list& headers);
// The changes of one "Config" element's raw content, in document order:
// - DeleteTable table=: clear_table of a configuration table;
// - SetSetting name=, text: the setting written with its side effects and
//   the settings file saved;
// - DeleteDirectory, text: remove_directory_tree of a path relative to the
//   working directory; an absolute path, one with a ".." component or an
//   empty one is skipped;
// - SetEntry table= row= with "Column name=" children: no column deletes
//   the row, else the cells in name order and one write_row with the
//   change hook. A row id below 1 or a table that is no configuration
//   table is skipped.
// Other elements are skipped, all without a log line.
void load_config_tables(const str& text);
