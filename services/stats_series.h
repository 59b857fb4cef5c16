// The last 24 hours of the system's load figures: each series is a ring of
// 240 slots of 360 s. Slots count from one process-wide reference time
// (the first time asked for), not from midnight. Levels keep the slot's
// maximum and, once "used", carry the last value into empty slots; counts
// sum; rates are the largest 5-second packet counts of a slot, made by the
// sampler that the first add starts on a fixed 5-second grid. Nothing is
// stored across a restart. Control side, under ctrl_run_mutex.
#pragma once
#include <bitset>
#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"

constexpr int STATS_SLOTS = 240;
constexpr int STATS_SLOT_SECONDS = 86400 / STATS_SLOTS;

struct stats_series {
    std::bitset<STATS_SLOTS> present;
    int32_t values[STATS_SLOTS];
    uint32_t write_index = 0; // absolute slot the series has advanced to
    bool used = false;        // a level: carry the last value on
    int32_t carry = 0;        // the last value that left the ring
    uint32_t pending = 0;     // add's count since the last sample
    stats_series();
};

void stats_series_init(stats_series& s);
void series_clear(stats_series& s);
stats_series& series_mark_used(stats_series& s);
uint32_t stats_slot_of(int64_t time_ns);
void series_advance(stats_series& s, uint32_t slot);
// The slot's maximum, the slot's sum, a packet count for the sampler, and
// one value per call regardless of time.
void set_max(stats_series& s, int32_t value, int64_t time_ns);
void add_max(stats_series& s, int32_t value, int64_t time_ns);
void add(stats_series& s, int count, int64_t time_ns);
void add_sample(stats_series& s, int32_t value);
// The 240 values ending with the slot of the time, oldest first.
void series_values(stats_series& s, int64_t time_ns, std::vector<int>& out);
void stats_series_json(str& out, stats_series& s, int64_t time_ns);

// A global series by name; the empty series (never written) for others.
stats_series& stats_series_by_name(const str& name);
// calls, legs, registrations, subscriptions, reg_add, reg_sub of a domain
// that recorded them; never creates one.
stats_series& stats_domain_series_by_name(int domain, const str& name);

// The recorders; time is monotonic ns.
void stats_record_global_calls(int64_t time_ns, int calls, int legs);
void stats_record_domain_calls(int64_t time_ns, int domain, int calls, int legs);
void stats_record_global_registrations(int64_t time_ns, int all_rows, int registrations);
void stats_record_domain_registrations(int64_t time_ns, int domain, int all_rows, int registrations);
void stats_record_extension_registrations(int64_t time_ns, int account, int all_rows, int registrations);
void stats_record_extension_calls(int account);
void stats_record_trunk_calls(int trunk);
// One more new (added) or removed registration for the system, the
// domain and the extension.
void stats_count_registration(int domain, int account, bool added);

// The 5-second sampler of the rate series.
void stats_sample();

// Per-object series (exposed for the REST readers and the tests).
struct stats_object_series {
    stats_series calls, legs, registrations, subscriptions, reg_add, reg_sub;
};
extern std::map<int, stats_object_series> domain_series, extension_series, trunk_series;
// Forgets every series and the clock references (tests).
void stats_reset_all();
