// Recursive mutex with the start-up pass-through, the trace ring, the
// ownership checks and the lock timing. The lock order is written at the
// top of trace_mutex.h.
#include "runtime/trace_mutex.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/lists.h"
#include "core/pool.h"
#include "core/str.h"
#include "runtime/clock.h"
#include "runtime/log.h"

volatile uint8_t mutex_startup_flag = 1;

void mutex_threads_started() { mutex_startup_flag = 0; }

int64_t (*mutex_clock)() = clock_now_ns;

trace_mutex ctrl_run_mutex;
trace_mutex srv_run_mutex;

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

void mutex_destroy(trace_mutex& m)
{
    if (m.debug_mode.load(std::memory_order_relaxed) != 0 &&
        m.owner.load(std::memory_order_relaxed) != 0)
        mutex_alert(m, 0, "Destructor called when mutex still locked", nullptr);
    pthread_mutex_destroy(&m.mutex);
}

// --- the ring ---------------------------------------------------------------

static const trace_entry* previous_entry(const trace_mutex& m)
{
    if (m.entry_count == 0)
        return nullptr;
    return &m.ring[(m.next_index + TRACE_RING_SIZE - 1) % TRACE_RING_SIZE];
}

static void record_entry(trace_mutex& m, const char* site, int number, uint8_t kind, int depth,
                         int64_t time)
{
    m.ring[m.next_index] = trace_entry{ site, number, kind, depth, time };
    if (m.entry_count < TRACE_RING_SIZE)
        m.entry_count++;
    m.next_index = (m.next_index + 1) % TRACE_RING_SIZE;
}

// --- operations -------------------------------------------------------------

