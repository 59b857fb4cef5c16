// Building, parsing and reading header lists.
#include "net/header_list.h"

void header_list_init(header_list& list)
{
    header_list().swap(list);
}

void header_list_init_one(header_list& list, const str& name, const str& value)
{
    header_list_init(list);
    header_list_add(list, name, value, 0);
}

void header_list_add(header_list& list, const str& name, const str& value, int secret)
{
    http_header h;
    h.name = name;
    h.value = value;
    h.secret = secret;
    list.push_back(h);
}

void header_list_append(header_list& list, const str& name, const str& value)
{
    header_list_add(list, name, value, 0);
}

void header_list_parse(header_list& list, const str& text)
{
    static const str blank_tab = str_from_cstr(" \t");
    int length = string_length(text);
    int start = 0;
    while (start <= length) {
        int end = start;
        while (end < length && string_char_at(text, end) != '\n')
            end++;
        str piece = trim_char(substr(text, start, end - start), '\r');
        start = end + 1;
        if (string_is_empty(piece))
            continue;
        int first = string_char_at(piece, 0);
        if ((first == ' ' || first == '\t') && !list.empty()) {
            str& value = list.back().value;
            append(value, space_str);
            append(value, trim(piece, blank_tab));
            continue;
        }
        int colon = find_char(piece, ':');
        if (colon < 0)
            continue;
        header_list_add(list, trim(str_left(piece, colon), blank_chars),
                        trim(substr_from(piece, colon + 1), blank_chars), 0);
    }
}

void split_headers(header_list& list, const str& text)
{
    header_list_init(list);
    header_list_parse(list, text);
}

// Only A to Z fold: header names are ASCII tokens (RFC 9110 5.1).
static bool names_equal(const str& a, const str& b)
{
    int n = string_length(a);
    if (n != string_length(b))
        return false;
    for (int i = 0; i < n; i++) {
        int x = string_char_at(a, i), y = string_char_at(b, i);
        if (x >= 'A' && x <= 'Z')
            x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z')
            y += 'a' - 'A';
        if (x != y)
            return false;
    }
    return true;
}

str header_list_get(const header_list& list, const str& name)
{
    for (const http_header& h : list)
        if (names_equal(h.name, name))
            return h.value;
    return str();
}

str header_list_print(const header_list& list)
{
    str out;
    for (const http_header& h : list) {
        append(out, h.name);
        append_cstr(out, ": ");
        append(out, h.value);
        append(out, newline_str);
    }
    return out;
}

void destroy_header_list(header_list& list)
{
    header_list().swap(list);
}
