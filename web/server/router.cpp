// The HTTP request router: the tests in their fixed order, each handing
// the request to one handler.
#include "web/server/router.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "calls/presence/dialog_state.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/files.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/process_counters.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/clients/websocket.h"
#include "web/pages/form_posts.h"
#include "web/pending.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_dispatch.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"
#include "web/server/http_provisioning.h"
#include "web/server/http_sessions.h"
#include "web/server/json_requests.h"
#include "web/server/media_pages.h"
#include "web/server/page_links.h"
#include "web/server/sms_hook.h"
#include "web/server/soap_entry.h"
#include "web/server/static_files.h"
#include "web/server/web_login.h"
#include "web/server/web_log.h"

web_texts web_text;

void web_server_static_init()
{
    web_text.welcome_page = str_from_cstr("welcome.htm");
    web_text.wrong_password = str_from_cstr("wrong_password");
    web_text.ajax_page = str_from_cstr("ajax.htm");
    web_text.robots_txt = str_from_cstr("robots.txt");
    web_text.reg_prefix = str_from_cstr("reg_prefix");
    web_text.dom_prefix = str_from_cstr("dom_prefix");
    web_text.usr_prefix = str_from_cstr("usr_prefix");
    web_text.pbx_tar = str_from_cstr("pbx.tar");
    web_text.domain_tar = str_from_cstr("domain.tar");
    web_text.reg_index = str_from_cstr("reg_index.htm");
    web_text.dom_index = str_from_cstr("dom_index.htm");
    web_text.usr_index = str_from_cstr("usr_index.htm");
    web_text.admin = str_from_cstr("admin");
    web_text.text_xml = str_from_cstr("text/xml");
}

// --- small text helpers -----------------------------------------------------------

namespace {

bool starts_with(const str& text, const char* prefix)
{
    int n = static_cast<int>(strlen(prefix));
    return string_length(text) >= n && equals_bytes(str_left(text, n), prefix, n);
}

bool ends_with(const str& text, const char* suffix)
{
    int n = static_cast<int>(strlen(suffix));
    int length = string_length(text);
    return length >= n && equals_cstr(substr_from(text, length - n), suffix);
}

bool is_one_of(const str& text, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (equals_cstr(text, w))
            return true;
    return false;
}

str header(const str& headers, const char* name)
{
    return header_block_value(headers, str_from_cstr(name), ':', blank_chars);
}

// The text before the first of the bytes in set (all of it without one).
str before_any(const str& text, const char* set)
{
    int length = string_length(text);
    for (int i = 0; i < length; i++)
        if (strchr(set, string_char_at(text, i)) != nullptr)
            return str_left(text, i);
    return text;
}

// The text after the first of the bytes in set; empty without one.
str after_any(const str& text, const char* set)
{
    int length = string_length(text);
    for (int i = 0; i < length; i++)
        if (strchr(set, string_char_at(text, i)) != nullptr)
            return substr_from(text, i + 1);
    return str();
}

str first_line(const str& text)
{
    return before_any(text, "\r\n");
}

// --- the request's parts -----------------------------------------------------------

struct request_parts {
    str method;       // first word of the request line
    str path;         // second word: leading slash and query included
    str name;         // path without its leading slashes
    str query;        // path after its first '?' or '&'
    str file;         // name up to its first '?' or '&'
    str headers;      // request line and header block, up to the empty line
    str body;
    str content_type; // the whole value
    str media_type;   // its first ';'-part, trimmed, lower case
};

const char* const masked_names[] = { "password", "pass", "login_password", "authorization", "auth", "token" };

bool is_masked_name(const str& raw_name)
{
    // The name as the parameter parser will read it.
    str decoded = url_decode_form(raw_name, false);
    str name = to_lower(before_any(decoded, ":\n"));
    for (const char* m : masked_names)
        if (equals_cstr(name, m))
            return true;
    return false;
}

} // namespace

