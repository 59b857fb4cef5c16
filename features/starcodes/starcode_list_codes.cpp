// The codes that act on lists and neighbouring services: the white, black
// and do-not-call entries of the personal address book, the caller-ID
// number presented, the hotel room status and the agent login codes.
#include "features/starcodes/starcode_actions.h"
#include "features/starcodes/starcode_codes.h"

#include "calls/feature_services.h"
#include "calls/trunks/number_forms.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "features/acd/acd_login.h"
#include "features/acd/acd_members.h"
#include "features/starcodes/hotel_lists.h"
#include "features/starcodes/starcode_leg.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {
// A list code with neither a number nor a recent caller declines, so a
// later code may still take the text.
bool list_entry(starcode_leg& v, const str& argument, const table_column& column,
                const char* value, const char* keyword, str& k)
{
    // The number is brought to the domain's canonical form before it goes to the address book. The
    // keyword is set only on success, so a decline leaves the caller's k untouched.
    str number = canonical_number(v.domain, argument);
    if (!add_to_address_book(v, v.account, number, column.name, S(value)))
        return false;
    k = S(keyword);
    return true;
}
} // namespace

// White and black are two values of the same column, so one entry cannot be both. Do-not-call uses
// a column of its own and can stand beside either.
bool starcode_white(starcode_leg& v, const str&, const str& a, str& k)
{
    return list_entry(v, a, adrbook_type, "white", "white", k);
}
bool starcode_black(starcode_leg& v, const str&, const str& a, str& k)
{
    return list_entry(v, a, adrbook_type, "black", "black", k);
}
bool starcode_dnc(starcode_leg& v, const str&, const str& a, str& k)
{
    return list_entry(v, a, adrbook_dnc, "true", "dnc", k);
}

// --- the caller-ID number --------------------------------------------------

namespace {
// Decides whether the account may present n, which must already be in canonical form. The policies
// are tried one by one, and an empty or unknown policy refuses.
bool number_allowed(const starcode_leg& v, const str& policy, const str& n)
{
    if (equals_cstr(policy, "ani"))
        return true;
    // Twelve characters are "+1" and ten more: "+12125550100" passes, while "+442079460000" fails
    // on both length and prefix.
    if (equals_cstr(policy, "nanpa"))
        return string_length(n) == 12 && equals_cstr(str_left(n, 2), "+1");
    if (equals_cstr(policy, "own"))
        return ani_list_contains(v.domain, get(users, v.account, users_ani), n);
    if (!equals_cstr(policy, "domain"))
        return false;
    // The domain's own list is looked at first, which saves walking the extensions when it already
    // holds the number. Otherwise a number listed for any active extension of the domain will do.
    if (ani_list_contains(v.domain, get(domains, v.domain, domains_ani), n))
        return true;
    for (int account : find_active_accounts2(users_domain.name, str_from_int(v.domain),
                                             users_type.name, S("extensions")))
        if (ani_list_contains(v.domain, get(users, account, users_ani), n))
            return true;
    return false;
}
} // namespace

// Under "ani" the caller may present any number at all: the domain chose
// that policy, so it is kept as it stands.
bool starcode_sa(starcode_leg& v, const str&, const str& argument, str& k)
{
    // The refusal is preset, so the early returns below report "numnotfound". They return true
    // because the code has been recognised and answered; false would decline it, as the list codes
    // do.
    k = S("numnotfound");
    if (string_is_empty(argument))
        return true;
    str n = canonical_number(v.domain, argument);
    str policy = get(domains, v.domain, domains_anipolicy);
    if (!number_allowed(v, policy, n))
        return true;
    // The policy was checked on the canonical form, but the national display form is what gets
    // stored and put in i1.
    str shown = national_number_display(v.domain, n);
    v.i1 = shown;
    // Under "ani" and "nanpa" the check never reads the account's list, so the column can simply
    // be replaced. Under "own" that same column is the list of permitted numbers; replacing it
    // would leave just this one to choose from next time, hence the separate call that puts the
    // number first.
    if (equals_cstr(policy, "ani") || equals_cstr(policy, "nanpa"))
        set(users, v.account, users_ani, shown, true, true);
    else
        ani_list_put_first(v.domain, v.account, shown);
    k = S("thanks");
    return true;
}

// --- room status -----------------------------------------------------------

