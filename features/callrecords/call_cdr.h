// The record of a whole call object, sent when it ends: a JSON document
// posted to web targets (schemes "webcdr" over http, "webcdrs" over
// https), whose reply may ask for the call's recordings, and a database
// document for "mongodb" targets (mongodb_cdr.h). Targets come from the
// setting soap_cdr_adr (the system list, first) and the domain's cdr_adr;
// the leg-record schemes of the same lists are skipped here.
//
// The reply's "upload" array names a recording file of this call and a
// URL; the target's Basic credentials go along only when that URL has the
// scheme, host and port of the target itself, so a reply cannot send them
// anywhere else. Control side, under ctrl_run_mutex; no state between
// calls: the callback data carries what the callbacks need.
#pragma once
#include "core/str.h"
#include "net/header_list.h"

// Every target of the system list, then of the domain's list.
void send_call_cdr(int domain, int cdr_row);
// The document to one web target (scheme "webcdr" or "webcdrs", the
// address after it), up to 10 attempts on 408.
void post_call_cdr(int domain, int cdr_row, const str& scheme, const str& address, const str& user,
                   const str& password);
// The JSON document of the "cdr" row: no blanks, keys in a fixed order,
// every value a string but the trunk legs' "code" and the recordings' "id".
str call_cdr_json(int domain, int cdr_row);
// The entries "digits:time" separated by blanks as comma-separated
// {"date":..,"dtmf":..} objects, without brackets; empty for an empty log.
str dtmf_log_json(const str& dtmf_log);
// Completion of a call record POST: uploads the recordings its 2xx reply
// asks for.
void upload_recording(const str& callback_data, const str& host_port, const str& extra, int status,
                      const str& body, const header_list& headers);
// Completion of one upload: "Uploading recording %s returned %d".
void recording_upload_result(const str& file, const str& host_port, const str& extra, int status,
                             const str& body, const header_list& headers);

// The scheme (lower case) and the address of a target entry: the text
// after the run of ':' with its leading '/' removed.
void split_target_entry(const str& entry, str& scheme, str& address);
