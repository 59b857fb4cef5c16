// Timer queues, deferred calls and wake-up events. Lock order (see
// trace_mutex.h): side lock, then the timer lock, then the callback count
// lock or string_mutex, and the wake-up event lock last; nothing calls out
// of the event lock.
#include "runtime/timer.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <pthread.h>

#include "runtime/trace_mutex.h"

// --- packet_ref ----------------------------------------------------------------

static packet_ref_hooks packet_hooks = { nullptr, nullptr };

void packet_ref_set_hooks(const packet_ref_hooks& hooks) { packet_hooks = hooks; }

static void packet_add(pending_packet* p)
{
    if (p != nullptr && packet_hooks.add_ref != nullptr)
        packet_hooks.add_ref(p);
}

static void packet_drop(pending_packet* p)
{
    if (p != nullptr && packet_hooks.release != nullptr)
        packet_hooks.release(p);
}

packet_ref::packet_ref(const packet_ref& other) : packet(nullptr) { packet_ref_copy(*this, other); }

packet_ref& packet_ref::operator=(const packet_ref& other)
{
    packet_ref_assign(*this, other);
    return *this;
}

packet_ref::~packet_ref() { packet_ref_destroy(*this); }

void packet_ref_init(packet_ref& r) { r.packet = nullptr; }

void packet_ref_adopt(packet_ref& r, pending_packet* p)
{
    packet_add(p);
    pending_packet* old = r.packet;
    r.packet = p;
    packet_drop(old);
}

pending_packet* packet_ref_copy(packet_ref& dst, const packet_ref& src)
{
    dst.packet = src.packet;
    packet_add(dst.packet);
    return dst.packet;
}

void packet_ref_assign(packet_ref& dst, const packet_ref& src)
{
    pending_packet* p = src.packet;
    packet_add(p);
    pending_packet* old = dst.packet;
    dst.packet = p;
    packet_drop(old);
}

void packet_ref_release(packet_ref& r)
{
    pending_packet* p = r.packet;
    r.packet = nullptr; // before the release: the packet may own this handle
    packet_drop(p);
}

void packet_ref_destroy(packet_ref& r) { packet_ref_release(r); }

// --- the process-wide objects ------------------------------------------------------

namespace {

// Never destroyed: timers and deferred calls held by other units' statics
// are destroyed at exit after this unit, and still lock and unlink.
union mutex_holder {
    trace_mutex m;
    constexpr mutex_holder() : m() {}
    ~mutex_holder() {}
};

union queue_holder {
    timer_queue q;
    queue_holder() : q() {}
    ~queue_holder() {}
};

mutex_holder timer_mutex_storage;
mutex_holder callback_count_mutex_storage;
// Built before the static initialisers of every other unit, which may
// arm timers.
queue_holder srv_queue_storage __attribute__((init_priority(101)));
queue_holder media_queue_storage __attribute__((init_priority(101)));
queue_holder ctrl_queue_storage __attribute__((init_priority(101)));

std::atomic<int> timeout_objects{ 0 };
int callback_objects = 0;   // under callback_count_mutex
uint32_t next_sequence = 1; // under the timer lock

} // namespace

trace_mutex& timer_mutex = timer_mutex_storage.m;
static trace_mutex& callback_count_mutex = callback_count_mutex_storage.m;
timer_queue& srv_timer_queue = srv_queue_storage.q;
timer_queue& media_timer_queue = media_queue_storage.q;
timer_queue& ctrl_timer_queue = ctrl_queue_storage.q;

// --- callback_argument ---------------------------------------------------------------

static void count_callback(int step, const char* site)
{
    mutex_lock(callback_count_mutex, site, 1);
    callback_objects += step;
    mutex_unlock(callback_count_mutex, site, 1);
}

int callback_argument_live_count()
{
    mutex_lock(callback_count_mutex, "callback_argument", 2);
    int n = callback_objects;
    mutex_unlock(callback_count_mutex, "callback_argument", 2);
    return n;
}

