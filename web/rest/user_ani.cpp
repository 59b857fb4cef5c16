/*
 * Decides whether an account may store a value under a setting name. Names other than "ani" are
 * settled by the setting rule alone, while a caller number is first brought to the domain's
 * canonical form and then judged by the domain's policy.
 */
#include "web/rest/user_ani.h"

#include "calls/trunks/number_forms.h"
#include "calls/web_services.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// With no hook installed no number counts as listed, so the policies "domain" and "own" then
// refuse whatever is asked.
bool listed(int domain, const str& list, const str& number)
{
    return web_service_hooks.ani_list_contains != nullptr &&
           web_service_hooks.ani_list_contains(domain, list, number);
}

bool in_domain_lists(int domain, const str& number)
{
    if (listed(domain, get(domains, domain, domains_ani), number))
        return true;
    for (int a : find_active_accounts2(users_domain.name, str_from_int(domain), users_type.name, S("extensions")))
        if (listed(domain, get(users, a, users_ani), number))
            return true;
    return false;
}

} // namespace

bool validate_user_ani(int domain, int account, const str& name, const str& value)
{
    if (!equals_cstr(name, "ani"))
        return user_setting_rule_of(name) != USER_SETTING_REFUSED;
    str number = canonical_number(domain, value);
    const str& policy = get_ref(domains, domain, domains_anipolicy);
    if (equals_cstr(policy, "ani"))
        return true;
    // "+15550100000" has 12 characters and passes, "+1555010000" has 11 and fails. The length test
    // must stay first, as it keeps both index reads inside the string.
    if (equals_cstr(policy, "nanpa"))
        return string_length(number) == 12 && str_data(number)[0] == '+' && str_data(number)[1] == '1';
    if (equals_cstr(policy, "domain"))
        return in_domain_lists(domain, number);
    if (equals_cstr(policy, "own"))
        return listed(domain, get(users, account, users_ani), number);
    return false;
}
