// Zone lists for the web pages and the REST API, and the phone time
// parameters: one value per named parameter in the forms that the phone
// families expect (offsets in seconds, minutes, quarter hours or hours and
// minutes; daylight-saving rules as numbers or as vendor rule strings).
#include "web/timezone_lists.h"

#include <vector>
#include "core/encoding.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "core/ip_address.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "net/interfaces.h"
#include "runtime/clock.h"
#include "runtime/trace_mutex.h"
#include "web/server/page_templates.h"
#include "web/server/translations.h"

namespace {


str number(int value) { return str_from_int(value); }

str flag(bool on) { return S(on ? "1" : "0"); }

// A translation that is missing would leave the drop-down entry without a
// name; the untranslated text is better than nothing.
str translate_or_keep(const str& file_key, const str& entry, const str& language)
{
    str text = translate(file_key, entry, language);
    return string_is_empty(text) ? entry : text;
}

// The record of the zone, copied out under the lock so that the formatting
// runs without it. False for an unknown zone.
bool copy_zone(const str& name, const char* site, time_zone& out)
{
    trace_lock hold(time_mutex, site, 1);
    auto it = zone_table.find(name);
    if (it == zone_table.end())
        return false;
    time_zone_assign(out, it->second);
    return true;
}

// One rule (start or stop) of a zone, with the numbers the vendor forms
// derive from it.
struct rule {
    int month;
    int day;
    int weekday; // stored: 1 Sunday .. 7 Saturday
    int week;    // stored: 1..5, 9 for the last
    int time;    // s after midnight

