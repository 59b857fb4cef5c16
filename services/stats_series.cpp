/*
 * Collects load figures in rings covering 24 hours. Recorders pick a series, by fixed name for the
 * system or by id from a map for a domain, extension or trunk, and write through set_max or
 * add_max, which turn the time into an absolute slot, advance the ring to it and store at that
 * slot modulo 240. Packet counts go another way: add gathers them in pending, and the timer-driven
 * stats_sample moves them into the ring. Reading advances the ring as well, so it changes the
 * series and needs ctrl_run_mutex just as writing does.
 */
#include "services/stats_series.h"

#include <cstring>

#include "calls/control/call_clock.h"
#include "calls/maintenance_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/pool.h"
#include "core/str_literal.h"
#include "runtime/trace_mutex.h"
#include "runtime/timer.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

std::map<int, stats_object_series> domain_series, extension_series, trunk_series;

namespace {

// Process-wide times (monotonic ns; 0 = unset) and the sampler's timer.
int64_t reference_ns = 0, last_sample_ns = 0, next_deadline_ns = 0;
timeout sampler;

struct named_series {
    const char* name;
    stats_series series;
};

named_series globals[] = {
    { "cpu_max", {} },        { "cpu_avg", {} },        { "memory_all", {} },
    { "memory_javascript", {} }, { "calls_global", {} }, { "legs_global", {} },
    { "registrations_global", {} }, { "subscriptions_global", {} }, { "reg_add_global", {} },
    { "reg_sub_global", {} }, { "sip_all", {} },        { "sip_udp", {} },
    { "sip_tcp", {} },        { "sip_tls", {} },        { "http_all", {} },
    { "http_tcp", {} },       { "http_tls", {} },       { "tcp_syn", {} },
    { "tftp", {} },           { "snmp", {} },           { "ntp", {} },
    { "ftp", {} },            { "csta", {} },           { "ldap", {} },
    { "ldaps", {} },
};
// Shared by the lookups that find nothing. Their callers must only read it, since a write would
// show under every unknown name.
stats_series empty_series;

// The table never changes: a name is looked up without making a text.
stats_series& global(const char* name)
{
    for (named_series& g : globals)
        if (strcmp(g.name, name) == 0)
            return g.series;
    return empty_series;
}

const char* const rate_series[] = { "sip_all", "sip_udp", "sip_tcp", "sip_tls", "http_all", "http_tcp", "http_tls",
                                    "tftp",    "snmp",    "ntp",     "ftp",     "csta",     "ldap",     "ldaps",
                                    "tcp_syn" };
constexpr int RATE_SERIES = sizeof rate_series / sizeof rate_series[0];

// The sampler's series in its order, found once: it runs every 5 s for
// good.
stats_series* const* sampled_rates()
{
    // An address from global is never null, so found[0] tells whether the array is filled. The
    // pointers outlive stats_reset_all, which clears the global series in place.
    static stats_series* found[RATE_SERIES] = {};
    if (found[0] == nullptr)
        for (int i = 0; i < RATE_SERIES; i++)
            found[i] = &global(rate_series[i]);
    return found;
}

int64_t now_ns() { return call_monotonic_now(); }

// Marks the series as a level, so that its empty slots repeat the last value. add_max and the
// sampler don't, and empty slots of their series read 0.
void record(stats_series& s, int32_t value, int64_t time_ns) { set_max(series_mark_used(s), value, time_ns); }

int legs_with(const table_column& column, int id)
{
    return static_cast<int>(resultset_size(find_rows(legs, column.name, str_from_int(id))));
}

} // namespace

stats_series::stats_series() { series_clear(*this); }

void stats_series_init(stats_series& s) { series_clear(s); }

// The values array keeps its old content; clearing the present bits is what makes it invalid. Code
// that reads a value must therefore test its bit first.
void series_clear(stats_series& s)
{
    s.write_index = 0;
    s.used = false;
    s.present.reset();
    s.carry = 0;
    s.pending = 0;
}

stats_series& series_mark_used(stats_series& s)
{
    s.used = true;
    return s;
}

uint32_t stats_slot_of(int64_t time_ns)
{
    // The first time seen becomes the start of slot 0. As 0 means unset, a first time of 0 is
    // stored as 1.
    if (reference_ns == 0)
        reference_ns = time_ns != 0 ? time_ns : 1;
    if (time_ns <= reference_ns)
        return 0;
    // Rounds to whole seconds before dividing: 359.6 s after the reference counts as 360 s and
    // falls into slot 1, while 359.4 s gives 359 s and slot 0.
    int64_t seconds = (time_ns - reference_ns + 500000000) / 1000000000;
    return static_cast<uint32_t>(seconds / STATS_SLOT_SECONDS);
}

