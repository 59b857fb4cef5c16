/*
 * Works out group membership and login state from account settings and the settings row of the
 * group. There are two routes to membership: acd_agent_list expands the lists into a set of
 * extensions, while acd_is_agent_member tests one agent against the same lists through list_holds.
 * Both must give the same answer, so a change to the list rules belongs in both. Login state is
 * membership minus the ids in the agent's "loggedout", and the calls that ask about all groups
 * repeat that test over the domain's groups.
 */
#include "features/acd/acd_members.h"

#include <vector>
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/dial_pattern.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "features/acd/acd_group.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

static resultset active_accounts(int domain, const char* type)
{
    return find_active_accounts2(users_domain.name, str_from_int(domain), users_type.name, S(type));
}

resultset domain_agent_groups(int domain) { return active_accounts(domain, "acds"); }

// An item without wildcard bytes matches as a pattern only the name equal
// to it, which the alias lookup has already found (names are unique in a
// domain), so only items with wildcards need the pattern test.
static bool has_wildcard(const str& item)
{
    for (int i = 0; i < string_length(item); i++) {
        switch (string_char_at(item, i)) {
        // Has to cover each byte that match_dial_pattern treats specially: an item whose only
        // special byte were left out here would be skipped by both pattern passes.
        case '$': case '%': case '*': case '?': case '[': case '\\':
            return true;
        default:
            break;
        }
    }
    return false;
}

resultset expand_extension_list(int domain, const str& list)
{
    resultset out;
    std::vector<str> items = split(list, ' ');
    bool pattern = false;
    // A "*" is looked for before any alias lookup, so its position does not matter and the other
    // items are ignored.
    for (const str& item : items) {
        if (equals_cstr(item, "*"))
            return active_accounts(domain, "extensions");
    }
    for (const str& item : items) {
        if (string_is_empty(item))
            continue;
        int account = find_account(domain, item);
        if (is_extension(account))
            resultset_insert(out, account);
        else
            pattern = true;
    }
    // With "40 41", both extensions, the work ends here and the domain's extensions are not
    // walked. In "40 5?" the second item names no extension, so the walk below runs.
    if (!pattern)
        return out;
    std::vector<str> patterns;
    for (const str& item : items)
        if (has_wildcard(item))
            patterns.push_back(item);
    if (patterns.empty())
        return out;
    for (int account : active_accounts(domain, "extensions")) {
        str name = account_name(account);
        for (const str& item : patterns) {
            if (match_dial_pattern(name, item)) {
                resultset_insert(out, account);
                break;
            }
        }
    }
    return out;
}

// Paired by index with pool_conditions: list i counts only while condition i holds some text. The
// text itself is not interpreted, so "false" counts as set.
static const table_column* const pool_lists[5] = { &acds_pool1, &acds_pool2, &acds_pool3,
                                                    &acds_pool4, &acds_pool5 };
static const table_column* const pool_conditions[5] = { &acds_cond1, &acds_cond2, &acds_cond3,
                                                        &acds_cond4, &acds_cond5 };

resultset acd_agent_list(int domain, int group)
{
    int row = acd_settings_row(group);
    if (row <= 0)
        return resultset();
    resultset out = expand_extension_list(domain, get(acds, row, acds_all_agents));
    for (int i = 0; i < 5; i++)
        if (!string_is_empty(get(acds, row, *pool_conditions[i])))
            resultset_insert_all(out, expand_extension_list(domain, get(acds, row, *pool_lists[i])));
    return out;
}

// The agent's names in the domain, lower case as the alias table keeps them.
static std::vector<str> alias_names(int agent, int domain)
{
    std::vector<str> names;
    str domain_text = str_from_int(domain);
    // Aliases kept under another domain are left out, because list items are looked up in the
    // group's domain only.
    for (int row : find_rows(user_alias, user_alias_user.name, str_from_int(agent)))
        if (equals(get(user_alias, row, user_alias_domain), domain_text))
            names.push_back(get(user_alias, row, user_alias_name));
    return names;
}