callback_argument::callback_argument() : kind(CALLBACK_VOID), function(nullptr), n(0)
{
    count_callback(1, "callback_argument");
}

callback_argument::callback_argument(const callback_argument& other)
    : kind(CALLBACK_NONE), function(nullptr), n(0)
{
    count_callback(1, "callback_argument");
    callback_argument_copy(*this, other);
}

callback_argument& callback_argument::operator=(const callback_argument& other)
{
    return callback_argument_assign(*this, other);
}

callback_argument::~callback_argument() { count_callback(-1, "~callback_argument"); }

void callback_argument_copy(callback_argument& dst, const callback_argument& src)
{
    callback_argument_assign(dst, src);
}

callback_argument& callback_argument_assign(callback_argument& dst, const callback_argument& src)
{
    if (&dst == &src)
        return dst;
    dst.kind = src.kind;
    dst.function = src.function;
    dst.s1 = src.s1;
    dst.s2 = src.s2;
    dst.s3 = src.s3;
    dst.n = src.n;
    packet_ref_assign(dst.packet, src.packet);
    return dst;
}

void callback_argument_clear(callback_argument& a)
{
    str_clear(a.s1);
    str_clear(a.s2);
    str_clear(a.s3);
    packet_ref_release(a.packet);
}

template <class F> static callback_fn erase_type(F f) { return reinterpret_cast<callback_fn>(f); }

callback_argument callback_argument_void(void (*function)())
{
    callback_argument a;
    a.kind = CALLBACK_VOID;
    a.function = function;
    return a;
}

callback_argument callback_argument_str(void (*function)(const str&), const str& s1)
{
    callback_argument a;
    a.kind = CALLBACK_STR;
    a.function = erase_type(function);
    a.s1 = s1;
    return a;
}

callback_argument callback_argument_int(void (*function)(int), int n)
{
    callback_argument a;
    a.kind = CALLBACK_INT;
    a.function = erase_type(function);
    a.n = n;
    return a;
}

callback_argument callback_argument_str2(void (*function)(const str&, const str&), const str& s1,
                                         const str& s2)
{
    callback_argument a;
    a.kind = CALLBACK_STR2;
    a.function = erase_type(function);
    a.s1 = s1;
    a.s2 = s2;
    return a;
}

callback_argument callback_argument_str_int(void (*function)(const str&, int), const str& s1,
                                            int n)
{
    callback_argument a;
    a.kind = CALLBACK_STR_INT;
    a.function = erase_type(function);
    a.s1 = s1;
    a.n = n;
    return a;
}

callback_argument callback_argument_str3(void (*function)(const str&, const str&, const str&),
                                         const str& s1, const str& s2, const str& s3)
{
    callback_argument a;
    a.kind = CALLBACK_STR3;
    a.function = erase_type(function);
    a.s1 = s1;
    a.s2 = s2;
    a.s3 = s3;
    return a;
}

callback_argument callback_argument_packet(void (*function)(const packet_ref&),
                                           const packet_ref& packet)
{
    callback_argument a;
    a.kind = CALLBACK_PACKET;
    a.function = erase_type(function);
    a.packet = packet;
    return a;
}

void callback_argument_call(const callback_argument& a)
{
    if (a.function == nullptr)
        return;
    switch (a.kind) {
    case CALLBACK_VOID:
        a.function();
        return;
    case CALLBACK_STR:
        reinterpret_cast<void (*)(const str&)>(a.function)(a.s1);
        return;
    case CALLBACK_INT:
        reinterpret_cast<void (*)(int)>(a.function)(a.n);
        return;
    case CALLBACK_STR2:
        reinterpret_cast<void (*)(const str&, const str&)>(a.function)(a.s1, a.s2);
        return;
    case CALLBACK_STR_INT:
        reinterpret_cast<void (*)(const str&, int)>(a.function)(a.s1, a.n);
        return;
    case CALLBACK_STR3:
        reinterpret_cast<void (*)(const str&, const str&, const str&)>(a.function)(a.s1, a.s2,
                                                                                   a.s3);
        return;
    case CALLBACK_PACKET: {
        // The callee gets its own reference, so the packet outlives the call
        // even when the call drops every other holder.
        packet_ref fresh(a.packet);
        reinterpret_cast<void (*)(const packet_ref&)>(a.function)(fresh);
        return;
    }
    default:
        return; // kind 0 and unknown kinds call nothing
    }
}