void series_advance(stats_series& s, uint32_t slot)
{
    // After a gap of more than 240 slots the index jumps ahead, so the loop takes at most 240
    // steps and still clears each position once.
    if (s.write_index + STATS_SLOTS < slot)
        s.write_index = slot - STATS_SLOTS;
    while (s.write_index < slot) {
        s.write_index++;
        uint32_t p = s.write_index % STATS_SLOTS;
        // In a step without a jump, this position holds the slot 240 earlier, which now leaves the
        // window. Its value is kept in carry for series_values.
        if (s.present[p])
            s.carry = s.values[p];
        s.present[p] = false;
    }
}

void set_max(stats_series& s, int32_t value, int64_t time_ns)
{
    mutex_must_own(ctrl_run_mutex, "set_max", 1);
    uint32_t slot = stats_slot_of(time_ns);
    series_advance(s, slot);
    uint32_t p = slot % STATS_SLOTS;
    // The bit is tested first because values may hold a number from a slot long gone. The first
    // value of a slot is stored even if it is negative.
    if (!s.present[p] || s.values[p] < value) {
        s.values[p] = value;
        s.present[p] = true;
    }
}

void add_max(stats_series& s, int32_t value, int64_t time_ns)
{
    mutex_must_own(ctrl_run_mutex, "add_max", 1);
    uint32_t slot = stats_slot_of(time_ns);
    series_advance(s, slot);
    uint32_t p = slot % STATS_SLOTS;
    // Sums in spite of the name: two calls with 1 in the same slot give 2. An empty slot starts
    // from value, not from the stale number in the array.
    s.values[p] = s.present[p] ? s.values[p] + value : value;
    s.present[p] = true;
}

void add(stats_series& s, int count, int64_t time_ns)
{
    mutex_must_own(ctrl_run_mutex, "add", 1);
    series_advance(s, stats_slot_of(time_ns));
    s.pending += static_cast<uint32_t>(count);
    // The first count after a start or reset begins the sampling; from then on stats_sample sets
    // its own timer again. Only series listed in rate_series get their pending count collected.
    if (last_sample_ns == 0) {
        last_sample_ns = now_ns();
        callback(sampler, ctrl_timer_queue, 5000000000LL, callback_argument_void(stats_sample));
    }
}

// Ignores the clock and fills one position per call. Unlike series_advance, the step neither
// clears the next position nor updates carry.
void add_sample(stats_series& s, int32_t value)
{
    mutex_must_own(ctrl_run_mutex, "add", 1);
    uint32_t p = s.write_index % STATS_SLOTS;
    s.values[p] = value;
    s.present[p] = true;
    s.write_index++;
}

void series_values(stats_series& s, int64_t time_ns, std::vector<int>& out)
{
    uint32_t current = stats_slot_of(time_ns);
    series_advance(s, current);
    out.assign(STATS_SLOTS, 0);
    int32_t c = s.carry;
    for (int k = 0; k < STATS_SLOTS; k++) {
        // The window ends at the current slot. With current = 2 the slots before k = 237 are
        // negative, lie before the reference time and stay 0.
        int64_t i = static_cast<int64_t>(current) - (STATS_SLOTS - 1) + k;
        if (i < 0)
            continue;
        uint32_t p = static_cast<uint32_t>(i % STATS_SLOTS);
        // With 5 in slot 0, 7 in slot 2 and slot 3 as the current one, a level ends in 5, 5, 7, 7
        // and any other series in 5, 0, 7, 0. A level's empty slots before the first present one
        // take carry.
        if (s.used) {
            if (s.present[p])
                c = s.values[p];
            out[k] = c;
        } else if (s.present[p]) {
            out[k] = s.values[p];
        }
    }
}

void stats_series_json(str& out, stats_series& s, int64_t time_ns)
{
    std::vector<int> values;
    series_values(s, time_ns, values);
    std::string text = "[";
    for (size_t k = 0; k < values.size(); k++) {
        if (k > 0)
            text += ',';
        text += std::to_string(values[k]);
    }
    text += ']';
    out = str_from_cstr(text.c_str());
}

stats_series& stats_series_by_name(const str& name)
{
    for (named_series& g : globals)
        if (equals_cstr(name, g.name))
            return g.series;
    return empty_series;
}

stats_series& stats_domain_series_by_name(int domain, const str& name)
{
    // Uses find because operator[] would create an entry for each unknown domain that is asked
    // for.
    auto it = domain_series.find(domain);
    if (it == domain_series.end())
        return empty_series;
    stats_object_series& o = it->second;
    const struct {
        const char* name;
        stats_series* series;
    } members[] = { { "calls", &o.calls },
                    { "legs", &o.legs },
                    { "registrations", &o.registrations },
                    { "subscriptions", &o.subscriptions },
                    { "reg_add", &o.reg_add },
                    { "reg_sub", &o.reg_sub } };
    for (const auto& m : members)
        if (equals_cstr(name, m.name))
            return *m.series;
    return empty_series;
}

void stats_record_global_calls(int64_t time_ns, int calls, int legs)
{
    // Called for every leg made or removed: the series found once.
    static stats_series& call_series = global("calls_global");
    static stats_series& leg_series = global("legs_global");
    record(call_series, calls, time_ns);
    record(leg_series, legs, time_ns);
}

