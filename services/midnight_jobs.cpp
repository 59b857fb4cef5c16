// Nightly resets and the scheduled reports of one domain.
#include "services/midnight_jobs.h"

#include "calls/control/call_clock.h"
#include "calls/maintenance_services.h"
#include "calls/presence/dialog_info.h"
#include "calls/web_services.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "runtime/log.h"
#include "services/housekeeping.h"
#include "store/schema_tables.h"
#include "store/table_search.h"

std::map<int, uint64_t> report_check_times;

namespace {

// Days of the month that ended yesterday's day: the day of the month of
// the day before today.
int previous_month_days(uint64_t now, const str& zone)
{
    const str yesterday = previous_date(format_date_yyyymmdd(static_cast<int64_t>(now / 1000), zone));
    return to_int(substr(yesterday, 6, 2));
}

bool ends_with(const str& text, const char* suffix)
{
    const str s = str_from_cstr(suffix);
    return string_length(text) >= string_length(s) && equals(str_right(text, string_length(s)), s);
}

// Whether the unit allows the day of now; sets the period when it does.
bool unit_matches(const str& unit, const local_time& now, uint64_t now_ms, const str& zone, int& period)
{
    static const struct {
        const char* short_name;
        const char* long_name;
    } weekdays[] = { { "sun", "sunday" },   { "mon", "monday" }, { "tue", "tuesday" },
                     { "wed", "wednesday" }, { "thu", "thursday" }, { "fri", "friday" },
                     { "sat", "saturday" } };
    if (equals_cstr(unit, "day")) {
        period = 1;
        return true;
    }
    if (equals_cstr(unit, "month") || equals_cstr(unit, "quarter")) {
        if (now.day != 1)
            return false;
        if (equals_cstr(unit, "quarter") && now.month != 1 && now.month != 4 && now.month != 7 && now.month != 10)
            return false;
        // A quarter's report covers the month just ended, as the monthly
        // one does; stored reports were built that way.
        period = previous_month_days(now_ms, zone);
        return true;
    }
    if (equals_cstr(unit, "week")) {
        if (now.wday != 0)
            return false;
        period = 7;
        return true;
    }
    for (int d = 0; d < 7; d++) {
        if (equals_cstr(unit, weekdays[d].short_name) || equals_cstr(unit, weekdays[d].long_name)) {
            if (now.wday != d)
                return false;
            period = 7;
            return true;
        }
    }
    return false;
}

void log_app(int level, int domain, const str& line, bool both)
{
    if (both) {
        if (log_wanted(LOG_APP, level, domain))
            log_add_message_both(LOG_APP, level, domain, line);
    } else if (log_enabled(LOG_APP, level)) {
        log_add_message_global(LOG_APP, level, domain, line, empty_str);
    }
}

bool is_true(const str& value) { return equals_cstr(value, "true"); }

// The users rows of the domain's extensions, ascending, disabled included.
resultset domain_extensions(int domain)
{
    return find_rows2(users, S("domain"), str_from_int(domain), S("type"), S("extensions"));
}

void log_change(int account, const char* text)
{
    http_session session;
    http_session_init(session);
    log_account_change(account, session, str_from_cstr(text));
}

void notify_status(int account)
{
    if (maintenance_hooks.email_extension_status != nullptr)
        maintenance_hooks.email_extension_status(account, 1, 0);
}

void near_midnight_jobs(int domain)
{
    const str address = ctrl_read_registry(SETTING_HOSTED_EMAIL_ADDRESS);
    if (!string_is_empty(address) && maintenance_hooks.email_domain_status != nullptr)
        maintenance_hooks.email_domain_status(domain, address);

    if (is_true(get(domains, domain, domains_reset_dnd)))
        for (int account : domain_extensions(domain)) {
            if (equals_cstr(get_account_setting(account, S("euse")), "class") ||
                !is_true(get_account_setting(account, S("dnd"))))
                continue;
            log_change(account, "Automatic reset of DND at midnight");
            set_account_setting(account, S("dnd"), S("false"));
            notify_status(account);
        }
    if (is_true(get(domains, domain, domains_reset_hot)))
        for (int account : domain_extensions(domain)) {
            if (string_is_empty(get_account_setting(account, S("cfr"))))
                continue;
            log_change(account, "Automatic reset of hot desking at midnight");
            set_account_setting(account, S("cfr"), empty_str);
        }
    if (is_true(get(domains, domain, domains_reset_block_cid)))
        for (int account : domain_extensions(domain)) {
            if (!is_true(get_account_setting(account, S("block_cid"))))
                continue;
            log_change(account, "Automatic reset of caller ID blocking at midnight");
            set_account_setting(account, S("block_cid"), S("false"));
            notify_status(account);
        }
    if (is_true(get(domains, domain, domains_reboot_phones)))
        for (int account : domain_extensions(domain))
            reboot_accounts(account);

    // Classroom extensions go into do-not-disturb each night, unless a
    // service flag governs the domain's do-not-disturb.
    const int flag = to_int(get(domains, domain, domains_dndflag));
    const bool flag_governs = flag > 0 && equals_cstr(get(users, flag, users_type), "srvflags");
    if (!flag_governs) {
        const resultset classrooms = find_rows(extensions, S("euse"), S("class"));
        for (int row : classrooms) {
            const int account = find_row2(users, S("id"), str_from_int(row), S("type"), S("extensions"));
            if (account == 0 || account_domain(account) != domain)
                continue;
            if (!is_true(get_account_setting(account, S("dnd"))))
                set_account_setting(account, S("dnd"), S("true"));
        }
    }

    if (is_true(get(domains, domain, domains_midnight_logout)) && maintenance_hooks.acd_logout_agent_all != nullptr)
        for (int account : find_active_accounts2(S("domain"), str_from_int(domain), S("type"), S("extensions")))
            maintenance_hooks.acd_logout_agent_all(account, 0);

    for (int group : find_active_accounts2(S("domain"), str_from_int(domain), S("type"), S("acds"))) {
        if (!is_true(get_account_setting(group, S("midnight_logout"))) || maintenance_hooks.acd_agent_list == nullptr)
            continue;
        str names;
        for (int agent : maintenance_hooks.acd_agent_list(domain, group)) {
            if (web_service_hooks.acd_agent_logged_in == nullptr ||
                !web_service_hooks.acd_agent_logged_in(agent, group))
                continue;
            if (web_service_hooks.acd_logout_agent != nullptr)
                web_service_hooks.acd_logout_agent(agent, group, 0);
            if (!string_is_empty(names))
                append_char(names, ' ');
            append(names, account_name(agent));
        }
        if (!string_is_empty(names)) {
            str line;
            str_format2(line, "Agents %s automatically logged out from %s", format_arg_string(names),
                        format_arg_string(account_name(group)));
            log_app(6, domain, line, true);
        }
    }
    acme_refresh_domain(domain);
}

} // namespace