// --- timeout ---------------------------------------------------------------------------

timeout::timeout() { timer_init(*this); }

timeout::timeout(const timeout& other) { timeout_copy(*this, other); }

timeout& timeout::operator=(const timeout& other) { return timeout_assign(*this, other); }

timeout::~timeout() { timer_destroy(*this); }

int timeout_live_count() { return timeout_objects.load(std::memory_order_relaxed); }

void timer_init(timeout& t)
{
    t.queue = nullptr;
    timeout_objects.fetch_add(1, std::memory_order_relaxed);
}

void timer_destroy(timeout& t)
{
    clear(t);
    timeout_objects.fetch_sub(1, std::memory_order_relaxed);
}

// Unlinks an armed timer and empties its callback. The packet reference is
// handed to released instead of being dropped here: dropping the last one
// destroys the packet, which may own t itself and whose timers lock again,
// so the caller releases it after the timer lock is gone.
static void detach_nolock(timeout& t, packet_ref& released)
{
    if (t.queue != nullptr) {
        t.queue->entries.erase(t.position);
        t.queue = nullptr;
    }
    str_clear(t.callback.s1);
    str_clear(t.callback.s2);
    str_clear(t.callback.s3);
    released.packet = t.callback.packet.packet;
    t.callback.packet.packet = nullptr;
}

void timeout_copy(timeout& t, const timeout& source)
{
    t.queue = nullptr;
    timeout_objects.fetch_add(1, std::memory_order_relaxed);
    trace_lock lock(timer_mutex, "timeout", 1);
    if (source.queue != nullptr)
        timer_enqueue(t, *source.queue, source.position->first, source.callback);
}

timeout& timeout_assign(timeout& t, const timeout& source)
{
    if (&t == &source)
        return t;
    packet_ref released;
    trace_lock lock(timer_mutex, "operator=", 1);
    detach_nolock(t, released);
    if (source.queue != nullptr)
        timer_enqueue(t, *source.queue, source.position->first, source.callback);
    return t;
}

static void arm_at(timeout& t, timer_queue& queue, int64_t deadline, const callback_argument& cb,
                   bool relative)
{
    packet_ref released;
    trace_lock lock(timer_mutex, "callback", relative ? 1 : 2);
    if (&cb == &t.callback) {
        // Re-arming with the timer's own callback: keep it past the disarm,
        // which empties it.
        callback_argument own(cb);
        detach_nolock(t, released);
        int64_t at = relative ? queue.clock() + (deadline > 0 ? deadline : 0) : deadline;
        timer_enqueue(t, queue, at, own);
        return;
    }
    detach_nolock(t, released);
    int64_t at = relative ? queue.clock() + (deadline > 0 ? deadline : 0) : deadline;
    timer_enqueue(t, queue, at, cb);
}

void callback(timeout& t, timer_queue& queue, int64_t delay_ns, const callback_argument& cb)
{
    arm_at(t, queue, delay_ns, cb, true);
}

void callback_at(timeout& t, timer_queue& queue, int64_t deadline_ns, const callback_argument& cb)
{
    arm_at(t, queue, deadline_ns, cb, false);
}

void clear(timeout& t)
{
    packet_ref released;
    trace_lock lock(timer_mutex, "clear", 1);
    detach_nolock(t, released);
}

void clear_nolock(timeout& t)
{
    mutex_must_own(timer_mutex, "clear_nolock", 1);
    if (t.queue != nullptr) {
        t.queue->entries.erase(t.position);
        t.queue = nullptr;
    }
    callback_argument_clear(t.callback);
}

