// The small texts of the report mails: times of day, twelve-hour clock
// times, month and day, durations, and the times call records keep
// ("1611841507.250": seconds, a point and milliseconds). Pure text apart
// from the zone and setting reads; control side.
#pragma once
#include <cstdint>
#include "core/str.h"

// The local "H:MM" (no leading zero on the hour) of the time in the zone.
str format_time_of_day(const str& zone, int64_t time_ms);
// Flag off: "%2d:%02d" (" 7:03", "13:05"). Flag on: "12:05A", "1:05A",
// "12:00P", "11:59P" (hour 0 and 12 as 12, A before noon, P after).
str format_time_12h(bool twelve_hour, int hour, int minute);
// Flag on: month "/" day ("1/5"); off: day "." month ("5.1"); no zeros.
str format_month_day(bool month_first, int month, int day);
// Below an hour "MM:SS" (205 gives "03:25"), from one hour "H:MM:SS".
str format_duration_clock(int64_t seconds);
// Month first: setting `dateformat` is "MM/DD/YYYY", or it is empty and
// the domain's `country_code` is "1".
bool report_month_first(int domain);
// A call record's time text as milliseconds since the epoch; 0 for an
// empty text.
int64_t record_time_ms(const str& text);
