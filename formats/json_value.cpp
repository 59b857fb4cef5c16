// JSON values: the records and their blocks, copies, the builders, the
// compact writer and the getters. The reader is in json_parse.cpp.
//
// A value the caller holds owns a list of blocks, and every string,
// element array and member array under it lives in them; the values
// inside are plain views that are moved by their bytes and never freed
// one by one. Member arrays are sorted by key, so a getter is a binary
// search. Nothing in a block moves or is freed before the whole list
// goes, which is what lets a member be copied into its own parent.
#include "formats/json_value.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "core/encoding.h"
#include "core/pool.h"
#include "formats/json_value_internal.h"

namespace {

constexpr size_t CHUNK_HEADER = (sizeof(json_chunk) + 7) & ~size_t(7);
constexpr size_t SMALLEST_CHUNK = 256;
// Blocks double up to this size and then grow by it.
constexpr size_t LARGEST_STEP = size_t(16) << 20;

inline size_t align8(size_t n) { return (n + 7) & ~size_t(7); }

inline bool owns_bytes(const json_value& v)
{
    return (v.kind == JSON_STRING || v.kind == JSON_ARRAY || v.kind == JSON_OBJECT) && v.count > 0;
}

inline void copy_payload(json_value& dst, const json_value& src)
{
    memcpy(static_cast<void*>(&dst.number), static_cast<const void*>(&src.number), sizeof dst.number);
}

inline void clear_fields(json_value& v)
{
    v.kind = JSON_NULL;
    v.count = 0;
    v.number = 0;
    v.chunks = nullptr;
}

// Bytes of blocks that everything under v needs.
size_t tree_size(const json_value& v)
{
    switch (v.kind) {
    case JSON_STRING:
        return align8(v.count);
    case JSON_ARRAY: {
        size_t total = align8(static_cast<size_t>(v.count) * sizeof(json_value));
        for (uint32_t i = 0; i < v.count; i++)
            total += tree_size(v.items[i]);
        return total;
    }
    case JSON_OBJECT: {
        size_t total = align8(static_cast<size_t>(v.count) * sizeof(json_member));
        for (uint32_t i = 0; i < v.count; i++)
            total += align8(v.members[i].key_length) + tree_size(v.members[i].value);
        return total;
    }
    default:
        return 0;
    }
}

char* carve(char*& cursor, size_t size)
{
    char* p = cursor;
    cursor += align8(size);
    return p;
}

// out (a view) becomes a copy of src whose blocks are carved from cursor,
// which has room for tree_size(src).
void copy_tree(json_value& out, const json_value& src, char*& cursor)
{
    out.kind = src.kind;
    out.count = src.count;
    copy_payload(out, src);
    if (!owns_bytes(src))
        return;
    switch (src.kind) {
    case JSON_STRING: {
        char* p = carve(cursor, src.count);
        memcpy(p, src.bytes, src.count);
        out.bytes = p;
        return;
    }
    case JSON_ARRAY: {
        json_value* items = reinterpret_cast<json_value*>(carve(cursor, src.count * sizeof(json_value)));
        for (uint32_t i = 0; i < src.count; i++)
            copy_tree(*new (items + i) json_value(), src.items[i], cursor);
        out.items = items;
        return;
    }
    default: {
        json_member* members = reinterpret_cast<json_member*>(carve(cursor, src.count * sizeof(json_member)));
        for (uint32_t i = 0; i < src.count; i++) {
            json_member* m = new (members + i) json_member();
            const json_member& from = src.members[i];
            char* key = carve(cursor, from.key_length);
            if (from.key_length > 0)
                memcpy(key, from.key, from.key_length);
            m->key = from.key_length > 0 ? key : nullptr;
            m->key_length = from.key_length;
            copy_tree(m->value, from.value, cursor);
        }
        out.members = members;
        return;
    }
    }
}

// A view of src whose blocks belong to owner (src may lie inside owner).
void copy_into(json_value& owner, json_value& out, const json_value& src)
{
    size_t size = tree_size(src);
    char* cursor = size > 0 ? json_allocate(owner, size) : nullptr;
    copy_tree(out, src, cursor);
}

// The value of the member name, or null.
json_value* find_member(const json_value& v, const char* key, uint32_t n)
{
    if (v.kind != JSON_OBJECT)
        return nullptr;
    uint32_t lo = 0, hi = v.count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        const json_member& m = v.members[mid];
        int c = json_key_compare(m.key, m.key_length, key, n);
        if (c < 0)
            lo = mid + 1;
        else if (c > 0)
            hi = mid;
        else
            return &v.members[mid].value;
    }
    return nullptr;
}

