// The string type: rings of sharers over pooled blocks.
//
// Locking: each block's ring_lock guards its ring (the next/prev links of
// every member) and its owner field. A str object belongs to one thread, so
// its own block, start and end are read without a lock. The bytes of a
// block shared by two or more strings never change, so they are read
// without a lock too. Whether a string is alone is read with an acquire
// load of its next link, which a leaving sharer writes with release.
//
// A string that leaves a ring never moves the remaining sharers into a
// smaller block: other threads may be reading them. compress() only moves
// the caller's own string.
#include "core/str.h"

#include <cstdlib>

#include "core/byte_copy.h"
#include "core/pool.h"

static_assert(sizeof(cstring) == 32, "str_peek assumes a 32-byte block header");

static const char zero_byte = 0;
// Handed out for writes into an empty string without block: nothing may be
// written there, but a stray write must not land on the constant above.
static thread_local char scratch_byte;

// --- ring primitives --------------------------------------------------------

static inline void lock_ring(cstring* b)
{
    while (b->ring_lock.exchange(1, std::memory_order_acquire) != 0) {
        while (b->ring_lock.load(std::memory_order_relaxed) != 0)
            __builtin_ia32_pause();
    }
}

static inline void unlock_ring(cstring* b) { b->ring_lock.store(0, std::memory_order_release); }

static inline bool is_alone(const str& s)
{
    return __atomic_load_n(&s.next, __ATOMIC_ACQUIRE) == &s;
}

static inline void set_link(str*& field, str* value) { __atomic_store_n(&field, value, __ATOMIC_RELEASE); }

static inline void set_owner(cstring* b, str* owner) { __atomic_store_n(&b->owner, owner, __ATOMIC_RELEASE); }

static inline char* payload(const str& s) { return cstring_payload(s.block); }

// s has a block. Afterwards s is empty, without block, alone.
static void leave_block(str& s)
{
    cstring* b = s.block;
    lock_ring(b);
    if (s.next == &s) {
        set_owner(b, nullptr);
        unlock_ring(b);
        release_cstring(b);
    } else {
        str* next = s.next;
        str* prev = s.prev;
        set_link(prev->next, next);
        set_link(next->prev, prev);
        set_owner(b, next);
        unlock_ring(b);
        s.next = &s;
        s.prev = &s;
    }
    s.block = nullptr;
    s.start = 0;
    s.end = 0;
}

// s is alone without block; other has a block. s joins right after other.
static void join_after(str& s, const str& other)
{
    str& o = const_cast<str&>(other);
    cstring* b = o.block;
    lock_ring(b);
    s.block = b;
    s.start = o.start;
    s.end = o.end;
    s.prev = &o;
    s.next = o.next;
    set_link(o.next->prev, &s);
    set_link(o.next, &s);
    unlock_ring(b);
}

// s is alone without block: gives it a fresh block of at least length bytes.
static void take_block(str& s, int64_t length)
{
    cstring* b = get_cstring_static(length, nullptr);
    s.block = b;
    set_owner(b, &s);
}

// --- construction -----------------------------------------------------------

// dst is alone without block; it takes src's place in src's ring.
static void take_place(str& dst, str& src)
{
    cstring* b = src.block;
    if (b == nullptr)
        return;
    lock_ring(b);
    if (src.next != &src) {
        dst.next = src.next;
        dst.prev = src.prev;
        set_link(src.prev->next, &dst);
        set_link(src.next->prev, &dst);
    }
    if (b->owner == &src)
        set_owner(b, &dst);
    dst.block = b;
    dst.start = src.start;
    dst.end = src.end;
    unlock_ring(b);
    src.block = nullptr;
    src.next = &src;
    src.prev = &src;
    src.start = 0;
    src.end = 0;
}

str::str(str&& other) noexcept : str() { take_place(*this, other); }

str& str::operator=(const str& other)
{
    if (block == other.block) {
        start = other.start;
        end = other.end;
        return *this;
    }
    if (block != nullptr)
        leave_block(*this);
    if (other.block != nullptr)
        join_after(*this, other);
    return *this;
}

str& str::operator=(str&& other) noexcept
{
    if (this == &other)
        return *this;
    if (block != nullptr && block == other.block) {
        start = other.start;
        end = other.end;
        leave_block(other);
        return *this;
    }
    if (block != nullptr)
        leave_block(*this);
    take_place(*this, other);
    return *this;
}

str str_copy(const str& other) { return str(other); }

str construct(const void* p, int64_t length)
{
    str s;
    if (length <= 0)
        return s;
    take_block(s, length);
    s.end = static_cast<int32_t>(length);
    if (p != nullptr)
        memcpy(payload(s), p, static_cast<size_t>(length));
    return s;
}

str str_from_bytes(const void* p, int64_t length) { return construct(p, length); }

str str_from_cstr(const char* text)
{
    if (text == nullptr)
        return str();
    return construct(text, static_cast<int64_t>(strlen(text)));
}

