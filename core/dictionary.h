// The dictionary file "telsrvd.dat": the built-in copies of named files (web
// pages, templates, translations, e-mail templates), the last source of the
// file layer. The daemon only reads it; the build writes it
// (tools/make_dictionary.cpp) with dictionary_write.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/str.h"

// The digest and the inflater live in libraries above the core; start-up
// fills this record before read_dictionary. Without them no file is read.
struct dictionary_codecs {
    str (*md5)(const str& data) = nullptr;
    void (*inflate_all)(const str& input, std::vector<str>& output) = nullptr;
};
extern dictionary_codecs dictionary_codec_hooks;

// Each byte at file offset i is stored XORed with entry i % 100; the reader
// and dictionary_write share this one table.
extern const uint8_t dictionary_scramble_table[100];

// File name to content; filled once by read_dictionary at start-up and
// read-only afterwards.
extern std::map<str, str> builtin_files;
// Eight lower-case hex digits from the file's MD5 digest; empty without a
// dictionary. Replaced under the control lock when web resources change.
extern str web_version_tag;

// Reads "telsrvd.dat" from the working directory into builtin_files and
// sets web_version_tag. A missing file or an unknown magic logs "Could not
// read dictionary" (WEBSERVER, level 1) and leaves both empty. Reading stops
// at the first entry that runs past the end of the data; the entries before
// it are kept. With show, each entry prints "offset: name (length)" on
// standard output. Start-up only, before any thread runs.
void read_dictionary(bool show);

// The bytes of a second-version ("QXD2") dictionary holding the entries in
// their order, compressed with compress (a zlib stream, RFC 1950). False,
// out untouched and the reason in error, when a name is empty or longer than
// 255 bytes or a content longer than 16,777,215 bytes.
struct dictionary_entry {
    str name;
    str content;
};
bool dictionary_write(const std::vector<dictionary_entry>& entries,
                      str (*compress)(const str& data), str& out, str& error);
