// Stand-ins for web services that are not built yet; each keeps its
// callers working with the least behaviour.
#include "web/pending.h"

#include <cstring>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/setting_names.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "web/clients/websocket.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/router.h"

// No CSTA sessions yet.
void csta_init_session_table() {}
// No CSTA server yet: the frames stay in the input.
void csta_stream_input(connection&) {}
void csta_remove_session(const str&) {}

// No template tables yet: every reference is empty.
str template_table_value(const http_session&, const str&) { return str(); }

// --- static files and URL queries ----------------------------------------------

// 404 with a heading that names the service missing.
static void not_available(connection& c, const char* what)
{
    static const str status = str_from_cstr("404 Not Found");
    str heading;
    str_format1(heading, "%s not available", format_arg_cstr(what));
    send_error_page(c, status, heading, empty_str);
}

void serve_file(connection& c, const str& path, const str&, int domain, int account)
{
    str name = trim_left_set(path, slash_str);
    str timestamp, content;
    if (domain == 0)
        find_web_source_file(name, timestamp, content);
    else
        content = find_file(name, timestamp, domain, account);
    if (string_is_empty(content)) {
        static const str status = str_from_cstr("404 Not Found");
        str text;
        str_format1(text, "File %s not found", format_arg_string(name));
        send_error_page(c, status, text, empty_str);
        return;
    }
    if (equals_cstr(word_by_set(c.request_headers, 0, space_str), "HEAD"))
        send_ok_head_response(c, content, mime_type_of(name), timestamp, true);
    else
        send_ok_response(c, content, mime_type_of(name), timestamp, true);
}

static bool ends_with(const str& text, const char* suffix)
{
    int n = static_cast<int>(strlen(suffix));
    int length = string_length(text);
    return length >= n && equals_cstr(substr_from(text, length - n), suffix);
}

str mime_type_of(const str& file_name)
{
    static const struct {
        const char* extension;
        const char* type;
    } types[] = {
        { ".htm", "text/html" },         { ".html", "text/html" }, { ".css", "text/css" },
        { ".js", "application/javascript" }, { ".json", "application/json" },
        { ".txt", "text/plain" },        { ".xml", "text/xml" },   { ".png", "image/png" },
        { ".jpg", "image/jpeg" },        { ".gif", "image/gif" },  { ".svg", "image/svg+xml" },
        { ".ico", "image/x-icon" },      { ".wav", "audio/wav" },
    };
    for (const auto& t : types)
        if (ends_with(file_name, t.extension))
            return str_from_cstr(t.type);
    return str_from_cstr("application/octet-stream");
}

str if_modified_since(const str& headers)
{
    static const str name = str_from_cstr("If-Modified-Since");
    return header_block_value(headers, name, ':', blank_chars);
}

void url_decode(const str& text, std::map<str, str>& parameters)
{
    // url_decode_form gives "name:value" lines, a part without '=' none.
    str lines = url_decode_form(text, false);
    int at = 0;
    int length = string_length(lines);
    while (at < length) {
        int end = at;
        while (end < length && string_char_at(lines, end) != '\n')
            end++;
        str line = substr(lines, at, end - at);
        int colon = find_char(line, ':');
        if (colon > 0)
            parameters[str_left(line, colon)] = substr_from(line, colon + 1);
        at = end + 1;
    }
}

// --- the classic pages' forms ---------------------------------------------------------

void post_file(connection& c, const str&) { not_available(c, "Forms"); }
void parse_multipart_form(connection& c, const str&, const str&, const str&) { not_available(c, "Uploads"); }

// --- logins, page actions, media pages, SOAP, SMS, provisioning --------------------------

void login_page_request(connection& c, const str&) { not_available(c, "Login page"); }
bool parameter_login(connection&, const str&) { return false; }
void one_request_login(connection& c, const str&) { not_available(c, "One-request login"); }
void upload_with_credentials(connection& c, const str&) { not_available(c, "Upload with credentials"); }
void page_action_request(connection& c, const str&) { not_available(c, "Page actions"); }
void page_link_request(connection& c, const str&, const str&) { not_available(c, "Page links"); }
bool media_page_request(connection&, const str&, const str&) { return false; }
bool soap_http_request(connection&, const str&) { return false; }
int send_mms_media(connection&, int, const str&, const str&, const str&, const str&, const str&) { return 0; }
void http_provisioning_file(connection& c, const str&, const str&, const std::map<str, str>&)
{
    not_available(c, "Provisioning");
}
void app_request(connection& c, const str&, const str&, const str&, const str&, const str&, const str&,
                 const str&)
{
    not_available(c, "Device applications");
}

void json_request(connection&, const str&, int& status, str& reason, str& answer)
{
    status = 404;
    reason = str_from_cstr("Not Found");
    str_clear(answer);
}

// --- web clients --------------------------------------------------------------------------

void process_websocket_command(connection& c, const str& message)
{
    log_websocket_received(c, message);
    static const str action = str_from_cstr("action");
    json_value v;
    json_parse(v, message);
    if (equals_cstr(json_get_string(v, action), "wskeepalive"))
        send_websocket(c, 1, str_from_cstr("{\"wskeepalive\":\"true\"}"));
}