void stats_record_domain_calls(int64_t time_ns, int domain, int calls, int legs)
{
    stats_object_series& o = domain_series[domain];
    record(o.calls, calls, time_ns);
    record(o.legs, legs, time_ns);
}

void stats_record_global_registrations(int64_t time_ns, int all_rows, int registrations)
{
    static stats_series& registration_series = global("registrations_global");
    static stats_series& subscription_series = global("subscriptions_global");
    record(registration_series, registrations, time_ns);
    // The subscriptions series gets all_rows as passed in; registrations are not subtracted.
    record(subscription_series, all_rows, time_ns);
}

void stats_record_domain_registrations(int64_t time_ns, int domain, int all_rows, int registrations)
{
    stats_object_series& o = domain_series[domain];
    record(o.registrations, registrations, time_ns);
    record(o.subscriptions, all_rows, time_ns);
}

void stats_record_extension_registrations(int64_t time_ns, int account, int all_rows, int registrations)
{
    stats_object_series& o = extension_series[account];
    record(o.registrations, registrations, time_ns);
    record(o.subscriptions, all_rows, time_ns);
}

void stats_record_extension_calls(int account)
{
    if (!is_extension(account))
        return;
    // Counts the rows in the legs table at this moment, so a call made before the table is updated
    // records the old number. The check above keeps other accounts from getting a map entry.
    record(extension_series[account].calls, legs_with(legs_ext, account), now_ns());
}

void stats_record_trunk_calls(int trunk)
{
    if (!row_exists(trunks, trunk))
        return;
    record(trunk_series[trunk].calls, legs_with(legs_trunk, trunk), now_ns());
}

void stats_count_registration(int domain, int account, bool added)
{
    // One time serves all the series, so a registration can't fall into different slots for
    // system, domain and extension. An id of 0 or less skips that level.
    int64_t t = now_ns();
    add_max(global(added ? "reg_add_global" : "reg_sub_global"), 1, t);
    if (domain > 0) {
        stats_object_series& d = domain_series[domain];
        add_max(added ? d.reg_add : d.reg_sub, 1, t);
    }
    if (account > 0) {
        stats_object_series& e = extension_series[account];
        add_max(added ? e.reg_add : e.reg_sub, 1, t);
    }
}

void stats_sample()
{
    int64_t now = now_ns();
    int64_t elapsed_ms = (now - last_sample_ns + 500000) / 1000000;
    stats_series* const* rates = sampled_rates();
    for (int i = 0; i < RATE_SERIES; i++) {
        stats_series& s = *rates[i];
        uint32_t slot = stats_slot_of(now);
        series_advance(s, slot);
        uint32_t candidate = (static_cast<uint32_t>(elapsed_ms) * s.pending + 2500) / 5000;
        uint32_t p = slot % STATS_SLOTS;
        // Keeps the slot's largest sample as set_max does, and stores a 0 in a slot that has none
        // yet.
        if (!s.present[p] || s.values[p] < static_cast<int32_t>(candidate)) {
            s.values[p] = static_cast<int32_t>(candidate);
            s.present[p] = true;
        }
        s.pending = 0;
    }
    // What the pool holds of the system's memory and the script engine's
    // heap, in KiB.
    uint64_t taken = pool_sys_bytes_taken(), returned = pool_sys_bytes_returned();
    static stats_series& memory = global("memory_all");
    // The two totals are unsigned, so the comparison prevents a wrap to a huge number. A shift by
    // 10 divides by 1024: 3145728 bytes are recorded as 3072.
    record(memory, static_cast<int32_t>((taken > returned ? taken - returned : 0) >> 10), now);
    static stats_series& script_memory = global("memory_javascript");
    int64_t heap = maintenance_hooks.js_heap_bytes != nullptr ? maintenance_hooks.js_heap_bytes() : 0;
    record(script_memory, static_cast<int32_t>((heap > 0 ? heap : 0) >> 10), now);
    last_sample_ns = now;
    // Deadlines advance from the previous deadline, not from now, so delays don't add up: a run 12
    // ms late sets the next timer to 4988 ms. The delay is rounded to whole milliseconds.
    if (next_deadline_ns == 0)
        next_deadline_ns = now;
    next_deadline_ns += 5000000000LL;
    int64_t delay = ((next_deadline_ns - now) + 500000) / 1000000 * 1000000;
    callback(sampler, ctrl_timer_queue, delay, callback_argument_void(stats_sample));
}

// Global series are cleared in place because static references and pointers to them are kept.
// References into the three maps become invalid here. Zeroing last_sample_ns lets the next add
// start the sampler again.
void stats_reset_all()
{
    for (named_series& g : globals)
        series_clear(g.series);
    series_clear(empty_series);
    domain_series.clear();
    extension_series.clear();
    trunk_series.clear();
    reference_ns = last_sample_ns = next_deadline_ns = 0;
    clear(sampler);
}
