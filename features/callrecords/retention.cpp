// Call record retention.
#include "features/callrecords/retention.h"

#include <map>
#include <set>

#include "config/durations.h"
#include "config/settings.h"
#include "core/files.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Keeps the call record and recording tables within their count and age limits and removes leg
// rows whose record is gone. trim_call_records drives a run: count steps first, then the age
// steps, then the orphan sweep, each with a bounded number of deletions. They work upwards from a
// table's lowest row; the age and orphan steps stop at the first row that may stay. The remembered
// expiries in call_ages and recording_ages outlive a run. A deleted row takes its file along only
// if is_record_file_path accepts the path.
constexpr const char* RECORDING_FOLDER = "recordings";
constexpr const char* CAPTURE_FOLDER = "pcap";

// A domain's lowest row and the moment it becomes too old.
struct expiry {
    int row = 0;
    int64_t keep_s = 0;
    uint64_t due_ms = 0;
};

// One age rule's table, columns and settings, plus expiries by domain id. An entry in known counts
// only while row and keep_s still match, so a new lowest row or a changed keep makes trim_ages
// read the start time again.
struct age_step {
    paged_table* table;
    const table_column* domain;
    const table_column* time;
    table_column* domain_keep;
    int system_keep;
    std::map<int, expiry> known;
};

age_step call_ages = { &cdr, &cdr_d, &cdr_t0, &domains_cdr_keep, SETTING_CDR_KEEP, {} };
age_step recording_ages = { &recs, &recs_d, &recs_t, &domains_rec_keep, SETTING_REC_KEEP, {} };

void remove_row_file(const str& path, const char* folder)
{
    // An empty or refused path leaves the file alone; the callers delete the row either way.
    if (!string_is_empty(path) && is_record_file_path(path, folder))
        remove_file(path, true);
}

void delete_recording(int row)
{
    remove_row_file(paged_get(recs, row, recs_f.name), RECORDING_FOLDER);
    paged_delete_row(recs, row);
}

// The domain's lowest row straight from the value index: collecting the
// rows of a domain that keeps thousands would cost that much at every
// call end.
int lowest_row_of(paged_table& t, const str& column, const str& value)
{
    // Without an index for this column the table search answers instead. The caller takes 0 as "no
    // row left".
    const paged_value_index* index = paged_index_of(t, column);
    if (index == nullptr)
        return paged_first_match(t, column, value);
    const paged_value_entry* entry = paged_value_find(*index, value);
    return entry == nullptr ? 0 : paged_entry_first(*index, *entry);
}

// Up to budget deletions of each domain's too old lowest rows, in
// ascending domain id.
void trim_ages(age_step& step, uint64_t now_ms, bool calls)
{
    // One budget covers all domains of the run: if the first has 100 rows to delete, the rest wait
    // for a later run.
    int budget = RETENTION_STEP_MAX;
    int64_t system_keep = parse_duration_seconds(ctrl_read_registry(step.system_keep));
    for (int domain : all_rows(domains)) {
        str own = get(domains, domain, *step.domain_keep);
        int64_t keep = string_is_empty(own) ? system_keep : parse_duration_seconds(own);
        str domain_text = str_from_int(domain);
        while (budget > 0) {
            int row = lowest_row_of(*step.table, step.domain->name, domain_text);
            if (row == 0) {
                step.known.erase(domain);
                break;
            }
            auto it = step.known.find(domain);
            if (it != step.known.end() && it->second.row == row && it->second.keep_s == keep &&
                now_ms < it->second.due_ms)
                break;
            str time = paged_get(*step.table, row, step.time->name);
            uint64_t start = parse_sec_ms(time);
            // An empty start time counts as old, so such a row cannot block those behind it. The
            // now_ms >= start test keeps the unsigned subtraction from wrapping for a start in the
            // future, which counts as not old.
            bool old = string_is_empty(time) ||
                       (now_ms >= start && static_cast<int64_t>((now_ms - start) / 1000) > keep);
            // With keep 100, an age of 100999 ms is 100 whole seconds and stays, 101000 ms is 101
            // and goes; due_ms is therefore start + 101000.
            if (!old) {
                // Deleted once more than keep whole seconds have passed.
                step.known[domain] = expiry{ row, keep, start + static_cast<uint64_t>(keep + 1) * 1000 };
                break;
            }
            budget--;
            if (calls)
                delete_call_record(row);
            else
                delete_recording(row);
        }
        if (budget == 0)
            return;
    }
}

