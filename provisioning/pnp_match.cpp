// Provisioning file matching and the filter before expansion (see
// pnp_match.h).
#include "provisioning/pnp_match.h"

#include "config/accounts.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/str_literal.h"
#include "provisioning/file_delivery.h"
#include "provisioning/plug_and_play.h"
#include "runtime/log.h"

// Finds the declaration in pnp_model_files that fits the end of a requested path, and lets a
// template be expanded only under a declared file name. pnp_http_request tries the list of the
// host's domain and then the system list, number 0, while pnp_match_file looks at exactly the one
// list it is given. pnp_filter_file logs the request and then hands the text to
// pnp_expand_template. The log lines go through prov_line.
const str tftp_file_not_found = S("File Not Found");
const str tftp_write_not_allowed = S("Write Not Allowed");
const str tftp_user_unknown = S("User Does Not Exist");

namespace {

// The global log and the domain's log have separate level checks, so a line can reach either one,
// both or neither. Domain 0 is the system and has the global log only.
void prov_line(int level, int domain, const str& line, const str& attachment)
{
    if (log_enabled(LOG_PROV, level))
        log_add_message_global(LOG_PROV, level, domain, line, attachment);
    if (domain > 0 && log_enabled_domain(LOG_PROV, level, domain))
        log_add_message_domain(LOG_PROV, level, domain, line, attachment);
}

// Line breaks written as \n and \r, so one parameter stays one line.
str one_line(const str& value)
{
    str out;
    for (int i = 0; i < string_length(value); i++) {
        int ch = string_char_at(value, i);
        if (ch == '\n')
            append_cstr(out, "\\n");
        else if (ch == '\r')
            append_cstr(out, "\\r");
        else
            append_char(out, static_cast<uint8_t>(ch));
    }
    return out;
}

// The request parameters as "name: value" lines. Credentials never reach
// the log: the Authorization value and the file's URI password parameter
// are starred, and the request header keeps no credential either.
str parameter_lines(const pnp_request_parameters& parameters, const str& uri_password)
{
    // uri_password is the name of a request parameter, not the secret itself. The empty check
    // keeps a parameter with an empty name from being taken for the password when the file
    // declares none.
    auto named = string_is_empty(uri_password) ? parameters.end() : parameters.find(uri_password);
    str password = named != parameters.end() ? named->second : str();
    str out;
    for (const auto& p : parameters) {
        str value;
        // The "ip" parameter holds raw address bytes, so it needs formatting: 7f 00 00 01 becomes
        // 127.0.0.1.
        if (equals_cstr(p.first, "ip"))
            value = format_ip_address(p.second, true);
        else if (equals_cstr(p.first, "authorization") || (named != parameters.end() && equals(p.first, uri_password)))
            value = S("***");
        else if (equals_cstr(p.first, "header"))
            value = one_line(pnp_mask_header(p.second, password));
        else
            value = one_line(p.second);
        // The separator goes before each line but the first, so the attachment has no trailing
        // line break.
        if (!string_is_empty(out))
            append(out, crlf_str);
        str line;
        str_format2(line, "%s: %s", format_arg_string(p.first), format_arg_string(value));
        append(out, line);
    }
    return out;
}

} // namespace

bool pnp_http_request(const str& host, const str& path, const str& user_agent, str& file)
{
    int domain = find_domain(host);
    if (domain != 0 && pnp_match_file(domain, path, user_agent, file))
        return true;
    // Reached both when the host names no domain and when the domain's own list has no match.
    prov_line(7, domain, S("Provisioning without domain context"), str());
    return pnp_match_file(0, path, user_agent, file);
}

bool pnp_match_file(int domain, const str& path, const str& user_agent, str& file)
{
    auto it = pnp_model_files.find(domain);
    if (it == pnp_model_files.end())
        return false;
    // Asked once up front, as the loops below run per pattern; the tails are collected only when
    // someone will see them.
    bool logging = log_wanted(LOG_PROV, 9, domain);
    // Tail -> the patterns tried on it, for the line when nothing matched.
    std::map<str, str> tried;
    str capture;
    for (const auto& item : it->second) {
        for (const auto& pattern : item.second.patterns) {
            // The tail depends on the pattern's number of segments: for /x/modelA/1f.cfg, the
            // pattern model?/##.cfg is tried on modelA/1f.cfg, a pattern without a slash on
            // 1f.cfg.
            str tail = pnp_path_tail(path, pattern.first);
            if (logging) {
                str& patterns = tried[tail];
                if (!string_is_empty(patterns))
                    append_char(patterns, ' ');
                append(patterns, pattern.first);
            }
            // A user-agent miss only moves on to the next pattern, so a later declaration can
            // still match the same path.
            if (!pnp_pattern_match(tail, pattern.first, capture) || !pnp_user_agent_passes(item.second, user_agent))
                continue;
            if (logging) {
                str line;
                str_format2(line, "Match %s %s", format_arg_string(tail), format_arg_string(pattern.first));
                prov_line(9, domain, line, str());
            }
            // Written on a match only; a miss leaves the caller's value as it was.
            file = tail;
            return true;
        }
    }
    // Empty unless logging was on. There is one line per distinct tail, with the patterns tried on
    // it as the attachment.
    for (const auto& t : tried) {
        str line;
        str_format1(line, "Tried to match %s", format_arg_string(t.first));
        prov_line(9, domain, line, t.second);
    }
    return false;
}

str pnp_filter_file(int domain, const str& text, const str& file_name, const str& encoding,
                    const std::vector<int>& accounts, pnp_request_parameters& parameters, int loop_index,
                    pnp_secret_ranges& secrets)
{
    const pnp_file_list* list = pnp_files_for_domain(domain);
    if (list == nullptr)
        return str();
    // The entry proves that the file is declared and names the password parameter to star in the
    // log; the expansion itself gets only the file name.
    auto entry = list->find(file_name);
    if (entry == list->end())
        return str();
    if (log_wanted(LOG_PROV, 9, domain)) {
        str line;
        str_format1(line, "Filter configuration file %s", format_arg_string(file_name));
        prov_line(9, domain, line, parameter_lines(parameters, entry->second.uri_password));
    }
    return pnp_expand_template(domain, text, file_name, encoding, accounts, parameters, loop_index, secrets);
}
