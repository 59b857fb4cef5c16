// Stand-ins for phone provisioning until it is built; each keeps its
// callers working with the least behaviour.
#include "provisioning/pending.h"
#include "core/str.h"

// --- the model list and the template engine: the least the plug-and-play
// files need until their own issue builds them ---
#include <vector>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/brace_variables.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/regex.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/xml.h"
#include "provisioning/buttons/key_renderers.h"
#include "provisioning/plug_and_play.h"
#include "provisioning/pnp_records.h"
#include "provisioning/template_conditions.h"
#include "provisioning/template_values.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

bool lower_is(const str& text, const char* word) { return equals_cstr(to_lower(text), word); }

pnp_file_entry read_file_element(const xml_node& file)
{
    pnp_file_entry e;
    pnp_file_entry_init(e);
    e.name = xml_attribute(file, S("name"));
    e.encoding = xml_attribute(file, S("encoding"));
    e.category = xml_attribute(file, S("category"));
    e.resolution = xml_attribute(file, S("resolution"));
    for (const xml_node& child : xml_children(file)) {
        str name = to_lower(child.name);
        str text = xml_text_unescaped(child);
        if (equals_cstr(name, "pattern")) {
            str position = xml_attribute(child, S("mac"));
            if (!string_is_empty(text))
                e.patterns[text] = string_is_empty(position) ? -1 : to_int(position);
        } else if (equals_cstr(name, "macpos")) {
            for (auto& p : e.patterns)
                p.second = to_int(text);
        } else if (equals_cstr(name, "vendor")) {
            e.vendor = text;
        } else if (equals_cstr(name, "authenticate")) {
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
            e.allow_tftp = e.allow_http = e.allow_https = false;
            for (const str& item : split(text, ',')) {
                str p = to_lower(trim(item, blank_chars));
                e.allow_tftp = e.allow_tftp || equals_cstr(p, "tftp");
                e.allow_http = e.allow_http || equals_cstr(p, "http");
                e.allow_https = e.allow_https || equals_cstr(p, "https");
            }
        } else if (equals_cstr(name, "parameter")) {
            str parameter_name = xml_attribute(child, S("name"));
            if (string_is_empty(parameter_name))
                continue;
            pnp_parameter_decl d;
            d.textarea = lower_is(xml_attribute(child, S("textarea")), "true");
            d.vendor = e.vendor;
            for (const xml_node& part : xml_children(child)) {
                if (lower_is(part.name, "value"))
                    d.default_value = xml_text_unescaped(part);
                else if (lower_is(part.name, "display"))
                    d.display = xml_text_unescaped(part);
            }
            // Only the system list declares parameters.
            pnp_parameter_decls[parameter_name] = d;
        }
    }
    return e;
}

str description_name()
{
    str name = ctrl_read_registry(SETTING_PNP_DESCRIPTION);
    return string_is_empty(name) ? S("pnp.xml") : name;
}

} // namespace

void pnp_load_models(int domain, const str& text, bool clear)
{
    xml_node root;
    xml_parse(root, text, XML_DOCUMENT);
    if (!equals_cstr(root.name, "plug-and-play"))
        return;
    pnp_file_list& list = pnp_model_files[domain];
    if (clear) {
        list.clear();
        if (domain == 0)
            pnp_parameter_decls.clear();
    }
    std::map<str, pnp_parameter_decl> saved = pnp_parameter_decls;
    if (clear)
        pnp_mwi_patterns.erase(domain);
    for (const xml_node& child : xml_children(root)) {
        if (lower_is(child.name, "prefix-user-agent")) {
            str prefix = xml_text_unescaped(child);
            if (!string_is_empty(prefix))
                pnp_user_agent_prefixes.insert(prefix);
            continue;
        }
        if (lower_is(child.name, "mwi-notify")) {
            str pattern = xml_text_unescaped(child);
            if (!string_is_empty(pattern))
                pnp_mwi_patterns[domain].insert(pattern);
            continue;
        }
        if (!lower_is(child.name, "file"))
            continue;
        pnp_file_entry e = read_file_element(child);
        list.emplace(e.name, e);
    }
    if (domain != 0)
        pnp_parameter_decls = saved;
}

void reload_pnp_models(int domain, const str& text) { pnp_load_models(domain, text, true); }

void load_pnp_model_lists()
{
    str name = description_name();
    reload_pnp_models(0, find_file_plain(name, 0));
    for (int row : find_rows(webpages, webpages_name.name, name)) {
        int domain = to_int(get(webpages, row, webpages_domain));
        if (domain > 0 && string_is_empty(get(webpages, row, webpages_user)))
            reload_pnp_models(domain, get(webpages, row, webpages_content));
    }
}

bool pnp_http_request(const str& host, const str& path, const str& user_agent, str& file)
{
    const pnp_file_list* list = pnp_files_for_domain(find_domain(host));
    if (list == nullptr)
        return false;
    for (const auto& item : *list) {
        for (const auto& pattern : item.second.patterns) {
            str tail = pnp_path_tail(path, pattern.first);
            str capture;
            if (pnp_pattern_match(tail, pattern.first, capture) &&
                (string_is_empty(item.second.user_agent) ||
                 !string_is_empty(regex_match(user_agent, item.second.user_agent, true)))) {
                file = tail;
                return true;
            }
        }
    }
    return false;
}