str loggable_headers(const str& headers)
{
    str line = first_line(headers);
    str out;
    str_format1(out, "%s\r\n", format_arg_string(masked_query(line)));
    int at = string_length(line);
    int length = string_length(headers);
    while (at < length && (string_char_at(headers, at) == '\r' || string_char_at(headers, at) == '\n'))
        at++;
    while (at < length) {
        int end = at;
        while (end < length && string_char_at(headers, end) != '\n')
            end++;
        str next = substr(headers, at, end - at + 1);
        at = end + 1;
        str field_name = trim(before_any(next, ":"), blank_chars);
        if (equals_nocase_cstr(field_name, "authorization") || equals_nocase_cstr(field_name, "cookie") ||
            equals_nocase_cstr(field_name, "proxy-authorization"))
            continue;
        append(out, next);
    }
    return out;
}

namespace {

// --- refusals ------------------------------------------------------------------------

void send_forbidden(connection& c)
{
    static const str reason = str_from_cstr("Forbidden");
    send_http_response(c, 403, reason, empty_str, empty_str);
}

void log_origin_mismatch(connection& c, const str& request_origin, const str& stored)
{
    if (!web_log_wanted(LOG_WEBSERVER, 2, c.domain_id))
        return;
    str line;
    str_format2(line, "Request from domain %s is not the same like %s", format_arg_string(request_origin),
                format_arg_string(stored));
    web_log(LOG_WEBSERVER, 2, c.domain_id, line, empty_str);
}

// The cross-site rule: refuses (true) with 403 when the request is one.
// changes_state: a GET that acts (a form's verbs in the query).
bool refused_cross_site(connection& c, const request_parts& r, bool changes_state = false)
{
    str stored = http_session_exists(c) ? find_http_session(c).origin : str();
    if (!request_is_cross_site(r.method, r.headers, c.tls != 0, stored, changes_state))
        return false;
    str source = header(r.headers, "Origin");
    if (string_is_empty(source))
        source = header(r.headers, "Referer");
    if (string_is_empty(source))
        source = header(r.headers, "Sec-Fetch-Site");
    log_origin_mismatch(c, source, string_is_empty(stored) ? header(r.headers, "Host") : stored);
    send_forbidden(c);
    return true;
}

void send_not_found_page(connection& c, const char* heading)
{
    static const str status = str_from_cstr("404 Not Found");
    send_error_page(c, status, str_from_cstr(heading), empty_str);
}

// A 200 with keep-alive; a HEAD gets the header alone, since a body behind
// it would be read as the start of the next reply on the connection.
void send_ok_for(connection& c, const request_parts& r, const str& content, const str& type,
                 const str& last_modified)
{
    if (equals_cstr(r.method, "HEAD"))
        send_ok_head_response(c, content, type, last_modified, true);
    else
        send_ok_response(c, content, type, last_modified, true);
}

// --- the tftp folder ---------------------------------------------------------------------

// The file of the tftp folder, open, or -1. The kernel resolves the name
// beneath the folder, so a symbolic link that leads out is refused (and
// said), one that stays inside is followed.
int open_tftp_file(connection& c, const str& file)
{
    str name = substr_from(file, 5);   // behind "tftp/"
    if (string_is_empty(name))
        return -1;
    int fd = open_beneath_folder("tftp", name);
    bool outside = fd < 0 && (errno == EXDEV || errno == ELOOP);
    if (outside && web_log_wanted(LOG_WEBSERVER, 5, c.domain_id)) {
        str line;
        str_format1(line, "HTTP: %s is not a file of the tftp folder", format_arg_string(file));
        web_log(LOG_WEBSERVER, 5, c.domain_id, line, empty_str);
    }
    return fd;
}

void serve_tftp_file(connection& c, const request_parts& r)
{
    static const int64_t streamed_above = 239999;
    int fd = open_tftp_file(c, r.file);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        send_not_found_page(c, "File was not found");
        return;
    }
    str type = mime_type_of(r.file);
    bool head = equals_cstr(r.method, "HEAD");
    if (st.st_size > streamed_above) {
        if (head) {
            close(fd);
            send_stream_head(c, st.st_size, type);
        } else {
            stream_open_file(c, fd, r.file, type);
        }
        return;
    }
    send_ok_for(c, r, read_open_descriptor(fd, r.file, true), type, empty_str);
}

// --- the WebSocket upgrade ------------------------------------------------------------------

