// The reply operations of the web server.
#include "web/server/http_reply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/dates.h"
#include "core/format.h"
#include "core/lists.h"
#include "crypto/tls_record.h"
#include "formats/deflate.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/resource_usage.h"
#include "runtime/tcp.h"
#include "runtime/version.h"
#include "web/rest/rest_json.h"
#include "web/server/http_cache.h"
#include "web/server/web_log.h"

// Builds HTTP answers as text and queues them on a connection. A builder encodes the body first,
// because the Content-Length line counts the encoded bytes, and it takes the pending cookies off
// the connection so that they leave with one answer; redirects leave them waiting. The finished
// text goes through send_reply_bytes, which settles whether the connection closes afterwards. Page
// segments, an opened file and WAV data are not part of that text: their bytes follow the header
// from the connection's own state. REST answers also log themselves and keep a successful body in
// rest_reply.
void send_reply_bytes(connection& c, const str& bytes)
{
    if (!c.close_after_reply) {
        send(c, bytes);
        return;
    }
    // Set before the two ways out below, so the connection closes after its output even when the
    // bytes turn out to have no status line.
    c.close_after_output = 1;
    // RFC 9112 9.6: the answer to a request that closes says "close".
    int line_end = find(bytes, crlf_str);
    // A header line can only be inserted behind a status line. Bytes without a line end or without
    // the "HTTP/" start pass through whole, since an insertion would land inside data.
    if (line_end < 0 || !equals_bytes(str_left(bytes, 5), "HTTP/", 5)) {
        send(c, bytes);
        return;
    }
    // The cut falls just behind the first line end. With "HTTP/1.1 200 Ok" as the first line,
    // line_end is 15, so 17 bytes are kept, the closing line follows, and byte 17 onwards is
    // appended unchanged.
    str reply = str_left(bytes, line_end + 2);
    append_cstr(reply, "Connection: close\r\n");
    append(reply, substr_from(bytes, line_end + 2));
    send(c, reply);
}

str server_header()
{
    // A static local is initialised once, on the first call; later calls copy the finished line.
    static const str line = [] {
        str out;
        str_format2(out, "Server: PBX/%s (%s)\r\n", format_arg_cstr(telsrvd_version),
                    format_arg_cstr(telsrvd_system_tag));
        return out;
    }();
    return line;
}

str http_date(const connection&)
{
    // The division turns the clock's count into the whole seconds since 1970 that format_http_date
    // takes, dropping the fraction.
    return format_http_date(static_cast<int64_t>(time_now() / 1000));
}

// The call has a side effect: the pending cookies move into the returned text. An answer must
// therefore call it once and send what it got; a second call would return the CORS lines alone.
str add_cookie_cors_headers(connection& c)
{
    str out;
    for (const str& cookie : c.extra_headers) {
        str line;
        str_format1(line, "Set-Cookie: %s\r\n", format_arg_string(cookie));
        append(out, line);
    }
    c.extra_headers.clear();
    // Browsers do not accept "*" as the allowed origin together with credentials, so the line
    // names the request's own origin. It is not cleared here and serves later answers until it is
    // changed.
    if (!string_is_empty(c.request_origin)) {
        str lines;
        str_format1(lines, "Access-Control-Allow-Origin: %s\r\nAccess-Control-Allow-Credentials: true\r\n",
                    format_arg_string(c.request_origin));
        append(out, lines);
    }
    return out;
}

bool is_compressible_type(const str& content_type)
{
    static const char* const types[] = {
        "text/plain",       "text/xml",        "text/html",       "text/css",
        "application/javascript", "application/json", "application/xml", "image/svg+xml",
        "text/javascript",  "application/manifest+json",
    };
    // The media type alone: "text/html; charset=utf-8" is text as well.
    int semicolon = find_char(content_type, ';');
    // "Text/HTML ; charset=utf-8" is cut at the semicolon and trimmed to "Text/HTML", which
    // matches "text/html" because case is ignored.
    str media = trim(semicolon < 0 ? content_type : str_left(content_type, semicolon), blank_chars);
    for (const char* type : types)
        if (equals_nocase_cstr(media, type))
            return true;
    return false;
}

