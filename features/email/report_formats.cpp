// Report texts.
#include "features/email/report_formats.h"

#include "config/user_dates.h"

#include "config/settings.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/timezone.h"
#include "store/schema_tables.h"
#include "store/table.h"

str format_time_of_day(const str& zone, int64_t time_ms)
{
    local_time t = get_localtime3(time_ms / 1000, zone);
    str out;
    str_format2(out, "%d:%02d", format_arg_int(t.hours), format_arg_int(t.minutes));
    return out;
}

str format_time_12h(bool twelve_hour, int hour, int minute)
{
    str out;
    if (!twelve_hour) {
        str_format2(out, "%2d:%02d", format_arg_int(hour), format_arg_int(minute));
        return out;
    }
    int shown = hour % 12 == 0 ? 12 : hour % 12;
    str_format3(out, "%d:%02d%s", format_arg_int(shown), format_arg_int(minute),
                format_arg_cstr(hour < 12 ? "A" : "P"));
    return out;
}

str format_month_day(bool month_first, int month, int day)
{
    str out;
    if (month_first)
        str_format2(out, "%d/%d", format_arg_int(month), format_arg_int(day));
    else
        str_format2(out, "%d.%d", format_arg_int(day), format_arg_int(month));
    return out;
}

str format_duration_clock(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    str out;
    int minutes = static_cast<int>(seconds / 60 % 60);
    int rest = static_cast<int>(seconds % 60);
    if (seconds < 3600)
        str_format2(out, "%02d:%02d", format_arg_int(static_cast<int>(seconds / 60)), format_arg_int(rest));
    else
        str_format3(out, "%d:%02d:%02d", format_arg_i64(seconds / 3600), format_arg_int(minutes),
                    format_arg_int(rest));
    return out;
}

bool report_month_first(int domain)
{
    return domain_month_first(domain);
}

int64_t record_time_ms(const str& text)
{
    int dot = find_char(text, '.');
    int64_t seconds = to_long(dot < 0 ? text : str_left(text, dot));
    int64_t ms = 0;
    if (dot >= 0) {
        // Milliseconds are the first three digits after the point.
        int digits = 0;
        for (int i = dot + 1; i < string_length(text) && digits < 3; i++, digits++) {
            int c = string_char_at(text, i);
            if (c < '0' || c > '9')
                break;
            ms = ms * 10 + (c - '0');
        }
        for (; digits < 3; digits++)
            ms *= 10;
    }
    return seconds * 1000 + ms;
}
