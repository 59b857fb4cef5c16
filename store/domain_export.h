// The domain archive, written: one domain's configuration rows as the
// document "domain.xml" and the files they refer to, as one tar stream.
//
// The document: "<?xml version="1.0"?>" CR LF, then <domain version="...">
// with, in this order, domains, alias, admins, weblogin, adrbook, webpages,
// btmpl, did, users, macs, images, audiofiles, trunks, dial_plan, and no
// white space between elements. A row is an element of column elements,
// one per non-empty column in byte order of the names; references to other
// rows are written as the referenced row's name, and the columns tying a
// row to its domain or parent are left out (the nesting carries the tie).
// A file a row refers to becomes an archive entry named by a decimal file
// number, counted from 1 in the order the export meets the files; the
// column holds that number. The entries follow "domain.xml" in byte order
// of their names ("1", "10", "11", "2").
//
// The archive holds every encrypted column as its plain value (passwords,
// PINs, trunk registration passwords): it is as secret as the key itself
// and is never logged.
//
// Control side, under ctrl_run_mutex (which the table reads assert); the
// whole archive is built in memory.
#pragma once
#include <map>
#include "core/str.h"

typedef std::map<str, str> row_map;

// The archive of the domain, which the caller has made sure exists.
void domain_export_xml(int domain, str& out);

// <wrapper>, then <name>escaped value</name> for every non-empty entry in
// map order, then </wrapper>; without the wrapper tags for an empty name.
str row_map_to_xml(const row_map& row, const str& wrapper);
// The file at path goes into files under the next file number, which the
// column then holds; an empty path or an empty or missing file removes the
// column instead.
void embed_row_file(const str& path, const str& column, row_map& row, row_map& files,
                    int& counter);
// The column's account id becomes that account's name; removed when the
// account does not exist.
void account_id_to_name(row_map& row, const str& column);

// An account's own recordings, which the archive carries with the account
// and the mailbox plays and records: "recordings/name%d.wav",
// "recordings/ringback%d.wav", "recordings/personal%d-%s.wav" (account,
// greeting number). Only names; nothing is opened.
str name_recording_path(int account);
str ringback_recording_path(int account);
str personal_greeting_path(int account, const str& greeting);
// The picture file that the web upload wrote for the account: "recordings/"
// and the file name after the upload's link prefix in its "picture"
// setting. Empty for a link of another server and for a name that could
// leave the folder ("/", "..", NUL), since callers remove the file.
str user_picture_path(int account);
// "name", "ringback" or "personal<number>" (the web playback's kind words)
// of an extension; empty for other words and other accounts.
str recording_path_by_kind(int account, const str& kind);
