// The pooled allocator. Memory comes from malloc in refills per size class
// and class blocks never go back to the system.
//
// Every thread keeps a free list per class (a cache). A thread takes blocks
// from its cache and returns them there; only when its cache is empty does
// it take a batch (the class's refill count) from the shared class list,
// and only when that is empty does the pool refill the class from the
// system. A cache that grows past twice its batch gives a batch back. With
// one thread the counters, the statistics text and the order in which
// blocks are handed out are those of a single shared free list.
//
// Built with TELSRVD_POOL_MALLOC every block is its own malloc, so that
// AddressSanitizer sees each one, and operator new stays the system's.
#include "core/pool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/str.h"
#include "runtime/trace_mutex.h"

namespace {

struct size_class {
    int32_t payload;
    int32_t refill;
    cstring* free_list;  // shared free blocks
    cstring* all_blocks; // every block ever created, for the dump
    int32_t created;
};

size_class classes[POOL_CLASS_COUNT] = {
    { 32, 128, nullptr, nullptr, 0 },       { 96, 64, nullptr, nullptr, 0 },
    { 224, 32, nullptr, nullptr, 0 },       { 480, 16, nullptr, nullptr, 0 },
    { 992, 8, nullptr, nullptr, 0 },        { 2016, 4, nullptr, nullptr, 0 },
    { 4064, 2, nullptr, nullptr, 0 },       { 8160, 1, nullptr, nullptr, 0 },
    { 16352, 1, nullptr, nullptr, 0 },      { 32736, 1, nullptr, nullptr, 0 },
    { 65504, 1, nullptr, nullptr, 0 },      { 131040, 1, nullptr, nullptr, 0 },
    { 262112, 1, nullptr, nullptr, 0 },     { 524256, 1, nullptr, nullptr, 0 },
    { 1048544, 1, nullptr, nullptr, 0 },    { 2097120, 1, nullptr, nullptr, 0 },
    { 4194272, 1, nullptr, nullptr, 0 },    { 8388576, 1, nullptr, nullptr, 0 },
    { 16777184, 1, nullptr, nullptr, 0 },   { 33554400, 1, nullptr, nullptr, 0 },
    { 67108832, 1, nullptr, nullptr, 0 },
};

std::atomic<uint64_t> sys_bytes_taken{ 0 };
std::atomic<uint64_t> sys_bytes_returned{ 0 };
std::atomic<uint64_t> payload_bytes{ 0 };
std::atomic<int32_t> large_block_count{ 0 };
std::atomic<int32_t> quick_dump_counter{ 0 };

// Kept alive past every static destructor: objects freed at exit still
// come through here.
union string_mutex_holder {
    trace_mutex m;
    constexpr string_mutex_holder() : m() {}
    ~string_mutex_holder() {}
};
string_mutex_holder string_mutex_storage;

[[noreturn]] void out_of_memory(uint64_t bytes)
{
    char line[96];
    int n = snprintf(line, sizeof line, "Pool: the system refused %llu bytes, aborting\n",
                     static_cast<unsigned long long>(bytes));
    if (n > 0 && write(2, line, static_cast<size_t>(n)) < 0) {
        // nothing more can be done
    }
    abort();
}

void* system_alloc(uint64_t bytes)
{
    void* p = malloc(bytes);
    if (p == nullptr)
        out_of_memory(bytes);
    sys_bytes_taken.fetch_add(bytes, std::memory_order_relaxed);
    return p;
}

void init_header(cstring* b, int32_t capacity, str* owner)
{
    b->all_next = nullptr;
    b->free_next = nullptr;
    b->owner = owner;
    b->capacity = capacity;
    b->flags.store(0, std::memory_order_relaxed);
    b->ring_lock.store(0, std::memory_order_relaxed);
    b->reserved = 0;
}

cstring* take_large(int64_t length, str* owner)
{
    int64_t raised = (length + POOL_LARGE_STEP - 1) / POOL_LARGE_STEP * POOL_LARGE_STEP;
    if (raised > INT32_MAX - POOL_LARGE_STEP)
        out_of_memory(static_cast<uint64_t>(length));
    large_block_count.fetch_add(1, std::memory_order_relaxed);
    payload_bytes.fetch_add(static_cast<uint64_t>(raised), std::memory_order_relaxed);
    auto* b = static_cast<cstring*>(system_alloc(static_cast<uint64_t>(raised) + 32));
    init_header(b, static_cast<int32_t>(raised), owner);
    return b;
}

void free_large(cstring* b)
{
    sys_bytes_returned.fetch_add(static_cast<uint64_t>(b->capacity) + 32,
                                 std::memory_order_relaxed);
    large_block_count.fetch_sub(1, std::memory_order_relaxed);
    free(b);
}

#ifndef TELSRVD_POOL_MALLOC

struct thread_cache {
    cstring* head[POOL_CLASS_COUNT];
    int32_t count[POOL_CLASS_COUNT];
    uint8_t state; // 0 new, 1 registered for the flush at thread end, 2 ended
};
// Trivially destructible, so reading it needs no initialisation guard.
thread_local thread_cache cache;

// A thread-specific key whose destructor gives the cache back when the
// thread ends (after the thread's C++ thread_local destructors, which may
// still free blocks into it).
void flush_cache();
pthread_key_t flush_key;
pthread_once_t flush_key_once = PTHREAD_ONCE_INIT;
void flush_at_thread_end(void*) { flush_cache(); }
void make_flush_key() { pthread_key_create(&flush_key, flush_at_thread_end); }

int batch_of(int k) { return classes[k].refill; }
int cache_limit(int k) { return k <= 10 ? 2 * classes[k].refill : 1; }

// Caller holds the string mutex. Cuts one system allocation into refill
// blocks in address order, each pushed on the front of both lists, so the
// last block of the piece is handed out first.
void refill_class(int k)
{
    size_class& c = classes[k];
    uint64_t block_bytes = static_cast<uint64_t>(c.payload) + 32;
    c.created += c.refill;
    payload_bytes.fetch_add(static_cast<uint64_t>(c.payload) * c.refill, std::memory_order_relaxed);
    char* piece = static_cast<char*>(system_alloc(block_bytes * c.refill));
    for (int i = 0; i < c.refill; i++) {
        auto* b = reinterpret_cast<cstring*>(piece + block_bytes * i);
        init_header(b, c.payload, nullptr);
        b->all_next = c.all_blocks;
        c.all_blocks = b;
        b->free_next = c.free_list;
        c.free_list = b;
    }
}

void register_cache()
{
    cache.state = 1;
    pthread_once(&flush_key_once, make_flush_key);
    pthread_setspecific(flush_key, &cache);
}

// Moves up to a batch of shared blocks, in list order, into the cache.
void fill_cache(int k)
{
    if (cache.state == 0)
        register_cache();
    str_lock("get_cstring_static", 2);
    size_class& c = classes[k];
    if (c.free_list == nullptr)
        refill_class(k);
    cstring* first = c.free_list;
    cstring* last = first;
    int n = 1;
    while (n < batch_of(k) && last->free_next != nullptr) {
        last = last->free_next;
        n++;
    }
    c.free_list = last->free_next;
    last->free_next = cache.head[k];
    cache.head[k] = first;
    cache.count[k] += n;
    str_unlock("get_cstring_static", 2);
}

// Gives n blocks from the front of the cache back to the shared list.
void drain_cache(int k, int n)
{
    cstring* first = cache.head[k];
    if (first == nullptr)
        return;
    cstring* last = first;
    int taken = 1;
    while (taken < n && last->free_next != nullptr) {
        last = last->free_next;
        taken++;
    }
    cache.head[k] = last->free_next;
    cache.count[k] -= taken;
    str_lock("release_cstring", 2);
    last->free_next = classes[k].free_list;
    classes[k].free_list = first;
    str_unlock("release_cstring", 2);
}

void flush_cache()
{
    for (int k = 0; k < POOL_CLASS_COUNT; k++)
        drain_cache(k, cache.count[k]);
    cache.state = 2;
}

cstring* take_class_block(int k, str* owner)
{
    cstring* b;
    if (cache.state == 2) {
        // The thread is ending: its cache is gone, use the shared list.
        str_lock("get_cstring_static", 3);
        if (classes[k].free_list == nullptr)
            refill_class(k);
        b = classes[k].free_list;
        classes[k].free_list = b->free_next;
        str_unlock("get_cstring_static", 3);
    } else {
        if (cache.head[k] == nullptr)
            fill_cache(k);
        b = cache.head[k];
        cache.head[k] = b->free_next;
        cache.count[k]--;
    }
    b->free_next = nullptr;
    b->owner = owner;
    b->capacity = classes[k].payload;
    b->flags.store(0, std::memory_order_relaxed);
    return b;
}

void give_class_block(int k, cstring* b)
{
    b->owner = nullptr;
    if (cache.state != 1) {
        if (cache.state == 0)
            register_cache();
    }
    if (cache.state == 2) {
        str_lock("release_cstring", 3);
        b->free_next = classes[k].free_list;
        classes[k].free_list = b;
        str_unlock("release_cstring", 3);
        return;
    }
    b->free_next = cache.head[k];
    cache.head[k] = b;
    if (++cache.count[k] > cache_limit(k))
        drain_cache(k, batch_of(k));
}

#else // TELSRVD_POOL_MALLOC

cstring* take_class_block(int k, str* owner)
{
    size_class& c = classes[k];
    str_lock("get_cstring_static", 2);
    c.created++;
    str_unlock("get_cstring_static", 2);
    payload_bytes.fetch_add(static_cast<uint64_t>(c.payload), std::memory_order_relaxed);
    auto* b = static_cast<cstring*>(system_alloc(static_cast<uint64_t>(c.payload) + 32));
    init_header(b, c.payload, owner);
    return b;
}

void give_class_block(int k, cstring* b)
{
    sys_bytes_returned.fetch_add(static_cast<uint64_t>(classes[k].payload) + 32,
                                 std::memory_order_relaxed);
    free(b);
}

#endif

cstring* header_of(const void* p)
{
    return reinterpret_cast<cstring*>(const_cast<char*>(static_cast<const char*>(p)) - 32);
}

} // namespace

