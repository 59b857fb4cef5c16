// Registration status reports and the per-account history of contacts.
#include "calls/presence/registration_history.h"

#include <algorithm>
#include "calls/control/call_clock.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "runtime/log.h"

// Turns registration changes into log lines or mails, and keeps a bounded event list per account
// from which JSON documents are computed on request. Both readers go through history_view, which
// works on a copy, drops outages shorter than the gap and settles a zero period, so the stored
// entries stay unfiltered. summarise adds up the registered seconds of that view, for one account
// or for each of a list. Entries must be added in time order, since the sums take differences
// between neighbours.
std::map<int, std::deque<registration_history_entry>> registration_history;
registration_mail_services registration_mail_hooks = {};

void registration_status_email(int account, const str& message)
{
    if (!is_extension(account))
        return;
    str how = get_account_setting(account, str_from_cstr("log_register"));
    int domain = account_domain(account);
    // A numeric setting only logs and returns before the mail part. The level is tested separately
    // for the global and the domain log, so either may take the message without the other.
    if (is_number(how)) {
        int level = to_int(how);
        if (log_enabled(LOG_REGISTER, level))
            log_add_message_global(LOG_REGISTER, level, domain, message, empty_str);
        if (domain > 0 && log_enabled_domain(LOG_REGISTER, level, domain))
            log_add_message_domain(LOG_REGISTER, level, domain, message, empty_str);
        return;
    }
    bool both = equals_cstr(how, "email_both");
    if (both || equals_cstr(how, "email_admin")) {
        str subject;
        str_format1(subject, "Registration status changed for %s",
                    format_arg_string(account_address(account)));
        if (registration_mail_hooks.send_notification != nullptr)
            registration_mail_hooks.send_notification(domain, SETTING_EMAIL_REGSTATUS, subject,
                                                      message, str());
    }
    if ((both || equals_cstr(how, "email_user")) &&
        registration_mail_hooks.email_extension_status != nullptr)
        registration_mail_hooks.email_extension_status(account);
}

void add_registration_history(int account, uint64_t time_ms, bool registered, const str& ua,
                              const str& adr, const str& contact, int registrations)
{
    std::deque<registration_history_entry>& list = registration_history[account];
    // Trimming comes before the append: a list of 61 drops to 60 and ends at 61 again.
    while (list.size() > 60)
        list.pop_front();
    list.push_back(registration_history_entry{ time_ms, registered, ua, adr, contact, registrations });
}

