// The JSON and XML escapes that every producer uses, the formatter's %j and
// %m included.
#include "core/encoding.h"

#include <cstddef>
#include <cstdint>

int utf8_sequence_length(const uint8_t* p, size_t left)
{
    uint8_t c = p[0];
    size_t length;
    uint8_t low = 0x80; // allowed range of the second byte
    uint8_t high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < length; i++) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return static_cast<int>(length);
}

static const char hex_digits[] = "0123456789abcdef";

static void append_unicode_escape(str& out, uint8_t c)
{
    const char escape[6] = { '\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 15] };
    append_bytes(out, escape, 6);
}

// The short escapes both forms share; 0 for a byte without one.
static char short_escape(uint8_t c)
{
    switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case 0x08: return 'b';
    case 0x0C: return 'f';
    case 0x0A: return 'n';
    case 0x0D: return 'r';
    case 0x09: return 't';
    default: return 0;
    }
}

static void append_escape(str& out, uint8_t c)
{
    char e = short_escape(c);
    if (e != 0) {
        const char pair[2] = { '\\', e };
        append_bytes(out, pair, 2);
    } else {
        append_unicode_escape(out, c);
    }
}

str json_escape(const str& text)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(text));
    int length = string_length(text);
    str out;
    bool escaped = false;
    int copied = 0; // bytes of text already in out
    for (int i = 0; i < length;) {
        uint8_t c = p[i];
        if (c >= 0x80) {
            int n = utf8_sequence_length(p + i, static_cast<size_t>(length - i));
            if (n == 0)
                return json_escape_latin1(text);
            i += n;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            i++;
            continue;
        }
        append_bytes(out, p + copied, i - copied);
        append_escape(out, c);
        escaped = true;
        copied = ++i;
    }
    if (!escaped)
        return text;
    append_bytes(out, p + copied, length - copied);
    return out;
}

// 0x0B gets "\u000b": JSON has no "\v" escape (RFC 8259 section 7), and a
// strict reader rejects the whole document over it.
str json_escape_latin1(const str& text)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(text));
    int length = string_length(text);
    str out;
    bool escaped = false;
    int copied = 0;
    for (int i = 0; i < length; i++) {
        uint8_t c = p[i];
        if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\')
            continue;
        append_bytes(out, p + copied, i - copied);
        append_escape(out, c);
        escaped = true;
        copied = i + 1;
    }
    if (!escaped)
        return text;
    append_bytes(out, p + copied, length - copied);
    return out;
}

static const char* xml_entity(uint8_t c, int& length)
{
    switch (c) {
    case '\'': length = 6; return "&apos;";
    case '"': length = 6; return "&quot;";
    case '&': length = 5; return "&amp;";
    case '<': length = 4; return "&lt;";
    case '>': length = 4; return "&gt;";
    default: length = 0; return nullptr;
    }
}

// Every other byte stays, control characters and UTF-8 sequences included;
// an already escaped text is escaped again ("&amp;" gives "&amp;amp;").
str xml_escape(const str& text)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(text));
    int length = string_length(text);
    str out;
    bool escaped = false;
    int copied = 0;
    for (int i = 0; i < length; i++) {
        int n;
        const char* entity = xml_entity(p[i], n);
        if (entity == nullptr)
            continue;
        append_bytes(out, p + copied, i - copied);
        append_bytes(out, entity, n);
        escaped = true;
        copied = i + 1;
    }
    if (!escaped)
        return text;
    append_bytes(out, p + copied, length - copied);
    return out;
}