str str_fill_byte(uint8_t b, int count)
{
    str s = construct(nullptr, count);
    if (count > 0)
        memset(payload(s), b, static_cast<size_t>(count));
    return s;
}

str str_fill_char(char c, int count) { return str_fill_byte(static_cast<uint8_t>(c), count); }

str str_from_2chars(char a, char b)
{
    const char t[2] = { a, b };
    return construct(t, 2);
}

str str_from_3chars(char a, char b, char c)
{
    const char t[3] = { a, b, c };
    return construct(t, 3);
}

str str_from_4chars(char a, char b, char c, char d)
{
    const char t[4] = { a, b, c, d };
    return construct(t, 4);
}

void cleanup(str& s)
{
    if (s.block != nullptr)
        leave_block(s);
}

void cleanup_nolock(str& s) { cleanup(s); }
void str_clear(str& s) { cleanup(s); }

void string_assign_cstr(str& s, const char* text) { s = str_from_cstr(text); }

void linkto(str& s, const str& other)
{
    if (other.block == nullptr)
        return;
    if (s.block == nullptr) {
        join_after(s, other); // the copy constructor's case
        return;
    }
    s = other;
}

void linkto_nolock(str& s, const str& other) { linkto(s, other); }

int count_references_span(const str& s, int& lowest_start, int& highest_end)
{
    lowest_start = s.start;
    highest_end = s.end;
    if (s.block == nullptr)
        return 1;
    lock_ring(s.block);
    int n = 0;
    const str* p = &s;
    do {
        if (p->start < lowest_start)
            lowest_start = p->start;
        if (p->end > highest_end)
            highest_end = p->end;
        n++;
        p = p->next;
    } while (p != &s);
    unlock_ring(s.block);
    return n;
}

int count_references_span_nolock(const str& s, int& lowest_start, int& highest_end)
{
    return count_references_span(s, lowest_start, highest_end);
}

int count_references(const str& s)
{
    int lo, hi;
    return count_references_span(s, lo, hi);
}

int count_references_nolock(const str& s) { return count_references(s); }

// --- bytes ------------------------------------------------------------------

int string_char_at(const str& s, int index)
{
    if (index < 0 || index >= string_length(s))
        return 0;
    return static_cast<uint8_t>(payload(s)[s.start + index]);
}

int buffer_size(const str& s) { return s.block == nullptr ? 0 : s.block->capacity; }

static inline void pin(const str& s)
{
    if ((s.block->flags.load(std::memory_order_relaxed) & CSTRING_PINNED) == 0)
        s.block->flags.fetch_or(CSTRING_PINNED, std::memory_order_relaxed);
}

const char* c_str(const str& s)
{
    if (s.block == nullptr)
        return &zero_byte;
    pin(s);
    return payload(s) + s.start;
}

const uint8_t* str_data(const str& s) { return reinterpret_cast<const uint8_t*>(c_str(s)); }

char* str_writable_data(str& s)
{
    writable(s, 0);
    if (s.block == nullptr) {
        scratch_byte = 0;
        return &scratch_byte;
    }
    pin(s);
    return payload(s) + s.start;
}

// --- growing ------------------------------------------------------------------

// writable's growth: s has no block, or is shared, or lacks room.
__attribute__((noinline)) static char* writable_slow(str& s, int n)
{
    if (s.block == nullptr) {
        if (n == 0) {
            scratch_byte = 0;
            return &scratch_byte;
        }
        take_block(s, n);
        s.start = 0;
        s.end = n;
        return payload(s);
    }
    int length = string_length(s);
    cstring* old = s.block;
    cstring* b = get_cstring_static(static_cast<int64_t>(length) + n, nullptr);
    memcpy(cstring_payload(b), cstring_payload(old) + s.start, static_cast<size_t>(length));
    leave_block(s);
    s.block = b;
    set_owner(b, &s);
    s.start = 0;
    s.end = length + n;
    return cstring_payload(b) + length;
}

char* writable(str& s, int n)
{
    if (n < 0)
        n = 0;
    cstring* b = s.block;
    if (b != nullptr && static_cast<int64_t>(s.end) + n <= b->capacity && is_alone(s)) {
        char* p = cstring_payload(b) + s.end;
        s.end += n;
        return p;
    }
    return writable_slow(s, n);
}

void reserve(str& s, int n)
{
    if (s.block == nullptr) {
        if (n > 0) {
            take_block(s, n);
            s.start = 0;
            s.end = 0;
        }
        return;
    }
    if (is_alone(s) && s.block->capacity >= n)
        return;
    int length = string_length(s);
    cstring* b = get_cstring_static(n > length ? n : length, nullptr);
    memcpy(cstring_payload(b), payload(s) + s.start, static_cast<size_t>(length));
    leave_block(s);
    s.block = b;
    set_owner(b, &s);
    s.start = 0;
    s.end = length;
}

