/*
 * Totals a group's stored queue calls over a span of local days and fills the report variables
 * with counters, durations, call rows and an agents table. acd_statistics_report fixes the report
 * day first, because the date text, the record key and the start of the agents' day derive from
 * it. It then walks the days backwards, where acd_count_call adds each record to the shared totals
 * and the per-agent map, and its result picks the layout that call_row writes. Averages and agent
 * rows come after that loop because they read the finished sums.
 */
#include "features/acd/acd_statistics.h"

#include "calls/control/call_clock.h"
#include "calls/party_text.h"
#include "config/accounts.h"
#include "config/html_rows.h"
#include "config/settings.h"
#include "core/dates.h"
#include "core/encoding.h"
#include "core/records.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "features/acd/acd_members.h"
#include "features/acd/acd_status.h"
#include "features/email/report_formats.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/paged_search.h"
#include "store/schema_tables.h"
#include "store/table.h"

// Zero gives an empty string, so a duration that did not occur leaves a blank cell instead of
// 00:00. Averages over no calls turn blank the same way, since average() returns 0 for them.
str format_mmss_duration(int seconds)
{
    if (seconds == 0)
        return str();
    str out;
    if (seconds < 3600)
        str_format2(out, "%02d:%02d", format_arg_int(seconds / 60), format_arg_int(seconds % 60));
    else
        str_format3(out, "%d:%02d:%02d", format_arg_int(seconds / 3600), format_arg_int(seconds / 60 % 60),
                    format_arg_int(seconds % 60));
    return out;
}

// The input may be 1440, which clock_minutes returns for the end of the day; on the 24-hour clock
// that prints as 24:00.
str format_clock_minutes(int minutes, bool twelve_hour)
{
    int hour = minutes / 60;
    int minute = minutes % 60;
    str out;
    if (!twelve_hour) {
        str_format2(out, "%02d:%02d", format_arg_int(hour), format_arg_int(minute));
        return out;
    }
    bool pm = minutes >= 720;
    // Hours 0 and 12 both read 12, and later hours lose twelve: 795 minutes is hour 13, minute 15,
    // shown as " 1:15P". The blank comes from the two-character hour width.
    int shown = hour == 0 || hour == 12 ? 12 : (hour > 12 ? hour - 12 : hour);
    str_format2(out, pm ? "%2d:%02dP" : "%2d:%02dA", format_arg_int(shown), format_arg_int(minute));
    return out;
}

