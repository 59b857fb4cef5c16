// The file writes of the disk-resident tables, taken off the thread that
// changes them: row files created or replaced, index block appends,
// rewrites and removals go, in the order they were asked, to one writer
// thread. Memory (ids, indexes, the row cache) changes at once as before;
// only the files follow a little later.
//
// Crash safety: the writer performs the same file operations, each as whole
// as before, in the same order; a kill -9 therefore leaves the files as the
// synchronous writes would have left them at some earlier moment (a prefix
// of the operations done), which the load already repairs (index blocks cut
// short, a row file no block names). Row ids are safe because "index.txt"
// is still written at once and always names an id above every row queued.
// A clean stop (SIGTERM, exit) waits for the queue.
//
// Reads: a row file still queued is read from the queue (paged_writer_read),
// so every reader of a row sees its last write; anything that reads the
// table's folder as files (backups, rebuilds) calls paged_writer_drain
// first.
//
// Only tables marked `write_behind` (the call records) are queued. Until
// paged_writer_start is called (unit tests, tools), and for every other
// table, each operation runs at once on the caller's thread, exactly as it
// did before.
#pragma once
#include "core/str.h"

struct paged_table;

// From now on the marked tables' writes are queued; the writer thread
// starts with the first of them. A second call does nothing.
void paged_writer_start();
// Waits until every queued operation is done; true when they are (at most
// `limit_ms` milliseconds, negative: no limit).
bool paged_writer_drain(int limit_ms = -1);
// Holds the writer before its next operation, or lets it go on; queued
// operations wait meanwhile (a pause for maintenance, and how the tests
// keep writes queued).
void paged_writer_hold(bool held);
// Whether operations are queued rather than run at once.
bool paged_writer_running();

// write_new_file_synced(content, path, FILE_SYNC_NONE) of a row file.
void paged_writer_row(const paged_table& t, const str& path, const str& content);
// remove_file(path, false) of a row file.
void paged_writer_remove_row(const paged_table& t, const str& path);
// append_file(content, path) of an index block.
void paged_writer_append(const paged_table& t, const str& path, const str& content);
// write_file_via(content, path, dir, FILE_SYNC_NONE) of an index block.
void paged_writer_replace(const paged_table& t, const str& path, const str& dir, const str& content);
// remove_file(path, quiet) of an index block.
void paged_writer_remove(const paged_table& t, const str& path, bool quiet);

// The row file's text as its last queued operation leaves it: 1 with the
// text, 0 when that operation removes it, -1 when nothing is queued for the
// path (read the file).
int paged_writer_read(const str& path, str& text);
