// An account's live registrations, subscriptions, credentials and phones.
#include "calls/presence/registration_contacts.h"

#include <set>

#include "calls/control/call_clock.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/presence/registrar.h"
#include "config/account_removal.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/records.h"
#include "runtime/log.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

std::map<int, resultset> device_index;

namespace {

// Whether the text holds "wrtc" in any case: a contact without it cannot
// carry the parameter, and the registrar asks this of every contact of an
// account at each new registration.
bool mentions_wrtc(const str& text)
{
    const char* p = str_peek(text);
    for (int i = 0, n = string_length(text); i + 4 <= n; i++)
        if ((p[i] | 0x20) == 'w' && (p[i + 1] | 0x20) == 'r' && (p[i + 2] | 0x20) == 't' &&
            (p[i + 3] | 0x20) == 'c')
            return true;
    return false;
}

bool is_webrtc_row(int row)
{
    str text = get(registrations, row, registrations_contact);
    if (!mentions_wrtc(text))
        return false;
    int comma = find_last(text, str_from_cstr(","));
    if (comma >= 0)
        text = substr_from(text, comma + 1);
    name_addr na;
    name_addr_from_text(na, trim(text, str_from_cstr(" \t")));
    return equals_cstr(sip_uri_get_parameter(name_addr_uri_const(na), str_from_cstr("wrtc")),
                       "true");
}

bool is_push_token(const str& call_id)
{
    return !string_is_empty(call_id) && find_row(fcmregs, fcmregs_token.name, call_id) > 0;
}

void log_connected_app(int account)
{
    int domain = account_domain(account);
    bool global = log_enabled(LOG_APP, 8);
    bool own = domain > 0 && log_enabled_domain(LOG_APP, 8, domain);
    if (!global && !own)
        return;
    str line;
    str_format1(line, "Skipping push token of %s: the app is connected",
                format_arg_string(account_address(account)));
    if (global)
        log_add_message_global(LOG_APP, 8, domain, line, empty_str);
    if (own)
        log_add_message_domain(LOG_APP, 8, domain, line, empty_str);
}

contact_sets empty_sets()
{
    contact_sets c;
    contact_sets_init(c);
    return c;
}

// The live "reg" rows of the "regidx" entries of a target and package.
void add_indexed(resultset& out, const str& target, const str& package, int64_t now)
{
    for (int idx : find_rows2(regidx, regidx_user.name, target, regidx_event.name, package)) {
        int row = to_int(get(regidx, idx, regidx_reg));
        if (row > 0 && row_exists(registrations, row) && registration_alive(row, now))
            resultset_insert(out, row);
    }
}

} // namespace

int domain_registration_count(int domain)
{
    int count = 0;
    for (int account : find_rows2(users, users_domain.name, str_from_int(domain), users_type.name,
                                  str_from_cstr("extensions"))) {
        if (equals_cstr(get(users, account, users_disabled), "true"))
            continue;
        count += static_cast<int>(resultset_size(account_contacts(account).sip));
    }
    return count;
}

int registration_target_account(int account)
{
    if (!is_extension(account))
        return account;
    str cfr = get_account_setting(account, str_from_cstr("cfr"));
    if (string_is_empty(cfr))
        return account;
    int target = find_account(account_domain(account), cfr);
    return target > 0 ? target : account;
}

contact_sets account_contacts(int account)
{
    contact_sets c = empty_sets();
    int64_t now = call_monotonic_now();
    int target = registration_target_account(account);
    for (int row : find_rows2(registrations, registrations_tuser.name, str_from_int(target),
                              registrations_event.name, str()))
        if (registration_alive(row, now) && !is_webrtc_row(row))
            resultset_insert(c.sip, row);
    std::set<str> connected;
    for (int row : find_rows2(registrations, registrations_tuser.name, str_from_int(account),
                              registrations_event.name, str())) {
        if (!registration_alive(row, now) || !is_webrtc_row(row))
            continue;
        resultset_insert(c.sip, row);
        str call_id = get(registrations, row, registrations_callid);
        connected.insert(call_id);
        if (is_push_token(call_id))
            resultset_insert(c.app, row);
    }
    if (is_extension(account) &&
        equals_cstr(get_account_setting(account, str_from_cstr("euse")), "teams"))
        resultset_insert(c.external, account);
    for (int token : find_rows(fcmregs, fcmregs_user.name, str_from_int(account))) {
        if (connected.count(get(fcmregs, token, fcmregs_token)) > 0) {
            log_connected_app(account);
            continue;
        }
        resultset_insert(c.push, token);
    }
    return c;
}

