// The SOAP operations on one extension's settings, credit balances and
// registration lists.
#include "web/soap/soap_admin.h"

#include "calls/presence/dialog_info.h"
#include "config/accounts.h"
#include "config/config_hooks.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_columns.h"
#include "store/table_search.h"
#include "web/soap/soap_admin_util.h"
#include "web/soap/soap_params.h"

namespace {

// Reads and changes the settings, credit and registrations of an extension, and counts
// registrations for a user, a domain or the whole system. Each operation resolves its parameters
// to domain and account ids first, and a failed lookup ends it before any table is changed. A
// setting can live in two places: the account's own settings, written through set_account_setting,
// or a column of its users row, written through set. New balances come from soap_credit_sum, whose
// false result means nothing is stored. In registrations an empty event marks a plain
// registration, and the counts filter on that.
const char* const SET_RESPONSE = "SetExtensionParameterResponse";

// "dial_plan" and "location": a row of that name in the account's domain,
// its id stored where the account's setting is read (the extension's own
// row declares both, and the dialler looks there before "users").
void set_by_name(int account, table& t, const str& name, const char* column, const char* missing)
{
    // The domain is taken from the account, so a row with the same name in another domain is not
    // picked.
    int domain = account_domain(account);
    int row = find_row2(t, S("name"), name, S("domain"), str_from_int(domain));
    // On a miss the old setting stays and only a log line is written.
    if (row > 0)
        set_account_setting(account, str_from_cstr(column), str_from_int(row));
    else
        soap_log(4, missing, name, domain_name(domain));
}

} // namespace

str SetExtensionParameterRequest(const str& content)
{
    soap_param p[3];
    p[0].name = "Extension";
    p[1].name = "Parameter";
    p[2].name = "Value";
    soap_read_named(content, p, 3);
    const str& parameter = p[1].value;
    const str& value = p[2].value;
    int account = soap_find_account_by_address(p[0].value);
    // The address may belong to another type of account, so the type is tested as well as the
    // lookup.
    if (account <= 0 || !is_extension(account))
        return soap_ok_answer(SET_RESPONSE, false);
    // The special names must be handled before the column tests below. dial_plan and location are
    // columns of the extension's row too, so the general branch would store the name as sent,
    // where the reader expects a row id: for a plan with id 7 the setting must be "7".
    if (equals_cstr(parameter, "dial_plan")) {
        set_by_name(account, dial_plan, value, "dial_plan",
                    "SetExtensionParameterRequest: Dial plan %s not found in domain %s");
        return soap_answer(SET_RESPONSE, str());
    }
    if (equals_cstr(parameter, "location")) {
        set_by_name(account, locations, value, "location",
                    "SetExtensionParameterRequest: Location %s not found in domain %s");
        return soap_answer(SET_RESPONSE, str());
    }
    // Only the first ten characters are compared, so a longer value such as "check-sync;x" is
    // accepted too. Nothing is stored; the request is answered and at most logged.
    if (equals_cstr(str_left(parameter, 10), "check-sync")) {
        if (log_enabled(LOG_GENERAL, 1))
            log_add_message_global(LOG_GENERAL, 1, 0, S("Anybody still set check-sync?"), empty_str);
        return soap_answer(SET_RESPONSE, str());
    }
    // Not a column but an action: the value is combined with the present balance instead of
    // replacing it.
    if (equals_cstr(parameter, "add-credit")) {
        str sum;
        if (!soap_credit_sum(get(users, account, users_credit), value, sum)) {
            soap_log_invalid_message(content);
            return soap_ok_answer(SET_RESPONSE, false);
        }
        set(users, account, users_credit, sum, true, false);
        return soap_ok_answer(SET_RESPONSE, true);
    }
    // The extension's own columns are tried before those of users, so a name found in both is
    // stored as an account setting.
    if (column_exists(extensions, parameter)) {
        str text;
        // An encrypted column is masked for the change log only; the real value is what gets
        // stored.
        str shown = is_encrypted(extensions, parameter) ? S("********") : value;
        str_format2(text, "SOAP: Set %s to %s", format_arg_string(parameter), format_arg_string(shown));
        // No web user stands behind the change, so an empty session is passed and the "SOAP:" in
        // the text tells where it came from.
        http_session nobody;
        log_account_change(account, nobody, text);
        set_account_setting(account, parameter, value);
        return soap_ok_answer(SET_RESPONSE, true);
    }
    // A structural column is treated like an unknown name: it is logged and refused, so a request
    // cannot overwrite it through this general branch.
    if (column_exists(users, parameter) && !soap_is_structural_column(parameter)) {
        set(users, account, parameter, value, true, false);
        return soap_ok_answer(SET_RESPONSE, true);
    }
    soap_log(5, "Unknown parameter %s", parameter);
    return soap_ok_answer(SET_RESPONSE, false);
}

