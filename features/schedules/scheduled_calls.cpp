#include "features/schedules/scheduled_calls.h"

#include "calls/control/call_clock.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "config/config_hooks.h"
#include "core/call_tag.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/timezone.h"
#include "features/servicecalls/service_calls.h"
#include "runtime/log.h"
#include "core/resultset.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

std::multimap<uint64_t, scheduled_call> scheduled_call_map;

void scheduled_call_init(scheduled_call& c)
{
    c.account = 0;
    str_clear(c.kind);
    str_clear(c.destination);
    str_clear(c.argument);
}

void scheduled_call_copy(scheduled_call& dst, const scheduled_call& src)
{
    dst.account = src.account;
    dst.kind = src.kind;
    dst.destination = src.destination;
    dst.argument = src.argument;
}

scheduled_call& scheduled_call_assign(scheduled_call& dst, const scheduled_call& src)
{
    if (&dst != &src)
        scheduled_call_copy(dst, src);
    return dst;
}

void scheduled_call_destroy(scheduled_call& c)
{
    str_clear(c.argument);
    str_clear(c.destination);
    str_clear(c.kind);
}

void schedule_call(uint64_t due_ms, int account, const str& kind, const str& destination,
                   const str& argument)
{
    scheduled_call entry;
    entry.account = account;
    entry.kind = kind;
    entry.destination = destination;
    entry.argument = argument;
    // A multimap inserts after the equal keys already there.
    scheduled_call_map.emplace(due_ms, entry);
    run_scheduled_calls();
}

void cancel_scheduled_calls(int account, const str& kind, int value)
{
    str wanted = str_from_int(value);
    for (auto it = scheduled_call_map.begin(); it != scheduled_call_map.end();) {
        const scheduled_call& c = it->second;
        if (c.account != account || !equals(c.kind, kind)) {
            ++it;
            continue;
        }
        if (value == 0) {
            scheduled_call_map.erase(it);
            return;
        }
        if (equals(c.argument, wanted))
            it = scheduled_call_map.erase(it);
        else
            ++it;
    }
}

// The day after a local date.
static void next_day(int& year, int& month, int& day)
{
    int64_t length = month == 12 ? (is_leap_year(year) ? 366 : 365) - month_start_day(year, 12)
                                 : month_start_day(year, month + 1) - month_start_day(year, month);
    if (++day <= length)
        return;
    day = 1;
    if (++month > 12) {
        month = 1;
        year++;
    }
}

// The next local h:mm after now (local: now's local time in the zone). The
// minute arithmetic alone is right on every day but one with a daylight-
// saving change in between: then the local time is converted back in the
// zone.
static uint64_t wakeup_due(uint64_t now_ms, const local_time& now, const str& zone,
                           const str& clock_time)
{
    int h = to_int(field(clock_time, 0, ':'));
    int m = to_int(field(clock_time, 1, ':'));
    int target = h * 60 + m;
    int current = now.hours * 60 + now.minutes;
    int delta = target - current;
    if (delta < 0)
        delta += 1440;
    uint64_t plain = now_ms + static_cast<uint64_t>(delta) * 60000;
    if (delta == 0)
        return plain;
    local_time then = get_localtime3(static_cast<int64_t>(plain / 1000), zone);
    if (then.hours == h && then.minutes == m)
        return plain;
    int year = now.year, month = now.month, day = now.day;
    if (target < current)
        next_day(year, month, day);
    int64_t local = get_time(zone, year, month, day, h, m, now.seconds);
    uint64_t converted = static_cast<uint64_t>(local) * 1000 + now_ms % 1000;
    // Outside the conversion's range, or a time the change skipped.
    if (local <= 0 || converted <= now_ms)
        return plain;
    return converted;
}

uint64_t next_wakeup_time(const str& clock_time, const str& zone)
{
    uint64_t now = call_time_now();
    local_time local = get_localtime3(static_cast<int64_t>(now / 1000), zone);
    return wakeup_due(now, local, zone, clock_time);
}

void reload_scheduled_calls()
{
    static const str wakeup = str_from_cstr("wakeup");
    for (auto it = scheduled_call_map.begin(); it != scheduled_call_map.end();) {
        if (equals(it->second.kind, wakeup))
            it = scheduled_call_map.erase(it);
        else
            ++it;
    }
    uint64_t now = call_time_now();
    // One conversion per zone, not per extension.
    std::map<str, local_time> zones;
    resultset accounts = find_rows(users, users_type.name, str_from_cstr("extensions"));
    std::vector<std::pair<uint64_t, int>> due;
    for (int account : accounts) {
        str time = get_account_setting(account, wakeup);
        if (string_is_empty(time))
            continue;
        str zone = get_user_timezone(account);
        auto z = zones.find(zone);
        if (z == zones.end())
            z = zones.emplace(zone, get_localtime3(static_cast<int64_t>(now / 1000), zone)).first;
        due.emplace_back(wakeup_due(now, z->second, zone, time), account);
    }
    // Queued after the walk: a wake-up due now starts a call, which clears
    // the setting while the walk would still read it.
    for (const auto& d : due)
        schedule_call(d.first, d.second, wakeup, str(), str());
}

