// Resource-usage scopes: one unit of work under a label, reported when it
// took longer or made the process take more memory than the thresholds
// (log_time_threshold, log_memory_threshold), optionally counted per label,
// and, with log_location on, left in "reboot.txt" so the next start can
// name where a crash happened.
//
// Shared state is written without a lock of its own: callers open scopes
// with their side's lock held.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"

struct resource_usage {
    str label;
    str detail;          // the data being handled; empty in the one-label form
    int64_t start_bytes; // bytes taken from the system when the scope began
    int64_t start_time;  // monotonic ns; 0 = not taken
};

// The label of the scope begun last on any thread.
extern str current_scope_label;
extern bool resource_stats_enabled;
// label -> bytes added by scopes of that label (wraps like the counter).
extern std::map<str, uint64_t> resource_stats;

void resource_usage_begin(resource_usage& scope, const str& label);
void resource_usage_begin2(resource_usage& scope, const str& label, const str& detail);
// Reports, then releases the scope's texts. Same thread as the begin.
void resource_usage_end(resource_usage& scope);
// The per-label statistics as one JSON object, keys in order.
void resource_usage_json(str& out);
// The detail as the report shows it: "(N bytes)" past 4096 bytes, the text
// itself when every byte is 7, 10, 13 or 32..127, else lower-case hex.
void resource_usage_detail_text(str& out, const str& detail);

// Where scopes read memory and time; tests drive their own. nullptr
// restores the pool counter and the monotonic clock.
void resource_usage_set_sources(uint64_t (*bytes_taken)(), int64_t (*clock)());

// The file a scope start writes with log_location on.
extern const char reboot_file_name[];
