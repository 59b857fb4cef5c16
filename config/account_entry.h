// Account lookups that also say through which alias an account was found,
// across one domain or all of them, and the check whether a caller's user
// part can stand for a caller at all. Control side, under ctrl_run_mutex.
#pragma once
#include "config/accounts.h"
#include "core/records.h"
#include "core/resultset.h"
#include "core/str.h"

// first: the account, second: the user_alias row of that name (lower-cased)
// in the domain; both 0 when there is none, or when the account is disabled
// and keep_disabled is false.
int_pair find_account_entry(int domain, const str& alias, bool keep_disabled);
// The same over every domain: the alias row with the lowest id that names
// a usable account.
int_pair find_account_entry_any_domain(const str& alias, bool keep_disabled);
// The users rows matching both columns, disabled accounts left out.
resultset find_active_accounts2(const str& column1, const str& value1, const str& column2,
                                const str& value2);
// The users rows whose column equals value, disabled accounts left out.
resultset find_active_accounts(const str& column, const str& value);
// The registrations (not subscriptions) of the domain's enabled
// extensions, summed.
int count_domain_registrations(int domain);
// False when a party's URI user names an account of the domain, or is at
// least three characters of digits with an optional leading "+" ("+12"
// counts); true otherwise (an anonymous or made-up caller).
bool destination_is_invalid(int domain, const str& user);
