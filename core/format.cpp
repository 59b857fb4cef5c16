// The formatter. Each argument sits in a slot of the calling thread's table
// with its kind, so conversions need no varargs type decoding; the slots form
// a stack that every formatting call pops by the number of slots it was given.
#include "core/format.h"

#include <cstdarg>
#include <cstring>
#include <utility>

#include "core/byte_copy.h"
#include "core/encoding.h"
#include "core/ip_address.h"
#include "core/pool.h"
#include "core/records.h"
#include "runtime/log.h"

namespace {

// Short texts are copied into the slot itself: a byte copy costs less than
// a heap copy of the str, which joins and leaves the ring of its block.
constexpr int FORMAT_INLINE_TEXT = 48;

struct format_slot {
    int32_t kind;
    int32_t length;  // FORMAT_STR: bytes in text, or -1 for a heap copy in value
    uint64_t value;  // integer bits, or a pointer for kinds 3, 4, 8 and 9
    char text[FORMAT_INLINE_TEXT];
};

struct format_arg_table {
    format_slot slots[FORMAT_SLOT_COUNT];
    int32_t next; // slots in use; reservations and releases work as a stack
};

// Trivially constructible, so each thread's table is zero-filled TLS with
// no initialisation guard on the hot path.
thread_local format_arg_table arg_table;
// The overflow line is written once until the table has room again, and
// never from inside its own log call (which may format in turn).
thread_local bool overflow_reported;
thread_local bool overflow_logging;

// A width beyond this is a broken format (scripts pass their own): fill
// stops there instead of taking gigabytes.
constexpr int FORMAT_MAX_WIDTH = 4096;
constexpr int NO_SLOT = -2;

const char hex_lower[] = "0123456789abcdef";
const char hex_upper[] = "0123456789ABCDEF";

} // namespace

static bool slot_is_valid(int slot) { return slot >= 0 && slot < FORMAT_SLOT_COUNT; }

static str* slot_str(const format_slot& s) { return reinterpret_cast<str*>(s.value); }

static bool has_inline_text(const format_slot& s) { return s.kind == FORMAT_STR && s.length >= 0; }

// The str of a text slot; an inline text is built into scratch.
static const str& slot_text(const format_slot& s, str& scratch)
{
    if (!has_inline_text(s)) return *slot_str(s);
    scratch = str_from_bytes(s.text, s.length);
    return scratch;
}

static int slot_text_length(const format_slot& s)
{
    return has_inline_text(s) ? s.length : string_length(*slot_str(s));
}

static void release_slot(format_slot& s)
{
    switch (s.kind) {
    case FORMAT_STR:
        if (!has_inline_text(s)) delete slot_str(s);
        break;
    case FORMAT_JSON_RAW:
        delete slot_str(s);
        break;
    case FORMAT_ADDRESS:
        delete reinterpret_cast<socket_address*>(s.value);
        break;
    default:
        break;
    }
    s.kind = FORMAT_INT;
    s.length = 0;
    s.value = 0;
}

// Pops n slots; only the slots a call actually got are counted in n, so an
// enclosing call's slots survive a refused reservation.
static void release_top(int n)
{
    format_arg_table& t = arg_table;
    while (n-- > 0 && t.next > 0) {
        t.next--;
        release_slot(t.slots[t.next]);
    }
    if (t.next < FORMAT_SLOT_COUNT) overflow_reported = false;
}

static void report_overflow()
{
    if (overflow_reported || overflow_logging) return;
    overflow_reported = true;
    overflow_logging = true;
    if (log_enabled(LOG_GENERAL, 1)) {
        // Built without slots: the table is full.
        str line = str_from_cstr("Format: too many arguments, extra ones dropped");
        log_add_message_global(LOG_GENERAL, 1, 0, line, empty_str);
    }
    overflow_logging = false;
}

int format_arg_alloc()
{
    format_arg_table& t = arg_table;
    if (t.next >= FORMAT_SLOT_COUNT) {
        report_overflow();
        return -1;
    }
    int slot = t.next++;
    // A copy still here was reserved but never formatted; do not leak it.
    if (t.slots[slot].kind != FORMAT_INT) release_slot(t.slots[slot]);
    return slot;
}

int format_arg_count() { return arg_table.next; }

