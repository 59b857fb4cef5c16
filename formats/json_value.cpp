// JSON values: the tolerant reader, the compact writer and the getters.
//
// The reader first splits the whole text into a list of compact tokens
// (offsets into the text; escaped strings are decoded into a side list),
// then parses with an index into that list, so time and memory stay linear
// in the text: at most one token per byte, 12 bytes each. A grammar error
// ends the array or object in which it occurs; the token is not consumed,
// so the enclosing levels usually report it again and end as well.
#include "formats/json_value.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>

#include "core/format.h"
#include "formats/json.h"
#include "runtime/log.h"

// Vectors of values move their elements when they grow instead of copying
// whole subtrees.
static_assert(std::is_nothrow_move_constructible_v<json_value>);

// --- record members -----------------------------------------------------------

void json_init(json_value& v)
{
    json_destroy(v);
    v.kind = JSON_NULL;
    v.number = 0;
    v.boolean = false;
}

// src may be part of dst (dst = one of its own members): it is copied whole
// before any field of dst changes.
void json_copy(json_value& dst, const json_value& src)
{
    if (&dst == &src)
        return;
    json_value copy(src);
    dst.kind = copy.kind;
    dst.number = copy.number;
    dst.string = std::move(copy.string);
    dst.boolean = copy.boolean;
    dst.array = std::move(copy.array);
    dst.object = std::move(copy.object);
}

json_value& json_assign(json_value& dst, const json_value& src)
{
    json_copy(dst, src);
    return dst;
}

void json_destroy(json_value& v)
{
    v.object.clear();
    std::vector<json_value>().swap(v.array);
    cleanup(v.string);
}

std::vector<json_value>& json_array_items(json_value& v) { return v.array; }

std::map<str, json_value>& json_object_members(json_value& v) { return v.object; }

// --- tokens ---------------------------------------------------------------------

// Kinds of scanned tokens, kept in the info field; a value of 0 or more is
// a string with escapes, decoded into that entry of the side list.
enum {
    TOKEN_PLAIN_STRING = -1, // string without backslash: the bytes between the quotes
    TOKEN_NUMBER = -2,       // a run of digits, '.', 'E', 'e' after a digit or '-'
    TOKEN_WORD = -3,         // "true", "false" or "null"
    TOKEN_BYTE = -4,         // any other single byte
};

struct scan_token {
    int32_t start;  // offset of the first byte (the opening quote of a string)
    int32_t length; // bytes as written, quotes included
    int32_t info;
};

struct scan_result {
    std::vector<scan_token> tokens;
    std::vector<str> decoded;
};

static bool is_json_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

static bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Any byte outside the hex digits counts as 0.
static int hex_value(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

// A 16-bit code as UTF-8 with one, two or three bytes, as utf8_from_ucs2
// does; surrogate halves are encoded like any other code.
static void put_ucs2_utf8(std::string& out, unsigned code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Decodes the m bytes between the quotes of a string that holds a
// backslash. An escape counts only when all its bytes lie before the
// closing quote; otherwise the backslash is dropped and the next byte
// stays an ordinary byte.
static void decode_escapes(const uint8_t* p, int m, std::string& out)
{
    out.clear();
    for (int i = 0; i < m;) {
        uint8_t c = p[i];
        if (c != '\\') {
            out += static_cast<char>(c);
            i++;
            continue;
        }
        if (i + 1 >= m)
            break; // the scanner never ends a string on an escaped quote
        uint8_t e = p[i + 1];
        int left = m - i - 2; // bytes after the escape letter
        switch (e) {
        case 'b': out += '\x08'; i += 2; continue;
        case 'f': out += '\x0C'; i += 2; continue;
        case 'n': out += '\x0A'; i += 2; continue;
        case 'r': out += '\x0D'; i += 2; continue;
        case 't': out += '\x09'; i += 2; continue;
        case 'v': out += '\x0B'; i += 2; continue;
        case 'O': out += '\0'; i += 2; continue;
        case '\'': case '"': case '\\': out += static_cast<char>(e); i += 2; continue;
        default: break;
        }
        if (e == 'x' && left >= 2) {
            out += static_cast<char>(hex_value(p[i + 2]) * 16 + hex_value(p[i + 3]));
            i += 4;
        } else if (is_digit(e) && left >= 2) {
            // Only the first of the three must be a digit; the sum wraps.
            int d1 = e - '0', d2 = p[i + 2] - '0', d3 = p[i + 3] - '0';
            out += static_cast<char>((d1 * 64 + d2 * 8 + d3) & 0xFF);
            i += 4;
        } else if (e == 'u' && left >= 4) {
            unsigned code = 0;
            for (int k = 2; k < 6; k++)
                code = code * 16 + static_cast<unsigned>(hex_value(p[i + k]));
            put_ucs2_utf8(out, code);
            i += 6;
        } else {
            out += static_cast<char>(e);
            i += 2;
        }
    }
}

static bool begins_with(const uint8_t* p, int left, const char* word, int n)
{
    return left >= n && memcmp(p, word, static_cast<size_t>(n)) == 0;
}

// Offset of the quote that closes a string whose content starts at from; a
// backslash makes the byte after it part of the content. -1 when the text
// ends first. Each byte is searched once: a quote found is kept until an
// escape passes it, so many backslashes cost no rescans.
static int find_closing_quote(const uint8_t* p, int n, int from, uint8_t quote)
{
    int j = from;
    int at = -1; // the first quote at or after j, once known
    for (;;) {
        if (j >= n)
            return -1;
        if (at < j) {
            const void* q = memchr(p + j, quote, static_cast<size_t>(n - j));
            if (q == nullptr)
                return -1;
            at = static_cast<int>(static_cast<const uint8_t*>(q) - p);
        }
        const void* b = memchr(p + j, '\\', static_cast<size_t>(at - j));
        if (b == nullptr)
            return at;
        j = static_cast<int>(static_cast<const uint8_t*>(b) - p) + 2;
    }
}

static void scan(const str& text, scan_result& r)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(text));
    const int n = string_length(text);
    std::string scratch;
    // Typical documents hold a token every few bytes; the list still grows
    // past this when needed.
    r.tokens.reserve(static_cast<size_t>(n / 4 + 1));
    for (int i = 0; i < n;) {
        uint8_t c = p[i];
        if (is_json_blank(c)) {
            i++;
            continue;
        }
        scan_token t;
        t.start = i;
        if (c == '"' || c == '\'') {
            int j = find_closing_quote(p, n, i + 1, c);
            if (j < 0)
                return; // unterminated: the rest of the text gives no token
            bool escaped = memchr(p + i + 1, '\\', static_cast<size_t>(j - i - 1)) != nullptr;
            t.length = j - i + 1;
            if (escaped) {
                decode_escapes(p + i + 1, j - i - 1, scratch);
                t.info = static_cast<int32_t>(r.decoded.size());
                r.decoded.push_back(str_from_bytes(scratch.data(), static_cast<int64_t>(scratch.size())));
            } else {
                t.info = TOKEN_PLAIN_STRING;
            }
        } else if (is_digit(c) || c == '-') {
            // No sign inside an exponent: "1e-5" is "1e" and "-5".
            int j = i + 1;
            while (j < n && (is_digit(p[j]) || p[j] == '.' || p[j] == 'e' || p[j] == 'E'))
                j++;
            t.length = j - i;
            t.info = TOKEN_NUMBER;
        } else if (begins_with(p + i, n - i, "true", 4) || begins_with(p + i, n - i, "null", 4)) {
            t.length = 4;
            t.info = TOKEN_WORD;
        } else if (begins_with(p + i, n - i, "false", 5)) {
            t.length = 5;
            t.info = TOKEN_WORD;
        } else {
            t.length = 1;
            t.info = TOKEN_BYTE;
        }
        r.tokens.push_back(t);
        i += t.length;
    }
}

static bool is_string_token(const scan_token& t) { return t.info >= TOKEN_PLAIN_STRING; }

// The token's text: decoded for a string, as written otherwise.
static str token_text(const str& text, const scan_result& r, const scan_token& t)
{
    if (t.info >= 0)
        return r.decoded[static_cast<size_t>(t.info)];
    if (t.info == TOKEN_PLAIN_STRING)
        return substr(text, t.start + 1, t.length - 2);
    return substr(text, t.start, t.length);
}

void json_tokenize(const str& text, std::vector<json_token>& tokens)
{
    scan_result r;
    scan(text, r);
    tokens.clear();
    tokens.reserve(r.tokens.size());
    for (const scan_token& t : r.tokens) {
        json_token out;
        out.is_string = is_string_token(t);
        out.text = token_text(text, r, t);
        tokens.push_back(std::move(out));
    }
}

// --- reader -----------------------------------------------------------------------

struct json_reader {
    const str& text;
    const uint8_t* bytes; // str_peek of text, for the length of one parse
    scan_result& scanned;
    size_t pos;           // the next token
};

static bool at_end(const json_reader& r) { return r.pos >= r.scanned.tokens.size(); }

static bool is_byte_token(const json_reader& r, const scan_token& t, uint8_t byte)
{
    return t.info == TOKEN_BYTE && r.bytes[t.start] == byte;
}

static void log_unexpected(const char* format, const json_reader& r, const scan_token& t)
{
    if (!log_enabled(LOG_GENERAL, 5))
        return;
    str line;
    str_format1(line, format, format_arg_string(token_text(r.text, r.scanned, t)));
    log_add_message_global(LOG_GENERAL, 5, 0, line, empty_str);
}

