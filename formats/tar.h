// Tar archives built and read in memory: the configuration backup, the
// domain archive and the picture downloads of the phones.
//
// The writer keeps the old (pre-POSIX) header and nothing else: regular
// files and directories, owner 500, group 100, modes 0100644 and 0040755,
// every header's time the writer's creation time, no magic, no link or
// owner names. Header block (512 bytes, NUL where not listed):
//   0   100  name ("/" at the end for a directory), 1 to 98 bytes
//   100 8    mode, 7 octal digits and NUL
//   108 8    owner 500 as 7 octal digits and NUL
//   116 8    group 100 as 7 octal digits and NUL
//   124 12   content length, 11 octal digits and NUL
//   136 12   time in seconds since 1970, 11 octal digits and NUL
//   148 8    checksum: 6 octal digits, NUL, blank
//   156 1    type: "0" file, "5" directory
// The content follows, NUL-padded to a multiple of 512; two zero blocks end
// the archive.
//
// The reader takes plain files only (any archive whose files have type
// "0", GNU tar's v7 and ustar forms among them) and stops at the first
// header it cannot use, keeping what it read before. Names are returned as
// the archive holds them: callers look them up, never use them as paths.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/str.h"

struct tar_writer {
    std::vector<str> chunks; // headers, contents and paddings, in order
    uint32_t written = 0;    // bytes in chunks
    uint32_t mtime = 0;      // seconds since 1970, taken by tar_writer_init
    int32_t limit = 0;       // total size limit in bytes; 0 or less: none
};

// Empty, no limit, the time of now.
void tar_writer_init(tar_writer& w);
void tar_writer_set_limit(tar_writer& w, int32_t limit);
// Every header added from now on carries this time (seconds since 1970)
// instead of the creation time, so the same content gives the same bytes.
void tar_writer_fixed_mtime(tar_writer& w, uint32_t mtime);

// Each adder appends nothing and returns false when the entry does not fit
// the limit ("tar: Cannot add file because it would exceed the total size",
// WEBSERVER level 5) or when its header name would not have 1 to 98 bytes
// ("tar: Cannot add %s: an entry name has 1 to 98 bytes", WEBSERVER level
// 2), so a later, smaller entry may still go in.
bool tar_add_directory(tar_writer& w, const str& path);
bool tar_add_file(tar_writer& w, const str& name, const str& content);
// The file under its path as given; an empty or unreadable file is left out.
void tar_add_disk_file(tar_writer& w, const str& path);
// The directory, then each entry of its listing in listing order: a
// directory (a link to one included) by tar_add_tree, anything else by
// tar_add_disk_file.
void tar_add_tree(tar_writer& w, const str& directory);
// Appends the two zero blocks and hands out the chunks; out is empty when
// the end blocks would pass the limit.
void tar_finish(tar_writer& w, std::vector<str>& out);

// value as exactly width octal digits, zero-padded; higher digits dropped.
str tar_octal(uint32_t value, int width);
// The checksum of a 512-byte header, bytes 148-155 counted as blanks.
uint32_t tar_checksum(const str& header);
// The entry name at the start of data: the bytes before a NUL found within
// the first 99, each of 33 to 127; "" otherwise.
str tar_header_name(const str& data);
// An octal field: a blank counts as the digit 0; any other byte that is no
// octal digit (NUL included), or a value above 2^31 - 1, gives -1.
int32_t tar_parse_octal(const str& text);
// The plain files of the archive by name (a later entry of a name replaces
// an earlier one). Logs "Configuration: This is not a tar file" at a header
// without a valid name or length, and "Configuration: Cannot read tar file
// %s" at an entry of another type (GENERAL, level 0), and stops there.
void tar_read_entries(const str& archive, std::map<str, str>& out);