static int store_slot(int32_t kind, uint64_t value)
{
    int slot = format_arg_alloc();
    if (slot < 0) return slot;
    arg_table.slots[slot].kind = kind;
    arg_table.slots[slot].value = value;
    return slot;
}

int format_arg_int_slot(int32_t v) { return store_slot(FORMAT_INT, static_cast<uint32_t>(v)); }
int format_arg_int(int32_t v) { return format_arg_int_slot(v); }
int format_arg_long_as_int(int64_t v) { return format_arg_int_slot(static_cast<int32_t>(v)); }
int format_arg_unsigned(uint32_t v) { return store_slot(FORMAT_UNSIGNED, v); }

int format_arg_char(char c)
{
    int32_t v = static_cast<signed char>(c);
    return store_slot(FORMAT_CHAR, static_cast<uint32_t>(v));
}

int format_arg_uchar(unsigned char c) { return store_slot(FORMAT_CHAR, c); }

int format_arg_char_forward(int byte) { return format_arg_uchar(static_cast<unsigned char>(byte & 0xff)); }

// Heap copies are made only once a slot is granted, so a refused
// reservation costs nothing.
static int store_str_copy(int32_t kind, const str& s)
{
    int slot = format_arg_alloc();
    if (slot < 0) return slot;
    format_slot& to = arg_table.slots[slot];
    to.kind = kind;
    int n = string_length(s);
    if (kind == FORMAT_STR && n <= FORMAT_INLINE_TEXT) {
        copy_bytes(to.text, str_peek(s), n);
        to.length = n;
        to.value = 0;
        return slot;
    }
    to.length = -1;
    to.value = reinterpret_cast<uintptr_t>(new str(s));
    return slot;
}

int format_arg_str_copy(const str& s) { return store_str_copy(FORMAT_STR, s); }
int format_arg_string(const str& s) { return store_str_copy(FORMAT_STR, s); }
int format_arg_json_raw(const str& inside) { return store_str_copy(FORMAT_JSON_RAW, inside); }

int format_arg_cstr(const char* text)
{
    return store_slot(FORMAT_CSTR, reinterpret_cast<uintptr_t>(text));
}

int format_arg_bool_slot(bool b) { return store_slot(FORMAT_BOOL, b ? 1 : 0); }
int format_arg_bool(bool b) { return format_arg_bool_slot(b); }
int format_arg_i64(int64_t v) { return store_slot(FORMAT_I64, static_cast<uint64_t>(v)); }
int format_arg_u64_slot(uint64_t v) { return store_slot(FORMAT_U64, v); }
int format_arg_u64(uint64_t v) { return format_arg_u64_slot(v); }

int format_arg_record(const socket_address& a)
{
    int slot = format_arg_alloc();
    if (slot < 0) return slot;
    arg_table.slots[slot].kind = FORMAT_ADDRESS;
    arg_table.slots[slot].value = reinterpret_cast<uintptr_t>(new socket_address(a));
    return slot;
}

// --- conversion of one slot --------------------------------------------

// Decimal digits of v written backwards ending at end; returns the start.
static char* write_decimal(char* end, uint64_t v, bool negative)
{
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* p = end;
    while (v >= 100) {
        unsigned k = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        *--p = pairs[k + 1];
        *--p = pairs[k];
    }
    if (v >= 10) {
        unsigned k = static_cast<unsigned>(v) * 2;
        *--p = pairs[k + 1];
        *--p = pairs[k];
    } else {
        *--p = static_cast<char>('0' + v);
    }
    if (negative) *--p = '-';
    return p;
}

static char* write_signed(char* end, int64_t v)
{
    uint64_t magnitude = v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return write_decimal(end, magnitude, v < 0);
}

// The decimal text of an integer kind; false for other kinds.
static bool integer_decimal(const format_slot& s, char* end, char*& begin)
{
    switch (s.kind) {
    case FORMAT_INT:
    case FORMAT_CHAR:
        begin = write_signed(end, static_cast<int32_t>(static_cast<uint32_t>(s.value)));
        return true;
    case FORMAT_UNSIGNED:
        begin = write_decimal(end, static_cast<uint32_t>(s.value), false);
        return true;
    case FORMAT_I64:
        begin = write_signed(end, static_cast<int64_t>(s.value));
        return true;
    case FORMAT_U64:
        begin = write_decimal(end, s.value, false);
        return true;
    default:
        return false;
    }
}

