// Working hours and holidays as administrators write them, tested against a
// local-time text ("2021 01 28 09:05:00 5": year, month, day, clock time,
// weekday 1 Sunday .. 7 Saturday, as format_local_time gives it). The tests
// are pure functions of their texts apart from the log lines, so the caller
// picks the zone. Control side, under ctrl_run_mutex.
//
// Hours text: blank-separated ranges "start-end" of clock times, start <=
// t < end, never across midnight; an empty start is 0:00, an empty end
// 24:00, "-17:00" and "17:00" both mean 17:00-24:00.
// Holiday text: blank-separated dates "M/D[/Y]" or "D.M[.Y]", each with an
// optional ";time", or ranges "date-date"; a range whose second half is no
// date is a time range within the first date ("12/24;08:00-12:00").
// Today override: "Y M D true", "Y M D false" or "Y M D <hours>", applied
// only on that date.
#pragma once
#include <cstdint>
#include "core/str.h"

// Seconds since midnight of "h", "h:mm" or "h:mm:ss" with an optional
// am/pm (or a/p) suffix in any case; 24:00 is 86400, nothing readable is 0.
int parse_clock_time(const str& text);
// "sun" .. "sat" for 1..7, "" for anything else.
const char* weekday_column(int weekday);
// Today in the account's zone (a service flag's own "tz" first) as
// "YYYY MM DD".
str today_date_text(int account);
// The hours with their first range starting at time / their last range
// ending at time; on empty hours "time-24:00" / "00:00-time".
str set_day_start(const str& hours, const str& time);
str set_day_end(const str& hours, const str& time);
// The parts of a holiday date; each may come back empty. A text that is
// neither "/"- nor "."-separated logs "Can not convert date %s" (APP 8,
// global log) and leaves month, day and year empty.
void parse_holiday_date(const str& text, str& month, str& day, str& year, str& time);
// The sort key of a date and a second of its day: every month counts 60
// days and every year 720, so real dates order as keys do. 64-bit: the
// key of a year past 2000 does not fit in 32 bits.
int64_t holiday_key(int year, int month, int day, int seconds);
// Now lies on a holiday of the list, or the today override says "true"
// ("false": never). An item without a month or day is skipped with
// "Malformed holiday pattern for %s" (APP 3) naming the account.
bool parse_holiday_pattern(int account, const str& now, const str& holidays, const str& today);
// Now lies outside every range of the hours (of the today override's hours
// on its date). An override of "true" or "false" keeps the hours passed
// in: the caller has already picked holiday or weekday hours by it.
bool time_outside_hours(const str& now, const str& hours, const str& today);
// The fields of the local-time text as numbers, for callers that test
// often: made from the clock at once, with no text between.
struct schedule_clock {
    int year, month, day, seconds, weekday; // seconds since midnight; weekday 1 Sunday
};
// The clock at utc (seconds) in the zone, as format_local_time reads.
schedule_clock schedule_clock_at(int64_t utc, const str& zone);
// parse_holiday_pattern and time_outside_hours on those numbers.
bool clock_on_holiday(int account, const schedule_clock& now, const str& holidays, const str& today);
bool clock_outside_hours(const schedule_clock& now, const str& hours, const str& today);
// True on a holiday or outside the weekday's hours; invert negates.
bool time_in_schedule(int account, const str& now, const str& holidays, const str& sun,
                      const str& mon, const str& tue, const str& wed, const str& thu,
                      const str& fri, const str& sat, const str& today, bool invert);
