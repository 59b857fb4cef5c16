/*
 * Decides whether a local clock lies on a holiday or outside working hours, and edits the texts
 * that state those hours. A test takes the clock as numbers, from parse_now or schedule_clock_at,
 * and lets a today override for the same date speak before the stored text is tried. Texts are cut
 * into spans, and the ranges read from them are kept in two maps keyed by the whole text. Neither
 * map is locked here, so calls that reach them must not overlap.
 */
#include "features/schedules/time_ranges.h"

#include <climits>
#include <map>
#include <vector>
#include "calls/control/call_clock.h"
#include "config/accounts.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/timezone.h"
#include "runtime/log.h"

// The tests run on every service-flag read, so they work on spans of the
// texts instead of split copies. A span's two ways of cutting mirror the
// texts' rules: part n (split at every separator, empty parts kept) and
// field n (runs of separators, leading ones skipped, CR and LF end it).
namespace {

// A borrowed view: p points into a str held elsewhere, so a span must not outlive that text or a
// change to it. The default, null with n 0, stands for an absent piece.
struct span {
    const char* p = nullptr;
    int n = 0;
    bool empty() const { return n == 0; }
};

span span_of(const str& s) { return { str_peek(s), string_length(s) }; }

// Part index of text cut at every separator; found false past the last.
span part(span text, int index, char separator, bool& found)
{
    int start = 0;
    for (int k = 0; k < index; k++) {
        while (start < text.n && text.p[start] != separator)
            start++;
        // Running off the end while still looking for a separator means the part does not exist. A
        // separator as the last byte does make one more part: "a-" at index 1 gives found true and
        // length 0, "a" gives found false.
        if (start >= text.n) {
            found = false;
            return {};
        }
        start++;
    }
    int end = start;
    while (end < text.n && text.p[end] != separator)
        end++;
    found = true;
    return { text.p + start, end - start };
}

span part(span text, int index, char separator)
{
    bool found;
    return part(text, index, separator, found);
}

// The parts one after another: pos starts at 0; false past the last part.
bool next_part(span text, int& pos, char separator, span& out)
{
    // pos equal to text.n is still valid: it is the empty part after a trailing separator, or the
    // single empty part of an empty text. The last part leaves pos at text.n + 1.
    if (pos > text.n)
        return false;
    int end = pos;
    while (end < text.n && text.p[end] != separator)
        end++;
    out = { text.p + pos, end - pos };
    pos = end + 1;
    return true;
}

int part_count(span text, char separator)
{
    int count = 1;
    for (int i = 0; i < text.n; i++)
        if (text.p[i] == separator)
            count++;
    return count;
}

span field_of(span text, int index, char separator)
{
    int i = 0;
    for (int k = 0;; k++) {
        while (i < text.n && text.p[i] == separator)
            i++;
        if (i >= text.n)
            return {};
        if (k == index)
            break;
        while (i < text.n && text.p[i] != separator)
            i++;
    }
    int end = i;
    while (end < text.n && text.p[end] != separator && text.p[end] != '\r' && text.p[end] != '\n')
        end++;
    return { text.p + i, end - i };
}

// Leading blanks, an optional sign, then digits up to the first other byte.
int number(span text)
{
    int i = 0;
    while (i < text.n && (text.p[i] == ' ' || text.p[i] == '\t'))
        i++;
    bool negative = false;
    if (i < text.n && (text.p[i] == '-' || text.p[i] == '+'))
        negative = text.p[i++] == '-';
    // Summing in unsigned makes too many digits wrap, where a signed int would overflow with
    // undefined behaviour. Text without digits gives 0, and "30pm" gives 30.
    uint32_t v = 0;
    while (i < text.n && text.p[i] >= '0' && text.p[i] <= '9')
        v = v * 10 + static_cast<uint32_t>(text.p[i++] - '0');
    return static_cast<int32_t>(negative ? 0u - v : v);
}

// Only the text is lowered, so the suffix must be passed in lower case.
bool ends_with_nocase(span text, const char* suffix)
{
    int n = 0;
    while (suffix[n] != 0)
        n++;
    if (text.n < n)
        return false;
    for (int i = 0; i < n; i++) {
        char c = text.p[text.n - n + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

bool span_is(span text, const char* word)
{
    int i = 0;
    for (; word[i] != 0; i++)
        if (i >= text.n || text.p[i] != word[i])
            return false;
    return i == text.n;
}

// number() ignores what follows the digits, so the suffix may sit on whichever part comes last:
// "8:30pm" is 8 % 12 + 12 = 20 hours and 30 minutes, 73800. The remainder makes 12am 0 and 12pm
// 12. Without a suffix the hours are not range-checked, which lets 24:00 through as 86400.
int clock_seconds(span text)
{
    bool found;
    int hours = number(part(text, 0, ':'));
    if (ends_with_nocase(text, "am") || ends_with_nocase(text, "a"))
        hours = hours % 12;
    else if (ends_with_nocase(text, "pm") || ends_with_nocase(text, "p"))
        hours = hours % 12 + 12;
    span m = part(text, 1, ':', found);
    int minutes = found ? number(m) : 0;
    span s = part(text, 2, ':', found);
    int seconds = found ? number(s) : 0;
    return hours * 3600 + minutes * 60 + seconds;
}

struct holiday_date {
    span month, day, year, time;
};

void log_unconvertible(span text)
{
    if (!log_enabled(LOG_APP, 8))
        return;
    str line;
    str_format1(line, "Can not convert date %s", format_arg_string(str_from_bytes(text.p, text.n)));
    log_add_message_global(LOG_APP, 8, 0, line, empty_str);
}

// quiet: set instead of logging when the text is no date.
holiday_date holiday_date_of(span text, bool* quiet = nullptr)
{
    holiday_date d;
    bool found;
    span t = part(text, 1, ';', found);
    if (found)
        d.time = t;
    span date = part(text, 0, ';');
    // Slashes win over dots, and two parts are enough because the year may be absent. part() then
    // returns an empty span, which the holiday tests read as the current year.
    if (part_count(date, '/') >= 2) {
        d.month = part(date, 0, '/');
        d.day = part(date, 1, '/');
        d.year = part(date, 2, '/', found);
        return d;
    }
    // Day first; numbers stop at ";", so a trailing time does not disturb them.
    if (part_count(text, '.') >= 2) {
        d.day = part(text, 0, '.');
        d.month = part(text, 1, '.');
        d.year = part(text, 2, '.', found);
        return d;
    }
    // The flag is only raised here and never lowered, so the caller must start it at false.
    if (quiet != nullptr)
        *quiet = true;
    else
        log_unconvertible(text);
    return d;
}

using now_parts = schedule_clock;

// Missing fields stay empty and read as 0, so a short text gives weekday 0. The fourth field goes
// through clock_seconds: "09:05:00" becomes 32700.
now_parts parse_now(const str& now)
{
    // Fields at runs of blanks, in one pass; the text is format_local_time's.
    span s = span_of(now);
    span f[5];
    int i = 0;
    for (int k = 0; k < 5; k++) {
        while (i < s.n && s.p[i] == ' ')
            i++;
        int start = i;
        while (i < s.n && s.p[i] != ' ')
            i++;
        int end = start;
        while (end < i && s.p[end] != '\r' && s.p[end] != '\n')
            end++;
        f[k] = { s.p + start, end - start };
    }
    return { number(f[0]), number(f[1]), number(f[2]), clock_seconds(f[3]), number(f[4]) };
}

} // namespace

int parse_clock_time(const str& text) { return clock_seconds(span_of(text)); }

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
    // Only the first item changes. If it splits into exactly a start and an end, the end is
    // carried over: "08:00-12:00" at 08:30 becomes "08:30-12:00". Otherwise the new item is left
    // open, as "08:30-".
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
    log_add_message_both(LOG_APP, level, domain, line);
}

void parse_holiday_date(const str& text, str& month, str& day, str& year, str& time)
{
    // With dots the time stays attached to the last date part: "24.12;8:00" returns month
    // "12;8:00" beside time "8:00". Callers should read the parts as numbers.
    holiday_date d = holiday_date_of(span_of(text));
    month = str_from_bytes(d.month.p, d.month.n);
    day = str_from_bytes(d.day.p, d.day.n);
    year = str_from_bytes(d.year.p, d.year.n);
    time = str_from_bytes(d.time.p, d.time.n);
}

// Keys serve for comparing only, since their differences count days that do not exist. January 28,
// 2021 at 10:00 is (2021 * 720 + 0 * 60 + 27) * 86400 + 36000 = 125724736800. Seconds may be
// 86400, which gives an exclusive end just past the day.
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
static bool override_is_today(span today, const now_parts& now)
{
    // An empty field reads as 0, so without the emptiness test an empty override would match a
    // clock whose date also read as 0 0 0.
    return !field_of(today, 0, ' ').empty() && number(field_of(today, 0, ' ')) == now.year &&
           number(field_of(today, 1, ' ')) == now.month && number(field_of(today, 2, ' ')) == now.day;
}

// A holiday list read once: each item's dates as numbers, NO_YEAR for "the
// current year". Only lists that read without a log line are kept, so a bad
// item is still reported at every test.
constexpr int NO_YEAR = INT32_MIN;

// Holds numbers and no spans, so a kept entry does not depend on the text it was read from. from
// and to are seconds within the start and end day, to being exclusive.
struct parsed_holiday {
    int month, day, year, from;
    int end_month, end_day, end_year, to;
};

// Must stay in step with the item loop in holiday_at, which reads the lists refused here. On
// false, out may be partly filled and has to be dropped. A bare time as second half is refused
// too: "12/24;08:00-12:00" fails because "12:00" is no date and would log.
static bool parse_holiday_list(span list, std::vector<parsed_holiday>& out)
{
    span item;
    for (int pos = 0; next_part(list, pos, ' ', item);) {
        if (item.empty())
            continue;
        bool second_found, bad = false;
        span first = part(item, 0, '-');
        span second = part(item, 1, '-', second_found);
        if (first.empty())
            continue;
        holiday_date start = holiday_date_of(first, &bad);
        if (bad || start.month.empty() || start.day.empty())
            return false;
        parsed_holiday h;
        h.month = number(start.month);
        h.day = number(start.day);
        h.year = start.year.empty() ? NO_YEAR : number(start.year);
        h.from = start.time.empty() ? 0 : clock_seconds(start.time);
        // A lone date ends with its own day, in its own year if one is given: "12/24;12:00" runs
        // from second 43200 to 86400 of December 24.
        h.end_month = h.month;
        h.end_day = h.day;
        h.end_year = h.year;
        h.to = 86400;
        if (second_found && !second.empty()) {
            holiday_date end = holiday_date_of(second, &bad);
            if (bad || end.month.empty() || end.day.empty())
                return false;
            h.end_month = number(end.month);
            h.end_day = number(end.day);
            h.end_year = end.year.empty() ? NO_YEAR : number(end.year);
            h.to = end.time.empty() ? 86400 : clock_seconds(end.time);
        }
        out.push_back(h);
    }
    return true;
}

// Lists by text; control side only. Emptied when it grows past its bound.
static std::map<str, std::vector<parsed_holiday>>& holiday_lists()
{
    static auto& lists = *new std::map<str, std::vector<parsed_holiday>>();
    return lists;
}
// Also bounds the separate map in hours_ranges.
constexpr size_t HOLIDAY_LISTS_MAX = 256;

static bool holiday_at(int account, const now_parts& now, const str& holidays, const str& today)
{
    int64_t current = holiday_key(now.year, now.month, now.day, now.seconds);
    span override_text = span_of(today);
    // Coming first, "true" and "false" decide without the list being read or its bad items logged.
    // Another word, such as a range of hours, falls through to the list.
    if (override_is_today(override_text, now)) {
        span word = field_of(override_text, 3, ' ');
        if (span_is(word, "true"))
            return true;
        if (span_is(word, "false"))
            return false;
    }
    auto& lists = holiday_lists();
    auto known = lists.find(holidays);
    if (known == lists.end()) {
        std::vector<parsed_holiday> parsed;
        if (parse_holiday_list(span_of(holidays), parsed)) {
            if (lists.size() >= HOLIDAY_LISTS_MAX)
                lists.clear();
            known = lists.emplace(str_copy(holidays), std::move(parsed)).first;
        }
    }
    if (known != lists.end()) {
        for (const parsed_holiday& h : known->second) {
            // NO_YEAR is filled in at each test, so a kept list stays right when the year changes.
            // Both ends get the same year, so "12/30-1/2" has its end before its start and matches
            // nothing.
            int64_t from = holiday_key(h.year != NO_YEAR ? h.year : now.year, h.month, h.day, h.from);
            int64_t to = holiday_key(h.end_year != NO_YEAR ? h.end_year : now.year, h.end_month,
                                     h.end_day, h.to);
            if (from <= current && current < to)
                return true;
        }
        return false;
    }
    // Reached only for a list that parse_holiday_list refused. Bad items are reported up to the
    // first item that matches; those after it go unread and unlogged.
    span list = span_of(holidays);
    span item;
    for (int pos = 0; next_part(list, pos, ' ', item);) {
        if (item.empty())
            continue;
        bool second_found;
        span first = part(item, 0, '-');
        span second = part(item, 1, '-', second_found);
        if (first.empty())
            continue;
        holiday_date start = holiday_date_of(first);
        if (start.month.empty() || start.day.empty()) {
            log_malformed(account);
            continue;
        }
        int year = start.year.empty() ? now.year : number(start.year);
        int64_t from = holiday_key(year, number(start.month), number(start.day),
                                   start.time.empty() ? 0 : clock_seconds(start.time));
        int64_t to;
        if (second_found && !second.empty()) {
            // For "12/24;08:00-12:00" this logs that "12:00" is no date. The empty month then
            // selects the time range, seconds 28800 to 43200 of the 24th.
            holiday_date end = holiday_date_of(second);
            int end_seconds;
            if (end.month.empty() || end.day.empty()) {
                // No date: a time range within the start's date.
                end = start;
                end_seconds = clock_seconds(second);
            } else {
                end_seconds = end.time.empty() ? 86400 : clock_seconds(end.time);
            }
            int end_year = end.year.empty() ? now.year : number(end.year);
            to = holiday_key(end_year, number(end.month), number(end.day), end_seconds);
        } else {
            to = holiday_key(year, number(start.month), number(start.day), 86400);
        }
        if (from <= current && current < to)
            return true;
    }
    return false;
}

bool parse_holiday_pattern(int account, const str& now, const str& holidays, const str& today)
{
    return holiday_at(account, parse_now(now), holidays, today);
}

// An hours text read once: its ranges as seconds. Hours never log, so
// every text is kept; bounded like the holiday lists.
struct parsed_range {
    int from, to;
};

// pos lets the reader start behind an override's date; a plain hours text starts at 0. field_of
// skips leading separators, so "-17:00" has a start and no end and becomes 61200 to 86400.
// "22:00-06:00" is stored as 79200 to 21600, which no second can satisfy.
static void parse_hours(span ranges, int pos, std::vector<parsed_range>& out)
{
    span item;
    while (next_part(ranges, pos, ' ', item)) {
        if (item.empty())
            continue;
        span start = field_of(item, 0, '-');
        span end = field_of(item, 1, '-');
        if (start.empty() && end.empty())
            continue;
        out.push_back({ start.empty() ? 0 : clock_seconds(start), end.empty() ? 86400 : clock_seconds(end) });
    }
}

// The result refers into the map, and a later call may clear it, so finish with it before calling
// this again.
static const std::vector<parsed_range>& hours_ranges(const str& hours)
{
    static auto& lists = *new std::map<str, std::vector<parsed_range>>();
    auto known = lists.find(hours);
    if (known != lists.end())
        return known->second;
    if (lists.size() >= HOLIDAY_LISTS_MAX)
        lists.clear();
    std::vector<parsed_range> parsed;
    parse_hours(span_of(hours), 0, parsed);
    return lists.emplace(str_copy(hours), std::move(parsed)).first->second;
}

static bool outside_hours_at(const now_parts& now, const str& hours, const str& today)
{
    span ranges = span_of(hours);
    span override_text = span_of(today);
    int first_range = 0;
    // Four parts are needed, three for the date and at least one for the hours. A bare date leaves
    // the hours passed in in force.
    if (!override_text.empty() && part_count(override_text, ' ') > 3 && !part(override_text, 0, ' ').empty() &&
        number(part(override_text, 0, ' ')) == now.year &&
        number(part(override_text, 1, ' ')) == now.month &&
        number(part(override_text, 2, ' ')) == now.day) {
        span word = part(override_text, 3, ' ');
        if (!span_is(word, "true") && !span_is(word, "false")) {
            ranges = override_text;
            first_range = 3;
        }
    }
    if (first_range == 0) {
        for (const parsed_range& r : hours_ranges(hours))
            if (r.from <= now.seconds && now.seconds < r.to)
                return false;
        // An hours text without ranges also ends here, so a day with empty hours is outside from
        // start to end.
        return true;
    }
    // The override's own hours: read where they stand.
    span item;
    int pos = 0;
    // Each call moves pos past one part of the date, so parse_hours begins at the first range.
    // These ranges are used once and not put in the map.
    for (int skip = 0; skip < first_range && next_part(ranges, pos, ' ', item); skip++) {
    }
    std::vector<parsed_range> own;
    parse_hours(ranges, pos, own);
    for (const parsed_range& r : own)
        if (r.from <= now.seconds && now.seconds < r.to)
            return false;
    return true;
}

schedule_clock schedule_clock_at(int64_t utc, const str& zone)
{
    local_time t = get_localtime3(utc, zone);
    // wday counts Sunday as 0, while weekday counts it as 1.
    return { t.year, t.month, t.day, t.hours * 3600 + t.minutes * 60 + t.seconds, t.wday + 1 };
}

bool clock_on_holiday(int account, const schedule_clock& now, const str& holidays, const str& today)
{
    return holiday_at(account, now, holidays, today);
}

bool clock_outside_hours(const schedule_clock& now, const str& hours, const str& today)
{
    return outside_hours_at(now, hours, today);
}

bool time_outside_hours(const str& now, const str& hours, const str& today)
{
    return outside_hours_at(parse_now(now), hours, today);
}

bool time_in_schedule(int account, const str& now, const str& holidays, const str& sun,
                      const str& mon, const str& tue, const str& wed, const str& thu,
                      const str& fri, const str& sat, const str& today, bool invert)
{
    now_parts parts = parse_now(now);
    // A holiday answers before the hours are looked at, so hours given in the override matter only
    // when the list does not match.
    if (holiday_at(account, parts, holidays, today))
        return !invert;
    const str* days[] = { &sun, &mon, &tue, &wed, &thu, &fri, &sat };
    static const str none;
    // days begins with Sunday, so weekday 1 is index 0. A weekday outside 1 to 7 gets the empty
    // text instead of an index beyond the array.
    const str& hours = parts.weekday >= 1 && parts.weekday <= 7 ? *days[parts.weekday - 1] : none;
    bool outside = outside_hours_at(parts, hours, today);
    return invert ? !outside : outside;
}
