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