// Points 1-12 of the upgrade; false when the Upgrade value is not
// "websocket" (the next Connection token is taken then).
bool upgrade_to_websocket(connection& c, const request_parts& r)
{
    str upgrade = to_lower(trim(before_any(header(r.headers, "Upgrade"), ";"), blank_chars));
    if (!equals_cstr(upgrade, "websocket"))
        return false;
    bool call_button = equals_cstr(ctrl_read_registry(SETTING_ALLOW_WRTC_TRUNK), "true") &&
                       starts_with(r.path, "/usr_callbutton.htm");
    // The call button lives on other sites' pages: it may come from any
    // origin, but then without the visitor's session. Every other socket
    // reads and acts with the session, so another site's page must not
    // open one, whatever the login that made the session.
    if (call_button) {
        str stored = http_session_exists(c) ? find_http_session(c).origin : str();
        if (request_is_cross_site(r.method, r.headers, c.tls != 0, stored, true))
            bind_http_session(c, str());
    } else if (refused_cross_site(c, r, true)) {
        return true;
    }
    if (!restore_http_session(c, r.path) && !call_button) {
        static const str status = str_from_cstr("403 Forbidden");
        static const str heading = str_from_cstr("Session not found");
        send_error_page(c, status, heading, empty_str);
        return true;
    }
    str key = header(r.headers, "Sec-WebSocket-Key");
    if (to_int(header(r.headers, "Sec-WebSocket-Version")) <= 12 || string_is_empty(key)) {
        // RFC 6455 4.4: say which version this server speaks.
        str reply;
        str_format1(reply, "%s 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\n\r\n",
                    format_arg_string(c.http_version));
        send_reply_bytes(c, reply);
        return true;
    }
    static const str domain_name = str_from_cstr("domain");
    static const str user_name = str_from_cstr("user");
    str domain_text, user_text;
    query_args2(r.query, domain_name, domain_text, user_name, user_text);
    int d = find_domain(domain_text);
    int a = find_account(d, user_text);
    if (rest_is_domain_admin(c, d)) {
        c.domain_id = d;
        if (rest_can_access_account(c, a))
            c.account_id = a;
    } else if (rest_can_access_account(c, a)) {
        c.domain_id = d;
        c.account_id = a;
    }
    if (web_log_wanted(LOG_WEBSERVER, 6, c.domain_id)) {
        str line;
        str_format1(line, "Websocket connection %d", format_arg_int(c.id));
        web_log(LOG_WEBSERVER, 6, c.domain_id, line, loggable_headers(r.headers));
    }
    str rest = c.input;
    c.input = r.body;
    append(c.input, rest);
    str extension_line;
    str offers = header(r.headers, "Sec-WebSocket-Extensions");
    for (const str& offer : split(offers, ',')) {
        if (equals_cstr(trim(field(offer, 0, ';'), blank_chars), "permessage-deflate")) {
            websocket_add_inflater(c);
            extension_line = str_from_cstr("Sec-WebSocket-Extensions: permessage-deflate\r\n");
            break;
        }
    }
    str reply;
    str_format3(reply, "%s 101 WebSocket Protocol Handshake\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n%sSec-WebSocket-Accept: %s\r\n\r\n",
                format_arg_string(c.http_version), format_arg_string(extension_line),
                format_arg_string(websocket_accept_key(key)));
    if (web_log_wanted(LOG_WEBSERVER, 9, c.domain_id)) {
        static const str line = str_from_cstr("Switch to websocket");
        web_log(LOG_WEBSERVER, 9, c.domain_id, line, reply);
    }
    send(c, reply);
    c.protocol = CONNECTION_WEBSOCKET;
    clear(c.head_timer);
    arm_websocket_timers(c, 10, 15);
    int32_t id = c.id;
    publish_user_state(c.account_id, c.domain_id);
    if (connection* again = find_connection(id))
        websocket_input(*again);
    return true;
}

// --- the steps -------------------------------------------------------------------------

// Step 5: the "session" parameter of the Cookie header up to its first '-'.
str cookie_session(const str& headers)
{
    for (const str& part : split(header(headers, "Cookie"), ';')) {
        int equal = find_char(part, '=');
        if (equal < 0 || !equals_cstr(trim(str_left(part, equal), blank_chars), "session"))
            continue;
        return before_any(trim(substr_from(part, equal + 1), blank_chars), "-");
    }
    return str();
}

// Step 6: HTTP/1.0 and older (and no version) close after the reply.
void read_version(connection& c, const str& request_line)
{
    c.http_version = word_by_set(request_line, 2, space_str);
    str numbers = after_any(c.http_version, "/");
    int major = to_int(field(numbers, 0, '.'));
    int minor = to_int(field(numbers, 1, '.'));
    if (major <= 1 && minor < 1)
        c.close_after_reply = 1;
}

