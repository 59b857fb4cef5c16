// Static files, template pages and URL queries.
#include "web/server/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "core/dates.h"
#include "core/dictionary.h"
#include "core/files.h"
#include "core/format.h"
#include "core/file_layer.h"
#include "core/timezone.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "config/accounts.h"
#include "crypto/tls_record.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/tcp.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/server/http_cache.h"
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

// serve_file asks this twice: before the disk lookup, so that a template does not go out
// unrendered, and after find_file, to pass the content to the renderer. Case counts: "NOTES.TXT"
// is sent as it is.
bool is_template_page(const str& path)
{
    return ends_with(path, ".htm") || ends_with(path, ".html") || ends_with(path, ".xml") ||
           ends_with(path, ".txt");
}

// The answer 304 when the page's ETag is the one the browser holds.
bool page_not_modified(connection& c, const str& etag, const str& type);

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
    // The lookup is made with or without a session, which is why the write after the answer has
    // its own http_session_exists test. The text is emptied after send_not_found has used it; the
    // other way round the user would not see it.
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

// Renders first and decides afterwards: render_template fills c.page_output and leaves its verdict
// in c.status. 200 sends the page, 403 asks for a login, other values answer 404. The output is
// cleared before the rendering, or segments of an earlier page would come first.
void serve_template_page(connection& c, const str& path, const str& content)
{
    static const str editmode = str_from_cstr("editmode");
    bool edit = http_session_exists(c) && equals_cstr(session_variable(find_http_session(c), editmode), "true");
    // "<!doctype html>" is 15 bytes, hence the 15. A full page starts a new item list; a fragment
    // without the doctype leaves the items gathered before it on this connection in place.
    if (edit && equals_cstr(to_lower(str_left(content, 15)), "<!doctype html>"))
        c.template_items.clear();
    c.page_output.clear();
    render_template(c, content, path);
    if (edit)
        record_item_list(c);
    if (c.status == 200) {
        str type = str_from_cstr(ends_with(path, ".txt") ? "text/plain" : ends_with(path, ".xml") ? "text/xml" : "text/html");
        // A session's page goes without an ETag or a caching line, since its content may belong to
        // that user. send_file_response gets no body argument: the rendered segments stay in
        // c.page_output.
        if (http_session_exists(c)) {
            send_file_response(c, type, empty_str);
            return;
        }
        // Without a session the page holds nobody's data: the browser may
        // keep it and revalidate it by its ETag.
        str whole;
        for (const str& segment : c.page_output)
            append(whole, segment);
        str etag = content_etag(whole);
        if (page_not_modified(c, etag, type)) {
            c.page_output.clear();
            return;
        }
        send_file_response(c, type, empty_str, etag, cache_control_line(CACHE_REVALIDATE));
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
// read and echo (curl -z). A stamp that is no date is left out.
str http_last_modified(const str& stamp)
{
    // The result is below zero for a stamp that is no date, and the empty text then makes
    // validator_lines leave the header out. "Dec, 29 2026 23:29:40 GMT" becomes "Tue, 29 Dec 2026
    // 23:29:40 GMT".
    int64_t seconds = parse_http_date(stamp);
    return seconds < 0 ? str() : format_http_date(seconds);
}

// The lines that keep the connection open, unless this answer closes it
// (send_reply_bytes then says "Connection: close").
const char* keep_alive_lines(const connection& c)
{
    return c.close_after_reply ? "" : "Connection: keep-alive\r\nKeep-Alive: timeout=15\r\n";
}

// What every answer of one file carries: its validators and caching rule.
struct file_validators {
    str etag;
    str last_modified;     // HTTP date text, empty when unknown
    // -1 stands for no known time, so that If-Modified-Since cannot match.
    int64_t modified = -1; // seconds
    // page_not_modified fills the struct without validators_of and relies on this default.
    cache_rule rule = CACHE_REVALIDATE;
};

// last_modified and modified come from the same stamp, so they are known or unknown together. The
// ETag is passed in because the callers derive it differently: from time and size for a file on
// disk, from the content otherwise.
file_validators validators_of(const str& name, const str& stamp, const str& etag)
{
    file_validators v;
    v.etag = etag;
    v.last_modified = http_last_modified(stamp);
    v.modified = parse_http_date(stamp);
    v.rule = cache_rule_for(name, false);
    return v;
}

str validator_lines(const file_validators& v, const str& coding)
{
    str out;
    if (!string_is_empty(v.etag)) {
        str line;
        // One file in two codings is two byte sequences, so the coding goes into the tag: under
        // gzip it ends in -gzip". With a shared tag a cache could take one for the other.
        str_format1(line, "ETag: %s\r\n", format_arg_string(etag_for_coding(v.etag, coding)));
        append(out, line);
    }
    if (!string_is_empty(v.last_modified)) {
        str line;
        str_format1(line, "Last-Modified: %s\r\n", format_arg_string(v.last_modified));
        append(out, line);
    }
    append_cstr(out, cache_control_line(v.rule));
    return out;
}

// RFC 9110 15.4.5: the 304 carries the validators and Cache-Control the
// 200 would have, and no body.
void send_not_modified(connection& c, const file_validators& v, const str& coding)
{
    str reply;
    str_format5(reply, "%s 304 Not Modified\r\nDate: %s\r\n%s%s%s\r\n", format_arg_string(c.http_version),
                format_arg_string(http_date(c)), format_arg_string(server_header()),
                format_arg_cstr(keep_alive_lines(c)), format_arg_string(validator_lines(v, coding)));
    send_reply_bytes(c, reply);
}

void send_unsatisfiable(connection& c, int64_t total)
{
    str reply;
    str_format4(reply, "%s 416 Range Not Satisfiable\r\nDate: %s\r\n%sContent-Range: bytes */%s\r\nContent-Length: 0\r\n\r\n",
                format_arg_string(c.http_version), format_arg_string(http_date(c)),
                format_arg_string(server_header()), format_arg_string(str_from_long(total)));
    send_reply_bytes(c, reply);
}

// The header of a 200 or 206 of length bytes.
str content_header(connection& c, const file_validators& v, const str& type, const str& coding,
                   int64_t length, int64_t first, int64_t total, bool partial)
{
    str header;
    str_format6(header, "%s %s\r\nDate: %s\r\n%s%s%s", format_arg_string(c.http_version),
                format_arg_cstr(partial ? "206 Partial Content" : "200 Ok"), format_arg_string(http_date(c)),
                format_arg_string(server_header()), format_arg_cstr(keep_alive_lines(c)),
                format_arg_string(validator_lines(v, coding)));
    if (!string_is_empty(coding)) {
        str line;
        str_format1(line, "Content-Encoding: %s\r\n", format_arg_string(coding));
        append(header, line);
    }
    // Depends on the type, not on the coding used: an uncompressed answer must also tell caches
    // that another Accept-Encoding may get other bytes.
    if (is_compressible_type(type))
        append_cstr(header, "Vary: Accept-Encoding\r\n");
    if (partial) {
        str line;
        str_format3(line, "Content-Range: bytes %s-%s/%s\r\n", format_arg_string(str_from_long(first)),
                    format_arg_string(str_from_long(first + length - 1)), format_arg_string(str_from_long(total)));
        append(header, line);
    }
    str rest;
    // Content-Length counts the bytes of this body, so a compressed or partial one gives its own
    // size, not total.
    str_format3(rest, "Accept-Ranges: bytes\r\nContent-Type: %s\r\nContent-Length: %s\r\n%s\r\n",
                format_arg_string(type), format_arg_string(str_from_long(length)),
                format_arg_string(add_cookie_cors_headers(c)));
    append(header, rest);
    return header;
}

// The body behind a header already sent, queued as it is: a large file is
// not copied into the header's buffer.
void send_body(connection& c, const str& body)
{
    if (string_is_empty(body))
        return;
    // TLS records are numbered in the order they are made, so the body has to be encrypted after
    // its header. With tls_outside set the bytes are queued as they are.
    bool encrypt = c.tls && !c.tls_outside;
    tcp_append_pdu(c.tcp, encrypt ? tls_send(c.tls_state, body) : body);
    send(c, empty_str);
}

// Compressed copies by name and ETag: every browser asks for the same
// bundle, and compressing it costs more than sending it.
str encoded_copy(connection& c, const str& name, const file_validators& v, const str& type,
                 const str& content, str& coding)
{
    static std::map<str, str> copies;
    static int64_t copied_bytes = 0;
    constexpr int64_t COPIES_MAX_BYTES = 32 * 1024 * 1024;
    // An empty coding on return means that the bytes are the plain content; the callers put this
    // value into the header.
    str_clear(coding);
    if (!is_compressible_type(type) || string_is_empty(c.accept_encoding) || string_length(content) <= 256)
        return content;
    // A changed file gets a new ETag and so a new key; its old copy lies unused until the map is
    // cleared. The name is needed as well: a disk ETag is just time and size, which two files can
    // share.
    str key = etag_for_coding(v.etag, c.accept_encoding);
    append(key, space_str);
    append(key, name);
    auto it = copies.find(key);
    if (it != copies.end()) {
        coding = c.accept_encoding;
        return it->second;
    }
    str out = encode_reply_body(c, type, content, coding);
    if (string_is_empty(coding))
        return out;
    // Copies are not evicted one by one: with 30 MiB held, a 3 MiB copy would make 33, so the map
    // is emptied and then holds 3. The count must be reset along with it.
    if (copied_bytes + string_length(out) > COPIES_MAX_BYTES) {
        copies.clear();
        copied_bytes = 0;
    }
    // A copy over 8 MiB, a quarter of the limit, is sent but not kept.
    if (string_length(out) <= COPIES_MAX_BYTES / 4) {
        copies[key] = out;
        copied_bytes += string_length(out);
    }
    return out;
}

// The coding the 304 names: the one its 200 would have been sent in.
str coding_for(const connection& c, const str& type, int64_t length)
{
    // The type test and the 256 must match those in encoded_copy, or the 304 would name another
    // ETag than the 200 did. send_disk_file also uses the result to choose between compressing in
    // memory and sending from the file.
    if (!is_compressible_type(type) || length <= 256)
        return str();
    return c.accept_encoding;
}

bool page_not_modified(connection& c, const str& etag, const str& type)
{
    if (!request_is_not_modified(c.request_headers, etag, -1))
        return false;
    file_validators v;
    v.etag = etag;
    send_not_modified(c, v, is_compressible_type(type) ? c.accept_encoding : str());
    return true;
}

} // namespace

str file_etag(const str& name, const str& content)
{
    auto it = builtin_files.find(name);
    if (it != builtin_files.end()) {
        // find_file drops a byte-order mark, so the built-in copy may hold
        // three bytes more.
        const str& b = it->second;
        // 1003 built-in bytes against 1000 of content give 3, and the comparison starts behind the
        // mark. Another difference, or other bytes, means that the content is not the built-in
        // one, and its own digest is used.
        int skip = string_length(b) - string_length(content);
        if ((skip == 0 || skip == 3) && equals(substr_from(b, skip), content))
            return builtin_etag(web_version_tag, content);
    }
    return content_etag(content);
}

// The order decides the answer: a current copy gets its 304 before the range is looked at, then an
// impossible range its 416, and then the bytes are chosen.
void send_file_content(connection& c, const str& name, const str& content, const str& stamp,
                       const str& type)
{
    file_validators v = validators_of(name, stamp, file_etag(name, content));
    int64_t total = string_length(content);
    if (request_is_not_modified(c.request_headers, v.etag, v.modified)) {
        send_not_modified(c, v, coding_for(c, type, total));
        return;
    }
    int64_t first = 0, last = 0;
    range_result range = request_byte_range_of(c.request_headers, total, v.etag, v.last_modified, first, last);
    if (range == RANGE_UNSATISFIABLE) {
        send_unsatisfiable(c, total);
        return;
    }
    str coding;
    // Ranges count in the plain content, so a part is cut from it and sent with coding left empty.
    // For "bytes=2500-" of 5000, first is 2500 and last 4999, which makes 2500 bytes.
    str body = range == RANGE_PART ? substr(content, static_cast<int>(first), static_cast<int>(last - first + 1))
                                   : encoded_copy(c, name, v, type, content, coding);
    send_reply_bytes(c, content_header(c, v, type, coding, string_length(body), first, total, range == RANGE_PART));
    // A body behind the answer to HEAD would be read as the next answer.
    if (!request_is_head(c))
        send_body(c, body);
}

// False lets serve_file go on to the file layer, so it may be returned only while nothing has been
// sent. Once the file is open, each way out closes the descriptor or hands it to the connection.
bool send_disk_file(connection& c, const str& name, const str& path, const str& type)
{
    str terminated = path;
    append(terminated, nul_byte_str);
    int fd = open(c_str(terminated), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        close(fd);
        return false;
    }
    int64_t total = st.st_size;
    // Size and time name the version of a file on disk, so it is not read
    // to answer a revalidation.
    char tag[48];
    // A time of 1000000000 and 3000 bytes give "3b9aca00-bb8". Two numbers of up to 16 hex digits,
    // the dash, the quotes and the end take at most 36 of the 48 bytes.
    snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(st.st_mtime),
             static_cast<unsigned long long>(total));
    file_validators v = validators_of(name, format_http_date_numeric(st.st_mtime), str_from_cstr(tag));
    if (request_is_not_modified(c.request_headers, v.etag, v.modified)) {
        close(fd);
        send_not_modified(c, v, coding_for(c, type, total));
        return true;
    }
    // The start values describe the whole file, so that length below also holds without a range: 0
    // and 2999 make 3000.
    int64_t first = 0, last = total - 1;
    range_result range = request_byte_range_of(c.request_headers, total, v.etag, v.last_modified, first, last);
    if (range == RANGE_UNSATISFIABLE) {
        close(fd);
        send_unsatisfiable(c, total);
        return true;
    }
    if (range == RANGE_WHOLE && !string_is_empty(coding_for(c, type, total))) {
        // Text is compressed in memory; everything else goes from the file.
        close(fd);
        // The bytes are read and compressed before the header is written, because Content-Length
        // needs the final size. A range does not come here; it goes uncompressed from the file.
        str coding;
        str body = encoded_copy(c, name, v, type, read_file(path, true), coding);
        send_reply_bytes(c, content_header(c, v, type, coding, string_length(body), 0, total, false));
        if (!request_is_head(c))
            send_body(c, body);
        return true;
    }
    int64_t length = last - first + 1;
    send_reply_bytes(c, content_header(c, v, type, str(), length, first, total, range == RANGE_PART));
    // The header is already out, so the result is true from here on. A fresh descriptor stands at
    // byte 0; a later start needs the seek.
    if (request_is_head(c) || (first > 0 && lseek(fd, first, SEEK_SET) != first)) {
        close(fd);
        return true;
    }
    // A file still attached from before is closed first, or its descriptor would be overwritten
    // and lost. From here the connection owns fd, and file_remaining ends the sending at the end
    // of the range: 10 for "bytes=0-9".
    close_attached_file(c);
    c.file_fd = fd;
    c.file_remaining = length;
    // The poll loop pumps the rest; the first piece goes now when the
    // socket took the header.
    if (!tcp_has_pending_output(c.tcp))
        connection_write_ready(c);
    return true;
}

