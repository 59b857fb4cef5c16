// Retention of the call record tables, run at the end of every call
// object: the counts of "cdr" (max_cdr_num) and "recs" (max_rec_num), the
// ages of both (cdr_keep, rec_keep; a domain's own value first), and the
// leg rows whose record is gone. Every step deletes at most
// RETENTION_STEP_MAX rows per run, so a backlog shrinks over the next
// calls and one call end stays cheap.
//
// Files named by rows ("recs" f, "cdr" p) are removed only when they lie
// under the recording folder ("recordings/") or the capture folder
// ("pcap/"): a row filled by a domain import must not remove other files.
// Leg rows of a call still in progress (a "cobjs" cdrid or id equal to
// their cid) are not orphans. The age steps remember, per domain, when its
// oldest row expires, so they do not read every domain's oldest row file
// at every call end; the answer is the same as reading it.
//
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

constexpr int RETENTION_STEP_MAX = 100;

// The five steps, now in wall milliseconds.
void trim_call_records(uint64_t now_ms);
// The record with its leg rows and capture file. An empty call record ID
// logs "Object %d has no CDR call-ID" and still goes.
void delete_call_record(int cdr_row);
// Whether a file named by a row may be removed: a relative path inside
// folder without "..".
bool is_record_file_path(const str& path, const char* folder);
// Forgets the remembered expiries (tests that reuse row ids).
void retention_forget();
