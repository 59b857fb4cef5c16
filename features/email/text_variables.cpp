// "{name}" replacement.
#include "features/email/text_variables.h"

// Works in one pass from left to right. Values go straight to the output and are not scanned
// again, so a "{...}" inside a value stays as text.
str substitute_variables(const str& text, const std::map<str, str>& variables)
{
    static const str blanks = str_from_cstr(" \t\r\n");
    str out;
    int length = string_length(text);
    int i = 0;
    while (i < length) {
        int ch = string_char_at(text, i);
        if (ch != '{') {
            append_char(out, static_cast<uint8_t>(ch));
            i++;
            continue;
        }
        int close = -1;
        // Stopping at the next "{" lets an inner tag win: "{{name}}" copies the first brace, then
        // replaces "{name}" on the next round.
        for (int k = i + 1; k < length; k++) {
            int c = string_char_at(text, k);
            if (c == '{')
                break;
            if (c == '}') {
                close = k;
                break;
            }
        }
        if (close < 0) {
            append_char(out, '{');
            i++;
            continue;
        }
        str inside = trim(substr(text, i + 1, close - i - 1), blanks);
        int slash = find_char(inside, '/');
        str name = slash < 0 ? inside : str_left(inside, slash);
        str fallback;
        // Only the text up to a second slash is the default, so "{empty/a/b}" gives "a".
        if (slash >= 0) {
            str after = substr_from(inside, slash + 1);
            int second = find_char(after, '/');
            fallback = second < 0 ? after : str_left(after, second);
        }
        auto it = variables.find(name);
        // An unknown tag is copied from the original text, blanks included.
        if (it == variables.end())
            append(out, substr(text, i, close - i + 1));
        else
            append(out, string_is_empty(it->second) ? fallback : it->second);
        i = close + 1;
    }
    return out;
}