void mutex_lock(trace_mutex& m, const char* site, int number)
{
    if (mutex_startup_flag)
        return;
    // Read once: the mode may change under us through parse_lock_timing.
    uint32_t mode = m.debug_mode.load(std::memory_order_relaxed);
    if (mode == 0) {
        pthread_mutex_lock(&m.mutex);
        return;
    }
    // The limit runs on the monotonic clock, so a step of the wall clock
    // neither fakes a time-out nor stretches the 15 s. The try first keeps
    // the uncontended path free of a clock reading.
    if (pthread_mutex_trylock(&m.mutex) != 0) {
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer does not see pthread_mutex_clocklock take the lock;
        // its builds use the wall-clock form it knows.
        timespec deadline = deadline_after_ms(MUTEX_LOCK_LIMIT_MS);
        if (pthread_mutex_timedlock(&m.mutex, &deadline) != 0) {
#else
        timespec deadline = monotonic_deadline_after_ms(MUTEX_LOCK_LIMIT_MS);
        if (pthread_mutex_clocklock(&m.mutex, CLOCK_MONOTONIC, &deadline) != 0) {
#endif
            mutex_alert(m, number, "Locking the mutex timed out", site);
            pthread_mutex_lock(&m.mutex);
        }
    }
    m.owner.store(current_thread_id(), std::memory_order_relaxed);
    const trace_entry* prev = previous_entry(m);
    record_entry(m, site, number, 0, prev != nullptr ? prev->depth + 1 : 1, 0);
    m.lock_time = mode == 1 ? 0 : mutex_clock();
}

void mutex_unlock(trace_mutex& m, const char* site, int number)
{
    if (mutex_startup_flag)
        return;
    uint32_t mode = m.debug_mode.load(std::memory_order_relaxed);
    if (mode != 0) {
        if (m.entry_count == 0)
            mutex_alert(m, number, "Unlocking without previous locking", site);
        if (mode != 1 && m.lock_time != 0) {
            int64_t held_ms = ns_diff_ms(mutex_clock(), m.lock_time);
            if (held_ms > MUTEX_HOLD_LIMIT_MS)
                mutex_alert(m, number, "Mutex was locked for more than 500 ms", site);
        }
        const trace_entry* prev = previous_entry(m);
        int depth = prev != nullptr ? prev->depth - 1 : 0;
        record_entry(m, site, number, 0, depth, 0);
        if (depth == 0) {
            m.owner.store(0, std::memory_order_relaxed);
            m.lock_time = 0;
        }
    }
    int rc = pthread_mutex_unlock(&m.mutex);
    if (mode != 0 && rc != 0)
        mutex_alert(m, number, "Unlocking the mutex failed", site);
}

void mutex_must_own(trace_mutex& m, const char* site, int number)
{
    uint32_t mode = m.debug_mode.load(std::memory_order_relaxed);
    if (mode == 0 || mutex_startup_flag)
        return;
    if (m.owner.load(std::memory_order_relaxed) != current_thread_id()) {
        mutex_alert(m, number, "Must own", site);
        return;
    }
    const trace_entry* prev = previous_entry(m);
    record_entry(m, site, number, 1, prev != nullptr ? prev->depth : 0,
                 mode == 1 ? 0 : mutex_clock());
}

void mutex_must_not_own(trace_mutex& m, const char* site, int number)
{
    if (m.debug_mode.load(std::memory_order_relaxed) == 0 || mutex_startup_flag)
        return;
    if (m.owner.load(std::memory_order_relaxed) == current_thread_id())
        mutex_alert(m, number, "Must not own", site);
}

void mutex_set_debug(trace_mutex& m, int mode)
{
    m.debug_mode.store(static_cast<uint32_t>(mode), std::memory_order_relaxed);
}

void mutex_set_name(trace_mutex& m, const char* name) { m.name = name; }

// --- the report -------------------------------------------------------------

namespace {

// A fixed buffer flushed to the descriptor as it fills: the report must not
// allocate, because it may be about string_mutex, which the pool takes.
struct alert_writer {
    int fd;
    char buffer[4096];
    size_t used = 0;

    void flush()
    {
        size_t done = 0;
        while (done < used) {
            ssize_t n = write(fd, buffer + done, used - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // a full disk loses the rest of the report
            done += static_cast<size_t>(n);
        }
        used = 0;
    }

    // One line; a line longer than the buffer is cut, its CR LF kept.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[512];
        va_list args;
        va_start(args, format);
        int n = vsnprintf(text, sizeof text - 2, format, args);
        va_end(args);
        if (n < 0)
            return;
        size_t length = static_cast<size_t>(n) < sizeof text - 2 ? static_cast<size_t>(n)
                                                                  : sizeof text - 3;
        text[length++] = '\r';
        text[length++] = '\n';
        if (used + length > sizeof buffer)
            flush();
        memcpy(buffer + used, text, length);
        used += length;
    }
};

const char* site_text(const char* site) { return site != nullptr ? site : ""; }

} // namespace

void mutex_alert(trace_mutex& m, int number, const char* message, const char* site)
{
    int fd = open("mutex.txt", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    alert_writer out{ fd, {} };
    if (site != nullptr)
        out.line("%s: %s %d", message, site, number);
    else
        out.line("Alert: %s %d", message, number);
    if (m.name != nullptr)
        out.line("Name: %s", m.name);
    out.line("Time: %d", static_cast<int>(time_now() / 1000));
    out.line("PID: %d", static_cast<int>(getpid()));
    // The ring may be read here by a thread that does not hold the mutex
    // (a failed ownership check); entries are static pointers and numbers,
    // so a torn picture is still safe to print.
    uint32_t count = m.entry_count <= TRACE_RING_SIZE ? m.entry_count : TRACE_RING_SIZE;
    uint32_t next = m.next_index % TRACE_RING_SIZE;
    for (uint32_t i = 1; i <= count; i++) {
        const trace_entry& e = m.ring[(next + TRACE_RING_SIZE - i) % TRACE_RING_SIZE];
        if (e.kind == 1 && e.time != 0 && m.lock_time != 0)
            out.line("  [T] %d %s:%d", static_cast<int>(ns_diff_ms(e.time, m.lock_time)),
                     site_text(e.site), e.number);
        else if (e.kind == 1)
            out.line("  [T] %s:%d", site_text(e.site), e.number);
        else
            out.line("  [%d] %s:%d", e.depth, site_text(e.site), e.number);
    }
    out.flush();
    close(fd);
}

// --- setting 370 ------------------------------------------------------------

// The interface-address mutex belongs to the network layer above us, so it
// is registered rather than named here.
static trace_mutex* ip_timing_mutex = nullptr;

bool lock_timing_register(const char* key, trace_mutex& m)
{
    if (strcmp(key, "ip") != 0)
        return false;
    ip_timing_mutex = &m;
    return true;
}

void parse_lock_timing(const str& text)
{
    int ctrl = 0, srv = 0, log = 0, ip = 0, string = 0;
    for (const str& item : split_list(text, ' ')) {
        str key = field(item, 0, '=');
        int value = to_int(field(item, 1, '='));
        if (equals_cstr(key, "ctrl"))
            ctrl = value;
        else if (equals_cstr(key, "srv"))
            srv = value;
        else if (equals_cstr(key, "log"))
            log = value;
        else if (equals_cstr(key, "ip"))
            ip = value;
        else if (equals_cstr(key, "str"))
            string = value;
        // "bw" and "tls" are accepted and have no mutex; others are ignored.
    }
    mutex_set_debug(ctrl_run_mutex, ctrl);
    mutex_set_debug(srv_run_mutex, srv);
    mutex_set_debug(log_mutex, log);
    if (ip_timing_mutex != nullptr)
        mutex_set_debug(*ip_timing_mutex, ip);
    str_mutex_set_option(string);
}
