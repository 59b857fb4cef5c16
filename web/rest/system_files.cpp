// /rest/system/textedit (a plain file editor over the server's file
// system) and /rest/system/http (a request sent from here on the
// administrator's behalf, answered when it completes).
//
// Both are powerful by design, so both want the super administrator with a
// password set (textedit) or the system administrator (http), and a GET
// that renames is refused from another site like any state change. The
// outgoing request's credentials (Authorization, Proxy-Authorization,
// Cookie headers) never reach the log, nor does a body sent with them.
#include "web/rest/rest_handlers.h"

#include <algorithm>
#include <vector>

#include "config/accounts.h"
#include "config/web_forms.h"
#include "core/files.h"
#include "core/http_session.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "net/header_list.h"
#include "net/web_client.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/rest/system_operations.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/router.h"

namespace {

str listing_json(const std::vector<file_entry>& entries)
{
    str out = S("[");
    for (const file_entry& e : entries) {
        str item;
        str_format3(item, "{\"dir\":%s,\"name\":%j,\"size\":%s}", format_arg_cstr(e.is_directory ? "true" : "false"),
                    format_arg_string(e.name), format_arg_string(str_from_ulong(e.size)));
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, item);
    }
    append_char(out, ']');
    return out;
}

str listing_text(std::vector<file_entry> entries)
{
    std::sort(entries.begin(), entries.end(),
              [](const file_entry& a, const file_entry& b) { return a.name < b.name; });
    int width = 0;
    for (const file_entry& e : entries)
        width = std::max(width, string_length(e.name));
    str out;
    for (const file_entry& e : entries) {
        if (!string_is_empty(out))
            append_char(out, '\n');
        append_char(out, e.is_directory ? 'D' : ' ');
        append_char(out, ' ');
        append(out, e.name);
        for (int i = string_length(e.name); i < width; i++)
            append_char(out, ' ');
        append_char(out, ' ');
        str size = str_from_ulong(e.size);
        for (int i = string_length(size); i < 7; i++)
            append_char(out, ' ');
        append(out, size);
    }
    return out;
}

bool is_credential_header(const str& name)
{
    str lower = to_lower(name);
    return equals_cstr(lower, "authorization") || equals_cstr(lower, "proxy-authorization") ||
           equals_cstr(lower, "cookie");
}

// The "header" text: lines at LF (a CR before it dropped, empty lines
// skipped), "name: value" trimmed, a line starting with a blank continuing
// the last value after one blank, a line without ':' ignored.
header_list request_headers(const str& text)
{
    header_list out;
    for (str line : split(text, '\n')) {
        if (!string_is_empty(line) && string_char_at(line, string_length(line) - 1) == '\r')
            line = str_left(line, string_length(line) - 1);
        if (string_is_empty(line))
            continue;
        char first = string_char_at(line, 0);
        if ((first == ' ' || first == '\t') && !out.empty()) {
            append_char(out.back().value, ' ');
            append(out.back().value, trim(line, blank_chars));
            continue;
        }
        int colon = find_char(line, ':');
        if (colon < 0)
            continue;
        str name = trim(str_left(line, colon), blank_chars);
        header_list_add(out, name, trim(substr_from(line, colon + 1), blank_chars), is_credential_header(name) ? 1 : 0);
    }
    return out;
}

} // namespace

void rest_system_textedit(connection& c, const str& method, const str& body, const str& query)
{
    if (!rest_is_super_admin(c, true)) {
        rest_deny(c);
        return;
    }
    str path, format, move;
    query_args3(query, S("path"), path, S("format"), format, S("move"), move);
    static const str ok = S("Ok");
    if (equals_cstr(method, "GET")) {
        if (!string_is_empty(move)) {
            // A rename by GET: a page of another site must not make the
            // administrator's browser do it.
            str origin = http_session_exists(c) ? find_http_session(c).origin : str();
            if (request_is_cross_site(method, c.request_headers, c.tls != 0, origin, true)) {
                rest_deny(c);
                return;
            }
            rename_file(path, move);
            send_rest_json(c, S("true"));
            return;
        }
        if (is_directory(path)) {
            std::vector<file_entry> entries;
            list_directory(entries, path);
            if (equals_cstr(format, "json"))
                send_rest_json(c, listing_json(entries));
            else
                send_rest_response(c, 200, ok, S("text/plain"), listing_text(entries));
            return;
        }
        send_rest_response(c, 200, ok, S("text/plain"), read_file(path, true));
        return;
    }
    if (equals_cstr(method, "POST")) {
        if (string_is_empty(body))
            remove_file(path, false);
        else
            write_file(body, path);
        send_rest_json(c, S("true"));
        return;
    }
    rest_unsupported(c, S("REST: Unsupported call"));
}