void set_char_at(str& s, int index, uint8_t byte)
{
    if (index < 0)
        return;
    int length = string_length(s);
    if (index < length) {
        writable(s, 0);
        payload(s)[s.start + index] = static_cast<char>(byte);
        return;
    }
    int grow = index - length + 1;
    char* p = writable(s, grow);
    memset(p, 0, static_cast<size_t>(grow));
    p[grow - 1] = static_cast<char>(byte);
}

__attribute__((noinline)) static void append_bytes_slow(str& s, const char* src, int n)
{
    // Bytes from s's own block may move when s grows: copy by offset.
    if (s.block != nullptr) {
        const char* base = cstring_payload(s.block);
        if (src >= base && src < base + s.block->capacity) {
            int64_t offset = src - (base + s.start);
            char* dst = writable(s, n);
            memmove(dst, payload(s) + s.start + offset, static_cast<size_t>(n));
            return;
        }
    }
    copy_bytes(writable(s, n), src, n);
}

void append_bytes(str& s, const void* p, int n)
{
    if (n <= 0 || p == nullptr)
        return;
    const char* src = static_cast<const char*>(p);
    // Alone with room and the source elsewhere: in place, here.
    cstring* b = s.block;
    if (b != nullptr) {
        char* base = cstring_payload(b);
        int64_t capacity = b->capacity;
        if ((src < base || src >= base + capacity) && static_cast<int64_t>(s.end) + n <= capacity &&
            is_alone(s)) {
            copy_bytes(base + s.end, src, n);
            s.end += n;
            return;
        }
    }
    append_bytes_slow(s, src, n);
}

void append(str& s, const str& other)
{
    int n = string_length(other);
    if (n == 0)
        return;
    if (&other == &s || other.block == s.block) {
        // A view of the same block outside s's own text (a sibling substring)
        // is not carried along when s grows or takes a private copy.
        if (other.start < s.start || other.end > s.end) {
            str bytes = construct(str_peek(other), n);
            memcpy(writable(s, n), str_peek(bytes), static_cast<size_t>(n));
            return;
        }
        // Appending a view of s's own text (itself, for one): the bytes are
        // copied from s's text after it has grown.
        int offset = other.start - s.start;
        char* dst = writable(s, n);
        memmove(dst, payload(s) + s.start + offset, static_cast<size_t>(n));
        return;
    }
    copy_bytes(writable(s, n), str_peek(other), n);
}

void append_char(str& s, uint8_t byte) { *writable(s, 1) = static_cast<char>(byte); }
void str_add_char(str& s, uint8_t byte) { append_char(s, byte); }

void append_cstr(str& s, const char* text)
{
    if (text != nullptr)
        append_bytes(s, text, static_cast<int>(strlen(text)));
}

str operator+(const str& a, const str& b)
{
    int la = string_length(a);
    int lb = string_length(b);
    str r;
    if (la + lb == 0)
        return r;
    take_block(r, static_cast<int64_t>(la) + lb);
    r.end = la + lb;
    if (la > 0)
        memcpy(payload(r), str_peek(a), static_cast<size_t>(la));
    if (lb > 0)
        memcpy(payload(r) + la, str_peek(b), static_cast<size_t>(lb));
    return r;
}

void compress(str& s)
{
    if (s.block == nullptr)
        return;
    int k = size_class_of(s.block->capacity);
    int length = string_length(s);
    int want = size_class_of(length);
    if (want >= k)
        return;
    bool alone = is_alone(s);
    if (alone && (s.block->flags.load(std::memory_order_relaxed) & CSTRING_PINNED) != 0)
        return;
    if (length == 0) {
        leave_block(s);
        return;
    }
    cstring* b = get_cstring_static(length, nullptr);
    memcpy(cstring_payload(b), payload(s) + s.start, static_cast<size_t>(length));
    leave_block(s);
    s.block = b;
    set_owner(b, &s);
    s.start = 0;
    s.end = length;
}

// --- constants ----------------------------------------------------------------

#define STR_CONSTANT __attribute__((init_priority(101)))

const str empty_str STR_CONSTANT;
const str blank_chars STR_CONSTANT = str_from_bytes(" \t\r\n", 4);
const str crlf_str STR_CONSTANT = str_from_bytes("\r\n", 2);
const str space_str STR_CONSTANT = str_from_bytes(" ", 1);
const str comma_space_str STR_CONSTANT = str_from_bytes(", ", 2);
const str newline_str STR_CONSTANT = str_from_bytes("\n", 1);
const str true_str STR_CONSTANT = str_from_bytes("true", 4);
const str false_str STR_CONSTANT = str_from_bytes("false", 5);
const str nul_byte_str STR_CONSTANT = str_from_bytes("\0", 1);
const str byte_01_str STR_CONSTANT = str_from_bytes("\x01", 1);
const str byte_ff_str STR_CONSTANT = str_from_bytes("\xff", 1);
const str backslash_str STR_CONSTANT = str_from_bytes("\\", 1);
const str slash_str STR_CONSTANT = str_from_bytes("/", 1);
const str dot_str STR_CONSTANT = str_from_bytes(".", 1);
const str dotdot_str STR_CONSTANT = str_from_bytes("..", 2);
