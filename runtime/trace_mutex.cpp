// Recursive mutex with the start-up pass-through. The debug modes (ring,
// ownership reports, lock timing) build on this.
#include "runtime/trace_mutex.h"

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

volatile uint8_t mutex_startup_flag = 1;

void mutex_threads_started() { mutex_startup_flag = 0; }

static uint64_t current_thread_id()
{
    static thread_local uint64_t id = static_cast<uint64_t>(syscall(SYS_gettid));
    return id;
}

trace_mutex::~trace_mutex() { mutex_destroy(*this); }

void mutex_init(trace_mutex& m)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m.mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    m.owner.store(0, std::memory_order_relaxed);
    m.lock_time = 0;
    m.name = nullptr;
    for (auto& e : m.ring)
        e = trace_entry{ nullptr, 0, 0, 0, 0 };
    m.entry_count = 0;
    m.next_index = 0;
    m.debug_mode.store(0, std::memory_order_relaxed);
}

void mutex_destroy(trace_mutex& m) { pthread_mutex_destroy(&m.mutex); }

void mutex_lock(trace_mutex& m, const char*, int)
{
    if (mutex_startup_flag)
        return;
    pthread_mutex_lock(&m.mutex);
    if (m.debug_mode.load(std::memory_order_relaxed) != 0)
        m.owner.store(current_thread_id(), std::memory_order_relaxed);
}

void mutex_unlock(trace_mutex& m, const char*, int)
{
    if (mutex_startup_flag)
        return;
    pthread_mutex_unlock(&m.mutex);
}

void mutex_must_own(trace_mutex& m, const char*, int)
{
    if (m.debug_mode.load(std::memory_order_relaxed) == 0 || mutex_startup_flag)
        return;
}

void mutex_must_not_own(trace_mutex& m, const char*, int)
{
    if (m.debug_mode.load(std::memory_order_relaxed) == 0 || mutex_startup_flag)
        return;
}

void mutex_set_debug(trace_mutex& m, int mode)
{
    m.debug_mode.store(static_cast<uint32_t>(mode), std::memory_order_relaxed);
}

void mutex_set_name(trace_mutex& m, const char* name) { m.name = name; }