int64_t timer_remaining_seconds_at(const timeout& t, int64_t now_ns)
{
    trace_lock lock(timer_mutex, "timer_remaining_seconds", 1);
    if (t.queue == nullptr)
        return 0;
    return (ns_diff_ms(t.position->first, now_ns) + 500) / 1000;
}

int64_t timer_remaining_seconds(const timeout& t)
{
    trace_lock lock(timer_mutex, "timer_remaining_seconds", 2);
    if (t.queue == nullptr)
        return 0;
    return timer_remaining_seconds_at(t, t.queue->clock());
}

// --- queues ------------------------------------------------------------------------------

timer_entries::iterator insert(timer_queue& queue, int64_t deadline_ns,
                               std::pair<timeout*, uint32_t> entry)
{
    mutex_must_own(timer_mutex, "insert", 1);
    // A multimap inserts behind the entries with an equal key.
    auto it = queue.entries.emplace(deadline_ns, entry);
    if (it == queue.entries.begin())
        trigger_wakeup_nolock(queue);
    return it;
}

void timer_enqueue(timeout& t, timer_queue& queue, int64_t deadline_ns, const callback_argument& cb)
{
    mutex_must_own(timer_mutex, "timer_enqueue", 1);
    uint32_t sequence = next_sequence++;
    if (next_sequence == 0)
        next_sequence = 1; // 0 stands for an empty queue in wait_id
    t.position = insert(queue, deadline_ns, { &t, sequence });
    t.queue = &queue;
    t.callback = cb;
}

int delay(timer_queue& queue, int64_t& now, uint32_t& sequence)
{
    trace_lock lock(timer_mutex, "delay", 1);
    now = queue.clock();
    if (queue.entries.empty())
        return -1;
    auto first = queue.entries.begin();
    sequence = first->second.second;
    // Clamped before the narrowing: a deadline weeks away must not wrap
    // into a negative wait or a wait of -1 (49.7 days).
    int64_t ms = ns_diff_ms(first->first, now);
    if (ms < 0)
        return 0;
    if (ms > INT_MAX)
        return INT_MAX;
    return static_cast<int>(ms);
}

uint32_t wait_id(timer_queue& queue)
{
    trace_lock lock(timer_mutex, "wait_id", 1);
    if (queue.entries.empty())
        return 0;
    return queue.entries.begin()->second.second;
}

void next(timer_queue& queue)
{
    mutex_lock(timer_mutex, "next", 1);
    if (queue.entries.empty()) {
        mutex_unlock(timer_mutex, "next", 1);
        return;
    }
    auto first = queue.entries.begin();
    timeout* t = first->second.first;
    callback_argument call(t->callback);
    clear_nolock(*t); // the copy holds the packet, so this release keeps it alive
    mutex_unlock(timer_mutex, "next", 2);
    callback_argument_call(call);
}

void register_wakeup(timer_queue& queue, int* event_id)
{
    trace_lock lock(timer_mutex, "register_wakeup", 1);
    queue.wakeup_event = event_id;
}

void unregister_wakeup(timer_queue& queue)
{
    trace_lock lock(timer_mutex, "register_wakeup", 2);
    queue.wakeup_event = nullptr;
}

void trigger_wakeup_nolock(timer_queue& queue)
{
    mutex_must_own(timer_mutex, "trigger_wakeup_nolock", 1);
    if (queue.wakeup_event != nullptr)
        event_signal(*queue.wakeup_event);
}

int timer_queue_size(timer_queue& queue)
{
    trace_lock lock(timer_mutex, "timer_queue_size", 1);
    return static_cast<int>(queue.entries.size());
}

