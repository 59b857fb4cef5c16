#include "calls/trunks/dial_plan.h"

#include <algorithm>
#include <utility>
#include "calls/control/call_log.h"
#include "calls/presence/presence_hooks.h"
#include "calls/trunks/co_lines.h"
#include "calls/trunks/dial_patterns.h"
#include "calls/trunks/number_forms.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/format.h"
#include "runtime/log.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// One TRUNK line of one to four texts, built only when a log wants it.
void plan_log(int level, int domain, const char* format, const str& a, const str* b = nullptr,
              const str* c = nullptr, const str* d = nullptr)
{
    if (!call_log_wanted(LOG_TRUNK, level, domain))
        return;
    int slots[4] = { format_arg_string(a), 0, 0, 0 };
    int n = 1;
    for (const str* more : { b, c, d })
        if (more != nullptr)
            slots[n++] = format_arg_string(*more);
    str line;
    str_format_slots(line, format, slots, n);
    call_log(LOG_TRUNK, level, domain, line, empty_str);
}

str line_name(int line) { return account_name(coline_account(line)); }

// What one entry makes of the number; is_simple and matched from
// simple_match, the expression's result otherwise.
struct entry_match {
    bool simple = false;
    str matched;
    str expression;
};

str apply(const entry_match& m, const str& subject, const regex_escape_table& variables)
{
    return regex_substitute_impl(subject, m.expression, variables);
}

// The "*" entry's result resolved to an enabled account of this system:
// the number's alias anywhere, else the URI's user in the domain its host
// names. Tenants reach each other this way.
bool loopback_target(int domain, const str& plan_name, const str& result, str& destination)
{
    sip_uri uri;
    sip_uri_from_text(uri, result);
    str user = sip_uri_user(uri);
    str number = canonical_number(domain, user);
    int account = find_account_entry_any_domain(number, false).first;
    if (account == 0) {
        int host_domain = find_domain(sip_uri_host_lower(uri));
        if (host_domain != 0)
            account = find_account(host_domain, user);
    }
    sip_uri_destroy(uri);
    if (account == 0 || equals_cstr(get(users, account, users_disabled), "true"))
        return false;
    int target_domain = account_domain(account);
    str target_name = domain_name(target_domain);
    if (target_domain != domain)
        plan_log(9, domain, "Dialplan \"%s\": %s is an account of the domain %s", plan_name, &number,
                 &target_name);
    destination = str();
    str_format2(destination, "sip:%s@%s;user=phone", format_arg_string(number),
                format_arg_string(target_name));
    return true;
}

// The plan's enabled entries with their preferences, in evaluation order:
// the store lists them by ascending row id and the sort keeps that order
// among equal preferences.
std::vector<std::pair<int, int>> ordered_entries(int plan)
{
    std::vector<std::pair<int, int>> order;
    if (plan <= 0 || !row_exists(dial_plan, plan))
        return order;
    for (int entry : find_rows(dial_plan_entry, dial_plan_entry_id.name, str_from_int(plan)))
        if (!equals_cstr(get(dial_plan_entry, entry, dial_plan_entry_dis), "true"))
            order.emplace_back(to_int(get(dial_plan_entry, entry, dial_plan_entry_preference)), entry);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return order;
}


} // namespace

bool dial_plan_entry_switched_off(int entry)
{
    int flag = to_int(get(dial_plan_entry, entry, dial_plan_entry_sf));
    return flag > 0 && presence_hooks.service_flag_state != nullptr &&
           equals_cstr(presence_hooks.service_flag_state(flag), "true");
}

std::vector<int> dial_plan_entry_order(int plan)
{
    std::vector<int> out;
    for (const auto& [preference, entry] : ordered_entries(plan))
        out.push_back(entry);
    return out;
}

void dial_plan_variables(regex_escape_table& variables, int domain, int trunk, int caller)
{
    str registrar;
    if (trunk > 0) {
        registrar = get(trunks, trunk, trunks_reg_registrar);
        if (string_is_empty(registrar))
            registrar = get(trunks, trunk, trunks_outbound_proxy);
    }
    variables['r'] = registrar;
    variables['c'] = str();
    variables['d'] = domain_name(domain);
    variables['x'] = get(users, caller, users_param1);
    variables['y'] = get(users, caller, users_param2);
    variables['z'] = get(users, caller, users_param3);
}

bool coline_free_on_trunk(int trunk, int line)
{
    return trunk > 0 && to_int(get(colines, line, colines_trunk)) == trunk &&
           string_is_empty(get(colines, line, colines_leg));
}

