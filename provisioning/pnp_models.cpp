// The plug-and-play model list loader (see pnp_models.h).
#include "provisioning/pnp_models.h"

#include <set>

#include "config/settings.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/xml.h"
#include "provisioning/pnp_records.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Each loaded list's "prefix-user-agent" entries by domain id; the shared
// set is their union.
std::map<int, std::set<str>> prefixes_by_domain;
// The names included during the reload in progress, so a list that
// includes itself (directly or round a circle) is read once.
std::set<str> includes_this_reload;

// Only text is lowered, so word must be given in lower case or it can never match.
bool lower_is(const str& text, const char* word) { return equals_cstr(to_lower(text), word); }

// Reads the setting on each call, so a changed name counts at once in is_pnp_template_file,
// without a reload.
str description_name()
{
    str name = ctrl_read_registry(SETTING_PNP_DESCRIPTION);
    return string_is_empty(name) ? S("pnp.xml") : name;
}

void prov_line(int level, int domain, const str& line)
{
    if (log_wanted(LOG_PROV, level, domain))
        log_add_message_both(LOG_PROV, level, domain, line);
}

// Builds the union anew instead of removing one list's entries, because two lists may share a
// prefix: if domain 3 drops "deskphone" while the system list still has it, it must stay.
void rebuild_prefixes()
{
    pnp_user_agent_prefixes.clear();
    for (const auto& item : prefixes_by_domain)
        pnp_user_agent_prefixes.insert(item.second.begin(), item.second.end());
}

void read_protocols(pnp_file_entry& e, const str& text)
{
    // A protocol element replaces the whole set instead of adding to it: "http, https" turns TFTP
    // off, and a text naming none of the three turns all of them off.
    e.allow_tftp = e.allow_http = e.allow_https = false;
    for (const str& item : split(text, ',')) {
        str p = to_lower(trim(item, blank_chars));
        e.allow_tftp = e.allow_tftp || equals_cstr(p, "tftp");
        e.allow_http = e.allow_http || equals_cstr(p, "http");
        e.allow_https = e.allow_https || equals_cstr(p, "https");
    }
}

// Claims the domain's rows of the parameter from the stale set and, for
// a system parameter seen for the first time, creates its system row.
void declare_parameter(int domain, const str& domain_text, const xml_node& element, const str& vendor,
                       resultset& stale_rows)
{
    str name = xml_attribute(element, S("name"));
    if (string_is_empty(name))
        return;
    pnp_parameter_decl d;
    d.textarea = equals_cstr(to_lower(xml_attribute(element, S("textarea"))), "true");
    d.vendor = vendor;
    // A repeated value or display element overwrites the earlier one, so the last counts.
    for (const xml_node& part : xml_children(element)) {
        if (lower_is(part.name, "value"))
            d.default_value = xml_text_unescaped(part);
        else if (lower_is(part.name, "display"))
            d.display = xml_text_unescaped(part);
    }
    // Domain lists do not reach this table; their declarations only claim rows. A later
    // declaration of the same name, also one from an include, replaces the earlier.
    if (domain == 0)
        pnp_parameter_decls[name] = d;
    // Rows taken out of stale_rows escape the deletion at the end of the reload, which is how an
    // administrator's value survives it.
    resultset rows = find_rows2(pnp_parms, pnp_parms_name.name, name, pnp_parms_domain.name, domain_text);
    for (int row : rows)
        resultset_erase(stale_rows, row);
    // A row is made only for a system parameter that has a display text and no row yet, so
    // existing values are not reset to the default.
    if (!resultset_empty(rows) || domain != 0 || string_is_empty(d.display))
        return;
    if (string_is_empty(vendor)) {
        if (log_enabled(LOG_GENERAL, 2)) {
            str line;
            str_format1(line, "No vendor specified for parameter %s", format_arg_string(name));
            log_add_message_global(LOG_GENERAL, 2, 0, line, str());
        }
        return;
    }
    // The domain column stays unset, which marks a system row and lets the next load find it under
    // the empty domain text. The row is not in stale_rows either, as that set was gathered before.
    int row = create_row(pnp_parms, false);
    if (row == 0)
        return;
    set(pnp_parms, row, pnp_parms_name, name, false, false);
    set(pnp_parms, row, pnp_parms_value, d.default_value, true, true);
}

// Reads the children in document order, and the order matters: macpos changes only the patterns
// before it, and a parameter takes the vendor read so far.
pnp_file_entry read_file_element(int domain, const str& domain_text, const xml_node& file, resultset& stale_rows)
{
    pnp_file_entry e;
    pnp_file_entry_init(e);
    e.name = xml_attribute(file, S("name"));
    e.encoding = xml_attribute(file, S("encoding"));
    e.category = xml_attribute(file, S("category"));
    e.resolution = xml_attribute(file, S("resolution"));
    for (const xml_node& child : xml_children(file)) {
        str name = to_lower(child.name);
        if (equals_cstr(name, "parameter")) {
            // A parameter placed ahead of the vendor element is declared with an empty vendor, and
            // a new system parameter then gets no row.
            declare_parameter(domain, domain_text, child, e.vendor, stale_rows);
            continue;
        }
        str text = xml_text_unescaped(child);
        if (equals_cstr(name, "pattern")) {
            // A pattern without the attribute gets -1, for no stated position; mac="4" stores 4.
            str position = xml_attribute(child, S("mac"));
            if (!string_is_empty(text))
                e.patterns[text] = string_is_empty(position) ? -1 : to_int(position);
        } else if (equals_cstr(name, "macpos")) {
            // Overwrites positions given by a mac attribute too: patterns at 4 and -1 both become
            // 0 after a macpos of 0.
            for (auto& p : e.patterns)
                p.second = to_int(text);
        } else if (equals_cstr(name, "vendor")) {
            e.vendor = text;
        } else if (equals_cstr(name, "authenticate")) {
            // Any text other than "digest" clears the flag, so the last authenticate element
            // decides.
            e.digest = lower_is(text, "digest");
        } else if (equals_cstr(name, "user-agent")) {
            e.user_agent = text;
        } else if (equals_cstr(name, "uamac")) {
            e.uamac = to_int(text);
        } else if (equals_cstr(name, "uri-username")) {
            e.uri_username = text;
        } else if (equals_cstr(name, "uri-password")) {
            e.uri_password = text;
        } else if (equals_cstr(name, "log")) {
            e.log = lower_is(text, "true");
        } else if (equals_cstr(name, "anonymous")) {
            e.anonymous = lower_is(text, "true");
        } else if (equals_cstr(name, "protocol")) {
            read_protocols(e, text);
        }
    }
    return e;
}

