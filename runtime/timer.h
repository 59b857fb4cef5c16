// Deferred work: timers on three queues, each drained by one thread, the
// deferred-call record they carry, and the wake-up events the draining
// threads sleep on.
//
// A timeout is either not armed (queue null) or armed: exactly one entry in
// one queue. Arming an armed timer first disarms it. A fired timer is
// disarmed before its callback runs, and the callback runs on a copy,
// outside the timer lock, on the thread that drains the queue while that
// thread holds its side lock. So a callback may arm, clear or destroy any
// timer, its own included.
//
// Locks: the timer lock (a trace_mutex) guards every queue and every
// timer's queue and position fields; it is taken inside a side lock and
// never holds an inbox lock. The wake-up event lock is taken inside it.
#pragma once
#include <cstdint>
#include <utility>
#include "core/str.h"
#include "runtime/clock.h"

struct pending_packet;
struct timeout;
struct trace_mutex;

// --- packet_ref --------------------------------------------------------------

// A counted handle to a pending SIP packet, or null. Copying adds a
// reference, overwriting or destroying releases one; the packet goes when
// its last reference does. The SIP layer owns the packet and its count and
// installs the two hooks at start-up; without hooks the handle is a plain
// pointer. Plain, not atomic: every holder runs under srv_run_mutex.
struct packet_ref {
    pending_packet* packet;

    packet_ref() noexcept : packet(nullptr) {}
    packet_ref(const packet_ref& other);
    packet_ref& operator=(const packet_ref& other);
    ~packet_ref();
};

struct packet_ref_hooks {
    void (*add_ref)(pending_packet* p);  // count + 1
    void (*release)(pending_packet* p);  // count - 1; destroys the packet at 0
};
void packet_ref_set_hooks(const packet_ref_hooks& hooks);

void packet_ref_init(packet_ref& r);
// A handle to a freshly built packet (its count starts at 0): + 1.
void packet_ref_adopt(packet_ref& r, pending_packet* p);
pending_packet* packet_ref_copy(packet_ref& dst, const packet_ref& src);
// Adds to the new packet before releasing the old one, so self-assignment
// is safe.
void packet_ref_assign(packet_ref& dst, const packet_ref& src);
void packet_ref_release(packet_ref& r);
void packet_ref_destroy(packet_ref& r);
inline pending_packet* packet_ref_get(const packet_ref& r) { return r.packet; }
inline bool packet_ref_same(const packet_ref& a, const packet_ref& b) { return a.packet == b.packet; }

// --- callback_argument --------------------------------------------------------

using callback_fn = void (*)();

// Which argument list the function takes.
enum callback_kind : uint32_t {
    CALLBACK_NONE = 0,    // calls nothing
    CALLBACK_VOID = 1,    // f()
    CALLBACK_STR = 2,     // f(s1)
    CALLBACK_INT = 3,     // f(n)
    CALLBACK_STR2 = 4,    // f(s1, s2)
    CALLBACK_STR_INT = 5, // f(s1, n)
    CALLBACK_STR3 = 6,    // f(s1, s2, s3)
    CALLBACK_PACKET = 7,  // f(fresh copy of packet), released after the call
};

// A deferred call. Every construction counts into a live count that the
// memory report shows ("callback_objects").
struct callback_argument {
    uint32_t kind;
    callback_fn function; // cast back to the kind's type at the call
    str s1, s2, s3;
    int32_t n;
    packet_ref packet;    // empty unless CALLBACK_PACKET

    callback_argument();  // kind 1 without a function: calls nothing
    callback_argument(const callback_argument& other);
    callback_argument& operator=(const callback_argument& other);
    ~callback_argument();
};

callback_argument callback_argument_void(void (*function)());
callback_argument callback_argument_str(void (*function)(const str&), const str& s1);
callback_argument callback_argument_int(void (*function)(int), int n);
callback_argument callback_argument_str2(void (*function)(const str&, const str&), const str& s1,
                                         const str& s2);