// Step 9: refresh the session and apply the Origin rule; false when the
// request was refused.
bool refresh_session(connection& c, const request_parts& r)
{
    c.request_origin = header(r.headers, "Origin");
    if (!http_session_exists(c)) {
        c.domain_id = 0;
        c.account_id = 0;
        return true;
    }
    rearm_connection_session_timer(c);
    http_session& s = find_http_session(c);
    static const str filename = str_from_cstr("filename");
    static const str host = str_from_cstr("host");
    static const str scheme = str_from_cstr("scheme");
    static const str domain = str_from_cstr("domain");
    static const str id = str_from_cstr("id");
    s.variables[filename] = r.name;
    s.variables[host] = c.request_host;
    s.variables[scheme] = str_from_cstr(c.tls ? "https://" : "http://");
    s.parameters = c.variables;
    c.domain_id = to_int(session_variable(s, domain));
    c.account_id = to_int(session_variable(s, id));
    // Only the login that makes a session binds an Origin to it; the CORS
    // lines of the answers name that origin only.
    if (!equals_nocase(c.request_origin, s.origin))
        str_clear(c.request_origin);
    return !refused_cross_site(c, r);
}

// Step 13: a provisioning request; true when it was one.
bool provisioning_request(connection& c, const request_parts& r, const str& request)
{
    if (http_session_is_valid(c, false) || string_is_empty(r.name) ||
        is_one_of(r.name, { "welcome.htm", "rawlogin.htm", "makecall.htm" }) ||
        equals_cstr(field(r.name, 0, '?'), "websocket") || ends_with(r.name, ".php"))
        return false;
    for (const char* prefix : { "dom_", "reg_", "usr_", "img/", "css/", "js/", "fonts/" })
        if (starts_with(r.name, prefix))
            return false;
    if (web_service_hooks.pnp_http_request == nullptr)
        return false;
    str user_agent = header(r.headers, "User-Agent");
    str file;
    if (!web_service_hooks.pnp_http_request(c.request_host, field(r.name, 0, '?'), user_agent, file))
        return false;
    c.domain_id = find_domain(c.request_host);
    c.variables.clear();
    url_decode(r.query, c.variables);
    c.variables[str_from_cstr("body")] = r.body;
    c.variables[str_from_cstr("resource")] = r.path;
    c.variables[str_from_cstr("host")] = c.request_host;
    c.variables[str_from_cstr("http_host")] = header(r.headers, "Host");
    c.variables[str_from_cstr("http_scheme")] = str_from_cstr(c.tls ? "https://" : "http://");
    c.variables[str_from_cstr("user-agent")] = user_agent;
    if (web_log_wanted(LOG_PROV, 9, c.domain_id)) {
        str line;
        str_format1(line, "Provision for User-Agent %s", format_arg_string(user_agent));
        web_log(LOG_PROV, 9, c.domain_id, line, empty_str);
    }
    http_provisioning_file(c, file, request, c.variables);
    return true;
}

// Step 14: true when the SMS hook or MMS media answered.
bool sms_request(connection& c, const request_parts& r, const str& request)
{
    int d = find_domain(c.request_host);
    // The first word of the request line up to its first '/': the method.
    str word = before_any(r.method, "/");
    if (d != 0 && equals_cstr(get(domains, d, domains_sms_enabled), "domain")) {
        str prefix = get(domains, d, domains_sms_recv_prefix);
        if (!string_is_empty(prefix) && send_mms_media(c, d, r.method, r.name, prefix, request, word) != 0)
            return true;
    }
    if (string_is_empty(ctrl_read_registry(SETTING_SMS_PROVIDER)))
        return false;
    str prefix = ctrl_read_registry(SETTING_SMS_RECV_PREFIX);
    return !string_is_empty(prefix) && send_mms_media(c, 0, r.method, r.name, prefix, request, word) != 0;
}

