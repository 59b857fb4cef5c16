// Call recordings over REST: /rest/<scope>/recs (rest_recs, declared in
// web/rest/rest_handlers.h) counts, lists, plays (whole or by byte range),
// annotates and deletes the rows of "recs" with their audio files; the
// access log inside each row and the deletion report go with it. Control
// side, under ctrl_run_mutex.
//
// Who may: the system administrator; a domain administrator whose session
// is bound to the path's domain (credentials without a session are not
// enough); an account reading its own path with a session of its own. An
// extension sees only its own recordings and those of the agent groups it
// has "playrec" for, unless its "all_recs" is "true" or "play"; only
// "true" lets an account delete (DELETE otherwise gets 403 with the body
// "false").
//
// Files are used as stored: a recording's file is played, read by range
// or removed only when it lies in a media folder (record_file_removable of
// web/rest/call_records.h); any other path is as good as a missing file.
// A range that selects no byte of the file gets the whole file.
//
// The access log "l" keeps its newest RECORDING_LOG_MAX entries: it is
// rewritten on every play, and a recording played daily for years must not
// grow a row file without bound.
#pragma once
#include <vector>
#include "core/resultset.h"
#include "core/str.h"

constexpr int RECORDING_LOG_MAX = 1000;

// set: the rows of domain (every domain for 0) of account (0 any; an
// extension by "e", another account by "a"), narrowed for the viewer
// (0: none) and to the day keys start to end by "r".
void filter_recordings(resultset& set, int domain, int viewer, int account, const str& start, const str& end);
bool recording_matches_text(int row, const str& text);
// {"file","from","to",["domain",]"agent","group","status","notes","log",
// "time","duration"}; "domain" only for domain 0.
void recordings_json(std::vector<str>& list, int domain, int row);
// Appends {"time","user","device","adr"} to the row's "l" and writes the
// row; nothing for a row that does not exist.
void log_recording_access(int row, const str& user, const str& device, const str& address);
// Sends the report of a recording about to be deleted (notification type
// of setting email_rec_del, lines of at most 72) and logs it (GENERAL 2).
void recording_deletion_report(int row, const str& user, const str& device, const str& address);
// The report's text, unbroken.
str recording_report_text(int row, const str& user, const str& device, const str& address);
// The JSON array text with entry appended, keeping the newest
// RECORDING_LOG_MAX entries; anything but an array is replaced.
str append_access_entry(const str& old, const str& entry);
