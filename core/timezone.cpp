// Time zones: "timezones.xml", the per-year daylight-saving calendars and
// the conversions between UTC and local time.
//
// File format (every element optional, numbers decimal with an optional
// sign, unknown children kept as extras):
//   <timezones dict="...">
//     <zone name="Europe/Berlin">
//       <gmt_offset>3600</gmt_offset> <dst_offset>3600</dst_offset>
//       <dst_start_month>3</dst_start_month> <dst_start_day>0</dst_start_day>
//       <dst_start_day_of_week>1</dst_start_day_of_week>
//       <dst_start_week_of_month>last</dst_start_week_of_month>
//       <dst_start_time>2:00</dst_start_time>   (hours:minutes, standard time)
//       ... the same five dst_stop_ elements (time in daylight time) ...
//     </zone>
//   </timezones>
//
// Daylight saving is decided per local standard-time day from a calendar
// of the year (one character per day, see dst_days_of_year), so a
// conversion costs two map look-ups and a little arithmetic.
#include "core/timezone.h"

#include <cstdio>
#include <string>
#include "core/file_layer.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"

// The "GMT" entry is there from the start, so texts of UTC times (dates in
// HTTP and mail headers, file stamps) are right also before the zone file
// has been read.
static std::map<str, time_zone> make_zone_table()
{
    std::map<str, time_zone> table;
    table[str_from_cstr("GMT")];
    return table;
}

std::map<str, time_zone> zone_table = make_zone_table();
str zone_dictionary = str_from_cstr("timezones.xml");
trace_mutex time_mutex;