// Calls pnp_load_models, which calls back here for nested includes; includes_this_reload is what
// ends that recursion.
void load_include(int domain, const str& name, resultset& stale_rows)
{
    if (string_is_empty(name))
        return;
    // The name reaches the file layer: nothing outside its folders.
    if (!is_safe_file_name(name)) {
        str line;
        str_format1(line, "Model list include %s is not a plain file name, ignored", format_arg_string(name));
        prov_line(2, domain, line);
        return;
    }
    // Recorded before the file is looked up, so a file that is absent now still counts as part of
    // the model list in is_pnp_template_file.
    pnp_include_files.insert(name);
    // The name goes in before the file is read: with a.xml including b.xml and b.xml including
    // a.xml, the second a.xml is refused here.
    if (!includes_this_reload.insert(name).second) {
        str line;
        str_format1(line, "Model list include %s was read already in this load, ignored", format_arg_string(name));
        prov_line(2, domain, line);
        return;
    }
    str text = domain != 0 ? find_file_plain(name, domain) : find_system_file(name);
    // Passing false makes the included text add to what is loaded so far, and the shared
    // stale_rows lets its parameters claim rows as well.
    if (!string_is_empty(text))
        pnp_load_models(domain, text, false, stale_rows);
}

} // namespace

void pnp_load_models(int domain, const str& text, bool clear, resultset& stale_rows)
{
    xml_node root;
    xml_parse(root, text, XML_DOCUMENT);
    // Checked before anything is cleared, so a broken or empty text keeps the old declarations.
    // The root name must match in exact case, unlike the element names below.
    if (!equals_cstr(root.name, "plug-and-play"))
        return;
    // System rows carry an empty domain column, not "0".
    str domain_text = domain != 0 ? str_from_int(domain) : str();
    pnp_file_list& list = pnp_model_files[domain];
    if (clear) {
        prefixes_by_domain.erase(domain);
        list.clear();
        // Starts with all parameter rows of the domain; each declaration then takes its own out.
        stale_rows = find_rows(pnp_parms, pnp_parms_domain.name, domain_text);
        if (domain == 0)
            pnp_parameter_decls.clear();
    }
    for (const xml_node& child : xml_children(root)) {
        str name = to_lower(child.name);
        if (equals_cstr(name, "file")) {
            pnp_file_entry e = read_file_element(domain, domain_text, child, stale_rows);
            str key = e.name;
            // A second declaration of the same name is kept beside the first, in load order, and
            // pnp_match_file tries them in that order.
            list.emplace(key, e);
        } else if (equals_cstr(name, "prefix-user-agent")) {
            // Lowered before insertion, so spellings that differ only in case become one prefix.
            str prefix = to_lower(xml_text_unescaped(child));
            if (!string_is_empty(prefix))
                prefixes_by_domain[domain].insert(prefix);
        } else if (equals_cstr(name, "mwi-notify")) {
            str pattern = xml_text_unescaped(child);
            if (!string_is_empty(pattern))
                pnp_mwi_notify_patterns[domain].insert(pattern);
        } else if (equals_cstr(name, "include")) {
            load_include(domain, trim(xml_text(child), blank_chars), stale_rows);
        }
    }
    rebuild_prefixes();
    // Only the outer call deletes. If an include did so, rows of parameters declared further down
    // in the outer list would be lost.
    if (clear) {
        // What is left are settings of parameters the list no longer declares.
        delete_row_list(pnp_parms, stale_rows);
        resultset_clear(stale_rows);
    }
}

void reload_pnp_models(int domain, const str& text)
{
    // Names read by an earlier reload, such as that of the system list, must not block the same
    // includes now.
    includes_this_reload.clear();
    // The list itself counts as read: an include of its own name stops.
    includes_this_reload.insert(description_name());
    resultset stale_rows;
    pnp_load_models(domain, text, true, stale_rows);
    includes_this_reload.clear();
}

bool is_pnp_template_file(const str& name)
{
    // A reload does not empty pnp_include_files, so a name once included still gives true after
    // the include is gone from the list.
    return equals(name, description_name()) || pnp_include_files.count(name) != 0;
}

void load_pnp_model_lists()
{
    str name = description_name();
    // A missing system list arrives as empty text, which fails the root check and changes nothing.
    reload_pnp_models(0, find_system_file(name));
    resultset rows = find_rows(webpages, webpages_name.name, name);
    for (int row : rows) {
        int domain = to_int(get(webpages, row, webpages_domain));
        // The system copy was loaded above, so rows without a positive domain are passed over, as
        // are rows that belong to a user.
        if (domain > 0 && string_is_empty(get(webpages, row, webpages_user)))
            reload_pnp_models(domain, get(webpages, row, webpages_content));
    }
}
