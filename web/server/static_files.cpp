// Static files, template pages and URL queries.
#include "web/server/static_files.h"

#include <cstring>

#include "core/dates.h"
#include "core/format.h"
#include "core/file_layer.h"
#include "core/timezone.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "config/accounts.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/tcp.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/rest/file_ranges.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/page_templates.h"
#include "web/server/translations.h"
#include "web/server/web_log.h"

namespace {

bool ends_with(const str& text, const char* suffix)
{
    int n = static_cast<int>(strlen(suffix));
    int length = string_length(text);
    return length >= n && equals_bytes(substr_from(text, length - n), suffix, n);
}

bool is_template_page(const str& path)
{
    return ends_with(path, ".htm") || ends_with(path, ".html") || ends_with(path, ".xml") ||
           ends_with(path, ".txt");
}

str request_header(const connection& c, const char* name)
{
    return header_block_value(c.request_headers, str_from_cstr(name), ':', blank_chars);
}

bool asks_for_range(const connection& c)
{
    return equals_bytes(str_left(request_header(c, "Range"), 6), "bytes=", 6);
}

void send_not_found(connection& c, const str& heading, const str& text)
{
    static const str status = str_from_cstr("404 Not Found");
    send_error_page(c, status, heading, text);
}

void file_missing(connection& c, const str& path, int domain)
{
    if (web_log_wanted(LOG_WEBSERVER, 8, domain)) {
        str line;
        str_format2(line, "Web Server: File %s not found (%s)", format_arg_string(path),
                    format_arg_string(format_ip_port(tcp_peer_address(c.tcp))));
        web_log(LOG_WEBSERVER, 8, domain, line, empty_str);
    }
    static const str err_web = str_from_cstr("err_web");
    http_session& s = find_http_session(c);
    str heading;
    str_format1(heading, "File %s not found.", format_arg_string(path));
    send_not_found(c, heading, session_variable(s, err_web));
    // Shown once: the next miss starts without it.
    if (http_session_exists(c))
        s.variables[err_web] = str();
}

// The editor's list of the texts the page used, as JSON objects.
void record_item_list(connection& c)
{
    static const str lang_name = str_from_cstr("lang");
    static const str itemlist = str_from_cstr("itemlist");
    bool session = http_session_exists(c);
    str language = session ? session_variable(find_http_session(c), lang_name) : str();
    if (string_is_empty(language))
        language = str_from_cstr("en");
    str list;
    for (const str_pair& item : c.template_items) {
        str one;
        str_format3(one, "{\"item\":%j,\"file\":%j,\"content\":%j}", format_arg_string(item.second),
                    format_arg_string(item.first), format_arg_string(translate(item.first, item.second, language)));
        if (!string_is_empty(list))
            append(list, str_from_cstr(","));
        append(list, one);
    }
    str wrapped;
    str_format1(wrapped, "[%s]", format_arg_string(list));
    if (session)
        find_http_session(c).variables[itemlist] = wrapped;
}

void serve_template_page(connection& c, const str& path, const str& content)
{
    static const str editmode = str_from_cstr("editmode");
    bool edit = http_session_exists(c) && equals_cstr(session_variable(find_http_session(c), editmode), "true");
    if (edit && equals_cstr(to_lower(str_left(content, 15)), "<!doctype html>"))
        c.template_items.clear();
    c.page_output.clear();
    render_template(c, content, path);
    if (edit)
        record_item_list(c);
    if (c.status == 200) {
        const char* type = ends_with(path, ".txt") ? "text/plain" : ends_with(path, ".xml") ? "text/xml" : "text/html";
        send_file_response(c, str_from_cstr(type), empty_str);
        return;
    }
    c.page_output.clear();
    if (c.status == 403) {
        static const str status = str_from_cstr("403 Permission Denied");
        static const str heading = str_from_cstr("Please log in with the appropriate permissions");
        send_error_page(c, status, heading, empty_str);
    } else {
        str heading;
        str_format1(heading, "File %s not found", format_arg_string(path));
        send_not_found(c, heading, empty_str);
    }
    // A refusal of this page says nothing about the next request on the
    // connection; only the oversized request's 413 is final.
    if (c.status != 413)
        c.status = 200;
}

// The file layer stamps files as "Jan, 28 2021 13:45:07 GMT"; a header
// carries the HTTP date of RFC 9110 5.6.7, which clients and caches can
// read (curl -z sends one back). Any other text goes out as it is.
str http_last_modified(const str& stamp)
{
    static const char* const months[] = { "Jan,", "Feb,", "Mar,", "Apr,", "May,", "Jun,",
                                          "Jul,", "Aug,", "Sep,", "Oct,", "Nov,", "Dec," };
    str clock = word_by_set(stamp, 3, space_str);
    if (!equals_cstr(word_by_set(stamp, 4, space_str), "GMT") || string_length(clock) != 8 ||
        !string_is_empty(word_by_set(stamp, 5, space_str)))
        return stamp;
    int month = 0;
    for (int m = 0; m < 12; m++)
        if (equals_cstr(word_by_set(stamp, 0, space_str), months[m]))
            month = m + 1;
    str day = word_by_set(stamp, 1, space_str);
    str year = word_by_set(stamp, 2, space_str);
    int d = to_int(day);
    int y = to_int(year);
    int h = to_int(substr(clock, 0, 2));
    int mi = to_int(substr(clock, 3, 2));
    int sec = to_int(substr(clock, 6, 2));
    if (month == 0 || !is_decimal_number(day) || !is_decimal_number(year) || d < 1 || d > 31 || y < 1970 ||
        h > 23 || mi > 59 || sec > 60)
        return stamp;
    int64_t seconds = days_from_civil(y, month, d) * 86400 + h * 3600 + mi * 60 + sec;
    return format_http_date(seconds);
}

// The first five blank-separated words of both, each exactly; the sixth
// ("GMT") is left out.
bool not_modified(const str& last_modified, const str& since)
{
    if (string_is_empty(last_modified))
        return false;
    for (int i = 0; i < 5; i++)
        if (!equals(word_by_set(last_modified, i, space_str), word_by_set(since, i, space_str)))
            return false;
    return true;
}

// The lines that keep the connection open, unless this answer closes it
// (send_reply_bytes then says "Connection: close").
const char* keep_alive_lines(const connection& c, bool with_timeout)
{
    if (c.close_after_reply)
        return "";
    return with_timeout ? "Connection: keep-alive\r\nKeep-Alive: timeout=15\r\n" : "Connection: keep-alive\r\n";
}

void send_static_file(connection& c, const str& path, const str& content, const str& stamp,
                      const str& since)
{
    str last_modified = http_last_modified(stamp);
    if (not_modified(last_modified, since)) {
        str reply;
        str_format4(reply, "%s 304 Not Modified\r\nDate: %s\r\n%s%s\r\n", format_arg_string(c.http_version),
                    format_arg_string(http_date(c)), format_arg_string(server_header()),
                    format_arg_cstr(keep_alive_lines(c, true)));
        send_reply_bytes(c, reply);
        return;
    }
    str type = mime_type_of(path);
    str header;
    str_format2(header, "%s 200 Ok\r\nDate: %s\r\n", format_arg_string(c.http_version),
                format_arg_string(http_date(c)));
    str body = content;
    deflate_reply_body(c, type, header, body);
    append(header, server_header());
    str rest;
    if (!string_is_empty(last_modified))
        str_format5(rest, "%sLast-Modified: %s\r\nCache-Control: public\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s\r\n",
                    format_arg_cstr(keep_alive_lines(c, true)), format_arg_string(last_modified),
                    format_arg_string(type), format_arg_int(string_length(body)),
                    format_arg_string(add_cookie_cors_headers(c)));
    else
        str_format4(rest, "%sContent-Type: %s\r\nContent-Length: %d\r\n%s\r\n",
                    format_arg_cstr(keep_alive_lines(c, false)), format_arg_string(type),
                    format_arg_int(string_length(body)), format_arg_string(add_cookie_cors_headers(c)));
    append(header, rest);
    // A body behind the answer to HEAD would be read as the next answer.
    if (!request_is_head(c))
        append(header, body);
    send_reply_bytes(c, header);
}

} // namespace