str ResetExtensionParameterRequest(http_session& session, const str& content)
{
    soap_param p[2];
    p[0].name = "Extension";
    p[1].name = "KeepPassword";
    soap_read_named(content, p, 2);
    int account = soap_find_account_by_address(p[0].value);
    if (account <= 0 || !equals_cstr(get(users, account, users_type), "extensions"))
        return soap_ok_answer(SET_RESPONSE, false);
    // A missing KeepPassword means keep. Once the element is present only "true", in any case,
    // keeps the password; "false" or an empty element passes 0 to reset_extension.
    bool keep = !p[1].seen || equals_nocase_cstr(p[1].value, "true");
    http_session nobody;
    log_account_change(account, nobody, S("SOAP: Reset extension"));
    // The stored indicator is set to zero counts before the hook runs, so a hook that reads the
    // setting finds it already cleared.
    set_account_setting(account, S("vm_indicator"), S("0/0 (0/0)"));
    // The hook is a function pointer that may not be set, hence the test before the call.
    if (config_hooks.notify_new_voicemail != nullptr)
        config_hooks.notify_new_voicemail(account, 0);
    reboot_accounts(account);
    // The reset comes last, so the log entry, the voicemail notice and the reboot all deal with
    // the extension as it was before.
    reset_extension(account, session, keep ? 1 : 0);
    return soap_ok_answer(SET_RESPONSE, true);
}

str GetRegistrations(const str& content)
{
    soap_param p[2];
    p[0].name = "Extension";
    p[1].name = "Domain";
    soap_read_named(content, p, 2);
    if (string_is_empty(p[0].value) || string_is_empty(p[1].value)) {
        soap_log_invalid_message(content);
        return soap_ok_answer("GetRegResponse", false);
    }
    int domain = soap_find_domain(p[1].value);
    if (domain <= 0) {
        soap_log(5, "Wrong domain name (%s)", p[1].value);
        return soap_ok_answer("GetRegResponse", false);
    }
    int account = find_account(domain, p[0].value);
    if (account <= 0) {
        soap_log(5, "User (%s) not found", p[0].value);
        return soap_ok_answer("GetRegResponse", false);
    }
    str inner;
    // Rows with an event are listed too, not just plain registrations. An account without rows
    // gets an answer with no Registration element, which is not a failure.
    for (int row : find_rows(registrations, registrations_fuser.name, str_from_int(account))) {
        str event = get(registrations, row, registrations_event);
        append_cstr(inner, "<Registration><Type>");
        // A plain registration has no event in its row, so its type is written out as REGISTER.
        append(inner, xml_escape(string_is_empty(event) ? S("REGISTER") : event));
        append_cstr(inner, "</Type>");
        // An empty or zero target means the row points at no other account, and the element is
        // left out.
        int target = to_int(get(registrations, row, registrations_tuser));
        if (target != 0) {
            append_cstr(inner, "<Target>");
            append(inner, xml_escape(account_name(target)));
            append_cstr(inner, "</Target>");
        }
        append_cstr(inner, "<Contact>");
        // A contact usually has its address in angle brackets and the user agent is text sent by
        // the device, so both must be escaped to keep the answer well formed.
        append(inner, xml_escape(get(registrations, row, registrations_contact)));
        append_cstr(inner, "</Contact><Device>");
        append(inner, xml_escape(get(registrations, row, registrations_user_agent)));
        append_cstr(inner, "</Device></Registration>");
    }
    return soap_answer("GetRegResponse", inner);
}