str accepted_coding(const str& accept_encoding)
{
    bool gzip = false;
    bool deflate = false;
    // For "gzip;q=0, deflate;q=0.5" the first entry is refused and skipped, the second has a digit
    // above 0 in its weight and sets deflate, so the result is "deflate".
    for (const str& entry : split(accept_encoding, ',')) {
        int semicolon = find_char(entry, ';');
        str name = to_lower(trim(semicolon < 0 ? entry : str_left(entry, semicolon), blank_chars));
        // RFC 9110 12.4.2: "q=0" refuses the coding.
        bool refused = false;
        if (semicolon >= 0) {
            str q = to_lower(trim(substr_from(entry, semicolon + 1), blank_chars));
            if (string_length(q) >= 2 && equals_bytes(str_left(q, 2), "q=", 2)) {
                str value = trim(substr_from(q, 2), blank_chars);
                // No number is parsed: one digit from 1 to 9 anywhere in the value makes the
                // weight positive. "0.5" is accepted, while "0", "0.000" and an empty value stay
                // refused.
                refused = true;
                for (int i = 0; i < string_length(value); i++)
                    if (string_char_at(value, i) >= '1' && string_char_at(value, i) <= '9')
                        refused = false;
            }
        }
        if (refused)
            continue;
        // "x-gzip" is the old alias of gzip and is answered under the name "gzip". Names other
        // than these three change nothing.
        if (equals_cstr(name, "gzip") || equals_cstr(name, "x-gzip"))
            gzip = true;
        else if (equals_cstr(name, "deflate"))
            deflate = true;
    }
    // Gzip wins whenever both are accepted, whatever their order or weights in the header.
    return str_from_cstr(gzip ? "gzip" : deflate ? "deflate" : "");
}

static bool deflate_wanted(const connection& c, const str& content_type)
{
    return is_compressible_type(content_type) && !string_is_empty(c.accept_encoding);
}

// The connection's accept_encoding serves as the coding's name, both to pick the compressor and as
// the value reported back. It must therefore hold what accepted_coding returns and not the
// client's raw header: any non-empty value other than "gzip" is compressed as a zlib stream.
str encode_reply_body(const connection& c, const str& content_type, const str& body, str& coding)
{
    // Cleared first, so that on the early returns an empty coding reliably tells the caller that
    // the body is plain.
    str_clear(coding);
    if (!deflate_wanted(c, content_type))
        return body;
    str label;
    str_format1(label, "Compress %s", format_arg_string(content_type));
    resource_usage scope;
    // The scope is closed again before the result is checked, so both returns below leave it
    // balanced.
    resource_usage_begin(scope, label);
    bool gzip = equals_cstr(c.accept_encoding, "gzip");
    str out = gzip ? gzip_compress(body) : zlib_compress(body);
    resource_usage_end(scope);
    // An empty result for a non-empty body counts as a failed compression. The plain body goes out
    // with coding still empty, so no Content-Encoding line can claim otherwise.
    if (string_is_empty(out) && !string_is_empty(body))
        return body;
    coding = c.accept_encoding;
    return out;
}

// The status line, the fixed lines, the encoding, type and length lines,
// the cookie and CORS lines, then the body (deflated when wanted).
static void send_status_reply(connection& c, int code, const str& reason, const str& content_type,
                              const str& body, const char* fixed_lines)
{
    str extra = add_cookie_cors_headers(c);
    str coding;
    str sent = encode_reply_body(c, content_type, body, coding);
    // Vary tells caches that the answer depends on Accept-Encoding; without it a cache could hand
    // compressed bytes to a client that did not accept them.
    str encoding_line;
    if (!string_is_empty(coding))
        str_format1(encoding_line, "Content-Encoding: %s\r\nVary: Accept-Encoding\r\n", format_arg_string(coding));
    str reply;
    // The fixed, encoding and extra lines are each empty or end with their own line end, so the
    // last line end of the format is the blank line that closes the header.
    str_format8(reply, "%s %d %s\r\n%s%sContent-Type: %s\r\nContent-Length: %d\r\n%s\r\n",
                format_arg_string(c.http_version), format_arg_int(code), format_arg_string(reason),
                format_arg_cstr(fixed_lines), format_arg_string(encoding_line),
                format_arg_string(content_type), format_arg_int(string_length(sent)),
                format_arg_string(extra));
    // A HEAD gets the lines of the GET answer, its length included.
    if (!request_is_head(c))
        append(reply, sent);
    send_reply_bytes(c, reply);
}

