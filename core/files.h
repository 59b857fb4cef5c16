// Whole-file operations: each call opens, works and closes within itself and
// keeps no state, so any thread may call them. Paths are str; every
// operation but remove_file and rename_file first turns backslashes into
// slashes and drops NUL bytes (normalize_path). Failures show in the result
// (empty content, false, 0); only writes, removals, renames, a failed status
// read and a file too large for a str log a line (GENERAL, level 1).
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

// One entry of a directory listing.
struct file_entry {
    str name;          // within the directory, no path
    bool is_directory; // also for a symbolic link to a directory
    uint64_t size;     // bytes, of the link's target for a followed link
};

void file_entry_init(file_entry& e);
void file_entry_copy(file_entry& dst, const file_entry& src);
file_entry& file_entry_assign(file_entry& dst, const file_entry& src);
void file_entry_destroy(file_entry& e);

// The whole content; empty on any failure. A missing file logs nothing;
// a failed status read logs "Could not fstat %s" unless quiet. Files whose
// status gives size 0 (/proc) are read in pieces until the end. A file of
// 2^31 bytes or more does not fit a str: empty, with a line.
str read_file(const str& path, bool quiet);

// read_file of the entry name of a directory opened as directory_fd, so
// that the system does not walk the directory's path again for every file
// (a table's load reads thousands). Lines name directory + "/" + name.
str read_file_at(int directory_fd, const str& directory, const char* name, bool quiet);

// Opens name (relative to the directory open as directory_fd, whose path
// is directory) for reading only when it resolves beneath that directory:
// a symbolic link or ".." that leads out, or an absolute name, gives -1
// with errno EXDEV. Resolution and opening are one step, so a link swapped
// in meanwhile cannot lead out either; kernels before Linux 5.6 compare
// the real paths instead. -1 with the system's errno when it does not open.
int open_beneath(int directory_fd, const char* directory, const char* name);
// open_beneath of name beneath folder (a path from the working directory),
// which it opens and closes around the call: -1 with errno EXDEV or ELOOP
// when name leads out of the folder, else as open_beneath.
int open_beneath_folder(const char* folder, const str& name);
// read_file of a descriptor open for reading, which it closes; path names
// the file in its lines.
str read_open_descriptor(int fd, const str& path, bool quiet);

// Up to maximum bytes from offset (a negative offset counts as 0) into
// content; total gets the file's size and mtime its modification time in
// seconds since 1970. True when the file opened and its status was read;
// content is then empty at or past the end, or when the file ended early.
bool read_file_part(const str& path, int32_t offset, int32_t maximum, int32_t& total,
                    int64_t& mtime, str& content);

// True only for a file that opens for reading, has a status and is not empty.
bool file_exists(const str& path);
// Size in bytes; 0 when the file cannot be opened or its status read.
int64_t file_size(const str& path);
// Modification time in seconds since 1970; 0 on failure.
int64_t file_mtime(const str& path);
bool is_directory(const str& path);

// Creates every missing directory above the last component (mode 0777 less
// the umask); failures are ignored and show up at the next open.
void make_dirs(const str& path);

// Replaces the file with content, creating missing directories. The bytes
// go to a temporary file in the same directory, are synced and then renamed
// over the old file, so a reader sees the old or the new content and a
// failed write leaves the old file as it was. An existing file keeps its
// mode; a symbolic link is written through to its target; a path that is
// not a regular file (a device, a FIFO) is written in place. Logs "Could
// not open %s for writing" or "Could not write %s" and returns false on
// failure. An empty content leaves an empty file.
bool write_file(const str& content, const str& path);

// How far write_file_synced takes the bytes before it returns.
enum file_sync {
    // Renamed into place from the page cache: survives the end of the
    // process, not a power loss.
    FILE_SYNC_NONE = 0,
    // The temporary file is fsynced before the rename (write_file's way).
    FILE_SYNC_DATA = 1,
    // Also the directory after the rename, so that the new name itself
    // survives a power loss.
    FILE_SYNC_DIRECTORY = 2,
};
// write_file with a choice of syncing; the same replacement, results and
// log lines. A path written in place (a device, a FIFO) is never synced.
bool write_file_synced(const str& content, const str& path, file_sync sync);
// write_file_synced for a file that usually does not exist yet (a new row
// of a growing table): a missing file is created and written under its own
// name, without a temporary file and a rename, since there is no old
// content to protect; a reader may then see it part-written until the
// call returns. A failed write removes the part-written file. An existing
// path of any kind takes write_file_synced's way. Same results and lines.
bool write_new_file_synced(const str& content, const str& path, file_sync sync);
// write_file_synced for a file that should not exist yet (a new row of a
// table): the bytes go to an unnamed file in the target's directory, which
// gets the path as its only name once it is whole, so a crash at any point
// leaves the whole file or none, and no temporary name to clean up. Where
// the path exists already, or the file system has no unnamed files, it
// takes write_file_synced's way. Same results and lines.
bool write_created_file_synced(const str& content, const str& path, file_sync sync);
// The two halves of write_file_synced for bulk writers that settle many
// files with one sync: stage_file writes the bytes, unsynced, to the
// temporary file beside path (the usual ".<name>.tmp<pid>_<serial>", so a
// crash leaves only a stale temporary behind); finish_staged_file renames
// it onto path. In between the caller makes the temporaries durable at
// once (sync_file_system_of) and after the renames syncs the directory. A
// path that is not a regular file is written in place by stage_file and
// leaves finish_staged_file nothing to do. Same results and lines.
struct staged_file {
    str temporary;
    str target;
};
bool stage_file(const str& content, const str& path, staged_file& staged);
bool finish_staged_file(const staged_file& staged);
// fsyncs the directory that holds path (the part before the last slash,
// "." when there is none), so that renames and removals in it are on the
// disk. False, without a line, when it does not open or the sync fails.
bool sync_directory_of(const str& path);
// syncfs(2) of the file system that holds path (a file or directory):
// everything written there is on the disk, for bulk writers that skip the
// per-file fsync and settle once at the end. False, without a line, when
// path does not open or the sync fails.
bool sync_file_system_of(const str& path);
// How many fsyncs the writes above have made since the start, for the
// tests and benchmarks that count what a change costs the disk.
uint64_t file_sync_count();
// write_file_synced with the temporary file in temporary_directory rather
// than beside the target: for a directory whose every entry a reader takes
// as data. The directory must be on the target's file system; otherwise
// the rename fails ("Could not write %s") and the old file stays.
bool write_file_via(const str& content, const str& path, const str& temporary_directory,
                    file_sync sync);
// Appends, creating the file and missing directories. Bytes already
// appended stay when a later write fails ("Could not write %s").
bool append_file(const str& content, const str& path);

// Appends one entry per directory entry except "." and "..", in the order
// the system gives them; a directory that does not open adds nothing.
void list_directory(std::vector<file_entry>& entries, const str& directory);

// The path exactly as given (no normalisation); a path holding a NUL byte
// is refused. Logs "Cannot remove file %s" unless quiet. True when a file
// was removed.
bool remove_file(const str& path, bool quiet);
// Removes, quietly, every file of the directory and of its sub-directories
// whose names do not begin with "."; the directories themselves stay, and
// so does everything in a hidden sub-directory. A symbolic link is removed
// like a file and never followed, so nothing outside the tree is touched
// (the directory given may itself be a link). A directory that cannot be
// opened is left alone, as is a file that cannot be removed.
void remove_directory_tree(const str& directory);
// Replaces a file already at to. Logs "Cannot rename file %s to %s".
void rename_file(const str& from, const str& to);
