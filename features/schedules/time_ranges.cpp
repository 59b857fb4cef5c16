#include "features/schedules/time_ranges.h"

#include <vector>
#include "calls/control/call_clock.h"
#include "config/accounts.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/timezone.h"
#include "runtime/log.h"

static bool ends_with_nocase(const str& text, const char* suffix)
{
    int n = 0;
    while (suffix[n] != 0)
        n++;
    int length = string_length(text);
    return length >= n && equals_nocase_cstr(substr(text, length - n, n), suffix);
}

int parse_clock_time(const str& text)
{
    std::vector<str> parts = split(text, ':');
    int hours = to_int(parts[0]);
    if (ends_with_nocase(text, "am") || ends_with_nocase(text, "a"))
        hours = hours % 12;
    else if (ends_with_nocase(text, "pm") || ends_with_nocase(text, "p"))
        hours = hours % 12 + 12;
    int minutes = parts.size() > 1 ? to_int(parts[1]) : 0;
    int seconds = parts.size() > 2 ? to_int(parts[2]) : 0;
    return hours * 3600 + minutes * 60 + seconds;
}

const char* weekday_column(int weekday)
{
    static const char* const columns[] = { "sun", "mon", "tue", "wed", "thu", "fri", "sat" };
    return weekday >= 1 && weekday <= 7 ? columns[weekday - 1] : "";
}

str today_date_text(int account)
{
    int64_t seconds = static_cast<int64_t>(call_time_now() / 1000);
    str now = format_local_time(seconds, account_timezone(account));
    str out = field(now, 0, ' ');
    append_char(out, ' ');
    append(out, field(now, 1, ' '));
    append_char(out, ' ');
    append(out, field(now, 2, ' '));
    return out;
}

static str join_blanks(const std::vector<str>& items)
{
    str out;
    for (size_t i = 0; i < items.size(); i++) {
        if (i > 0)
            append_char(out, ' ');
        append(out, items[i]);
    }
    return out;
}

str set_day_start(const str& hours, const str& time)
{
    if (string_is_empty(hours))
        return time + str_from_cstr("-24:00");
    std::vector<str> items = split(hours, ' ');
    std::vector<str> range = split(items[0], '-');
    str first = time + str_from_cstr("-");
    if (range.size() == 2)
        append(first, range[1]);
    items[0] = first;
    return join_blanks(items);
}

str set_day_end(const str& hours, const str& time)
{
    if (string_is_empty(hours))
        return str_from_cstr("00:00-") + time;
    std::vector<str> items = split(hours, ' ');
    str& last = items.back();
    std::vector<str> range = split(last, '-');
    // An item without "-" is a start with an open end; it keeps its start
    // and now ends at the time.
    str start = range.size() == 2 ? range[0] : last;
    last = start + str_from_cstr("-") + time;
    return join_blanks(items);
}

static void log_app(int level, int domain, const str& line)
{
    if (log_enabled(LOG_APP, level))
        log_add_message_global(LOG_APP, level, domain, line, empty_str);
    if (domain != 0 && log_enabled_domain(LOG_APP, level, domain))
        log_add_message_domain(LOG_APP, level, domain, line, empty_str);
}

void parse_holiday_date(const str& text, str& month, str& day, str& year, str& time)
{
    str_clear(month);
    str_clear(day);
    str_clear(year);
    str_clear(time);
    std::vector<str> parts = split(text, ';');
    if (parts.size() >= 2)
        time = parts[1];
    std::vector<str> slash = split(parts[0], '/');
    if (slash.size() >= 2) {
        month = slash[0];
        day = slash[1];
        if (slash.size() > 2)
            year = slash[2];
        return;
    }
    // Day first; numbers stop at ";", so a trailing time does not disturb them.
    std::vector<str> dots = split(text, '.');
    if (dots.size() >= 2) {
        day = dots[0];
        month = dots[1];
        if (dots.size() > 2)
            year = dots[2];
        return;
    }
    if (log_enabled(LOG_APP, 8)) {
        str line;
        str_format1(line, "Can not convert date %s", format_arg_string(text));
        log_add_message_global(LOG_APP, 8, 0, line, empty_str);
    }
}

int64_t holiday_key(int year, int month, int day, int seconds)
{
    return (static_cast<int64_t>(year) * 720 + (static_cast<int64_t>(month) - 1) * 60 +
            (static_cast<int64_t>(day) - 1)) *
               86400 +
           seconds;
}

static void log_malformed(int account)
{
    int domain = account_domain(account);
    if (!log_enabled(LOG_APP, 3) && !(domain != 0 && log_enabled_domain(LOG_APP, 3, domain)))
        return;
    str line;
    str_format1(line, "Malformed holiday pattern for %s", format_arg_string(account_address(account)));
    log_app(3, domain, line);
}

