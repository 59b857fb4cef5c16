// How accounts are shown: display names in the domain's name order, SIP
// URIs and name-addresses, the caller-ID an account presents, and the
// count of an extension's active legs.
#include "config/accounts.h"

#include "config/settings.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Builds the texts by which accounts are shown and the caller-ID they present, reading the tables
// without changing them. The display name is the common base: the name-address, the name beside a
// caller-ID and the domain list take it from account_display_name, which falls back to the
// account's name. The caller-ID number comes from a list of rule words, tried in order until one
// gives a number. The count of an extension's legs stands apart from the rest.
str domain_name_format(int domain)
{
    str format = get(domains, domain, domains_display_format);
    // Any text in the domain's cell hides the system setting, even a format that join_first_last
    // does not know.
    if (string_is_empty(format))
        format = ctrl_read_registry(SETTING_NAMEFORMAT);
    return format;
}

str join_first_last(const str& format, const str& first, const str& last)
{
    // Empty parts are handled before the format, so "Smith" alone never becomes "Smith, ". With
    // both empty the result is empty.
    if (string_is_empty(first))
        return last;
    if (string_is_empty(last))
        return first;
    if (equals_cstr(format, "l_space_f"))
        return last + S(" ") + first;
    if (equals_cstr(format, "f_comma_l"))
        return first + S(", ") + last;
    if (equals_cstr(format, "l_comma_f"))
        return last + S(", ") + first;
    // Also the result for an empty or unknown format: "John Smith".
    return first + S(" ") + last;
}

str quoted_display_name(const str& display)
{
    // RFC 3261 25.1: inside the quotes only '"' and '\' are escaped.
    str out = S("\"");
    for (int i = 0; i < string_length(display); i++) {
        int c = string_char_at(display, i);
        if (c == '"' || c == '\\')
            append_char(out, '\\');
        append_char(out, static_cast<char>(c));
    }
    append_char(out, '"');
    return out;
}

str account_display_name(int account)
{
    str name;
    // Only extensions have a name in two parts; their display_name column holds the last name.
    if (is_extension(account)) {
        int row = to_int(get(users, account, users_id));
        name = join_first_last(domain_name_format(account_domain(account)),
                               get(extensions, row, extensions_first_name),
                               get(extensions, row, extensions_display_name));
    } else {
        name = get_account_setting(account, S("display"));
    }
    // An account that does not exist has no name either, so it gives an empty text.
    return string_is_empty(name) ? account_name(account) : name;
}

str account_uri(int account, int)
{
    str name = account_name(account);
    // Without this an account that does not exist would give "sip:@".
    if (string_is_empty(name))
        return str();
    return S("sip:") + name + S("@") + domain_name(account_domain(account));
}

int extension_call_state(int account)
{
    // Runs on every change of the extension's list, over all its legs: one
    // row look-up per leg, its values read in place.
    static const str yes = S("true"), connected = S("connected"), onhold = S("onhold"),
                     holding = S("holding");
    int n = 0;
    for (int leg : find_rows(legs, legs_ext.name, str_from_int(account))) {
        const table_row* row = find_row_record(legs, leg);
        if (row == nullptr)
            continue;
        const str& state = row->values[legs_state.index];
        // An inbound leg counts in any state, an outbound one only once it is connected or on hold
        // at either end of the hold, so a call still being set up by the extension adds nothing.
        if (equals(row->values[legs_inbound.index], yes) || equals(state, connected) ||
            equals(state, onhold) || equals(state, holding))
            n++;
    }
    return n;
}

str account_name_addr(int account, const str& fallback)
{
    // Only the exact text "false" lets a preset through; an empty cell means that the address is
    // built from the account.
    if (!string_is_empty(fallback) && equals_cstr(get(domains, account_domain(account), domains_canon), "false"))
        return fallback;
    str uri = account_uri(account, 0);
    // Without an account there is nothing to build, so the preset is returned even where the
    // domain would replace it.
    if (string_is_empty(uri))
        return fallback;
    str text = quoted_display_name(account_display_name(account));
    append_cstr(text, " <");
    append(text, uri);
    append_cstr(text, ">");
    return text;
}