// Room for one more entry in the members or elements array at items
// (count entries of size bytes) of owner v: a fresh array of twice the
// size when it has none, else the same. The owner's newest block records
// the one array that has room.
void* room_for_one(json_value& v, void* items, size_t size)
{
    json_chunk* c = v.chunks;
    uint32_t capacity = c != nullptr && c->grown == items && items != nullptr ? c->grown_capacity : v.count;
    if (v.count < capacity)
        return items;
    uint32_t more = v.count < 2 ? 4 : v.count * 2;
    void* fresh = json_allocate(v, static_cast<size_t>(more) * size);
    if (v.count > 0)
        memcpy(fresh, items, static_cast<size_t>(v.count) * size);
    v.chunks->grown = fresh;
    v.chunks->grown_capacity = more;
    return fresh;
}

// Puts the view value under key into object v (key and value already in
// v's blocks), replacing a member of that name.
void put_member(json_value& v, const char* key, uint32_t key_length, const json_value& value)
{
    uint32_t lo = 0, hi = v.count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        int c = json_key_compare(v.members[mid].key, v.members[mid].key_length, key, key_length);
        if (c == 0) {
            memcpy(static_cast<void*>(&v.members[mid].value), static_cast<const void*>(&value), sizeof value);
            return;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    json_member* members = static_cast<json_member*>(room_for_one(v, v.members, sizeof(json_member)));
    memmove(static_cast<void*>(members + lo + 1), static_cast<const void*>(members + lo),
            static_cast<size_t>(v.count - lo) * sizeof(json_member));
    json_member& m = members[lo];
    m.key = key;
    m.key_length = key_length;
    memcpy(static_cast<void*>(&m.value), static_cast<const void*>(&value), sizeof value);
    v.members = members;
    v.count++;
}

const char* store_name(json_value& v, const str& name)
{
    const int n = string_length(name);
    if (n == 0)
        return nullptr;
    char* key = json_allocate(v, static_cast<size_t>(n));
    memcpy(key, str_peek(name), static_cast<size_t>(n));
    return key;
}

} // namespace

// --- blocks ------------------------------------------------------------------------

char* json_allocate(json_value& owner, size_t size, size_t size_hint)
{
    size = align8(size);
    json_chunk* c = owner.chunks;
    if (c != nullptr && static_cast<size_t>(c->end - c->free) >= size) {
        char* p = c->free;
        c->free += size;
        return p;
    }
    size_t capacity = SMALLEST_CHUNK;
    if (c != nullptr) {
        size_t last = static_cast<size_t>(c->end - reinterpret_cast<char*>(c)) - CHUNK_HEADER;
        capacity = last < LARGEST_STEP ? last * 2 : last + LARGEST_STEP;
    }
    if (capacity < size_hint)
        capacity = align8(size_hint);
    if (capacity < size)
        capacity = size;
    json_chunk* fresh = static_cast<json_chunk*>(pool_malloc(CHUNK_HEADER + capacity));
    fresh->older = c;
    fresh->free = reinterpret_cast<char*>(fresh) + CHUNK_HEADER;
    fresh->end = fresh->free + capacity;
    fresh->grown = c != nullptr ? c->grown : nullptr;
    fresh->grown_capacity = c != nullptr ? c->grown_capacity : 0;
    owner.chunks = fresh;
    char* p = fresh->free;
    fresh->free += size;
    return p;
}

void json_shrink_last(json_value& owner, size_t size, size_t used)
{
    owner.chunks->free -= align8(size) - align8(used);
}

void json_release_chunks(json_chunk* chunks) noexcept
{
    while (chunks != nullptr) {
        json_chunk* older = chunks->older;
        pool_free(chunks);
        chunks = older;
    }
}

// --- record members -------------------------------------------------------------

json_value::json_value(const json_value& other) : json_value() { json_copy(*this, other); }