namespace {

constexpr int64_t SECONDS_PER_DAY = 86400;
// Local dates are kept within the years 1 to 9999; farther times clear the
// result instead of overflowing the 32-bit year.
constexpr int64_t UTC_LIMIT = int64_t(1) << 40;
constexpr int MIN_YEAR = 1;
constexpr int MAX_YEAR = 9999;

timezone_sources sources;

// Names the time mutex in the lock-trace reports.
const bool init_time_constants = [] {
    mutex_set_name(time_mutex, "time");
    return true;
}();

const int common_month_start[13] = { 0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334 };
const int leap_month_start[13] = { 0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335 };

int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t floor_mod(int64_t a, int64_t b)
{
    return a - floor_div(a, b) * b;
}

int month_length(int64_t year, int month)
{
    static const int lengths[13] = { 30, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (month < 1 || month > 12)
        return 30;
    return month == 2 && is_leap_year(year) ? 29 : lengths[month];
}

// Month (1..12) and day of the month of a 0-based day of the year.
void month_and_day(int64_t year, int yday, int& month, int& day)
{
    const int* starts = is_leap_year(year) ? leap_month_start : common_month_start;
    int m = 12;
    while (m > 1 && starts[m] > yday)
        m--;
    month = m;
    day = yday - starts[m] + 1;
}

// Year and 0-based day of the year of a day number (days since 1970-01-01).
void year_and_yday(int64_t days, int64_t& year, int& yday)
{
    // Shifted to a year starting on March 1, so the leap day ends a year
    // (the civil-from-days method); 146097 days are 400 Gregorian years.
    int64_t z = days + 719468;
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100); // 0 is March 1
    if (doy >= 306) {
        // January or February: already the next civil year.
        year = y + 1;
        yday = static_cast<int>(doy - 306);
    } else {
        year = y;
        yday = static_cast<int>(doy + 59 + (is_leap_year(y) ? 1 : 0));
    }
}

// The 0-based day of the year that a rule picks; -1 when none qualifies.
// A weekday rule counts its weekdays down from week; a count that never
// reaches 0 leaves the last such weekday of the month.
int rule_day(int64_t year, int64_t jan1, int month, int day, int day_of_week, int week)
{
    if (month < 1 || month > 12)
        return -1;
    int first = month_start_day(year, month);
    int length = month_length(year, month);
    int found = -1;
    int64_t counter = week;
    for (int mday = 1; mday <= length; mday++) {
        int yday = first + mday - 1;
        if (day >= 1) {
            if (mday == day)
                return yday;
            continue;
        }
        int weekday = static_cast<int>(floor_mod(jan1 + yday + 4, 7)) + 1;
        if (weekday != day_of_week)
            continue;
        found = yday;
        if (--counter == 0)
            return yday;
    }
    return found;
}

// Calendars are cached for these years only, so far-off times (from
// outside input, say) cannot grow the caches without bound.
constexpr int CACHE_FIRST_YEAR = 1900;
constexpr int CACHE_LAST_YEAR = 2199;

// The calendar of a year, built on first use. Caller holds time_mutex,
// which also guards the scratch text of years outside the cached ones.
const str& calendar_of(time_zone& zone, int year)
{
    static str scratch;
    auto cached = zone.year_days.find(year);
    if (cached != zone.year_days.end())
        return cached->second;
    int n = is_leap_year(year) ? 366 : 365;
    std::string days(static_cast<size_t>(n), '0');
    if (zone.dst_offset != 0) {
        int64_t jan1 = days_from_civil(year, 1, 1);
        // A start month after the stop month is a southern rule: the year
        // begins under daylight saving.
        if (zone.dst_start_month > zone.dst_stop_month)
            days.assign(static_cast<size_t>(n), '1');
        int start = rule_day(year, jan1, zone.dst_start_month, zone.dst_start_day,
                             zone.dst_start_day_of_week, zone.dst_start_week_of_month);
        if (start < 0)
            start = 0;
        days[start] = '2';
        for (int i = start + 1; i < n; i++)
            days[i] = '1';
        int stop = rule_day(year, jan1, zone.dst_stop_month, zone.dst_stop_day,
                            zone.dst_stop_day_of_week, zone.dst_stop_week_of_month);
        if (stop < 0)
            stop = start;
        days[stop] = '3';
        for (int i = stop + 1; i < n && days[i] != '2'; i++)
            days[i] = '0';
    }
    str text = str_from_bytes(days.data(), n);
    if (year < CACHE_FIRST_YEAR || year > CACHE_LAST_YEAR) {
        scratch = text;
        return scratch;
    }
    return zone.year_days.emplace(year, text).first->second;
}

// Whether daylight saving is in effect at t seconds (standard time) into
// day yday of the calendar.
bool in_daylight_time(const time_zone& zone, const str& calendar, int yday, int64_t t)
{
    switch (string_char_at(calendar, yday)) {
    case '1':
        return true;
    case '2':
        return t >= zone.dst_start_time;
    case '3':
        return t < int64_t(zone.dst_stop_time) - zone.dst_offset;
    default:
        return false;
    }
}

const str& gmt_name()
{
    static const str s = str_from_cstr("GMT");
    return s;
}

int32_t clamp_int32(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

// --- the record -------------------------------------------------------------

void time_zone_init(time_zone& z)
{
    z = time_zone();
}

void time_zone_copy(time_zone& dst, const time_zone& src)
{
    time_zone_assign(dst, src);
}

time_zone& time_zone_assign(time_zone& dst, const time_zone& src)
{
    dst.gmt_offset = src.gmt_offset;
    dst.dst_offset = src.dst_offset;
    dst.dst_start_month = src.dst_start_month;
    dst.dst_start_day = src.dst_start_day;
    dst.dst_start_day_of_week = src.dst_start_day_of_week;
    dst.dst_start_week_of_month = src.dst_start_week_of_month;
    dst.dst_start_time = src.dst_start_time;
    dst.dst_stop_month = src.dst_stop_month;
    dst.dst_stop_day = src.dst_stop_day;
    dst.dst_stop_day_of_week = src.dst_stop_day_of_week;
    dst.dst_stop_week_of_month = src.dst_stop_week_of_month;
    dst.dst_stop_time = src.dst_stop_time;
    dst.year_days = src.year_days;
    dst.extras = src.extras;
    return dst;
}

void time_zone_destroy(time_zone& z)
{
    z.extras.clear();
    z.year_days.clear();
}

// --- calendar helpers -----------------------------------------------------------

bool is_leap_year(int64_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int month_start_day(int64_t year, int month)
{
    if (month < 1 || month > 12)
        return 0;
    return is_leap_year(year) ? leap_month_start[month] : common_month_start[month];
}

int64_t days_from_civil(int64_t year, int month, int day)
{
    int64_t y = month <= 2 ? year - 1 : year;
    int64_t era = floor_div(y, 400);
    int64_t yoe = y - era * 400;
    int64_t mp = month > 2 ? month - 3 : month + 9;
    int64_t doy = (153 * mp + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// --- conversions -------------------------------------------------------------------

str dst_days_of_year(time_zone& zone, int year)
{
    return calendar_of(zone, year);
}

local_time compute_local_time(int64_t utc, const str& zone_name)
{
    local_time out;
    auto found = zone_table.find(zone_name);
    if (found == zone_table.end())
        found = zone_table.find(gmt_name());
    if (found == zone_table.end() || utc <= -UTC_LIMIT || utc >= UTC_LIMIT)
        return out;
    time_zone& zone = found->second;

    int64_t s = utc + zone.gmt_offset;
    int64_t d = floor_div(s, SECONDS_PER_DAY);
    int64_t t = s - d * SECONDS_PER_DAY;
    int64_t year;
    int yday;
    year_and_yday(d, year, yday);
    if (year < MIN_YEAR || year > MAX_YEAR)
        return out;
    int64_t offset = zone.gmt_offset;
    if (zone.dst_offset != 0 &&
        in_daylight_time(zone, calendar_of(zone, static_cast<int>(year)), yday, t)) {
        t += zone.dst_offset;
        offset += zone.dst_offset;
        // The offset may carry the wall clock into the next day (or, for a
        // negative one, back into the previous).
        if (t >= SECONDS_PER_DAY || t < 0) {
            int64_t shift = floor_div(t, SECONDS_PER_DAY);
            d += shift;
            t -= shift * SECONDS_PER_DAY;
            year_and_yday(d, year, yday);
            if (year < MIN_YEAR || year > MAX_YEAR)
                return out;
        }
    }
    int month, day;
    month_and_day(year, yday, month, day);
    out.offset = clamp_int32(offset);
    out.year = static_cast<int32_t>(year);
    out.wday = static_cast<int32_t>(floor_mod(d + 4, 7));
    out.month = month;
    out.day = day;
    out.hours = static_cast<int32_t>(t / 3600);
    out.minutes = static_cast<int32_t>(t % 3600 / 60);
    out.seconds = static_cast<int32_t>(t % 60);
    out.week = static_cast<int32_t>(floor_div(d + 4, 7));
    return out;
}

local_time get_localtime3(int64_t utc, const str& zone)
{
    trace_lock hold(time_mutex, "get_localtime3", 1);
    return compute_local_time(utc, zone);
}

str compact_local_time(int64_t utc, const str& zone)
{
    local_time t = get_localtime3(utc, zone);
    char text[32];
    int n = snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day,
                     t.hours, t.minutes, t.seconds);
    return str_from_bytes(text, n);
}

int64_t get_time(const str& zone_name, int year, int month, int day, int hour, int minute,
                 int second)
{
    mutex_must_not_own(time_mutex, "get_time", 1);
    if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return 0;
    int yday = month_start_day(year, month) + day - 1;
    int64_t w = int64_t(hour) * 3600 + minute * 60 + second;
    int64_t t = (days_from_civil(year, 1, 1) + yday) * SECONDS_PER_DAY + w;
    mutex_lock(time_mutex, "get_time", 2);
    auto found = zone_table.find(zone_name);
    if (found != zone_table.end()) {
        time_zone& zone = found->second;
        t -= zone.gmt_offset;
        if (zone.dst_offset != 0 && in_daylight_time(zone, calendar_of(zone, year), yday, w))
            t -= zone.dst_offset;
    }
    mutex_unlock(time_mutex, "get_time", 3);
    return t;
}

// --- which zone applies -----------------------------------------------------------

void set_timezone_sources(const timezone_sources& s)
{
    sources = s;
}

str get_system_timezone()
{
    return read_setting(SETTING_TIMEZONE);
}

str get_domain_timezone(int domain)
{
    if (domain != 0 && sources.table_value != nullptr) {
        str tz = sources.table_value("domains", domain, "tz");
        if (!string_is_empty(tz))
            return tz;
    }
    return get_system_timezone();
}

str get_user_timezone(int account)
{
    static const str tz_setting = str_from_cstr("tz");
    if (account != 0 && sources.account_setting != nullptr) {
        str tz = sources.account_setting(account, tz_setting);
        if (!string_is_empty(tz))
            return tz;
    }
    int domain = sources.account_domain != nullptr ? sources.account_domain(account) : 0;
    return get_domain_timezone(domain);
}

str account_timezone(int account)
{
    int domain = sources.account_domain != nullptr ? sources.account_domain(account) : 0;
    return domain_account_timezone(domain, account);
}

str domain_account_timezone(int domain, int account)
{
    if (account != 0 && sources.table_value != nullptr) {
        str type = sources.table_value("users", account, "type");
        const char* type_table = nullptr;
        if (equals_cstr(type, "srvflags"))
            type_table = "srvflags";
        else if (equals_cstr(type, "extensions"))
            type_table = "extensions";
        if (type_table != nullptr) {
            int id = to_int(sources.table_value("users", account, "id"));
            str tz = sources.table_value(type_table, id, "tz");
            if (!string_is_empty(tz))
                return tz;
        }
    }
    return get_domain_timezone(domain);
}
