// Name=value list look-ups and the quote handling they share.
#include "core/parameter_value.h"

#include <cstring>

str unquote_string(const str& text)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(text));
    int n = string_length(text);
    int i = 1;
    // Without escapes the result is a view of the text.
    int j = i;
    // Stops at a closing quote or at the first \" pair; other backslashes are passed over.
    while (j < n && p[j] != '"' && !(p[j] == '\\' && j + 1 < n && p[j + 1] == '"'))
        j++;
    // For "plain" in quotes j stops at 6, giving the five bytes from offset 1. An empty text gives
    // length 0.
    if (j >= n || p[j] == '"')
        return substr(text, 1, j - 1);
    str out;
    // Unescaping only shortens the text, so n bytes are enough.
    reserve(out, n);
    for (; i < n; i++) {
        uint8_t c = p[i];
        if (c == '\\' && i + 1 < n && p[i + 1] == '"') {
            append_char(out, '"');
            i++;
            continue;
        }
        if (c == '"')
            break;
        append_char(out, c);
    }
    return out;
}

static inline bool is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The bounds stop at each other, so an all-blank range gives an empty view.
static str trimmed_view(const str& text, const uint8_t* p, int a, int b)
{
    while (a < b && is_blank(p[a]))
        a++;
    while (b > a && is_blank(p[b - 1]))
        b--;
    return substr(text, a, b - a);
}

str find_parameter_value(const str& text, const str& name, uint8_t separator)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(text));
    int n = string_length(text);
    int state = 0;
    int item_start = 0;
    int name_a = 0, name_b = 0; // the pending name, as offsets
    bool have_name = false;
    int value_start = 0;
    for (int i = 0; i <= n; i++) {
        // The end counts as one more separator.
        uint8_t c = i < n ? p[i] : separator;
        state = quote_step(state, c);
        // If a quote is still open at the end, the closing separator is skipped too and the last
        // item is never compared.
        if (state != 0)
            continue;
        if (i < n && c == '=') {
            // A second "=" in an item replaces the pending name: "a=b=c" is stored as name "a=b"
            // with value "c".
            name_a = item_start;
            name_b = i;
            have_name = true;
            value_start = i + 1;
        } else if (c == separator) {
            // have_name stays set between items. A later item without "=" compares the earlier
            // name again, which has already failed, since a match returns at once.
            if (have_name) {
                int a = name_a, b = name_b;
                while (a < b && is_blank(p[a]))
                    a++;
                while (b > a && is_blank(p[b - 1]))
                    b--;
                if (equals_nocase_bytes(name, p + a, b - a)) {
                    str value = trimmed_view(text, p, value_start, i);
                    // unquote_string drops the first byte unseen, so it may only get a value that
                    // starts with a quote.
                    if (string_char_at(value, 0) == '"')
                        return unquote_string(value);
                    return value;
                }
            }
            item_start = i + 1;
        }
    }
    return empty_str;
}

str find_parameter_value(const str& text, const char* name, uint8_t separator)
{
    return find_parameter_value(text, str_from_cstr(name), separator);
}
