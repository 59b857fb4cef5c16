// How the web server's files are cached, validated and cut into ranges
// (RFC 9110 8.8, 13, 14 and RFC 9111 5.2). One place decides the caching
// rule of every file the web server sends from the file layer:
//
// - a name with a content hash in it (cache_name_has_hash: "app.3f9a1c2e.js",
//   "index-B7xK9q2d.css") never changes under that name: "public,
//   max-age=31536000, immutable", so the browser keeps it a year and never
//   asks again;
// - every other file and the pages rendered without a session: "no-cache"
//   (stored, revalidated on every use with If-None-Match or
//   If-Modified-Since, which the server answers 304);
// - pages rendered for a session carry that user's data: "no-store", so no
//   copy stays in a shared browser's cache.
//
// The ETag of a built-in file is the dictionary's web_version_tag (it
// changes with the dictionary and with uploads of web resources); of any
// other content, a 64-bit digest of its bytes. A compressed answer is
// another representation, so its ETag gains "-gzip" or "-deflate" inside
// the quotes; If-None-Match accepts any representation of the same content.
// Pure functions, any thread.
#pragma once
#include <cstdint>
#include "core/str.h"

constexpr int64_t CACHE_IMMUTABLE_SECONDS = 31536000;

// The last '.'- or '-'-separated part of the file name before its
// extension (folders left aside) is 8 to 64 letters and digits with at
// least one digit: "app.3f9a1c2e.js", "chunk-7XK2QF9A.js". "jquery.min.js"
// and "index.htm" have none.
bool cache_name_has_hash(const str& name);
enum cache_rule { CACHE_IMMUTABLE, CACHE_REVALIDATE, CACHE_NO_STORE };
// CACHE_IMMUTABLE for a hashed name, else CACHE_REVALIDATE; a page
// rendered for a session is CACHE_NO_STORE whatever its name.
cache_rule cache_rule_for(const str& name, bool rendered_for_session);
// The "Cache-Control: ...\r\n" line of the rule.
const char* cache_control_line(cache_rule rule);

// "\"<16 hex digits>\"": a 64-bit digest of the bytes (not cryptographic:
// it tells versions of one file apart).
str content_etag(const str& content);
// "\"<tag>\"" (the dictionary's version tag), content_etag without one.
str builtin_etag(const str& version_tag, const str& content);
// The etag with "-<coding>" before its closing quote; the etag itself for
// an empty coding.
str etag_for_coding(const str& etag, const str& coding);

// Seconds since 1970 of an HTTP date in any of the three forms of RFC 9110
// 5.6.7 ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
// "Sun Nov  6 08:49:37 1994") or this system's own stored stamp ("Nov, 6
// 1994 08:49:37 GMT"); -1 when it is none of them.
int64_t parse_http_date(const str& text);

// Whether If-None-Match (a list of entity tags, weak or strong, or "*")
// names the etag or another coding of it (weak comparison, RFC 9110 8.8.3.2).
bool etag_list_matches(const str& if_none_match, const str& etag);
// RFC 9110 13.2.2 for GET and HEAD: If-None-Match when the request has one,
// else If-Modified-Since against last_modified (seconds, -1 unknown).
// True when the answer is 304.
bool request_is_not_modified(const str& headers, const str& etag, int64_t last_modified);

enum range_result { RANGE_WHOLE, RANGE_PART, RANGE_UNSATISFIABLE };
// The Range header of the request for a representation of total bytes
// (RFC 9110 14.2): one range "first-last", "first-" or "-suffix" gives
// RANGE_PART with first and last (inclusive, cut to the end). No Range, a
// unit other than bytes, a syntax error, several ranges (the whole answer
// is allowed for them), or an If-Range that names neither the etag nor
// the exact Last-Modified text give RANGE_WHOLE; a single range that starts
// at or past the end gives RANGE_UNSATISFIABLE (416). first and last are
// written for RANGE_PART only.
range_result request_byte_range_of(const str& headers, int64_t total, const str& etag,
                                   const str& last_modified_text, int64_t& first, int64_t& last);