static void parse_value(json_reader& r, json_value& out, int depth);

// The text of a string token that is being consumed. Plain strings get
// blocks of their own rather than views of the text, so that a small member
// kept from a large request body does not keep the whole body. Each token
// is consumed once, so a decoded text can move out of the side list.
static void take_string(json_reader& r, const scan_token& t, str& out)
{
    if (t.info >= 0) {
        out = std::move(r.scanned.decoded[static_cast<size_t>(t.info)]);
    } else {
        str_clear(out);
        append_bytes(out, r.bytes + t.start + 1, t.length - 2);
    }
}

// The usual number, "-" and at most 15 digits with at most one '.', read
// exactly: the digits fit a double and so does the power of ten, so one
// division gives the correctly rounded value that the "%lf" scan gives.
// False for anything else, which then takes the general path.
static bool short_decimal(const uint8_t* p, int n, double& out)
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

static void parse_array(json_reader& r, json_value& out, int depth)
{
    r.pos++;
    out.kind = JSON_ARRAY;
    bool want_element = true;
    while (!at_end(r)) {
        const scan_token& t = r.scanned.tokens[r.pos];
        if (is_byte_token(r, t, ']')) {
            // Also where an element was expected: "[1,]" is [1].
            r.pos++;
            return;
        }
        if (want_element) {
            out.array.emplace_back();
            parse_value(r, out.array.back(), depth + 1);
            want_element = false;
        } else if (is_byte_token(r, t, ',')) {
            r.pos++;
            want_element = true;
        } else {
            log_unexpected("JSON: Expect comma but got %s", r, t);
            return;
        }
    }
}

static void parse_object(json_reader& r, json_value& out, int depth)
{
    enum { WANT_NAME, WANT_COLON, WANT_VALUE, WANT_SEPARATOR };
    r.pos++;
    out.kind = JSON_OBJECT;
    int state = WANT_NAME;
    str name;
    while (!at_end(r)) {
        const scan_token& t = r.scanned.tokens[r.pos];
        switch (state) {
        case WANT_NAME:
            if (is_byte_token(r, t, '}')) {
                r.pos++;
                return;
            }
            if (!is_string_token(t)) {
                log_unexpected("JSON: Expect name but got %s", r, t);
                return;
            }
            take_string(r, t, name);
            r.pos++;
            state = WANT_COLON;
            break;
        case WANT_COLON:
            if (!is_byte_token(r, t, ':')) {
                log_unexpected("JSON: Expect colon but got %s", r, t);
                return;
            }
            r.pos++;
            state = WANT_VALUE;
            break;
        case WANT_VALUE: {
            // A later member with the same key replaces the earlier one.
            auto placed = out.object.try_emplace(std::move(name));
            if (!placed.second)
                json_init(placed.first->second);
            parse_value(r, placed.first->second, depth + 1);
            state = WANT_SEPARATOR;
            break;
        }
        default:
            if (is_byte_token(r, t, '}')) {
                r.pos++;
                return;
            }
            if (!is_byte_token(r, t, ',')) {
                log_unexpected("JSON: Expect comma but got %s", r, t);
                return;
            }
            r.pos++;
            state = WANT_NAME;
            break;
        }
    }
}

// depth counts the arrays and objects around the value. A token that
// starts no value gives null and is left for the enclosing level.
static void parse_value(json_reader& r, json_value& out, int depth)
{
    if (at_end(r))
        return;
    const scan_token& t = r.scanned.tokens[r.pos];
    switch (t.info) {
    case TOKEN_WORD:
        if (r.bytes[t.start] == 't') {
            out.kind = JSON_BOOLEAN;
            out.boolean = true;
        } else if (r.bytes[t.start] == 'f') {
            out.kind = JSON_BOOLEAN;
            out.boolean = false;
        }
        r.pos++;
        return;
    case TOKEN_NUMBER: {
        double number;
        if (!short_decimal(r.bytes + t.start, t.length, number)) {
            // Exponents, "-" alone and "1.2.3" are no numbers here.
            str digits = substr(r.text, t.start, t.length);
            if (!is_decimal_number(digits))
                return;
            number = to_double(digits);
        }
        out.kind = JSON_NUMBER;
        out.number = number;
        r.pos++;
        return;
    }
    case TOKEN_BYTE:
        // Past the depth limit an opening bracket is an unexpected token,
        // so hostile nesting cannot exhaust the stack.
        if (depth >= JSON_MAX_DEPTH)
            return;
        if (r.bytes[t.start] == '[')
            parse_array(r, out, depth);
        else if (r.bytes[t.start] == '{')
            parse_object(r, out, depth);
        return;
    default: // a string with escapes
        out.kind = JSON_STRING;
        take_string(r, t, out.string);
        r.pos++;
        return;
    }
}

