/*
 * Decides whether more calls may start and where a domain's calls go at night. The limit check
 * counts rows in the live call tables on each request, so it keeps no counter that could drift,
 * and it stops at the first limit that refuses. Night mode walks condition and destination pairs
 * in order and returns at the first one that holds. Both read their settings afresh and report
 * their decisions through the call log.
 */
#include "calls/control/call_limits.h"

#include <vector>
#include "calls/control/call_log.h"
#include "calls/presence/presence_hooks.h"
#include "calls/trunks/trunk_limits.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/setting_names.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// A replaceable pointer that is called without a null test, so it must point at a function
// whenever a domain has a trunk limit.
void (*call_limits_threshold_notice)(int, int, int, int) = trunk_call_threshold_notice;

namespace {

void limit_line(int domain, const str& line)
{
    call_log(LOG_GENERAL, 7, domain, line, empty_str);
}

// Blank-separated entries where two blanks in a row give an empty one.
std::vector<str> split_blanks(const str& text)
{
    std::vector<str> out;
    int n = string_length(text);
    if (n == 0)
        return out;
    int start = 0;
    // The loop runs one step past the last character so that the end of the text closes the final
    // entry. "a  b" gives "a", "" and "b", and a trailing blank gives a final empty entry, which
    // keeps later positions aligned with the other list.
    for (int i = 0; i <= n; i++) {
        if (i == n || string_char_at(text, i) == ' ') {
            out.push_back(substr(text, start, i - start));
            start = i + 1;
        }
    }
    return out;
}

void night_line(int domain, int level, const char* pattern, const str& value)
{
    if (!call_log_wanted(LOG_APP, level, domain))
        return;
    str line;
    str_format1(line, pattern, format_arg_string(value));
    call_log(LOG_APP, level, domain, line, empty_str);
}

} // namespace

// Tests the system, domain and trunk limits in that order. Nothing is reserved on success, so the
// count rises when the caller creates its call objects.
bool check_call_limits(int domain, int additional, bool trunk_call)
{
    str system_limit = ctrl_read_registry(SETTING_MAX_CALLS);
    if (!string_is_empty(system_limit)) {
        int calls = row_count(cobjs);
        // Refuses when the total would exceed the limit: with a limit of 10, 9 calls and 1 more
        // pass because 10 < 10 is false, while 10 and 1 more do not.
        if (to_int(system_limit) < calls + additional) {
            if (call_log_wanted(LOG_GENERAL, 7, domain)) {
                str line;
                str_format3(line,
                            "System has already %d calls, rejecting additional %d calls because "
                            "of maximum %s",
                            format_arg_int(calls), format_arg_int(additional),
                            format_arg_string(system_limit));
                limit_line(domain, line);
            }
            return false;
        }
    }
    str domain_limit = get(domains, domain, domains_max_calls);
    if (!string_is_empty(domain_limit)) {
        // The domain column holds the id as decimal text, so the search value has to be converted
        // the same way.
        int calls = count(cobjs, cobjs_domain.name, str_from_int(domain));
        if (to_int(domain_limit) < calls + additional) {
            if (call_log_wanted(LOG_GENERAL, 7, domain)) {
                str line;
                str_format4(line,
                            "Domain %s has already %d calls, rejecting additional %d calls "
                            "because of maximum %s",
                            format_arg_string(domain_name(domain)), format_arg_int(calls),
                            format_arg_int(additional), format_arg_string(domain_limit));
                limit_line(domain, line);
            }
            return false;
        }
    }
    str trunk_limit = get(domains, domain, domains_max_trunk_calls);
    if (trunk_call && !string_is_empty(trunk_limit)) {
        int total = 0, inbound = 0, outbound = 0;
        count_trunk_calls(domain, total, inbound, outbound);
        // Runs before the comparison, so a call about to be refused is reported too. The total
        // includes the additional calls, but the inbound and outbound figures cover existing legs.
        call_limits_threshold_notice(domain, total + additional, inbound, outbound);
        if (to_int(trunk_limit) < total + additional) {
            if (call_log_wanted(LOG_GENERAL, 7, domain)) {
                str line;
                str_format3(line,
                            "Domain %s has already %d trunk calls, rejecting additional call "
                            "because of maximum %s",
                            format_arg_string(domain_name(domain)), format_arg_int(total),
                            format_arg_string(trunk_limit));
                limit_line(domain, line);
            }
            return false;
        }
    }
    return true;
}

str night_mode(int domain, const str& conditions, const str& destinations)
{
    std::vector<str> flags = split_blanks(conditions);
    std::vector<str> targets = split_blanks(destinations);
    // Surplus entries of the longer list have no partner and are ignored, even a "#t".
    size_t n = flags.size() < targets.size() ? flags.size() : targets.size();
    for (size_t i = 0; i < n; i++) {
        str condition = to_lower(flags[i]);
        str target = normalize_phone_number(domain, targets[i]);
        if (string_is_empty(condition) || string_is_empty(target))
            continue;
        // Tested before the account lookup, so "#t" is never treated as an alias.
        if (equals_cstr(condition, "#t")) {
            night_line(domain, 7, "Night mode: Redirect all calls to %s", target);
            return normalize_phone_number(domain, target);
        }
        int account = find_account(domain, condition);
        if (account != 0 && equals_cstr(get(users, account, users_type), "srvflags")) {
            str state = presence_hooks.service_flag_state != nullptr
                            ? presence_hooks.service_flag_state(account)
                            : str_from_cstr("false");
            if (equals_cstr(state, "true")) {
                night_line(domain, 7, "Night mode: Goto night service %s", target);
                return normalize_phone_number(domain, target);
            }
            // A service flag that is off is a normal case, so the next pair is tried without a log
            // line.
            continue;
        }
        // Reached both when no account has this alias and when the account is of another type.
        night_line(domain, 3, "Night mode: Account %s is not a Service Flag", condition);
    }
    return str();
}
