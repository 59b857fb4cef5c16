// Date texts (HTTP, mail, log and day-key forms) and day arithmetic on day
// keys: eight digits, year, month and day ("20210128"), under which call
// records and reports are filed. Times are 64-bit UTC second counts; each
// conversion takes the time mutex (get_localtime3), so none of these may be
// called while holding it.
#pragma once
#include <cstdint>
#include "core/str.h"

struct ms_time;

// "Sun".."Sat" for 1..7 (wday + 1), "Sun" for anything else.
const char* day_name(int index);
// "Jan".."Nov" for 1..11, "Dec" for 12 and anything else.
const char* month_name(int index);

// "2021 01 28 13:45:07 5": year, month, day, time, then wday + 1 (1 Sunday).
str format_log_date(int64_t time, const str& zone);
// The same text under the name that templates and mail texts use.
str format_local_time(int64_t time, const str& zone);
// The HTTP date of RFC 9110 5.6.7 (IMF-fixdate), always GMT:
// "Mon, 01 Feb 2021 08:00:00 GMT".
str format_http_date(int64_t time);
// The system's own stamp of stored file times, always GMT:
// "Jan, 28 2021 13:45:07 GMT". Kept because stored modification times are
// compared as text; HTTP headers use format_http_date.
str format_http_date_numeric(int64_t time);
// RFC 5322 3.3 date of mail headers, always GMT with the "-0000" zone:
// "Thu, 28 Jan 2021 13:45:07 -0000".
str format_mail_date(int64_t time);
// The same date in the host's own zone (the C library's, so TZ applies),
// with its offset: "Thu, 28 Jan 2021 14:45:07 +0100"; "+0000" on UTC.
// What the mails carry, so a reader sees the sender's local time.
str format_mail_date_host(int64_t time);
// The day key of that moment in that zone.
str format_date_yyyymmdd(int64_t time, const str& zone);
// Stores the local year, month and day of the moment and returns the UTC
// start of that local day in ms; 0 for a local year outside 2000..2099.
ms_time local_date_parts(int64_t time, const str& zone, int& year, int& month, int& day);

// The day key of the day before / after. Any text is read as numbers
// (characters 0-3 year, 4-5 month, 6-7 day; no digits give 0), so these
// never fail: an impossible date gives the key of the numbers computed.
str previous_date(const str& day_key);
str next_date(const str& day_key);
