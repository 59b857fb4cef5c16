// The index block files of a disk-resident table: its ids and the values of
// its indexed columns, saved per block of 2048 ids in "<dir>/index/<n>.bin",
// so that a start replays those files instead of reading every row file.
//
// File format: a plain sequence of records, no header, trailer or checksum.
// Each record is a kind byte (an ASCII letter) and its payload; integers are
// unsigned 32-bit big-endian except the one-byte name length.
//   c  N (1 byte), N bytes of column name   the current column (none when
//                                           the name is not a column)
//   v  L (4), L bytes                        the current value
//   i  K (4), K row ids (4 each)             rows filed under the current
//                                           value in the current column
//   r  row id (4)                            the current row
//   s  L (4), L bytes                        the current row filed under it
//   x  -                                     the current row deleted
// A file is a snapshot (c, then v and i per value, for each indexed column
// filing rows of the block, columns and values in ascending byte order)
// followed by the change records (r, c, s, x) appended as rows change; an r
// or c record comes only when the row or column differs from the one the
// file named last. A reader starts with no row, no column and "" as value.
//   rows 2048 and 2049 holding "x" and "y" in the indexed column "d":
//   63 01 64 76 00 00 00 01 78 69 00 00 00 01 00 00 08 00
//            76 00 00 00 01 79 69 00 00 00 01 00 00 08 01       (33 bytes)
//   then row 2049 set to "z": 72 00 00 08 01 73 00 00 00 01 7a
// A block file is rewritten whole, as a snapshot, once its s records pass
// 4096 x the table's column count, and removed when its block loses its
// last row. The rewrite goes through a temporary file in the table's
// directory (never in "index/", whose every entry the replay reads) and
// a rename, so a crash leaves the old file or the new one.
//
// Damage. A file that a crash or a disk fault cut short or spoilt is found
// by its structure: a byte that is no record kind, a record that runs past
// the end of the file, a row id of 0 or above 2147483647, an s or x record
// before any r, or a last record other than i, s or x (every append ends
// with an s or x record). A file that names no live row while row files of
// its block exist is taken as damaged too. Either way the replay rebuilds
// that block from the row files of its 2048 ids, as a rebuild of the table
// would (a row of the block without a row file is dropped), rewrites the
// block file as a clean snapshot, so that later appends follow it, and logs
// (GENERAL, level 0) "Index block %s damaged at byte %d, rebuilt from %d
// row files". A cut that ends exactly after an s, x or i record cannot be
// told from a shorter file: what the lost records said is lost.
//
// Block files are replayed in ascending block number, other names after
// them in listing order; well-formed files name disjoint rows, so the order
// matters only to speed. Temporary files that a crash left in the table's
// directory are removed by the next rebuild (the replay does not list the
// row files).
//
// Control side, under ctrl_run_mutex held by the caller (or at start-up
// before the threads exist). No file is written or removed on a failover
// standby.
#pragma once
#include <cstdint>
#include "core/str.h"

struct paged_table;
struct index_block;

// The threshold factor of a block rewrite: s records per column.
constexpr uint32_t INDEX_BLOCK_CHANGES_PER_COLUMN = 4096;

// Loads the table at start: sets dir and next_id ("index.txt"; 1 when
// missing), then replays "index/" when it is a directory ("Reading index
// for table %s", level 8) or else rebuilds it ("Rebuilding index for table
// %s" at level 8, then rebuild_index's own lines). On a standby it stops
// after setting dir and next_id: the table stays empty. It does not empty
// a table already loaded; replaying again files the same values again.
void read_index(paged_table& t, const str& directory);
// Rebuilds ids, value indexes and every block file from the row files:
// clears "index/", logs "Rebuilding index for table %s" (6), "Found %d
// files for table %s" (7), reads each row file, logs "Writing index for
// table %s" (7) and writes every block. next_id stays; a row the table
// held without a row file keeps its entries and is saved with its block.
void rebuild_index(paged_table& t);
// Replays every file of "index/", in listing order whatever its name,
// repairing damaged blocks as above.
void rebuild_index_files(paged_table& t);
// Writes block n whole as a snapshot from memory, or removes its file when
// the block files no row; the block's record then matches the new file.
void write_index_block(paged_table& t, int32_t n);
// Appends the block's pending records to its file in one write and empties
// pending (also when the append failed; the failure is logged).
void flush_index_block(paged_table& t, index_block& block);
// Adds the r and c records that make row and column current.
void index_block_position(paged_table& t, index_block& block, int row, const str& column);
// Records a value change (an s record); past the rewrite threshold the
// block is flushed and rewritten.
void index_block_set_value(paged_table& t, index_block& block, int row, const str& column,
                           const str& value);
// Records a deletion (an x record).
void index_block_delete_row(paged_table& t, index_block& block, int row);

// The block file's path, "<dir>/index/<n>.bin".
str index_block_path(const paged_table& t, int32_t n);
// The snapshot text of block n from memory ("" when it files no row).
str index_block_snapshot(const paged_table& t, int32_t n);
