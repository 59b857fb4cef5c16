/*
 * Both entry points run through one routine, and the flag prompt picks the starter and the wording
 * of the failure line. That routine checks the number against the account, lets caller_start_call
 * make the call object, hands it to the starter and gives it back with caller_leg_destroy. The
 * hooks are read from the shared web_service_hooks at each call, and the caller must already hold
 * ctrl_run_mutex.
 */
#include "web/pages/click_to_dial.h"

#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"

namespace {

void log_app_line(int domain, int level, const str& line)
{
    log_add_message_both(LOG_APP, level, domain, line);
}

// The failure line the starters write, for the starts that never reach
// them (no service calls installed, no call object made).
void log_start_failed(int account, int domain, bool prompt, const str& user_number, const str& destination)
{
    if (!log_wanted(LOG_APP, 5, domain))
        return;
    // The destination is named first: user 40 calling 0301234 gives "from 0301234 to 40".
    str line;
    if (prompt)
        str_format2(line, "Click to dial: Initiate new call from %s to %s failed", format_arg_string(destination),
                    format_arg_string(user_number));
    else
        str_format3(line, "Click to dial: Creating new call for user %s from %s to %s failed",
                    format_arg_string(account_name(account)), format_arg_string(destination),
                    format_arg_string(user_number));
    log_app_line(domain, 5, line);
}

// Account 0 is turned down before the lookup, so a lookup result of 0 can't pass as a match.
bool is_own_number(int account, int domain, const str& number)
{
    return account > 0 && domain > 0 && !string_is_empty(number) && find_account(domain, number) == account;
}

bool start(const str& call_tag, int account, const str& user_number, const str& destination,
           const str& caller_id, bool prompt)
{
    mutex_must_own(ctrl_run_mutex, prompt ? "click_to_dial_call" : "click_to_dial_call_no_prompt", 1);
    int domain = account_domain(account);
    if (!is_own_number(account, domain, user_number)) {
        if (log_wanted(LOG_APP, 4, domain)) {
            str line;
            str_format2(line, "Click to dial: %s is not a number of account %s, call refused",
                        format_arg_string(user_number), format_arg_string(account_name(account)));
            log_app_line(domain, 4, line);
        }
        return false;
    }
    const web_services& h = web_service_hooks;
    bool (*starter)(caller_leg*, const str&, const str&, const str&, int) =
        prompt ? h.click_to_dial : h.click_to_dial_for_user;
    caller_leg* view = nullptr;
    // All three hooks are tested before the first one runs, as a view made without the other two
    // could be neither started nor given back.
    if (h.caller_start_call != nullptr && starter != nullptr && h.caller_leg_destroy != nullptr)
        h.caller_start_call(view, account, domain_user_uri(domain, user_number),
                            domain_user_uri(domain, destination), call_tag);
    if (view == nullptr) {
        log_start_failed(account, domain, prompt, user_number, destination);
        return false;
    }
    // The starter takes the destination before the user's number, the reverse of
    // caller_start_call; both are str, so a swap would still compile.
    bool started = starter(view, destination, user_number, caller_id, CLICK_TO_DIAL_SECONDS);
    h.caller_leg_destroy(view);
    return started;
}

} // namespace

bool click_to_dial_call(const str& call_tag, int account, const str& user_number, const str& destination,
                        const str& caller_id)
{
    return start(call_tag, account, user_number, destination, caller_id, true);
}

bool click_to_dial_call_no_prompt(const str& call_tag, int account, const str& user_number,
                                  const str& destination, const str& caller_id)
{
    return start(call_tag, account, user_number, destination, caller_id, false);
}