void wakeup_setting_changed(int account, const str& value)
{
    static const str wakeup = str_from_cstr("wakeup");
    cancel_scheduled_calls(account, wakeup, 0);
    if (string_is_empty(value))
        return;
    schedule_call(next_wakeup_time(value, get_user_timezone(account)), account, wakeup, str(),
                  str());
}

static void log_start(int domain, const str& line)
{
    log_add_message_both(LOG_APP, 5, domain, line);
}

static bool start_wanted(int domain)
{
    return log_enabled(LOG_APP, 5) || (domain != 0 && log_enabled_domain(LOG_APP, 5, domain));
}

// "display" <sip:user@host>, the display name quoted with '"' and '\'
// escaped (RFC 3261 25.1 quoted-string).
static str name_addr_text(const str& display, const str& user, const str& host)
{
    str out = str_from_cstr("\"");
    const char* p = str_peek(display);
    for (int i = 0; i < string_length(display); i++) {
        if (p[i] == '"' || p[i] == '\\')
            append_char(out, '\\');
        append_char(out, static_cast<uint8_t>(p[i]));
    }
    append_cstr(out, "\" <sip:");
    append(out, user);
    append_char(out, '@');
    append(out, host);
    append_char(out, '>');
    return out;
}

static str wakeup_display(int account)
{
    static const str group = str_from_cstr("g");
    static const str entry = str_from_cstr("wakeup");
    str text;
    if (config_hooks.translate != nullptr)
        text = config_hooks.translate(group, entry, account_web_language(account));
    return string_is_empty(text) ? entry : text;
}

static void start_entry(const scheduled_call& c)
{
    int domain = account_domain(c.account);
    str host = domain_name(domain);
    str identity = account_json(c.account, str());
    str name = account_name(c.account);
    caller_leg* view = nullptr;
    if (equals_cstr(c.kind, "wakeup")) {
        if (start_wanted(domain)) {
            str line;
            str_format1(line, "Wakeup call for %s", format_arg_string(account_address(c.account)));
            log_start(domain, line);
        }
        caller_start_call(view, c.account, identity,
                          name_addr_text(wakeup_display(c.account), str_from_cstr("wakeup"), host),
                          new_call_tag());
        caller_start_wakeup(view, name, name, 60);
        caller_leg_destroy(view);
        // A wake-up time fires once.
        set_account_setting(c.account, str_from_cstr("wakeup"), str());
        return;
    }
    bool callback = equals_cstr(c.kind, "callback");
    bool cell = equals_cstr(c.kind, "cell_callback");
    bool conference = equals_cstr(c.kind, "conf_join");
    if (!callback && !cell && !conference)
        return;
    str number = normalize_phone_number(domain, c.destination);
    str party = name_addr_text(number, number, host);
    if (start_wanted(domain)) {
        str line;
        if (conference) {
            int schedule = to_int(c.argument);
            str title = schedule > 0 ? get(schedules, schedule, schedules_name) : str();
            str_format3(line, "Conference: %s (%s) calling %s", format_arg_string(title),
                        format_arg_string(account_address(c.account)), format_arg_string(number));
        } else {
            str_format2(line, "Callback call for %s to %s",
                        format_arg_string(account_address(c.account)), format_arg_string(number));
        }
        log_start(domain, line);
    }
    if (conference) {
        // The participant is called from the conference.
        caller_start_call(view, c.account, party, identity, new_call_tag());
        caller_start_conference_join(view, number, name, to_int(c.argument), 30);
    } else {
        caller_start_call(view, c.account, identity, party, new_call_tag());
        if (callback)
            caller_start_scheduled_callback(view, number, c.argument, c.account, 20);
        else
            caller_start_cell_callback(view, number, c.argument, c.account, 20);
    }
    caller_leg_destroy(view);
}

void run_scheduled_calls()
{
    // A start that queues an entry runs the map again from inside this loop;
    // the outer run takes what is due within its own limit.
    static bool running = false;
    if (running || scheduled_call_map.empty())
        return;
    running = true;
    uint64_t now = call_time_now();
    for (int started = 0; started < 10; started++) {
        auto first = scheduled_call_map.begin();
        if (first == scheduled_call_map.end() || first->first > now)
            break;
        scheduled_call entry = first->second;
        scheduled_call_map.erase(first);
        start_entry(entry);
    }
    running = false;
}
