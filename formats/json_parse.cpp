// The JSON reader, in one pass over the text.
//
// A scanner cuts the next token only when the parser asks for it, and
// these are exactly the tokens that json_tokenize lists: a string in
// double quotes or apostrophes (a backslash makes it skip the next byte;
// an unterminated string ends the text), a number (a digit or '-', then
// digits, '.', 'e' and 'E'), the words "true", "false" and "null" matched
// as prefixes, and any other byte but blanks as a token of its own. The
// parser peeks at a token and either consumes it or leaves it to the
// enclosing level, which is how a grammar error ends the array or object
// it occurs in and is usually reported again by the levels around it.
//
// Values under construction sit on two stacks, elements and members; a
// finished array or object is moved from the top of its stack into the
// owner's blocks at once, an object's members sorted by key with the
// last of equal keys kept. Strings are decoded straight into the blocks.
#include "formats/json_value.h"

#include <algorithm>
#include <cstring>

#include "core/format.h"
#include "core/pool.h"
#include "formats/json_value_internal.h"
#include "runtime/log.h"

namespace {

// --- scanner ---------------------------------------------------------------

enum token_type {
    TOKEN_END,    // no more tokens
    TOKEN_STRING, // start is the opening quote, length includes both quotes
    TOKEN_NUMBER,
    TOKEN_TRUE,
    TOKEN_FALSE,
    TOKEN_NULL,
    TOKEN_BYTE,   // any other single byte
};

struct token {
    int type;
    int start;    // offset of the first byte
    int length;   // bytes as written
    bool escaped; // a string holding a backslash
};

struct scanner {
    const uint8_t* p;
    int n;
    int next;     // where the token after the current one starts
    token current;
    bool peeked;  // current is the next unconsumed token
};

inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

constexpr uint64_t ONES = 0x0101010101010101ull;
constexpr uint64_t HIGHS = 0x8080808080808080ull;

// High bit set in each byte of x that equals c; the lowest one found is
// always a true match (a borrow only runs upward).
inline uint64_t bytes_equal(uint64_t x, uint8_t c)
{
    uint64_t y = x ^ (ONES * c);
    return (y - ONES) & ~y & HIGHS;
}

// Offset of the quote that closes a string whose content starts at from:
// a backslash makes the byte after it content too. -1 when the
// text ends first. Eight bytes at a time while eight remain.
int closing_quote(const uint8_t* p, int n, int from, uint8_t quote, bool& escaped)
{
    int i = from;
    for (;;) {
        while (i + 8 <= n) {
            uint64_t x;
            memcpy(&x, p + i, 8);
            uint64_t hits = bytes_equal(x, quote) | bytes_equal(x, '\\');
            if (hits != 0) {
                i += __builtin_ctzll(hits) / 8;
                break;
            }
            i += 8;
        }
        while (i < n && p[i] != quote && p[i] != '\\')
            i++;
        if (i >= n)
            return -1;
        if (p[i] == quote)
            return i;
        escaped = true;
        i += 2;  // the backslash and the byte it covers
    }
}

bool begins_with(const uint8_t* p, int left, const char* word, int n)
{
    return left >= n && memcmp(p, word, static_cast<size_t>(n)) == 0;
}

const token& peek(scanner& s)
{
    if (s.peeked)
        return s.current;
    s.peeked = true;
    token& t = s.current;
    const uint8_t* p = s.p;
    int i = s.next;
    while (i < s.n && (p[i] == ' ' || p[i] == '\n' || p[i] == '\r' || p[i] == '\t'))
        i++;
    t.start = i;
    t.escaped = false;
    if (i >= s.n) {
        t.type = TOKEN_END;
        t.length = 0;
        s.next = s.n;
        return t;
    }
    const uint8_t c = p[i];
    if (c == '"' || c == '\'') {
        int j = closing_quote(p, s.n, i + 1, c, t.escaped);
        if (j < 0) {
            // Unterminated: the rest of the text gives no token.
            t.type = TOKEN_END;
            t.length = 0;
            s.next = s.n;
            return t;
        }
        t.type = TOKEN_STRING;
        t.length = j - i + 1;
    } else if (is_digit(c) || c == '-') {
        // No sign inside an exponent: "1e-5" is "1e" and "-5".
        int j = i + 1;
        while (j < s.n && (is_digit(p[j]) || p[j] == '.' || p[j] == 'e' || p[j] == 'E'))
            j++;
        t.type = TOKEN_NUMBER;
        t.length = j - i;
    } else if (c == 't' && begins_with(p + i, s.n - i, "true", 4)) {
        t.type = TOKEN_TRUE;
        t.length = 4;
    } else if (c == 'n' && begins_with(p + i, s.n - i, "null", 4)) {
        t.type = TOKEN_NULL;
        t.length = 4;
    } else if (c == 'f' && begins_with(p + i, s.n - i, "false", 5)) {
        t.type = TOKEN_FALSE;
        t.length = 5;
    } else {
        t.type = TOKEN_BYTE;
        t.length = 1;
    }
    s.next = i + t.length;
    return t;
}

inline void consume(scanner& s) { s.peeked = false; }

inline bool is_byte(const scanner& s, const token& t, uint8_t byte)
{
    return t.type == TOKEN_BYTE && s.p[t.start] == byte;
}

// --- string escapes ----------------------------------------------------------

// Any byte outside the hex digits counts as 0.
inline unsigned hex_value(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

inline unsigned hex4(const uint8_t* p)
{
    return hex_value(p[0]) << 12 | hex_value(p[1]) << 8 | hex_value(p[2]) << 4 | hex_value(p[3]);
}

// A code below 0x10000 in one, two or three bytes, as utf8_from_ucs2
// does; a lone surrogate half is encoded like any other code.
inline char* put_utf8(char* out, unsigned code)
{
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// Decodes the m bytes between the quotes of a string that holds a
// backslash into out, which has room for m bytes (no escape grows), and
// gives the bytes written. An escape counts only when all its bytes lie
// before the closing quote; otherwise the backslash is dropped and the
// next byte stays an ordinary byte.
int decode_escapes(const uint8_t* p, int m, char* out)
{
    char* const first = out;
    for (int i = 0; i < m;) {
        const uint8_t* b = static_cast<const uint8_t*>(memchr(p + i, '\\', static_cast<size_t>(m - i)));
        int plain = b == nullptr ? m - i : static_cast<int>(b - (p + i));
        memcpy(out, p + i, static_cast<size_t>(plain));
        out += plain;
        i += plain;
        if (i + 1 >= m) {
            i = m;  // the scanner never ends a string on a lone backslash
            break;
        }
        const uint8_t e = p[i + 1];
        const int left = m - i - 2;  // bytes after the escape letter
        switch (e) {
        case 'b': *out++ = '\x08'; i += 2; continue;
        case 'f': *out++ = '\x0C'; i += 2; continue;
        case 'n': *out++ = '\x0A'; i += 2; continue;
        case 'r': *out++ = '\x0D'; i += 2; continue;
        case 't': *out++ = '\x09'; i += 2; continue;
        case 'v': *out++ = '\x0B'; i += 2; continue;
        case 'O': *out++ = '\0'; i += 2; continue;
        case '\'': case '"': case '\\': *out++ = static_cast<char>(e); i += 2; continue;
        default: break;
        }
        if (e == 'x' && left >= 2) {
            *out++ = static_cast<char>(hex_value(p[i + 2]) * 16 + hex_value(p[i + 3]));
            i += 4;
        } else if (is_digit(e) && left >= 2) {
            // Only the first of the three must be a digit; the sum wraps.
            int d1 = e - '0', d2 = p[i + 2] - '0', d3 = p[i + 3] - '0';
            *out++ = static_cast<char>((d1 * 64 + d2 * 8 + d3) & 0xFF);
            i += 4;
        } else if (e == 'u' && left >= 4) {
            unsigned code = hex4(p + i + 2);
            i += 6;
            // A high surrogate escape right before a low one is one code
            // point beyond the BMP (RFC 8259 section 7): its four UTF-8
            // bytes, not two three-byte halves, which are no UTF-8.
            if (code >= 0xD800 && code <= 0xDBFF && m - i >= 6 && p[i] == '\\' && p[i + 1] == 'u') {
                unsigned low = hex4(p + i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
            }
            out = put_utf8(out, code);
        } else {
            *out++ = static_cast<char>(e);
            i += 2;
        }
    }
    return static_cast<int>(out - first);
}

// The decoded text of a string token into a str, for tokens that are
// listed or logged rather than stored.
str token_text(const scanner& s, const token& t)
{
    if (t.type != TOKEN_STRING)
        return str_from_bytes(s.p + t.start, t.length);
    const int m = t.length - 2;
    if (!t.escaped)
        return str_from_bytes(s.p + t.start + 1, m);
    str out;
    char* w = writable(out, m);
    int used = decode_escapes(s.p + t.start + 1, m, w);
    return str_left(out, used);
}

// --- parser ------------------------------------------------------------------

// A stack of records moved by their bytes: the values on it are views
// (they own no blocks), so moving them is copying them. The first
// INLINE records live in the parse's own frame.
template <class T, int INLINE>
struct byte_stack {
    T* items;
    uint32_t size = 0;
    uint32_t capacity = INLINE;
    alignas(T) unsigned char inline_items[INLINE * sizeof(T)];

    byte_stack() : items(reinterpret_cast<T*>(inline_items)) {}
    byte_stack(const byte_stack&) = delete;
    byte_stack& operator=(const byte_stack&) = delete;
    ~byte_stack()
    {
        if (static_cast<void*>(items) != static_cast<void*>(inline_items))
            pool_free(items);
    }

    void push(const T& item)
    {
        if (size == capacity)
            grow();
        memcpy(static_cast<void*>(items + size), static_cast<const void*>(&item), sizeof(T));
        size++;
    }

    void grow()
    {
        uint32_t more = capacity * 2;
        T* fresh = static_cast<T*>(pool_malloc(static_cast<size_t>(more) * sizeof(T)));
        memcpy(static_cast<void*>(fresh), static_cast<const void*>(items), static_cast<size_t>(size) * sizeof(T));
        if (static_cast<void*>(items) != static_cast<void*>(inline_items))
            pool_free(items);
        items = fresh;
        capacity = more;
    }
};

struct reader {
    const str& text;
    scanner scan;
    json_value& owner;  // holds the blocks of everything built
    size_t first_block; // size of the owner's first block
    byte_stack<json_value, 32> elements;
    byte_stack<json_member, 16> members;
};

void log_unexpected(const char* format, const reader& r, const token& t)
{
    if (!log_enabled(LOG_GENERAL, 5))
        return;
    str line;
    str_format1(line, format, format_arg_string(token_text(r.scan, t)));
    log_add_message_global(LOG_GENERAL, 5, 0, line, empty_str);
}

// The decoded bytes of a string token in the owner's blocks.
const char* store_string(reader& r, const token& t, uint32_t& length)
{
    const int m = t.length - 2;
    length = 0;
    if (m == 0)
        return nullptr;
    const uint8_t* from = r.scan.p + t.start + 1;
    char* out = json_allocate(r.owner, static_cast<size_t>(m), r.first_block);
    if (!t.escaped) {
        memcpy(out, from, static_cast<size_t>(m));
        length = static_cast<uint32_t>(m);
    } else {
        int used = decode_escapes(from, m, out);
        json_shrink_last(r.owner, static_cast<size_t>(m), static_cast<size_t>(used));
        length = static_cast<uint32_t>(used);
    }
    return out;
}

// The usual number, "-" and at most 15 digits with at most one '.', read
// exactly: the digits fit a double and so does the power of ten, so one
// division gives the correctly rounded value that the "%lf" scan gives.
// False for anything else, which then takes the general path.
bool short_decimal(const uint8_t* p, int n, double& out)
{
    static const double powers[] = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                     1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15 };
    int i = 0;
    bool negative = p[0] == '-';
    if (negative)
        i++;
    int64_t mantissa = 0;
    int digits = 0;
    int point = -1; // digits before the '.'
    for (; i < n; i++) {
        uint8_t c = p[i];
        if (is_digit(c)) {
            if (++digits > 15)
                return false;
            mantissa = mantissa * 10 + (c - '0');
        } else if (c == '.' && point < 0) {
            point = digits;
        } else {
            return false;
        }
    }
    if (digits == 0)
        return false;
    double v = static_cast<double>(mantissa);
    if (point >= 0)
        v /= powers[digits - point];
    out = negative ? -v : v;
    return true;
}

// Exponents, "-" alone and "1.2.3" are no numbers here.
bool read_number(const reader& r, const token& t, double& out)
{
    if (short_decimal(r.scan.p + t.start, t.length, out))
        return true;
    str digits = substr(r.text, t.start, t.length);
    if (!is_decimal_number(digits))
        return false;
    out = to_double(digits);
    return true;
}

void parse_value(reader& r, json_value& out, int depth);

// Moves the elements above base into one block of the owner.
void finish_array(reader& r, json_value& out, uint32_t base)
{
    out.kind = JSON_ARRAY;
    out.count = r.elements.size - base;
    out.items = nullptr;
    if (out.count == 0)
        return;
    size_t bytes = static_cast<size_t>(out.count) * sizeof(json_value);
    out.items = reinterpret_cast<json_value*>(json_allocate(r.owner, bytes, r.first_block));
    memcpy(static_cast<void*>(out.items), static_cast<const void*>(r.elements.items + base), bytes);
    r.elements.size = base;
}

// Sorts the members above base by key into one block of the owner,
// keeping the last of equal keys.
void finish_object(reader& r, json_value& out, uint32_t base)
{
    out.kind = JSON_OBJECT;
    out.count = 0;
    out.members = nullptr;
    const uint32_t n = r.members.size - base;
    if (n == 0)
        return;
    json_member* from = r.members.items + base;
    uint32_t local[64];
    uint32_t* order = n <= 64 ? local : static_cast<uint32_t*>(pool_malloc(n * sizeof(uint32_t)));
    uint32_t unique = json_order_members(from, n, order);
    json_member* to = reinterpret_cast<json_member*>(
        json_allocate(r.owner, static_cast<size_t>(unique) * sizeof(json_member), r.first_block));
    for (uint32_t k = 0; k < unique; k++)
        memcpy(static_cast<void*>(to + k), static_cast<const void*>(from + order[k]), sizeof(json_member));
    if (order != local)
        pool_free(order);
    out.count = unique;
    out.members = to;
    r.members.size = base;
}

void parse_array(reader& r, json_value& out, int depth)
{
    consume(r.scan);
    const uint32_t base = r.elements.size;
    bool want_element = true;
    for (;;) {
        const token& t = peek(r.scan);
        if (t.type == TOKEN_END)
            break;
        if (is_byte(r.scan, t, ']')) {
            // Also where an element was expected: "[1,]" is [1].
            consume(r.scan);
            break;
        }
        if (want_element) {
            json_value item;
            parse_value(r, item, depth + 1);
            r.elements.push(item);
            want_element = false;
        } else if (is_byte(r.scan, t, ',')) {
            consume(r.scan);
            want_element = true;
        } else {
            log_unexpected("JSON: Expect comma but got %s", r, t);
            break;
        }
    }
    finish_array(r, out, base);
}

void parse_object(reader& r, json_value& out, int depth)
{
    enum { WANT_NAME, WANT_COLON, WANT_VALUE, WANT_SEPARATOR };
    consume(r.scan);
    const uint32_t base = r.members.size;
    int state = WANT_NAME;
    json_member pending;
    pending.key = nullptr;
    pending.key_length = 0;
    for (bool more = true; more;) {
        const token& t = peek(r.scan);
        if (t.type == TOKEN_END)
            break;
        switch (state) {
        case WANT_NAME:
            if (is_byte(r.scan, t, '}')) {
                consume(r.scan);
                more = false;
            } else if (t.type != TOKEN_STRING) {
                log_unexpected("JSON: Expect name but got %s", r, t);
                more = false;
            } else {
                pending.key = store_string(r, t, pending.key_length);
                consume(r.scan);
                state = WANT_COLON;
            }
            break;
        case WANT_COLON:
            if (!is_byte(r.scan, t, ':')) {
                log_unexpected("JSON: Expect colon but got %s", r, t);
                more = false;
            } else {
                consume(r.scan);
                state = WANT_VALUE;
            }
            break;
        case WANT_VALUE:
            parse_value(r, pending.value, depth + 1);
            r.members.push(pending);
            pending.value.kind = JSON_NULL;
            pending.value.count = 0;
            pending.value.number = 0;
            state = WANT_SEPARATOR;
            break;
        default:
            if (is_byte(r.scan, t, '}')) {
                consume(r.scan);
                more = false;
            } else if (!is_byte(r.scan, t, ',')) {
                log_unexpected("JSON: Expect comma but got %s", r, t);
                more = false;
            } else {
                consume(r.scan);
                state = WANT_NAME;
            }
            break;
        }
    }
    finish_object(r, out, base);
}

// depth counts the arrays and objects around the value. A token that
// starts no value gives null and is left for the enclosing level.
void parse_value(reader& r, json_value& out, int depth)
{
    const token& t = peek(r.scan);
    switch (t.type) {
    case TOKEN_STRING:
        out.kind = JSON_STRING;
        out.bytes = store_string(r, t, out.count);
        consume(r.scan);
        return;
    case TOKEN_TRUE:
    case TOKEN_FALSE:
        out.kind = JSON_BOOLEAN;
        out.boolean = t.type == TOKEN_TRUE;
        consume(r.scan);
        return;
    case TOKEN_NULL:
        consume(r.scan);
        return;
    case TOKEN_NUMBER: {
        double number;
        if (!read_number(r, t, number))
            return;
        out.kind = JSON_NUMBER;
        out.number = number;
        consume(r.scan);
        return;
    }
    case TOKEN_BYTE:
        // Past the depth limit an opening bracket is an unexpected token,
        // so hostile nesting cannot exhaust the stack.
        if (depth >= JSON_MAX_DEPTH)
            return;
        if (r.scan.p[t.start] == '[')
            parse_array(r, out, depth);
        else if (r.scan.p[t.start] == '{')
            parse_object(r, out, depth);
        return;
    default:
        return;
    }
}

bool member_less(const json_member& a, const json_member& b)
{
    return json_key_compare(a.key, a.key_length, b.key, b.key_length) < 0;
}

} // namespace

uint32_t json_order_members(const json_member* members, uint32_t count, uint32_t* order)
{
    for (uint32_t k = 0; k < count; k++)
        order[k] = k;
    auto less = [members](uint32_t a, uint32_t b) { return member_less(members[a], members[b]); };
    if (count <= 16) {
        // Most objects are small, and many arrive sorted already.
        for (uint32_t k = 1; k < count; k++) {
            uint32_t moving = order[k];
            uint32_t j = k;
            for (; j > 0 && less(moving, order[j - 1]); j--)
                order[j] = order[j - 1];
            order[j] = moving;
        }
    } else {
        std::stable_sort(order, order + count, less);
    }
    // Of a run of equal keys, the last in the text stays.
    uint32_t unique = 0;
    for (uint32_t k = 0; k < count; k++) {
        if (k + 1 < count && !less(order[k], order[k + 1]))
            continue;
        order[unique++] = order[k];
    }
    return unique;
}

void json_tokenize(const str& text, std::vector<json_token>& tokens)
{
    tokens.clear();
    scanner s{ reinterpret_cast<const uint8_t*>(str_peek(text)), string_length(text), 0, {}, false };
    for (;;) {
        const token& t = peek(s);
        if (t.type == TOKEN_END)
            return;
        json_token out;
        out.is_string = t.type == TOKEN_STRING;
        out.text = token_text(s, t);
        tokens.push_back(std::move(out));
        consume(s);
    }
}

void json_parse(json_value& value, const str& text)
{
    // The new value is built apart and replaces the old one at the end:
    // text may be a string of value itself.
    json_value built;
    const int n = string_length(text);
    // REST bodies and commands need about three times their length in
    // blocks; the first one is sized for that, later ones double.
    reader r{ text, { reinterpret_cast<const uint8_t*>(str_peek(text)), n, 0, {}, false }, built,
              static_cast<size_t>(n) * 7 / 2 + 256, {}, {} };
    parse_value(r, built, 0);
    value = std::move(built);
}