void send_http_response(connection& c, int code, const str& reason, const str& content_type,
                        const str& body)
{
    send_status_reply(c, code, reason, content_type, body, "");
}

// Only log_rest_reply reads it. The bytes for the client and the connection's rest_reply are the
// same either way.
bool rest_reply_private = false;

static void log_rest_reply(const connection& c, int code, const str& reason, const str& content_type,
                           const str& body)
{
    // Asked first, so that an unwanted log line costs neither the masking nor the formatting.
    if (!web_log_wanted(LOG_WEBSERVER, 8, c.domain_id))
        return;
    str line;
    // Masking sees the whole body, before the cut to 4096 below; in a body cut first, a secret
    // member broken off at the end might not be recognised.
    str shown = mask_secret_members(body);
    if (rest_reply_private && !string_is_empty(body)) {
        str size;
        str_format1(size, "(%d bytes, not shown)", format_arg_int(string_length(body)));
        str_format3(line, "REST: Return %d %s (%s)", format_arg_int(code), format_arg_string(reason),
                    format_arg_string(content_type));
        web_log(LOG_WEBSERVER, 8, c.domain_id, line, size);
        return;
    }
    if (string_is_empty(body)) {
        str_format2(line, "REST: Return %d %s", format_arg_int(code), format_arg_string(reason));
        web_log(LOG_WEBSERVER, 8, c.domain_id, line, empty_str);
    } else if (string_length(body) > 4095) {
        // The size tested and printed is that of the unmasked body, the cut applies to the masked
        // text. A body of 5000 bytes logs "... (5000 bytes)" with at most 4096 attached; one of
        // 4095 is attached whole.
        str_format4(line, "REST: Return %d %s (%s) ... (%d bytes)", format_arg_int(code),
                    format_arg_string(reason), format_arg_string(content_type),
                    format_arg_int(string_length(body)));
        web_log(LOG_WEBSERVER, 8, c.domain_id, line, str_left(shown, 4096));
    } else {
        str_format3(line, "REST: Return %d %s (%s)", format_arg_int(code), format_arg_string(reason),
                    format_arg_string(content_type));
        web_log(LOG_WEBSERVER, 8, c.domain_id, line, shown);
    }
}

void send_rest_response(connection& c, int code, const str& reason, const str& content_type,
                        const str& body)
{
    // The encoding works on a separate string, so the log and rest_reply below still get the plain
    // body.
    send_status_reply(c, code, reason, content_type, body, "Cache-Control: no-cache\r\n");
    log_rest_reply(c, code, reason, content_type, body);
    if (code >= 200 && code <= 299)
        c.rest_reply = body;
}

void send_rest_response_unlogged(connection& c, int code, const str& reason, const str& content_type,
                                 const str& body)
{
    send_status_reply(c, code, reason, content_type, body, "Cache-Control: no-cache\r\n");
    if (web_log_wanted(LOG_WEBSERVER, 8, c.domain_id)) {
        str line;
        str_format4(line, "REST: Return %d %s (%s, %d bytes not logged)", format_arg_int(code),
                    format_arg_string(reason), format_arg_string(content_type),
                    format_arg_int(string_length(body)));
        web_log(LOG_WEBSERVER, 8, c.domain_id, line, empty_str);
    }
    // Only the log line lacks the body; rest_reply keeps it as it does after a logged answer, and
    // a status outside 200 to 299 leaves the former value.
    if (code >= 200 && code <= 299)
        c.rest_reply = body;
}

