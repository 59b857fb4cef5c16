#include "calls/trunks/dial_plan.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include "calls/control/call_log.h"
#include "calls/presence/presence_hooks.h"
#include "calls/trunks/area_codes.h"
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

// An entry's pattern and replacement as evaluation uses them, read once
// and kept while the stored texts (and the area code groups, which can make
// a bracket name simple) stay as they were: an edit counts at the next call.
struct entry_form {
    str pattern;              // as stored when read
    str replacement;          // as stored; empty is read as "*"
    unsigned groups = 0;      // area_code_generation when read
    bool usable = true;       // neither text holds "!"
    simple_pattern parsed;
    str expression;           // "!pattern!replacement!i" of a regular expression
};

// By entry row. Rows that go leave their form behind until the map is
// emptied; it is bounded by emptying it when it grows past this.
constexpr size_t ENTRY_FORMS_KEPT = 4096;
std::unordered_map<int, entry_form> entry_forms;

const entry_form& form_of(int entry, const str& pattern, const str& replacement)
{
    auto found = entry_forms.find(entry);
    if (found != entry_forms.end() && found->second.groups == area_code_generation() &&
        equals(found->second.pattern, pattern) && equals(found->second.replacement, replacement))
        return found->second;
    if (found == entry_forms.end() && entry_forms.size() >= ENTRY_FORMS_KEPT)
        entry_forms.clear();
    entry_form& f = entry_forms[entry];
    f.pattern = pattern;
    f.replacement = replacement;
    f.groups = area_code_generation();
    f.usable = !contains_char(pattern, '!') && !contains_char(replacement, '!');
    f.expression = str();
    simple_pattern_parse(pattern, f.parsed);
    if (f.usable && !f.parsed.simple) {
        static const str star = str_from_cstr("*");
        f.expression = str_from_cstr("!");
        append(f.expression, pattern);
        append_char(f.expression, '!');
        append(f.expression, replacement_to_regex(string_is_empty(replacement) ? star : replacement));
        append_cstr(f.expression, "!i");
    }
    return f;
}

// What one entry makes of the number: matched from the simple pattern,
// or the expression that a regular expression is applied with.
struct entry_match {
    bool simple = false;
    str matched;
    const str* expression = nullptr;
};

str apply(const entry_match& m, const str& subject, const regex_escape_table& variables)
{
    return regex_substitute_impl(subject, *m.expression, variables);
}

enum trunk_state {
    TRUNK_USABLE,       // entries of the trunk are tried
    TRUNK_DISABLED,     // `dis` "true"
    TRUNK_UNREGISTERED, // type "register" without status 200
};

// What a walk learnt of one trunk: many entries usually name the same one,
// and its row does not change while the plan is walked.
struct checked_trunk {
    int id = 0;
    trunk_state state = TRUNK_USABLE;
    str registrar; // `reg_registrar`, else `outbound_proxy`
};

const checked_trunk& check_trunk(std::vector<checked_trunk>& seen, int trunk)
{
    for (const checked_trunk& t : seen)
        if (t.id == trunk)
            return t;
    checked_trunk t;
    t.id = trunk;
    if (equals_cstr(get_ref(trunks, trunk, trunks_dis), "true"))
        t.state = TRUNK_DISABLED;
    else if (equals_cstr(get_ref(trunks, trunk, trunks_type), "register") &&
             to_int(get_ref(trunks, trunk, trunks_status)) != 200)
        t.state = TRUNK_UNREGISTERED;
    t.registrar = get(trunks, trunk, trunks_reg_registrar);
    if (string_is_empty(t.registrar))
        t.registrar = get(trunks, trunk, trunks_outbound_proxy);
    seen.push_back(t);
    return seen.back();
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
        if (!equals_cstr(get_ref(dial_plan_entry, entry, dial_plan_entry_dis), "true"))
            order.emplace_back(to_int(get_ref(dial_plan_entry, entry, dial_plan_entry_preference)),
                               entry);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return order;
}

} // namespace

