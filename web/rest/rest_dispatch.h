// The one entry of every request under "/rest/": the CORS preflight, the
// request's log line, the split of the path into decoded segments, the
// names in it resolved to domain and account ids, and the routes of the
// URL space, each calling one handler of web/rest/rest_handlers.h with the
// ids and texts of its row. Control side, under ctrl_run_mutex.
//
// Segments: the path split at '/' without empty pieces, each decoded by
// url_decode_form in path mode ('+' stays, "%2F" is a '/' inside its
// segment). p0 must be "rest"; p1 picks the scope ("domain", "system",
// "account", "user", "attendant", "ivrnode", "page", "conference", "acd",
// "hunt"), every scope needs three segments. Names: a domain (p2 of
// /rest/domain) by find_domain_exact, "self" the connection's bound
// domain; an account of a domain (p4) by find_account, "self" the
// session's "id"; a user or attendant (p2) by find_account_by_address,
// "self" the session's "id"; other objects by find_account_by_address.
// Words compare case-sensitively; within a scope the first route whose
// word and segment count fit is taken.
//
// Every request gets one reply: the preflight's, 404 "Not Found" (empty
// type and body) when nothing fits, the report mail's "true", or the
// handler's; a guest login is answered later by the script.
//
// The log line is "REST: <method> <path>[?<query>]" (WEBSERVER 8, global
// and the bound domain's log) with the body as its detail: "..." added and
// 4096 characters kept past 4095, secrets masked (mask_secret_members and
// masked_query), and no detail at all for the login resource
// /rest/system/session. Each request runs in the resource-usage scope
// "REST <path>".
#pragma once
#include <vector>
#include "core/str.h"

struct connection;

// path: the request URI up to its first '?' or '&'; host: the Host value
// lower-cased and trimmed; query: the URI after its first run of '?' and
// '&', undecoded.
void rest_dispatch(connection& c, const str& method, const str& path, const str& body,
                   const str& content_type, const str& host, const str& query);
// The answer to OPTIONS: with a session whose stored Origin is set, 200
// with the Access-Control lines for that origin and Max-Age the text of
// setting session_timeout; otherwise "403 Forbidden" with Content-Length 0.
// No other header lines.
void rest_cors_preflight(connection& c);
// The decoded segments of a path.
std::vector<str> rest_path_segments(const str& path);
// Whether a GET of the path acts (starts a call, deletes bookings): the
// hunt group and IVR node dial requests and the conference list, which
// removes expired bookings. The router applies its cross-site rule for
// changes to them.
bool rest_get_changes_state(const str& path);