callback_argument callback_argument_str_int(void (*function)(const str&, int), const str& s1,
                                            int n);
callback_argument callback_argument_str3(void (*function)(const str&, const str&, const str&),
                                         const str& s1, const str& s2, const str& s3);
callback_argument callback_argument_packet(void (*function)(const packet_ref&),
                                           const packet_ref& packet);

// Field by field: strings shared, the packet's count + 1. The copy
// constructor uses it; neither changes the live count.
void callback_argument_copy(callback_argument& dst, const callback_argument& src);
callback_argument& callback_argument_assign(callback_argument& dst, const callback_argument& src);
// Empties the strings and releases the packet; kind and function stay.
void callback_argument_clear(callback_argument& a);
// Makes the call of the kind; nothing for kind 0, a kind above 7 or a
// missing function. The strings are passed by reference to a's own.
void callback_argument_call(const callback_argument& a);
int callback_argument_live_count();

// --- timeout and timer_queue ----------------------------------------------------

// One entry of a queue: the deadline tick (first, as the key of an
// ordered map's pair), the timer's handle in the queue and its sequence.
struct timer_entry {
    int64_t first;
    uint32_t id;
    uint32_t sequence;
};

// What a queue knows of the timer behind a handle: the timer, null once
// it was cancelled while its entry is still held.
struct timer_handle {
    timeout* timer;
    uint64_t order; // arm order, ranks equal deadlines; never wraps
};

struct timer_chunk;

// The entries of one queue. Time is cut into ticks of 2^TICK_SHIFT ns.
// Entries of the current tick (and of earlier ones) sit in a 4-ary
// min-heap ordered by (deadline, arm order), whose root slot holds the
// first timer. Later entries wait unsorted in a hierarchical wheel: level k
// has 64 buckets, and an entry goes to the level of the highest 6-bit group
// of ticks in which its tick differs from the current one, in the bucket of
// its own group there. When the heap runs empty, the first filled bucket of
// the lowest filled level becomes current and its entries move down a level
// or into the heap. So an arm or a cancel costs a few steps whatever the
// size, and the sifts of a fire run over a heap of the timers of one tick.
//
// A cancel only marks the timer's handle: the entry stays until it surfaces
// at the heap's root, where it is dropped at once (the root is always a
// live timer), or until cancelled entries pass half the live ones and all
// go in one pass. A handle is reused only once its entry is gone. Buckets
// are chains of fixed chunks taken from and given back to one free list,
// and the heap's slots grow by doubling, so arming allocates nothing once
// the queue has seen its size. The heap's root is kept at slot 3 and its
// slots 64-byte aligned, so the four children of a slot share one cache
// line.
//
// Tests that peek at a queue read its first timer through begin() and empty()
// only (its timer as handles[begin()->id].timer): the other heap slots hold
// only the current tick, later ones sit unsorted in the wheel, and cancelled
// entries linger until dropped.
struct timer_wheel {
    static constexpr uint32_t ROOT = 3;
    static constexpr int TICK_SHIFT = 20;
    static constexpr int LEVEL_BITS = 6;
    static constexpr int BUCKETS = 1 << LEVEL_BITS;
    static constexpr int LEVELS = (64 - TICK_SHIFT + LEVEL_BITS - 1) / LEVEL_BITS;

    timer_entry* slots = nullptr; // the heap of the current tick
    uint32_t count = 0;           // heap entries, cancelled ones included
    uint32_t capacity = 0;        // slots allocated, the three unused ones included
    uint32_t live = 0;            // entries of armed timers, heap and wheel
    uint32_t held = 0;            // entries, heap and wheel, cancelled ones included
    timer_handle* handles = nullptr;   // by handle
    uint32_t handle_capacity = 0;
    uint32_t free_handle = UINT32_MAX; // head of the free handles

