/*
 * Answers whether a trunk call may go ahead, once by the number of trunk legs the domain has and
 * once by rate and credit. check_trunk_call_limit counts the legs, lets the threshold notice go
 * out and then compares with the limit. check_call_credit asks the rate hook first and looks at
 * credit only for outbound calls with a rate. Both checks log a refusal and leave the stored rows
 * alone; mails go through the notification hook and are dropped while it is null.
 */
#include "calls/trunks/trunk_limits.h"

#include <set>
#include <utility>
#include "calls/control/call_log.h"
#include "calls/messaging/trunk_commands.h"
#include "calls/trunks/number_forms.h"
#include "calls/trunks/trunk_hooks.h"
#include "config/accounts.h"
#include "core/amount.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

void notify(int domain, int setting, const str& subject, const str& body)
{
    if (trunk_status_hooks.send_notification != nullptr)
        trunk_status_hooks.send_notification(domain, setting, subject, body);
}

// A limit written as digits; anything else is no limit. A stored value
// such as "ten" would otherwise count as 0 and refuse every call. Each
// such value is logged once per domain.
bool limit_value(int domain, const str& text, int& limit)
{
    // Remembers domain and value together, so a domain whose setting changes to another unusable
    // text gets a new line.
    static std::set<std::pair<int, str>> logged;
    int n = string_length(text);
    for (int i = 0; i < n; i++) {
        int c = string_char_at(text, i);
        // Signs, blanks and decimal points fail here too, so "-1" or "2.5" means no limit. `limit`
        // is left untouched in that case.
        if (c < '0' || c > '9') {
            if (logged.insert({ domain, text }).second && call_log_wanted(LOG_GENERAL, 4, domain)) {
                str line;
                str_format2(line, "Domain %s: trunk call limit %s is not a number, no limit applies",
                            format_arg_string(domain_name(domain)), format_arg_string(text));
                call_log(LOG_GENERAL, 4, domain, line, empty_str);
            }
            return false;
        }
    }
    limit = to_int(text);
    // An empty text has passed the loop without a bad character, yet is no limit either. "0" is
    // one, and it refuses every call.
    return n > 0;
}

} // namespace

void count_trunk_calls(int domain, int& total, int& inbound, int& outbound)
{
    // Walks from the domain's call objects to their legs and counts legs, not calls: a call that
    // comes in on one trunk and leaves on another adds 2 to the total.
    for (int call : find_rows(cobjs, cobjs_domain.name, str_from_int(domain)))
        for (int leg : find_rows(legs, legs_ref.name, str_from_int(call))) {
            if (string_is_empty(get_ref(legs, leg, legs_trunk)))
                continue;
            total++;
            // Only the exact text "true" is inbound; an empty value counts as outbound, so the two
            // counters always add up to the legs added to the total.
            if (equals_cstr(get_ref(legs, leg, legs_inbound), "true"))
                inbound++;
            else
                outbound++;
        }
}

void trunk_call_threshold_notice(int domain, int total, int inbound, int outbound)
{
    int threshold = 0;
    str text = get(domains, domain, domains_max_trunk_notify);
    // There is no memory of earlier notices: with a threshold of 3, totals of 3, 4 and 5 each send
    // one.
    if (string_is_empty(text) || !limit_value(domain, text, threshold) || total < threshold)
        return;
    str body;
    str_format5(body, "Domain %s has reached %d trunk calls (threshold is %s, inbound %d, outbound %d)",
                format_arg_string(domain_name(domain)), format_arg_int(total),
                format_arg_string(get(domains, domain, domains_max_trunk_calls)),
                format_arg_int(inbound), format_arg_int(outbound));
    notify(domain, SETTING_EMAIL_TRUNK_CALLS, str_from_cstr("Trunk call threshold"), body);
}

bool check_trunk_call_limit(int domain)
{
    str text = get(domains, domain, domains_max_trunk_calls);
    int limit = 0;
    // Returns before anything is counted, so a domain without a usable limit gets no threshold
    // notice from here either.
    if (string_is_empty(text) || !limit_value(domain, text, limit))
        return true;
    int total = 0, inbound = 0, outbound = 0;
    count_trunk_calls(domain, total, inbound, outbound);
    // Runs before the verdict, so a call that is then refused can still cause the notice. Only the
    // total includes the new call: with one inbound and one outbound leg the mail says 3, 1 and 1.
    trunk_call_threshold_notice(domain, total + 1, inbound, outbound);
    // The limit itself may be reached but not passed: with a limit of 2, one existing leg gives 2
    // >= 2 and the call is allowed, while two give 2 >= 3 and it is refused.
    if (limit >= total + 1)
        return true;
    if (call_log_wanted(LOG_GENERAL, 7, domain)) {
        str line;
        str_format3(line,
                    "Domain %s has already %d trunk calls, rejecting additional outbound call because "
                    "of maximum %s",
                    format_arg_string(domain_name(domain)), format_arg_int(total), format_arg_string(text));
        call_log(LOG_GENERAL, 7, domain, line, empty_str);
    }
    return false;
}

int check_call_credit(int domain, int account, int trunk, bool outbound, const str& number,
                      const str& destination, amount& connect, int& interval_s, amount& price,
                      str& rate)
{
    // Cleared before the lookup, so a caller that reuses its variables cannot take the rate of an
    // earlier call for this one.
    connect = amount();
    price = amount();
    interval_s = 0;
    str_clear(rate);
    bool found = trunk_hooks.find_rate != nullptr &&
                 trunk_hooks.find_rate(domain, outbound, number, connect, interval_s, price, rate);
    str trunk_name = get(trunks, trunk, trunks_name);
    if (!found) {
        // Inbound calls without a rate get the same result but no log line.
        if (outbound && call_log_wanted(LOG_TRUNK, 5, domain)) {
            str line;
            str_format2(line, "No rate found for destination %s on trunk %s",
                        format_arg_string(destination), format_arg_string(trunk_name));
            call_log(LOG_TRUNK, 5, domain, line, empty_str);
        }
        return CREDIT_NO_RATE;
    }
    // Inbound calls need only the rate, which is already in the output parameters; credit is not
    // read for them.
    if (!outbound)
        return CREDIT_OK;
    // The domain's credit stands in only when the account's is empty. An account with "0" has a
    // credit of nothing and does not fall back. With 0.02 to connect and 0.03 per interval, "0.05"
    // is enough and "0.04" is not.
    str credit = get(users, account, users_credit);
    if (string_is_empty(credit))
        credit = get(domains, domain, domains_credit);
    // Compared at the same number of decimals, so "0.050" is "0.05".
    if (string_is_empty(credit) || amount_greater_equal(amount_parse(credit), amount_add(connect, price)))
        return CREDIT_OK;
    if (call_log_wanted(LOG_TRUNK, 5, domain)) {
        str line;
        str_format3(line, "Extension %s has not enough credit for destination %s on trunk %s",
                    format_arg_string(account_name(account)), format_arg_string(destination),
                    format_arg_string(trunk_name));
        call_log(LOG_TRUNK, 5, domain, line, empty_str);
    }
    // The mail does not depend on the log level above, and shows the number in national form
    // instead of the canonical one.
    str body;
    str_format2(body, "Not enough credit to place call from %s to %s.",
                format_arg_string(account_address(account)),
                format_arg_string(national_number_display(domain, number)));
    notify(domain, SETTING_EMAIL_LOW_CREDIT, str_from_cstr("Not enough credit to place the call"),
           break_lines(body, 72));
    return CREDIT_TOO_LOW;
}
