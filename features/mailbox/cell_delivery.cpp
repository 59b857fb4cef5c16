/*
 * Calls an account's cell phones and supervisors to deliver unheard voicemail, repeating the
 * attempts by timer. schedule_voicemail_callbacks starts a delivery from the account's settings,
 * at once or after a delay. Each attempt checks again that there is something to deliver, places
 * its calls and ends in continue_or_end, which arms the next timer or erases the record. A record
 * in one of the two maps means that a delivery of that kind is pending for the account.
 */
#include "features/mailbox/cell_delivery.h"

#include <algorithm>
#include <set>

#include "calls/trunks/header_templates.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/call_tag.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "features/mailbox/mailbox_leg.h"
#include "features/servicecalls/service_calls.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

std::map<int, delivery_retry_state> cell_deliveries;
std::map<int, delivery_retry_state> supervisor_deliveries;

namespace {

// A setting taken as an integer, with the default for 0 or no number.
int count_or(int account, const char* setting, int fallback)
{
    // A stored 0 cannot be told from an unset value: "cell_retries" of "0" gives the default 1. A
    // negative number passes through, and as a retry count it means that no attempt follows the
    // first.
    int n = to_int(get_account_setting(account, S(setting)));
    return n == 0 ? fallback : n;
}

bool has_unheard_message(int account)
{
    return !resultset_empty(
        find_rows2(messages, messages_user.name, str_from_int(account), messages_new.name, S("true")));
}

bool is_busy(int account) { return !resultset_empty(find_rows(legs, legs_ext.name, str_from_int(account))); }

int cellphone_timeout() { return to_int(ctrl_read_registry(SETTING_CELLPHONE_TIMEOUT)); }

void app_line(int account, int level, const str& line)
{
    int domain = account_domain(account);
    if (log_wanted(LOG_APP, level, domain))
        log_add_message_both(LOG_APP, level, domain, line);
}

// The delivery call to one number or URI, in the account's name.
void call_number(int account, const str& number, const char* format)
{
    int domain = account_domain(account);
    // Read once, so that the log line and the call name the same limit.
    int seconds = cellphone_timeout();
    if (log_wanted(LOG_APP, 9, domain)) {
        str line;
        str_format2(line, format, format_arg_string(number), format_arg_int(seconds));
        log_add_message_both(LOG_APP, 9, domain, line);
    }
    str called = S("<");
    append(called, number_to_uri_text(number, domain));
    append_char(called, '>');
    caller_leg* view = nullptr;
    caller_start_call(view, account, account_name_addr(account, str()), called, new_call_tag());
    caller_start_voicemail_delivery(view, number, seconds);
    // Only the handle is given back here; the service call goes on by itself and hangs up after
    // the seconds passed above.
    caller_leg_destroy(view);
}

// After an attempt: the next one, or the end of the delivery.
void continue_or_end(std::map<int, delivery_retry_state>& deliveries, int account, void (*attempt)(int))
{
    auto it = deliveries.find(account);
    if (it == deliveries.end())
        return;
    delivery_retry_state& d = it->second;
    // Counts the attempts still to follow the one just made: 2 goes to 1, then 0, and the third
    // attempt finds 0 and erases the record. 500 becomes 499 and is capped at 100.
    if (d.retries < 1) {
        deliveries.erase(it);
        return;
    }
    d.retries = std::min(d.retries - 1, 100);
    // At least one second, so a negative pause cannot fire at once in a loop. The 64-bit type is
    // needed for the nanoseconds: 3600 s is 3.6e12.
    int64_t seconds = std::max(d.pause, 1);
    callback(d.timer, ctrl_timer_queue, seconds * 1000000000, callback_argument_int(attempt, account));
}

// A pending record armed to run the attempt after delay seconds.
void schedule(std::map<int, delivery_retry_state>& deliveries, int account, int retries, int pause,
              int delay, void (*attempt)(int))
{
    delivery_retry_state& d = deliveries[account];
    d.retries = retries;
    d.pause = pause;
    callback(d.timer, ctrl_timer_queue, static_cast<int64_t>(std::max(delay, 0)) * 1000000000,
             callback_argument_int(attempt, account));
}

} // namespace

// With a numeric setting, a message that arrives while a delivery is pending changes nothing,
// neither delay nor retries. With "true" every message makes an attempt at once, which uses up a
// retry of a pending record.
void schedule_voicemail_callbacks(int account)
{
    str cell = get_account_setting(account, S("cell_mwi"));
    if (equals_cstr(cell, "true"))
        deliver_voicemail_to_cell(account);
    else if (is_number(cell) && cell_deliveries.count(account) == 0)
        schedule(cell_deliveries, account, count_or(account, "cell_retries", 1), count_or(account, "cell_pause", 3600),
                 to_int(cell), deliver_voicemail_to_cell);
    str super = get_account_setting(account, S("super_mwi"));
    if (is_number(super) && supervisor_deliveries.count(account) == 0)
        schedule(supervisor_deliveries, account, count_or(account, "super_retries", 3),
                 count_or(account, "super_pause", 60), to_int(super), supervisor_callback);
}

void deliver_voicemail_to_cell(int account)
{
    app_line(account, 9, S("Check cell phone callback"));
    resultset phones = find_rows(cells, cells_user.name, str_from_int(account));
    if (resultset_empty(phones) || !has_unheard_message(account)) {
        cell_deliveries.erase(account);
        return;
    }
    // For "true" this creates the record with the struct's defaults, 1 retry and 60 s, so one more
    // attempt follows a minute later. A scheduled delivery finds its own values here.
    delivery_retry_state& d = cell_deliveries[account];
    if (is_busy(account)) {
        if (log_wanted(LOG_APP, 5, account_domain(account))) {
            str line;
            // The delay named is the usual pause, whatever it is.
            str_format1(line, "User %s is busy at the moment, re-try delivering message to cell phone after 60 seconds",
                        format_arg_string(account_name(account)));
            log_add_message_both(LOG_APP, 5, account_domain(account), line);
        }
        // Set before continue_or_end takes one off, so waiting for a busy account does not use up
        // the retries.
        d.retries = count_or(account, "cell_retries", 1);
    } else {
        app_line(account, 9, S("Call cell phone to deliver voicemail"));
        std::set<int> rows; // ascending row id
        for (int row : phones)
            rows.insert(row);
        for (int row : rows)
            if (!equals_cstr(get(cells, row, cells_out), "false"))
                call_number(account, get(cells, row, cells_number),
                            "Calling cell phone %s for voicemail. Hangup after %d seconds.");
    }
    continue_or_end(cell_deliveries, account, deliver_voicemail_to_cell);
}

void supervisor_callback(int account)
{
    app_line(account, 9, S("Check supervisor callback"));
    // The set drops repeated numbers and fixes the order: "300 200  300" calls 200, then 300.
    std::set<str> numbers;
    for (const str& n : split(get_account_setting(account, S("super_number")), ' '))
        if (!string_is_empty(n))
            numbers.insert(n);
    if (numbers.empty() || !has_unheard_message(account)) {
        supervisor_deliveries.erase(account);
        return;
    }
    // Creates the record when there is none; without it continue_or_end would arm no further
    // attempt.
    supervisor_deliveries[account];
    for (const str& n : numbers)
        call_number(account, n, "Supervisor callback: Calling cell phone %s for voicemail. Hangup after %d seconds.");
    continue_or_end(supervisor_deliveries, account, supervisor_callback);
}