std::set<str> live_record_ids()
{
    std::set<str> ids;
    for (int call : all_rows(cobjs)) {
        str a = get(cobjs, call, cobjs_cdrid);
        str b = get(cobjs, call, cobjs_id);
        if (!string_is_empty(a))
            ids.insert(a);
        if (!string_is_empty(b))
            ids.insert(b);
    }
    return ids;
}

void trim_orphans()
{
    // Each table has its own limit. The live ids are gathered at most once per run, and only when
    // a leg row without a record turns up.
    bool have_live = false;
    std::set<str> live;
    paged_table* tables[] = { &cdri, &cdre, &cdrt };
    // All three tables name the record in the same column.
    const str& column = cdri_cid.name;
    for (paged_table* t : tables) {
        for (int i = 0; i < RETENTION_STEP_MAX; i++) {
            int row = paged_first(*t);
            if (row == 0)
                break;
            str id = paged_get(*t, row, column);
            // A row with an empty id goes without a lookup. For the others a stored record or a
            // live call ends this table's sweep, so orphans behind that row wait until it is gone.
            if (!string_is_empty(id)) {
                if (paged_find_row(cdr, cdr_i.name, id) != 0)
                    break;
                if (!have_live) {
                    live = live_record_ids();
                    have_live = true;
                }
                if (live.count(id) != 0)
                    break;
            }
            paged_delete_row(*t, row);
        }
    }
}

} // namespace

bool is_record_file_path(const str& path, const char* folder)
{
    str prefix = str_from_cstr(folder);
    append_char(prefix, '/');
    // The prefix includes the slash, so "pcapx/a" does not pass for "pcap", and "pcap/" alone is
    // too short.
    if (string_length(path) <= string_length(prefix) || !equals(str_left(path, string_length(prefix)), prefix))
        return false;
    int start = 0;
    int n = string_length(path);
    for (int i = 0; i <= n; i++) {
        // The end of the path acts as one more separator, so the last part is checked too.
        int c = i < n ? string_char_at(path, i) : '/';
        // C strings end at a zero character, so a path with one could name another file than the
        // one checked here.
        if (c == 0)
            return false;
        if (c != '/' && c != '\\')
            continue;
        if (equals_cstr(substr(path, start, i - start), ".."))
            return false;
        start = i + 1;
    }
    return true;
}

void delete_call_record(int cdr_row)
{
    // An empty ID matches the leg rows whose own ID is empty, so those go as well.
    str id = paged_get(cdr, cdr_row, cdr_i.name);
    if (string_is_empty(id)) {
        int domain = to_int(paged_get(cdr, cdr_row, cdr_d.name));
        if (log_wanted(LOG_APP, 1, domain)) {
            str line;
            str_format1(line, "Object %d has no CDR call-ID", format_arg_int(cdr_row));
            log_add_message_both(LOG_APP, 1, domain, line);
        }
    }
    str capture = paged_get(cdr, cdr_row, cdr_p.name);
    paged_delete_rows(cdre, cdre_cid.name, id);
    paged_delete_rows(cdrt, cdrt_cid.name, id);
    paged_delete_rows(cdri, cdri_cid.name, id);
    remove_row_file(capture, CAPTURE_FOLDER);
    if (paged_row_exists(cdr, cdr_row))
        paged_delete_row(cdr, cdr_row);
}

void trim_call_records(uint64_t now_ms)
{
    // A limit of 0 empties the table, a hundred rows per run.
    int max_calls = to_int(ctrl_read_registry(SETTING_MAX_CDR_NUM));
    for (int i = 0; i < RETENTION_STEP_MAX && paged_row_count(cdr) > max_calls; i++)
        delete_call_record(paged_first(cdr));
    int max_recordings = to_int(ctrl_read_registry(SETTING_MAX_REC_NUM));
    for (int i = 0; i < RETENTION_STEP_MAX && paged_row_count(recs) > max_recordings; i++)
        delete_recording(paged_first(recs));
    trim_ages(call_ages, now_ms, true);
    trim_ages(recording_ages, now_ms, false);
    trim_orphans();
}

void retention_forget()
{
    // A new row that got a remembered row's id would otherwise be held until the old row's due
    // time.
    call_ages.known.clear();
    recording_ages.known.clear();
}
