// Stand-ins for the settings subsystem until it is built.
#include "core/str.h"

// --- accounts: names and display forms until the name formats exist ---
#include "config/accounts.h"
#include "core/http_session.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
// The type row's own display column, else the primary name.
str account_display_name(int account)
{
    str name = get_account_setting(account, str_from_cstr("display_name"));
    if (string_is_empty(name))
        name = get_account_setting(account, str_from_cstr("display"));
    return string_is_empty(name) ? account_name(account) : name;
}
str account_uri(int account, int)
{
    str name = account_name(account);
    if (string_is_empty(name))
        return str();
    return str_from_cstr("sip:") + name + str_from_cstr("@") + domain_name(account_domain(account));
}
// Legs that came in from the extension, or that are connected or held.
int extension_call_state(int account)
{
    // Runs on every change of the extension's dialogs, over all its legs:
    // the values are read in place.
    int n = 0;
    for (int leg : find_rows(legs, legs_ext.name, str_from_int(account))) {
        const str& state = get_ref(legs, leg, legs_state);
        if (equals_cstr(get_ref(legs, leg, legs_inbound), "true") || equals_cstr(state, "connected") ||
            equals_cstr(state, "onhold") || equals_cstr(state, "holding"))
            n++;
    }
    return n;
}
// Accounts' name-addr until display names are kept: the bare account URI
// in angle brackets, or the fallback as given.
#include "config/accounts.h"
str account_name_addr(int account, const str& fallback)
{
    if (account <= 0 || string_is_empty(account_name(account)))
        return fallback;
    str text = str_from_cstr("<sip:");
    append(text, account_address(account));
    append_cstr(text, ">");
    return text;
}

// --- caller-ID until the agent groups' dial plans exist: the account's
// own "ani" ---
str account_ani(int account) { return get(users, account, users_ani); }

// --- caller-ID rules, until the rule sets of accounts, domains and trunks
// exist: the account's own caller-ID, else its domain's "ani"; the name is
// the account's display name. Blocking is the trunk headers' business. ---
void apply_ani_rules(int domain, int account, int, int, bool, bool, const str&, str& number,
                     str& name)
{
    number = account > 0 ? account_ani(account) : str();
    if (string_is_empty(number))
        number = get(domains, domain, domains_ani);
    name = account > 0 ? account_display_name(account) : str();
}

// An account as P-Asserted-Identity: the preset where the domain does not
// canonicalise ("canon" "false"), else the display name and the account URI.
str account_json(int account, const str& preset)
{
    int domain = account_domain(account);
    if (!string_is_empty(preset) && equals_cstr(get(domains, domain, domains_canon), "false"))
        return preset;
    str uri = account_uri(account, 0);
    if (string_is_empty(uri))
        return preset;
    str display = account_display_name(account);
    str text = str_from_cstr("\"");
    for (int i = 0; i < string_length(display); i++) {
        int c = string_char_at(display, i);
        if (c == '"' || c == '\\')
            append_char(text, '\\');
        append_char(text, static_cast<char>(c));
    }
    append_cstr(text, "\" <");
    append(text, uri);
    append_cstr(text, ">");
    return text;
}

// --- the trunk form shown for editing: not built yet ---
#include "config/web_forms.h"
#include "runtime/log.h"
static void trunk_form_missing(const http_session& session)
{
    if (log_enabled(LOG_WEBSERVER, 3))
        log_add_message_global(LOG_WEBSERVER, 3, to_int(session_variable(session, str_from_cstr("domain"))),
                               str_from_cstr("Trunk forms are not available yet, nothing changed"), empty_str);
}
void post_trunk_form(http_session& session, const str&) { trunk_form_missing(session); }