// Step 15: encoding, user agent and the phones that read "tftp/".
void read_client(connection& c, request_parts& r)
{
    c.user_agent = header(r.headers, "User-Agent");
    if (web_service_hooks.is_provisioning_user_agent == nullptr || string_is_empty(r.name) ||
        starts_with(r.name, "tftp/"))
        return;
    str word = to_lower(before_any(c.user_agent, " 0123456789-/"));
    if (!web_service_hooks.is_provisioning_user_agent(word))
        return;
    if (web_log_wanted(LOG_PROV, 5, c.domain_id)) {
        str line;
        str_format2(line, "Loading file %s from UA \"%s\" from the tftp folder", format_arg_string(masked_query(r.name)),
                    format_arg_string(c.user_agent));
        web_log(LOG_PROV, 5, c.domain_id, line, empty_str);
    }
    str name = str_from_cstr("tftp/");
    append(name, r.name);
    r.name = name;
    r.file = before_any(r.name, "?&");
}

// Step 20: a named file of two or more segments, for anyone (the web
// sources only); true when it answered.
bool named_file(connection& c, const request_parts& r)
{
    bool has_query = contains_char(r.path, '?') || contains_char(r.path, '&');
    if (!has_query && !equals_cstr(field(r.file, 0, '/'), "img") && contains_char(r.file, '/') &&
        is_safe_file_name(r.file)) {
        str timestamp, content;
        if (!find_web_source_file(r.file, timestamp, content))
            return false;
        send_file_content(c, r.file, content, timestamp, mime_type_of(r.file));
        return true;
    }
    if (equals_cstr(r.file, "usr_callbutton.htm")) {
        serve_file(c, r.file, empty_str, 0, 0);
        return true;
    }
    if (equals_cstr(field(r.file, 0, '/'), "x.cgi")) {
        static const str status = str_from_cstr("500 Loop Detected");
        static const str heading = str_from_cstr("Request would create a loop");
        send_error_page(c, status, heading, empty_str);
        return true;
    }
    return false;
}

// Step 21: the query, then a form body over it.
void read_parameters(connection& c, const request_parts& r)
{
    c.variables.clear();
    url_decode(r.query, c.variables);
    if (equals_cstr(r.method, "POST") && equals_cstr(r.media_type, "application/x-www-form-urlencoded")) {
        std::map<str, str> form;
        url_decode(r.body, form);
        for (const auto& [name, value] : form)
            c.variables[name] = value;
    }
}

bool has_parameter(const connection& c, const char* name)
{
    return c.variables.find(str_from_cstr(name)) != c.variables.end();
}

// Step 26: the page of a session.
void session_page(connection& c, const request_parts& r, const str& page, const str& request)
{
    int32_t id = c.id;
    http_session& s = find_http_session(c);
    s.page = page;
    if (is_one_of(page, { "audio.wav", "message.wav", "playback.wav", "playrec.wav", "certificate.cert",
                          "pbx.tar", "domain.tar" })) {
        if (media_page_request(c, page, request) || find_connection(id) != &c)
            return;
    }
    if (find_http_session(c).level == SESSION_LOGIN) {
        login_page_request(c, request);
        return;
    }
    if (equals_cstr(r.method, "POST")) {
        if (!refused_cross_site(c, r)) {
            if (equals_cstr(r.media_type, "multipart/form-data")) {
                str boundary;
                for (const str& part : split(after_any(r.content_type, ";"), ';')) {
                    int equal = find_char(part, '=');
                    if (equal > 0 && equals_nocase_cstr(trim(str_left(part, equal), blank_chars), "boundary")) {
                        boundary = trim(substr_from(part, equal + 1), blank_chars);
                        // RFC 2046 5.1.1 lets the boundary be a quoted string.
                        int n = string_length(boundary);
                        if (n >= 2 && string_char_at(boundary, 0) == '"' && string_char_at(boundary, n - 1) == '"')
                            boundary = trim(substr(boundary, 1, n - 2), blank_chars);
                    }
                }
                parse_multipart_form(c, page, r.body, boundary);
            } else {
                post_file(c, page);
            }
        }
    } else if (equals_cstr(r.method, "GET")) {
        if (c.variables.empty())
            serve_file(c, page, if_modified_since(r.headers), c.domain_id, c.domain_id != 0 ? c.account_id : 0);
        else if (!refused_cross_site(c, r, true))
            post_file(c, page);
    } else {
        send_reply_bytes(c, str_from_cstr("<html>Unknown request</html>\n"));
    }
    if (find_connection(id) == &c)
        bind_http_session(c, empty_str);
}