bool date_pattern_due(int, const str& pattern, uint64_t now, uint64_t previous, const str& zone, int& period,
                      int& minute_of_day)
{
    if (previous == 0)
        return false;
    const local_time p = get_localtime3(static_cast<int64_t>(previous / 1000), zone);
    const local_time n = get_localtime3(static_cast<int64_t>(now / 1000), zone);
    int u = p.hours * 60 + p.minutes;
    const int v = n.hours * 60 + n.minutes;
    if (u > v)
        u = -1; // midnight passed since the previous run
    std::vector<str> items;
    for (const str& item : split(pattern, ' '))
        if (!string_is_empty(item))
            items.push_back(item);
    if (string_is_empty(trim_char(pattern, ' ')))
        items = { S("0:00") };
    for (const str& item : items) {
        const std::vector<str> parts = split(item, '/');
        const str time_part = to_lower(parts[0]);
        const str unit = parts.size() > 1 ? to_lower(parts[1]) : S("day");
        const std::vector<str> clock = split(time_part, ':');
        int hour = to_int(clock[0]);
        const int minute = clock.size() > 1 ? to_int(clock[1]) : 0;
        if (ends_with(time_part, "pm") || ends_with(time_part, "p")) {
            if (hour <= 11)
                hour += 12;
        } else if ((ends_with(time_part, "am") || ends_with(time_part, "a")) && hour == 12) {
            hour = 0;
        }
        const int t = hour * 60 + minute;
        minute_of_day = t;
        if (u < t && t <= v && unit_matches(unit, n, now, zone, period))
            return true;
    }
    return false;
}

void midnight_jobs(int domain)
{
    const uint64_t now = call_time_now();
    const str zone = get_domain_timezone(domain);
    if (near_midnight(now, zone))
        near_midnight_jobs(domain);

    const uint64_t previous = report_check_times[domain];
    report_check_times[domain] = now;
    const str format = get(domains, domain, domains_cdr_as_att);

    const str address = get(domains, domain, domains_email_cdr);
    if (!string_is_empty(address)) {
        int period = 1, minute = 0;
        if (date_pattern_due(domain, get(domains, domain, domains_cdr_time), now, previous, zone, period, minute) &&
            web_service_hooks.email_cdr_report != nullptr)
            web_service_hooks.email_cdr_report(domain, address, period, format, minute == 0 ? 43200 : 0);
    }

    for (int account : find_rows(users, S("domain"), str_from_int(domain))) {
        const str to = get(users, account, users_email_cdr);
        if (string_is_empty(to))
            continue;
        const str account_zone = is_extension(account) ? get_user_timezone(account) : zone;
        int period = 1, minute = 0;
        if (!date_pattern_due(domain, get(users, account, users_cdr_time), now, previous, account_zone, period, minute))
            continue;
        str line;
        str_format1(line, "Sending midnight email for %s", format_arg_string(account_name(account)));
        log_app(5, domain, line, false);
        if (maintenance_hooks.email_account_cdr_report != nullptr)
            maintenance_hooks.email_account_cdr_report(domain, account, to, period, format);
    }
}