// The header of send_ok_response and its HEAD form; body becomes what a
// GET sends.
static str ok_header(connection& c, str& body, const str& content_type, const str& last_modified,
                     bool keep_alive, bool with_length)
{
    str header;
    str_format2(header, "%s 200 Ok\r\nDate: %s\r\n", format_arg_string(c.http_version),
                format_arg_string(http_date(c)));
    // A body of 1024 bytes stays plain, one of 1025 may be compressed. Replacing body has to come
    // before the length line, which counts what is really sent.
    if (string_length(body) > 1024) {
        str coding;
        body = encode_reply_body(c, content_type, body, coding);
        if (!string_is_empty(coding)) {
            str line;
            str_format1(line, "Content-Encoding: %s\r\nVary: Accept-Encoding\r\n", format_arg_string(coding));
            append(header, line);
        }
    }
    if (with_length) {
        str line;
        str_format1(line, "Content-Length: %d\r\n", format_arg_int(string_length(body)));
        append(header, line);
    }
    append(header, server_header());
    append(header, add_cookie_cors_headers(c));
    // A connection that closes after this answer says so instead.
    if (keep_alive && !c.close_after_reply)
        append_cstr(header, "Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\n");
    // A known modification time makes the answer cacheable by anyone; without one the client must
    // ask again before it reuses the answer.
    if (!string_is_empty(last_modified)) {
        str line;
        str_format1(line, "Last-Modified: %s\r\nCache-Control: public\r\n", format_arg_string(last_modified));
        append(header, line);
    } else {
        append_cstr(header, "Cache-Control: no-cache\r\n");
    }
    if (!string_is_empty(content_type)) {
        str line;
        str_format1(line, "Content-Type: %s\r\n", format_arg_string(content_type));
        append(header, line);
    }
    append_cstr(header, "\r\n");
    return header;
}

void send_ok_response(connection& c, const str& body, const str& content_type, const str& last_modified,
                      bool keep_alive)
{
    // The caller's body is const, and ok_header overwrites its argument with the encoded bytes,
    // hence the copy.
    str sent = body;
    str reply = ok_header(c, sent, content_type, last_modified, keep_alive, true);
    append(reply, sent);
    send_reply_bytes(c, reply);
}

void send_ok_head_response(connection& c, const str& body, const str& content_type,
                           const str& last_modified, bool keep_alive)
{
    // Callers pass the full body of the GET, because its encoded length can only be found by
    // encoding it. The bytes themselves are then dropped.
    str sent = body;
    send_reply_bytes(c, ok_header(c, sent, content_type, last_modified, keep_alive, true));
}

static void send_wav_header(connection& c, const str& file_name)
{
    // Stays 0 when no WAV reader is attached or the hook is not installed; the header then
    // announces an empty download.
    int size = 0;
    if (c.wav != nullptr && connection_hooks.wav_reader_output_size != nullptr)
        size = connection_hooks.wav_reader_output_size(*c.wav);
    str header;
    str_format3(header, "%s 200 Ok\r\nDate: %s\r\n%sCache-Control: no-cache\r\n",
                format_arg_string(c.http_version), format_arg_string(http_date(c)),
                format_arg_string(server_header()));
    if (!string_is_empty(file_name)) {
        str line;
        str_format1(line, "Content-Disposition: attachment; filename=\"%s\"\r\n", format_arg_string(file_name));
        append(header, line);
    }
    str rest;
    str_format2(rest, "Content-Type: audio/wav\r\n%sContent-Length: %d\r\n\r\n",
                format_arg_string(add_cookie_cors_headers(c)), format_arg_int(size));
    append(header, rest);
    send_reply_bytes(c, header);
}

void send_wav_response(connection& c)
{
    send_wav_header(c, empty_str);
}

void send_wav_attachment(connection& c, const str& file_name)
{
    send_wav_header(c, file_name);
}

// A header value built from request data must not end the line it is on.
static str one_line(const str& value)
{
    // Everything from the first CR or LF on is dropped: "/a", a line break and "X: 1" become "/a",
    // so no second header line arises.
    for (int i = 0; i < string_length(value); i++) {
        int ch = string_char_at(value, i);
        if (ch == '\r' || ch == '\n')
            return str_left(value, i);
    }
    return value;
}