void json_parse(json_value& value, const str& text)
{
    json_init(value);
    scan_result scanned;
    scan(text, scanned);
    json_reader r{ text, reinterpret_cast<const uint8_t*>(str_peek(text)), scanned, 0 };
    parse_value(r, value, 0);
}

// --- writer -------------------------------------------------------------------------

// Truncation toward zero; out-of-range values saturate and NaN gives 0, so
// no conversion is undefined.
static int64_t saturate_long(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 9223372036854775808.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

static int32_t saturate_int(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 2147483648.0)
        return INT32_MAX;
    if (d <= -2147483649.0)
        return INT32_MIN;
    return static_cast<int32_t>(d);
}

static void append_quoted(str& out, const str& text)
{
    append_char(out, '"');
    append(out, json_escape(text));
    append_char(out, '"');
}

static void write_value(str& out, const json_value& v)
{
    switch (v.kind) {
    case JSON_NUMBER:
        append(out, str_from_long(saturate_long(v.number)));
        return;
    case JSON_STRING:
        append_quoted(out, v.string);
        return;
    case JSON_BOOLEAN:
        append_cstr(out, v.boolean ? "true" : "false");
        return;
    case JSON_ARRAY: {
        append_char(out, '[');
        bool first = true;
        for (const json_value& e : v.array) {
            if (!first)
                append_char(out, ',');
            first = false;
            write_value(out, e);
        }
        append_char(out, ']');
        return;
    }
    case JSON_OBJECT: {
        append_char(out, '{');
        bool first = true;
        for (const auto& m : v.object) {
            if (!first)
                append_char(out, ',');
            first = false;
            append_quoted(out, m.first);
            append_char(out, ':');
            write_value(out, m.second);
        }
        append_char(out, '}');
        return;
    }
    default:
        append_cstr(out, "null");
        return;
    }
}

str json_to_string(const json_value& v)
{
    str out;
    write_value(out, v);
    return out;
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

// --- members ----------------------------------------------------------------------------

void json_set_string(json_value& v, const str& name, const str& text)
{
    if (v.kind != JSON_OBJECT)
        return;
    str value = text; // text may be the member's own string
    json_value& member = v.object[name];
    json_init(member);
    member.kind = JSON_STRING;
    member.string = std::move(value);
}

// The member of that kind, or null when v is no object, the member is
// missing or it has another kind.
static const json_value* find_member(const json_value& v, const str& name, int kind)
{
    if (v.kind != JSON_OBJECT)
        return nullptr;
    auto it = v.object.find(name);
    if (it == v.object.end() || it->second.kind != kind)
        return nullptr;
    return &it->second;
}

// Built on first use (thread-safe static initialisation) and never freed,
// so a late caller during exit still finds them.
static const json_value& null_for_objects()
{
    static const json_value* value = new json_value();
    return *value;
}

static const json_value& null_for_arrays()
{
    static const json_value* value = new json_value();
    return *value;
}

str json_get_string(const json_value& v, const str& name)
{
    const json_value* m = find_member(v, name, JSON_STRING);
    return m != nullptr ? m->string : str();
}

bool json_has_string(const json_value& v, const str& name)
{
    return find_member(v, name, JSON_STRING) != nullptr;
}

const json_value& json_get_object(const json_value& v, const str& name)
{
    const json_value* m = find_member(v, name, JSON_OBJECT);
    return m != nullptr ? *m : null_for_objects();
}

bool json_has_object(const json_value& v, const str& name)
{
    return find_member(v, name, JSON_OBJECT) != nullptr;
}

const json_value& json_get_array(const json_value& v, const str& name)
{
    const json_value* m = find_member(v, name, JSON_ARRAY);
    return m != nullptr ? *m : null_for_arrays();
}

bool json_has_array(const json_value& v, const str& name)
{
    return find_member(v, name, JSON_ARRAY) != nullptr;
}

int32_t json_get_int(const json_value& v, const str& name)
{
    const json_value* m = find_member(v, name, JSON_NUMBER);
    return m != nullptr ? saturate_int(m->number) : 0;
}

int64_t json_get_long(const json_value& v, const str& name)
{
    const json_value* m = find_member(v, name, JSON_NUMBER);
    return m != nullptr ? saturate_long(m->number) : 0;
}

bool json_has_int(const json_value& v, const str& name)
{
    return find_member(v, name, JSON_NUMBER) != nullptr;
}

bool json_get_bool(const json_value& v, const str& name)
{
    const json_value* m = find_member(v, name, JSON_BOOLEAN);
    return m != nullptr && m->boolean;
}

bool json_has_bool(const json_value& v, const str& name)
{
    return find_member(v, name, JSON_BOOLEAN) != nullptr;
}
