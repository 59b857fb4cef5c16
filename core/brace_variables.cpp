#include "core/brace_variables.h"

bool next_brace_variable(const str& text, str& before, str& name, str& rest)
{
    const char* p = str_peek(text);
    int open = -1;
    for (int i = 0; i < string_length(text); i++) {
        char c = p[i];
        if (c == '{') {
            open = i;
        } else if (c == '}' && open >= 0) {
            before = str_left(text, open);
            name = substr(text, open + 1, i - open - 1);
            rest = substr_from(text, i + 1);
            return true;
        }
    }
    return false;
}

str expand_brace_variables(const str& text, const std::map<str, str>& variables)
{
    static const str blanks = str_from_cstr(" \t\r\n");
    str out;
    str remaining = text;
    str before, name, rest;
    while (next_brace_variable(remaining, before, name, rest)) {
        append(out, before);
        auto it = variables.find(to_lower(trim(name, blanks)));
        if (it != variables.end())
            append(out, it->second);
        remaining = rest;
    }
    append(out, remaining);
    return out;
}