// A view (a value inside another one, owning nothing) is copied rather
// than moved: its bytes belong to its owner.
json_value::json_value(json_value&& other) noexcept : json_value()
{
    if (other.chunks == nullptr && owns_bytes(other)) {
        json_copy(*this, other);
        return;
    }
    kind = other.kind;
    count = other.count;
    copy_payload(*this, other);
    chunks = other.chunks;
    clear_fields(other);
}

json_value& json_value::operator=(const json_value& other)
{
    json_copy(*this, other);
    return *this;
}

json_value& json_value::operator=(json_value&& other) noexcept
{
    if (this == &other)
        return *this;
    if (other.chunks == nullptr && owns_bytes(other)) {
        json_copy(*this, other);
        return *this;
    }
    json_chunk* old = chunks;
    kind = other.kind;
    count = other.count;
    copy_payload(*this, other);
    chunks = other.chunks;
    clear_fields(other);
    json_release_chunks(old);
    return *this;
}

void json_init(json_value& v)
{
    json_chunk* old = v.chunks;
    clear_fields(v);
    json_release_chunks(old);
}

void json_destroy(json_value& v) { json_init(v); }

// The copy is built apart before dst changes: src may lie inside dst.
void json_copy(json_value& dst, const json_value& src)
{
    if (&dst == &src)
        return;
    json_value fresh;
    copy_into(fresh, fresh, src);
    json_chunk* old = dst.chunks;
    dst.kind = fresh.kind;
    dst.count = fresh.count;
    copy_payload(dst, fresh);
    dst.chunks = fresh.chunks;
    fresh.chunks = nullptr;
    json_release_chunks(old);
}

json_value& json_assign(json_value& dst, const json_value& src)
{
    json_copy(dst, src);
    return dst;
}

// --- reading -----------------------------------------------------------------------

uint32_t json_array_size(const json_value& v) { return v.kind == JSON_ARRAY ? v.count : 0; }

const json_value* json_array_items(const json_value& v)
{
    return v.kind == JSON_ARRAY && v.count > 0 ? v.items : nullptr;
}

const json_value& json_array_at(const json_value& v, uint32_t index)
{
    if (v.kind != JSON_ARRAY || index >= v.count)
        return json_null_for_arrays();
    return v.items[index];
}

uint32_t json_object_size(const json_value& v) { return v.kind == JSON_OBJECT ? v.count : 0; }

const json_member* json_object_members(const json_value& v)
{
    return v.kind == JSON_OBJECT && v.count > 0 ? v.members : nullptr;
}

str json_member_name(const json_member& m) { return str_from_bytes(m.key, m.key_length); }

str json_string(const json_value& v)
{
    if (v.kind != JSON_STRING)
        return str();
    return str_from_bytes(v.bytes, v.count);
}

// --- building ------------------------------------------------------------------------

void json_make_number(json_value& v, double number)
{
    json_init(v);
    v.kind = JSON_NUMBER;
    v.number = number;
}

void json_make_bool(json_value& v, bool boolean)
{
    json_init(v);
    v.kind = JSON_BOOLEAN;
    v.boolean = boolean;
}

void json_make_string(json_value& v, const str& text)
{
    json_value fresh;
    fresh.kind = JSON_STRING;
    fresh.count = static_cast<uint32_t>(string_length(text));
    fresh.bytes = nullptr;
    if (fresh.count > 0) {
        char* p = json_allocate(fresh, fresh.count);
        memcpy(p, str_peek(text), fresh.count);
        fresh.bytes = p;
    }
    v = std::move(fresh);
}

void json_make_array(json_value& v)
{
    json_init(v);
    v.kind = JSON_ARRAY;
    v.items = nullptr;
}

void json_make_object(json_value& v)
{
    json_init(v);
    v.kind = JSON_OBJECT;
    v.members = nullptr;
}

void json_set_member(json_value& v, const str& name, const json_value& member)
{
    if (v.kind != JSON_OBJECT)
        return;
    // Copied first: member may lie inside v, and v's blocks never move.
    json_value copied;
    copy_into(v, copied, member);
    const char* key = store_name(v, name);
    put_member(v, key, static_cast<uint32_t>(string_length(name)), copied);
}

