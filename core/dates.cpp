// Date texts and day-key arithmetic on top of the zone conversions.
#include "core/dates.h"

#include <cstdio>
#include <ctime>

#include "core/format.h"
#include "core/records.h"
#include "core/timezone.h"

namespace {

// Turns second counts into date texts and steps eight-digit day keys forward or back. The
// formatters first break a time into calendar fields through get_localtime3, then lay those fields
// out; only the host mail date takes its fields from the C library's localtime_r. The previous and
// next day functions need no clock or zone: they split a key into three numbers, carry between
// day, month and year, and join them again. The two name tables are constant and shared by the
// formatters through bounds-checked lookups.
const char* const day_names[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
const char* const month_names[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

local_time gmt_time(int64_t time)
{
    return get_localtime3(time, empty_str);
}

str two_digits(int value)
{
    return str_from_int(value, 2);
}

// Month lengths of the day keys: 30 for any number outside 1..12.
int key_month_length(int year, int month)
{
    switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
        return 31;
    case 2:
        return is_leap_year(year) ? 29 : 28;
    // Besides the real 30-day months this gives a nonsense month a length, so key arithmetic still
    // ends: "20211330" steps to month 14, which wraps to "20220101".
    default:
        return 30;
    }
}

void read_day_key(const str& key, int& year, int& month, int& day)
{
    year = to_int(substr(key, 0, 4));
    month = to_int(substr(key, 4, 2));
    day = to_int(substr(key, 6, 2));
}

str day_key(int year, int month, int day)
{
    str out;
    str_format3(out, "%04d%02d%02d", format_arg_int(year), format_arg_int(month),
                format_arg_int(day));
    return out;
}

} // namespace

const char* day_name(int index)
{
    // Callers pass wday + 1, as wday counts from 0 for Sunday while this index starts at 1.
    return index >= 1 && index <= 7 ? day_names[index - 1] : day_names[0];
}

const char* month_name(int index)
{
    return index >= 1 && index <= 11 ? month_names[index - 1] : month_names[11];
}

str format_log_date(int64_t time, const str& zone)
{
    local_time t = get_localtime3(time, zone);
    str out;
    str_format7(out, "%d %s %s %s:%s:%s %d", format_arg_int(t.year),
                format_arg_string(two_digits(t.month)), format_arg_string(two_digits(t.day)),
                format_arg_string(two_digits(t.hours)), format_arg_string(two_digits(t.minutes)),
                format_arg_string(two_digits(t.seconds)), format_arg_int(t.wday + 1));
    return out;
}

str format_local_time(int64_t time, const str& zone)
{
    return format_log_date(time, zone);
}

str format_http_date(int64_t time)
{
    local_time t = gmt_time(time);
    str out;
    // "GMT" is literal text here, true only because the fields come from gmt_time.
    str_format7(out, "%s, %02d %s %04d %02d:%02d:%02d GMT", format_arg_cstr(day_name(t.wday + 1)),
                format_arg_int(t.day), format_arg_cstr(month_name(t.month)),
                format_arg_int(t.year), format_arg_int(t.hours), format_arg_int(t.minutes),
                format_arg_int(t.seconds));
    return out;
}

str format_http_date_numeric(int64_t time)
{
    local_time t = gmt_time(time);
    str out;
    // The day is not padded, so the fifth prints as "Jan, 5 2021"; padding it would make new
    // stamps differ from stored ones when compared as text.
    str_format6(out, "%s, %d %d %02d:%02d:%02d GMT", format_arg_cstr(month_name(t.month)),
                format_arg_int(t.day), format_arg_int(t.year), format_arg_int(t.hours),
                format_arg_int(t.minutes), format_arg_int(t.seconds));
    return out;
}

str format_mail_date(int64_t time)
{
    local_time t = gmt_time(time);
    str clock;
    str_format3(clock, "%s:%s:%s", format_arg_string(two_digits(t.hours)),
                format_arg_string(two_digits(t.minutes)), format_arg_string(two_digits(t.seconds)));
    str out;
    str_format5(out, "%s, %s %s %s %s -0000", format_arg_cstr(day_name(t.wday + 1)),
                format_arg_string(two_digits(t.day)), format_arg_cstr(month_name(t.month)),
                format_arg_string(str_from_int(t.year, 4)), format_arg_string(clock));
    return out;
}

str format_mail_date_host(int64_t time)
{
    time_t t = static_cast<time_t>(time);
    struct tm parts;
    // localtime_r gives null when the year does not fit its struct; the mail then carries the GMT
    // form instead.
    if (localtime_r(&t, &parts) == nullptr)
        return format_mail_date(time);
    long offset_min = parts.tm_gmtoff / 60;
    char sign = offset_min < 0 ? '-' : '+';
    // The sign is already kept apart, so hours and minutes are split from a positive number: -210
    // minutes prints as -0330, not with a second minus.
    if (offset_min < 0)
        offset_min = -offset_min;
    char text[64];
    int n = snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                     day_name(parts.tm_wday + 1), parts.tm_mday, month_name(parts.tm_mon + 1),
                     parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec, sign,
                     offset_min / 60, offset_min % 60);
    // n is the length snprintf reports, so the text must stay shorter than the buffer; with a
    // four-digit year it is 31 bytes.
    return str_from_bytes(text, n);
}

str format_date_yyyymmdd(int64_t time, const str& zone)
{
    local_time t = get_localtime3(time, zone);
    return day_key(t.year, t.month, t.day);
}

ms_time local_date_parts(int64_t time, const str& zone, int& year, int& month, int& day)
{
    local_time t = get_localtime3(time, zone);
    year = t.year;
    month = t.month;
    day = t.day;
    // get_localtime3 has released the time mutex, which get_time needs free.
    int64_t start = get_time(zone, t.year, t.month, t.day, 0, 0, 0);
    ms_time out;
    // The value is unsigned, so a zero or negative start becomes 0 rather than wrapping to a huge
    // time.
    out.value = start > 0 ? static_cast<uint64_t>(start) * 1000 : 0;
    return out;
}

str previous_date(const str& key)
{
    int year, month, day;
    read_day_key(key, year, month, day);
    if (day > 1) {
        day--;
    } else {
        if (month < 2) {
            month = 12;
            year--;
        } else {
            month--;
        }
        // Looked up after the month and year have moved, since the new day is the last of the
        // earlier month: "20210301" gives 28, "20200301" gives 29.
        day = key_month_length(year, month);
    }
    return day_key(year, month, day);
}

str next_date(const str& key)
{
    int year, month, day;
    read_day_key(key, year, month, day);
    // The last day of a month fails this test and resets to 1, which triggers the month carry
    // below: "20210228" becomes "20210301", while "20200228" becomes "20200229".
    if (day < key_month_length(year, month))
        day++;
    else
        day = 1;
    if (day == 1) {
        month++;
        // December carries into the year: "20201231" reaches month 13 and becomes "20210101".
        if (month > 12) {
            month = 1;
            year++;
        }
    }
    return day_key(year, month, day);
}
