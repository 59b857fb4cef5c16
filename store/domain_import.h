// The domain archive, read back into an existing domain (layout in
// store/domain_export.h). The import merges: it adds rows next to those
// the domain holds and deletes none, except a CO line whose trunk is not
// a trunk of the domain. Names written for references are turned back into
// row ids of this system once the whole document is read.
//
// The archive's entry names are only ever looked up: every file goes to a
// path computed here ("recordings/alias%d.wav", "audio_upload/audio-%d.wav"
// and the like, with the new row's id), never to a path the archive names.
//
// Control side, under ctrl_run_mutex; files are written synchronously, and
// there is no rollback: an interrupted import keeps the rows written so far.
#pragma once
#include <map>
#include <vector>
#include "core/str.h"

struct resultset;
typedef std::map<str, str> row_map;

// Imports the archive into the domain. A second import of one archive adds
// the domain-level rows again, while its accounts are refused by name.
void domain_import_xml(int domain, const str& archive);

// One account (the content of a `users` element) with its aliases, type
// row, files, chat history and, for an extension, messages, devices,
// address book and web pages. A name already in use in the domain refuses
// the whole element (create_user logs it). New CO lines join colines.
void import_account_xml(int domain, const str& text, const row_map& files, resultset& colines);

// row = the decoded text of each top-level element by name (the last of a
// name wins); the map is emptied first.
void xml_children_to_map(const str& text, row_map& row);
// The same, but the raw text of each child named name goes to list.
void xml_children_to_map_split(const str& text, row_map& row, const str& name,
                               std::vector<str>& list);
void xml_children_to_map_split5(const str& text, row_map& row, const str& name1,
                                std::vector<str>& list1, const str& name2,
                                std::vector<str>& list2, const str& name3,
                                std::vector<str>& list3, const str& name4,
                                std::vector<str>& list4, const str& name5,
                                std::vector<str>& list5);
// The column's account name becomes the account's id in the domain;
// removed when there is no such account.
void account_name_to_id(int domain, row_map& row, const str& column);
// When the column names a non-empty entry of files, the entry is written to
// path and the column holds path: true. Otherwise the column is removed
// (a file number without its file names nothing): false.
bool restore_row_file(const str& column, row_map& row, const row_map& files, const str& path);