// Returns the same name-address as account_name_addr, not JSON.
str account_json(int account, const str& preset) { return account_name_addr(account, preset); }

str account_ani(int account)
{
    // An agent that dials by its group's plan presents the group's number:
    // the group it logged into last, while that still is a group of its domain.
    if (equals_cstr(get_account_setting(account, S("use_acd_dp")), "true")) {
        // The cell holds the group's account id. is_acd turns down an empty cell, a deleted
        // account and one of another type, which all leave the agent's own number.
        int group = to_int(get(users, account, users_acdani));
        if (is_acd(group) && account_domain(group) == account_domain(account))
            return get(users, group, users_ani);
    }
    return get(users, account, users_ani);
}

namespace {

// One rule of a caller-ID rule set: the number it gives, "" when it gives none.
str ani_rule_number(const str& rule, int domain, int account)
{
    // Rule words are compared with case. The "ext-" rules need an account, the "dom-" rules work
    // without one. "ext-epid" returns its cell as stored, while the others take the first plain
    // number of a list.
    if (equals_cstr(rule, "ext-ani"))
        return account > 0 ? ani_first_number(domain, account_ani(account)) : str();
    if (equals_cstr(rule, "ext-eani"))
        return account > 0 ? ani_first_number(domain, get_account_setting(account, S("eani"))) : str();
    if (equals_cstr(rule, "ext-epid"))
        return account > 0 ? get(users, account, users_epid) : str();
    if (equals_cstr(rule, "dom-ani"))
        return ani_first_number(domain, get(domains, domain, domains_ani));
    if (equals_cstr(rule, "dom-eani"))
        return ani_first_number(domain, get(domains, domain, domains_e911_ani));
    return str();
}

} // namespace

void apply_ani_rules(int domain, int account, int trunk, int, bool emergency, bool, const str&,
                     str& number, str& name)
{
    // Emergency calls read a column of their own; when that is empty the built-in emergency order
    // applies, not the trunk's regular rules.
    str rules = trunk > 0 ? get(trunks, trunk, emergency ? trunks_ani_emergency : trunks_ani_regular) : str();
    if (!string_is_empty(rules)) {
        if (log_wanted(LOG_TRUNK, 7, domain)) {
            str line;
            str_format2(line, "Using rule set \"%s\" for user %s", format_arg_string(rules),
                        format_arg_string(account_address(account)));
            log_add_message_both(LOG_TRUNK, 7, domain, line);
        }
    } else {
        rules = S(emergency ? "ext-eani dom-eani ext-epid" : "ext-ani dom-ani");
    }
    // The loop runs only while the number is empty, so a value left in it by the caller would keep
    // the first rule from being tried.
    str_clear(number);
    int n = string_length(rules);
    // With "bogus dom-ani ext-ani" the first word gives nothing, the domain's number is taken, and
    // "ext-ani" is not looked at.
    for (int at = 0; at < n && string_is_empty(number);) {
        int end = at;
        while (end < n && string_char_at(rules, end) != ' ')
            end++;
        if (end > at)
            number = ani_rule_number(substr(rules, at, end - at), domain, account);
        at = end + 1;
    }
    // Does not depend on the rule that matched: a number of the domain still goes out with the
    // account's name.
    name = account > 0 ? account_display_name(account) : str();
}

str domain_list_json(int domain, const str& type)
{
    str out = S("{\"action\":\"domain-list\",\"accounts\":[");
    bool first = true;
    for (int account : find_rows(users, users_domain.name, str_from_int(domain))) {
        const str& kind = get_ref(users, account, users_type);
        // An empty type lists every account; otherwise the type must match with its case.
        if (!string_is_empty(type) && !equals(kind, type))
            continue;
        str entry;
        // The j conversion writes each value as a quoted JSON string, so a quote in a name cannot
        // end it early.
        str_format3(entry, "{\"account\":%j,\"type\":%j,\"name\":%j}", format_arg_string(account_name(account)),
                    format_arg_string(kind), format_arg_string(account_display_name(account)));
        if (!first)
            append_char(out, ',');
        first = false;
        append(out, entry);
    }
    append_cstr(out, "],\"change\":false}");
    return out;
}
