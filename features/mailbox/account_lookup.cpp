// The SMS number and e-mail address indexes.
#include "features/mailbox/account_lookup.h"

#include <map>
#include <set>

#include "config/accounts.h"
#include "core/lists.h"
#include "core/mail_address.h"
#include "core/phone_number.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_walk.h"

std::map<str, int>& sani_index()
{
    // Created on first use, so the index does not depend on the order in which static objects are
    // initialised.
    static std::map<str, int> index;
    return index;
}

namespace {

// Several accounts may share an address, so each address keeps a set of accounts and the lookup
// decides whether the match is unique.
std::map<str, std::set<int>>& email_address_index()
{
    static std::map<str, std::set<int>> index;
    return index;
}

// The bare addresses of the list's entries that parse.
std::vector<str> parsed_addresses(const str& list)
{
    static const str blanks = str_from_cstr(" \t\r\n");
    std::vector<str> out;
    for (const str& part : split(list, ';')) {
        str display, address;
        // Entries that do not parse are skipped without affecting the rest of the list.
        if (parse_email_address(trim(part, blanks), display, address))
            out.push_back(address);
    }
    return out;
}

// The one account of the set that passes keep; 0 for none or several.
template <class F> int single_account(const str& address, F keep)
{
    auto it = email_address_index().find(address);
    if (it == email_address_index().end())
        return 0;
    int found = 0;
    for (int account : it->second) {
        if (!keep(account))
            continue;
        // A second match makes the address ambiguous. If accounts 5 and 9 in different domains
        // share it, the plain lookup gives 0, while the lookup within 5's domain gives 5.
        if (found != 0)
            return 0;
        found = account;
    }
    return found;
}

} // namespace

void rebuild_sani_index()
{
    sani_index().clear();
    for (int row = first(users); row != 0; row = next_row(users, row)) {
        const str& sani = get_ref(users, row, users_sani);
        if (string_is_empty(sani))
            continue;
        // The number is normalised by the rules of the account's own domain. If two accounts give
        // the same key, the later row wins.
        sani_index()[normalize_phone_number(to_int(get(users, row, users_domain)), sani)] = row;
    }
}

int find_account_by_sms_number(const str& number)
{
    // The number is compared as it is, so it has to arrive in the normalised form used for the
    // keys.
    auto it = sani_index().find(number);
    return it == sani_index().end() ? 0 : it->second;
}

void email_index_add(int account, const str& list)
{
    for (const str& address : parsed_addresses(list))
        email_address_index()[address].insert(account);
}

void email_index_remove(int account, const str& list)
{
    // The list is parsed again to find the keys, so it must be the one the account was added with.
    for (const str& address : parsed_addresses(list)) {
        auto it = email_address_index().find(address);
        if (it == email_address_index().end())
            continue;
        it->second.erase(account);
        // Empty sets are removed, since email_index_in_use only looks at whether the map has
        // entries.
        if (it->second.empty())
            email_address_index().erase(it);
    }
}

int find_account_by_email(const str& address)
{
    return single_account(address, [](int) { return true; });
}

int find_account_by_email_in_domain(int domain, const str& address)
{
    return single_account(address, [domain](int account) { return account_domain(account) == domain; });
}

bool email_index_in_use()
{
    return !email_address_index().empty();
}

void email_index_change(int account, const str& old_list, const str& new_list)
{
    if (equals(old_list, new_list))
        return;
    // Removal comes first: an address in both lists is taken out and put back, whereas the reverse
    // order would lose it.
    email_index_remove(account, old_list);
    email_index_add(account, new_list);
}

void account_lookup_clear()
{
    sani_index().clear();
    email_address_index().clear();
}