// Anything but a number from 0 to 10 reports 1 (cleaned); digits that are
// no number ("abc") read as 0.
bool starcode_roomcleaned(starcode_leg& v, const str&, const str& argument, str& k)
{
    int status = 1;
    if (!string_is_empty(argument)) {
        // "2" stays 2, while "11" and "-1" both fall back to 1.
        status = to_int(argument);
        if (status < 0 || status > 10)
            status = 1;
    }
    // The web requests are given the account's variables but not the status; the number goes only
    // to the PMS hook and into i1.
    std::vector<str_pair> vars = starcode_account_variables(v.account);
    starcode_action_requests(v.account, v.domain, users_acturl_roomcleaned,
                             domains_acturl_roomcleaned, vars);
    // Without a hook, or with a link of 0, the PMS part is skipped and the caller still gets
    // "roomcleaned".
    int link = feature_hooks.pms_link != nullptr ? feature_hooks.pms_link(v.domain) : 0;
    if (link != 0) {
        if (log_enabled(LOG_WEBSERVER, 8)) {
            str line;
            str_format1(line, "PMS: Room cleaned message sent from domain %s",
                        format_arg_string(domain_name(v.domain)));
            log_add_message_global(LOG_WEBSERVER, 8, v.domain, line, empty_str);
        }
        if (feature_hooks.pms_send_room_status != nullptr)
            feature_hooks.pms_send_room_status(link, account_name(v.account),
                                               str_from_int(status));
    }
    v.i1 = str_from_int(status);
    k = S("roomcleaned");
    return true;
}

// --- agent login and logout ------------------------------------------------

bool starcode_agent_login_all(starcode_leg& v, const str&, const str&, str& k)
{
    // No result is checked here, so the answer is "agent_login" in any case. i1 is emptied because
    // no single group is concerned; the group codes keep the dialled group there.
    acd_login_agent_all(v.account);
    starcode_notify(v.account);
    starcode_log1(v, 5, "Agent %s logged in", account_address(v.account));
    v.i1 = str();
    k = S("agent_login");
    return true;
}

bool starcode_agent_logout_all(starcode_leg& v, const str&, const str&, str& k)
{
    // Mirrors the login: presence of a result is not examined, and i1 is emptied so that the
    // dialled text does not pass for a group.
    acd_logout_agent_all(v.account, 1);
    starcode_notify(v.account);
    starcode_log1(v, 5, "Agent %s logged out", account_address(v.account));
    v.i1 = str();
    k = S("agent_logout");
    return true;
}

namespace {
// The group behind the code; anything but an agent group declines.
int agent_group(const starcode_leg& v, const str& argument)
{
    // An unknown account and one that is no agent group both give 0, which the three group codes
    // turn into a decline.
    int group = find_account(v.domain, argument);
    return group != 0 && is_acd(group) ? group : 0;
}

// Returns true even when the login is refused: the group was found, so the code is answered with
// "unavail" and not passed on. In that case there is no notification and i1 keeps its value.
bool group_login(starcode_leg& v, int group, const str& argument, str& k)
{
    str agent = account_address(v.account);
    str name = account_address(group);
    starcode_log2(v, 5, "Agent %s trying to log in to %s", agent, name);
    if (!acd_login_agent(v.account, group, 1)) {
        starcode_log2(v, 5, "Agent %s could not log into %s", agent, name);
        k = S("unavail");
        return true;
    }
    starcode_notify(v.account);
    v.i1 = argument;
    k = S("agent_login");
    return true;
}

// The counterpart of group_login with the same contract: it returns true either way, and k tells
// success from refusal.
bool group_logout(starcode_leg& v, int group, const str& argument, str& k)
{
    str agent = account_address(v.account);
    str name = account_address(group);
    starcode_log2(v, 5, "Agent %s trying to log out of %s", agent, name);
    if (!acd_logout_agent(v.account, group, 1)) {
        starcode_log2(v, 5, "Agent %s could not log out of %s", agent, name);
        k = S("unavail");
        return true;
    }
    starcode_notify(v.account);
    v.i1 = argument;
    k = S("agent_logout");
    return true;
}
} // namespace

// With group 0 the && stops before group_login, so k and the record stay untouched and the code
// declines.
bool starcode_agent_group_login(starcode_leg& v, const str&, const str& a, str& k)
{
    int group = agent_group(v, a);
    return group != 0 && group_login(v, group, a, k);
}
bool starcode_agent_group_logout(starcode_leg& v, const str&, const str& a, str& k)
{
    int group = agent_group(v, a);
    return group != 0 && group_logout(v, group, a, k);
}
// The direction comes from the agent's present state in this one group: logged in leads to a
// logout, otherwise a login, so dialling the code twice normally returns to the start.
bool starcode_agent_group_toggle(starcode_leg& v, const str&, const str& a, str& k)
{
    int group = agent_group(v, a);
    if (group == 0)
        return false;
    return acd_agent_logged_in(v.account, group) ? group_logout(v, group, a, k)
                                                 : group_login(v, group, a, k);
}
