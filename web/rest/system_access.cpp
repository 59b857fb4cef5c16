// /rest/system/access: the IP access lists seen and edited by the system
// administrator. Manual prefixes are rows of "accesslist" filed in the
// running lists at once; automatic entries live only in the lists.
#include "web/rest/rest_handlers.h"

#include <arpa/inet.h>

#include <string>

#include "core/ip_address.h"
#include "core/records.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/access_list.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

// The raw 4 or 16 bytes of an IPv4 or IPv6 text (brackets allowed); empty
// for anything else. The general parser turns a name into 0.0.0.0, which
// here would file a prefix nobody asked for.
str strict_address(const str& text)
{
    if (string_is_empty(text))
        return str();
    std::string t(str_peek(text), static_cast<size_t>(string_length(text)));
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']')
        t = t.substr(1, t.size() - 2);
    unsigned char bytes[16];
    if (inet_pton(AF_INET, t.c_str(), bytes) == 1)
        return str_from_bytes(reinterpret_cast<const char*>(bytes), 4);
    if (inet_pton(AF_INET6, t.c_str(), bytes) == 1)
        return str_from_bytes(reinterpret_cast<const char*>(bytes), 16);
    return str();
}

// A prefix length written as decimal digits; -1 for anything else. A JSON
// number or an empty text must never become length 0, which would cover
// every address of the family, loopback included.
int prefix_length(const json_value& body)
{
    static const str name = S("netmask");
    if (!json_has_string(body, name))
        return -1;
    str text = json_get_string(body, name);
    int n = string_length(text);
    if (n < 1 || n > 3)
        return -1;
    for (int i = 0; i < n; i++)
        if (string_char_at(text, i) < '0' || string_char_at(text, i) > '9')
            return -1;
    return to_int(text);
}

void store_entry(const str& body)
{
    json_value v;
    json_parse(v, body);
    str raw = strict_address(json_get_string(v, S("ip")));
    int length = prefix_length(v);
    bool valid = (string_length(raw) == 4 && length >= 0 && length <= 32) ||
                 (string_length(raw) == 16 && length >= 0 && length <= 128);
    if (!valid)
        return;
    bool allowed = equals_cstr(json_get_string(v, S("type")), "true");
    str address = format_ip_address(raw, true);
    str mask = str_from_int(length);
    int row = find_row2(accesslist, accesslist_adr.name, address, accesslist_mask.name, mask);
    if (row == 0) {
        row = create_row(accesslist, false);
        set(accesslist, row, accesslist_adr, address, false, false);
        set(accesslist, row, accesslist_mask, mask, false, false);
    }
    socket_address a;
    a.address = raw;
    acl_set_manual_entry(a, length, allowed, row);
    set(accesslist, row, accesslist_comment, json_get_string(v, S("comment")), false, false);
    set(accesslist, row, accesslist_type, allowed ? S("true") : S("false"), true, false);
}

void remove_manual(const str& id_text)
{
    int row = to_int(id_text);
    if (row <= 0 || !row_exists(accesslist, row))
        return;
    str text = get(accesslist, row, accesslist_adr);
    socket_address a;
    a.address = parse_ip_address(address_host_part(text));
    a.port = to_int(address_port_part(text));
    acl_remove_entry(a, to_int(get(accesslist, row, accesslist_mask)), ACL_TRANSPORT_MANUAL);
    delete_row(accesslist, row);
}

void remove_automatic(const str& address, const str& port, const str& mask, const str& type)
{
    static const struct {
        const char* name;
        int transport;
    } transports[] = {
        { "udp", ACL_TRANSPORT_UDP },
        { "tcp", ACL_TRANSPORT_TCP },
        { "http", ACL_TRANSPORT_HTTP },
    };
    for (const auto& t : transports) {
        if (!equals_cstr(type, t.name))
            continue;
        socket_address a;
        a.address = parse_ip_address(address);
        a.port = to_int(port);
        acl_remove_entry(a, to_int(mask), t.transport);
    }
}

} // namespace

void rest_system_access(connection& c, const str& method, const str& body, const str& query)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        str type;
        query_args1(query, S("type"), type);
        send_rest_json(c, equals_cstr(type, "ipadr") ? acl_lists_json() : acl_entries_json());
    } else if (equals_cstr(method, "DELETE")) {
        str id, address, port, mask, type;
        query_args5(query, S("id"), id, S("adr"), address, S("port"), port, S("mask"), mask, S("type"), type);
        if (!string_is_empty(id))
            remove_manual(id);
        else
            remove_automatic(address, port, mask, type);
        send_rest_json(c, S("true"));
    } else if (equals_cstr(method, "POST") || equals_cstr(method, "PUT")) {
        store_entry(body);
        send_rest_json(c, S("true"));
    } else {
        rest_unsupported(c, S("REST: Unsupported call"));
    }
}