    int hours() const { return time / 3600; }
    int minutes() const { return time / 60 % 60; }
    int seconds() const { return time % 60; }
    bool is_weekday_rule() const { return day < 1; }
    // 1 Monday .. 7 Sunday.
    int weekday_from_monday() const { return weekday < 2 ? weekday + 6 : weekday - 1; }
    int week_capped() const { return week < 6 ? week : 5; }
};

rule start_rule(const time_zone& z)
{
    return { z.dst_start_month, z.dst_start_day, z.dst_start_day_of_week,
             z.dst_start_week_of_month, z.dst_start_time };
}

rule stop_rule(const time_zone& z)
{
    return { z.dst_stop_month, z.dst_stop_day, z.dst_stop_day_of_week,
             z.dst_stop_week_of_month, z.dst_stop_time };
}

// "5:30", "-3:30", "0:00".
str hour_minute(int offset)
{
    int a = offset < 0 ? -offset : offset;
    str out;
    str_format3(out, "%s%d:%02d", format_arg_cstr(offset < 0 ? "-" : ""),
                format_arg_int(a / 3600), format_arg_int(a % 3600 / 60));
    return out;
}

// sign, hours and, when not whole, minutes: "UTC+5:30", "+9", "-3:30".
str signed_hours(const char* plus, const char* minus, int offset)
{
    int a = offset < 0 ? -offset : offset;
    int h = a / 3600, m = a % 3600 / 60;
    const char* sign = offset < 0 ? minus : plus;
    str out;
    if (m == 0)
        str_format2(out, "%s%d", format_arg_cstr(sign), format_arg_int(h));
    else
        str_format3(out, "%s%d:%02d", format_arg_cstr(sign), format_arg_int(h), format_arg_int(m));
    return out;
}

str zone_spa(int offset)
{
    int a = offset < 0 ? -offset : offset;
    str out;
    str_format2(out, offset < 0 ? "GMT-%02d:%02d" : "GMT+%02d:%02d", format_arg_int(a / 3600),
                format_arg_int(a % 3600 / 60));
    return out;
}

// The rule string of the snom and Orvik phones.
str dst_snom(const time_zone& z)
{
    if (z.dst_offset == 0)
        return str();
    rule a = start_rule(z), b = stop_rule(z);
    str out;
    if (a.is_weekday_rule())
        str_format13(out, "%d %02d.%02d.%02d %02d:%02d:%02d %02d.%02d.%02d %02d:%02d:%02d",
                     format_arg_int(z.dst_offset), format_arg_int(a.month),
                     format_arg_int(a.week_capped()), format_arg_int(a.weekday_from_monday()),
                     format_arg_int(a.hours()), format_arg_int(a.minutes()),
                     format_arg_int(a.seconds()), format_arg_int(b.month),
                     format_arg_int(b.week_capped()), format_arg_int(b.weekday_from_monday()),
                     format_arg_int(b.hours()), format_arg_int(b.minutes()),
                     format_arg_int(b.seconds()));
    else
        str_format11(out, "%d %02d.%02d %02d:%02d:%02d %02d.%02d %02d:%02d:%02d",
                     format_arg_int(z.dst_offset), format_arg_int(a.day), format_arg_int(a.month),
                     format_arg_int(a.hours()), format_arg_int(a.minutes()),
                     format_arg_int(a.seconds()), format_arg_int(b.day), format_arg_int(b.month),
                     format_arg_int(b.hours()), format_arg_int(b.minutes()),
                     format_arg_int(b.seconds()));
    return out;
}

// The rule string of the SPA phones; the week -1 means the last.
str dst_spa(const time_zone& z)
{
    if (z.dst_offset == 0)
        return str();
    rule a = start_rule(z), b = stop_rule(z);
    int save = z.dst_offset / 3600;
    str out;
    if (a.is_weekday_rule())
        str_format11(out, "start=%d/%d/%d/%d:%d;end=%d/%d/%d/%d:%d;save=%d",
                     format_arg_int(a.month), format_arg_int(a.week > 5 ? -1 : a.week),
                     format_arg_int(a.weekday_from_monday()), format_arg_int(a.hours()),
                     format_arg_int(a.minutes()), format_arg_int(b.month),
                     format_arg_int(b.week > 5 ? -1 : b.week),
                     format_arg_int(b.weekday_from_monday()), format_arg_int(b.hours()),
                     format_arg_int(b.minutes()), format_arg_int(save));
    else if (a.minutes() == 0 && b.minutes() == 0)
        str_format7(out, "start=%d/%d/0/%d;end=%d/%d/0/%d;save=%d", format_arg_int(a.month),
                    format_arg_int(a.day), format_arg_int(a.hours()), format_arg_int(b.month),
                    format_arg_int(b.day), format_arg_int(b.hours()), format_arg_int(save));
    else
        str_format9(out, "start=%d/%d/0/%d:%d;end=%d/%d/0/%d:%d;save=%d", format_arg_int(a.month),
                    format_arg_int(a.day), format_arg_int(a.hours()), format_arg_int(a.minutes()),
                    format_arg_int(b.month), format_arg_int(b.day), format_arg_int(b.hours()),
                    format_arg_int(b.minutes()), format_arg_int(save));
    return out;
}

str yealink_rule_time(const rule& r)
{
    str out;
    if (r.is_weekday_rule())
        str_format4(out, "%d/%d/%d/%d", format_arg_int(r.month), format_arg_int(r.week),
                    format_arg_int(r.weekday_from_monday()), format_arg_int(r.hours()));
    else
        str_format3(out, "%d/%d/%d", format_arg_int(r.month), format_arg_int(r.day),
                    format_arg_int(r.hours()));
    return out;
}

// Values of the per-rule parameters ("dst-start-..." and "dst-stop-...").
enum rule_value {
    RULE_MONTH,
    RULE_DAY,     // empty for a weekday rule
    RULE_DAY0,    // 0 for a weekday rule
    RULE_DAYP,
    RULE_HOUR,
    RULE_SECS,
    RULE_MINS,
    RULE_TIME,    // "02:00"
    RULE_WDAY,
    RULE_WDAY0,   // 0 Sunday .. 6 Saturday
    RULE_LAST,
    RULE_WEEK,
    RULE_YEALINK, // "3/2/7/2"
};

str rule_parameter(const rule& r, rule_value what)
{
    switch (what) {
    case RULE_MONTH: return number(r.month);
    case RULE_DAY: return r.day < 1 ? str() : number(r.day);
    case RULE_DAY0: return number(r.day < 1 ? 0 : r.day);
    case RULE_DAYP: return r.day < 1 || r.day > 5 ? str() : number(7 * r.day - 6);
    case RULE_HOUR: return number(r.hours());
    case RULE_SECS: return number(r.time);
    case RULE_MINS: return number(r.time / 60);
    case RULE_TIME: {
        str out;
        str_format2(out, "%02d:%02d", format_arg_int(r.hours()), format_arg_int(r.minutes()));
        return out;
    }
    case RULE_WDAY: return number(r.weekday);
    case RULE_WDAY0: return number(((r.weekday + 6) % 7 + 7) % 7);
    case RULE_LAST: return flag(r.week > 5);
    case RULE_WEEK: return number(r.week);
    case RULE_YEALINK: return yealink_rule_time(r);
    }
    return str();
}

// Parameters about the zone as a whole.
enum zone_value {
    ZONE_NTP_ADR,
    ZONE_GMT_OFFSET,
    ZONE_GMT_OFFSET4,
    ZONE_GMT_OFFSETM,
    ZONE_GMT_HOURMINUTE,
    ZONE_UTC_STRING,
    ZONE_DST_FIXED,
    ZONE_DST_ENABLED,
    ZONE_DST_OFFSET,
    ZONE_DST_OFFSETM,
    ZONE_DST_SNOM,
    ZONE_SPA,
    ZONE_DST_SPA,
    ZONE_YEALINK_TIME_ZONE,
    ZONE_YEALINK_TIME_TYPE,
    ZONE_YEALINK_OFFSET,
    ZONE_RULE, // one of the rule values, of the start or the stop rule
};

const struct {
    const char* name;
    zone_value what;
    rule_value of_rule; // for ZONE_RULE
    bool stop;          // for ZONE_RULE
} parameters[] = {
    { "ntp-adr", ZONE_NTP_ADR, RULE_MONTH, false },
    { "gmt-offset", ZONE_GMT_OFFSET, RULE_MONTH, false },
    { "gmt-offset4", ZONE_GMT_OFFSET4, RULE_MONTH, false },
    { "gmt-offsetm", ZONE_GMT_OFFSETM, RULE_MONTH, false },
    { "gmt-hourminute", ZONE_GMT_HOURMINUTE, RULE_MONTH, false },
    { "utc-string", ZONE_UTC_STRING, RULE_MONTH, false },
    { "dst-fixed", ZONE_DST_FIXED, RULE_MONTH, false },
    { "dst-enabled", ZONE_DST_ENABLED, RULE_MONTH, false },
    { "dst-offset", ZONE_DST_OFFSET, RULE_MONTH, false },
    { "dst-offsetm", ZONE_DST_OFFSETM, RULE_MONTH, false },
    { "dst-start-month", ZONE_RULE, RULE_MONTH, false },
    { "dst-stop-month", ZONE_RULE, RULE_MONTH, true },
    { "dst-start-day", ZONE_RULE, RULE_DAY, false },
    { "dst-stop-day", ZONE_RULE, RULE_DAY, true },
    { "dst-start-day0", ZONE_RULE, RULE_DAY0, false },
    { "dst-stop-day0", ZONE_RULE, RULE_DAY0, true },
    { "dst-start-dayp", ZONE_RULE, RULE_DAYP, false },
    { "dst-stop-dayp", ZONE_RULE, RULE_DAYP, true },
    { "dst-start-hour", ZONE_RULE, RULE_HOUR, false },
    { "dst-stop-hour", ZONE_RULE, RULE_HOUR, true },
    { "dst-start-secs", ZONE_RULE, RULE_SECS, false },
    { "dst-stop-secs", ZONE_RULE, RULE_SECS, true },
    { "dst-start-mins", ZONE_RULE, RULE_MINS, false },
    { "dst-stop-mins", ZONE_RULE, RULE_MINS, true },
    { "dst-start-time", ZONE_RULE, RULE_TIME, false },
    { "dst-stop-time", ZONE_RULE, RULE_TIME, true },
    { "dst-start-wday", ZONE_RULE, RULE_WDAY, false },
    { "dst-stop-wday", ZONE_RULE, RULE_WDAY, true },
    { "dst-start-wday0", ZONE_RULE, RULE_WDAY0, false },
    { "dst-stop-wday0", ZONE_RULE, RULE_WDAY0, true },
    { "dst-start-last", ZONE_RULE, RULE_LAST, false },
    { "dst-stop-last", ZONE_RULE, RULE_LAST, true },
    { "dst-start-week", ZONE_RULE, RULE_WEEK, false },
    { "dst-stop-week", ZONE_RULE, RULE_WEEK, true },
    { "dst-snom", ZONE_DST_SNOM, RULE_MONTH, false },
    { "dst-orvik", ZONE_DST_SNOM, RULE_MONTH, false },
    { "zone-spa", ZONE_SPA, RULE_MONTH, false },
    { "dst-spa", ZONE_DST_SPA, RULE_MONTH, false },
    { "dst-yealink-time-zone", ZONE_YEALINK_TIME_ZONE, RULE_MONTH, false },
    { "dst-yealink-time-type", ZONE_YEALINK_TIME_TYPE, RULE_MONTH, false },
    { "dst-yealink-start-time", ZONE_RULE, RULE_YEALINK, false },
    { "dst-yealink-stop-time", ZONE_RULE, RULE_YEALINK, true },
    { "dst-yealink-offset", ZONE_YEALINK_OFFSET, RULE_MONTH, false },
};

str zone_parameter(const time_zone& z, size_t index, const str& phone_address)
{
    const auto& p = parameters[index];
    switch (p.what) {
    case ZONE_NTP_ADR: return ntp_server_for_phone(phone_address);
    case ZONE_GMT_OFFSET: return number(z.gmt_offset);
    case ZONE_GMT_OFFSET4: return number(z.gmt_offset / 900);
    case ZONE_GMT_OFFSETM: return number(z.gmt_offset / 60);
    case ZONE_GMT_HOURMINUTE: return hour_minute(z.gmt_offset);
    case ZONE_UTC_STRING:
        return z.gmt_offset == 0 ? S("UTC") : signed_hours("UTC+", "UTC-", z.gmt_offset);
    case ZONE_DST_FIXED: return flag(z.dst_start_day > 0);
    case ZONE_DST_ENABLED: return flag(z.dst_offset > 0);
    case ZONE_DST_OFFSET: return number(z.dst_offset);
    case ZONE_DST_OFFSETM: return number(z.dst_offset / 60);
    case ZONE_DST_SNOM: return dst_snom(z);
    case ZONE_SPA: return zone_spa(z.gmt_offset);
    case ZONE_DST_SPA: return dst_spa(z);
    case ZONE_YEALINK_TIME_ZONE:
        return z.gmt_offset == 0 ? S("0") : signed_hours("+", "-", z.gmt_offset);
    case ZONE_YEALINK_TIME_TYPE: return flag(z.dst_start_day < 1);
    case ZONE_YEALINK_OFFSET: return number(z.dst_offset / 60);
    case ZONE_RULE: return rule_parameter(p.stop ? stop_rule(z) : start_rule(z), p.of_rule);
    }
    return str();
}

// The vendor list of offsets behind "gmt-hour-m3"; its order is the
// phones', not the offsets'.
const struct {
    int offset; // s
    int index;
} m3_offsets[] = {
    { -43200, 0 },  { -39600, 1 },  { -36000, 2 },  { -32400, 3 },  { -28800, 4 },
    { -25200, 5 },  { -21600, 6 },  { -18000, 7 },  { -12600, 8 },  { -14400, 9 },
    { -9000, 10 },  { -10800, 11 }, { -5400, 12 },  { -7200, 13 },  { -3600, 14 },
    { 0, 15 },      { 3600, 16 },   { 7200, 17 },   { 10800, 18 },  { 12600, 19 },
    { 14400, 20 },  { 16200, 21 },  { 18000, 22 },  { 19800, 23 },  { 20700, 24 },
    { 21600, 25 },  { 23400, 26 },  { 25200, 27 },  { 28800, 28 },  { 32400, 29 },
    { 34200, 30 },  { 36000, 31 },  { 39600, 32 },  { 43200, 33 },  { 46800, 34 },
};

std::vector<str> blank_words(const str& text)
{
    std::vector<str> words;
    const char* p = str_peek(text);
    int n = string_length(text);
    int i = 0;
    while (i < n) {
        while (i < n && p[i] == ' ')
            i++;
        int begin = i;
        while (i < n && p[i] != ' ')
            i++;
        if (i > begin)
            words.push_back(substr(text, begin, i - begin));
    }
    return words;
}

// "enum DEFAULT zone=value=... ...": the value of the first pair naming the
// zone, else the default; form-decoded, so values can hold blanks.
str enum_value(const str& zone_name, const std::vector<str>& words)
{
    str chosen = words.size() > 1 ? words[1] : str();
    for (size_t i = 2; i < words.size(); i++) {
        int eq = find_char(words[i], '=');
        if (eq < 0 || !equals_nocase(substr(words[i], 0, eq), zone_name))
            continue;
        str rest = substr_from(words[i], eq + 1);
        int second = find_char(rest, '=');
        chosen = second < 0 ? rest : substr(rest, 0, second);
        break;
    }
    return url_decode_form(chosen, false);
}

// The parameters whose first word decides and whose other words are data.
bool word_parameter(const time_zone& z, const str& zone_name, const str& parameter, str& out)
{
    std::vector<str> words = blank_words(parameter);
    if (words.empty())
        return false;
    str first = to_lower(words[0]);
    if (equals_cstr(first, "dst-enable")) {
        if (z.dst_offset != 0)
            out = words.size() > 1 ? words[1] : S("1");
        else
            out = words.size() > 2 ? words[2] : S("0");
        return true;
    }
    if (equals_cstr(first, "gmt-hour")) {
        int hours = words.size() > 1 ? to_int(words[1]) : 0;
        out = number(hours + z.gmt_offset / 3600);
        return true;
    }
    if (equals_cstr(first, "gmt-hour-m3")) {
        int index = 15;
        for (const auto& m : m3_offsets)
            if (m.offset == z.gmt_offset) {
                index = m.index;
                break;
            }
        out = number(index);
        return true;
    }
    if (equals_cstr(first, "enum")) {
        out = enum_value(zone_name, words);
        return true;
    }
    return false;
}

} // namespace

