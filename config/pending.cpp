// Stand-ins for the settings subsystem until it is built: the domain and
// account names the lower layers ask for, and the trunks.
#include "core/str.h"

// --- names, from the table store's stand-in tables ---------------------------

#include "store/table.h"

extern table domains;
extern table users;
extern table user_alias;

str domain_name(int domain)
{
    static const str name_column = str_from_cstr("name");
    return get(domains, domain, name_column);
}

str account_name(int account)
{
    static const str alias_column = str_from_cstr("alias");
    static const str name_column = str_from_cstr("name");
    if (!row_exists(users, account))
        return empty_str;
    return get(user_alias, to_int(get(users, account, alias_column)), name_column);
}

// No domain tables yet: no name names a domain.
int find_domain(const str&) { return 0; }

// No trunks exist yet.
void init_trunks() {}
