// GET /rest/user/<u>/accounts: the directory an app of an extension shows,
// with presence, scoped by the "appexts" setting (account, domain, system)
// and paged by name once there are more candidates than a page holds.
#include "web/rest/user_directory.h"

#include <algorithm>
#include <map>

#include "calls/presence/presence_hooks.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "net/connection.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

// Keyed by the user named in the request path. rest_user_accounts writes the entries,
// account_list_includes reads them and listed_accounts_forget drops them.
std::map<int, listed_entry> listed_accounts;

namespace {

// Only the exact texts "true" and "false" take an account off the list, so one whose two cells are
// empty is listed.
bool account_listable(int account)
{
    return !equals_cstr(get(users, account, users_disabled), "true") &&
           !equals_cstr(get(users, account, users_visible), "false");
}

// The first non-empty of the account's, the domain's and the system's.
str app_scope(int account, int domain, const char* name, const table_column& column, int setting)
{
    str value = get_account_setting(account, str_from_cstr(name));
    if (string_is_empty(value))
        value = get(domains, domain, column);
    // Each fallback tests for emptiness alone. A non-empty value that scope_candidates does not
    // know still ends the search here, and is then treated there as the whole domain.
    if (string_is_empty(value))
        value = ctrl_read_registry(setting);
    return value;
}

// Walks the open connections until the first match. It runs once for each extension listed, so its
// cost grows with accounts times connections.
bool has_websocket(int account)
{
    for (const auto& [id, c] : connection_map) {
        (void)id;
        if (c.protocol == CONNECTION_WEBSOCKET && c.account_id == account)
            return true;
    }
    return false;
}

// With the hook set, the answer may depend on who is looking. Without it the account's own "dnd"
// setting decides and the viewer plays no part.
bool dnd_active(int account, int viewer)
{
    if (presence_hooks.extension_dnd_active != nullptr)
        return presence_hooks.extension_dnd_active(account, viewer);
    return equals_cstr(get_account_setting(account, S("dnd")), "true");
}

// Builds one entry of the directory. In the formats %j encodes a value as JSON while %s inserts
// text as it is, so %s may take only finished JSON such as the two arrays.
str account_object(int account, int domain, int viewer, const std::set<int>& pictures)
{
    std::vector<str> aliases;
    for (int row : find_rows(user_alias, S("user"), str_from_int(account)))
        aliases.push_back(get(user_alias, row, user_alias_name));
    std::vector<str> anis;
    // Empty pieces between blanks are dropped. Of an entry with colons only the part before the
    // first is normalized: "4930:x" contributes the number 4930.
    for (const str& entry : split(get(users, account, users_ani), ' '))
        if (!string_is_empty(entry))
            anis.push_back(normalize_phone_number(domain, field(entry, 0, ':')));
    str alias = rest_string_array(aliases);
    str ani = rest_string_array(anis);
    // The caller collects the accounts with a picture once per request, which saves a search of
    // the images table for each account.
    bool icon = pictures.count(account) != 0;
    str type = get(users, account, users_type);
    str out;
    // Types other than extensions get the short object, without do-not-disturb, chat, login or
    // registration state.
    if (!equals_cstr(type, "extensions")) {
        str_format8(out,
                    "{\"type\":%j,\"name\":%j,\"alias\":%s,\"ani\":%s,\"displayname\":%j,\"icon\":%j,"
                    "\"department\":%j,\"building\":%j}",
                    format_arg_string(type), format_arg_string(account_name(account)), format_arg_string(alias),
                    format_arg_string(ani), format_arg_string(account_display_name(account)),
                    format_arg_bool(icon), format_arg_string(get(users, account, users_department)),
                    format_arg_string(get(users, account, users_building)));
        return out;
    }
    str id = str_from_int(account);
    bool login = web_service_hooks.acd_agent_logged_in_any != nullptr &&
                 web_service_hooks.acd_agent_logged_in_any(account);
    // The states are read afresh for each request: "chatstatus" is "online" while a WebSocket of
    // the account is open and empty otherwise, "connected" means a row in legs names the
    // extension, and "registered" needs a registration whose event is empty.
    str_format15(out,
                 "{\"type\":\"extensions\",\"name\":%j,\"alias\":%s,\"ani\":%s,\"displayname\":%j,\"icon\":%j,"
                 "\"dnd\":%j,\"dnd_reason\":%j,\"dnd_cust_reason\":%j,\"chatstatus\":%j,\"connected\":%j,"
                 "\"login\":%j,\"department\":%j,\"building\":%j,\"position\":%j,\"registered\":%j}",
                 format_arg_string(account_name(account)), format_arg_string(alias), format_arg_string(ani),
                 format_arg_string(account_display_name(account)), format_arg_bool(icon),
                 format_arg_bool(dnd_active(account, viewer)),
                 format_arg_string(get_account_setting(account, S("dnd_reason"))),
                 format_arg_string(get_account_setting(account, S("dnd_cust_reason"))),
                 format_arg_string(has_websocket(account) ? S("online") : str()),
                 format_arg_bool(find_row(legs, S("ext"), id) != 0), format_arg_bool(login),
                 format_arg_string(get(users, account, users_department)),
                 format_arg_string(get(users, account, users_building)),
                 format_arg_string(get_account_setting(account, S("position"))),
                 format_arg_bool(find_row2(registrations, S("tuser"), id, S("event"), str()) != 0));
    return out;
}

// Steps 4 and 5: the scope's accounts of the domain; size_from_count
// tells whether an empty "size" makes the page hold them all; whole tells
// that the scope is the whole domain.
std::set<int> scope_candidates(int viewer, int domain, const str& scope, const str& type, bool& size_from_count,
                               bool& whole)
{
    str domain_id = str_from_int(domain);
    std::set<int> out;
    // Holds for department, building and list scopes; the branch for the remaining scopes sets
    // both flags anew.
    size_from_count = true;
    whole = false;
    // Compares with the viewer's own cell, so the same scope gives viewers of different
    // departments different lists.
    if (equals_cstr(scope, "department") || equals_cstr(scope, "building")) {
        const table_column& column = equals_cstr(scope, "department") ? users_department : users_building;
        for (int a : find_rows2(users, S("domain"), domain_id, column.name, get(users, viewer, column)))
            out.insert(a);
    } else if (equals_cstr(str_left(scope, 5), "list:")) {
        // For "list:2* 301", the item "2*" has n = 2 and the prefix "2", which takes in every
        // account of the domain with an alias starting with 2; "301" has to name an account
        // exactly. A lone "*" leaves an empty prefix and matches all aliases. An account found
        // twice counts once, as out is a set.
        for (const str& item : split(substr_from(scope, 5), ' ')) {
            int n = string_length(item);
            if (n > 0 && str_data(item)[n - 1] == '*') {
                str prefix = str_left(item, n - 1);
                for (int row : find_rows(user_alias, S("domain"), domain_id))
                    if (equals(str_left(get(user_alias, row, user_alias_name), n - 1), prefix)) {
                        int a = to_int(get(user_alias, row, user_alias_user));
                        if (a != 0)
                            out.insert(a);
                    }
            } else if (n > 0) {
                int a = find_account(domain, item);
                if (a != 0)
                    out.insert(a);
            }
        }
    } else {
        // Also reached by an empty scope. Only "allext" lets the page grow to the number of
        // accounts; otherwise the caller's default size applies.
        for (int a : find_rows(users, S("domain"), domain_id))
            out.insert(a);
        size_from_count = equals_cstr(scope, "allext");
        // A type filter rules out the flag, because account_list_includes checks an account under
        // sees_all for being listable, not for its type.
        whole = string_is_empty(type);
    }
    // Runs after all branches, so naming a disabled or hidden account in a "list:" scope does not
    // bring it back. The loop has no step of its own: erase returns the next position.
    for (auto it = out.begin(); it != out.end();) {
        bool keep = account_listable(*it) &&
                    (string_is_empty(type) || equals(get(users, *it, users_type), type));
        it = keep ? std::next(it) : out.erase(it);
    }
    return out;
}

// Step 7: the page of the name-ordered candidates. Of accounts with one
// name only the lowest id counts. A flat array sorts a domain of thousands
// without a tree node per account on every request.
std::set<int> page_of(const std::set<int>& candidates, int size, const str& page)
{
    std::vector<std::pair<str, int>> by_name;
    by_name.reserve(candidates.size());
    for (int a : candidates)
        by_name.emplace_back(account_name(a), a);
    // Ids ascend already: a stable sort by name keeps the lowest id first.
    std::stable_sort(by_name.begin(), by_name.end(),
                     [](const std::pair<str, int>& x, const std::pair<str, int>& y) { return x.first < y.first; });
    // Drops all but the first of neighbours with equal names, so it relies on the sort above. With
    // 201 (id 7), 201 (id 12) and 202 (id 9), the ids 7 and 9 remain.
    by_name.erase(std::unique(by_name.begin(), by_name.end(),
                              [](const std::pair<str, int>& x, const std::pair<str, int>& y) {
                                  return !(x.first < y.first) && !(y.first < x.first);
                              }),
                  by_name.end());
    // Pages count from 1: page 3 of size 100 starts at (3 - 1) * 100 = 200 and covers the entries
    // 200 to 299. The product is formed in 64 bits, so large arguments do not overflow it, and
    // page 0 or below falls back to the start.
    int64_t first = static_cast<int64_t>(string_is_empty(page) ? 0 : to_int(page) - 1) * size;
    if (first < 0)
        first = 0;
    // Names decide which accounts are on the page, but the set hands them back by id, so the reply
    // is not in name order. A size of 0 yields an empty page.
    std::set<int> out;
    for (int64_t i = first; i < first + size && i < static_cast<int64_t>(by_name.size()); ++i)
        out.insert(by_name[static_cast<size_t>(i)].second);
    return out;
}

} // namespace