// 32-bit values print as whole bytes from the most significant nonzero one,
// the last byte always.
static char* write_hex_bytes(char* end, uint32_t v, const char* digits)
{
    char* p = end;
    do {
        *--p = digits[v & 15];
        *--p = digits[(v >> 4) & 15];
        v >>= 8;
    } while (v != 0);
    return p;
}

// Appends fill then n bytes of text (text may be null when n is 0).
static void append_filled(str& out, const char* text, int n, int width, bool zero)
{
    int fill = width > n ? width - n : 0;
    if (fill + n == 0) return;
    char* w = writable(out, fill + n);
    if (fill > 0) memset(w, zero ? '0' : ' ', static_cast<size_t>(fill));
    copy_bytes(w + fill, text, n);
}

static void append_hex_string(str& out, const str& s, int width, bool zero, const char* digits)
{
    int n = string_length(s);
    int len = 2 * n;
    int fill = width > len ? width - len : 0;
    if (fill + len == 0) return;
    char* w = writable(out, fill + len);
    if (fill > 0) memset(w, zero ? '0' : ' ', static_cast<size_t>(fill));
    w += fill;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(s));
    for (int i = 0; i < n; i++) {
        *w++ = digits[p[i] >> 4];
        *w++ = digits[p[i] & 15];
    }
}

// append() copes with out sharing the argument's block, which a direct
// format_one_arg caller may arrange.
static void append_str(str& out, const str& s) { append(out, s); }

// The s text of a slot; the m, j and r conversions fall back to it for
// numbers and booleans.
static void append_plain(str& out, const format_slot& s)
{
    char buf[24];
    char* end = buf + sizeof buf;
    char* begin;
    switch (s.kind) {
    case FORMAT_STR:
        if (has_inline_text(s)) append_bytes(out, s.text, s.length);
        else append_str(out, *slot_str(s));
        return;
    case FORMAT_CSTR: {
        const char* text = reinterpret_cast<const char*>(s.value);
        if (text != nullptr) append_cstr(out, text);
        return;
    }
    case FORMAT_CHAR:
        append_char(out, static_cast<uint8_t>(s.value));
        return;
    case FORMAT_BOOL:
        append_str(out, s.value ? true_str : false_str);
        return;
    case FORMAT_ADDRESS:
        append_str(out, format_ip_port(*reinterpret_cast<const socket_address*>(s.value)));
        return;
    default:
        if (integer_decimal(s, end, begin)) append_bytes(out, begin, static_cast<int>(end - begin));
        return;
    }
}

static bool is_json_literal_kind(int32_t kind)
{
    return kind == FORMAT_BOOL || kind == FORMAT_INT || kind == FORMAT_UNSIGNED;
}