// A login without a session, which is where an app of another origin binds
// its origin to its new session: it carries the credentials itself and
// cannot act under a session of the browser's.
bool is_login_request(const connection& c, const request_parts& r)
{
    if (http_session_exists(c) || !(equals_cstr(r.method, "POST") || equals_cstr(r.method, "PUT")))
        return false;
    std::vector<str> segments = rest_path_segments(before_any(r.path, "?&"));
    if (segments.size() != 3 || !equals_cstr(segments[1], "system") || !equals_cstr(segments[2], "session"))
        return false;
    json_value body;
    json_parse(body, r.body);
    return equals_cstr(json_get_string(body, str_from_cstr("name")), "auth");
}

// Where the exception of a handler is logged: the step that ran it.
enum route_stage { STAGE_OTHER, STAGE_REST, STAGE_APP };

void route_steps(connection& c, const str& request, route_stage& stage)
{
    count_event(http_request_count);
    request_parts r;
    int head_end = find_header_end(request);
    r.headers = head_end > 0 ? str_left(request, head_end) : request;
    r.body = head_end > 0 ? substr_from(request, head_end) : str();
    c.request_headers = r.headers;
    c.request_host = address_host_part(header(r.headers, "Host"));
    // Read first: the REST answers and every later step compress by it,
    // never by what an earlier request on the connection accepted.
    c.accept_encoding = accepted_coding(header(r.headers, "Accept-Encoding"));
    // 2. Host check.
    if (equals_cstr(ctrl_read_registry(SETTING_IGNORE_WRONG_DOMAIN), "true")) {
        str host = field(c.request_host, 0, ':');
        if (find_domain(host) == 0 && !equals(to_lower(host), to_lower(ctrl_read_registry(SETTING_SYS_ADR)))) {
            static const str status = str_from_cstr("404 Not Found");
            static const str heading = str_from_cstr("Please use a valid domain name.");
            send_error_page(c, status, heading, empty_str);
            return;
        }
    }
    // 3. Media type.
    r.content_type = header_block_value_ex(r.headers, str_from_cstr("Content-Type"), str_from_cstr("c"), ':',
                                           blank_chars);
    r.media_type = to_lower(trim(field(r.content_type, 0, ';'), blank_chars));
    // 4. A response is dropped.
    str line = first_line(request);
    if (equals_cstr(before_any(line, "/"), "HTTP"))
        return;
    r.method = word_by_set(line, 0, space_str);
    r.path = word_by_set(line, 1, space_str);
    r.name = trim_left_set(r.path, slash_str);
    r.query = after_any(r.path, "?&");
    r.file = before_any(r.name, "?&");
    // 5, 6.
    bind_http_session(c, cookie_session(r.headers));
    read_version(c, line);
    // 7.
    if (web_log_wanted(LOG_WEBSERVER, 9, c.domain_id)) {
        str text;
        str_format1(text, "Request %s", format_arg_string(masked_query(r.path)));
        web_log(LOG_WEBSERVER, 9, c.domain_id, text, loggable_headers(r.headers));
    }
    // 8. ACME challenge.
    if (starts_with(r.path, "/.well-known/acme-challenge/")) {
        if (web_service_hooks.js_acme_challenge == nullptr) {
            send_not_found_page(c, "Not Found");
            return;
        }
        static const str type = str_from_cstr("application/octet-stream");
        send_ok_for(c, r, web_service_hooks.js_acme_challenge(r.path), type, empty_str);
        return;
    }
    // 9.
    if (!refresh_session(c, r))
        return;
    // 10. Connection tokens.
    if (!c.close_after_reply) {
        str tokens = to_lower(trim(before_any(header(r.headers, "Connection"), ";"), blank_chars));
        for (const str& token : split(tokens, ',')) {
            str t = trim(token, blank_chars);
            if (equals_cstr(t, "close"))
                c.close_after_reply = 1;
            else if (equals_cstr(t, "upgrade") && upgrade_to_websocket(c, r))
                return;
        }
    }
    // 11. REST.
    if (starts_with(r.name, "rest/")) {
        if (!is_login_request(c, r) && refused_cross_site(c, r, rest_get_changes_state(r.file)))
            return;
        stage = STAGE_REST;
        rest_dispatch(c, r.method, before_any(r.path, "?&"), r.body, r.content_type,
                      to_lower(header(r.headers, "Host")), r.query);
        return;
    }
    // 12. Device applications.
    if (starts_with(r.name, "app/")) {
        stage = STAGE_APP;
        app_request(c, r.method, r.path, r.body, r.content_type, header(r.headers, "Host"),
                    header(r.headers, "User-Agent"), header(r.headers, "Authorization"));
        return;
    }
    // 13, 14.
    if (provisioning_request(c, r, request) || sms_request(c, r, request))
        return;
    // 15.
    read_client(c, r);
    // 16, 17. SOAP (an untrusted post skips JSON), JSON.
    bool soap = equals_cstr(r.media_type, "text/xml") || equals_cstr(r.media_type, "application/xml");
    if (soap && soap_http_request(c, request))
        return;
    if (!soap && equals_cstr(r.media_type, "application/json")) {
        if (refused_cross_site(c, r))
            return;
        if (web_log_wanted(LOG_SOAP, 9, c.domain_id)) {
            str text;
            str_format1(text, "Received JSON from %s",
                        format_arg_string(format_ip_address(tcp_peer_address(c.tcp).address, false)));
            web_log(LOG_SOAP, 9, c.domain_id, text, empty_str);
        }
        int status = 200;
        str reason = str_from_cstr("Ok");
        str answer;
        int32_t id = c.id;
        json_request(c, r.body, status, reason, answer);
        if (find_connection(id) == &c)
            send_http_response(c, status, reason, r.media_type, answer);
        return;
    }
    // 18. Fixed files.
    if (is_one_of(r.file, { "robots.txt", "favicon.ico" })) {
        serve_file(c, r.file, empty_str, 0, 0);
        return;
    }
    // 19. The tftp folder.
    if (equals_cstr(field(r.file, 0, '/'), "tftp") && is_safe_file_name(r.file)) {
        serve_tftp_file(c, r);
        return;
    }
    // 20, 21.
    if (named_file(c, r))
        return;
    read_parameters(c, r);
    bool session = http_session_is_valid(c, false);
    // 22. Upload with credentials.
    if (!session && equals_cstr(field(r.file, 0, '/'), "post.htm")) {
        if (!refused_cross_site(c, r))
            upload_with_credentials(c, request);
        return;
    }
    // 23. Page verbs and links.
    str page = string_is_empty(r.file) ? web_text.welcome_page : r.file;
    if (session && equals(page, web_text.ajax_page)) {
        // Its csta verb places and clears calls: a page of another site
        // must not make the browser post it (a text/plain form needs no
        // preflight).
        auto action = c.variables.find(str_from_cstr("action"));
        bool acts = action != c.variables.end() && equals_cstr(action->second, "csta");
        if (acts && refused_cross_site(c, r, true))
            return;
        page_action_request(c, request);
        return;
    }
    if (is_one_of(page, { "remote_call.htm", "call_state.htm", "playpage.wav" })) {
        page_link_request(c, page, request);
        return;
    }
    // 24. Logins without the login page.
    if (!session) {
        auto auth = c.variables.find(str_from_cstr("auth"));
        if (auth != c.variables.end() && equals_nocase_cstr(auth->second, "basic")) {
            one_request_login(c, request);
            return;
        }
    }
    if (has_parameter(c, "page") && has_parameter(c, "username") && has_parameter(c, "password")) {
        int32_t id = c.id;
        if (parameter_login(c, request) || find_connection(id) != &c)
            return;
        session = http_session_is_valid(c, false);
    }
    // 25, 26.
    if (session) {
        session_page(c, r, page, request);
        return;
    }
    str folder = field(page, 0, '/');
    if (is_one_of(page, { "welcome.htm", "fcmlogin.htm", "mobile_portal.htm", "usr_login.htm", "rawlogin.htm",
                          "makecall.htm" }) ||
        (contains_char(page, '/') && is_one_of(folder, { "img", "fonts", "css", "js" }))) {
        serve_file(c, page, if_modified_since(r.headers), 0, 0);
        return;
    }
    str location = slash_str;
    append(location, web_text.welcome_page);
    send_redirect(c, location);
}

} // namespace