trace_mutex& string_mutex = string_mutex_storage.m;

int size_class_of(int64_t n)
{
    if (n <= 32)
        return 0;
    if (n > POOL_LARGEST_PAYLOAD)
        return POOL_CLASS_COUNT;
    // Smallest k with 2^(k+6) - 32 >= n.
    uint64_t need = static_cast<uint64_t>(n) + 32;
    int bits = 64 - __builtin_clzll(need - 1); // ceil(log2(need))
    return bits - 6;
}

int size_class_payload(int k)
{
    if (k < 0 || k >= POOL_CLASS_COUNT)
        return 0;
    return classes[k].payload;
}

cstring* get_cstring_static(int64_t length, str* owner)
{
    int k = size_class_of(length);
    if (k == POOL_CLASS_COUNT)
        return take_large(length, owner);
    return take_class_block(k, owner);
}

cstring* block_for_str(str* owner, int64_t length) { return get_cstring_static(length, owner); }

void release_cstring(cstring* block)
{
    int k = size_class_of(block->capacity);
    if (k == POOL_CLASS_COUNT) {
        free_large(block);
        return;
    }
    give_class_block(k, block);
}

void* pool_malloc(size_t size)
{
    if (size == 0)
        return nullptr;
    if (size > static_cast<size_t>(INT32_MAX - 2 * POOL_LARGE_STEP))
        return nullptr;
    cstring* b = get_cstring_static(static_cast<int64_t>(size), nullptr);
    b->flags.store(CSTRING_PINNED | CSTRING_OBJECT, std::memory_order_relaxed);
    return cstring_payload(b);
}