void format_one_arg(char letter, str& out, int width, bool zero, int slot)
{
    if (!slot_is_valid(slot)) return;
    const format_slot& s = arg_table.slots[slot];
    char buf[24];
    char* end = buf + sizeof buf;
    char* begin = end;

    switch (letter) {
    case 'd':
    case 'u':
        if (s.kind == FORMAT_STR && letter == 'd') {
            int n = slot_text_length(s);
            int fill = width > n ? width - n : 0;
            if (fill + n == 0) return;
            char* w = writable(out, fill + n);
            if (fill > 0) memset(w, zero ? '0' : ' ', static_cast<size_t>(fill));
            // Read after writable(): growing out may move a block it shares.
            if (n > 0)
                memcpy(w + fill, has_inline_text(s) ? s.text : str_peek(*slot_str(s)),
                       static_cast<size_t>(n));
            return;
        }
        if (letter == 'u' && s.kind == FORMAT_CHAR) begin = end;
        else if (!integer_decimal(s, end, begin)) begin = end;
        append_filled(out, begin, static_cast<int>(end - begin), width, zero);
        return;

    case 'x':
    case 'X': {
        const char* digits = letter == 'x' ? hex_lower : hex_upper;
        switch (s.kind) {
        case FORMAT_STR: {
            str scratch;
            append_hex_string(out, slot_text(s, scratch), width, zero, digits);
            return;
        }
        case FORMAT_CHAR:
            begin = write_hex_bytes(end, static_cast<uint8_t>(s.value), digits);
            break;
        case FORMAT_INT:
        case FORMAT_UNSIGNED:
            begin = write_hex_bytes(end, static_cast<uint32_t>(s.value), digits);
            break;
        default:
            break;
        }
        append_filled(out, begin, static_cast<int>(end - begin), width, zero);
        return;
    }

    case 's':
        // 64-bit integers have no text of their own under s; their decimal
        // value is the one a reader expects.
        if (s.kind != FORMAT_JSON_RAW) append_plain(out, s);
        return;

    case 'm':
        if (s.kind == FORMAT_STR) {
            str scratch;
            append(out, xml_escape(slot_text(s, scratch)));
        }
        else if (is_json_literal_kind(s.kind)) append_plain(out, s);
        return;

    case 'j':
        if (s.kind == FORMAT_STR) {
            str scratch;
            str escaped = json_escape(slot_text(s, scratch));
            append_char(out, '"');
            append(out, escaped);
            append_char(out, '"');
        } else if (s.kind == FORMAT_JSON_RAW) {
            append_char(out, '[');
            append_str(out, *slot_str(s));
            append_char(out, ']');
        } else if (is_json_literal_kind(s.kind)) {
            append_plain(out, s);
        }
        return;

    case 'r':
        if (s.kind == FORMAT_STR) {
            str scratch;
            append(out, url_encode(slot_text(s, scratch)));
        }
        else if (is_json_literal_kind(s.kind)) append_plain(out, s);
        return;

    default:
        return;
    }
}

// --- scanning the format -------------------------------------------------

// A rough size of the result, so the output block is taken once in the
// usual case.
static int estimate_slot(int slot)
{
    if (!slot_is_valid(slot)) return 0;
    const format_slot& s = arg_table.slots[slot];
    switch (s.kind) {
    case FORMAT_STR:
        return slot_text_length(s) + 2;
    case FORMAT_JSON_RAW:
        return string_length(*slot_str(s)) + 2;
    case FORMAT_CSTR:
        return 16;
    case FORMAT_ADDRESS:
        return 48;
    case FORMAT_I64:
    case FORMAT_U64:
        return 20;
    default:
        return 10;
    }
}

static bool is_conversion(char c)
{
    switch (c) {
    case 'd': case 'u': case 's': case 'x': case 'X': case 'm': case 'j': case 'r':
        return true;
    default:
        return false;
    }
}

// Appends a literal run to the scan's own result, which is alone in its
// block (built apart from out) and usually reserved large enough: then a
// plain copy, without append's checks for shared or overlapping bytes.
static inline void append_literal(str& result, const char* p, int n)
{
    cstring* b = result.block;
    if (b != nullptr && static_cast<int64_t>(result.end) + n <= b->capacity) {
        copy_bytes(cstring_payload(b) + result.end, p, n);
        result.end += n;
        return;
    }
    append_bytes(result, p, n);
}

// Room for n more bytes at the end of the scan's own result (see above).
static inline char* literal_room(str& result, int n)
{
    cstring* b = result.block;
    if (b != nullptr && static_cast<int64_t>(result.end) + n <= b->capacity) {
        char* w = cstring_payload(b) + result.end;
        result.end += n;
        return w;
    }
    return writable(result, n);
}

// The conversions of most lines, a short text under s and an int under d,
// written straight into the scan's result; false leaves the slot to
// format_one_arg.
static inline bool format_common_arg(char letter, str& result, int width, bool zero, int slot)
{
    if (!slot_is_valid(slot)) return false;
    const format_slot& s = arg_table.slots[slot];
    if (letter == 's') {
        if (!has_inline_text(s)) return false;
        if (s.length > 0) copy_bytes(literal_room(result, s.length), s.text, s.length);
        return true;
    }
    if (letter != 'd' || s.kind != FORMAT_INT) return false;
    char buf[24];
    char* end = buf + sizeof buf;
    char* begin = write_signed(end, static_cast<int32_t>(static_cast<uint32_t>(s.value)));
    int n = static_cast<int>(end - begin);
    int fill = width > n ? width - n : 0;
    char* w = literal_room(result, fill + n);
    if (fill > 0) memset(w, zero ? '0' : ' ', static_cast<size_t>(fill));
    copy_bytes(w + fill, begin, n);
    return true;
}