str get_json_timezone_options(const http_session& session, const str& setting,
                              const str& label, const str& language)
{
    int index = setting_index_by_name(setting);
    str current = index >= 0 && index < SETTING_COUNT ? read_setting(index)
                                                      : template_table_value(session, setting);
    str file_key = translation_file_key(zone_dictionary);
    str out;
    str_format2(out, "{\"name\":%j,\"value\":\"\",\"selected\":%j}",
                format_arg_string(translate_or_keep(file_key, label, language)),
                format_arg_string(string_is_empty(current) ? true_str : false_str));

    trace_lock hold(time_mutex, "get_json_timezone_options", 1);
    int64_t now = static_cast<int64_t>(time_now() / 1000);
    for (const auto& entry : zone_table) {
        const str& name = entry.first;
        local_time t = compute_local_time(now, name);
        str when;
        str_format4(when, "%d/%d %s:%s", format_arg_int(t.month), format_arg_int(t.day),
                    format_arg_string(str_from_int(t.hours, 2)),
                    format_arg_string(str_from_int(t.minutes, 2)));
        str shown;
        str_format2(shown, "%s - %s", format_arg_string(translate_or_keep(file_key, name, language)),
                    format_arg_string(when));
        // The value is escaped too: a zone name from the file must not be
        // able to break out of its JSON string.
        str option;
        str_format3(option, ",{ \"name\":%j, \"value\":%j, \"selected\":%j }",
                    format_arg_string(shown), format_arg_string(name),
                    format_arg_string(equals(name, current) ? true_str : false_str));
        append(out, option);
    }
    return out;
}

