// Duration texts.
#include "config/durations.h"

#include "core/format.h"

str format_duration_hms(const str& seconds)
{
    if (string_is_empty(seconds))
        return seconds;
    int64_t total = to_long(seconds);
    if (total < 0)
        total = 0;
    int64_t hours = total / 3600;
    int minutes = static_cast<int>(total / 60 % 60);
    int rest = static_cast<int>(total % 60);
    str out;
    if (hours > 0)
        str_format3(out, "%d:%02d:%02d", format_arg_i64(hours), format_arg_int(minutes),
                    format_arg_int(rest));
    else
        str_format2(out, "%02d:%02d", format_arg_int(minutes), format_arg_int(rest));
    return out;
}

int64_t parse_duration_seconds(const str& text)
{
    int n = string_length(text);
    int i = 0;
    while (i < n && string_char_at(text, i) == ' ')
        i++;
    int64_t value = 0;
    int digits = 0;
    for (; i < n; i++) {
        int c = string_char_at(text, i);
        if (c < '0' || c > '9')
            break;
        if (value < 1000000000000LL)
            value = value * 10 + (c - '0');
        digits++;
    }
    if (digits == 0)
        return 0;
    int unit = i < n ? string_char_at(text, i) : 's';
    switch (unit) {
    case 'm': return value * 60;
    case 'h': return value * 3600;
    case 'd': return value * 86400;
    case 'w': return value * 604800;
    default: return value;
    }
}