// Walks [p, end); next_slot() yields the next argument or NO_SLOT when the
// arguments have run out.
template <class NextSlot>
static void format_scan(str& out, const char* p, const char* end, bool keep_trailing_percent,
                        NextSlot next_slot)
{
    while (p < end) {
        // The literal runs between conversions are a few bytes: a plain loop
        // beats a call to memchr.
        const char* percent = p;
        while (percent < end && *percent != '%')
            percent++;
        if (percent == end) {
            append_literal(out, p, static_cast<int>(end - p));
            return;
        }
        if (percent > p) append_literal(out, p, static_cast<int>(percent - p));
        p = percent + 1;
        if (p == end) {
            if (keep_trailing_percent) append_char(out, '%');
            return;
        }
        bool zero = *p == '0';
        int width = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            width = width * 10 + (*p - '0');
            if (width > FORMAT_MAX_WIDTH) width = FORMAT_MAX_WIDTH;
            p++;
        }
        if (p == end) return; // a width without a letter is dropped
        char letter = *p++;
        if (letter == '%') {
            append_char(out, '%');
        } else if (is_conversion(letter)) {
            int slot = next_slot();
            if (slot != NO_SLOT && !format_common_arg(letter, out, width, zero, slot))
                format_one_arg(letter, out, width, zero, slot);
        }
    }
}

// Hands the finished text to out. The text was built apart from out, so a
// format or argument that shares out's bytes is read intact.
static void finish(str& out, str& result)
{
    if (string_is_empty(result)) str_clear(out);
    else out = std::move(result);
}

void str_format_slots(str& out, const char* format, const int* slots, int count)
{
    int valid = 0;
    str result;
    if (format != nullptr) {
        int format_len = static_cast<int>(strlen(format));
        int estimate = format_len;
        for (int i = 0; i < count; i++) {
            if (slot_is_valid(slots[i])) valid++;
            estimate += estimate_slot(slots[i]);
        }
        if (estimate > 0) reserve(result, estimate);
        int used = 0;
        format_scan(result, format, format + format_len, false,
                    [&]() { return used < count ? slots[used++] : NO_SLOT; });
    } else {
        for (int i = 0; i < count; i++)
            if (slot_is_valid(slots[i])) valid++;
    }
    finish(out, result);
    release_top(valid);
}

void str_format(str& out, const char* format, int count, ...)
{
    va_list ap;
    int valid = 0;
    int estimate = format != nullptr ? static_cast<int>(strlen(format)) : 0;
    va_start(ap, count);
    for (int i = 0; i < count; i++) {
        int slot = va_arg(ap, int);
        if (slot_is_valid(slot)) valid++;
        estimate += estimate_slot(slot);
    }
    va_end(ap);

    str result;
    if (format != nullptr) {
        if (estimate > 0) reserve(result, estimate);
        va_start(ap, count);
        int used = 0;
        format_scan(result, format, format + strlen(format), false, [&]() {
            if (used >= count) return NO_SLOT;
            used++;
            return va_arg(ap, int);
        });
        va_end(ap);
    }
    finish(out, result);
    release_top(valid);
}

void str_format_list(str& out, const str& format, const std::vector<int>& slots)
{
    int count = static_cast<int>(slots.size());
    int valid = 0;
    int format_len = string_length(format);
    int estimate = format_len;
    for (int slot : slots) {
        if (slot_is_valid(slot)) valid++;
        estimate += estimate_slot(slot);
    }
    str result;
    if (estimate > 0) reserve(result, estimate);
    if (format_len > 0) {
        // Pinned: the escapes below allocate, and a pinned block is never
        // moved while the scan holds a pointer into it.
        const char* p = c_str(format);
        int used = 0;
        format_scan(result, p, p + format_len, true,
                    [&]() { return used < count ? slots[used++] : NO_SLOT; });
    }
    finish(out, result);
    release_top(valid);
}

void str_format1_local(str& out, const char* format, int slot)
{
    const int list[] = { slot };
    str_format_slots(out, format, list, 1);
}

void str_format2_local(str& out, const char* format, int slot1, int slot2)
{
    const int list[] = { slot1, slot2 };
    str_format_slots(out, format, list, 2);
}