void serve_file(connection& c, const str& path, const str& since, int domain, int account)
{
    str timestamp;
    str content;
    bool session = http_session_exists(c);
    // A range of a file on disk is read alone: a player seeking in a long
    // recording would read the whole file for every request.
    if (session && asks_for_range(c) && !is_template_page(path)) {
        str disk = web_file_disk_path(path, c.domain_id, c.account_id);
        if (!string_is_empty(disk) && http_send_disk_wav_range(c, disk))
            return;
    }
    if (session)
        content = find_file(path, timestamp, c.domain_id, c.account_id);
    else if (domain != 0)
        content = find_file(path, timestamp, domain, account);
    else
        content = find_file(path, timestamp, find_domain(c.request_host), 0);
    if (string_is_empty(content) && string_is_empty(timestamp)) {
        file_missing(c, path, domain);
        return;
    }
    if (is_template_page(path)) {
        serve_template_page(c, path, content);
        return;
    }
    // A template page is always rendered whole: a range of it would skip
    // the rendering and its refusal.
    if (session && asks_for_range(c) && http_send_wav_range(c, content))
        return;
    send_static_file(c, path, content, timestamp, since);
}

str mime_type_of(const str& file_name)
{
    static const struct {
        const char* ending;
        const char* type;
    } types[] = {
        { ".gif", "image/gif" }, { ".jpg", "image/jpeg" }, { ".png", "image/png" },   { ".tif", "image/tiff" },
        { ".bmp", "image/bmp" }, { ".ico", "image/x-icon" }, { ".css", "text/css" }, { ".wav", "audio/wav" },
        { ".svg", "image/svg+xml" },
    };
    int length = string_length(file_name);
    if (length >= 4) {
        str last4 = substr_from(file_name, length - 4);
        for (const auto& t : types)
            if (equals_bytes(last4, t.ending, 4))
                return str_from_cstr(t.type);
    }
    if (ends_with(file_name, ".js"))
        return str_from_cstr("application/javascript");
    return str_from_cstr("application/octet-stream");
}

