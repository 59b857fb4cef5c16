// /rest/system/domains: the list of the domains, creation from a list of
// names, export and import of a domain's archive, and deletion. A hidden
// domain ("visible" "false") is the super administrator's only; for others
// it is a name no domain has, though its names stay taken.
#include "web/rest/rest_handlers.h"

#include <vector>

#include "config/accounts.h"
#include "config/domain_admin.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "store/domain_export.h"
#include "store/domain_import.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

bool is_hidden(int domain) { return equals_cstr(get(domains, domain, domains_visible), "false"); }

bool caller_sees(connection& c, int domain)
{
    return !is_hidden(domain) || rest_is_super_admin(c, false);
}

str domain_list(connection& c)
{
    str members;
    resultset rows = all_rows(domains);
    for (int d : rows) {
        if (!caller_sees(c, d))
            continue;
        str aliases;
        resultset names = find_rows(domain_alias, domain_alias_domain.name, str_from_int(d));
        for (int a : names) {
            if (!string_is_empty(aliases))
                append_char(aliases, ',');
            str one;
            str_format1(one, "%j", format_arg_string(get(domain_alias, a, domain_alias_name)));
            append(aliases, one);
        }
        if (!string_is_empty(members))
            append_char(members, ',');
        str member;
        str_format5(member, "\"%j\":{\"name\":%j,\"alias\":[%s],\"country\":%j,\"area\":%j}", format_arg_int(d),
                    format_arg_string(get(domains, d, domains_name)), format_arg_string(aliases),
                    format_arg_string(get(domains, d, domains_country_code)),
                    format_arg_string(get(domains, d, domains_area_code)));
        append(members, member);
    }
    str out;
    str_format1(out, "{%s}", format_arg_string(members));
    return out;
}

// The attachment's name: the segment as the client wrote it when it names
// this domain and has only name characters (a CR or LF would start a
// header line of its own), else the domain's own name.
str archive_name(const str& segment, int domain)
{
    bool plain = find_domain_exact(segment) == domain;
    for (int i = 0; plain && i < string_length(segment); i++) {
        int ch = string_char_at(segment, i);
        plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                ch == '-' || ch == '_';
    }
    str out;
    str_format1(out, "%s.tar", format_arg_string(plain ? segment : domain_name(domain)));
    return out;
}

void export_domain(connection& c, const str& name)
{
    // An unknown name is the "localhost" domain, as every lookup by name.
    int d = find_domain(name);
    if (d == 0 || !row_exists(domains, d) || !caller_sees(c, d)) {
        rest_unsupported(c);
        return;
    }
    str archive;
    domain_export_xml(d, archive);
    c.page_output.clear();
    c.page_output.push_back(archive);
    static const str tar_type = str_from_cstr("application/x-tar");
    send_file_response(c, tar_type, archive_name(name, d));
}

void create_domain(connection& c, const str& body)
{
    json_value v;
    if (!rest_json_body(c, body, v))
        return;
    if (v.kind != JSON_ARRAY) {
        rest_unsupported(c);
        return;
    }
    std::vector<str> names;
    for (uint32_t i = 0; i < json_array_size(v); i++) {
        const json_value& e = json_array_at(v, i);
        if (e.kind == JSON_STRING)
            names.push_back(json_string(e));
    }
    str answer;
    str_format1(answer, "%j", format_arg_string(check_new_domain_name(names)));
    send_rest_json(c, answer);
}

void import_domain(connection& c, const str& name, const str& body)
{
    int d = find_domain_exact(name);
    if (d == 0 || !row_exists(domains, d) || !caller_sees(c, d)) {
        rest_unsupported(c);
        return;
    }
    domain_import_xml(d, body);
    send_rest_json(c, str_from_cstr("true"));
}

void delete_domains(connection& c, const str& list)
{
    for (const str& part : split(list, ',')) {
        int d = find_domain_exact(part);
        if (d == 0 || !row_exists(domains, d) || !caller_sees(c, d))
            continue;
        delete_domain(d);
    }
    send_rest_json(c, str_from_cstr("true"));
}

} // namespace

void rest_system_domains(connection& c, const str& method, const str& body, const str& item)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    bool named = !string_is_empty(item);
    if (equals_cstr(method, "GET") && !named)
        send_rest_json(c, domain_list(c));
    else if (equals_cstr(method, "GET"))
        export_domain(c, item);
    else if (equals_cstr(method, "POST"))
        create_domain(c, body);
    else if (equals_cstr(method, "PUT"))
        import_domain(c, item, body);
    else if (equals_cstr(method, "DELETE"))
        delete_domains(c, item);
    else
        rest_unsupported(c);
}
