/*
 * Looks up accounts by alias or by column values, counts a domain's registrations and judges
 * whether a caller's user part is plausible. The two alias lookups lower-case the name, go from
 * the user_alias row to the users row and share one test of whether that account may be returned.
 * The registration count builds on the search that leaves disabled accounts out. A lookup that
 * finds nothing returns a pair of zeros or an empty set, not an error.
 */
#include "config/account_entry.h"

#include "config/accounts.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

static bool usable(int account, bool keep_disabled)
{
    if (account <= 0 || !row_exists(users, account))
        return false;
    return keep_disabled || !equals_cstr(get(users, account, users_disabled), "true");
}

int_pair find_account_entry(int domain, const str& alias, bool keep_disabled)
{
    int_pair entry;
    if (domain <= 0 || string_is_empty(alias))
        return entry;
    int row = find_row2(user_alias, user_alias_domain.name, str_from_int(domain),
                        user_alias_name.name, to_lower(alias));
    // No alias row gives account 0, which usable rejects, so the pair never carries a row without
    // an account.
    int account = row > 0 ? to_int(get(user_alias, row, user_alias_user)) : 0;
    if (usable(account, keep_disabled)) {
        entry.first = account;
        entry.second = row;
    }
    return entry;
}

int_pair find_account_entry_any_domain(const str& alias, bool keep_disabled)
{
    int_pair entry;
    if (string_is_empty(alias))
        return entry;
    for (int row : find_rows(user_alias, user_alias_name.name, to_lower(alias))) {
        int account = to_int(get(user_alias, row, user_alias_user));
        // A disabled account does not end the search; the next alias row of that name is tried.
        if (usable(account, keep_disabled)) {
            entry.first = account;
            entry.second = row;
            break;
        }
    }
    return entry;
}

resultset find_active_accounts2(const str& column1, const str& value1, const str& column2,
                                const str& value2)
{
    resultset rows = find_rows2(users, column1, value1, column2, value2);
    resultset out;
    for (int account : rows)
        if (!equals_cstr(get(users, account, users_disabled), "true"))
            resultset_insert(out, account);
    return out;
}

resultset find_active_accounts(const str& column, const str& value)
{
    resultset out;
    for (int account : find_rows(users, column, value))
        if (!equals_cstr(get(users, account, users_disabled), "true"))
            resultset_insert(out, account);
    return out;
}

int count_domain_registrations(int domain)
{
    static const str type = str_from_cstr("extensions");
    int total = 0;
    for (int account : find_active_accounts2(users_domain.name, str_from_int(domain), users_type.name, type))
        total += count_matching2(registrations, registrations_tuser.name, str_from_int(account),
                                 registrations_event.name, empty_str);
    return total;
}

bool destination_is_invalid(int domain, const str& user)
{
    // Tried before the length test, so a two-digit extension such as 10 is accepted when it
    // exists, while an unknown 10 is invalid.
    if (find_account(domain, user) != 0)
        return false;
    int n = string_length(user);
    if (n < 3)
        return true;
    for (int i = string_char_at(user, 0) == '+' ? 1 : 0; i < n; i++) {
        int c = string_char_at(user, i);
        if (c < '0' || c > '9')
            return true;
    }
    return false;
}