void serve_file(connection& c, const str& path, const str&, int domain, int account)
{
    bool session = http_session_exists(c);
    // A session's own domain and account win over the arguments: with a session of domain 3, a
    // call for domain 5 still looks in 3. The Host is asked last, and the account is then 0.
    int d = session ? c.domain_id : domain != 0 ? domain : find_domain(c.request_host);
    int a = session ? c.account_id : domain != 0 ? account : 0;
    // A file on disk goes from the file: a range, a revalidation or a large
    // download never reads it whole.
    if (!is_template_page(path)) {
        str disk = web_file_disk_path(path, d, a);
        if (!string_is_empty(disk) && send_disk_file(c, path, disk, mime_type_of(path)))
            return;
    }
    str timestamp;
    str content = find_file(path, timestamp, d, a);
    // Both must be empty: a timestamp with no content is an existing empty file, and content
    // without a timestamp is a copy whose time is unknown.
    if (string_is_empty(content) && string_is_empty(timestamp)) {
        file_missing(c, path, domain);
        return;
    }
    if (is_template_page(path)) {
        serve_template_page(c, path, content);
        return;
    }
    send_file_content(c, path, content, timestamp, mime_type_of(path));
}

// Each ending starts with its dot, so the order of the table does not matter: the last three bytes
// of "a.mjs" are "mjs", not ".js".
str mime_type_of(const str& file_name)
{
    static const struct {
        const char* ending;
        const char* type;
    } types[] = {
        { ".gif", "image/gif" },       { ".jpg", "image/jpeg" },        { ".jpeg", "image/jpeg" },
        { ".png", "image/png" },       { ".tif", "image/tiff" },        { ".bmp", "image/bmp" },
        { ".ico", "image/x-icon" },    { ".css", "text/css" },          { ".wav", "audio/wav" },
        { ".svg", "image/svg+xml" },   { ".htm", "text/html" },         { ".html", "text/html" },
        { ".txt", "text/plain" },      { ".xml", "text/xml" },          { ".json", "application/json" },
        { ".js", "application/javascript" }, { ".mjs", "application/javascript" },
        { ".map", "application/json" }, { ".webmanifest", "application/manifest+json" },
        { ".webp", "image/webp" },     { ".woff", "font/woff" },        { ".woff2", "font/woff2" },
        { ".ttf", "font/ttf" },        { ".mp3", "audio/mpeg" },        { ".ogg", "audio/ogg" },
        { ".opus", "audio/ogg" },      { ".mp4", "video/mp4" },         { ".pdf", "application/pdf" },
    };
    int length = string_length(file_name);
    for (const auto& t : types) {
        int n = static_cast<int>(strlen(t.ending));
        if (length >= n && equals_bytes(substr_from(file_name, length - n), t.ending, n))
            return str_from_cstr(t.type);
    }
    return str_from_cstr("application/octet-stream");
}

