// The provisioning tests' accounts: a users row of the type with its own
// type row, as the account forms make them.
#pragma once
#include "config/accounts.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

inline int pnp_test_account(int domain, const char* name, const char* type)
{
    int account = to_int(create_user(domain, 0, { str_from_cstr(name) }, str_from_cstr(type), 1, 1));
    table* own = find_table(str_from_cstr(type));
    if (account != 0 && own != nullptr)
        set(users, account, users_id, str_from_int(create_row(*own, false)), true, false);
    return account;
}