str masked_query(const str& path)
{
    int length = string_length(path);
    int start = 0;
    while (start < length && string_char_at(path, start) != '?' && string_char_at(path, start) != '&')
        start++;
    if (start >= length)
        return path;
    str out = str_left(path, start + 1);
    bool first = true;
    for (const str& part : split(substr_from(path, start + 1), '&')) {
        if (!first)
            append(out, str_from_cstr("&"));
        first = false;
        int equal = find_char(part, '=');
        if (equal > 0 && is_masked_name(str_left(part, equal))) {
            append(out, str_left(part, equal + 1));
            append(out, str_from_cstr("***"));
        } else {
            append(out, part);
        }
    }
    return out;
}

namespace {

// "scheme://host:port" in lower case, the port always written (the
// scheme's default when the authority has none), so that origins compare
// as RFC 6454 4 says: scheme, host and port.
str normal_origin(const str& scheme, const str& authority)
{
    str host = to_lower(authority);
    // "user@host" in a Referer: the host is after the last '@'.
    int at = find_last(host, str_from_cstr("@"));
    if (at >= 0)
        host = substr_from(host, at + 1);
    str port = address_port_part(host);
    str lower_scheme = to_lower(scheme);
    if (string_is_empty(port))
        port = str_from_cstr(equals_cstr(lower_scheme, "https") || equals_cstr(lower_scheme, "wss") ? "443" : "80");
    str out;
    str_format3(out, "%s://%s:%s", format_arg_string(lower_scheme), format_arg_string(address_host_part(host)),
                format_arg_string(port));
    return out;
}

// The origin of an Origin or Referer value; a value without a scheme
// ("null") stays as it is and matches nothing.
str source_origin(const str& source)
{
    int scheme = find(source, str_from_cstr("://"));
    if (scheme < 0)
        return to_lower(source);
    return normal_origin(str_left(source, scheme), before_any(substr_from(source, scheme + 3), "/?#"));
}

} // namespace