str if_modified_since(const str& headers)
{
    static const str name = str_from_cstr("If-Modified-Since");
    return header_block_value(headers, name, ':', blank_chars);
}

static int hex_value(int ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return 32;
}

void url_decode(const str& text, std::map<str, str>& parameters)
{
    int length = string_length(text);
    const uint8_t* p = str_data(text);
    str name;
    str value;
    for (int i = 0; i < length; i++) {
        int ch = p[i];
        if (ch == '+') {
            append_char(value, ' ');
        } else if (ch == '&' || ch == '?') {
            if (!string_is_empty(name))
                add_query_parameter(parameters, name, value);
            str_clear(name);
            str_clear(value);
        } else if (ch == '=') {
            name = value;
            str_clear(value);
        } else if (ch == '%' && i + 2 < length) {
            append_char(value, static_cast<uint8_t>(16 * hex_value(p[i + 1]) + hex_value(p[i + 2])));
            i += 2;
        } else {
            append_char(value, static_cast<uint8_t>(ch));
        }
    }
    if (!string_is_empty(name))
        add_query_parameter(parameters, name, value);
}

void add_query_parameter(std::map<str, str>& parameters, const str& name, const str& value)
{
    str key = to_lower(name);
    str trimmed = trim(value, blank_chars);
    int length = string_length(key);
    if (length >= 2 && equals_bytes(substr_from(key, length - 2), "[]", 2)) {
        str& entry = parameters[str_left(key, length - 2)];
        append(entry, space_str);
        append(entry, trimmed);
        return;
    }
    parameters[key] = trimmed;
}

bool cross_domain_warning(const std::map<str, str>& parameters, const http_session& session, const str& name)
{
    if (session_is_system_admin(session))
        return true;
    static const str domain_key = str_from_cstr("domain");
    int own = to_int(session_variable(session, domain_key));
    auto it = parameters.find(name);
    if (own == 0 || it == parameters.end())
        return false;
    int id = to_int(it->second);
    int object = 0;
    const char* what = nullptr;
    if (equals_cstr(name, "id")) {
        object = to_int(get(users, id, users_domain));
        what = "user";
    } else if (equals_cstr(name, "trunk")) {
        object = to_int(get(trunks, id, trunks_domain));
        what = "trunk";
    } else if (equals_cstr(name, "dialplan")) {
        object = to_int(get(dial_plan, id, dial_plan_domain));
        what = "dial plan";
    } else {
        return false;
    }
    if (id == 0 || object == 0)
        return false;
    if (object == own)
        return true;
    if (web_log_wanted(LOG_WEBSERVER, 3, own)) {
        str line;
        str_format3(line, "Warning: someone from %s trying to access %s domain %s",
                    format_arg_string(domain_name(own)), format_arg_string(domain_name(object)),
                    format_arg_cstr(what));
        web_log(LOG_WEBSERVER, 3, own, line, empty_str);
    }
    return false;
}
