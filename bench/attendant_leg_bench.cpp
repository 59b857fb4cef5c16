// The attendant's call record around one event: create, a handler, destroy.
// Two handlers: one that changes nothing (the row is left uncommitted) and
// one that changes one column (one set and one commit). The peer, in the
// same run, is the bare table-store work the record cannot do with less:
// the fourteen reads it issues (main leg, leg port, account, the nine
// working columns, the account's row and domain), plus the one set for the
// one-column case. Counters: allocations per event (every malloc the
// process makes: in the _sysalloc twin each text block is one) and the
// bytes the pool takes from the system per event once warm.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/scratch_folder.h"
#include "calls/control/call_services.h"
#include "config/settings.h"
#include "core/pool.h"
#include "core/str.h"
#include "core/str_literal.h"
#include "features/acd/service_leg.h"
#include "features/attendant/attendant_leg.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

static std::atomic<uint64_t> allocations{ 0 };
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);
extern "C" void* malloc(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* realloc(void* p, size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}

namespace {


int the_call = 0;

void setup_tables()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!enter_scratch_folder("telsrvd_attendant_leg_bench"))
        return;
    build_tables();
    init_setting_defaults();
    int domain = create_row(domains, false);
    set(domains, domain, domains_name, S("pbx.example"), false, false);
    int attendant = create_row(users, false);
    set(users, attendant, users_type, S("attendants"), false, false);
    set(users, attendant, users_domain, str_from_int(domain), false, false);
    set(users, attendant, users_id, str_from_int(create_row(attendants, false)), false, false);
    // Live calls around the one measured, so the rows sit in real pages.
    for (int i = 0; i < 1000; i++) {
        int call = create_row(cobjs, false);
        int leg = create_row(legs, false);
        set(legs, leg, legs_id, str_from_int(1000 + i), false, false);
        set(legs, leg, legs_ref, str_from_int(call), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        set(cobjs, call, cobjs_type, S("attendant"), false, false);
        set(cobjs, call, cobjs_iu, str_from_int(attendant), false, false);
        set(cobjs, call, cobjs_domain, str_from_int(domain), false, false);
        set(cobjs, call, cobjs_is, S("ask_extension"), false, false);
        set(cobjs, call, cobjs_i1, S("12 100 3"), false, false);
        set(cobjs, call, cobjs_i4, S("10"), false, false);
        set(cobjs, call, cobjs_i7, S("1"), false, false);
        if (i == 500)
            the_call = call;
    }
}

void count_per_event(benchmark::State& state, uint64_t allocs, uint64_t taken)
{
    double events = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_event"] =
        static_cast<double>(allocations.load() - allocs) / events;
    state.counters["pool_bytes_per_event"] =
        static_cast<double>(pool_sys_bytes_taken() - taken) / events;
}

void BM_AttendantLegNoop(benchmark::State& state)
{
    setup_tables();
    for (int i = 0; i < 1000; i++) { // warm the pool
        attendant_leg r;
        attendant_leg_create(r, the_call, 0);
        attendant_leg_destroy(r);
    }
    uint64_t allocs = allocations.load(), taken = pool_sys_bytes_taken();
    for (auto _ : state) {
        attendant_leg r;
        attendant_leg_create(r, the_call, 0);
        benchmark::DoNotOptimize(r.loop_count);
        attendant_leg_destroy(r);
    }
    count_per_event(state, allocs, taken);
}
BENCHMARK(BM_AttendantLegNoop);

// The handler moves the welcome count between 1 and 2.
void BM_AttendantLegOneColumn(benchmark::State& state)
{
    setup_tables();
    uint64_t allocs = allocations.load(), taken = pool_sys_bytes_taken();
    for (auto _ : state) {
        attendant_leg r;
        attendant_leg_create(r, the_call, 0);
        r.loop_count = 3 - r.loop_count;
        attendant_leg_destroy(r);
    }
    count_per_event(state, allocs, taken);
}
BENCHMARK(BM_AttendantLegOneColumn);

// The same no-op event through call control's registry.
void BM_AttendantViewNoop(benchmark::State& state)
{
    setup_tables();
    for (int i = 0; i < 1000; i++)
        attendant_view_destroy(attendant_view_create(the_call, 0));
    uint64_t allocs = allocations.load(), taken = pool_sys_bytes_taken();
    for (auto _ : state) {
        call_view* v = attendant_view_create(the_call, 0);
        benchmark::DoNotOptimize(v);
        attendant_view_destroy(v);
    }
    count_per_event(state, allocs, taken);
}
BENCHMARK(BM_AttendantViewNoop);

const table_column* const working[9] = { &cobjs_is, &cobjs_if, &cobjs_i1, &cobjs_i2, &cobjs_i3,
                                         &cobjs_i4, &cobjs_i5, &cobjs_i6, &cobjs_i7 };

// The reads an event cannot do without, into values that live as long as
// the record's would.
void bare_reads(str (&values)[14], int call)
{
    values[0] = get(cobjs, call, cobjs_leg);
    values[1] = get(legs, to_int(values[0]), legs_id);
    values[2] = get(cobjs, call, cobjs_iu);
    for (int i = 0; i < 9; i++)
        values[3 + i] = get(cobjs, call, *working[i]);
    int account = to_int(values[2]);
    values[12] = get(users, account, users_id);
    values[13] = get(users, account, users_domain);
}

void BM_BareReads(benchmark::State& state)
{
    setup_tables();
    uint64_t allocs = allocations.load(), taken = pool_sys_bytes_taken();
    for (auto _ : state) {
        str values[14];
        bare_reads(values, the_call);
        benchmark::DoNotOptimize(values);
    }
    count_per_event(state, allocs, taken);
}
BENCHMARK(BM_BareReads);

void BM_BareReadsOneSet(benchmark::State& state)
{
    setup_tables();
    str one = S("1"), two = S("2");
    uint64_t allocs = allocations.load(), taken = pool_sys_bytes_taken();
    for (auto _ : state) {
        str values[14];
        bare_reads(values, the_call);
        set(cobjs, the_call, cobjs_i7, equals(values[11], one) ? two : one, false, false);
    }
    count_per_event(state, allocs, taken);
}
BENCHMARK(BM_BareReadsOneSet);

} // namespace

BENCHMARK_MAIN();
