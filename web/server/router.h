// The web server's one entry for an HTTP request: the fixed order of tests
// that hands each request to exactly one handler (ACME, WebSocket upgrade,
// REST, device applications, provisioning, the SMS hook, SOAP and JSON
// posts, the tftp folder and the named files, the logins, the page verbs
// and the pages), the per-request state kept on the connection, and the
// timers of a WebSocket connection. Control side, under ctrl_run_mutex.
//
// Refusals: a cross-site request (request_is_cross_site) with a session,
// or to REST, a JSON post, a form post (also by GET) or an upload, gets
// 403 "Forbidden" with an empty body. Only the login that makes a session
// binds the request's Origin to it; the CORS lines of an answer name the
// request's Origin only when it is the session's (or there is none). A
// handler that throws answers 500. Log lines never show the values of the
// query parameters named in masked_query's comment.
#pragma once
#include <cstdint>
#include "core/str.h"

struct connection;

// The constant texts of the web unit; built once by web_server_static_init.
struct web_texts {
    str welcome_page;     // "welcome.htm"
    str wrong_password;   // "wrong_password"
    str ajax_page;        // "ajax.htm"
    str robots_txt;       // "robots.txt"
    str reg_prefix, dom_prefix, usr_prefix;
    str pbx_tar, domain_tar;
    str reg_index, dom_index, usr_index;
    str admin;            // "admin"
    str text_xml;         // "text/xml"
};
extern web_texts web_text;
// Start-up (web_install), once; tests call it too.
void web_server_static_init();

// request: the request line, the header block and the body. Every answer
// goes out on the connection, which may be gone when this returns.
void route_http_request(connection& c, const str& request);

// The penalty a refused web login or credential adds to the sender's
// count: 4 when host names a domain other than the default ("localhost")
// one, else 16 (one whole failed attempt).
int get_dos_score(const str& host);
// Re-arms the expiry of the connection's session, when it has one.
void rearm_connection_session_timer(connection& c);
// The ping timer of a WebSocket connection: a ping with an empty payload,
// nothing when the connection is gone.
void connection_timer_callback(int connection_id);

// A request that a page of another site could have made the browser send
// and that is refused: one that can change state (neither GET, HEAD nor
// OPTIONS, or changes_state for a GET that acts or a WebSocket upgrade)
// whose Origin (else Referer) matches neither this server's origin (the
// scheme by tls, the Host with its port) nor stored_origin (the session's
// bound origin); origins compare by scheme, host and port, without case,
// a missing port being the scheme's default. Also one that has neither
// header but "Sec-Fetch-Site: cross-site"; and a read whose Origin matches
// neither while the session is bound to an origin. A request with none of
// the three headers is not cross-site (scripts, phones and apps send none).
bool request_is_cross_site(const str& method, const str& headers, bool tls, const str& stored_origin,
                           bool changes_state);
// path with the values of the parameters password, pass, login_password,
// authorization, auth and token replaced by "***".
str masked_query(const str& path);
// The header block for a log line: the request line with masked_query,
// without the Authorization, Proxy-Authorization and Cookie lines.
str loggable_headers(const str& headers);
