// Text encodings and escapes: HTML, script strings, URL and form coding,
// hex, base64, big-endian bytes, UTF-8 and 16-bit code units.
//
// The variable-length conversions are written once as a walk over the
// input that feeds a sink. The walk runs twice: a counting sink sizes the
// result exactly, then a writing sink fills the one block in place. Runs of
// unchanged input bytes are copied whole.
#include "core/encoding.h"
#include <climits>
#include <cstring>

namespace {

static const char lower_hex[] = "0123456789abcdef";
static const char upper_hex[] = "0123456789ABCDEF";

struct length_sink {
    int64_t n = 0;
    bool produced = false; // anything written besides input runs
    void copy(const uint8_t*, int64_t k) { n += k; }
    void text(const char*, int64_t k) { n += k; produced = true; }
    void byte(uint8_t) { n++; produced = true; }
};

struct write_sink {
    char* p;
    void copy(const uint8_t* src, int64_t k)
    {
        if (k > 0) {
            memcpy(p, src, static_cast<size_t>(k));
            p += k;
        }
    }
    void text(const char* src, int64_t k)
    {
        memcpy(p, src, static_cast<size_t>(k));
        p += k;
    }
    void byte(uint8_t b) { *p++ = static_cast<char>(b); }
};

// Runs walk with a counting sink, then with a writing sink into a block of
// exactly that size. When the walk only copied the whole input in order the
// input itself is returned, sharing its block.
template <class Walk>
str build(const str& input, Walk walk)
{
    length_sink count;
    walk(count);
    if (!count.produced && count.n == string_length(input))
        return input;
    // A result past the string's 31-bit bound cannot be represented.
    if (count.n <= 0 || count.n > INT32_MAX)
        return str();
    str out;
    write_sink w{writable(out, static_cast<int>(count.n))};
    walk(w);
    return out;
}

const uint8_t* bytes_of(const str& s)
{
    return reinterpret_cast<const uint8_t*>(str_peek(s));
}

bool is_continuation(uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

// -1 for a byte that is not a hex digit.
} // namespace

int hex_value(uint8_t b)
{
    if (b >= '0' && b <= '9')
        return b - '0';
    if (b >= 'a' && b <= 'f')
        return b - 'a' + 10;
    if (b >= 'A' && b <= 'F')
        return b - 'A' + 10;
    return -1;
}

namespace {

// Writes "&#N;" into buf (at least 14 bytes) and returns its length.
int entity_text(uint32_t value, char* buf)
{
    char digits[10];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    int n = 0;
    buf[n++] = '&';
    buf[n++] = '#';
    while (k > 0)
        buf[n++] = digits[--k];
    buf[n++] = ';';
    return n;
}

template <class Sink>
void put_entity(Sink& out, uint32_t value)
{
    char buf[16];
    out.text(buf, entity_text(value, buf));
}

void octal_text(uint8_t b, char* buf)
{
    buf[0] = '\\';
    buf[1] = static_cast<char>('0' + ((b >> 6) & 3));
    buf[2] = static_cast<char>('0' + ((b >> 3) & 7));
    buf[3] = static_cast<char>('0' + (b & 7));
}

// Escapes the bytes for which needs(b) holds by put(out, b); all other bytes
// are copied in runs.
template <class Needs, class Put>
str escape_bytes(const str& text, Needs needs, Put put)
{
    const int n = string_length(text);
    if (n == 0)
        return str();
    const uint8_t* p = bytes_of(text);
    return build(text, [&](auto& out) {
        int run = 0;
        for (int i = 0; i < n; i++) {
            if (!needs(p[i]))
                continue;
            out.copy(p + run, i - run);
            put(out, p[i]);
            run = i + 1;
        }
        out.copy(p + run, n - run);
    });
}

bool is_html_attribute_special(uint8_t b)
{
    return b == '"' || b == '<' || b == '>' || b == '&' || b == '\'';
}

struct url_safe_table {
    bool keep[256];
};

constexpr url_safe_table make_url_safe_table()
{
    url_safe_table t{};
    for (int b = 0; b < 256; b++)
        t.keep[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                    b == '_' || b == '.' || b == '-';
    return t;
}

constexpr url_safe_table url_safe = make_url_safe_table();

// 0-63 a digit's value; BASE64_SKIP ignored; BASE64_STOP ends the text.
constexpr int8_t BASE64_SKIP = -1;
constexpr int8_t BASE64_STOP = -2;

struct base64_table {
    int8_t value[256];
};

constexpr base64_table make_base64_table(char c62, char c63, bool pad_stops)
{
    base64_table t{};
    for (int b = 0; b < 256; b++) {
        int8_t v = BASE64_SKIP;
        if (b >= 'A' && b <= 'Z')
            v = static_cast<int8_t>(b - 'A');
        else if (b >= 'a' && b <= 'z')
            v = static_cast<int8_t>(b - 'a' + 26);
        else if (b >= '0' && b <= '9')
            v = static_cast<int8_t>(b - '0' + 52);
        else if (b == c62)
            v = 62;
        else if (b == c63)
            v = 63;
        else if (b == '=' && pad_stops)
            v = BASE64_STOP;
        t.value[b] = v;
    }
    return t;
}

constexpr base64_table base64_std = make_base64_table('+', '/', true);
constexpr base64_table base64_url = make_base64_table('-', '_', false);

str base64_decode_with(const str& text, const base64_table& table)
{
    const int n = string_length(text);
    if (n == 0)
        return str();
    const uint8_t* p = bytes_of(text);
    int64_t digits = 0;
    int end = n;
    for (int i = 0; i < n; i++) {
        int8_t v = table.value[p[i]];
        if (v == BASE64_STOP) {
            end = i;
            break;
        }
        if (v >= 0)
            digits++;
    }
    // Leftover bits short of a byte are dropped.
    const int length = static_cast<int>(digits * 6 / 8);
    if (length == 0)
        return str();
    str out;
    char* o = writable(out, length);
    char* const o_end = o + length;
    uint32_t bits = 0;
    int held = 0;
    for (int i = 0; i < end && o < o_end; i++) {
        int8_t v = table.value[p[i]];
        if (v < 0)
            continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            *o++ = static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return out;
}

template <class Sink>
void put_unit_le(Sink& out, uint32_t unit)
{
    out.byte(static_cast<uint8_t>(unit & 0xFF));
    out.byte(static_cast<uint8_t>((unit >> 8) & 0xFF));
}

// Writes the UTF-8 form of one 16-bit unit into buf and returns its length.
int ucs2_utf8_text(uint32_t unit, char* buf)
{
    if (unit < 0x80) {
        buf[0] = static_cast<char>(unit);
        return 1;
    }
    if (unit < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (unit >> 6));
        buf[1] = static_cast<char>(0x80 | (unit & 0x3F));
        return 2;
    }
    buf[0] = static_cast<char>(0xE0 | (unit >> 12));
    buf[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (unit & 0x3F));
    return 3;
}

// Bytes of a big-endian number: the low count bytes of value, most
// significant first; positions beyond the value's width are zero.
str be_bytes(uint64_t value, int count, int value_bytes)
{
    if (count <= 0)
        return str();
    str out;
    char* o = writable(out, count);
    for (int k = count - 1; k >= 0; k--)
        *o++ = static_cast<char>(k < value_bytes ? (value >> (8 * k)) & 0xFF : 0);
    return out;
}

} // namespace

// --- HTML and script escapes ---------------------------------------------

str html_escape(const str& text)
{
    const int n = string_length(text);
    if (n == 0)
        return str();
    const uint8_t* p = bytes_of(text);
    return build(text, [&](auto& out) {
        bool line_start = true;
        int run = 0;
        for (int i = 0; i < n; i++) {
            const uint8_t b = p[i];
            if (b == '\n' || b == '\r') {
                out.copy(p + run, i - run);
                out.text("<br>\n", 5);
                // CRLF, LFCR, CRCR and LFLF each make a single break.
                if (i + 1 < n && (p[i + 1] == '\n' || p[i + 1] == '\r'))
                    i++;
                line_start = true;
                run = i + 1;
            } else if (b == ' ') {
                // Browsers collapse blanks; leading ones must stay visible.
                if (line_start) {
                    out.copy(p + run, i - run);
                    out.text("&nbsp;", 6);
                    run = i + 1;
                }
            } else if (b == '<' || b == '>' || b == '&') {
                out.copy(p + run, i - run);
                put_entity(out, b);
                line_start = false;
                run = i + 1;
            } else {
                line_start = false;
            }
        }
        out.copy(p + run, n - run);
    });
}

str html_attribute_escape(const str& text)
{
    return escape_bytes(text, is_html_attribute_special,
                        [](auto& out, uint8_t b) { put_entity(out, b); });
}

str html_char_entity(uint8_t byte)
{
    char buf[16];
    return str_from_bytes(buf, entity_text(byte, buf));
}

str js_octal_escape(const str& text)
{
    // The backslash is escaped too: a trailing one would swallow the
    // closing quote of the literal.
    return escape_bytes(
        text, [](uint8_t b) { return b < 0x20 || b == '\\' || is_html_attribute_special(b); },
        [](auto& out, uint8_t b) {
            char buf[4];
            octal_text(b, buf);
            out.text(buf, 4);
        });
}

str octal_escape_char(uint8_t byte)
{
    char buf[4];
    octal_text(byte, buf);
    return str_from_bytes(buf, 4);
}

str escape_double_quotes(const str& text)
{
    return escape_bytes(text, [](uint8_t b) { return b == '"'; },
                        [](auto& out, uint8_t b) {
                            out.byte('\\');
                            out.byte(b);
                        });
}

str backslash_escape(const str& text)
{
    return escape_bytes(text, [](uint8_t b) { return b == '"' || b == '\\'; },
                        [](auto& out, uint8_t b) {
                            out.byte('\\');
                            out.byte(b);
                        });
}

// --- URL encoding and form decoding ----------------------------------------

str url_encode(const str& text)
{
    return escape_bytes(text, [](uint8_t b) { return !url_safe.keep[b]; },
                        [](auto& out, uint8_t b) {
                            const char buf[3] = {'%', lower_hex[b >> 4], lower_hex[b & 15]};
                            out.text(buf, 3);
                        });
}

str url_decode_form(const str& text, bool plus_is_literal)
{
    const int n = string_length(text);
    if (n == 0)
        return str();
    const uint8_t* p = bytes_of(text);
    return build(text, [&](auto& out) {
        int run = 0;
        int i = 0;
        while (i < n) {
            const uint8_t b = p[i];
            uint8_t put;
            int used = 1;
            if (b == '+' && !plus_is_literal) {
                put = ' ';
            } else if (b == '&') {
                put = '\n';
            } else if (b == '=') {
                put = ':';
            } else if (b == '%' && n - i > 2) {
                // A byte that is not a hex digit counts as 32; the low byte is kept.
                int hi = hex_value(p[i + 1]);
                int lo = hex_value(p[i + 2]);
                put = static_cast<uint8_t>(16 * (hi < 0 ? 32 : hi) + (lo < 0 ? 32 : lo));
                // The lines are LF-separated: a decoded line end inside a
                // value would forge another field.
                if (put == '\r' || put == '\n')
                    put = ' ';
                used = 3;
            } else {
                i++;
                continue;
            }
            out.copy(p + run, i - run);
            out.byte(put);
            i += used;
            run = i;
        }
        out.copy(p + run, n - run);
    });
}

// --- hexadecimal -----------------------------------------------------------

str hex_encode(const str& bytes, bool upper)
{
    const int n = string_length(bytes);
    if (n == 0 || n > INT32_MAX / 2)
        return str();
    const uint8_t* p = bytes_of(bytes);
    const char* digits = upper ? upper_hex : lower_hex;
    str out;
    char* o = writable(out, 2 * n);
    for (int i = 0; i < n; i++) {
        *o++ = digits[p[i] >> 4];
        *o++ = digits[p[i] & 15];
    }
    return out;
}

str hex_decode(const str& text)
{
    const int length = string_length(text) / 2; // an odd last digit is ignored
    if (length == 0)
        return str();
    const uint8_t* p = bytes_of(text);
    for (int i = 0; i < 2 * length; i++)
        if (hex_value(p[i]) < 0)
            return str();
    str out;
    char* o = writable(out, length);
    for (int i = 0; i < length; i++)
        *o++ = static_cast<char>(16 * hex_value(p[2 * i]) + hex_value(p[2 * i + 1]));
    return out;
}

uint32_t hex_to_int(const str& text)
{
    const int n = string_length(text);
    const uint8_t* p = n > 0 ? bytes_of(text) : nullptr;
    uint32_t value = 0;
    for (int i = 0; i < n; i++) {
        int d = hex_value(p[i]);
        if (d < 0)
            return 0;
        value = 16 * value + static_cast<uint32_t>(d);
    }
    return value;
}

str hex_text(uint32_t value, int width)
{
    char buf[16 + 8];
    memset(buf, '0', 16);
    char* digits = buf + 16;
    int k = 0;
    for (int shift = 28; shift >= 0; shift -= 4) {
        uint32_t d = (value >> shift) & 15;
        if (d != 0 || k > 0 || shift == 0)
            digits[k++] = upper_hex[d];
    }
    if (width <= 0)
        return str_from_bytes(digits, k);
    // The zero padding is 16 digits long, so that is the widest result.
    if (width > 16)
        width = 16;
    return str_from_bytes(buf + 16 + k - width, width);
}

// --- base64 ----------------------------------------------------------------

str base64_encode(const str& bytes, int groups_per_line)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const int n = string_length(bytes);
    if (n == 0)
        return str();
    const int64_t groups = (static_cast<int64_t>(n) + 2) / 3;
    // No positive group count means one unbroken line.
    const int64_t breaks = groups_per_line > 0 ? (groups - 1) / groups_per_line : 0;
    const int64_t length = 4 * groups + 2 * breaks;
    if (length > INT32_MAX)
        return str();
    const uint8_t* p = bytes_of(bytes);
    str out;
    char* o = writable(out, static_cast<int>(length));
    int in_line = 0;
    for (int i = 0; i < n; i += 3) {
        if (groups_per_line > 0 && in_line == groups_per_line) {
            *o++ = '\r';
            *o++ = '\n';
            in_line = 0;
        }
        in_line++;
        const int left = n - i;
        const uint32_t v = static_cast<uint32_t>(p[i]) << 16 |
                           (left > 1 ? static_cast<uint32_t>(p[i + 1]) << 8 : 0) |
                           (left > 2 ? static_cast<uint32_t>(p[i + 2]) : 0);
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = left > 1 ? alphabet[(v >> 6) & 63] : '=';
        *o++ = left > 2 ? alphabet[v & 63] : '=';
    }
    return out;
}

str base64_decode(const str& text)
{
    return base64_decode_with(text, base64_std);
}

str base64url_decode(const str& text)
{
    return base64_decode_with(text, base64_url);
}

// --- big-endian bytes --------------------------------------------------------

str str_from_be_int(uint32_t value, int n)
{
    return be_bytes(value, n, 4);
}

str str_from_be_int2(uint32_t value, int n)
{
    return be_bytes(value, n, 4);
}

uint32_t be_bytes_to_int(const str& bytes)
{
    const int n = string_length(bytes);
    const uint8_t* p = n > 0 ? bytes_of(bytes) : nullptr;
    uint32_t value = 0;
    for (int i = 0; i < n; i++)
        value = (value << 8) | p[i];
    return value;
}

str bytes_from_number(uint64_t value, int digits)
{
    return be_bytes(value, digits / 2, 8);
}

// --- UTF-8 and 16-bit code units ---------------------------------------------

str html_numeric_entities(const str& text)
{
    const int n = string_length(text);
    if (n == 0)
        return str();
    const uint8_t* p = bytes_of(text);
    return build(text, [&](auto& out) {
        int64_t run = 0;
        int64_t i = 0;
        while (i < n) {
            const uint8_t b = p[i];
            int follow;
            uint32_t mask;
            if (b >= 0xC0 && b <= 0xDF) {
                follow = 1, mask = 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                follow = 2, mask = 0x0F;
            } else if (b >= 0xF0 && b <= 0xF7) {
                follow = 3, mask = 0x07;
            } else if (b >= 0xF8 && b <= 0xFB) {
                follow = 4, mask = 0x03;
            } else if (b >= 0xFC && b <= 0xFD) {
                follow = 5, mask = 0x01;
            } else {
                i++;
                continue;
            }
            out.copy(p + run, i - run);
            // Bytes missing at the end of the text count as 0.
            uint32_t code = b & mask;
            bool good = true;
            for (int j = 1; j <= follow; j++) {
                const uint8_t c = i + j < n ? p[i + j] : 0;
                if (follow == 1 && !is_continuation(c))
                    good = false;
                code = (code << 6) | (c & 0x3F);
            }
            if (good)
                put_entity(out, code);
            i += 1 + follow;
            run = i < n ? i : n;
        }
        out.copy(p + run, n - run);
    });
}

str utf8_to_ucs2le(const str& text)
{
    const int n = string_length(text);
    if (n == 0)
        return str();
    const uint8_t* p = bytes_of(text);
    return build(text, [&](auto& out) {
        int64_t i = 0;
        while (i < n) {
            const uint8_t b = p[i];
            if (b >= 0xC0 && b <= 0xDF) {
                if (i + 1 < n && is_continuation(p[i + 1]))
                    put_unit_le(out, (b & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu));
                i += 2;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (i + 2 < n && is_continuation(p[i + 1]) && is_continuation(p[i + 2]))
                    put_unit_le(out, (b & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 |
                                         (p[i + 2] & 0x3Fu));
                i += 3;
            } else if (b >= 0xF0 && b <= 0xF7) {
                if (i + 3 < n && is_continuation(p[i + 1]) && is_continuation(p[i + 2]) &&
                    is_continuation(p[i + 3])) {
                    const uint32_t code = (b & 0x07u) << 18 | (p[i + 1] & 0x3Fu) << 12 |
                                          (p[i + 2] & 0x3Fu) << 6 | (p[i + 3] & 0x3Fu);
                    // Overlong forms and values past U+10FFFF have no pair.
                    if (code >= 0x10000 && code <= 0x10FFFF) {
                        put_unit_le(out, 0xD800 + ((code - 0x10000) >> 10));
                        put_unit_le(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
                    }
                }
                i += 4;
            } else if (b >= 0xF8 && b <= 0xFB) {
                i += 5;
            } else if (b >= 0xFC && b <= 0xFD) {
                i += 6;
            } else {
                put_unit_le(out, b);
                i++;
            }
        }
    });
}

str utf8_from_ucs2(uint32_t unit)
{
    char buf[3];
    return str_from_bytes(buf, ucs2_utf8_text(unit & 0xFFFF, buf));
}

str utf8_from_ucs2be(const str& bytes)
{
    const int n = string_length(bytes);
    if (n == 0)
        return str();
    const uint8_t* p = bytes_of(bytes);
    return build(bytes, [&](auto& out) {
        for (int64_t i = 0; i < n; i += 2) {
            // An odd last byte pairs with a low byte of 0.
            const uint32_t unit = static_cast<uint32_t>(p[i]) << 8 | (i + 1 < n ? p[i + 1] : 0);
            char buf[3];
            out.text(buf, ucs2_utf8_text(unit, buf));
        }
    });
}

bool is_valid_utf8(const str& text)
{
    const int n = string_length(text);
    const uint8_t* p = n > 0 ? bytes_of(text) : nullptr;
    int i = 0;
    while (i < n) {
        const uint8_t b = p[i];
        if (b < 0x80) {
            i++;
            continue;
        }
        // RFC 3629 section 4: the second byte's range excludes overlong
        // forms, surrogates and values past U+10FFFF.
        int follow;
        uint8_t low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            follow = 1;
        } else if (b == 0xE0) {
            follow = 2, low = 0xA0;
        } else if (b == 0xED) {
            follow = 2, high = 0x9F;
        } else if (b >= 0xE1 && b <= 0xEF) {
            follow = 2;
        } else if (b == 0xF0) {
            follow = 3, low = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) {
            follow = 3;
        } else if (b == 0xF4) {
            follow = 3, high = 0x8F;
        } else {
            return false;
        }
        if (n - i - 1 < follow)
            return false;
        if (p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int j = 2; j <= follow; j++)
            if (!is_continuation(p[i + j]))
                return false;
        i += 1 + follow;
    }
    return true;
}

bool looks_like_plain_text(const str& text)
{
    const int n = string_length(text);
    if (n < 16)
        return false;
    const uint8_t* p = bytes_of(text);
    for (int i = 0; i < n; i++)
        if (p[i] != '\r' && p[i] != '\n' && (p[i] < 0x20 || p[i] > 0x7F))
            return false;
    return true;
}
