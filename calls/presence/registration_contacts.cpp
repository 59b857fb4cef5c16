// An account's live registrations, subscriptions, credentials and phones.
#include "calls/presence/registration_contacts.h"

#include <set>

#include "calls/control/call_clock.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/presence/registrar.h"
#include "calls/presence/registrar_index.h"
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

bool is_webrtc_row(int row)
{
    return webrtc_contact(get_ref(registrations, row, registrations_contact));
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

// The account's "fcmregs" rows whose app is not connected (its Call-ID
// among the connected ones) go to push, when given; a connected one logs.
void push_tokens(int account, const std::set<str>& connected, resultset* push)
{
    for (int token : find_rows(fcmregs, fcmregs_user.name, str_from_int(account))) {
        if (connected.count(get(fcmregs, token, fcmregs_token)) > 0) {
            log_connected_app(account);
            continue;
        }
        if (push != nullptr)
            resultset_insert(*push, token);
    }
}

// The tuser's expired bindings go, ascending, as registration_alive drops
// them when a walk meets them.
void drop_expired_bindings(const str& tuser, int64_t now)
{
    std::vector<int> expired;
    expired_tuser_bindings(tuser, now, expired);
    for (int row : expired)
        registration_alive(row, now);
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
        count += account_contact_count(account);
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
    push_tokens(account, connected, &c.push);
    return c;
}

int account_contact_count(int account)
{
    int64_t now = call_monotonic_now();
    int target = registration_target_account(account);
    str target_key = str_from_int(target);
    drop_expired_bindings(target_key, now);
    int count = tuser_binding_count(target_key);
    std::vector<int> own_webrtc;
    if (target != account) {
        // The other account's WebRTC rows are not ours; our own are.
        webrtc_tuser_bindings(target_key, own_webrtc);
        count -= static_cast<int>(own_webrtc.size());
        own_webrtc.clear();
        str own_key = str_from_int(account);
        drop_expired_bindings(own_key, now);
        webrtc_tuser_bindings(own_key, own_webrtc);
        count += static_cast<int>(own_webrtc.size());
    } else {
        webrtc_tuser_bindings(target_key, own_webrtc);
    }
    std::set<str> connected;
    for (int row : own_webrtc)
        connected.insert(get(registrations, row, registrations_callid));
    push_tokens(account, connected, nullptr);
    return count;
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
