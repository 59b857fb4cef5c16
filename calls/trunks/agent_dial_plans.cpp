/*
 * Finds the dial plan a caller dials with and the `cmc` of the first entry its number matches.
 * dial_plan_cmc gets the plan from caller_plan, which hands over to acd_dial_plan when the caller
 * asks for a group's plan and a hook confirms the login. It then walks the entries in plan order
 * and stops at the first match. The code sets no table field and leaves log lines only where a
 * group's plan is chosen.
 */
#include "calls/trunks/agent_dial_plans.h"

#include "calls/control/call_log.h"
#include "calls/control/dialling.h"
#include "calls/trunks/dial_patterns.h"
#include "calls/trunks/dial_plan.h"
#include "calls/trunks/number_forms.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/format.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// The wanted check comes first so that no text is built for a line nobody reads. The format must
// hold one %s without `b` and two with it.
void app_log(int domain, const char* format, const str& a, const str* b = nullptr)
{
    if (!call_log_wanted(LOG_APP, 5, domain))
        return;
    str line;
    if (b == nullptr)
        str_format1(line, format, format_arg_string(a));
    else
        str_format2(line, format, format_arg_string(a), format_arg_string(*b));
    call_log(LOG_APP, 5, domain, line, empty_str);
}

// An id whose row is gone fails here, which sends a caller with a stale `dial_plan` on to the
// domain default.
bool is_plan(int plan) { return plan > 0 && row_exists(dial_plan, plan); }

int caller_plan(int caller, int domain)
{
    static const str use_acd_dp = str_from_cstr("use_acd_dp");
    if (equals_cstr(get_account_setting(caller, use_acd_dp), "true")) {
        resultset groups = find_active_accounts2(users_domain.name, str_from_int(domain),
                                                 users_type.name, str_from_cstr("acds"));
        // The first group the hook confirms decides alone: its result is returned even when it is
        // 0, and the caller's own plan is not tried.
        for (int group : groups)
            if (dial_service_hooks.acd_agent_logged_in(caller, group))
                return acd_dial_plan(caller, group, domain);
    }
    int plan = to_int(get_account_setting(caller, str_from_cstr("dial_plan")));
    if (!is_plan(plan) && row_exists(domains, domain))
        plan = to_int(get(domains, domain, domains_default_dialplan));
    // The domain default is returned without a row check, so dial_plan_cmc tests the plan again.
    return plan;
}

bool is_trunk_id(const str& kind) { return to_int(kind) > 0; }

} // namespace

int acd_dial_plan(int agent, int acd, int domain)
{
    if (acd == 0)
        return 0;
    str agent_name = account_name(agent);
    str acd_name = account_name(acd);
    str own = get_account_setting(acd, str_from_cstr("dial_plan"));
    if (!string_is_empty(own)) {
        app_log(domain, "Agent %s using ACD %s dialplan", agent_name, &acd_name);
        return to_int(own);
    }
    app_log(domain, "Agent %s on ACD %s trying to use domain default dialplan", agent_name, &acd_name);
    int plan = to_int(get(domains, domain, domains_default_dialplan));
    if (plan == 0)
        app_log(domain, "Domain %s does not have dialplan set", domain_name(domain));
    return plan;
}

str dial_plan_cmc(int caller, const str& number, int coline)
{
    int domain = account_domain(caller);
    str national = national_number_display(domain, number);
    int plan = caller_plan(caller, domain);
    if (!is_plan(plan))
        return str();
    int line_trunk = coline != 0 ? to_int(get(colines, coline, colines_trunk)) : 0;
    str subject = national + str_from_cstr("@") + domain_name(domain);
    static const regex_escape_table no_variables;
    for (int entry : dial_plan_entry_order(plan)) {
        str kind = get(dial_plan_entry, entry, dial_plan_entry_trunk);
        // Only entries that name a trunk by number are filtered by the line; an entry with another
        // kind, such as "*", stays in play for every line.
        if (is_trunk_id(kind) && line_trunk != 0 && to_int(kind) != line_trunk)
            continue;
        if (dial_plan_entry_switched_off(entry))
            continue;
        str pattern = get(dial_plan_entry, entry, dial_plan_entry_pattern);
        str replacement = get(dial_plan_entry, entry, dial_plan_entry_replacement);
        if (!dial_entry_text_usable(domain, pattern) || !dial_entry_text_usable(domain, replacement))
            continue;
        bool simple = false;
        str matched;
        simple_match(domain, pattern, national, simple, matched);
        bool matches;
        if (simple) {
            matches = !string_is_empty(matched);
        } else {
            if (is_trunk_id(kind) || equals_cstr(kind, "*"))
                replacement = replacement_to_regex(replacement);
            // The expression covers the whole subject, so the replacement alone is the result. An
            // empty one would make a match look like a miss.
            if (string_is_empty(replacement))
                replacement = str_from_cstr("*");
            str expression = str_from_cstr("!^(") + pattern + str_from_cstr(")@.*!") + replacement +
                             str_from_cstr("!i");
            matches = !string_is_empty(regex_substitute_impl(subject, expression, no_variables));
        }
        // The first match ends the search even when its `cmc` is empty.
        if (matches)
            return get(dial_plan_entry, entry, dial_plan_entry_cmc);
    }
    return str();
}
