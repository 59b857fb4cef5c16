// The pooled allocator: every text block and every operator-new object
// comes from 21 size classes whose blocks are reused, never given back.
//
// Built twice: the real pool, and a form that gives every block its own
// malloc so AddressSanitizer sees each one. Sanitizer builds link the
// second; a test named pool_test or pool_*_test always links the real pool.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

struct str;

// Block header; the payload follows it directly. Exactly 32 bytes.
struct cstring {
    cstring* all_next;  // next block ever created for this class; null for large blocks
    cstring* free_next; // next free block while the block is free
    str* owner;         // one member of the ring of sharers; null when free or an object
    int32_t capacity;   // payload bytes (a same-class realloc records its size here)
    std::atomic<uint16_t> flags;   // CSTRING_PINNED, CSTRING_OBJECT
    std::atomic<uint8_t> ring_lock; // guards owner and the ring of sharers
    uint8_t reserved;
};
static_assert(sizeof(cstring) == 32, "block header must be 32 bytes");

enum {
    CSTRING_PINNED = 1, // a raw pointer was handed out: never move the bytes
    CSTRING_OBJECT = 4, // an operator-new block; carries 5 with the pinned bit
};

constexpr int POOL_CLASS_COUNT = 21;
constexpr int POOL_LARGEST_PAYLOAD = 67108832;
constexpr int POOL_LARGE_STEP = 32768;

inline char* cstring_payload(cstring* b) { return reinterpret_cast<char*>(b + 1); }

// Class 0..20 holding n payload bytes (n <= 0 gives 0), or 21 for a large block.
int size_class_of(int64_t n);
// Payload bytes of class k (0..20).
int size_class_payload(int k);

// A block with capacity >= length and the given owner, flags 0.
// Never returns null: when the system refuses memory the process aborts.
cstring* get_cstring_static(int64_t length, str* owner);
cstring* block_for_str(str* owner, int64_t length);
// Returns a class block to its class, or frees a large block.
void release_cstring(cstring* block);

// C-style allocation through the pool. pool_malloc(0) is null.
void* pool_malloc(size_t size);
void pool_free(void* p);
void* pool_realloc(void* p, size_t size);
// Recorded capacity of the block behind p, 0 for null.
size_t pool_block_size(const void* p);

// The string mutex. The hot paths do not need it (each block guards its
// own ring and each thread keeps a cache per class); it guards the shared
// class lists, the statistics and the dumps.
void str_lock(const char* site, int number);
void str_unlock(const char* site, int number);
void str_must_own(const char* site, int number);
void str_mutex_set_option(int mode);

// Counters. Bytes taken from and returned to the system, payload bytes
// created, large blocks held.
uint64_t pool_sys_bytes_taken();
uint64_t pool_sys_bytes_returned();
uint64_t pool_payload_bytes();
int32_t pool_large_block_count();

struct str;
// "total: payload/created ... large" over the 21 classes.
str str_get_meminfo();
void get_buffer_count(int size_class, int64_t& size, int64_t& count);
void get_other_count(int64_t& count);
// Write the statistics (and, for dump_everything, every owned block's used
// span) into "dump/" below the working directory.
void quick_dump();
void dump_everything();

struct trace_mutex;
// Built before any constructor runs and never destroyed, so allocations in
// static initialisers and destructors can use it.
extern trace_mutex& string_mutex;