bool request_is_cross_site(const str& method, const str& headers, bool tls, const str& stored_origin,
                           bool changes_state)
{
    bool read = !changes_state && (equals_cstr(method, "GET") || equals_cstr(method, "HEAD") ||
                                   equals_cstr(method, "OPTIONS"));
    str source = header(headers, "Origin");
    if (string_is_empty(source))
        source = header(headers, "Referer");
    if (string_is_empty(source))
        return !read && equals_nocase_cstr(header(headers, "Sec-Fetch-Site"), "cross-site");
    str own = normal_origin(str_from_cstr(tls ? "https" : "http"), header(headers, "Host"));
    if (equals(source_origin(source), own))
        return false;
    if (!string_is_empty(stored_origin) && equals(source_origin(source), source_origin(stored_origin)))
        return false;
    // A read from another site is refused only for a session bound to an
    // origin: the CORS lines keep other pages from reading the answer.
    return !read || !string_is_empty(stored_origin);
}

void route_http_request(connection& c, const str& request)
{
    int32_t id = c.id;
    route_stage stage = STAGE_OTHER;
    try {
        route_steps(c, request, stage);
    } catch (const std::exception& e) {
        str path = word_by_set(first_line(request), 1, space_str);
        const char* what = stage == STAGE_REST ? "REST API threw exception"
                         : stage == STAGE_APP  ? "API threw exception"
                                               : "Web request threw exception";
        int category = stage == STAGE_OTHER ? LOG_WEBSERVER : LOG_SCRIPT;
        if (log_enabled(category, 1)) {
            str line;
            str_format2(line, "%s %s", format_arg_cstr(what), format_arg_string(masked_query(path)));
            log_add_message_global(category, 1, 0, line, str_from_cstr(e.what()));
        }
        connection* again = find_connection(id);
        if (again == &c) {
            static const str status = str_from_cstr("500 Internal Server Error");
            static const str heading = str_from_cstr("The request could not be served");
            send_error_page(c, status, heading, empty_str);
        }
    }
}

int get_dos_score(const str& host)
{
    mutex_must_own(ctrl_run_mutex, "get_dos_score", 1);
    int domain = find_domain(host);
    return domain != 0 && domain != find_domain(str_from_cstr("localhost")) ? 4 : 16;
}

void rearm_connection_session_timer(connection& c)
{
    rearm_http_session_timer(c, c.session_id);
}

void connection_timer_callback(int connection_id)
{
    if (connection* c = find_connection(connection_id))
        send_websocket_ping(*c);
}