static void send_redirect_lines(connection& c, const str& location, const str& extra_lines)
{
    // The hold comes before the reply is queued, so that the whole redirect waits behind it.
    slowdown(c, 1);
    str body;
    str_format1(body, "<html><head>\r\n<title>Redirect</title>\r\n</head><body>\r\nIf you don't get redirected automatically, please click <a href=\"%m\">here</a>\r\n</body></html>\r\n",
                format_arg_string(location));
    str reply;
    // The header carries the location unescaped but cut to one line, while the page has it
    // XML-escaped through %m. The length is taken from the finished page, after the escaping has
    // lengthened it.
    str_format4(reply, "%s 302 Moved Temporarily\r\nLocation: %s\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n%sContent-Length: %d\r\n\r\n",
                format_arg_string(c.http_version), format_arg_string(one_line(location)),
                format_arg_string(extra_lines), format_arg_int(string_length(body)));
    append(reply, body);
    send_reply_bytes(c, reply);
}

void send_redirect(connection& c, const str& location)
{
    send_redirect_lines(c, location, empty_str);
}

void send_redirect_with_cookie(connection& c, const str& location, const str& cookie)
{
    str line;
    str_format1(line, "Set-Cookie: %s\r\n", format_arg_string(one_line(cookie)));
    send_redirect_lines(c, location, line);
}

void send_error_page(connection& c, const str& status, const str& heading, const str& text)
{
    if (web_log_wanted(LOG_WEBSERVER, 9, c.domain_id)) {
        str line;
        str_format1(line, "Return error %s", format_arg_string(status));
        web_log(LOG_WEBSERVER, 9, c.domain_id, line, empty_str);
    }
    str body;
    str_format2(body, "<html><head>\r\n<title>Error</title>\r\n</head><body>\r\n<h1>%m</h1>\r\n<b>%m</b>\r\n<p>Please ask your system administrator to check the log file.</p>\r\n</body></html>\r\n",
                format_arg_string(heading), format_arg_string(text));
    str reply;
    // The status fills the rest of the status line as it stands, so it must bring both code and
    // reason. Unlike a redirect, this answer uses up the pending cookies.
    str_format4(reply, "%s %s\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n%sContent-Length: %d\r\n\r\n",
                format_arg_string(c.http_version), format_arg_string(status),
                format_arg_string(add_cookie_cors_headers(c)), format_arg_int(string_length(body)));
    append(reply, body);
    send_reply_bytes(c, reply);
}

void send_file_response(connection& c, const str& content_type, const str& attachment_name,
                        const str& etag, const char* cache_line)
{
    str coding;
    bool compress = deflate_wanted(c, content_type);
    // Compression needs one input, so the segments are joined and page_output becomes a single
    // segment. If the compression fails, that segment is the plain page and compress turns false.
    if (compress) {
        str whole;
        for (const str& segment : c.page_output)
            append(whole, segment);
        c.page_output.clear();
        c.page_output.push_back(encode_reply_body(c, content_type, whole, coding));
        compress = !string_is_empty(coding);
    }
    // Summed after the step above, so it counts the bytes that will follow; 64 bits keep the sum
    // of many segments from overflowing.
    int64_t length = 0;
    for (const str& segment : c.page_output)
        length += string_length(segment);

    str header;
    str_format3(header, "%s 200 Ok\r\nDate: %s\r\nContent-Type: %s\r\n", format_arg_string(c.http_version),
                format_arg_string(http_date(c)), format_arg_string(content_type));
    // Without a cache line only "text/html" gets a caching rule; other types go out with no
    // Cache-Control line.
    if (cache_line != nullptr)
        append_cstr(header, cache_line);
    else if (equals_cstr(content_type, "text/html"))
        append_cstr(header, "Cache-Control: no-cache\r\nCache-Control: no-store\r\n");
    if (equals_cstr(content_type, "text/html")) {
        // The pages load their scripts and styles from files only, so an
        // injected inline script never runs.
        append_cstr(header, "Content-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self'; "
                            "img-src 'self' data: blob:; media-src 'self' blob:; connect-src 'self' ws: wss:; "
                            "object-src 'none'; base-uri 'self'; frame-ancestors 'self'; form-action 'self'\r\n");
    }
    if (!string_is_empty(etag)) {
        str line;
        // The tag is derived from the coding as well, which is why it is written only after the
        // encoding has settled it.
        str_format1(line, "ETag: %s\r\n", format_arg_string(etag_for_coding(etag, coding)));
        append(header, line);
    }
    append(header, server_header());
    append(header, add_cookie_cors_headers(c));
    if (compress) {
        str line;
        str_format1(line, "Content-Encoding: %s\r\nVary: Accept-Encoding\r\n", format_arg_string(coding));
        append(header, line);
    }
    if (!string_is_empty(attachment_name)) {
        str line;
        str_format1(line, "Content-Disposition: attachment; filename=\"%s\"\r\n",
                    format_arg_string(one_line(attachment_name)));
        append(header, line);
    }
    str line;
    str_format1(line, "Content-Length: %d\r\n\r\n", format_arg_i64(length));
    append(header, line);
    send_reply_bytes(c, header);
    // The segments must go even though they are not sent, or they would turn up in the next page
    // on this connection.
    if (request_is_head(c)) {
        c.page_output.clear();
        return;
    }

    // The segments go straight to the output buffer; on TLS each becomes its
    // records here, in order, so nothing else can come between them.
    bool encrypt = c.tls && !c.tls_outside;
    for (const str& segment : c.page_output)
        tcp_append_pdu(c.tcp, encrypt ? tls_send(c.tls_state, segment) : segment);
    c.page_output.clear();
    // The segments bypassed send, so this empty one pushes out what they left in the buffer.
    send(c, empty_str);
}

