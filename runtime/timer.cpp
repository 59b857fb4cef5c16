// Timer queues, deferred calls and wake-up events. Lock order (see
// trace_mutex.h): side lock, then the timer lock, then the callback count
// lock or string_mutex, and the wake-up event lock last; nothing calls out
// of the event lock.
#include "runtime/timer.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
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
// Built before the static initialisers of every other unit, which may
// arm timers.
queue_holder srv_queue_storage __attribute__((init_priority(101)));
queue_holder media_queue_storage __attribute__((init_priority(101)));
queue_holder ctrl_queue_storage __attribute__((init_priority(101)));

std::atomic<int> timeout_objects{ 0 };
uint32_t next_sequence = 1; // under the timer lock
uint64_t next_order = 1;    // under the timer lock

} // namespace

trace_mutex& timer_mutex = timer_mutex_storage.m;
timer_queue& srv_timer_queue = srv_queue_storage.q;
timer_queue& media_timer_queue = media_queue_storage.q;
timer_queue& ctrl_timer_queue = ctrl_queue_storage.q;

// The timer lock of the operations on one timer. Untraced (the usual mode)
// it is the system mutex, taken here without the call into the traced
// lock; in a debug mode, or before the threads start, it is the traced lock
// as everywhere else.
namespace {

inline bool timer_lock_plain()
{
    return __builtin_expect(
        !mutex_startup_flag &&
            timer_mutex_storage.m.debug_mode.load(std::memory_order_relaxed) == 0,
        1);
}

class timer_hold {
public:
    timer_hold(const char* site, int number) : site_(site), number_(number)
    {
        if (timer_lock_plain())
            pthread_mutex_lock(&timer_mutex_storage.m.mutex);
        else
            mutex_lock(timer_mutex_storage.m, site, number);
    }
    ~timer_hold()
    {
        if (timer_lock_plain())
            pthread_mutex_unlock(&timer_mutex_storage.m.mutex);
        else
            mutex_unlock(timer_mutex_storage.m, site_, number_);
    }
    timer_hold(const timer_hold&) = delete;
    timer_hold& operator=(const timer_hold&) = delete;
    // The site number the release is traced under.
    void release_as(int number) { number_ = number; }

private:
    const char* site_;
    int number_;
};

// The ownership check costs a call only in a debug mode.
inline void timer_must_own(const char* site, int number)
{
    if (timer_mutex_storage.m.debug_mode.load(std::memory_order_relaxed) != 0)
        mutex_must_own(timer_mutex_storage.m, site, number);
}

} // namespace

// --- callback_argument ---------------------------------------------------------------

// The live count of deferred calls is kept per thread: a construction or a
// destruction is a plain store into the thread's own counter, and only the
// memory report sums them. Every timer operation builds and drops a few
// deferred calls, so a shared count (a lock or an atomic add on one cache
// line) would cost more than the queue itself.
namespace {

struct live_counter {
    std::atomic<int64_t> count{ 0 }; // written by its thread only
    live_counter* next = nullptr;
    live_counter* prev = nullptr;
};

pthread_mutex_t counters_mutex = PTHREAD_MUTEX_INITIALIZER;
live_counter* counters = nullptr; // under counters_mutex
int64_t retired_count = 0;        // what ended threads left, under counters_mutex
pthread_key_t counter_key;
pthread_once_t counter_key_once = PTHREAD_ONCE_INIT;
thread_local live_counter* thread_counter = nullptr;

// A thread's counter leaves the list when the thread ends; its count stays
// in the sum (a deferred call built here may be destroyed elsewhere).
void retire_counter(void* p)
{
    auto* c = static_cast<live_counter*>(p);
    pthread_mutex_lock(&counters_mutex);
    retired_count += c->count.load(std::memory_order_relaxed);
    if (c->prev != nullptr)
        c->prev->next = c->next;
    else
        counters = c->next;
    if (c->next != nullptr)
        c->next->prev = c->prev;
    pthread_mutex_unlock(&counters_mutex);
    c->~live_counter();
    free(c);
}

void make_counter_key() { pthread_key_create(&counter_key, retire_counter); }

__attribute__((noinline)) live_counter* register_counter()
{
    pthread_once(&counter_key_once, make_counter_key);
    // malloc, not the pool: a deferred call may be built before the pool is.
    auto* c = new (malloc(sizeof(live_counter))) live_counter();
    pthread_mutex_lock(&counters_mutex);
    c->next = counters;
    if (counters != nullptr)
        counters->prev = c;
    counters = c;
    pthread_mutex_unlock(&counters_mutex);
    pthread_setspecific(counter_key, c);
    thread_counter = c;
    return c;
}

inline void count_callback(int64_t step)
{
    live_counter* c = thread_counter;
    if (__builtin_expect(c == nullptr, 0))
        c = register_counter();
    c->count.store(c->count.load(std::memory_order_relaxed) + step, std::memory_order_relaxed);
}

} // namespace