// Whether expand_extension_list(domain, list) holds the agent, without
// expanding the list: asked once per agent by the stage, which would
// otherwise look every name of the list up for each of them.
static bool list_holds(int domain, const str& list, const std::vector<str>& names,
                       const str& primary)
{
    std::vector<str> items = split(list, ' ');
    for (const str& item : items)
        if (equals_cstr(item, "*"))
            return true;
    // A pattern match is only noted here, since it counts under a condition checked after the
    // loop; an alias match settles the answer at once.
    bool name_matches = false;
    for (const str& item : items) {
        if (string_is_empty(item))
            continue;
        for (const str& name : names)
            if (equals_nocase(item, name))
                return true;
        if (!name_matches && has_wildcard(item) && match_dial_pattern(primary, item))
            name_matches = true;
    }
    // The account lookups below are reached only after a pattern has matched, which spares them
    // for most negative answers on long lists.
    if (!name_matches)
        return false;
    // The pattern pass runs only when some item names no extension.
    for (const str& item : items)
        if (!string_is_empty(item) && !is_extension(find_account(domain, item)))
            return true;
    // Every item names an extension, so expansion would skip its pattern pass too. If "5*" were
    // itself an alias of extension 41, the list "5*" would hold 41 but not 50.
    return false;
}

bool acd_is_agent_member(int agent, int group)
{
    int row = acd_settings_row(group);
    if (agent <= 0 || row <= 0 || !is_extension(agent))
        return false;
    int domain = account_domain(group);
    // Expansions hold active extensions of the group's domain only.
    if (account_domain(agent) != domain || equals_cstr(get(users, agent, users_disabled), "true"))
        return false;
    // Read once here and reused for the main list and up to five pools.
    std::vector<str> names = alias_names(agent, domain);
    str primary = account_name(agent);
    if (list_holds(domain, get(acds, row, acds_all_agents), names, primary))
        return true;
    for (int i = 0; i < 5; i++)
        if (!string_is_empty(get(acds, row, *pool_conditions[i])) &&
            list_holds(domain, get(acds, row, *pool_lists[i]), names, primary))
            return true;
    return false;
}

bool acd_agent_has_logged_out(int agent, int group)
{
    str list = get_account_setting(agent, extensions_loggedout.name);
    int n = string_length(list);
    for (int i = 0; i < n;) {
        while (i < n && string_char_at(list, i) == ' ')
            i++;
        int start = i;
        while (i < n && string_char_at(list, i) != ' ')
            i++;
        // Trailing blanks leave i equal to start, and no empty piece may be converted. Items are
        // compared as numbers, so "+12" and "12x" both count as group 12.
        if (i > start && to_int(substr(list, start, i - start)) == group)
            return true;
    }
    return false;
}

bool acd_agent_logged_in(int agent, int group)
{
    // acd_agent_logged_in_any calls back into this function. That ends as long as is_acd accepts
    // each account that domain_agent_groups returns.
    if (!is_acd(group))
        return acd_agent_logged_in_any(agent);
    // The scan of one setting comes first because the membership test reads the aliases and
    // possibly six lists.
    return !acd_agent_has_logged_out(agent, group) && acd_is_agent_member(agent, group);
}

bool acd_agent_logged_in_any(int agent)
{
    if (agent <= 0)
        return false;
    for (int group : domain_agent_groups(account_domain(agent)))
        if (acd_agent_logged_in(agent, group))
            return true;
    return false;
}

resultset domain_acd_list(int agent)
{
    resultset out;
    if (agent <= 0)
        return out;
    for (int group : domain_agent_groups(account_domain(agent)))
        if (acd_agent_logged_in(agent, group))
            resultset_insert(out, group);
    return out;
}

bool acd_is_manager(int account, int group)
{
    str value = get_account_setting(account, extensions_acd_manager.name);
    if (equals_cstr(value, "true"))
        return true;
    if (string_is_empty(value) || equals_cstr(value, "false") || group == 0)
        return false;
    // The first field is skipped: ":12:15" splits into "", "12" and "15" and covers both groups,
    // while "12:15" covers only 15.
    std::vector<str> fields = split(value, ':');
    for (size_t i = 1; i < fields.size(); i++)
        if (to_int(fields[i]) == group)
            return true;
    return false;
}
