// One load-figure update: a packet counted on a rate series and the
// 5-second sampler run (every rate series, the memory level), against
// librrd's rrd_update_r of one value into an RRD of 240 rows of 360 s
// (72 steps of 5 s, MAX) on /dev/shm. Updates per second of each; librrd
// is linked into this benchmark only.
#include <benchmark/benchmark.h>
#include <rrd.h>

#include <cstdio>
#include <string>

#include "bench/scratch_folder.h"
#include "core/str_literal.h"
#include "runtime/trace_mutex.h"
#include "services/stats_series.h"
#include "calls/control/call_clock.h"

namespace {

void BM_SeriesAddAndSample(benchmark::State& state)
{
    mutex_lock(ctrl_run_mutex, "stats_bench", 1);
    stats_series& sip = stats_series_by_name(S("sip_udp"));
    for (auto _ : state) {
        add(sip, 1, call_monotonic_now());
        stats_sample();
    }
    stats_reset_all();
    mutex_unlock(ctrl_run_mutex, "stats_bench", 1);
    state.counters["updates_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SeriesAddAndSample);

void BM_RrdUpdate(benchmark::State& state)
{
    static bool entered = enter_scratch_folder("stats_series_bench");
    if (!entered) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const char* file = "load.rrd";
    remove(file);
    const time_t start = 1700000000;
    const char* create[] = { "DS:v:GAUGE:720:U:U", "RRA:MAX:0.5:72:240" };
    rrd_clear_error();
    if (rrd_create_r(file, 5, start, 2, create) != 0) {
        state.SkipWithError(rrd_get_error());
        return;
    }
    long long n = 0;
    char value[64];
    for (auto _ : state) {
        n++;
        snprintf(value, sizeof value, "%lld:%lld", static_cast<long long>(start) + 5 * n, n % 1000);
        const char* argv[] = { value };
        if (rrd_update_r(file, nullptr, 1, argv) != 0) {
            state.SkipWithError(rrd_get_error());
            return;
        }
    }
    state.counters["updates_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RrdUpdate);

} // namespace

BENCHMARK_MAIN();
