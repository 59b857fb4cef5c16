// The sampling profiler. The signal handler may interrupt any thread at any
// instruction, registration included, so everything it reads lives in
// fixed arrays that never move, and it only loads and increments atomics:
// no lock, no allocation.
#include "runtime/profiler.h"

#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <sys/time.h>

#include "core/format.h"
#include "core/str.h"
#include "runtime/log.h"
#include "runtime/startup_options.h"

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free ints");

static std::mutex register_mutex;                         // serialises registrations
static str point_names[PROFILE_POINT_CAPACITY];            // written before the count grows
static std::atomic<int> point_counts[PROFILE_POINT_CAPACITY];
static std::atomic<int> point_total{ 0 };                  // registered points

static std::atomic<int> open_points[PROFILE_STACK_DEPTH];  // ids, bottom first
static std::atomic<int> open_depth{ 0 };
static std::atomic<bool> profiling_on{ false };

static constexpr int PROFILE_INTERVAL_US = 10000;
static constexpr int PROFILE_REPORT_LINES = 10;

static void profile_sample(int)
{
    int depth = open_depth.load(std::memory_order_acquire);
    if (depth > PROFILE_STACK_DEPTH)
        depth = PROFILE_STACK_DEPTH;
    int points = point_total.load(std::memory_order_acquire);
    for (int i = 0; i < depth; i++) {
        int id = open_points[i].load(std::memory_order_relaxed);
        if (id >= 0 && id < points)
            point_counts[id].fetch_add(1, std::memory_order_relaxed);
    }
}

profile_scope::~profile_scope()
{
    if (pushed)
        profile_leave(*this);
}

void profile_register(int& id, const char* name)
{
    std::lock_guard<std::mutex> hold(register_mutex);
    int next = point_total.load(std::memory_order_relaxed);
    if (next >= PROFILE_POINT_CAPACITY) {
        id = -1;
        return;
    }
    point_names[next] = str_from_cstr(name);
    point_counts[next].store(0, std::memory_order_relaxed);
    point_total.store(next + 1, std::memory_order_release);
    id = next;
}

void profile_point_name(int& id, const char* function, const char* step)
{
    str name;
    str_format2(name, "%s %s", format_arg_cstr(function), format_arg_cstr(step));
    append(name, nul_byte_str);
    profile_register(id, c_str(name));
}

void profile_enter(profile_scope& scope, int id)
{
    scope.id = id;
    scope.pushed = false;
    if (!profiling_on.load(std::memory_order_relaxed))
        return;
    int depth = open_depth.load(std::memory_order_relaxed);
    if (depth < 0 || depth >= PROFILE_STACK_DEPTH)
        return;
    open_points[depth].store(id, std::memory_order_relaxed);
    open_depth.store(depth + 1, std::memory_order_release);
    scope.pushed = true;
}

// Pops only what this scope pushed: a point entered while profiling was off
// (or past the stack's depth) must not take another point's slot, and one
// that pushed must give it back even when profiling stopped meanwhile, or
// its stale slot would be counted in every later run.
void profile_leave(profile_scope& scope)
{
    if (!scope.pushed)
        return;
    scope.pushed = false;
    int depth = open_depth.load(std::memory_order_relaxed);
    if (depth > 0)
        open_depth.store(depth - 1, std::memory_order_release);
}

void start_profiling()
{
    if (profiling_on.exchange(true))
        return;
    if (log_enabled(LOG_GENERAL, 1))
        log_add_message_global(LOG_GENERAL, 1, 0, str_from_cstr("Start profiling"), empty_str);
    int points = point_total.load(std::memory_order_acquire);
    for (int i = 0; i < points; i++)
        point_counts[i].store(0, std::memory_order_relaxed);

    // SA_RESTART: a sample must not make a read or write of the interrupted
    // thread fail with EINTR.
    struct sigaction action = {};
    action.sa_handler = profile_sample;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &action, nullptr);

    struct itimerval timer = {};
    timer.it_interval.tv_usec = PROFILE_INTERVAL_US;
    timer.it_value.tv_usec = PROFILE_INTERVAL_US;
    setitimer(ITIMER_PROF, &timer, nullptr);
}

void profiling_stats()
{
    if (!profiling_on.exchange(false))
        return;
    // Ignored before the timer stops: SIGPROF's default action ends the
    // process, and one may already be on its way.
    signal(SIGPROF, SIG_IGN);
    struct itimerval timer = {};
    setitimer(ITIMER_PROF, &timer, nullptr);
    if (!log_enabled(LOG_GENERAL, 1))
        return;

    std::map<int, int> samples;
    int points = point_total.load(std::memory_order_acquire);
    for (int i = 0; i < points; i++)
        samples[i] = point_counts[i].load(std::memory_order_relaxed);

    str report;
    for (int line = 0; line < PROFILE_REPORT_LINES && !samples.empty(); line++) {
        // Strictly greater keeps the smallest id among equal counts.
        auto top = samples.begin();
        for (auto it = samples.begin(); it != samples.end(); ++it) {
            if (it->second > top->second)
                top = it;
        }
        str entry;
        str_format2(entry, "%5d: %s", format_arg_int(top->second),
                    format_arg_string(point_names[top->first]));
        if (line > 0)
            append_char(report, '\n');
        append(report, entry);
        samples.erase(top);
    }
    log_add_message_global(LOG_GENERAL, 1, 0, str_from_cstr("Profiling stats"), report);
}

void profiling_on_media_load(int load_percent)
{
    if (load_percent > profiling_threshold && load_percent <= 100)
        start_profiling();
    else
        profiling_stats();
}

bool profiling_running() { return profiling_on.load(std::memory_order_relaxed); }

int profile_point_count() { return point_total.load(std::memory_order_acquire); }

int profile_samples(int id)
{
    if (id < 0 || id >= profile_point_count())
        return 0;
    return point_counts[id].load(std::memory_order_relaxed);
}