    uint64_t tick = 0;            // the current tick
    uint32_t rewind_above = 0;    // heap size at which an earlier arm moves the tick back
    uint32_t filled_levels = 0;   // bit k: level k has a filled bucket
    uint64_t filled[LEVELS] = {}; // per level, bit b: bucket b holds entries
    uint32_t bucket[LEVELS][BUCKETS]; // chunk being filled, its chain behind it
    timer_chunk* chunks = nullptr;
    uint32_t chunk_capacity = 0;
    uint32_t free_chunk = UINT32_MAX;

    bool empty() const { return live == 0; }
    size_t size() const { return live; }
    // The first entry (valid when not empty).
    const timer_entry* begin() const { return slots + ROOT; }

    timer_wheel();
    timer_wheel(const timer_wheel&) = delete;
    timer_wheel& operator=(const timer_wheel&) = delete;
    ~timer_wheel();
};

struct timer_queue {
    timer_wheel entries;
    int* wakeup_event = nullptr;      // event-id variable of the waiting thread
    int64_t (*clock)() = clock_now_ns; // monotonic now; tests drive their own

    timer_queue() = default;
    // Entries point back at their timers, so a queue is never copied.
    timer_queue(const timer_queue&) = delete;
    timer_queue& operator=(const timer_queue&) = delete;
};

// Where an armed timer stands: its deadline (first, as the key of its
// entry) and its handle in the queue.
struct timer_position {
    int64_t first = 0;
    uint32_t id = 0;
    const timer_position* operator->() const { return this; }
};

// Drained by the SIP timer thread, the media thread and the control task
// thread. They live until exit (never destroyed), so timers destroyed by
// late static destructors still find them.
extern timer_queue& srv_timer_queue;
extern timer_queue& media_timer_queue;
extern timer_queue& ctrl_timer_queue;
// The timer lock.
extern trace_mutex& timer_mutex;

struct timeout {
    callback_argument callback;
    timer_queue* queue = nullptr;     // armed exactly when set
    timer_position position;          // valid only while armed

    timeout();                             // timer_init
    timeout(const timeout& other);         // timeout_copy
    timeout& operator=(const timeout& other); // timeout_assign
    ~timeout();                            // timer_destroy
};

// The bodies of the special members, for code that builds timers in raw
// memory.
void timer_init(timeout& t);
void timer_destroy(timeout& t);
// Armed source: t gets its own entry at the source's deadline with the
// source's callback; else t is unarmed and empty.
void timeout_copy(timeout& t, const timeout& source);
timeout& timeout_assign(timeout& t, const timeout& source);

// Disarms t, then arms it on the queue at now + delay_ns (now when
// delay_ns <= 0). cb may be t's own callback.
void callback(timeout& t, timer_queue& queue, int64_t delay_ns, const callback_argument& cb);
// The same at an absolute monotonic deadline.
void callback_at(timeout& t, timer_queue& queue, int64_t deadline_ns, const callback_argument& cb);
// Disarms t (if armed) and empties its callback's strings and packet; kind
// and function stay.
void clear(timeout& t);
// As clear; the caller holds the timer lock.
void clear_nolock(timeout& t);
inline bool timer_is_armed(const timeout& t) { return t.queue != nullptr; }
// Rounded seconds until the deadline on the queue's clock; 0 when not armed.
int64_t timer_remaining_seconds(const timeout& t);
int64_t timer_remaining_seconds_at(const timeout& t, int64_t now_ns);
int timeout_live_count();