namespace {

bool twelve_hour_clock(int domain)
{
    // A non-empty registry setting decides alone: "12" selects the twelve-hour clock and any other
    // text the 24-hour one. Only when it is empty does the domain's country code count, with "1"
    // meaning twelve hours.
    str setting = ctrl_read_registry(SETTING_TIMEFORMAT);
    if (!string_is_empty(setting))
        return equals_cstr(setting, "12");
    return equals_cstr(get(domains, domain, domains_country_code), "1");
}

void put(std::map<str, str>& vars, const char* name, const str& value) { vars[str_from_cstr(name)] = value; }
void put_int(std::map<str, str>& vars, const char* name, int value) { put(vars, name, str_from_int(value)); }
// Integer division drops the fraction, and the count check keeps an empty group or idle agent from
// dividing by zero.
int average(int sum, int count) { return count > 0 ? sum / count : 0; }

// Used as a format string, and the value goes in unescaped, so it suits only the numbers and
// durations passed to it here.
const char* const RIGHT = "<td style=\"text-align:right\">%s</td>";

str missed_names(const acd_call_record& r)
{
    str out;
    for (int id : r.missed) {
        str name = account_name(id);
        // An id without an account name is skipped before the separator is added, so it leaves no
        // double blank.
        if (string_is_empty(name))
            continue;
        if (!string_is_empty(out))
            append_char(out, ' ');
        append(out, name);
    }
    return out;
}

// Text rows have nine fields when completed and six otherwise; HTML rows have the same number of
// cells. The HTML form also names the agents who missed the call, which the text form leaves out.
str call_row(const acd_call_record& r, int domain, bool completed, bool txt, bool twelve, const str& zone)
{
    local_time t = get_localtime3(static_cast<int64_t>(r.start_ms / 1000), zone);
    str time = format_time_12h(twelve, t.hours, t.minutes);
    // A call that was not completed can still carry an agent. The name then only feeds the called
    // party's text; the agent field of such a row stays empty or, in HTML, lists the missed
    // agents.
    str agent = completed || r.agent > 0 ? account_name(r.agent) : str();
    str caller = format_call_party(r.from, domain, str());
    str called = format_call_party(r.to, domain, agent);
    str out;
    if (txt && completed) {
        str_format9(out, "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\r\n", format_arg_string(caller), format_arg_string(called),
                    format_arg_string(time), format_arg_string(agent), format_arg_string(format_mmss_duration(r.ivr)),
                    format_arg_string(format_mmss_duration(r.ring)), format_arg_string(format_mmss_duration(r.talk)),
                    format_arg_string(format_mmss_duration(r.hold)), format_arg_string(format_mmss_duration(r.idle)));
        return out;
    }
    if (txt) {
        str_format5(out, "%s\t%s\t%s\t\t%s\t%s\r\n", format_arg_string(caller), format_arg_string(called),
                    format_arg_string(time), format_arg_string(format_mmss_duration(r.ivr)),
                    format_arg_string(format_mmss_duration(r.ring)));
        return out;
    }
    str missed = missed_names(r);
    str who;
    if (completed) {
        who = agent;
        if (!string_is_empty(missed)) {
            append_cstr(who, " (");
            append(who, missed);
            append_char(who, ')');
        }
    } else if (!string_is_empty(missed)) {
        who = S("(");
        append(who, missed);
        append_char(who, ')');
    }
    str_format4(out, "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td>", format_arg_string(html_escape(caller)),
                format_arg_string(html_escape(called)), format_arg_string(time), format_arg_string(html_escape(who)));
    // The order matters: a call that was not completed takes just the first two entries, the IVR
    // and ringing times.
    const int durations[] = { r.ivr, r.ring, r.talk, r.hold, r.idle };
    for (int i = 0; i < (completed ? 5 : 2); i++) {
        str cell;
        str_format1(cell, RIGHT, format_arg_string(format_mmss_duration(durations[i])));
        append(out, cell);
    }
    append_cstr(out, "</tr>\r\n");
    return out;
}

// The clock on the report day: the local time of day, the day's end as 24:00.
int clock_minutes(uint64_t ms, uint64_t end, const str& zone)
{
    // Without this test the closing midnight would be read as 0 minutes of the next day, and a
    // period lasting to the end would seem to stop at 00:00.
    if (ms >= end)
        return 1440;
    local_time t = get_localtime3(static_cast<int64_t>(ms / 1000), zone);
    return t.hours * 60 + t.minutes;
}

// Builds table cells only, without the enclosing row tags; the caller passes them on to
// format_html_table_row.
str agent_row(int agent, const agent_day_stats& a, uint64_t begin, uint64_t now, bool twelve, const str& zone)
{
    work_timeline w;
    w.begin = begin;
    w.end = begin + 86400000ull;
    w.now = now;
    agent_unavailable_periods(agent, w);
    str periods;
    for (const auto& p : w.periods) {
        if (!string_is_empty(periods))
            append_char(periods, ' ');
        append(periods, format_clock_minutes(clock_minutes(p.first, w.end, zone), twelve));
        append_char(periods, '-');
        append(periods, format_clock_minutes(clock_minutes(p.second, w.end, zone), twelve));
    }
    // A nonzero start here is a period that has not ended, so it is written without a dash or an
    // end, after the closed periods.
    if (w.since != 0) {
        if (!string_is_empty(periods))
            append_char(periods, ' ');
        append(periods, format_clock_minutes(clock_minutes(w.since, w.end, zone), twelve));
    }
    str out;
    str_format3(out, "<td>%s</td><td>%s</td><td>%s</td>", format_arg_string(html_escape(account_name(agent))),
                format_arg_string(html_escape(account_display_name(agent))), format_arg_string(html_escape(periods)));
    // All three averages divide by the agent's own call count, whereas the group averages in the
    // report each use a separate count.
    const str cells[] = {
        str_from_int(a.calls),
        str_from_int(a.missed),
        format_mmss_duration(a.talk),
        format_mmss_duration(a.hold),
        format_mmss_duration(a.idle),
        format_mmss_duration(average(a.talk, a.calls)),
        format_mmss_duration(average(a.hold, a.calls)),
        format_mmss_duration(average(a.idle, a.calls)),
    };
    for (const str& c : cells) {
        str cell;
        str_format1(cell, RIGHT, format_arg_string(c));
        append(out, cell);
    }
    return out;
}

} // namespace