void run_timer_queue(timer_queue& queue, int& event_id, trace_mutex& side_lock, const char* site,
                     int (*wait)(int& event_id, uint32_t ms))
{
    int64_t now = 0;
    uint32_t sequence = 0;
    int wait_ms;
    {
        // The wait is computed and the event registered in one hold of the
        // timer lock: a timer armed ahead by another thread in between
        // would otherwise find no event to signal, and this thread would
        // sleep through it until the old first deadline.
        trace_lock lock(timer_mutex, "run_timer_queue", 1);
        wait_ms = delay(queue, now, sequence);
        if (wait_ms != 0)
            register_wakeup(queue, &event_id);
    }
    int result = 1;
    if (wait_ms != 0) {
        mutex_unlock(side_lock, site, 1);
        result = wait(event_id, static_cast<uint32_t>(wait_ms));
        mutex_lock(side_lock, site, 2);
        unregister_wakeup(queue);
    }
    // A signal only makes the thread compute its wait again; after a
    // time-out the first timer fires only if it is still the one waited for.
    if ((wait_ms == 0 || result == 1) && wait_id(queue) == sequence)
        next(queue);
}

void run_timer_queue(timer_queue& queue, int& event_id, trace_mutex& side_lock, const char* site)
{
    run_timer_queue(queue, event_id, side_lock, site, event_wait_timeout);
}

// --- wake-up events -------------------------------------------------------------------------

namespace {

struct wakeup_event {
    pthread_cond_t cond;
    uint32_t pending = 0; // signals not yet consumed by a wait
    int waiters = 0;
    bool destroyed = false;
};

// Plain, untraced: taken inside the timer lock and the log mutex, it calls
// nothing that locks.
pthread_mutex_t event_mutex = PTHREAD_MUTEX_INITIALIZER;
// Built on first use under event_mutex and kept until exit.
std::map<int, wakeup_event*>* events = nullptr;
int next_event_id = 1;

// event_mutex held.
wakeup_event* find_or_create(int& event_id)
{
    if (events == nullptr)
        events = new std::map<int, wakeup_event*>();
    if (event_id == 0) {
        auto* e = new wakeup_event();
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&e->cond, &attr);
        pthread_condattr_destroy(&attr);
        event_id = next_event_id++;
        (*events)[event_id] = e;
        return e;
    }
    auto it = events->find(event_id);
    return it != events->end() ? it->second : nullptr;
}

void free_event(wakeup_event* e)
{
    pthread_cond_destroy(&e->cond);
    delete e;
}

} // namespace

void event_signal(int& event_id)
{
    pthread_mutex_lock(&event_mutex);
    wakeup_event* e = find_or_create(event_id);
    if (e != nullptr) {
        e->pending++;
        pthread_cond_signal(&e->cond);
    }
    pthread_mutex_unlock(&event_mutex);
}

int event_wait_timeout(int& event_id, uint32_t ms)
{
    pthread_mutex_lock(&event_mutex);
    wakeup_event* e = find_or_create(event_id);
    int result = 0;
    if (e != nullptr) {
        e->waiters++;
        for (;;) {
            if (e->destroyed) {
                result = 0;
                break;
            }
            if (e->pending > 0) {
                e->pending--;
                result = 2;
                break;
            }
            // Monotonic, so a step of the wall clock cannot stall the timers.
            timespec deadline = monotonic_deadline_after_ms(ms);
            int rc = pthread_cond_timedwait(&e->cond, &event_mutex, &deadline);
            if (rc == ETIMEDOUT) {
                result = 1; // a signal that came with the time-out stays pending
                break;
            }
            if (rc != 0) {
                result = 0;
                break;
            }
        }
        e->waiters--;
        if (e->destroyed && e->waiters == 0)
            free_event(e);
    }
    pthread_mutex_unlock(&event_mutex);
    return result;
}

void event_destroy(int& event_id)
{
    pthread_mutex_lock(&event_mutex);
    if (events != nullptr && event_id != 0) {
        auto it = events->find(event_id);
        if (it != events->end()) {
            wakeup_event* e = it->second;
            events->erase(it);
            if (e->waiters > 0) {
                e->destroyed = true; // the last waiter frees it
                pthread_cond_broadcast(&e->cond);
            } else {
                free_event(e);
            }
        }
    }
    pthread_mutex_unlock(&event_mutex);
}