namespace {

// The parameters as one "name: value" line each, credentials starred.
str filter_log_text(const pnp_request_parameters& parameters, const str& uri_password)
{
    str out;
    for (const auto& p : parameters) {
        str value = p.second;
        if (equals_cstr(p.first, "ip"))
            value = format_ip_address(value, true);
        else if (equals_cstr(p.first, "authorization") || (!string_is_empty(uri_password) && equals(p.first, uri_password)))
            value = str_fill_byte('*', string_length(value));
        else if (equals_cstr(p.first, "header") || equals_cstr(p.first, "body"))
            continue;
        str line;
        str_format2(line, "%s: %s\r\n", format_arg_string(p.first), format_arg_string(value));
        append(out, line);
    }
    return out;
}

str secret_value(const str& key, int account, const pnp_request_parameters& parameters)
{
    if (equals_cstr(key, "password") || equals_cstr(key, "sip-pass"))
        return get_account_setting(account, S("password"));
    if (equals_cstr(key, "web-pass"))
        return get_account_setting(account, S("web_pass"));
    if (equals_cstr(key, "pin"))
        return get_account_setting(account, S("mb_pin"));
    auto mac = parameters.find(S("mac"));
    int device = mac == parameters.end() ? 0 : find_row(macs, macs_adr.name, to_upper(mac->second));
    return device == 0 ? str() : get(macs, device, macs_pass);
}

} // namespace

str pnp_expand_template(int domain, const str& text, const str& file_name, const str& encoding,
                        const std::vector<int>& accounts, pnp_request_parameters& parameters, int,
                        pnp_secret_ranges& secrets)
{
    int account = accounts.empty() ? 0 : accounts[0];
    int account_domain_id = account != 0 ? account_domain(account) : 0;
    if (log_wanted(LOG_PROV, 9, domain)) {
        str uri_password;
        const pnp_file_list* list = pnp_files_for_domain(domain);
        auto entry = list == nullptr ? pnp_file_list::const_iterator() : list->find(file_name);
        if (list != nullptr && entry != list->end())
            uri_password = entry->second.uri_password;
        str line;
        str_format1(line, "Filter configuration file %s", format_arg_string(file_name));
        log_add_message_global(LOG_PROV, 9, domain, line, filter_log_text(parameters, uri_password));
    }
    std::vector<int> stack;
    str out;
    str rendered;
    std::map<int, int> rendered_secrets;
    // Placeholders are found by position: the text is walked once.
    const char* p = str_peek(text);
    int n = string_length(text);
    int position = 0;
    for (;;) {
        int open = -1, close = -1;
        for (int i = position; i < n; i++) {
            if (p[i] == '{') {
                open = i;
            } else if (p[i] == '}' && open >= 0) {
                close = i;
                break;
            }
        }
        if (close < 0)
            break;
        bool active = pnp_conditions_hold(stack);
        if (active)
            append_bytes(out, p + position, open - position);
        str name = substr(text, open + 1, close - open - 1);
        position = close + 1;
        str placeholder = trim(name, blank_chars);
        std::vector<str> words;
        pnp_split_words(placeholder, words);
        str key = to_lower(pnp_word(words, 0));
        if (equals_cstr(key, "if")) {
            bool holds = pnp_eval_or(account_domain_id, account, parameters, substr_from(placeholder, 2));
            stack.push_back(holds ? 1 : 0);
            continue;
        }
        if (!stack.empty() && equals_cstr(key, "elif")) {
            int& top = stack.back();
            if (top != 0)
                top = 2;
            else if (pnp_eval_or(account_domain_id, account, parameters, substr_from(placeholder, 4)))
                top = 1;
            continue;
        }
        if (!stack.empty() && equals_cstr(key, "else")) {
            stack.back() = stack.back() == 0 ? 1 : 2;
            continue;
        }
        if (!stack.empty() && equals_cstr(key, "fi")) {
            stack.pop_back();
            continue;
        }
        if (!active)
            continue;
        if (equals_cstr(key, "open-curly")) {
            append_char(out, '{');
        } else if (equals_cstr(key, "close-curly")) {
            append_char(out, '}');
        } else if (equals_cstr(key, "password") || equals_cstr(key, "sip-pass") || equals_cstr(key, "web-pass") ||
                   equals_cstr(key, "pin") || equals_cstr(key, "mac-hash")) {
            if (account != 0)
                append(out, pnp_escape_secret(secret_value(key, account, parameters), encoding, out, secrets));
        } else if (equals_cstr(key, "lines") && account != 0) {
            int count = to_int(get_account_setting(account, S("lines")));
            count_line_keys(account, pnp_variable_value(domain, account, parameters, S("mac")), count);
            append(out, str_from_int(count));
        } else if (render_button_variable(key, account, pnp_variable_value(domain, account, parameters, S("mac")),
                                          to_upper(pnp_variable_value(domain, account, parameters, S("model"))),
                                          pnp_word(words, 1), pnp_http_url(domain, parameters, str(), false),
                                          rendered, rendered_secrets)) {
            // The renderer's secrets sit at its own offsets; the text goes in unchanged.
            for (const auto& secret : rendered_secrets)
                secrets[string_length(out) + secret.first] = secret.second;
            rendered_secrets.clear();
            append(out, rendered);
        } else if (words.size() == 1) {
            append(out, pnp_escape(pnp_variable_value(domain, account, parameters, words[0]), encoding));
        } else {
            append(out, name);
        }
    }
    if (pnp_conditions_hold(stack))
        append_bytes(out, p + position, n - position);
    return out;
}