// Queue operations. insert and timer_enqueue need the timer lock held.
// insert files the unarmed timer behind the entries of the same deadline
// and sets its position.
void insert(timer_queue& queue, int64_t deadline_ns, std::pair<timeout*, uint32_t> entry);
void timer_enqueue(timeout& t, timer_queue& queue, int64_t deadline_ns, const callback_argument& cb);
// Milliseconds until the first deadline (0 when due, clamped to INT32_MAX),
// -1 for an empty queue. now and sequence (of the first entry) are set.
int delay(timer_queue& queue, int64_t& now, uint32_t& sequence);
// Sequence number of the first entry, 0 when empty.
uint32_t wait_id(timer_queue& queue);
// Runs the first timer (the caller decided it is due): disarms it, then
// calls a copy of its callback outside the timer lock.
void next(timer_queue& queue);
void register_wakeup(timer_queue& queue, int* event_id);
void unregister_wakeup(timer_queue& queue);
// Signals the registered event; the caller holds the timer lock.
void trigger_wakeup_nolock(timer_queue& queue);
int timer_queue_size(timer_queue& queue);

// --- the queue runner -----------------------------------------------------------

// One round of the loop of a thread that drains a queue, with the hooks by
// which the three draining threads differ. The thread holds side_lock and
// releases it only while it sleeps, until the first deadline or a new first
// timer. The wait is computed and the wake-up event registered in one hold
// of the timer lock (a timer armed ahead in between would otherwise find no
// event to signal); after a signal the round ends and the next one computes
// the wait again; after a wait that ran out the first timer fires only if it
// is still the one waited for.
struct timer_runner {
    timer_queue* queue = nullptr;
    int* event_id = nullptr;
    trace_mutex* side_lock = nullptr;
    const char* site = nullptr;
    // The timer lock is named (site, number), the side lock's release
    // (site, number + 1) and its retaking (site, number + 2).
    int number = 1;
    void* context = nullptr; // for the hooks
    // Starts every round, side lock held (an inbox flush, a poll set).
    void (*before_round)(timer_runner& r) = nullptr;
    // The sleep, side lock released: 2 after a signal, 1 when the wait ran
    // out, anything else when neither (nothing fires). Null: the wake-up
    // event (event_wait_timeout, or wait below when set).
    int (*sleep)(timer_runner& r, uint32_t ms) = nullptr;
    int (*wait)(int& event_id, uint32_t ms) = nullptr;
    // Only a sleep on the wake-up event ends at a new first timer; a thread
    // that sleeps elsewhere (in poll) this round leaves the event alone.
    bool sleeps_on_event = true;
    // After the wait (or at once when a timer is due), side lock held, every
    // round; false fires nothing.
    bool (*after_wait)(timer_runner& r, int wait_ms, int result) = nullptr;
    // Fires the due first timer; null: next. A wrapper may measure the call
    // or run further due timers.
    void (*fire)(timer_runner& r) = nullptr;
    // A wait above wait_limit_ms (0: none) is cut to wait_cut_ms and
    // nothing fires after it: the thread has other work at least that often.
    uint32_t wait_limit_ms = 0;
    uint32_t wait_cut_ms = 0;
    int64_t wait_start = 0; // monotonic now when the round computed its wait
};

void run_timer_round(timer_runner& r);

// The plain round: no hooks, the sleep given (event_wait_timeout when
// null; tests substitute their own). Fires at most one timer.
void run_timer_queue(timer_queue& queue, int& event_id, trace_mutex& side_lock, const char* site,
                     int (*wait)(int& event_id, uint32_t ms));
void run_timer_queue(timer_queue& queue, int& event_id, trace_mutex& side_lock, const char* site);

// --- wake-up events ------------------------------------------------------------

// An event is named by an int variable of its thread, 0 until first use.
// A signal given while nobody waits is kept and consumed by the next wait.
void event_signal(int& event_id);
// Waits at most ms (unsigned: -1 is about 49.7 days) on the monotonic
// clock: 2 after a signal, 1 on time-out, 0 on an error or when the event
// was destroyed.
int event_wait_timeout(int& event_id, uint32_t ms);
// Removes the event (the variable keeps its id); waiters return 0 and later
// signals do nothing.
void event_destroy(int& event_id);
