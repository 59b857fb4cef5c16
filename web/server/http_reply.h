// Every answer of the web server: the status line (the request's own
// version first), the header lines, the body deflated when the client
// accepts "deflate" and the type is worth it, the pending cookies and the
// CORS lines, queued on the connection with the connection layer's send.
//
// Deflate means the whole zlib stream (zlib_compress), and the type must
// be one of is_compressible_type's exactly: "text/html; charset=utf-8" is
// never compressed. The Content-Length is always the length of the bytes
// sent. None of these reports a failure. Control side, under
// ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct connection;

// Queues an answer with the connection layer's send; when the request
// asked to close (close_after_reply), a "Connection: close" line follows
// the status line (and no keep-alive lines are written) and the
// connection closes once the output has drained. Every operation below
// sends through it.
void send_reply_bytes(connection& c, const str& bytes);
// "Server: PBX/<version> (<system>)\r\n", fixed for the process.
str server_header();
// format_http_date (core/dates.h) of now: "Wed, 03 Mar 2021 09:05:07 GMT",
// whatever the process locale; the connection is not used.
str http_date(const connection& c);
// One "Set-Cookie: %s\r\n" per pending cookie (extra_headers, which is
// emptied), then, when the request had an Origin, the two
// Access-Control-Allow lines for it.
str add_cookie_cors_headers(connection& c);
// "text/plain", "text/xml", "text/html", "text/css",
// "application/javascript", "application/json", "application/xml" and
// "image/svg+xml", compared whole and case-sensitively.
// The media type counts, parameters left aside; compared case-insensitively.
bool is_compressible_type(const str& content_type);
// The coding of an Accept-Encoding value: "gzip" when accepted (q above
// 0), else "deflate" when accepted, else empty.
str accepted_coding(const str& accept_encoding);
// The body in the connection's accepted coding when the type is worth it
// (coding gets the name), else the body itself with coding empty.
str encode_reply_body(const connection& c, const str& content_type, const str& body, str& coding);

// code, reason: "404", "Not Found". The compression runs in the
// resource-usage scope "Compress <type>".
void send_http_response(connection& c, int code, const str& reason, const str& content_type,
                        const str& body);
// The REST answer: with "Cache-Control: no-cache"; logs "REST: Return ..."
// (WEBSERVER 8, the uncompressed body attached with its secret members
// masked, cut to 4096 bytes past 4095); a 2xx body becomes the
// connection's rest_reply.
void send_rest_response(connection& c, int code, const str& reason, const str& content_type,
                        const str& body);
// The same, the log line without the body: for answers that are the log
// itself (a log of the log) or files with passwords inside.
void send_rest_response_unlogged(connection& c, int code, const str& reason, const str& content_type,
                                 const str& body);
// While true, send_rest_response logs a body by its size only ("(%d bytes,
// not shown)"): the REST dispatcher sets it around the handlers of users'
// own data (chat, address books).
extern bool rest_reply_private;
// "200 Ok" with Date, the body deflated only above 1024 bytes, the
// server line, keep-alive lines when asked, Last-Modified (or no-cache)
// and the content type when not empty.
void send_ok_response(connection& c, const str& body, const str& content_type,
                      const str& last_modified, bool keep_alive);
// The answer to HEAD: the lines of send_ok_response, the Content-Length of
// the GET included, and no body.
void send_ok_head_response(connection& c, const str& body, const str& content_type,
                           const str& last_modified, bool keep_alive);
// The header of an "audio/wav" download whose bytes the connection's WAV
// reader streams after it; the length is the reader's whole output.
void send_wav_response(connection& c);
// The same as an attachment named file_name.
void send_wav_attachment(connection& c, const str& file_name);
// "302 Moved Temporarily" to location after holding the connection for
// one second (slowdown): clients that guess pay for it. The page shows
// the location XML-escaped. No cookie or CORS lines: pending cookies wait
// for the next answer.
void send_redirect(connection& c, const str& location);
// The same carrying one "Set-Cookie: <cookie>" line: a login's new session
// cookie must reach the browser with the redirect that ends the login.
void send_redirect_with_cookie(connection& c, const str& location, const str& cookie);
// status: "404 Not Found". The page shows heading and text XML-escaped.
// Logs "Return error <status>" (WEBSERVER 9).
void send_error_page(connection& c, const str& status, const str& heading, const str& text);
// The connection's page_output as "200 Ok": the header first, then the
// segments in order without joining them (unless they are deflated, which
// needs them whole); on TLS every segment's records are queued in one pass
// before the output is pushed. page_output is emptied. An attachment name
// adds a Content-Disposition line. A HEAD gets the header alone.
// With a cache line (http_cache.h) it replaces the Cache-Control lines of
// text/html; an etag goes out as ETag, with the coding when compressed.
void send_file_response(connection& c, const str& content_type, const str& attachment_name,
                        const str& etag = str(), const char* cache_line = nullptr);
// A 200 reply whose body the connection's output pump streams from the
// open file (path relative to the working directory): Date, the file's
// 64-bit Content-Length (0 when its size cannot be read), the server,
// cookie and CORS lines and the type. Logs "HTTP Request %s" (WEBSERVER
// 6). False, with nothing sent, when the file does not open.
bool stream_file_reply(connection& c, const str& path, const str& content_type);
// The same for a file the caller has opened (fd, which the connection
// then owns); path is what the log line shows.
void stream_open_file(connection& c, int fd, const str& path, const str& content_type);
// That header for a HEAD request of a file of size bytes: nothing
// attached, nothing logged.
void send_stream_head(connection& c, int64_t size, const str& content_type);
// When the type is compressible and a coding accepted: body becomes its
// gzip member or zlib stream, header gains the Content-Encoding and Vary
// lines, true.
bool deflate_reply_body(connection& c, const str& content_type, str& header, str& body);
// Whether the request being answered is a HEAD (its request line's first
// word), whose answer carries the header lines alone.
bool request_is_head(const connection& c);
// Whether a blank-separated word of the user agent is exactly "Mobile",
// "Android" or "iPhone".
bool is_mobile_user_agent(const str& user_agent);
