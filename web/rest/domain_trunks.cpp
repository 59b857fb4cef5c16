// /rest/domain/<d>/domain_trunks and /rest/domain/<d>/edit_trunk/<t>: the
// trunks a domain may use with their registration state, and the domain's
// own trunks made, changed, re-registered and deleted with their DIDs. A
// global trunk is offered to every tenant, so what makes a trunk reach
// beyond its domain is the system administrator's; its password never
// leaves.
#include "web/rest/rest_handlers.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "calls/messaging/sip_action_commands.h"
#include "calls/messaging/trunk_commands.h"
#include "calls/trunks/number_forms.h"
#include "config/trunk_admin.h"
#include "config/web_forms.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "crypto/hash.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "store/database_load.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_columns.h"
#include "store/table_search.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

void unsupported(connection& c)
{
    rest_unsupported(c, S("REST: Unsupported call for domain userlist"));
}

bool own_trunk(int trunk, int domain)
{
    return trunk > 0 && row_exists(trunks, trunk) && to_int(get(trunks, trunk, trunks_domain)) == domain;
}

// Columns that reach other tenants: a global trunk is offered to all of
// them, a trusted or interoffice one is believed without a login, and a
// capture records whatever crosses the trunk.
bool system_only_column(const str& name)
{
    static const char* const names[] = { "global", "trusted", "interoffice", "pcap" };
    for (const char* n : names)
        if (equals_cstr(name, n))
            return true;
    return false;
}

// The members a write may store, checked before anything is stored: a
// column member must be a string (another kind would erase its column).
// "domain" never moves a trunk; the system administrator's columns are
// skipped for everyone else.
bool trunk_columns(connection& c, const json_value& body, std::vector<str_pair>& out)
{
    bool system = rest_is_system_admin(c);
    const json_member* m = json_object_members(body);
    for (uint32_t i = 0; i < json_object_size(body); i++) {
        str name = json_member_name(m[i]);
        if (equals_cstr(name, "domain") || equals_cstr(name, "dids") || !column_exists(trunks, name))
            continue;
        if (m[i].value.kind != JSON_STRING) {
            send_rest_bad_request(c);
            return false;
        }
        if (system_only_column(name) && !system)
            continue;
        out.push_back({ name, json_string(m[i].value) });
    }
    return true;
}

// The DIDs of the body: a "+" number that any alias has already, or
// another name that an alias of the domain has, would route someone
// else's calls here, so the request is refused (400) with nothing stored.
bool trunk_dids(connection& c, int domain, const json_value& body, std::vector<str>& out)
{
    const json_value& list = json_get_array(body, S("dids"));
    std::set<str> seen;
    for (uint32_t i = 0; i < json_array_size(list); i++) {
        const json_value& e = json_array_at(list, i);
        if (e.kind != JSON_STRING || string_is_empty(json_string(e)))
            continue;
        str did = json_string(e);
        if (!seen.insert(did).second)
            continue;
        bool global = string_char_at(did, 0) == '+';
        bool taken = global ? find_row(user_alias, user_alias_name.name, did) != 0
                            : find_row2(user_alias, user_alias_name.name, did, user_alias_domain.name,
                                        str_from_int(domain)) != 0;
        if (taken) {
            send_rest_bad_request(c);
            return false;
        }
        out.push_back(did);
    }
    return true;
}

void add_did(int domain, int trunk, const str& did)
{
    int row = create_row(user_alias, false);
    if (row == 0)
        return;
    set(user_alias, row, user_alias_domain, str_from_int(domain), false, false);
    set(user_alias, row, user_alias_name, did, false, false);
    set(user_alias, row, user_alias_display, canonical_number(domain, did), false, false);
    set(user_alias, row, user_alias_type, S("did"), false, false);
    set(user_alias, row, user_alias_trunk, str_from_int(trunk), true, true);
}

