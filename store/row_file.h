// Persistence of a table whose persist flag is set: its directory (the
// table's name, relative to the working directory) holds "index.txt" with
// next_id in decimal and one file "<id>.xml" per row, in the TLVB or the
// XML form below. Reading tells the forms apart by the first four bytes, so
// a directory may hold both.
//
// TLVB form (numbers big-endian): "TLVB", then per non-empty column in
// ascending name a field: 2 bytes (bit 15: encrypted; bits 14-0: name
// length N), N bytes of name, 4 bytes of value length L, L bytes of value
// (for an encrypted column the 16-byte IV and the ciphertext). Nothing else.
//   a row whose only value is a = "b": 54 4C 56 42 00 01 61 00 00 00 01 62
// XML form: <?xml version="1.0" encoding="utf-8"?> CR LF, then
// <row><a>b</a></row> on one line (values xml_escape'd; an encrypted column
// is <name encrypted="true">Base64 of IV and ciphertext</name>); a row
// without any text is <row/>.
//
// Writing: a whole file is replaced at once through a temporary file
// (write_file_synced), so a reader or a crash sees the old file or the new
// one, never a mix. A write that fails is logged ("Could not write %s") and
// the row stays dirty, so its next write_row tries again; likewise a failed
// "index.txt" write is retried at the next write_next_id. Stale temporary
// files (".<name>.tmp…") from a crash are removed when the table loads.
//
// How far a write reaches the disk is the table's sync (store/table.h):
// configuration tables keep TABLE_SYNC_DIRECTORY (the default): each file
// is fsynced and so is the directory after the rename or removal, so a
// change that write_row returned from survives a power loss. The busy
// runtime tables (registrations, messages, persisted cobjs and legs) and
// the disk-resident record tables use TABLE_SYNC_NONE: their files are
// still replaced whole, which survives a crash of the process, and a power
// loss can at worst take back the last seconds of changes (see
// bench/table_bench.cpp for the figures behind this choice).
//
// While the process is a failover standby nothing here writes or removes a
// file, loading reads no rows, and write_row runs no change hook.
//
// All of it runs on the control side under ctrl_run_mutex; read_row asserts
// it ("read_row", 1) and that srv_run_mutex is not held ("read_row", 2).
#pragma once
#include <map>
#include <vector>
#include "core/str.h"

struct table;

// The failover state, installed by the system services at start-up; an
// entry left null counts as false, so an unset record means "not a
// standby". A process is a standby while both are true.
struct store_failover_services {
    bool (*failover_configured)();
    bool (*failover_not_taken_over)();
};
extern store_failover_services store_failover;
bool store_is_standby();