bool account_list_includes(int viewer, int account)
{
    auto it = listed_accounts.find(viewer);
    if (it == listed_accounts.end())
        return true;
    // Checked at the time of the call, so an account disabled or hidden after the listing drops
    // out. The stored set in the other case is a snapshot and stays as listed.
    if (it->second.sees_all)
        return account_listable(account);
    return it->second.accounts.count(account) != 0;
}

// Without an entry account_list_includes answers true again, so the viewer is unrestricted until
// the next listing.
void listed_accounts_forget(int viewer) { listed_accounts.erase(viewer); }

void rest_user_accounts(connection& c, int domain, int user, const str& method, const str&, const str& query)
{
    // Comes before everything else, so that a refused caller cannot change the list remembered for
    // this user.
    if (!rest_can_access_account(c, user)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call for user"));
        return;
    }
    str type, size, page;
    query_args3(query, S("type"), type, S("size"), size, S("page"), page);
    str scope = app_scope(user, domain, "appexts", domains_appexts, SETTING_APPEXTS);
    std::set<int> pictures;
    for (int row : find_rows3(images, S("domain"), str_from_int(domain), S("category"), S("picture"),
                              S("resolution"), S("150x150")))
        pictures.insert(to_int(get(images, row, images_user)));
    bool size_from_count = false, whole = false;
    std::set<int> kept = scope_candidates(user, domain, scope, type, size_from_count, whole);
    // Suppose 250 candidates and no "size": a department scope raises n to 250 and sends them all,
    // while an unfiltered domain scope stays at 100 and is paged. A given "size" overrides both.
    int n = 100;
    if (string_is_empty(size) && size_from_count)
        n = static_cast<int>(kept.size());
    if (!string_is_empty(size))
        n = to_int(size);
    // When everything fits, "page" has no effect on the reply and accounts sharing a name are all
    // sent; the removal of equal names belongs to page_of.
    bool paged = static_cast<int64_t>(kept.size()) > n;
    if (paged)
        kept = page_of(kept, n, page);

    // Creates the entry when there is none. A request without "page" starts the list over, while
    // one with "page" adds to it, so a client that fetches pages 1, 2 and 3 ends up with the union
    // of them.
    listed_entry& entry = listed_accounts[user];
    if (string_is_empty(page)) {
        // A page cut from the whole domain is not the whole domain, so both conditions are needed.
        entry.sees_all = whole && !paged;
        entry.accounts.clear();
        if (!entry.sees_all)
            entry.accounts = kept;
    } else if (!entry.sees_all) {
        entry.accounts.insert(kept.begin(), kept.end());
    }

    str out = S("[");
    for (int a : kept) {
        // The opening bracket is one character, so a greater length means an entry precedes and a
        // comma is due.
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, account_object(a, domain, user, pictures));
    }
    append_char(out, ']');
    send_rest_json(c, out);
}
