// /rest/user/<u>/reghist, /rest/domain/<d>/reghist: how long extensions
// were registered; /rest/user/<u>/check-sync, /rest/domain/<d>/check-sync:
// the phones asked to fetch their settings again or to reboot.
#include "web/rest/rest_handlers.h"

#include <vector>

#include "calls/presence/dialog_info.h"
#include "calls/presence/registrar.h"
#include "calls/presence/registration_history.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/web_log.h"

namespace {

// Seconds as the query gives them: anything but a number reads as 0, and
// a negative span or gap would turn the summary's sums negative.
int64_t query_seconds(const str& text)
{
    int64_t value = is_decimal_number(text) ? to_long(text) : 0;
    return value > 0 ? value : 0;
}

void apply_sync(int account, bool reboot)
{
    if (reboot)
        reboot_accounts(account);
    else
        resync_accounts(account);
}

// The one binding of the extension by its row id; a row of anyone else
// gets nothing. The script picks the event for the phone's kind, and no
// text from it means no NOTIFY.
void sync_one_binding(int account, int row, bool reboot)
{
    if (!row_exists(registrations, row))
        return;
    str account_text = str_from_int(account);
    if (!equals(get(registrations, row, registrations_fuser), account_text) &&
        !equals(get(registrations, row, registrations_tuser), account_text))
        return;
    if (registrar_hooks.js_check_sync == nullptr)
        return;
    str event = registrar_hooks.js_check_sync(get(registrations, row, registrations_user_agent), reboot);
    if (string_is_empty(event))
        return;
    send_notify_to_registration(account_domain(account), row, event, str(), str());
}

} // namespace

void rest_user_reghist(connection& c, int user, const str& method, const str& query)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call"));
        return;
    }
    str duration, gap, format;
    query_args3(query, S("duration"), duration, S("gap"), gap, S("format"), format);
    send_rest_json(c, registration_history_json(user, query_seconds(duration), query_seconds(gap), format));
}

void rest_domain_reghist(connection& c, int domain, const str& method, const str& query)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call"));
        return;
    }
    str duration, gap, ext, parm, val;
    query_args5(query, S("duration"), duration, S("gap"), gap, S("ext"), ext, S("parm"), parm, S("val"), val);
    std::vector<int> accounts;
    if (!string_is_empty(ext)) {
        for (const str& name : split(ext, ',')) {
            int account = string_is_empty(name) ? 0 : find_account(domain, name);
            if (account > 0 && is_extension(account))
                accounts.push_back(account);
        }
    } else if (!string_is_empty(parm)) {
        // Disabled extensions count too: their history is still asked for.
        for (int account : find_rows2(users, users_domain.name, str_from_int(domain), users_type.name,
                                      S("extensions")))
            if (equals(get_account_setting(account, parm), val))
                accounts.push_back(account);
    } else {
        web_log(LOG_WEBSERVER, 5, domain, S("Need either ext or parm parameter to filter extensions"), str());
    }
    send_rest_json(c, domain_registration_json(accounts, query_seconds(duration), query_seconds(gap)));
}

void rest_user_check_sync(connection& c, int user, const str& method, const str& query)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call"), account_domain(user));
        return;
    }
    str id, reboot_text;
    query_args2(query, S("id"), id, S("reboot"), reboot_text);
    bool reboot = equals_cstr(reboot_text, "true");
    int row = is_decimal_number(id) ? to_int(id) : 0;
    if (row == 0)
        apply_sync(user, reboot);
    else
        sync_one_binding(user, row, reboot);
    send_rest_json(c, S("true"));
}

void rest_domain_check_sync(connection& c, int domain, const str& method, const str& query)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call"));
        return;
    }
    str reboot_text;
    query_args1(query, S("reboot"), reboot_text);
    bool reboot = equals_cstr(reboot_text, "true");
    for (int account : find_active_accounts2(users_domain.name, str_from_int(domain), users_type.name,
                                             S("extensions")))
        apply_sync(account, reboot);
    send_rest_json(c, S("true"));
}