str if_modified_since(const str& headers)
{
    static const str name = str_from_cstr("If-Modified-Since");
    return header_block_value(headers, name, ':', blank_chars);
}

// 32 for a non-hex character is no error sign; url_decode adds it in like a digit. "%zz" gives 16
// * 32 + 32 = 544, which the cast to a byte cuts to 32, a blank.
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

// One pass: characters collect in value, and '=' moves them into name, so a name is decoded by the
// same code as a value.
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
            // An empty name means that no '=' turned earlier text into one; this also drops the
            // page in "page.htm?a=1".
            if (!string_is_empty(name))
                add_query_parameter(parameters, name, value);
            str_clear(name);
            str_clear(value);
        } else if (ch == '=') {
            // In "a=b=c" the first '=' makes a the name and the second replaces it with b.
            name = value;
            str_clear(value);
        } else if (ch == '%' && i + 2 < length) {
            // Both digits lie inside the text: in "b%4" the '%' is at 1, and 1 + 2 < 3 fails, so
            // it falls to the last branch. i moves past the two digits, and the loop adds the
            // third step.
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
        // A new name starts from an empty entry, so "x[]=1&x[]=2" becomes " 1 2" with a leading
        // blank; after a plain "x=5", "x[]=6" makes "5 6".
        str& entry = parameters[str_left(key, length - 2)];
        append(entry, space_str);
        append(entry, trimmed);
        return;
    }
    parameters[key] = trimmed;
}

// The result is permission: true lets the caller go on. False also covers cases that are not
// logged: no domain in the session, no such parameter, an unknown name, an id of 0, or a row
// without a domain.
bool cross_domain_warning(const std::map<str, str>& parameters, const http_session& session, const str& name)
{
    // Comes first, since an administrator's session need not have a domain and would then fail the
    // tests below.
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
