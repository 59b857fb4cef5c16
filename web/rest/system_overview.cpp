// /rest/system/domaininfo and /rest/system/users: every tenant at a glance
// (its accounts, how many of its extensions are registered, whether it
// captures packets) and every account of every domain. Read only.
#include "web/rest/rest_handlers.h"

#include <map>
#include <set>

#include "config/accounts.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_walk.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

// Answers two GET calls with JSON arrays that are built up as text. domain_info first gathers
// figures per domain from the registrations, users, extensions and trunks tables, and then walks
// the domains to write one object for each. Registrations have to be counted before the users,
// because an extension is judged registered by the count kept for its account. user_list needs a
// single walk of the users table. Both handlers test the permission before the method, so a caller
// without rights is denied whatever the method.
struct domain_counts {
    int registered = 0;   // extensions with at least one device registration
    int unregistered = 0;
    int registrations = 0; // device registrations of all its accounts
    int extensions = 0;
    int accounts = 0;
};

// Half up: 1 of 3 is 33, 2 of 3 is 67, 1 of 8 is 13; -1 without extensions.
int registered_percent(int registered, int unregistered)
{
    int all = registered + unregistered;
    // Guards the division below as well.
    if (all == 0)
        return -1;
    // Adding half the divisor before the integer division does the rounding: 1 of 6 is (100 + 3) /
    // 6 = 17.
    return (registered * 100 + all / 2) / all;
}

// Returns the aliases without brackets, which the format in domain_info supplies; no alias gives
// an empty text and so "[]".
str domain_aliases(int domain)
{
    str out;
    for (int a : find_rows(domain_alias, domain_alias_domain.name, str_from_int(domain))) {
        if (!string_is_empty(out))
            append_char(out, ',');
        rest_append_json(out, get(domain_alias, a, domain_alias_name));
    }
    return out;
}

str domain_info(connection& c)
{
    // Keyed by domain row. Reading a missing key creates a zeroed entry, so a domain without
    // accounts still gets its figures.
    std::map<int, domain_counts> counts;
    std::map<int, int> per_account;
    // Device registrations only: rows with an event are subscriptions.
    for (int r : find_rows(registrations, registrations_event.name, empty_str)) {
        // One account can have several rows here, one per device.
        int account = to_int(get(registrations, r, registrations_fuser));
        per_account[account]++;
        counts[account_domain(account)].registrations++;
    }
    std::set<int> capturing;
    for (int u = first(users); u != 0; u = next_row(users, u)) {
        int domain = to_int(get(users, u, users_domain));
        // The reference stays valid while other domains are added, since a std::map does not move
        // its entries.
        domain_counts& d = counts[domain];
        d.accounts++;
        // Other account types count as accounts but stay out of the percentage.
        if (!equals_cstr(get(users, u, users_type), "extensions"))
            continue;
        d.extensions++;
        // An extension with two devices adds 1 here but 2 to the registrations of its domain.
        if (per_account[u] > 0)
            d.registered++;
        else
            d.unregistered++;
    }
    for (int e = first(extensions); e != 0; e = next_row(extensions, e)) {
        if (!equals_cstr(get(extensions, e, extensions_pcap), "true"))
            continue;
        // An extension row is traced to its domain through the account of type "extensions" that
        // holds its row number; without such an account it is skipped.
        int account = find_row2(users, users_type.name, S("extensions"), users_id.name, str_from_int(e));
        if (account != 0)
            capturing.insert(account_domain(account));
    }
    for (int t = first(trunks); t != 0; t = next_row(trunks, t))
        if (equals_cstr(get(trunks, t, trunks_pcap), "true"))
            capturing.insert(to_int(get(trunks, t, trunks_domain)));
    // Asked once, as the answer is the same for the whole list.
    bool super = rest_is_super_admin(c, false);

    str items;
    for (int d = first(domains); d != 0; d = next_row(domains, d)) {
        const domain_counts& n = counts[d];
        // A hidden domain is still listed, with "visible" false; a column that is empty or holds
        // another text counts as visible.
        bool visible = super || !equals_cstr(get(domains, d, domains_visible), "false");
        str item;
        // "registrations" carries the percentage and "regs" the number of devices: three
        // extensions, one of them with two devices, give 33 and 2.
        str_format10(item,
                     "{\"id\":%j,\"name\":%j,\"alias\":[%s],\"country\":%j,\"extensions\":%j,\"accounts\":%j,"
                     "\"visible\":%j,\"pcap\":%j,\"registrations\":%j,\"regs\":%j}",
                     format_arg_int(d), format_arg_string(domain_name(d)), format_arg_string(domain_aliases(d)),
                     format_arg_string(get(domains, d, domains_country_code)), format_arg_int(n.extensions),
                     format_arg_int(n.accounts), format_arg_bool(visible), format_arg_bool(capturing.count(d) > 0),
                     format_arg_int(registered_percent(n.registered, n.unregistered)),
                     format_arg_int(n.registrations));
        if (!string_is_empty(items))
            append_char(items, ',');
        append(items, item);
    }
    str out;
    // The items are finished JSON, so they go in with %s; %j would quote them again.
    str_format1(out, "[%s]", format_arg_string(items));
    return out;
}

str user_list()
{
    str items;
    for (int u = first(users); u != 0; u = next_row(users, u)) {
        str item;
        // Ids as texts here, as the account lists of the domains give them.
        str_format5(item, "{\"id\":%j,\"name\":%j,\"displayname\":%j,\"usertype\":%j,\"dom\":%j}",
                    format_arg_string(str_from_int(u)), format_arg_string(account_name(u)),
                    format_arg_string(account_display_name(u)), format_arg_string(get(users, u, users_type)),
                    format_arg_string(get(users, u, users_domain)));
        if (!string_is_empty(items))
            append_char(items, ',');
        append(items, item);
    }
    str out;
    str_format1(out, "[%s]", format_arg_string(items));
    return out;
}

} // namespace

void rest_system_domaininfo(connection& c, const str& method, const str&)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c);
        return;
    }
    send_rest_json(c, domain_info(c));
}

void rest_system_users(connection& c, const str& method, const str&)
{
    if (!rest_is_system_admin(c)) {
        // Sent without the REST answer's no-cache line.
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported method for /rest/system/users."));
        return;
    }
    send_rest_json(c, user_list());
}