str GetRegistrationCount(const str& content)
{
    soap_param p[1];
    p[0].name = "Domain";
    soap_read_named(content, p, 1);
    if (string_is_empty(p[0].value)) {
        soap_log_invalid_message(content);
        return soap_ok_answer("GetRegCountResponse", false);
    }
    int domain = soap_find_domain(p[0].value);
    if (domain <= 0) {
        soap_log(5, "Wrong domain name (%s)", p[0].value);
        return soap_ok_answer("GetRegCountResponse", false);
    }
    str inner = S("<RegistrationCount>");
    // Both conditions must hold, the domain and an empty event. The number can thus be lower than
    // the number of rows GetRegistrations lists for the same users.
    append(inner, str_from_int(count_matching2(registrations, registrations_domain.name, str_from_int(domain),
                                               registrations_event.name, str())));
    append_cstr(inner, "</RegistrationCount>");
    return soap_answer("GetRegCountResponse", inner);
}

str AddCredit(const str& content)
{
    soap_param p[3];
    p[0].name = "Extension";
    p[1].name = "Domain";
    p[2].name = "Amount";
    soap_read_named(content, p, 3);
    // Extension is not tested here because leaving it out is a valid request: the credit then goes
    // to the domain.
    if (string_is_empty(p[1].value) || string_is_empty(p[2].value)) {
        soap_log_invalid_message(content);
        return soap_ok_answer("AddCreditResponse", false);
    }
    int domain = soap_find_domain(p[1].value);
    if (domain <= 0) {
        soap_log(5, "Wrong domain name (%s)", p[1].value);
        return soap_ok_answer("AddCreditResponse", false);
    }
    // Zero stands for the domain's balance. An extension that is named but not found must fail
    // here, or its credit would be booked on the domain.
    int account = 0;
    if (!string_is_empty(p[0].value)) {
        account = find_account(domain, p[0].value);
        if (account <= 0) {
            soap_log(5, "User (%s) not found", p[0].value);
            return soap_ok_answer("AddCreditResponse", false);
        }
    }
    // The balance is read from the same place the sum is written to below; both choices hang on
    // account and must stay alike.
    str balance = account > 0 ? get(users, account, users_credit) : get(domains, domain, domains_credit);
    str sum;
    if (!soap_credit_sum(balance, p[2].value, sum)) {
        soap_log_invalid_message(content);
        return soap_ok_answer("AddCreditResponse", false);
    }
    if (account > 0)
        set(users, account, users_credit, sum, true, false);
    else
        set(domains, domain, domains_credit, sum, true, false);
    str inner;
    soap_append_ok(inner, true);
    // The answer reports the balance after the change, not the amount: 5 added to 10 is reported
    // as 15.
    append_cstr(inner, "<CreditBalance>");
    append(inner, sum);
    append_cstr(inner, "</CreditBalance>");
    return soap_answer("AddCreditResponse", inner);
}

str CountRegistrations(const str& content)
{
    soap_param p[2];
    p[0].name = "User";
    p[1].name = "Domain";
    soap_read_named(content, p, 2);
    // -1 means that nothing could be counted, which keeps an unknown domain or user apart from a
    // true count of 0.
    int n = -1;
    // Without a domain the user cannot be resolved, so User is ignored and the whole system is
    // counted.
    if (string_is_empty(p[1].value)) {
        n = count(registrations, registrations_event.name, str());
    } else {
        int domain = soap_find_domain(p[1].value);
        if (domain > 0 && !string_is_empty(p[0].value)) {
            int account = find_account(domain, p[0].value);
            if (account > 0)
                n = count_matching2(registrations, registrations_fuser.name, str_from_int(account),
                                    registrations_event.name, str());
        } else if (domain > 0) {
            n = count_matching2(registrations, registrations_domain.name, str_from_int(domain),
                                registrations_event.name, str());
        }
    }
    // The element is written out here instead of going through soap_answer. When the domain or
    // user is unknown it is sent with no Result inside.
    str out = S("<sns:CountRegistrationsResponse>");
    if (n >= 0) {
        append_cstr(out, "<Result>");
        append(out, str_from_int(n));
        append_cstr(out, "</Result>");
    }
    append_cstr(out, "</sns:CountRegistrationsResponse>");
    return out;
}
