// The one mutex type of the system: a recursive mutex that, in its debug
// modes, traces the last 128 lock events by site name and reports
// violations to "mutex.txt". Until start_threads clears the start-up flag,
// every operation returns at once (the process is single-threaded then).
//
// Lock order (a thread takes them only in this order, never back):
//   1. a side lock: ctrl_run_mutex or srv_run_mutex;
//      then a module's own lock (acl_mutex, ip_mutex), which calls out to
//      nothing but the timers and the settings;
//   2. one of: an inbox lock, the timer lock, the log mutex (the inbox
//      locks are never held together with the timer lock);
//   3. string_mutex, inside every other trace_mutex;
//   4. the wake-up event lock (plain, never calls out) last of all.
// The callback_argument count lock is a leaf: it may be taken inside any
// of these and nothing is taken inside it.
// While the log mutex is held only string_mutex and a wake-up event's own
// lock are taken.
#pragma once
#include <atomic>
#include <cstdint>
#include <pthread.h>

struct str;

struct trace_entry {
    const char* site;
    int32_t number;
    uint8_t kind;  // 0 lock or unlock, 1 ownership check
    int32_t depth; // lock depth after the entry
    int64_t time;  // monotonic ns of an ownership check in mode 2, else 0
};

constexpr int TRACE_RING_SIZE = 128;

struct trace_mutex {
    pthread_mutex_t mutex;
    std::atomic<uint64_t> owner; // thread id of the holder, 0 when free (modes 1, 2)
    int64_t lock_time;           // monotonic ns of the latest lock (mode 2)
    const char* name;
    trace_entry ring[TRACE_RING_SIZE];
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

// The side locks; named by start_threads.
extern trace_mutex ctrl_run_mutex;
extern trace_mutex srv_run_mutex;

// True from process start until start_threads, just before the first thread.
extern volatile uint8_t mutex_startup_flag;
// Clears the start-up flag: from now on the mutexes really lock. Once only.
// Tests that start threads call it first, or their locks do nothing.
void mutex_threads_started();

// The monotonic clock behind lock times and check times. Tests substitute
// their own before they start threads; everything else leaves it alone.
extern int64_t (*mutex_clock)();
// The time limit of a traced lock before it reports and waits on.
constexpr uint32_t MUTEX_LOCK_LIMIT_MS = 15000;
// A traced-with-timing lock held longer than this is reported at unlock.
constexpr int64_t MUTEX_HOLD_LIMIT_MS = 500;

void mutex_init(trace_mutex& m);
// Reports a mutex still held (modes 1, 2), then destroys the system mutex.
void mutex_destroy(trace_mutex& m);
// site is a static text naming the operation; number tells its sites apart.
void mutex_lock(trace_mutex& m, const char* site, int number);
void mutex_unlock(trace_mutex& m, const char* site, int number);
// Ownership assertions: a violation is reported (modes 1, 2), never fatal.
void mutex_must_own(trace_mutex& m, const char* site, int number);
void mutex_must_not_own(trace_mutex& m, const char* site, int number);
// 0 off, 1 trace, anything else trace with timing.
void mutex_set_debug(trace_mutex& m, int mode);
void mutex_set_name(trace_mutex& m, const char* name);
// Appends one report with the ring, newest first, to "mutex.txt"; dropped
// silently when the file cannot be opened. Uses no pool memory and takes no
// lock, so it may report on string_mutex itself.
void mutex_alert(trace_mutex& m, int number, const char* message, const char* site);

// The interface-address mutex lives in the network layer, which registers
// it under the key "ip" once (a static initialiser will do) so that setting
// 370 can switch it; false for any other key.
bool lock_timing_register(const char* key, trace_mutex& m);
// Setting 370 `thread_level`: blank-separated key=value items. ctrl, srv,
// log, ip and str set those mutexes' debug modes; a key not given sets 0;
// bw and tls are accepted and change nothing.
void parse_lock_timing(const str& text);

// Holds a trace_mutex for one scope.
class trace_lock {
public:
    trace_lock(trace_mutex& m, const char* site, int number) : m_(m), site_(site), number_(number)
    {
        mutex_lock(m_, site_, number_);
    }
    ~trace_lock() { mutex_unlock(m_, site_, number_); }
    trace_lock(const trace_lock&) = delete;
    trace_lock& operator=(const trace_lock&) = delete;

private:
    trace_mutex& m_;
    const char* site_;
    int number_;
};