void pool_free(void* p)
{
    if (p == nullptr)
        return;
    release_cstring(header_of(p));
}

void* pool_realloc(void* p, size_t size)
{
    if (p == nullptr)
        return pool_malloc(size);
    if (size == 0) {
        pool_free(p);
        return nullptr;
    }
    cstring* b = header_of(p);
    int k = size_class_of(b->capacity);
    if (k < POOL_CLASS_COUNT && size <= static_cast<size_t>(POOL_LARGEST_PAYLOAD) &&
        size_class_of(static_cast<int64_t>(size)) == k) {
        b->capacity = static_cast<int32_t>(size);
        return p;
    }
    void* q = pool_malloc(size);
    if (q == nullptr)
        return nullptr;
    size_t keep = static_cast<size_t>(b->capacity) < size ? static_cast<size_t>(b->capacity) : size;
    memcpy(q, p, keep);
    pool_free(p);
    return q;
}

size_t pool_block_size(const void* p)
{
    if (p == nullptr)
        return 0;
    return static_cast<size_t>(header_of(p)->capacity);
}

void str_lock(const char* site, int number) { mutex_lock(string_mutex, site, number); }
void str_unlock(const char* site, int number) { mutex_unlock(string_mutex, site, number); }
void str_must_own(const char* site, int number) { mutex_must_own(string_mutex, site, number); }
void str_mutex_set_option(int mode) { mutex_set_debug(string_mutex, mode); }

uint64_t pool_sys_bytes_taken() { return sys_bytes_taken.load(std::memory_order_relaxed); }
uint64_t pool_sys_bytes_returned() { return sys_bytes_returned.load(std::memory_order_relaxed); }
uint64_t pool_payload_bytes() { return payload_bytes.load(std::memory_order_relaxed); }
int32_t pool_large_block_count() { return large_block_count.load(std::memory_order_relaxed); }

// Written with snprintf into a fixed buffer: the text is short and this way
// the statistics never need the pool they describe.
static int meminfo_text(char* buf, size_t size)
{
    str_lock("get_meminfo", 1);
    int64_t total = 0;
    for (auto& c : classes)
        total += static_cast<int64_t>(c.payload) * c.created;
    size_t n = static_cast<size_t>(snprintf(buf, size, "%lld:", static_cast<long long>(total)));
    for (auto& c : classes)
        n += static_cast<size_t>(snprintf(buf + n, size - n, " %d/%d", c.payload, c.created));
    n += static_cast<size_t>(snprintf(buf + n, size - n, " %d", pool_large_block_count()));
    str_unlock("get_meminfo", 1);
    return static_cast<int>(n);
}

