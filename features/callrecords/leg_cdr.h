// The records an ended call leg leaves: its billing row, its voice quality
// in the statistics, its recording rows, its trunk and extension records
// and one output per entry of the record target list. Control side, under
// ctrl_run_mutex.
//
// write_leg_cdr is the one writer: call control reaches it through
// call_hooks.write_leg_cdr just before it deletes the leg row. It reads
// both rows once into a leg_cdr and hands that record to every output: the
// text forms (cdr_fields.h), the documents and mails (cdr_documents.h), the
// billing row (billing_records.h) and the statistics
// (features/billing/call_quality.h). A new output is a new scheme in
// dispatch_entry taking the same record.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

// What write_leg_cdr reads of the leg and call rows, read once. Every
// text is a view into buffer, taken when buffer is complete, so the many
// outputs share one allocation.
struct leg_cdr {
    str buffer;
    // call object
    str record_id;  // "cdrid", else "id"
    str call_tag;   // "id"
    str from, to, cmc, lang, type, iu, ia, t0, dw, dr, dh, missed;
    // leg
    str trunk;      // the leg's "trunk" text
    str call_id;    // "cid"
    str start, connect, code, leg_to, cr, cl, cc, cu, cd, cp, cn, rate;
    str source, reci, stat, codec, dtmf;
    // derived
    str end;         // time text of now
    str trunk_name;  // of a numeric trunk; empty otherwise
    str domain_name;
    str idle;        // idle seconds of an extension leg; empty for none
    int32_t call = 0;
    int32_t leg = 0;
    int32_t domain = 0;
    int32_t extension = 0;
    int32_t mos10 = 127;   // 10..50, 127 unknown
    int64_t talk = 0;      // whole seconds, 0 when never answered
    bool inbound = false;
    // the leg's recordings ("recs" rows written for them)
    std::vector<str> rec_ids, rec_files, rec_groups, rec_extensions;
};

void leg_cdr_init(leg_cdr& v);
void leg_cdr_destroy(leg_cdr& v);
// "I" or "O"; "in" or "out".
const char* leg_cdr_letter(const leg_cdr& v);
const char* leg_cdr_direction(const leg_cdr& v);
bool leg_cdr_has_trunk(const leg_cdr& v);
// Whole seconds of a time text ("1611830000.100" gives 1611830000).
int64_t time_text_seconds(const str& time);
// Seconds of a millisecond text, rounded.
int64_t ms_text_seconds(const str& ms);
// The texts joined with blanks.
str join_blanks(const std::vector<str>& texts);

// Reads both rows into v (the leg's end is now). False when either is gone.
bool gather_leg_cdr(int call, int leg, leg_cdr& v);

// Everything the leg leaves, in order: property-management charge,
// billing row, quality statistics, recording rows, trunk record, extension
// record, record targets. Both rows must still exist.
void write_leg_cdr(int call, int leg);

// The call charge of an "extcall" trunk leg to the domain's open
// property-management link, when there is one.
void pms_send_cdr(int domain, const str& type, const str& charged, const str& remote,
                  const str& start, int64_t talk, const str& charge);

// The leg's "reci" list with each running recording given its length in
// whole seconds (rounded) up to now_ns; unchanged when none runs.
str close_recording_list(const str& list, int64_t now_ns);