str get_timezone_list(const str& language)
{
    static const str file_key = S("timezones");
    str out = S("[");
    trace_lock hold(time_mutex, "get_timezone_list", 1);
    bool first = true;
    for (const auto& entry : zone_table) {
        const str& name = entry.first;
        str item;
        if (string_is_empty(language))
            str_format1(item, "%j", format_arg_string(name));
        else
            str_format2(item, "{%j:%j}", format_arg_string(name),
                        format_arg_string(translate(file_key, to_upper(name), language)));
        if (!first)
            append_char(out, ',');
        append(out, item);
        first = false;
    }
    append_char(out, ']');
    return out;
}

str ntp_server_for_phone(const str& phone_address)
{
    str port = read_setting(SETTING_IP_NTP_PORT);
    if (!is_number(port))
        return read_setting(SETTING_NTP_HOST);
    str own = get_ip_adr(phone_address);
    if (to_int(port) == 123)
        return format_ip_address(own, false);
    // The blanks that a number may carry do not belong into an address.
    str out;
    str_format2(out, "%s:%s", format_arg_string(format_ip_address(own, true)),
                format_arg_string(trim(port, blank_chars)));
    return out;
}

void get_parameters(const str& zone, const str& phone_address, std::map<str, str>& texts,
                    std::map<str, int>& numbers)
{
    time_zone z;
    if (!copy_zone(zone, "get_parameters", z))
        return;
    texts = z.extras;
    texts[S("server")] = ntp_server_for_phone(phone_address);
    const struct {
        const char* name;
        int value;
    } fields[] = {
        { "gmt-offset", z.gmt_offset },
        { "dst-offset", z.dst_offset },
        { "start-month", z.dst_start_month },
        { "start-day", z.dst_start_day },
        { "start-day-of-week", z.dst_start_day_of_week },
        { "start-week-of-month", z.dst_start_week_of_month },
        { "start-time", z.dst_start_time },
        { "stop-month", z.dst_stop_month },
        { "stop-day", z.dst_stop_day },
        { "stop-day-of-week", z.dst_stop_day_of_week },
        { "stop-week-of-month", z.dst_stop_week_of_month },
        { "stop-time", z.dst_stop_time },
    };
    for (const auto& f : fields)
        numbers[S(f.name)] = f.value;
}

str get_parameter(const str& zone, const str& parameter, const str& phone_address)
{
    time_zone z;
    if (!copy_zone(zone, "get_parameter", z))
        return str();
    str name = to_lower(parameter);
    for (size_t i = 0; i < sizeof parameters / sizeof parameters[0]; i++)
        if (equals_cstr(name, parameters[i].name))
            return zone_parameter(z, i, phone_address);
    str out;
    if (word_parameter(z, zone, parameter, out))
        return out;
    auto it = z.extras.find(name);
    return it == z.extras.end() ? str() : it->second;
}
