// The last digits of a number hidden.
#include "config/caller_digits.h"

#include <cstring>
#include <initializer_list>

namespace {

bool is_digit(int ch) { return ch >= '0' && ch <= '9'; }

// Where the number sits in text: after "sip:", "sips:" or "tel:" up to
// '@', ';', '>' or the end; else the whole text.
void number_span(const str& text, int& begin, int& end)
{
    int length = string_length(text);
    begin = 0;
    end = length;
    for (const char* scheme : { "sips:", "sip:", "tel:" }) {
        int at = find(text, str_from_cstr(scheme));
        if (at < 0)
            continue;
        begin = at + static_cast<int>(strlen(scheme));
        end = begin;
        while (end < length) {
            int ch = string_char_at(text, end);
            if (ch == '@' || ch == ';' || ch == '>')
                break;
            end++;
        }
        return;
    }
}

} // namespace

str mask_caller_digits(const str& text, int n)
{
    if (n <= 0)
        return text;
    int begin = 0;
    int end = 0;
    number_span(text, begin, end);
    int first = begin < end && string_char_at(text, begin) == '+' ? begin + 1 : begin;
    int digits = end - first;
    if (digits < n + 3)
        return text;
    for (int i = first; i < end; i++)
        if (!is_digit(string_char_at(text, i)))
            return text;
    str out = str_left(text, end - n);
    for (int i = 0; i < n; i++)
        append_char(out, 'X');
    append(out, substr_from(text, end));
    return out;
}