str trunk_entry(int trunk, int domain)
{
    str status1 = get(trunks, trunk, trunks_status);
    if (equals_cstr(get(trunks, trunk, trunks_type), "wrtc")) {
        str line = substr(md5_hex(get(trunks, trunk, trunks_uuid)), 0, 8);
        status1 = str();
        str_format3(status1, "<a href=\"dom_gencode.htm?domain=%d&trunkreg=%d&line=%s\">Web Code</a>",
                    format_arg_int(domain), format_arg_int(trunk), format_arg_string(line));
    }
    str out;
    str_format14(out,
                 "{\"id\":\"%d\",\"name\":%j,\"type\":%j,\"disabled\":%j,\"account\":%j,\"proxy\":%j,"
                 "\"registrar\":%j,\"direction\":%j,\"ani\":%j,\"global\":%j,\"own\":%s,\"status1\":%j,"
                 "\"status2\":%j,\"status3\":%j}",
                 format_arg_int(trunk), format_arg_string(get(trunks, trunk, trunks_name)),
                 format_arg_string(get(trunks, trunk, trunks_type)), format_arg_string(get(trunks, trunk, trunks_dis)),
                 format_arg_string(get(trunks, trunk, trunks_reg_account)),
                 format_arg_string(get(trunks, trunk, trunks_outbound_proxy)),
                 format_arg_string(get(trunks, trunk, trunks_reg_registrar)),
                 format_arg_string(get(trunks, trunk, trunks_dir)),
                 format_arg_string(get(trunks, trunk, trunks_remote_party)),
                 format_arg_string(get(trunks, trunk, trunks_global)),
                 format_arg_cstr(to_int(get(trunks, trunk, trunks_domain)) == domain ? "true" : "false"),
                 format_arg_string(status1), format_arg_string(get(trunks, trunk, trunks_minor)),
                 format_arg_string(get(trunks, trunk, trunks_staadr)));
    return out;
}

void list_trunks(connection& c, int domain)
{
    std::set<int> ids;
    for (int t : find_rows(trunks, trunks_domain.name, str_from_int(domain)))
        ids.insert(t);
    for (int t : find_rows(trunks, trunks_global.name, S("true")))
        ids.insert(t);
    str out = str_from_cstr("[");
    for (int t : ids) {
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, trunk_entry(t, domain));
    }
    append_char(out, ']');
    send_rest_json(c, out);
}

void store_trunk(connection& c, int domain, const str& query, const str& body)
{
    json_value value;
    if (!rest_settings_body_fits(c, body) || !rest_json_body_object(c, body, value))
        return;
    std::vector<str_pair> columns;
    std::vector<str> dids;
    if (!trunk_columns(c, value, columns) || !trunk_dids(c, domain, value, dids))
        return;
    str given;
    query_args1(query, S("trunk"), given);
    int trunk = 0;
    if (!string_is_empty(given)) {
        trunk = own_trunk(to_int(given), domain) ? to_int(given) : 0;
    } else {
        trunk = create_row(trunks, false);
        if (trunk > 0) {
            set(trunks, trunk, trunks_domain, str_from_int(domain), false, false);
            str uuid;
            random_uuid(uuid, random_bytes(16));
            set(trunks, trunk, trunks_uuid, uuid, false, false);
            // The header templates a trunk gets at start, so that a new
            // trunk carries calls before the next restart.
            set_default_trunk_headers(trunk);
            ensure_default_dial_plan(domain, trunk);
        }
    }
    if (trunk <= 0) {
        send_rest_json(c, S("0"));
        return;
    }
    for (const str_pair& p : columns)
        set(trunks, trunk, p.first, p.second, false, false);
    write_row(trunks, trunk, true);
    for (const str& did : dids)
        add_did(domain, trunk, did);
    send_rest_json(c, str_from_int(trunk));
}