void rest_http_reply_callback(const str& tag, const str&, const str&, int code, const str& body,
                              const header_list& headers)
{
    connection* c = find_connection(to_int(tag));
    if (c == nullptr)
        return;
    str list;
    for (const http_header& h : headers) {
        if (!string_is_empty(list))
            append_char(list, ',');
        str item;
        str_format2(item, "{\"name\":%j,\"value\":%j}", format_arg_string(h.name), format_arg_string(h.value));
        append(list, item);
    }
    str out;
    str_format3(out, "{\"code\":%j,\"data\":%j,\"headers\":[%s]}", format_arg_int(code), format_arg_string(body),
                format_arg_string(list));
    // An answer can carry tokens: the reply log shows its size only.
    rest_reply_private = true;
    send_rest_json(*c, out);
    rest_reply_private = false;
}

void rest_system_http(connection& c, const str& method, const str& body)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "POST")) {
        rest_unsupported(c, S("REST: Unsupported request."));
        return;
    }
    json_value value;
    json_parse(value, body);
    str scheme, host, path;
    parse_url(json_get_string(value, S("url")), scheme, host, path);
    if (string_is_empty(host)) {
        // The client would start nothing and never call back: answer now.
        send_rest_response(c, 400, S("Bad Request"), empty_str, empty_str);
        return;
    }
    if (string_is_empty(path) || string_char_at(path, 0) != '/') {
        str rooted = S("/");
        append(rooted, path);
        path = rooted;
    }
    str request_method = json_get_string(value, S("method"));
    if (string_is_empty(request_method))
        request_method = S("GET");
    header_list headers = request_headers(json_get_string(value, S("header")));
    bool secret = false;
    for (const http_header& h : headers)
        secret = secret || h.secret != 0;
    bool verify = !json_has_bool(value, S("validate")) || json_get_bool(value, S("validate"));
    http_client_request_ex(0, str_from_int(c.id), scheme, host, path, request_method,
                           json_get_string(value, S("body")), headers, rest_http_reply_callback, 5000, 5000, 1,
                           verify, !secret, str());
}

void create_trunk_from_template(http_session& session, const str& name, const str& account, const str& domain,
                                const str& proxy)
{
    std::map<str, str> form;
    int colon = find_char(proxy, ':');
    form[S("addtrunk")] = S("Create");
    form[S("type")] = S("gateway");
    form[S("name")] = name;
    form[S("dial_extension")] = account_name(to_int(account));
    form[S("outbound_proxy")] = colon < 0 ? proxy : str_left(proxy, colon);
    form[S("hf")] = S("{ext}");
    form[S("hpr")] = S("{if clip true}id{fi clip true}");
    form[S("hrpi")] = S("{from}");
    form[S("hru")] = S("{request-uri}");
    form[S("ht")] = S("{request-uri}");
    for (const char* empty : { "pass1", "pass2", "reg_account", "reg_display", "reg_registrar", "reg_user",
                               "remote_party" })
        form[str_from_cstr(empty)] = str();
    auto at = session.variables.find(S("domain"));
    bool had = at != session.variables.end();
    str kept = had ? at->second : str();
    session.variables[S("domain")] = domain;
    add_trunk(session, form);
    if (had)
        session.variables[S("domain")] = kept;
    else
        session.variables.erase(S("domain"));
}

void broadcast_websocket_response(int domain, const str& response, const str& data)
{
    str message;
    str_format2(message, "{\"response\":%j,\"data\":%j}", format_arg_string(response), format_arg_string(data));
    std::vector<int32_t> ids;
    for (auto& [id, c] : connection_map)
        if (c.protocol == CONNECTION_WEBSOCKET &&
            (domain <= 0 || c.domain_id == domain || (c.account_id > 0 && account_domain(c.account_id) == domain)))
            ids.push_back(id);
    for (int32_t id : ids)
        if (connection* c = find_connection(id); c != nullptr)
            send_websocket(*c, 1, message);
}