int callback_argument_live_count()
{
    pthread_mutex_lock(&counters_mutex);
    int64_t n = retired_count;
    for (live_counter* c = counters; c != nullptr; c = c->next)
        n += c->count.load(std::memory_order_relaxed);
    pthread_mutex_unlock(&counters_mutex);
    return static_cast<int>(n);
}

callback_argument::callback_argument() : kind(CALLBACK_VOID), function(nullptr), n(0)
{
    count_callback(1);
}

callback_argument::callback_argument(const callback_argument& other)
    : kind(CALLBACK_NONE), function(nullptr), n(0)
{
    count_callback(1);
    callback_argument_copy(*this, other);
}

callback_argument& callback_argument::operator=(const callback_argument& other)
{
    return callback_argument_assign(*this, other);
}

callback_argument::~callback_argument() { count_callback(-1); }

void callback_argument_copy(callback_argument& dst, const callback_argument& src)
{
    callback_argument_assign(dst, src);
}

// Most deferred calls carry fewer than three strings: the empty ones are
// handled here rather than by a call into the string code each.
static inline void assign_field(str& dst, const str& src)
{
    if (dst.block == nullptr && src.block == nullptr) {
        dst.start = src.start;
        dst.end = src.end;
        return;
    }
    dst = src;
}

static inline void clear_field(str& s)
{
    if (s.block != nullptr)
        str_clear(s);
}

static inline void move_field(str& dst, str& src)
{
    if (src.block != nullptr || dst.block != nullptr)
        dst = static_cast<str&&>(src);
}

callback_argument& callback_argument_assign(callback_argument& dst, const callback_argument& src)
{
    if (&dst == &src)
        return dst;
    dst.kind = src.kind;
    dst.function = src.function;
    assign_field(dst.s1, src.s1);
    assign_field(dst.s2, src.s2);
    assign_field(dst.s3, src.s3);
    dst.n = src.n;
    if (dst.packet.packet != nullptr || src.packet.packet != nullptr)
        packet_ref_assign(dst.packet, src.packet);
    return dst;
}