void json_set_string(json_value& v, const str& name, const str& text)
{
    if (v.kind != JSON_OBJECT)
        return;
    json_value copied;
    copied.kind = JSON_STRING;
    copied.count = static_cast<uint32_t>(string_length(text));
    copied.bytes = nullptr;
    if (copied.count > 0) {
        char* p = json_allocate(v, copied.count);
        memcpy(p, str_peek(text), copied.count);
        copied.bytes = p;
    }
    const char* key = store_name(v, name);
    put_member(v, key, static_cast<uint32_t>(string_length(name)), copied);
}

void json_append(json_value& v, const json_value& item)
{
    if (v.kind != JSON_ARRAY)
        return;
    json_value copied;
    copy_into(v, copied, item);
    json_value* items = static_cast<json_value*>(room_for_one(v, v.items, sizeof(json_value)));
    memcpy(static_cast<void*>(items + v.count), static_cast<const void*>(&copied), sizeof copied);
    v.items = items;
    v.count++;
}

// --- writer ----------------------------------------------------------------------------

namespace {

// The text is written straight into one string's block, which doubles
// when full. Past 2 GB the writer goes on into a scratch buffer so that
// every call site can write without checking, and the result is empty.
struct writer {
    str out;
    char* base = nullptr;
    int64_t used = 0;
    int64_t capacity = 0;
    bool failed = false;
};

constexpr int64_t MAX_TEXT = INT32_MAX - 64;
// No single request is larger: strings are written in slices.
constexpr int STRING_SLICE = 4096;
constexpr int64_t LARGEST_REQUEST = 6 * STRING_SLICE + 64;

char* grow(writer& w, int64_t k)
{
    if (!w.failed) {
        int64_t want = w.capacity * 2;
        if (want < w.used + k)
            want = w.used + k;
        if (want < 256)
            want = 256;
        if (want > MAX_TEXT)
            want = MAX_TEXT;
        if (w.used + k <= want) {
            char* first_new = writable(w.out, static_cast<int>(want - w.capacity));
            w.base = first_new - w.capacity;
            w.capacity = want;
            return w.base + w.used;
        }
        w.failed = true;
    }
    static thread_local char scratch[LARGEST_REQUEST];
    w.base = scratch;
    w.capacity = LARGEST_REQUEST;
    w.used = 0;
    return scratch;
}

// Room for k bytes at w.used (k <= LARGEST_REQUEST).
inline char* room(writer& w, int64_t k)
{
    if (w.capacity - w.used >= k)
        return w.base + w.used;
    return grow(w, k);
}

inline void put_bytes(writer& w, const char* p, size_t n)
{
    memcpy(room(w, static_cast<int64_t>(n)), p, n);
    w.used += static_cast<int64_t>(n);
}

inline void put_char(writer& w, char c)
{
    *room(w, 1) = c;
    w.used++;
}

// Truncation toward zero; out-of-range values saturate and NaN gives 0, so
// no conversion is undefined.
int64_t saturate_long(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 9223372036854775808.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

int32_t saturate_int(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 2147483648.0)
        return INT32_MAX;
    if (d <= -2147483649.0)
        return INT32_MIN;
    return static_cast<int32_t>(d);
}

const char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void put_number(writer& w, double number)
{
    int64_t value = saturate_long(number);
    char* p = room(w, 20);
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char digits[20];
    int at = 20;
    while (magnitude >= 100) {
        unsigned pair = static_cast<unsigned>(magnitude % 100) * 2;
        magnitude /= 100;
        digits[--at] = digit_pairs[pair + 1];
        digits[--at] = digit_pairs[pair];
    }
    if (magnitude >= 10) {
        unsigned pair = static_cast<unsigned>(magnitude) * 2;
        digits[--at] = digit_pairs[pair + 1];
        digits[--at] = digit_pairs[pair];
    } else {
        digits[--at] = static_cast<char>('0' + magnitude);
    }
    int n = 0;
    if (value < 0)
        p[n++] = '-';
    memcpy(p + n, digits + at, static_cast<size_t>(20 - at));
    w.used += n + 20 - at;
}

constexpr uint64_t ONES = 0x0101010101010101ull;
constexpr uint64_t HIGHS = 0x8080808080808080ull;

inline uint64_t bytes_equal(uint64_t x, uint8_t c)
{
    uint64_t y = x ^ (ONES * c);
    return (y - ONES) & ~y & HIGHS;
}

// High bit set in the bytes of x that a JSON string cannot hold as they
// are: below 0x20, the double quote and the backslash (bytes from 0x80 are
// flagged by the caller's own test). The lowest flag is always true.
inline uint64_t needs_escape(uint64_t x)
{
    return ((x - ONES * 0x20) & ~x & HIGHS) | bytes_equal(x, '"') | bytes_equal(x, '\\');
}

// Whether the text is well-formed UTF-8 from its first byte of 0x80 or
// above, found at from.
bool is_utf8_from(const uint8_t* p, size_t n, size_t from)
{
    size_t i = from;
    while (i < n) {
        if (p[i] < 0x80) {
            i++;
            continue;
        }
        int k = utf8_sequence_length(p + i, n - i);
        if (k == 0)
            return false;
        i += static_cast<size_t>(k);
    }
    return true;
}

const char hex_digits[] = "0123456789abcdef";

// The escape of one byte that needs one, into p; gives its length.
inline int escape_byte(char* p, uint8_t c)
{
    char e = 0;
    switch (c) {
    case '"': e = '"'; break;
    case '\\': e = '\\'; break;
    case 0x08: e = 'b'; break;
    case 0x0C: e = 'f'; break;
    case 0x0A: e = 'n'; break;
    case 0x0D: e = 'r'; break;
    case 0x09: e = 't'; break;
    default: break;
    }
    p[0] = '\\';
    if (e != 0) {
        p[1] = e;
        return 2;
    }
    p[1] = 'u';
    p[2] = '0';
    p[3] = '0';
    p[4] = hex_digits[c >> 4];
    p[5] = hex_digits[c & 15];
    return 6;
}

// A double quote, the text escaped exactly as json_escape escapes it, a
// double quote: well-formed UTF-8 passes through, and text that is not
// well-formed UTF-8 anywhere is escaped as Latin-1, one character per
// byte (0x7F and every byte above included).
void put_string(writer& w, const char* text, size_t n)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    size_t first_high = 0;
    while (first_high + 8 <= n) {
        uint64_t x;
        memcpy(&x, p + first_high, 8);
        if ((x & HIGHS) != 0)
            break;
        first_high += 8;
    }
    while (first_high < n && p[first_high] < 0x80)
        first_high++;
    const bool latin1 = first_high < n && !is_utf8_from(p, n, first_high);

