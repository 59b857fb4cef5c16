/*
 * Keeps the dial plans read from an XML text and answers with the dial string for a plan and
 * vendor. load_dialplans fills the map `plans` and the default plan's name, which the lookups then
 * read; dialplans_clear empties both. get_dialplan also puts the domain's prefix into the text it
 * returns, while the stored text stays as loaded.
 */
#include "calls/trunks/phone_dial_plans.h"

#include <map>
#include "calls/presence/presence_hooks.h"
#include "core/format.h"
#include "formats/xml.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

struct vendor_entry {
    str pattern; // as written; compared lower-cased
    str text;    // entities decoded
};

// `style` is "nanpa", "row", "aus" or empty. Vendors keep the order of the XML, and the first
// matching one is used.
struct phone_plan {
    str style;
    std::vector<vendor_entry> vendors;
};

// The key is the lower-cased plan name. The map is ordered, so dialplan_list_json lists the plans
// sorted by key.
std::map<str, phone_plan> plans;
str default_plan; // as written, not lower-cased

// {prefix} and {prefix/default}; every other brace group stays.
str substitute_prefix(const str& text, const str& prefix)
{
    static const str blanks = str_from_cstr(" \t\r\n");
    str out;
    int n = string_length(text);
    int i = 0;
    while (i < n) {
        int c = string_char_at(text, i);
        if (c == '{') {
            int close = i + 1;
            // The search also stops at a second "{", so in "{a{prefix}" the first brace is copied
            // as text and the inner group is still replaced.
            while (close < n && string_char_at(text, close) != '}' &&
                   string_char_at(text, close) != '{')
                close++;
            if (close < n && string_char_at(text, close) == '}') {
                str inside = substr(text, i + 1, close - i - 1);
                int slash = find_char(inside, '/');
                str name = trim(slash < 0 ? inside : str_left(inside, slash), blanks);
                if (equals_cstr(name, "prefix")) {
                    // With an empty prefix "{prefix/9}" gives "9" and "{prefix}" gives nothing;
                    // with prefix "0" both give "0". The default is taken as written, blanks
                    // included.
                    if (!string_is_empty(prefix) || slash < 0)
                        append(out, prefix);
                    else
                        append(out, substr_from(inside, slash + 1));
                    // Goes on behind the "}", so inserted text is not searched for braces again.
                    i = close + 1;
                    continue;
                }
            }
        }
        append_char(out, (uint8_t)c);
        i++;
    }
    return out;
}

} // namespace

void load_dialplans(const str& text)
{
    xml_node root;
    xml_parse(root, text, XML_DOCUMENT);
    if (!equals_cstr(root.name, "dialplans"))
        return;
    default_plan = xml_attribute(root, str_from_cstr("default"));
    for (const xml_node& child : xml_children(root)) {
        if (!equals_cstr(child.name, "plan"))
            continue;
        str name = to_lower(xml_attribute(child, str_from_cstr("name")));
        if (string_is_empty(name))
            continue;
        phone_plan& plan = plans[name];
        // A plan name that is loaded again gets its vendor list replaced, not extended. Plans that
        // the new text does not name stay.
        plan.vendors.clear();
        str style = to_lower(xml_attribute(child, str_from_cstr("style")));
        // Other style names are not stored, so a new plan with one of them has an empty style.
        if (equals_cstr(style, "nanpa") || equals_cstr(style, "row") || equals_cstr(style, "aus"))
            plan.style = style;
        for (const xml_node& v : xml_children(child)) {
            if (!equals_cstr(v.name, "vendor"))
                continue;
            plan.vendors.push_back(
                vendor_entry{ xml_attribute(v, str_from_cstr("pattern")), xml_text_unescaped(v) });
        }
    }
}

str get_dialplan(int domain, const str& plan_name, const str& vendor)
{
    auto it = plans.find(plan_name);
    // The default plan steps in when the plan is unknown, not when a known plan lacks the vendor;
    // that case ends in the log line and an empty result.
    if (it == plans.end())
        it = plans.find(default_plan);
    if (it == plans.end())
        return str();
    str wanted = to_lower(vendor);
    for (const vendor_entry& e : it->second.vendors) {
        if (!equals(to_lower(e.pattern), wanted))
            continue;
        if (log_enabled(LOG_GENERAL, 8)) {
            str line;
            str_format3(line, "get_dialplan: Vendor %s, plan name %s, string %s",
                        format_arg_string(wanted), format_arg_string(plan_name),
                        format_arg_string(e.text));
            log_add_message_global(LOG_GENERAL, 8, domain, line, empty_str);
        }
        // Stays empty for domain 0 or a missing row, and "{prefix/...}" then takes its default.
        str prefix;
        if (domain > 0 && row_exists(domains, domain))
            prefix = get(domains, domain, domains_mb_prefix);
        return substitute_prefix(e.text, prefix);
    }
    if (log_enabled(LOG_PROV, 7)) {
        str line;
        str_format1(line, "Could not find a dial plan for vendor %s", format_arg_string(wanted));
        log_add_message_global(LOG_PROV, 7, domain, line, empty_str);
    }
    return str();
}

void dialplan_list_json(std::vector<str>& out, const str& language)
{
    static const str section = str_from_cstr("dialplans.xml");
    for (const auto& [name, plan] : plans) {
        str shown;
        if (presence_hooks.lookup_translation != nullptr)
            shown = presence_hooks.lookup_translation(section, name, language);
        // Without a hook or a translation the plan's key serves as its name.
        if (string_is_empty(shown))
            shown = name;
        str item;
        str_format2(item, "{\"id\":%j,\"name\":%j}", format_arg_string(name),
                    format_arg_string(shown));
        out.push_back(item);
    }
}

str dialplan_style(const str& plan_name)
{
    auto it = plans.find(plan_name);
    // An unknown name gives an empty style; the default plan is not consulted here, unlike in
    // get_dialplan.
    return it == plans.end() ? str() : it->second.style;
}

void dialplans_clear()
{
    plans.clear();
    str_clear(default_plan);
}
