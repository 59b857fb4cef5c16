/*
 * Finds the web language by falling through ever wider settings until one is not empty: account or
 * conference, domain, system, and last "en". Each function starts the chain at its own level, so
 * with the built-in "en" at the end a caller always gets a language.
 */
#include "calls/trunks/web_language.h"

#include "config/accounts.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "store/schema_tables.h"
#include "store/table.h"

str account_web_language(int account)
{
    str type = get(users, account, users_type);
    if (equals_cstr(type, "extensions")) {
        str language = get_account_setting(account, str_from_cstr("lang_web"));
        if (!string_is_empty(language))
            return language;
    } else if (equals_cstr(type, "conferences")) {
        // For a conference the user row's id is the row number in the conference table.
        str language = get(conferences, to_int(get(users, account, users_id)), conferences_language);
        if (!string_is_empty(language))
            return language;
    }
    return domain_web_language(account_domain(account));
}

str domain_web_language(int domain)
{
    // Domain 0 stands for no domain and goes straight to the system setting.
    if (domain != 0) {
        str language = get(domains, domain, domains_lang_web);
        if (!string_is_empty(language))
            return language;
    }
    return system_web_language();
}

str system_web_language()
{
    str language = ctrl_read_registry(SETTING_LANGUAGE_WEB);
    return string_is_empty(language) ? str_from_cstr("en") : language;
}