// The override's date is today's, compared as numbers.
static bool override_is_today(const str& today, int year, int month, int day)
{
    return !string_is_empty(field(today, 0, ' ')) && to_int(field(today, 0, ' ')) == year &&
           to_int(field(today, 1, ' ')) == month && to_int(field(today, 2, ' ')) == day;
}

static const str& or_default(const str& text, const str& fallback)
{
    return string_is_empty(text) ? fallback : text;
}

bool parse_holiday_pattern(int account, const str& now, const str& holidays, const str& today)
{
    int year = to_int(field(now, 0, ' '));
    int month = to_int(field(now, 1, ' '));
    int day = to_int(field(now, 2, ' '));
    int64_t current = holiday_key(year, month, day, parse_clock_time(field(now, 3, ' ')));
    if (override_is_today(today, year, month, day)) {
        str word = field(today, 3, ' ');
        if (equals_cstr(word, "true"))
            return true;
        if (equals_cstr(word, "false"))
            return false;
    }
    static const str midnight = str_from_cstr("0:00");
    static const str day_end = str_from_cstr("24:00");
    str this_year = str_from_int(year);
    for (const str& item : split(holidays, ' ')) {
        if (string_is_empty(item))
            continue;
        std::vector<str> parts = split(item, '-');
        str m, d, y, t;
        if (parts.size() >= 2 && !string_is_empty(parts[0]) && !string_is_empty(parts[1])) {
            parse_holiday_date(parts[0], m, d, y, t);
            if (string_is_empty(m) || string_is_empty(d)) {
                log_malformed(account);
                continue;
            }
            str em, ed, ey, et;
            parse_holiday_date(parts[1], em, ed, ey, et);
            if (string_is_empty(em) || string_is_empty(ed)) {
                // No date: a time range within the start's date.
                em = m;
                ed = d;
                ey = y;
                et = parts[1];
            }
            int64_t start = holiday_key(to_int(or_default(y, this_year)), to_int(m), to_int(d),
                                        parse_clock_time(or_default(t, midnight)));
            int64_t end = holiday_key(to_int(or_default(ey, this_year)), to_int(em), to_int(ed),
                                      parse_clock_time(or_default(et, day_end)));
            if (start <= current && current < end)
                return true;
        } else if (!string_is_empty(parts[0])) {
            parse_holiday_date(parts[0], m, d, y, t);
            if (string_is_empty(m) || string_is_empty(d)) {
                log_malformed(account);
                continue;
            }
            int y_number = to_int(or_default(y, this_year));
            int64_t start = holiday_key(y_number, to_int(m), to_int(d),
                                        parse_clock_time(or_default(t, midnight)));
            int64_t end = holiday_key(y_number, to_int(m), to_int(d), 86400);
            if (start <= current && current < end)
                return true;
        }
    }
    return false;
}

bool time_outside_hours(const str& now, const str& hours, const str& today)
{
    int year = to_int(field(now, 0, ' '));
    int month = to_int(field(now, 1, ' '));
    int day = to_int(field(now, 2, ' '));
    int seconds = parse_clock_time(field(now, 3, ' '));
    std::vector<str> ranges;
    std::vector<str> override_parts = split(today, ' ');
    if (override_parts.size() > 3 && to_int(override_parts[0]) == year &&
        to_int(override_parts[1]) == month && to_int(override_parts[2]) == day &&
        !string_is_empty(override_parts[0])) {
        if (equals_cstr(override_parts[3], "true") || equals_cstr(override_parts[3], "false"))
            ranges = split(hours, ' ');
        else
            ranges.assign(override_parts.begin() + 3, override_parts.end());
    } else {
        ranges = split(hours, ' ');
    }
    static const str midnight = str_from_cstr("0:00");
    static const str day_end = str_from_cstr("24:00");
    for (const str& item : ranges) {
        if (string_is_empty(item))
            continue;
        str start = field(item, 0, '-');
        str end = field(item, 1, '-');
        if (string_is_empty(start) && string_is_empty(end))
            continue;
        if (parse_clock_time(or_default(start, midnight)) <= seconds &&
            seconds < parse_clock_time(or_default(end, day_end)))
            return false;
    }
    return true;
}

bool time_in_schedule(int account, const str& now, const str& holidays, const str& sun,
                      const str& mon, const str& tue, const str& wed, const str& thu,
                      const str& fri, const str& sat, const str& today, bool invert)
{
    if (parse_holiday_pattern(account, now, holidays, today))
        return !invert;
    const str* days[] = { &sun, &mon, &tue, &wed, &thu, &fri, &sat };
    int weekday = to_int(field(now, 4, ' '));
    bool outside = time_outside_hours(now, weekday >= 1 && weekday <= 7 ? *days[weekday - 1] : str(),
                                      today);
    return invert ? !outside : outside;
}
