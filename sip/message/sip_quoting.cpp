// Character classes, quoted strings and name=value list lookups.
#include "sip/message/sip_quoting.h"

void charset_init(charset& set, const char* alphabet)
{
    for (uint32_t& w : set.words)
        w = 0;
    for (const char* p = alphabet; *p != 0; p++) {
        uint8_t c = static_cast<uint8_t>(*p);
        set.words[c / 32] |= 0x80000000u >> (c % 32);
    }
}

bool charset_test(const charset& set, uint8_t byte)
{
    return (set.words[byte / 32] & (0x80000000u >> (byte % 32))) != 0;
}

static charset made_charset(const char* alphabet)
{
    charset set;
    charset_init(set, alphabet);
    return set;
}

#define ALNUM "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"

const charset uri_user_class = made_charset(ALNUM "-_.!~*'()&=+$,;?/");
const charset uri_param_class = made_charset(ALNUM "-_.!~*'()[]/:&+$");
const charset uri_header_class = made_charset(ALNUM "-_.!~*'()[]/?:+$");
const charset token_class = made_charset(ALNUM "-.!%*_+`'~");

static inline uint8_t lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool same_nocase(const str& a, const uint8_t* p, int n)
{
    if (string_length(a) != n)
        return false;
    const uint8_t* q = reinterpret_cast<const uint8_t*>(str_peek(a));
    for (int i = 0; i < n; i++)
        if (lower(q[i]) != lower(p[i]))
            return false;
    return true;
}

bool same_nocase(const str& a, const str& b)
{
    return same_nocase(a, reinterpret_cast<const uint8_t*>(str_peek(b)), string_length(b));
}

bool same_nocase(const str& a, const char* text)
{
    return same_nocase(a, reinterpret_cast<const uint8_t*>(text), static_cast<int>(strlen(text)));
}

bool is_token_char(uint8_t byte) { return charset_test(token_class, byte); }

bool is_token(const str& text)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(text));
    int n = string_length(text);
    for (int i = 0; i < n; i++)
        if (!charset_test(token_class, p[i]))
            return false;
    return true;
}

str quote_string(const str& text)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(text));
    int n = string_length(text);
    str out;
    reserve(out, n + 8);
    append_char(out, '"');
    for (int i = 0; i < n; i++) {
        uint8_t c = p[i];
        bool plain = c == 32 || c == 33 || (c >= 35 && c <= 91) || (c >= 93 && c <= 126);
        if (!plain)
            append_char(out, '\\');
        append_char(out, c);
    }
    append_char(out, '"');
    return out;
}

static inline bool is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

static str trimmed_view(const str& text, const uint8_t* p, int a, int b)
{
    while (a < b && is_blank(p[a]))
        a++;
    while (b > a && is_blank(p[b - 1]))
        b--;
    return substr(text, a, b - a);
}

void for_each_quoted_item(const str& text, uint8_t separator,
                          bool (*take)(const str& item, void* context), void* context)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(text));
    int n = string_length(text);
    int state = 0;
    int item_start = 0;
    for (int i = 0; i <= n; i++) {
        uint8_t c = i < n ? p[i] : separator;
        state = quote_step(state, c);
        if (state != 0 || c != separator)
            continue;
        if (!take(trimmed_view(text, p, item_start, i), context))
            return;
        item_start = i + 1;
    }
}

namespace {
struct nth_item {
    int wanted;
    str found;
};
} // namespace

static bool take_nth(const str& item, void* context)
{
    nth_item& want = *static_cast<nth_item*>(context);
    if (want.wanted-- > 0)
        return true;
    want.found = item;
    return false;
}

str quoted_list_item(const str& text, int n, uint8_t separator)
{
    if (n < 0)
        return empty_str;
    nth_item want{ n, str() };
    for_each_quoted_item(text, separator, take_nth, &want);
    return want.found;
}
