// Timer arm, cancel and fire with many timers armed, against a plain binary
// heap (std::priority_queue, cancellation by lazy deletion). The heap's fire
// is measured twice: bare (pop and push again), and with the work a timer
// queue's fire has beside the heap, a deferred call kept per timer, set
// when it is armed and run when it fires, which arms the timer again.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <queue>
#include <vector>

#include "runtime/timer.h"
#include "runtime/trace_mutex.h"

namespace {

int64_t bench_now = 1;
int64_t bench_clock() { return bench_now; }

uint64_t rng_state = 0x9E3779B97F4A7C15ULL;
uint64_t next_random()
{
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 7;
    rng_state ^= rng_state << 17;
    return rng_state;
}

// Deadlines spread over an hour, so the timers under test land anywhere in
// the queue.
constexpr int64_t SPREAD_NS = 3600LL * 1000000000;
int64_t random_delay() { return 1 + static_cast<int64_t>(next_random() % SPREAD_NS); }

void nothing() {}

// N timers armed on their own queue for the life of one benchmark.
struct armed_queue {
    timer_queue queue;
    std::vector<timeout> background;

    explicit armed_queue(int n) : background(static_cast<size_t>(n))
    {
        queue.clock = bench_clock;
        for (auto& t : background)
            callback(t, queue, random_delay(), callback_argument_void(nothing));
    }
    ~armed_queue()
    {
        for (auto& t : background)
            clear(t);
    }
};

void TimerArmCancel(benchmark::State& state)
{
    armed_queue q(static_cast<int>(state.range(0)));
    timeout t;
    callback_argument arg = callback_argument_void(nothing);
    for (auto _ : state) {
        callback(t, q.queue, random_delay(), arg);
        clear(t);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TimerArmCancel)->Arg(10000)->Arg(1000000);

void TimerRearm(benchmark::State& state)
{
    armed_queue q(static_cast<int>(state.range(0)));
    callback_argument arg = callback_argument_void(nothing);
    size_t i = 0;
    for (auto _ : state) {
        // Moving an armed timer: the common case of retransmission and
        // refresh timers.
        callback(q.background[i], q.queue, random_delay(), arg);
        if (++i == q.background.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TimerRearm)->Arg(10000)->Arg(1000000);

armed_queue* firing = nullptr;

void fire_and_rearm(int index)
{
    callback(firing->background[static_cast<size_t>(index)], firing->queue, random_delay(),
             callback_argument_int(fire_and_rearm, index));
}

void TimerFire(benchmark::State& state)
{
    armed_queue q(static_cast<int>(state.range(0)));
    for (size_t i = 0; i < q.background.size(); i++)
        callback(q.background[i], q.queue, random_delay(),
                 callback_argument_int(fire_and_rearm, static_cast<int>(i)));
    firing = &q;
    for (auto _ : state) {
        // The first timer fires and its callback arms it again: the queue
        // stays at N timers.
        bench_now += 1000;
        next(q.queue);
    }
    firing = nullptr;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TimerFire)->Arg(10000)->Arg(1000000);

// --- the binary heap ------------------------------------------------------------

struct heap_entry {
    int64_t deadline;
    uint32_t id;
    uint32_t generation;
    bool operator>(const heap_entry& o) const { return deadline > o.deadline; }
};

// A min-heap of deadlines; a cancelled or moved timer leaves a stale entry
// that is skipped when it surfaces, and the heap is rebuilt once stale
// entries outnumber live ones.
struct heap_timers {
    std::priority_queue<heap_entry, std::vector<heap_entry>, std::greater<heap_entry>> heap;
    std::vector<uint32_t> generation; // per timer; odd = armed
    size_t live = 0;

    explicit heap_timers(size_t n) : generation(n + 1, 0) {}

    void arm(uint32_t id, int64_t deadline)
    {
        cancel(id);
        generation[id]++;
        live++;
        heap.push({ deadline, id, generation[id] });
    }
    void cancel(uint32_t id)
    {
        if ((generation[id] & 1) == 0)
            return;
        generation[id]++;
        live--;
        if (heap.size() > 2 * live + 64)
            rebuild();
    }
    void rebuild()
    {
        std::vector<heap_entry> keep;
        keep.reserve(live);
        while (!heap.empty()) {
            const heap_entry& e = heap.top();
            if (e.generation == generation[e.id])
                keep.push_back(e);
            heap.pop();
        }
        heap = decltype(heap)(std::greater<heap_entry>(), std::move(keep));
    }
    // Pops the first live entry; false when none.
    bool pop(uint32_t& id)
    {
        while (!heap.empty()) {
            heap_entry e = heap.top();
            heap.pop();
            if (e.generation == generation[e.id]) {
                generation[e.id]++;
                live--;
                id = e.id;
                return true;
            }
        }
        return false;
    }
};

void HeapArmCancel(benchmark::State& state)
{
    size_t n = static_cast<size_t>(state.range(0));
    heap_timers h(n);
    for (uint32_t i = 0; i < n; i++)
        h.arm(i, bench_now + random_delay());
    uint32_t extra = static_cast<uint32_t>(n);
    for (auto _ : state) {
        h.arm(extra, bench_now + random_delay());
        h.cancel(extra);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HeapArmCancel)->Arg(10000)->Arg(1000000);

void HeapRearm(benchmark::State& state)
{
    size_t n = static_cast<size_t>(state.range(0));
    heap_timers h(n);
    for (uint32_t i = 0; i < n; i++)
        h.arm(i, bench_now + random_delay());
    uint32_t i = 0;
    for (auto _ : state) {
        h.arm(i, bench_now + random_delay());
        if (++i == n)
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HeapRearm)->Arg(10000)->Arg(1000000);

void HeapFire(benchmark::State& state)
{
    size_t n = static_cast<size_t>(state.range(0));
    heap_timers h(n);
    for (uint32_t i = 0; i < n; i++)
        h.arm(i, bench_now + random_delay());
    for (auto _ : state) {
        bench_now += 1000;
        uint32_t id = 0;
        if (h.pop(id))
            h.arm(id, bench_now + random_delay());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HeapFire)->Arg(10000)->Arg(1000000);

struct heap_call {
    void (*function)(int);
    int n;
};

heap_timers* calling = nullptr;
std::vector<heap_call>* heap_calls = nullptr;

void heap_fire_and_rearm(int id)
{
    auto i = static_cast<uint32_t>(id);
    calling->arm(i, bench_now + random_delay());
    (*heap_calls)[i] = { heap_fire_and_rearm, id };
}

void HeapFireCall(benchmark::State& state)
{
    size_t n = static_cast<size_t>(state.range(0));
    heap_timers h(n);
    std::vector<heap_call> calls(n + 1);
    for (uint32_t i = 0; i < n; i++) {
        h.arm(i, bench_now + random_delay());
        calls[i] = { heap_fire_and_rearm, static_cast<int>(i) };
    }
    calling = &h;
    heap_calls = &calls;
    for (auto _ : state) {
        bench_now += 1000;
        uint32_t id = 0;
        if (h.pop(id)) {
            heap_call c = calls[id];
            c.function(c.n);
        }
    }
    calling = nullptr;
    heap_calls = nullptr;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HeapFireCall)->Arg(10000)->Arg(1000000);

} // namespace

int main(int argc, char** argv)
{
    mutex_threads_started();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