str str_get_meminfo()
{
    char buf[1024];
    int n = meminfo_text(buf, sizeof buf);
    return str_from_bytes(buf, n);
}

void get_buffer_count(int size_class, int64_t& size, int64_t& count)
{
    if (size_class < 0)
        size_class = 0;
    if (size_class >= POOL_CLASS_COUNT)
        size_class = POOL_CLASS_COUNT - 1;
    str_lock("get_buffer_count", 1);
    size = classes[size_class].payload + 96;
    count = classes[size_class].created;
    str_unlock("get_buffer_count", 1);
}

void get_other_count(int64_t& count) { count = pool_large_block_count(); }

// Dumps hold debugging views of user data: private files in a private folder.
static bool write_private_file(const char* name, const void* data, size_t length)
{
    mkdir("dump", 0700);
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t w = write(fd, p, length);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        p += w;
        length -= static_cast<size_t>(w);
    }
    close(fd);
    return length == 0;
}

void quick_dump()
{
    char text[1024];
    int n = meminfo_text(text, sizeof text);
    char name[64];
    snprintf(name, sizeof name, "dump/quickinfo_%d.txt", quick_dump_counter.fetch_add(1) + 1);
    write_private_file(name, text, static_cast<size_t>(n));
}

static inline void lock_ring(cstring* b)
{
    while (b->ring_lock.exchange(1, std::memory_order_acquire) != 0) {
        while (b->ring_lock.load(std::memory_order_relaxed) != 0)
            __builtin_ia32_pause();
    }
}

void dump_everything()
{
    char text[1024];
    int n = meminfo_text(text, sizeof text);
    write_private_file("dump/info.txt", text, static_cast<size_t>(n));
    str_lock("dump_everything", 1);
    for (auto& c : classes) {
        for (cstring* b = c.all_blocks; b != nullptr; b = b->all_next) {
            lock_ring(b);
            str* owner = __atomic_load_n(&b->owner, __ATOMIC_ACQUIRE);
            if (owner == nullptr) {
                b->ring_lock.store(0, std::memory_order_release);
                continue;
            }
            int count = 0;
            int lo = INT32_MAX, hi = 0;
            str* s = owner;
            do {
                int st = __atomic_load_n(&s->start, __ATOMIC_RELAXED);
                int en = __atomic_load_n(&s->end, __ATOMIC_RELAXED);
                lo = st < lo ? st : lo;
                hi = en > hi ? en : hi;
                count++;
                s = s->next;
            } while (s != owner && count < 1000000);
            if (lo < 0)
                lo = 0;
            if (hi > b->capacity)
                hi = b->capacity;
            // Only the span the strings use: the rest may hold an earlier owner's bytes.
            char* copy = nullptr;
            size_t span = hi > lo ? static_cast<size_t>(hi - lo) : 0;
            if (span > 0) {
                copy = static_cast<char*>(malloc(span));
                if (copy != nullptr)
                    memcpy(copy, cstring_payload(b) + lo, span);
            }
            b->ring_lock.store(0, std::memory_order_release);
            char name[96];
            snprintf(name, sizeof name, "dump/s%p-%02d-%03d-%03d.bin", static_cast<void*>(b), count,
                     lo, hi);
            write_private_file(name, copy, copy != nullptr ? span : 0);
            free(copy);
        }
    }
    str_unlock("dump_everything", 1);
}

#ifndef TELSRVD_POOL_MALLOC

// Every object allocation goes through the pool. A zero-byte request still
// gets a unique block, as the language requires.
static void* new_block(size_t size)
{
    void* p = pool_malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        out_of_memory(size);
    return p;
}

void* operator new(size_t size) { return new_block(size); }
void* operator new[](size_t size) { return new_block(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return new_block(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return new_block(size); }
void operator delete(void* p) noexcept { pool_free(p); }
void operator delete[](void* p) noexcept { pool_free(p); }
void operator delete(void* p, size_t) noexcept { pool_free(p); }
void operator delete[](void* p, size_t) noexcept { pool_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { pool_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { pool_free(p); }

// Over-aligned objects are rare; they keep to the system allocator, paired
// with their own delete.
static void* new_aligned(size_t size, std::align_val_t align)
{
    size_t a = static_cast<size_t>(align);
    size_t rounded = (size + a - 1) / a * a;
    void* p = aligned_alloc(a, rounded == 0 ? a : rounded);
    if (p == nullptr)
        out_of_memory(size);
    return p;
}
void* operator new(size_t size, std::align_val_t a) { return new_aligned(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return new_aligned(size, a); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }

#endif