// The header of a streamed file of size bytes.
static str stream_header(connection& c, int64_t size, const str& content_type)
{
    str header;
    str_format6(header, "%s 200 Ok\r\nDate: %s\r\nContent-Length: %d\r\n%s%sContent-Type: %s\r\n\r\n",
                format_arg_string(c.http_version), format_arg_string(http_date(c)),
                format_arg_i64(size),
                format_arg_string(server_header()), format_arg_string(add_cookie_cors_headers(c)),
                format_arg_string(content_type));
    return header;
}

bool stream_file_reply(connection& c, const str& path, const str& content_type)
{
    str terminated = path;
    // open needs a C string, so a zero byte is added to a copy of the path.
    append(terminated, nul_byte_str);
    int fd = open(c_str(terminated), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    stream_open_file(c, fd, path, content_type);
    return true;
}

void stream_open_file(connection& c, int fd, const str& path, const str& content_type)
{
    struct stat st;
    int64_t size = fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    // The connection holds one file at a time; closing the former one before the new descriptor is
    // stored keeps it from leaking.
    close_attached_file(c);
    c.file_fd = fd;
    if (web_log_wanted(LOG_WEBSERVER, 6, c.domain_id)) {
        str line;
        str_format1(line, "HTTP Request %s", format_arg_string(path));
        web_log(LOG_WEBSERVER, 6, c.domain_id, line, empty_str);
    }
    send_reply_bytes(c, stream_header(c, size, content_type));
}

void send_stream_head(connection& c, int64_t size, const str& content_type)
{
    send_reply_bytes(c, stream_header(c, size, content_type));
}

bool deflate_reply_body(connection& c, const str& content_type, str& header, str& body)
{
    str coding;
    // The result is complete before it is assigned, so body can be both input and target. When
    // false is returned, header is untouched and body has its old content.
    body = encode_reply_body(c, content_type, body, coding);
    if (string_is_empty(coding))
        return false;
    str line;
    str_format1(line, "Content-Encoding: %s\r\nVary: Accept-Encoding\r\n", format_arg_string(coding));
    append(header, line);
    return true;
}

bool request_is_head(const connection& c)
{
    return equals_cstr(word_by_set(c.request_headers, 0, space_str), "HEAD");
}

bool is_mobile_user_agent(const str& user_agent)
{
    // An empty word marks the end of the agent string. In "Mozilla/5.0 (iPhone; CPU iPhone OS
    // 17_0)" word 1, "(iPhone;", does not match, but word 3 does.
    for (int i = 0;; i++) {
        str word = word_by_set(user_agent, i, space_str);
        if (string_is_empty(word))
            return false;
        if (equals_cstr(word, "Mobile") || equals_cstr(word, "Android") || equals_cstr(word, "iPhone"))
            return true;
    }
}