    put_char(w, '"');
    size_t i = 0;
    while (i < n) {
        size_t slice = n - i < STRING_SLICE ? n - i : STRING_SLICE;
        char* out = room(w, static_cast<int64_t>(slice) * 6);
        char* const start = out;
        const size_t end = i + slice;
        while (i < end) {
            // Runs that need no escape go eight bytes at a time.
            while (i + 8 <= end) {
                uint64_t x;
                memcpy(&x, p + i, 8);
                uint64_t flags = needs_escape(x);
                if (latin1)
                    flags |= (x & HIGHS) | bytes_equal(x, 0x7F);
                if (flags != 0) {
                    size_t k = static_cast<size_t>(__builtin_ctzll(flags) / 8);
                    memcpy(out, p + i, k);
                    out += k;
                    i += k;
                    break;
                }
                memcpy(out, p + i, 8);
                out += 8;
                i += 8;
            }
            if (i >= end)
                break;
            uint8_t c = p[i++];
            if (c >= 0x20 && c != '"' && c != '\\' && (!latin1 || c < 0x7F))
                *out++ = static_cast<char>(c);
            else
                out += escape_byte(out, c);
        }
        w.used += out - start;
    }
    put_char(w, '"');
}

void write_value(writer& w, const json_value& v)
{
    switch (v.kind) {
    case JSON_NUMBER:
        put_number(w, v.number);
        return;
    case JSON_STRING:
        put_string(w, v.bytes, v.count);
        return;
    case JSON_BOOLEAN:
        if (v.boolean)
            put_bytes(w, "true", 4);
        else
            put_bytes(w, "false", 5);
        return;
    case JSON_ARRAY:
        put_char(w, '[');
        for (uint32_t i = 0; i < v.count; i++) {
            if (i > 0)
                put_char(w, ',');
            write_value(w, v.items[i]);
        }
        put_char(w, ']');
        return;
    case JSON_OBJECT:
        put_char(w, '{');
        for (uint32_t i = 0; i < v.count; i++) {
            if (i > 0)
                put_char(w, ',');
            const json_member& m = v.members[i];
            put_string(w, m.key, m.key_length);
            put_char(w, ':');
            write_value(w, m.value);
        }
        put_char(w, '}');
        return;
    default:
        put_bytes(w, "null", 4);
        return;
    }
}

} // namespace