// Empties the table (rows, pages, index entries; columns stay indexed),
// takes name as dir, sets next_id from "index.txt"; saved_next_id stays.
void reset_table(table& t, const str& name);
// reset_table, then (persisted, not a standby) every row file of the
// directory; logs "Read table %s (%d entries)" at level 8. A row file named
// with leading zeros ("007.xml") is read and renamed to the name write_row
// uses ("7.xml"); when that name exists too, it holds the row and the other
// is left alone.
// The directory is read through one descriptor in id order, with up to
// four helper threads reading the files ahead. Before mutex_threads_started
// every trace_mutex lock (the pool's too) is a no-op, so the helpers make
// system calls and malloc only: no str, pool block, operator new, lock or
// log line.
void load_table(table& t, const str& name);
// A row file that does not read whole (an XML text that is not one
// well-formed document with the root "row", a TLVB record cut short, an
// empty file) loads no row: one level-0 line names the table, the id and
// the fault, and the file stays byte for byte until the operator mends or
// removes it. Its id is not handed to a new row; should a row of that id
// be written after all, the file is first renamed "<id>.xml.unreadable".
bool row_file_is_unreadable(const table& t, int id);
// Whether any table's last load left such a file.
bool row_files_unreadable();
// Drops what the table's last load noted; for a table that goes away or
// starts afresh.
void forget_unreadable_rows(const table& t);
// Reads "<dir>/<id>.xml" into row id, replacing what the row held; a
// missing file creates no row, nor does one that does not read whole. Fields of unknown columns are
// skipped, encrypted ones decrypted. The row is clean afterwards.
void read_row(table& t, int id);
// next_id from "index.txt": a missing file, a non-number or anything below
// 1 gives 1.
void read_next_id(table& t);
// Writes next_id to "index.txt" when it differs from saved_next_id.
void write_next_id(table& t);
// For create_row: in a table written without fsync (the busy runtime
// tables; a synced one just gets write_next_id), once next_id passes what
// "index.txt" holds, the file gets
// next_id + TABLE_ID_RESERVE - 1, so it is rewritten once per that many new
// rows (a new file and a rename each time, most of a registration's cost)
// and is always above every id handed out: a start after a kill -9 never
// hands one out again. A control-side timer TABLE_NEXT_ID_DELAY_MS later
// writes the exact next_id (flush_reserved_next_ids), so a start after a
// quiet second has no gap. A reservation used up before that flush makes
// the next one twice as long, up to TABLE_ID_RESERVE_MAX (a burst of
// thousands of registrations a second rewrites the file a few times a
// second, not hundreds); the gap after a kill is below the last length.
constexpr int TABLE_ID_RESERVE = 16;
constexpr int TABLE_ID_RESERVE_MAX = 1024;
constexpr int TABLE_NEXT_ID_DELAY_MS = 1000;
void reserve_next_ids(table& t);
// Writes next_id of every table holding a reservation (and disarms the
// timer); how many did.
int flush_reserved_next_ids();
// The table no longer takes part in the flush (destroyed or reloaded).
void forget_reserved_next_id(table& t);
// A dirty row is written and becomes clean; a missing row's file is
// removed; a clean row writes nothing. The first file of a row that
// create_row made is created whole under its name (write_created_file_synced),
// later ones replace it through a temporary file. Then, with notify, the change hook
// runs (also when nothing was written). Nothing at all for an id below 1,
// a table without persist, or on a standby.
void write_row(table& t, int id, bool notify);
// write_row without any fsync whatever the table's sync, for the values of
// a configuration table that change with every call (an extension's
// active-call count, its last caller): the file is still replaced whole,
// so a crash of the process keeps the old row or the new one, and a power
// loss may take back the last of these values only. Two fsyncs per value
// were most of the control side's time per call.
void write_row_unsynced(table& t, int id, bool notify);
// For those same values: the row is written (unsynced, no change hook) by
// the next flush_deferred_rows, which a control-side timer runs
// DEFERRED_ROW_DELAY_MS after the first row waits. A row that changes with
// every call then costs one file a second instead of one per change; what
// a crash of the process can take back is the last second of them. A
// write_row of the row in between writes it at once and leaves the flush
// nothing to do. Only for tables that live as long as the process (the
// schema's).
constexpr int DEFERRED_ROW_DELAY_MS = 1000;
void write_row_deferred(table& t, int id);
// Writes every waiting row now (and disarms the timer); how many waited.
int flush_deferred_rows();

// A batch for a start's checks and upgrades, which may touch every row of
// a table: from begin_row_batch on, write_row of a synced table only notes
// the row (its change hook still runs at once), and so does a new next id;
// flush_row_batch writes what waits: the next ids first (synced as
// before), then per table every row to its temporary file unsynced, one
// syncfs, the renames and one sync of the directory; end_row_batch flushes
// and closes. A kill or a power loss at any point leaves each row file old
// or new, whole, and no id of a new row free again; what was not yet
// renamed is redone by the next start's checks. So anything written
// outside the tables that records or relies on a row's change (the
// settings file's version stamp, a file removed once a row points to its
// copy) flushes first. A removed row's file goes at once, as outside a
// batch. Each returns the rows written.
void begin_row_batch();
int flush_row_batch();
int end_row_batch();

// The ids of the directory's row files, in listing order: a name is a
// decimal number above 0 (leading zeros allowed) followed by ".xml" and
// nothing else ("007.xml" is row 7; "0.xml", "17.XML", "5.xml.bak" are not).
void list_row_ids(const str& directory, std::vector<int>& ids);
// The fields of a row file's text under their own names, whatever table
// they belong to; encrypted values decrypted, a later field of a name
// overwriting an earlier one.
void parse_row_text(const str& text, std::map<str, str>& out);

// parse_row_text with the XML form always through the general XML reader,
// and whether a text is in the plain form that loading reads without it
// (its own writing); for tests that hold the two readers to each other.
// Loading reads that plain form with a reader of its own, so a change to
// the XML writing must keep store/row_file_test.cpp passing.
void parse_row_text_general(const str& text, std::map<str, str>& out);
bool is_plain_xml_row(const str& text);

// The file text of an existing row in the table's form (encrypted columns
// freshly enciphered); "" for a missing row.
str row_file_text(const table& t, int id);
// The id of a row file's name, 0 when the name is no row file's.
int row_file_id(const str& name);
