#include "core/brace_variables.h"

str expand_brace_variables(const str& text, const std::map<str, str>& variables)
{
    static const str blanks = str_from_cstr(" \t\r\n");
    str out;
    int n = string_length(text);
    int i = 0;
    while (i < n) {
        int c = string_char_at(text, i);
        if (c != '{') {
            append_char(out, static_cast<uint8_t>(c));
            ++i;
            continue;
        }
        int close = -1;
        for (int j = i + 1; j < n; ++j)
            if (string_char_at(text, j) == '}') {
                close = j;
                break;
            }
        if (close < 0) {
            append(out, substr_from(text, i));
            break;
        }
        str name = to_lower(trim(substr(text, i + 1, close - i - 1), blanks));
        auto it = variables.find(name);
        if (it != variables.end())
            append(out, it->second);
        i = close + 1;
    }
    return out;
}