str json_to_string(const json_value& v)
{
    writer w;
    write_value(w, v);
    if (w.failed || w.used == 0)
        return str();
    return str_left(w.out, static_cast<int>(w.used));
}

// --- script helpers -----------------------------------------------------------------

static void append_backslashed(str& out, const str& text, bool for_parse_call)
{
    const char* p = str_peek(text);
    const int n = string_length(text);
    int copied = 0;
    for (int i = 0; i < n; i++) {
        char c = p[i];
        if (c != '\'' && c != '\\' && !(for_parse_call && (c == '\n' || c == '\r')))
            continue;
        append_bytes(out, p + copied, i - copied);
        copied = i + 1;
        if (c == '\r')
            continue; // dropped
        append_char(out, '\\');
        append_char(out, static_cast<uint8_t>(c));
    }
    append_bytes(out, p + copied, n - copied);
}

str json_parse_call(const str& text)
{
    str out;
    reserve(out, string_length(text) + 16);
    append_cstr(out, "JSON.parse('");
    append_backslashed(out, text, true);
    append_cstr(out, "')");
    return out;
}

str escape_single_quotes(const str& text)
{
    str out;
    append_backslashed(out, text, false);
    return out;
}

// --- getters ----------------------------------------------------------------------------

// Built on first use (thread-safe static initialisation) and never freed,
// so a late caller during exit still finds them.
const json_value& json_null_for_objects()
{
    static const json_value* value = new json_value();
    return *value;
}

const json_value& json_null_for_arrays()
{
    static const json_value* value = new json_value();
    return *value;
}

// The member of that kind, or null when v is no object, the member is
// missing or it has another kind.
static const json_value* member_of_kind(const json_value& v, const str& name, int kind)
{
    const json_value* m = find_member(v, str_peek(name), static_cast<uint32_t>(string_length(name)));
    return m != nullptr && m->kind == kind ? m : nullptr;
}

str json_get_string(const json_value& v, const str& name)
{
    const json_value* m = member_of_kind(v, name, JSON_STRING);
    return m != nullptr ? str_from_bytes(m->bytes, m->count) : str();
}

bool json_has_string(const json_value& v, const str& name)
{
    return member_of_kind(v, name, JSON_STRING) != nullptr;
}

const json_value& json_get_object(const json_value& v, const str& name)
{
    const json_value* m = member_of_kind(v, name, JSON_OBJECT);
    return m != nullptr ? *m : json_null_for_objects();
}

bool json_has_object(const json_value& v, const str& name)
{
    return member_of_kind(v, name, JSON_OBJECT) != nullptr;
}

const json_value& json_get_array(const json_value& v, const str& name)
{
    const json_value* m = member_of_kind(v, name, JSON_ARRAY);
    return m != nullptr ? *m : json_null_for_arrays();
}

bool json_has_array(const json_value& v, const str& name)
{
    return member_of_kind(v, name, JSON_ARRAY) != nullptr;
}

int32_t json_get_int(const json_value& v, const str& name)
{
    const json_value* m = member_of_kind(v, name, JSON_NUMBER);
    return m != nullptr ? saturate_int(m->number) : 0;
}

int64_t json_get_long(const json_value& v, const str& name)
{
    const json_value* m = member_of_kind(v, name, JSON_NUMBER);
    return m != nullptr ? saturate_long(m->number) : 0;
}

bool json_has_int(const json_value& v, const str& name)
{
    return member_of_kind(v, name, JSON_NUMBER) != nullptr;
}

bool json_get_bool(const json_value& v, const str& name)
{
    const json_value* m = member_of_kind(v, name, JSON_BOOLEAN);
    return m != nullptr && m->boolean;
}

bool json_has_bool(const json_value& v, const str& name)
{
    return member_of_kind(v, name, JSON_BOOLEAN) != nullptr;
}