int evaluate_dial_plan(int plan, int domain, int caller, const str& number, int coline,
                       int& trunk, str& destination, int& preference, int start_preference,
                       bool& loopback, str& coline_name, str* cmc)
{
    static const str star = str_from_cstr("*");
    static const str bang = str_from_cstr("!");
    static const str bang_i = str_from_cstr("!i");
    static const str localhost = str_from_cstr("localhost");
    trunk = 0;
    preference = start_preference;
    loopback = false;
    if (plan <= 0 || !row_exists(dial_plan, plan)) {
        if (caller > 0)
            plan_log(5, domain, "No dial plan for user %s available", account_name(caller));
        else
            plan_log(5, domain, "No dial plan available", str());
        return DIAL_PLAN_NO_MATCH;
    }
    str plan_name = get(dial_plan, plan, dial_plan_name);
    str domain_text = domain_name(domain);
    str subject = number;
    append_char(subject, '@');
    append(subject, domain_text);
    // One map for the whole walk: \d \x \y \z stay, \r and \c are set
    // for each entry as its kind wants them.
    regex_escape_table variables;
    dial_plan_variables(variables, domain, 0, caller);
    str& registrar = variables['r'];
    str& line_variable = variables['c'];
    str line_of_call = coline != 0 ? line_name(coline) : str();
    auto found = [&](int entry) {
        if (cmc != nullptr)
            *cmc = get(dial_plan_entry, entry, dial_plan_entry_cmc);
    };
    for (const auto& [entry_preference, entry] : ordered_entries(plan)) {
        if (entry_preference <= start_preference || dial_plan_entry_switched_off(entry))
            continue;
        str kind = get(dial_plan_entry, entry, dial_plan_entry_trunk);
        str pattern = get(dial_plan_entry, entry, dial_plan_entry_pattern);
        str replacement = get(dial_plan_entry, entry, dial_plan_entry_replacement);
        if (string_is_empty(replacement))
            replacement = star;
        trunk = to_int(kind);
        // A "!" would end the expression early and route the call elsewhere.
        if (!dial_entry_text_usable(domain, pattern) || !dial_entry_text_usable(domain, replacement))
            continue;
        entry_match m;
        simple_match(domain, pattern, number, m.simple, m.matched);
        if (!m.simple) {
            m.expression = bang;
            append(m.expression, pattern);
            append(m.expression, bang);
            append(m.expression, replacement_to_regex(replacement));
            append(m.expression, bang_i);
        }
        const str& evaluated = m.simple ? pattern : m.expression;
        registrar = str();
        line_variable = str();
        str result;
        if (equals_cstr(kind, "-")) {
            plan_log(9, domain, "Dialplan: Evaluating %s against %s", evaluated, &subject);
            result = m.simple ? m.matched : apply(m, subject, variables);
            if (!string_is_empty(result)) {
                plan_log(5, domain, "Dialplan %s: %s is not allowed", plan_name, &subject);
                trunk = 0;
                return DIAL_PLAN_FORBIDDEN;
            }
            continue;
        }
        if (equals_cstr(kind, "+")) {
            plan_log(9, domain, "Dialplan: Evaluating %s against %s", evaluated, &subject);
            result = m.simple ? simple_pattern_to_regex(m.matched, replacement, variables)
                              : apply(m, subject, variables);
            if (string_is_empty(result))
                continue;
            plan_log(5, domain, "Dialplan \"%s\": %s goes to extension", plan_name, &result);
            if (find_account(domain, result) == 0) {
                plan_log(5, domain, "Dialplan \"%s\": %s is not a known user in domain %s",
                         plan_name, &result, &domain_text);
                continue;
            }
            destination = result;
            found(entry);
            return DIAL_PLAN_EXTENSION;
        }
        if (equals_cstr(kind, "*")) {
            registrar = localhost;
            plan_log(9, domain, "Dialplan: Evaluating %s against %s", evaluated, &subject);
            result = m.simple ? simple_trunk_destination(replacement, m.matched, domain_text, variables)
                              : apply(m, subject, variables);
            str target;
            if (!string_is_empty(result) && loopback_target(domain, plan_name, result, target)) {
                destination = target;
                preference = entry_preference;
                loopback = true;
                found(entry);
                plan_log(5, domain, "Dialplan \"%s\": Match %s to %s on Try Loopback trunk",
                         plan_name, &subject, &destination);
                return DIAL_PLAN_TRUNK;
            }
            if (!string_is_empty(result))
                plan_log(8, domain, "Dialplan \"%s\": %s not found in the local system for the Try Loopback",
                         plan_name, &subject);
            continue;
        }
        if (trunk <= 0)
            continue;
        if (equals_cstr(get(trunks, trunk, trunks_dis), "true")) {
            plan_log(6, domain, "The trunk %s is disabled. Skipping it...", get(trunks, trunk, trunks_name));
            continue;
        }
        if (equals_cstr(get(trunks, trunk, trunks_type), "register") &&
            to_int(get(trunks, trunk, trunks_status)) != 200) {
            plan_log(6, domain, "The registration type trunk %s is not registered. Skipping it...",
                     get(trunks, trunk, trunks_name));
            continue;
        }
        if (coline != 0 && !coline_free_on_trunk(trunk, coline)) {
            plan_log(7, domain, "Skipping pattern match because CO-line is not available for trunk %s",
                     get(trunks, trunk, trunks_name));
            continue;
        }
        registrar = get(trunks, trunk, trunks_reg_registrar);
        if (string_is_empty(registrar))
            registrar = get(trunks, trunk, trunks_outbound_proxy);
        str name = line_of_call;
        line_variable = name;
        plan_log(9, domain, "Dialplan: Evaluating %s against %s", evaluated, &subject);
        result = m.simple ? simple_trunk_destination(replacement, m.matched, registrar, variables)
                          : apply(m, subject, variables);
        if (string_is_empty(result))
            continue;
        // Only a matching entry asks for a line: a request for every entry
        // reached would mail "no line free" for trunks the number never
        // takes. The line's name may be part of the destination (\c).
        if (coline == 0) {
            int line = 0;
            sip_uri no_uri;
            name_addr no_party;
            allocate_coline(trunk, str_from_cstr("i"), line, caller, no_uri, no_party, no_party);
            name = line_name(line);
            if (!string_is_empty(name)) {
                line_variable = name;
                result = m.simple ? simple_trunk_destination(replacement, m.matched, registrar, variables)
                                  : apply(m, subject, variables);
                if (string_is_empty(result))
                    continue;
            }
        }
        destination = result;
        preference = entry_preference;
        coline_name = name;
        found(entry);
        str trunk_name = get(trunks, trunk, trunks_name);
        plan_log(5, domain, "Dialplan \"%s\": Match %s to %s on trunk %s", plan_name, &subject,
                 &destination, &trunk_name);
        return DIAL_PLAN_TRUNK;
    }
    return DIAL_PLAN_NO_MATCH;
}
