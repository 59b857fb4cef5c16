// The web interface's files: template pages rendered through the template
// engine, static files sent with their type, Last-Modified and a 304 when
// the browser's copy is current; the decoding of URL queries and form
// bodies into a request's parameters; and the check that a parameter names
// an object of the session's own domain. Control side, under
// ctrl_run_mutex.
//
// Files go out with the validators and caching rule of http_cache.h:
// ETag, Last-Modified (an HTTP date, whatever stamp the file layer keeps),
// Cache-Control; a 304 to a matching If-None-Match or a current
// If-Modified-Since (any HTTP date form, or the stored stamp a client
// echoes); a 206 to one byte range, 416 to one past the end.
#pragma once
#include <map>
#include "core/str.h"

struct connection;
struct http_session;

// Answers the request for path (no leading slash). The file is looked up
// for the session's domain and account; without a session for the domain
// and account given, else for the domain of the Host with no account. A
// miss logs "Web Server: File %s not found (%s)" (WEBSERVER 8) and answers
// 404 "File <path> not found." with the session's "err_web" text, which is
// then emptied. Names ending ".htm", ".html", ".xml", ".txt" (exactly) are
// template pages: rendered and sent as text/html, text/xml or text/plain,
// or 403 "Please log in with the appropriate permissions" / 404 "File
// <path> not found" by the status the rendering left; one rendered
// without a session carries its ETag and may be answered 304. Other files
// go out as send_file_content and send_disk_file say. The request's own
// conditional headers decide; the third argument is not read. A HEAD gets
// the header lines of the GET answer only.
void serve_file(connection& c, const str& path, const str& if_modified_since, int domain,
                int account);
// A file's content from the file layer (stamp: its time text) answered as
// 200, 304, 206 or 416; compressed in the accepted coding for text types
// over 256 bytes (a copy of the compressed bytes is kept by ETag); the body
// queued without being copied behind the header.
void send_file_content(connection& c, const str& name, const str& content, const str& stamp,
                       const str& type);
// The same from the file at path: ETag of its time and size, the body sent
// from the file (sendfile on plain TCP) unless it is compressed. False,
// nothing sent, when it does not open as a non-empty regular file.
bool send_disk_file(connection& c, const str& name, const str& path, const str& type);
// The dictionary's version tag for a built-in file's own content, else the
// digest of the content (http_cache.h).
str file_etag(const str& name, const str& content);
// By the name's ending, case-sensitive (images, styles, scripts, pages,
// JSON, fonts, audio); else "application/octet-stream".
str mime_type_of(const str& file_name);
// The trimmed If-Modified-Since value of the header block; empty when none.
str if_modified_since(const str& headers);
// A query or form body into the map: '+' a blank, '%' and two characters a
// byte (a non-hex character counting 32, so "%zz" is one blank; a '%' with
// fewer than two characters after it stays), '&' or '?' ends a pair, '='
// makes what came before it the name ("a=b=c" is b=c). A part without '='
// is dropped. Decoding comes first, so an encoded '&' or '=' never splits.
// Other names in the map stay.
void url_decode(const str& text, std::map<str, str>& parameters);
// name lower-cased (A-Z) and the value trimmed; "x[]" appends " value" to
// the entry "x", any other name replaces its entry.
void add_query_parameter(std::map<str, str>& parameters, const str& name, const str& value);
// Whether the object the parameter names ("id" an account, "trunk" a
// trunk, "dialplan" a dial plan) is of the session's domain; system
// administrators may reach any. Another domain's object logs "Warning:
// someone from %s trying to access %s domain ..." (WEBSERVER 3).
bool cross_domain_warning(const std::map<str, str>& parameters, const http_session& session,
                          const str& name);