void callback_argument_clear(callback_argument& a)
{
    clear_field(a.s1);
    clear_field(a.s2);
    clear_field(a.s3);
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

// --- the wheel -----------------------------------------------------------------------------

struct timer_chunk {
    static constexpr uint32_t ENTRIES = 31;
    uint32_t next;  // the chunk behind in its bucket's chain; a free one's next free one
    uint32_t count; // entries used
    uint64_t unused;
    timer_entry items[ENTRIES];
};
static_assert(sizeof(timer_chunk) == 512, "a chunk is eight cache lines");

namespace {

constexpr uint32_t ROOT = timer_wheel::ROOT;
constexpr int TICK_SHIFT = timer_wheel::TICK_SHIFT;
constexpr int LEVEL_BITS = timer_wheel::LEVEL_BITS;
constexpr int LEVELS = timer_wheel::LEVELS;
constexpr uint32_t BUCKET_MASK = timer_wheel::BUCKETS - 1;
constexpr uint32_t MIN_CAPACITY = 64;   // slots; a multiple of 4 keeps the alignment
constexpr uint32_t SHRINK_ABOVE = 4096; // smaller heaps keep their slots
constexpr uint32_t MIN_CHUNKS = 16;
constexpr uint32_t NONE = UINT32_MAX;
// Cancelled entries beyond half the live ones (and this margin) make the
// queue drop them all in one pass.
constexpr uint32_t DEAD_MARGIN = 64;
// Timers armed before the current tick join the heap until it holds twice
// what it held after the last rewind or advance, and this many more.
constexpr uint32_t REWIND_MARGIN = 32;

inline uint32_t parent_of(uint32_t slot) { return slot / 4 + 2; }
inline uint32_t first_child(uint32_t slot) { return 4 * slot - 8; }

// Ticks as unsigned numbers in the order of the signed deadlines.
inline uint64_t tick_of(int64_t deadline)
{
    return (static_cast<uint64_t>(deadline) ^ (1ULL << 63)) >> TICK_SHIFT;
}

// The heap's arrays held in locals for one sift: the build allows any
// store to alias anything, so without them every moved entry would reload
// the array pointers from the queue before the next level.
struct heap_view {
    timer_entry* __restrict slots;
    const timer_handle* __restrict handles;

    explicit heap_view(const timer_wheel& w) : slots(w.slots), handles(w.handles) {}
    // Equal deadlines go by arm order, kept beside the handles: ties are
    // rare, and the entries stay at 16 bytes, four to a cache line. Told
    // rare, so the usual case is a compare whose result selects a child
    // without a branch.
    bool before(const timer_entry& a, const timer_entry& b) const
    {
        if (__builtin_expect(a.first == b.first, 0))
            return handles[a.id].order < handles[b.id].order;
        return a.first < b.first;
    }
};

// Files e from the empty slot upwards; returns where it landed.
uint32_t sift_up(timer_wheel& w, uint32_t hole, const timer_entry& entry)
{
    heap_view v(w);
    const timer_entry e = entry;
    while (hole > ROOT) {
        uint32_t parent = parent_of(hole);
        if (!v.before(e, v.slots[parent]))
            break;
        v.slots[hole] = v.slots[parent];
        hole = parent;
    }
    v.slots[hole] = e;
    return hole;
}

// Bottom-up: the empty slot goes down the line of smallest children to a
// leaf without comparing against e, then e climbs back from there. e
// usually comes from the bottom and belongs near it, so this saves a
// comparison per level over stopping as soon as e fits.
void sift_down(timer_wheel& w, uint32_t hole, const timer_entry& entry)
{
    heap_view v(w);
    const timer_entry e = entry;
    const uint32_t end = ROOT + w.count;
    const uint32_t top = hole;
    for (;;) {
        uint32_t child = first_child(hole);
        if (child >= end)
            break;
        // The grandchildren's groups, fetched while this group is compared:
        // in a large heap the deep levels come from memory.
        if (first_child(child + 3) < end) {
            for (uint32_t k = 0; k < 4; k++)
                __builtin_prefetch(&v.slots[first_child(child + k)]);
        }
        uint32_t best = child;
        if (child + 4 <= end) {
            uint32_t a = v.before(v.slots[child + 1], v.slots[child]) ? child + 1 : child;
            uint32_t b = v.before(v.slots[child + 3], v.slots[child + 2]) ? child + 3 : child + 2;
            best = v.before(v.slots[b], v.slots[a]) ? b : a;
        } else {
            for (uint32_t k = child + 1; k < end; k++) {
                if (v.before(v.slots[k], v.slots[best]))
                    best = k;
            }
        }
        v.slots[hole] = v.slots[best];
        hole = best;
    }
    while (hole > top) {
        uint32_t parent = parent_of(hole);
        if (!v.before(e, v.slots[parent]))
            break;
        v.slots[hole] = v.slots[parent];
        hole = parent;
    }
    v.slots[hole] = e;
}

void* allocate(size_t bytes, size_t alignment)
{
    void* p = aligned_alloc(alignment, bytes);
    if (p == nullptr)
        abort(); // as operator new would
    return p;
}

void resize_slots(timer_wheel& w, uint32_t capacity)
{
    auto* grown = static_cast<timer_entry*>(allocate(sizeof(timer_entry) * capacity, 64));
    if (w.count > 0)
        memcpy(grown + ROOT, w.slots + ROOT, sizeof(timer_entry) * w.count);
    free(w.slots);
    w.slots = grown;
    w.capacity = capacity;
}

// Halving at a quarter full: a queue that once held a million timers of
// one tick gives most of the memory back, and one that breathes around a
// size does not resize on every step.
inline void maybe_shrink(timer_wheel& w)
{
    if (__builtin_expect(w.capacity > SHRINK_ABOVE, 0) && ROOT + w.count < w.capacity / 4)
        resize_slots(w, w.capacity / 2);
}

// A free handle's order field links it to the next free one.
uint32_t take_handle(timer_wheel& w, timeout* t)
{
    if (w.free_handle == NONE) {
        // Every handle is in use: double, and chain the new ones as free.
        uint32_t old = w.handle_capacity;
        uint32_t capacity = old == 0 ? MIN_CAPACITY : old * 2;
        auto* handles = static_cast<timer_handle*>(allocate(sizeof(timer_handle) * capacity, 64));
        if (old > 0)
            memcpy(handles, w.handles, sizeof(timer_handle) * old);
        for (uint32_t i = old; i < capacity; i++)
            handles[i] = { nullptr, i + 1 < capacity ? i + 1 : NONE };
        free(w.handles);
        w.handles = handles;
        w.handle_capacity = capacity;
        w.free_handle = old;
    }
    uint32_t id = w.free_handle;
    w.free_handle = static_cast<uint32_t>(w.handles[id].order);
    w.handles[id].timer = t;
    return id;
}

inline void release_handle(timer_wheel& w, uint32_t id)
{
    w.handles[id] = { nullptr, w.free_handle };
    w.free_handle = id;
}

inline bool cancelled(const timer_wheel& w, const timer_entry& e)
{
    return w.handles[e.id].timer == nullptr;
}

// Chunks are numbered, so growing their array moves no bucket.
uint32_t take_chunk(timer_wheel& w)
{
    if (w.free_chunk == NONE) {
        uint32_t old = w.chunk_capacity;
        uint32_t capacity = old == 0 ? MIN_CHUNKS : old * 2;
        auto* grown = static_cast<timer_chunk*>(allocate(sizeof(timer_chunk) * capacity, 64));
        if (old > 0)
            memcpy(grown, w.chunks, sizeof(timer_chunk) * old);
        for (uint32_t i = old; i < capacity; i++)
            grown[i].next = i + 1 < capacity ? i + 1 : NONE;
        free(w.chunks);
        w.chunks = grown;
        w.chunk_capacity = capacity;
        w.free_chunk = old;
    }
    uint32_t c = w.free_chunk;
    w.free_chunk = w.chunks[c].next;
    return c;
}

inline void give_chunk(timer_wheel& w, uint32_t c)
{
    w.chunks[c].next = w.free_chunk;
    w.free_chunk = c;
}

void bucket_add(timer_wheel& w, int level, uint32_t b, const timer_entry& e)
{
    uint32_t c = w.bucket[level][b];
    if (c == NONE || w.chunks[c].count == timer_chunk::ENTRIES) {
        uint32_t fresh = take_chunk(w);
        w.chunks[fresh].next = c;
        w.chunks[fresh].count = 0;
        w.bucket[level][b] = fresh;
        w.filled[level] |= 1ULL << b;
        w.filled_levels |= 1U << level;
        c = fresh;
    }
    timer_chunk& k = w.chunks[c];
    k.items[k.count++] = e;
}

// Takes bucket b of the level off the wheel; returns its chain.
uint32_t bucket_take(timer_wheel& w, int level, uint32_t b)
{
    uint32_t c = w.bucket[level][b];
    w.bucket[level][b] = NONE;
    w.filled[level] &= ~(1ULL << b);
    if (w.filled[level] == 0)
        w.filled_levels &= ~(1U << level);
    return c;
}

// Files e into the heap (returning its slot) when its tick has come, else
// into the wheel (returning NONE).
uint32_t heap_push(timer_wheel& w, const timer_entry& e)
{
    if (ROOT + w.count >= w.capacity)
        resize_slots(w, w.capacity == 0 ? MIN_CAPACITY : w.capacity * 2);
    w.count++;
    return sift_up(w, ROOT + w.count - 1, e);
}

// Files e of tick t, after the current one, on the wheel.
inline void file_later(timer_wheel& w, const timer_entry& e, uint64_t t)
{
    int level = (63 - __builtin_clzll(t ^ w.tick)) / LEVEL_BITS;
    bucket_add(w, level, static_cast<uint32_t>(t >> (level * LEVEL_BITS)) & BUCKET_MASK, e);
}

uint32_t place(timer_wheel& w, const timer_entry& e)
{
    uint64_t t = tick_of(e.first);
    if (t <= w.tick) {
        // Its handle is read when it fires, soon.
        __builtin_prefetch(&w.handles[e.id]);
        return heap_push(w, e);
    }
    file_later(w, e, t);
    return NONE;
}

// Makes the earlier tick t current, so timers armed before the current
// tick do not pile up in the heap (the current tick runs ahead of the
// clock when the first timer is far off): the heap's entries after t go to
// the wheel. The wheel's entries stay where they are: every one of them
// lies after the start of its bucket reckoned from t, so an advance still
// reaches the first of them first, and files each anew from there.
void rewind(timer_wheel& w, uint64_t t)
{
    w.tick = t;
    uint32_t kept = ROOT;
    const uint32_t end = ROOT + w.count;
    for (uint32_t i = ROOT; i < end; i++) {
        timer_entry e = w.slots[i];
        uint64_t et = tick_of(e.first);
        if (et <= t)
            w.slots[kept++] = e;
        else
            file_later(w, e, et);
    }
    w.count = kept - ROOT;
    if (w.count > 1) {
        for (uint32_t i = parent_of(ROOT + w.count - 1) + 1; i-- > ROOT;)
            sift_down(w, i, w.slots[i]);
    }
    w.rewind_above = 2 * w.count + REWIND_MARGIN;
}

// The heap is empty and the wheel is not: the first filled bucket of the
// lowest filled level holds the first timer. Its start, reckoned from the
// current tick, becomes the current tick, and its entries go a level down
// or, those of that tick, into the heap. (After a rewind a bucket's entries
// may lie later than its start; they are filed anew all the same.)
void advance(timer_wheel& w)
{
    int level = __builtin_ctz(w.filled_levels);
    uint32_t b = static_cast<uint32_t>(__builtin_ctzll(w.filled[level]));
    int shift = level * LEVEL_BITS;
    uint64_t below = (1ULL << (shift + LEVEL_BITS)) - 1;
    w.tick = (w.tick & ~below) | (static_cast<uint64_t>(b) << shift);
    uint32_t c = bucket_take(w, level, b);
    while (c != NONE) {
        // Copied out: filing may grow the chunk array.
        for (uint32_t i = 0; i < w.chunks[c].count; i++) {
            timer_entry e = w.chunks[c].items[i];
            place(w, e);
        }
        uint32_t next = w.chunks[c].next;
        give_chunk(w, c);
        c = next;
    }
    w.rewind_above = 2 * w.count + REWIND_MARGIN;
}

// Takes the heap's root off (its handle is the caller's to release).
void drop_root(timer_wheel& w)
{
    uint32_t last = ROOT + w.count - 1;
    w.count--;
    if (last != ROOT)
        sift_down(w, ROOT, w.slots[last]);
}

// After the heap lost its root, with timers still armed: cancelled roots
// go, and an empty heap takes the next bucket, until the root is a live
// timer.
void settle_front(timer_wheel& w)
{
    for (;;) {
        while (w.count > 0 && cancelled(w, w.slots[ROOT])) {
            release_handle(w, w.slots[ROOT].id);
            w.held--;
            drop_root(w);
        }
        if (w.count > 0)
            return;
        advance(w);
    }
}

// Every held entry is cancelled: all go.
void drop_everything(timer_wheel& w)
{
    for (uint32_t i = ROOT; i < ROOT + w.count; i++)
        release_handle(w, w.slots[i].id);
    w.count = 0;
    while (w.filled_levels != 0) {
        int level = __builtin_ctz(w.filled_levels);
        uint32_t b = static_cast<uint32_t>(__builtin_ctzll(w.filled[level]));
        for (uint32_t c = bucket_take(w, level, b); c != NONE;) {
            for (uint32_t i = 0; i < w.chunks[c].count; i++)
                release_handle(w, w.chunks[c].items[i].id);
            uint32_t next = w.chunks[c].next;
            give_chunk(w, c);
            c = next;
        }
    }
    w.held = 0;
    if (w.chunk_capacity > MIN_CHUNKS) {
        // An empty queue gives its chunks back.
        free(w.chunks);
        w.chunks = nullptr;
        w.chunk_capacity = 0;
        w.free_chunk = NONE;
    }
}

// Cancelled entries passed half the live ones: one pass drops them all. The
// heap's root is live and stays the least, so the front stays as it was.
void drop_cancelled(timer_wheel& w)
{
    uint32_t kept = ROOT;
    const uint32_t end = ROOT + w.count;
    for (uint32_t i = ROOT; i < end; i++) {
        if (cancelled(w, w.slots[i]))
            release_handle(w, w.slots[i].id);
        else
            w.slots[kept++] = w.slots[i];
    }
    w.count = kept - ROOT;
    if (w.count > 1) {
        for (uint32_t i = parent_of(ROOT + w.count - 1) + 1; i-- > ROOT;)
            sift_down(w, i, w.slots[i]);
    }
    for (int level = 0; level < LEVELS; level++) {
        uint64_t buckets = w.filled[level];
        while (buckets != 0) {
            uint32_t b = static_cast<uint32_t>(__builtin_ctzll(buckets));
            buckets &= buckets - 1;
            for (uint32_t c = bucket_take(w, level, b); c != NONE;) {
                for (uint32_t i = 0; i < w.chunks[c].count; i++) {
                    if (i + 8 < w.chunks[c].count)
                        __builtin_prefetch(&w.handles[w.chunks[c].items[i + 8].id]);
                    timer_entry e = w.chunks[c].items[i];
                    if (cancelled(w, e))
                        release_handle(w, e.id);
                    else
                        bucket_add(w, level, b, e);
                }
                uint32_t next = w.chunks[c].next;
                give_chunk(w, c);
                c = next;
            }
        }
    }
    w.held = w.live;
    maybe_shrink(w);
}

// Files a new entry; true when it is the first.
bool wheel_add(timer_wheel& w, const timer_entry& e)
{
    uint64_t t = tick_of(e.first);
    if (w.held == 0) {
        w.tick = t; // nothing held: the current tick may jump
        w.rewind_above = REWIND_MARGIN;
    } else if (t < w.tick && w.count >= w.rewind_above)
        rewind(w, t);
    w.live++;
    w.held++;
    return place(w, e) == ROOT;
}

// Removes the entry of the handle at once when it is the last one filed in
// its bucket or the heap's last slot, as that of a timer cancelled soon
// after it was armed is; false when it lies elsewhere.
bool remove_if_last(timer_wheel& w, uint32_t id, int64_t deadline)
{
    uint64_t t = tick_of(deadline);
    if (t <= w.tick) {
        uint32_t last = ROOT + w.count - 1;
        if (w.count < 2 || w.slots[last].id != id)
            return false;
        w.count--;
        return true;
    }
    int level = (63 - __builtin_clzll(t ^ w.tick)) / LEVEL_BITS;
    uint32_t b = static_cast<uint32_t>(t >> (level * LEVEL_BITS)) & BUCKET_MASK;
    uint32_t c = w.bucket[level][b];
    if (c == NONE)
        return false;
    timer_chunk& k = w.chunks[c];
    if (k.count == 0 || k.items[k.count - 1].id != id)
        return false;
    if (--k.count == 0) {
        uint32_t next = k.next;
        give_chunk(w, c);
        w.bucket[level][b] = next;
        if (next == NONE) {
            w.filled[level] &= ~(1ULL << b);
            if (w.filled[level] == 0)
                w.filled_levels &= ~(1U << level);
        }
    }
    return true;
}

// The entry of a cancelled timer stays where it is (unless it was the
// last filed) and is dropped when it surfaces at the heap's root, or with
// the others once they pass half the live ones: a cancel or a move touches
// no other entry.
void wheel_cancel(timer_wheel& w, uint32_t id, int64_t deadline)
{
    w.live--;
    if (remove_if_last(w, id, deadline)) {
        release_handle(w, id);
        w.held--;
        if (w.live == 0 && w.held > 0)
            drop_everything(w);
        maybe_shrink(w);
        return;
    }
    w.handles[id].timer = nullptr;
    if (w.live == 0)
        drop_everything(w);
    else if (w.slots[ROOT].id == id)
        settle_front(w);
    else if (w.held - w.live > w.live / 2 + DEAD_MARGIN)
        drop_cancelled(w);
    maybe_shrink(w);
}

// Takes the first entry off; returns its timer.
timeout* wheel_pop(timer_wheel& w)
{
    uint32_t id = w.slots[ROOT].id;
    timeout* t = w.handles[id].timer;
    release_handle(w, id);
    w.live--;
    w.held--;
    drop_root(w);
    if (w.live == 0) {
        if (w.held > 0)
            drop_everything(w);
    } else {
        settle_front(w);
    }
    maybe_shrink(w);
    return t;
}

uint32_t take_sequence()
{
    uint32_t sequence = next_sequence++;
    if (next_sequence == 0)
        next_sequence = 1; // 0 stands for an empty queue in wait_id
    return sequence;
}

// Empties t's callback as a disarm does. The packet reference is handed to
// released instead of being dropped here: dropping the last one destroys
// the packet, which may own t itself and whose timers lock again, so the
// caller releases it after the timer lock is gone.
void empty_callback(timeout& t, packet_ref& released)
{
    clear_field(t.callback.s1);
    clear_field(t.callback.s2);
    clear_field(t.callback.s3);
    released.packet = t.callback.packet.packet;
    t.callback.packet.packet = nullptr;
}

// Unlinks an armed timer from its queue.
void unlink_nolock(timeout& t)
{
    if (t.queue != nullptr) {
        wheel_cancel(t.queue->entries, t.position.id, t.position.first);
        t.queue = nullptr;
    }
}

void detach_nolock(timeout& t, packet_ref& released)
{
    unlink_nolock(t);
    empty_callback(t, released);
}

// Arms t (armed or not, its callback already emptied) at deadline: a
// disarm and an insert, so a new sequence number and the last place among
// equal deadlines.
void arm_nolock(timeout& t, timer_queue& queue, int64_t deadline)
{
    unlink_nolock(t);
    insert(queue, deadline, { &t, take_sequence() });
    t.queue = &queue;
}

} // namespace

timer_wheel::timer_wheel()
{
    for (auto& level : bucket) {
        for (uint32_t& b : level)
            b = NONE;
    }
}

timer_wheel::~timer_wheel()
{
    free(slots);
    free(handles);
    free(chunks);
}

void timeout_copy(timeout& t, const timeout& source)
{
    t.queue = nullptr;
    timeout_objects.fetch_add(1, std::memory_order_relaxed);
    timer_hold lock("timeout", 1);
    if (source.queue != nullptr)
        timer_enqueue(t, *source.queue, source.position.first, source.callback);
}

timeout& timeout_assign(timeout& t, const timeout& source)
{
    if (&t == &source)
        return t;
    packet_ref released;
    timer_hold lock("operator=", 1);
    detach_nolock(t, released);
    if (source.queue != nullptr)
        timer_enqueue(t, *source.queue, source.position.first, source.callback);
    return t;
}

static void arm_at(timeout& t, timer_queue& queue, int64_t deadline, const callback_argument& cb,
                   bool relative)
{
    packet_ref released;
    timer_hold lock("callback", relative ? 1 : 2);
    int64_t at = relative ? queue.clock() + (deadline > 0 ? deadline : 0) : deadline;
    if (&cb == &t.callback) {
        // Re-arming with the timer's own callback: keep it past the disarm,
        // which empties it.
        callback_argument own(cb);
        empty_callback(t, released);
        arm_nolock(t, queue, at);
        t.callback = own;
        return;
    }
    empty_callback(t, released);
    arm_nolock(t, queue, at);
    t.callback = cb;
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
    timer_hold lock("clear", 1);
    detach_nolock(t, released);
}

void clear_nolock(timeout& t)
{
    mutex_must_own(timer_mutex, "clear_nolock", 1);
    unlink_nolock(t);
    callback_argument_clear(t.callback);
}

int64_t timer_remaining_seconds_at(const timeout& t, int64_t now_ns)
{
    timer_hold lock("timer_remaining_seconds", 1);
    if (t.queue == nullptr)
        return 0;
    return (ns_diff_ms(t.position.first, now_ns) + 500) / 1000;
}

int64_t timer_remaining_seconds(const timeout& t)
{
    timer_hold lock("timer_remaining_seconds", 2);
    if (t.queue == nullptr)
        return 0;
    return timer_remaining_seconds_at(t, t.queue->clock());
}

// --- queues ------------------------------------------------------------------------------

void insert(timer_queue& queue, int64_t deadline_ns, std::pair<timeout*, uint32_t> entry)
{
    timer_must_own("insert", 1);
    timer_wheel& w = queue.entries;
    timeout& t = *entry.first;
    uint32_t id = take_handle(w, &t);
    w.handles[id].order = next_order++;
    t.position.first = deadline_ns;
    t.position.id = id;
    if (wheel_add(w, { deadline_ns, id, entry.second }))
        trigger_wakeup_nolock(queue);
}

void timer_enqueue(timeout& t, timer_queue& queue, int64_t deadline_ns, const callback_argument& cb)
{
    timer_must_own("timer_enqueue", 1);
    insert(queue, deadline_ns, { &t, take_sequence() });
    t.queue = &queue;
    t.callback = cb;
}

int delay(timer_queue& queue, int64_t& now, uint32_t& sequence)
{
    timer_hold lock("delay", 1);
    now = queue.clock();
    if (queue.entries.empty())
        return -1;
    const timer_entry& first = *queue.entries.begin();
    sequence = first.sequence;
    // Clamped before the narrowing: a deadline weeks away must not wrap
    // into a negative wait or a wait of -1 (49.7 days).
    int64_t ms = ns_diff_ms(first.first, now);
    if (ms < 0)
        return 0;
    if (ms > INT_MAX)
        return INT_MAX;
    return static_cast<int>(ms);
}

uint32_t wait_id(timer_queue& queue)
{
    timer_hold lock("wait_id", 1);
    if (queue.entries.empty())
        return 0;
    return queue.entries.begin()->sequence;
}

// Disarms the first timer and moves its call into call; false for an
// empty queue.
static bool take_first(timer_queue& queue, callback_argument& call)
{
    timer_hold lock("next", 1);
    if (queue.entries.empty())
        return false;
    timeout* t = wheel_pop(queue.entries);
    t->queue = nullptr;
    // The call is moved out of the timer rather than copied and emptied:
    // the same result (the timer is left empty, the local holds the
    // strings and the packet) without touching a string ring or a count.
    call.kind = t->callback.kind;
    call.function = t->callback.function;
    call.n = t->callback.n;
    move_field(call.s1, t->callback.s1);
    move_field(call.s2, t->callback.s2);
    move_field(call.s3, t->callback.s3);
    call.packet.packet = t->callback.packet.packet;
    t->callback.packet.packet = nullptr;
    lock.release_as(2);
    return true;
}

void next(timer_queue& queue)
{
    callback_argument call;
    if (take_first(queue, call))
        callback_argument_call(call);
}

void register_wakeup(timer_queue& queue, int* event_id)
{
    timer_hold lock("register_wakeup", 1);
    queue.wakeup_event = event_id;
}

void unregister_wakeup(timer_queue& queue)
{
    timer_hold lock("register_wakeup", 2);
    queue.wakeup_event = nullptr;
}

void trigger_wakeup_nolock(timer_queue& queue)
{
    timer_must_own("trigger_wakeup_nolock", 1);
    if (queue.wakeup_event != nullptr)
        event_signal(*queue.wakeup_event);
}

int timer_queue_size(timer_queue& queue)
{
    timer_hold lock("timer_queue_size", 1);
    return static_cast<int>(queue.entries.size());
}

// --- the queue runner -----------------------------------------------------------------------

void run_timer_round(timer_runner& r)
{
    timer_queue& queue = *r.queue;
    if (r.before_round != nullptr)
        r.before_round(r);
    uint32_t sequence = 0;
    int wait_ms;
    bool may_fire = true;
    {
        timer_hold lock(r.site, r.number);
        wait_ms = delay(queue, r.wait_start, sequence);
        if (wait_ms != 0 && r.wait_limit_ms != 0 &&
            static_cast<uint32_t>(wait_ms) > r.wait_limit_ms) {
            wait_ms = static_cast<int>(r.wait_cut_ms);
            may_fire = false;
        }
        if (wait_ms != 0 && r.sleeps_on_event)
            register_wakeup(queue, r.event_id);
    }
    int result = 1;
    if (wait_ms != 0) {
        mutex_unlock(*r.side_lock, r.site, r.number + 1);
        if (r.sleep != nullptr)
            result = r.sleep(r, static_cast<uint32_t>(wait_ms));
        else
            result = (r.wait != nullptr ? r.wait : event_wait_timeout)(
                *r.event_id, static_cast<uint32_t>(wait_ms));
        mutex_lock(*r.side_lock, r.site, r.number + 2);
        if (r.sleeps_on_event)
            unregister_wakeup(queue);
    }
    if (r.after_wait != nullptr && !r.after_wait(r, wait_ms, result))
        return;
    if (!may_fire || (wait_ms != 0 && result != 1) || wait_id(queue) != sequence)
        return;
    if (r.fire != nullptr)
        r.fire(r);
    else
        next(queue);
}

void run_timer_queue(timer_queue& queue, int& event_id, trace_mutex& side_lock, const char* site,
                     int (*wait)(int& event_id, uint32_t ms))
{
    timer_runner r;
    r.queue = &queue;
    r.event_id = &event_id;
    r.side_lock = &side_lock;
    r.site = site;
    r.wait = wait;
    run_timer_round(r);
}

void run_timer_queue(timer_queue& queue, int& event_id, trace_mutex& side_lock, const char* site)
{
    run_timer_queue(queue, event_id, side_lock, site, nullptr);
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