namespace {

struct registration_summary {
    bool registered = false;
    int64_t total_s = 0;
    int64_t percent = 0;
};

int64_t seconds_of(const registration_history_entry& e) { return (int64_t)(e.time_ms / 1000); }

// The list after the short-outage filter; period 0 becomes the time since
// the first entry.
std::vector<registration_history_entry> history_view(int account, int64_t now_s,
                                                     int64_t& period_s, int64_t gap_s)
{
    const std::deque<registration_history_entry>& kept_list = registration_history[account];
    std::vector<registration_history_entry> list(kept_list.begin(), kept_list.end());
    // Must run before the filter, so that the span starts at the oldest stored entry even if that
    // one is hidden below. The result reaches the caller through the reference.
    if (period_s == 0 && !list.empty())
        period_s = std::max<int64_t>(0, now_s - seconds_of(list.front()));
    if (gap_s > 0 && !list.empty()) {
        std::vector<bool> marked(list.size(), false);
        // Both halves of a short outage go, so the registration before it runs on unbroken: with
        // events 3000, 1000 (removal) and 970 s ago and a gap of 60, the 30 s pair vanishes and
        // only the first entry stays.
        for (size_t i = 0; i + 1 < list.size(); i++)
            if (list[i].registrations == 0 && list[i + 1].registrations > 0 &&
                seconds_of(list[i + 1]) - seconds_of(list[i]) < gap_s)
                marked[i] = marked[i + 1] = true;
        // A final removal has no partner yet, so its age is measured against now; it shows once
        // that age reaches the gap.
        if (list.back().registrations == 0 && now_s - seconds_of(list.back()) < gap_s)
            marked.back() = true;
        std::vector<registration_history_entry> kept;
        for (size_t i = 0; i < list.size(); i++)
            if (!marked[i])
                kept.push_back(list[i]);
        list.swap(kept);
    }
    return list;
}

// period_s is a copy, so the span history_view derives for one account does not leak into the next
// one's summary.
registration_summary summarise(int account, int64_t period_s, int64_t gap_s)
{
    int64_t now_s = (int64_t)(call_time_now() / 1000);
    std::vector<registration_history_entry> list = history_view(account, now_s, period_s, gap_s);
    auto age = [&](const registration_history_entry& e) {
        // An entry older than the period counts as if it happened at the period's start: with a
        // period of 3600, ages 7200, 3600 and 1800 become 3600, 3600 and 1800.
        return std::min(std::max<int64_t>(0, now_s - seconds_of(e)), period_s);
    };
    registration_summary s;
    // An entry's state holds until the next entry, and the last one's until now. If the middle of
    // those three is a removal, the sum is 0 + 1800, or 50 percent.
    for (size_t i = 0; i + 1 < list.size(); i++)
        if (list[i].registrations > 0)
            s.total_s += age(list[i]) - age(list[i + 1]);
    if (!list.empty() && list.back().registrations > 0)
        s.total_s += age(list.back());
    if (period_s > 0) {
        // Rounded to the nearest whole percent: adding 50 before dividing
        // by the span would give 125 for two seconds out of two.
        s.percent = (s.total_s * 100 + period_s / 2) / period_s;
        // Demands the whole period: a phone registered now but away for part of it gives false.
        s.registered = s.total_s >= period_s;
    } else {
        // No time base (every event in the current second): registered only
        // when the last event left a registration (an empty history is
        // not), and then for all of the span there is.
        s.registered = !list.empty() && list.back().registrations > 0;
        s.percent = s.registered ? 100 : 0;
    }
    return s;
}

str summary_text(const registration_summary& s)
{
    str out;
    // %j takes no 64-bit integers: the numbers go in as decimal text.
    str_format3(out, "{\"registered\":%j,\"total\":%s,\"percent\":%s}",
                format_arg_bool(s.registered), format_arg_string(str_from_long(s.total_s)),
                format_arg_string(str_from_long(s.percent)));
    return out;
}

} // namespace

str registration_history_json(int account, int64_t period_s, int64_t gap_s, const str& format)
{
    if (equals_cstr(format, "summary"))
        return summary_text(summarise(account, period_s, gap_s));
    int64_t now_s = (int64_t)(call_time_now() / 1000);
    std::vector<registration_history_entry> list = history_view(account, now_s, period_s, gap_s);
    str out = str_from_cstr("[");
    bool first = true;
    for (const registration_history_entry& e : list) {
        // Drops entries by their real age, so a registration older than the period is missing here
        // although the summary still counts it.
        if (now_s - seconds_of(e) > period_s)
            continue;
        if (!first)
            append_char(out, ',');
        first = false;
        str item;
        str_format6(item,
                    "{\"time\":%s,\"registered\":%j,\"ua\":%j,\"adr\":%j,\"contact\":%j,"
                    "\"registrations\":%j}",
                    format_arg_string(str_from_long(seconds_of(e))), format_arg_bool(e.registered),
                    format_arg_string(e.ua), format_arg_string(e.adr),
                    format_arg_string(e.contact), format_arg_int(e.registrations));
        append(out, item);
    }
    append_char(out, ']');
    return out;
}

str domain_registration_json(const std::vector<int>& accounts, int64_t period_s, int64_t gap_s)
{
    std::vector<int> sorted = accounts;
    std::sort(sorted.begin(), sorted.end());
    // unique removes only neighbours, hence the sort before it; a repeated account would write the
    // same key twice into one object.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    bool all = true;
    str entries;
    for (int account : sorted) {
        registration_summary s = summarise(account, period_s, gap_s);
        all = all && s.registered;
        if (!string_is_empty(entries))
            append_char(entries, ',');
        str item;
        // The summary is finished JSON and goes in with %s; %j would turn it into a quoted string.
        str_format2(item, "%j:%s", format_arg_string(account_name(account)),
                    format_arg_string(summary_text(s)));
        append(entries, item);
    }
    str out;
    str_format2(out, "{\"registered\":%j,\"extensions\":{%s}}", format_arg_bool(all),
                format_arg_string(entries));
    return out;
}