void delete_trunk_request(connection& c, int domain, const str& query)
{
    str given;
    query_args1(query, S("trunk"), given);
    int trunk = to_int(given);
    if (own_trunk(trunk, domain)) {
        http_session session;
        delete_trunk(session, trunk);
    }
    send_rest_json(c, S("true"));
}

struct shown_default {
    const char* column;
    const char* value;
};
const shown_default trunk_defaults[] = {
    { "global", "false" },        { "trusted", "false" },      { "redirect", "false" },
    { "rfcrtp", "false" },        { "behind_nat", "false" },   { "rtcpxr", "false" },
    { "analog", "false" },        { "prack", "true" },         { "ice", "false" },
    { "use_epid", "false" },      { "dtmf", "false" },         { "pidflo", "false" },
    { "use_uuid", "true" },       { "info_agent", "false" },   { "reregister_dns", "false" },
    { "use_history", "false" },   { "ring180", "false" },      { "t38_enabled", "true" },
    { "earlymedia", "true" },     { "failover", "never" },     { "pcap", "false" },
    { "dis", "false" },           { "interoffice", "false" },  { "ignore_18x_sdp", "false" },
    { "teams", "false" },         { "codec_lock", "false" },   { "tel", "false" },
    { "cobusy", "500 Line Unavailable" }, { "expires", "3600" }, { "fraction", "128" },
    { "minimum", "10" },
};

str shown_value(int trunk, const str& column)
{
    str value = get(trunks, trunk, column);
    if (!string_is_empty(value))
        return value;
    for (const shown_default& d : trunk_defaults)
        if (equals_cstr(column, d.column))
            return str_from_cstr(d.value);
    return value;
}

void show_trunk(connection& c, int trunk)
{
    std::vector<str> names = trunks.column_names;
    std::sort(names.begin(), names.end());
    str out = str_from_cstr("{");
    for (const str& name : names)
        if (!equals_cstr(name, "reg_pass"))
            rest_append_column(out, name, shown_value(trunk, name));
    append_char(out, '}');
    send_rest_json(c, out);
}

void change_trunk(connection& c, int domain, int trunk, const str& body)
{
    if (!rest_check_trunk_access(c, domain))
        return;
    json_value value;
    if (!rest_settings_body_fits(c, body) || !rest_json_body_object(c, body, value))
        return;
    std::vector<str_pair> columns;
    if (!trunk_columns(c, value, columns))
        return;
    for (const str_pair& p : columns)
        set(trunks, trunk, p.first, p.second, false, false);
    write_row(trunks, trunk, true);
    send_rest_json(c, S("{}"));
}

} // namespace

void rest_domain_domain_trunks(connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (equals_cstr(method, "GET")) {
        str trunk, action;
        query_args2(query, S("trunk"), trunk, S("do"), action);
        if (equals_cstr(action, "register") && !string_is_empty(trunk)) {
            if (!rest_check_trunk_access(c, domain))
                return;
            if (own_trunk(to_int(trunk), domain))
                post_reregister_trunk(str_from_int(to_int(trunk)));
            send_rest_json(c, S("true"));
            return;
        }
        if (!rest_is_domain_admin(c, domain)) {
            rest_deny(c);
            return;
        }
        list_trunks(c, domain);
        return;
    }
    if (!rest_check_trunk_access(c, domain))
        return;
    if (equals_cstr(method, "POST") || equals_cstr(method, "PUT"))
        store_trunk(c, domain, query, body);
    else if (equals_cstr(method, "DELETE"))
        delete_trunk_request(c, domain, query);
    else
        unsupported(c);
}

void rest_domain_edit_trunk(connection& c, int domain, const str& method, const str& body, const str& item)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    int trunk = to_int(item);
    if (!own_trunk(trunk, domain)) {
        unsupported(c);
        return;
    }
    if (equals_cstr(method, "GET"))
        show_trunk(c, trunk);
    else if (equals_cstr(method, "POST") || equals_cstr(method, "PUT"))
        change_trunk(c, domain, trunk, body);
    else
        unsupported(c);
}