void acd_statistics_report(int group, std::map<str, str>& vars, bool back_off, bool details, int days,
                           const str& format)
{
    int domain = account_domain(group);
    bool twelve = twelve_hour_clock(domain);
    bool month_first = report_month_first(domain);
    str zone = get_domain_timezone(domain);
    uint64_t now = call_time_now();
    // Only the report day is shifted, by 1800 seconds; "now" keeps the real time for the agents'
    // periods. At 00:10 the shifted time is 23:40 of the day before.
    int64_t at = static_cast<int64_t>(now / 1000) - (back_off ? 1800 : 0);
    int year = 0, month = 0, day = 0;
    uint64_t begin = local_date_parts(at, zone, year, month, day).value;
    str date;
    if (month_first)
        str_format3(date, "%02d/%02d/%04d", format_arg_int(month), format_arg_int(day), format_arg_int(year));
    else
        str_format3(date, "%02d.%02d.%04d", format_arg_int(day), format_arg_int(month), format_arg_int(year));
    put(vars, "date", date);
    str key;
    // The zero padding is needed because the key is matched as text against the day column, for
    // example 20260320.
    str_format3(key, "%04d%02d%02d", format_arg_int(year), format_arg_int(month), format_arg_int(day));
    if (log_wanted(LOG_APP, 5, domain)) {
        str line;
        str_format1(line, "Get ACD statistics for %s", format_arg_string(key));
        log_add_message_both(LOG_APP, 5, domain, line);
    }

    acd_day_stats s;
    std::map<int, agent_day_stats> agents;
    // Indexing creates an entry for each listed agent up front, so agents without a call still get
    // a row.
    for (int agent : acd_agent_list(domain, group))
        agents[agent];
    // Sorted by start second, which undoes the newest-first walk over the days. Calls with equal
    // seconds keep the order in which they were inserted.
    std::multimap<int64_t, str> rows;
    bool txt = equals_cstr(format, "txt");
    acd_call_record r;
    for (; days > 0; days--, key = previous_date(key)) {
        for (int row : paged_find_rows2(cdri, cdri_u.name, str_from_int(group), cdri_ds.name, key)) {
            acd_read_call_record(row, r);
            // Counting runs whether or not details are wanted, and must come before call_row,
            // which needs the result.
            bool completed = acd_count_call(domain, r, s, agents);
            if (details)
                rows.emplace(static_cast<int64_t>(r.start_ms / 1000), call_row(r, domain, completed, txt, twelve, zone));
        }
    }

    put_int(vars, "num_talk", s.talk_count);
    put_int(vars, "redirect_waiting", s.redirect_waiting);
    put_int(vars, "redirect_ringing", s.redirect_ringing);
    put_int(vars, "redirect_anonymous", s.redirect_anonymous);
    put_int(vars, "hangup_waiting", s.hangup_waiting);
    put_int(vars, "hangup_ringing", s.hangup_ringing);
    put_int(vars, "user_interaction", s.exit_user);
    put_int(vars, "admin_interaction", s.exit_admin);
    put_int(vars, "max_calls", s.exit_max);
    put_int(vars, "reason_soap", s.exit_application);
    put_int(vars, "reason_other", s.exit_other);
    put(vars, "total_ivr", format_mmss_duration(s.ivr_sum));
    put(vars, "total_ring", format_mmss_duration(s.ring_sum));
    put(vars, "total_talk", format_mmss_duration(s.talk_sum));
    put(vars, "total_hold", format_mmss_duration(s.hold_sum));
    put(vars, "total_idle", format_mmss_duration(s.idle_sum));
    put(vars, "avg_ivr", format_mmss_duration(average(s.ivr_sum, s.ivr_count)));
    put(vars, "avg_ring", format_mmss_duration(average(s.ring_sum, s.ring_count)));
    put(vars, "avg_talk", format_mmss_duration(average(s.talk_sum, s.talk_count)));
    put(vars, "avg_hold", format_mmss_duration(average(s.hold_sum, s.hold_count)));
    put(vars, "avg_idle", format_mmss_duration(average(s.idle_sum, s.idle_count)));
    put_int(vars, "total_calls", s.calls);
    put_int(vars, "total_completed", acd_completed_calls(s));
    if (details) {
        str calls;
        for (const auto& row : rows)
            append(calls, row.second);
        put(vars, "calls", calls);
    }

    std::map<str, str> agent_rows;
    // Call figures span all requested days, but the unavailable periods cover only the report day
    // starting at "begin".
    for (const auto& a : agents) {
        if (account_domain(a.first) == 0)
            continue;
        // Keyed by account name, so the table is ordered by name rather than by id; ids without a
        // domain were skipped above.
        agent_rows[account_name(a.first)] = agent_row(a.first, a.second, begin, now, twelve, zone);
    }
    put(vars, "agents", format_html_table_row(agent_rows, true, false));
}