bool dial_plan_entry_switched_off(int entry)
{
    int flag = to_int(get_ref(dial_plan_entry, entry, dial_plan_entry_sf));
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
                       bool& loopback, str& coline_name, str* cmc, int start_entry, int* chosen)
{
    static const str star = str_from_cstr("*");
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
    std::vector<checked_trunk> seen;
    auto found = [&](int entry) {
        if (cmc != nullptr)
            *cmc = get(dial_plan_entry, entry, dial_plan_entry_cmc);
        if (chosen != nullptr)
            *chosen = entry;
    };
    for (const auto& [entry_preference, entry] : ordered_entries(plan)) {
        bool after_start = start_entry > 0 ? entry_preference > start_preference ||
                                                 (entry_preference == start_preference && entry > start_entry)
                                           : entry_preference > start_preference;
        if (!after_start || dial_plan_entry_switched_off(entry))
            continue;
        const str& kind = get_ref(dial_plan_entry, entry, dial_plan_entry_trunk);
        int kind_char = string_length(kind) == 1 ? string_char_at(kind, 0) : 0;
        const entry_form& form = form_of(entry, get_ref(dial_plan_entry, entry, dial_plan_entry_pattern),
                                         get_ref(dial_plan_entry, entry, dial_plan_entry_replacement));
        const str& pattern = form.pattern;
        const str& replacement = string_is_empty(form.replacement) ? star : form.replacement;
        trunk = to_int(kind);
        // A "!" would end the expression early and route the call elsewhere.
        if (!form.usable) {
            if (dial_entry_text_usable(domain, pattern))
                dial_entry_text_usable(domain, replacement);
            continue;
        }
        entry_match m;
        m.simple = form.parsed.simple;
        if (m.simple)
            simple_pattern_match(domain, form.parsed, pattern, number, m.matched);
        else
            m.expression = &form.expression;
        const str& evaluated = m.simple ? pattern : form.expression;
        registrar = str();
        line_variable = str();
        str result;
        if (kind_char == '-') {
            plan_log(9, domain, "Dialplan: Evaluating %s against %s", evaluated, &subject);
            result = m.simple ? m.matched : apply(m, subject, variables);
            if (!string_is_empty(result)) {
                plan_log(5, domain, "Dialplan %s: %s is not allowed", plan_name, &subject);
                trunk = 0;
                // Which entry refused it (for the page's "try a number"); cmc
                // stays unwritten, no call goes on.
                if (chosen != nullptr)
                    *chosen = entry;
                return DIAL_PLAN_FORBIDDEN;
            }
            continue;
        }
        if (kind_char == '+') {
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
        if (kind_char == '*') {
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
        const checked_trunk& checked = check_trunk(seen, trunk);
        if (checked.state == TRUNK_DISABLED) {
            plan_log(6, domain, "The trunk %s is disabled. Skipping it...", get(trunks, trunk, trunks_name));
            continue;
        }
        if (checked.state == TRUNK_UNREGISTERED) {
            plan_log(6, domain, "The registration type trunk %s is not registered. Skipping it...",
                     get(trunks, trunk, trunks_name));
            continue;
        }
        if (coline != 0 && !coline_free_on_trunk(trunk, coline)) {
            plan_log(7, domain, "Skipping pattern match because CO-line is not available for trunk %s",
                     get(trunks, trunk, trunks_name));
            continue;
        }
        registrar = checked.registrar;
        str name = line_of_call;
        line_variable = name;
        plan_log(9, domain, "Dialplan: Evaluating %s against %s", evaluated, &subject);
        result = m.simple ? simple_trunk_destination(replacement, m.matched, registrar, variables)
                          : apply(m, subject, variables);
        if (string_is_empty(result))
            continue;
        // Only a matching entry asks for a line: a request for every entry
        // reached would mail "no line free" for trunks the number never
        // takes. The line's name may be part of the destination (\c). The
        // call's own allocation (make_external_call) tells when none is
        // free, so this look sends nothing.
        if (coline == 0) {
            int line = 0;
            sip_uri no_uri;
            name_addr no_party;
            allocate_coline(trunk, str_from_cstr("i"), line, caller, no_uri, no_party, no_party,
                            false);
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
