// Time zones: the zone table read once from "timezones.xml", with the
// system's own daylight-saving rules, and the conversions between UTC
// second counts and local wall-clock time. Zones are passed by name; an
// empty or unknown name means GMT. Second counts are 64-bit everywhere, so
// nothing breaks in 2038; the rules give correct local dates for every
// Gregorian year, and the system promises 1970 through 2099.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"

struct trace_mutex;

// One zone. The rule fields follow the file's elements: a weekday rule
// (day <= 0) picks the week_of_month-th day_of_week (1 Sunday .. 7
// Saturday; week 9 or any week the month does not reach means the last);
// a fixed rule (day >= 1) picks that day of the month.
struct time_zone {
    int32_t gmt_offset = 0;   // standard offset from UTC, s, east positive
    int32_t dst_offset = 0;   // s added under daylight saving; 0: no daylight saving
    int32_t dst_start_month = 0;
    int32_t dst_start_day = 0;
    int32_t dst_start_day_of_week = 0;
    int32_t dst_start_week_of_month = 0;
    int32_t dst_start_time = 0; // s after local midnight, standard time
    int32_t dst_stop_month = 0;
    int32_t dst_stop_day = 0;
    int32_t dst_stop_day_of_week = 0;
    int32_t dst_stop_week_of_month = 0;
    int32_t dst_stop_time = 0;  // s after local midnight, daylight time
    std::map<int, str> year_days; // cache: year (1900..2199) -> calendar of dst_days_of_year
    std::map<str, str> extras;    // other child elements of the zone's entry, by name
};

void time_zone_init(time_zone& z);
void time_zone_copy(time_zone& dst, const time_zone& src);
time_zone& time_zone_assign(time_zone& dst, const time_zone& src);
void time_zone_destroy(time_zone& z);

// A broken-down local time; all 0 when cleared.
struct local_time {
    int32_t offset = 0;  // s east of UTC in effect (gmt_offset, plus dst_offset under DST)
    int32_t year = 0;
    int32_t wday = 0;    // 0 Sunday .. 6 Saturday
    int32_t month = 0;   // 1..12
    int32_t day = 0;     // 1..31
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;
    int32_t week = 0;    // whole weeks since Sunday 1969-12-28
};

// Zone name -> zone, byte-wise order. Holds "GMT" (all 0) from the first
// load on; filled before the threads start and never shrinks. Read it, and
// its caches, only under time_mutex.
extern std::map<str, time_zone> zone_table;
// "timezones.xml", or the dict attribute of the file's root element.
extern str zone_dictionary;
// Guards zone_table with its caches and every conversion.
extern trace_mutex time_mutex;


// Local time of utc (s since 1970-01-01 00:00 UTC) in the named zone.
// Takes time_mutex. A result whose year would fall outside 1..9999 is
// cleared, as is every result when not even "GMT" is in the table.
local_time get_localtime3(int64_t utc, const str& zone);
// The same for a caller that holds time_mutex already.
local_time compute_local_time(int64_t utc, const str& zone);
// utc as 14 local digits, year to second ("20260314030000"), the compact
// form of call records and star-code mails; 14 zeros past year 9999.
str compact_local_time(int64_t utc, const str& zone);
// The UTC second count of a local wall-clock time in the named zone (an
// unknown zone is taken as UTC). 0 unless 2000 <= year <= 2099, month
// 1..12, day 1..31 (a day past the month runs on into the next), hour
// 0..23, minute and second 0..59. A time in the hour skipped by daylight
// saving counts as daylight time, one in the repeated hour as standard
// time. Must not be called with time_mutex held.
int64_t get_time(const str& zone, int year, int month, int day, int hour, int minute,
                 int second);

// The daylight-saving calendar of a year: one character per day (365 or
// 366): '0' no DST, '1' DST all day, '2' DST from dst_start_time on, '3' DST
// until dst_stop_time - dst_offset (both in standard time). Built once per
// zone and year and cached in the zone (years 1900 to 2199; others are
// built on every call). Caller holds time_mutex.
str dst_days_of_year(time_zone& zone, int year);

// Calendar helpers of the date code: leap year by the Gregorian rule;
// 0-based day of the year on which month (1..12) begins, 0 for others.
bool is_leap_year(int64_t year);
int month_start_day(int64_t year, int month);
// Days since 1970-01-01 of a Gregorian date (month 1..12, day from 1).
int64_t days_from_civil(int64_t year, int month, int day);

// Where the zone of the system, a domain or an account is set. The names
// are returned as set; nobody checks that the table has them.
//
// Setting 246 `timezone` (default empty).
str get_system_timezone();
// The domain's `tz` when the id is not 0 and it is set, else the system's.
str get_domain_timezone(int domain);
// The account's own `tz` setting when the id is not 0 and it is set, else
// that of its domain.
str get_user_timezone(int account);
// domain_account_timezone of the account's domain and the account.
str account_timezone(int account);
// For an account of type "extensions" or "srvflags" the `tz` of its row in
// that table when set, else get_domain_timezone(domain).
str domain_account_timezone(int domain, int account);

// The domains, accounts and service flags live in the table store and the
// settings, above the core library; start-up installs these readers. Until
// then (or for a null member) no domain or account has a zone of its own.
struct timezone_sources {
    // The value of a column of a row ("domains", "users", "extensions",
    // "srvflags"); empty when the row or column is missing. Control side.
    str (*table_value)(const char* table, int id, const char* column) = nullptr;
    // get_account_setting: an account's setting (column) by name.
    str (*account_setting)(int account, const str& name) = nullptr;
    // account_domain: the account's domain id, 0 for none.
    int (*account_domain)(int account) = nullptr;
};

void set_timezone_sources(const timezone_sources& sources);
