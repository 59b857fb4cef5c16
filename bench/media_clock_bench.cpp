// Lateness of the media clock: 1000 ticks of 10 ms on the media timer queue,
// re-armed on a fixed grid as a call port's clock is, driven by the media
// thread's own round. Reports the lateness spread; there is no peer, the
// figure to watch is p99 against the 10 ms period.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/clock.h"
#include "runtime/server_loops.h"
#include "runtime/threads.h"
#include "runtime/timer.h"

namespace {

std::vector<int64_t> fired_at;
timeout tick;
int64_t deadline;

void on_tick()
{
    fired_at.push_back(clock_now_ns() - deadline);
    deadline += media_tick_ns;
    callback_at(tick, media_timer_queue, deadline, callback_argument_void(on_tick));
}

void BM_MediaClockLateness(benchmark::State& state)
{
    clock_init();
    bool realtime = set_media_thread_priority();
    for (auto _ : state) {
        fired_at.clear();
        fired_at.reserve(1100);
        deadline = clock_now_ns() + media_tick_ns;
        callback_at(tick, media_timer_queue, deadline, callback_argument_void(on_tick));
        media_loop_state loop;
        while (fired_at.size() < 1000)
            run_pbxsrv_rtp_round(loop);
        clear(tick);
    }
    sched_param ordinary = {};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);

    std::vector<int64_t> late = fired_at;
    std::sort(late.begin(), late.end());
    double sum = 0;
    for (int64_t v : late)
        sum += static_cast<double>(v);
    state.counters["realtime"] = realtime ? 1 : 0;
    state.counters["min_us"] = late.front() / 1e3;
    state.counters["median_us"] = late[late.size() / 2] / 1e3;
    state.counters["p99_us"] = late[late.size() * 99 / 100] / 1e3;
    state.counters["max_us"] = late.back() / 1e3;
    state.counters["mean_us"] = sum / static_cast<double>(late.size()) / 1e3;
}
BENCHMARK(BM_MediaClockLateness)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