contact_sets account_subscriptions(int account, const str& package)
{
    contact_sets c = empty_sets();
    int64_t now = call_monotonic_now();
    const table_column& who =
        equals_cstr(package, "message-summary") ? registrations_fuser : registrations_tuser;
    str id = str_from_int(account);
    for (int row : find_rows2(registrations, registrations_event.name, package, who.name, id)) {
        if (!registration_alive(row, now))
            continue;
        resultset_insert(c.sip, row);
        if (string_is_empty(package) && is_webrtc_row(row) &&
            is_push_token(get(registrations, row, registrations_callid)))
            resultset_insert(c.app, row);
    }
    add_indexed(c.sip, id, package, now);
    return c;
}

contact_sets subscriptions_for_key(int domain, const str& key, const str& package)
{
    contact_sets c = empty_sets();
    int64_t now = call_monotonic_now();
    for (int row : find_rows3(registrations, registrations_domain.name, str_from_int(domain),
                              registrations_tuser.name, key, registrations_event.name, package))
        if (registration_alive(row, now))
            resultset_insert(c.sip, row);
    add_indexed(c.sip, key, package, now);
    return c;
}

int find_extension_by_cfr(int domain, const str& user)
{
    for (int ext : find_rows(extensions, extensions_cfr.name, user)) {
        if (!row_exists(users, ext))
            continue;
        if (equals_cstr(get(users, ext, users_type), "extensions") &&
            to_int(get(users, ext, users_domain)) == domain)
            return ext;
    }
    return 0;
}

void account_credentials(int account, const str& user, std::vector<str_pair>& out)
{
    out.push_back(str_pair{ user, get_account_setting(account, str_from_cstr("password")) });
    str web = get_account_setting(account, str_from_cstr("web_pass"));
    if (!string_is_empty(web) && registrar_hooks.password_is_strong != nullptr &&
        registrar_hooks.password_is_strong(web))
        out.push_back(str_pair{ user, web });
    resultset devices;
    account_devices(account, devices);
    for (int mac : devices)
        out.push_back(str_pair{ get(macs, mac, macs_adr), get(macs, mac, macs_pass) });
}

void update_registration_passwords(int account)
{
    int64_t now = call_monotonic_now();
    for (int row : find_rows(registrations, registrations_tuser.name, str_from_int(account))) {
        if (!registration_alive(row, now))
            continue;
        std::vector<str_pair> credentials;
        account_credentials(account, account_name(account), credentials);
        post_set_password(get(registrations, row, registrations_callid), credentials);
    }
}

void account_devices(int account, resultset& out)
{
    auto it = device_index.find(account);
    if (it != device_index.end() && !resultset_empty(it->second))
        out = it->second;
}

void update_device_index(int device, const str& old_list, const str& new_list)
{
    for (const str& part : split_set(old_list, ' ')) {
        if (string_is_empty(part))
            continue;
        auto it = device_index.find(to_int(part));
        if (it == device_index.end())
            continue;
        resultset_erase(it->second, device);
        if (resultset_empty(it->second))
            device_index.erase(it);
    }
    for (const str& part : split_set(new_list, ' ')) {
        if (string_is_empty(part) || to_int(part) <= 0)
            continue;
        resultset_insert(device_index[to_int(part)], device);
    }
}

bool is_webrtc_registration(const str& call_id)
{
    if (string_is_empty(call_id))
        return false;
    int row = find_row(registrations, registrations_callid.name, call_id);
    return row > 0 && is_webrtc_row(row);
}

void clear_account_registrations(int account)
{
    for (int row : find_rows(registrations, registrations_tuser.name, str_from_int(account)))
        delete_registration(row);
}

str adrbook_entry_name(int row)
{
    str first = get(adrbook, row, adrbook_first);
    str name = get(adrbook, row, adrbook_name);
    if (!string_is_empty(first) && !string_is_empty(name))
        return first + str_from_cstr(" ") + name;
    if (!string_is_empty(first))
        return first;
    if (!string_is_empty(name))
        return name;
    return get(adrbook, row, adrbook_company);
}
