// The web interface's files: template pages rendered through the template
// engine, static files sent with their type, Last-Modified and a 304 when
// the browser's copy is current; the decoding of URL queries and form
// bodies into a request's parameters; and the check that a parameter names
// an object of the session's own domain. Control side, under
// ctrl_run_mutex.
//
// The last-modified text of the file layer goes out as Last-Modified (its
// own stamp "Jan, 28 2021 13:45:07 GMT" as the HTTP date "Thu, 28 Jan 2021
// 13:45:07 GMT", any other text as it is) and is compared with
// If-Modified-Since word by word (the first five words: browsers send back
// what they received), never parsed as the client's date.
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
// <path> not found" by the status the rendering left. Other files go out
// as they are, or as "304 Not Modified"; with a session a "Range:
// bytes=" request for one is offered to the range reply first. A HEAD
// gets the header lines of the GET answer only.
void serve_file(connection& c, const str& path, const str& if_modified_since, int domain,
                int account);
// By the last four characters, case-sensitive (".gif", ".jpg", ".png",
// ".tif", ".bmp", ".ico", ".css", ".wav", ".svg"), then ".js" by the last
// three; else "application/octet-stream".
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
