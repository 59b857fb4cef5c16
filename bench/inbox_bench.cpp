// Hand-off latency through the inboxes: from a post on one thread to the
// dispatcher running on the receiving side's drain thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "core/str.h"
#include "runtime/inbox.h"
#include "runtime/record.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"

namespace {

std::atomic<int> delivered{ 0 };
std::atomic<bool> stopping{ false };

void count_delivery(const str&) { delivered.fetch_add(1, std::memory_order_release); }

// A drain thread as the system runs it: holds its side lock and releases it
// only while it sleeps on its queue.
struct drainer {
    std::thread thread;

    drainer(timer_queue& queue, trace_mutex& side_lock, void (*flush)())
        : thread([&queue, &side_lock, flush] {
              int event = 0;
              mutex_lock(side_lock, "bench drainer", 1);
              while (!stopping.load(std::memory_order_acquire)) {
                  flush();
                  run_timer_queue(queue, event, side_lock, "bench drainer");
              }
              mutex_unlock(side_lock, "bench drainer", 2);
          })
    {
    }
};

void wait_for(int count)
{
    while (delivered.load(std::memory_order_acquire) < count) {
    }
}

// The wake-up's drain may still be armed when the thread leaves; run it
// here so the next benchmark starts with an empty queue.
void stop(drainer& d, void (*wake)(), timer_queue& queue, trace_mutex& side_lock)
{
    stopping = true;
    wake();
    d.thread.join();
    stopping = false;
    mutex_lock(side_lock, "bench stop", 1);
    while (timer_queue_size(queue) > 0)
        next(queue);
    mutex_unlock(side_lock, "bench stop", 2);
}

void wake_ctrl() { out_post(empty_str); }

void wake_srv()
{
    pbxsrv_post(empty_str);
    pbxsrv_flush();
}

} // namespace

// Server side to control side: out_post arms the control drain itself.
static void BM_OutPostHandoff(benchmark::State& state)
{
    mutex_threads_started();
    inbox_set_dispatchers(nullptr, count_delivery);
    delivered = 0;
    drainer d(ctrl_timer_queue, ctrl_run_mutex, [] { pbxsrv_flush(); });
    str message = tlv_append_int(22, 12345);
    int sent = 0;
    for (auto _ : state) {
        out_post(message);
        wait_for(++sent);
    }
    stop(d, wake_ctrl, ctrl_timer_queue, ctrl_run_mutex);
    inbox_set_dispatchers(nullptr, nullptr);
}
BENCHMARK(BM_OutPostHandoff)->UseRealTime();

// Control side to server side: a post followed by the flush that starts
// the next round of a control loop.
static void BM_PbxsrvPostHandoff(benchmark::State& state)
{
    mutex_threads_started();
    inbox_set_dispatchers(count_delivery, nullptr);
    delivered = 0;
    drainer d(srv_timer_queue, srv_run_mutex, [] { out_flush(); });
    str message = tlv_append_int(46, 12345);
    int sent = 0;
    for (auto _ : state) {
        pbxsrv_post(message);
        pbxsrv_flush();
        wait_for(++sent);
    }
    stop(d, wake_srv, srv_timer_queue, srv_run_mutex);
    inbox_set_dispatchers(nullptr, nullptr);
}
BENCHMARK(BM_PbxsrvPostHandoff)->UseRealTime();

// A burst of 100 posts before waiting: what one drain costs per message.
static void BM_OutPostBurst100(benchmark::State& state)
{
    mutex_threads_started();
    inbox_set_dispatchers(nullptr, count_delivery);
    delivered = 0;
    drainer d(ctrl_timer_queue, ctrl_run_mutex, [] { pbxsrv_flush(); });
    str message = tlv_append_int(22, 12345);
    int sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; i++)
            out_post(message);
        sent += 100;
        wait_for(sent);
    }
    state.SetItemsProcessed(state.iterations() * 100);
    stop(d, wake_ctrl, ctrl_timer_queue, ctrl_run_mutex);
    inbox_set_dispatchers(nullptr, nullptr);
}
BENCHMARK(BM_OutPostBurst100)->UseRealTime();

BENCHMARK_MAIN();
