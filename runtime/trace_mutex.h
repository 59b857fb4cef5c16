// The one mutex type of the system: a recursive mutex that, in its debug
// modes, traces the last 128 lock events by site name and reports
// violations to "mutex.txt". Until start_threads clears the start-up flag,
// every operation returns at once (the process is single-threaded then).
#pragma once
#include <atomic>
#include <cstdint>
#include <pthread.h>

struct trace_entry {
    const char* site;
    int32_t number;
    uint8_t kind;  // 0 lock or unlock, 1 ownership check
    int32_t depth; // lock depth after the entry
    int64_t time;  // monotonic ns of an ownership check in mode 2, else 0
};

struct trace_mutex {
    pthread_mutex_t mutex;
    std::atomic<uint64_t> owner; // thread id of the holder, 0 when free (modes 1, 2)
    int64_t lock_time;           // monotonic ns of the latest lock (mode 2)
    const char* name;
    trace_entry ring[128];
    uint32_t entry_count;
    uint32_t next_index;
    std::atomic<uint32_t> debug_mode; // 0 off, 1 trace, other trace with timing

    constexpr trace_mutex()
        : mutex(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP), owner(0), lock_time(0),
          name(nullptr), ring{}, entry_count(0), next_index(0), debug_mode(0)
    {
    }
    ~trace_mutex();
    trace_mutex(const trace_mutex&) = delete;
    trace_mutex& operator=(const trace_mutex&) = delete;
};

// True from process start until start_threads, just before the first thread.
extern volatile uint8_t mutex_startup_flag;
// Clears the start-up flag: from now on the mutexes really lock.
void mutex_threads_started();

void mutex_init(trace_mutex& m);
void mutex_destroy(trace_mutex& m);
void mutex_lock(trace_mutex& m, const char* site, int number);
void mutex_unlock(trace_mutex& m, const char* site, int number);
void mutex_must_own(trace_mutex& m, const char* site, int number);
void mutex_must_not_own(trace_mutex& m, const char* site, int number);
void mutex_set_debug(trace_mutex& m, int mode);
void mutex_set_name(trace_mutex& m, const char* name);
