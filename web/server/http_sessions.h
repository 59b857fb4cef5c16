// The sessions of web, REST, app, SOAP and CSTA clients: the one map by
// session id, the binding of a session to a connection, the level tests,
// expiry by timer, the restore of a woken app's session after a restart,
// and the session conditions of page templates.
//
// Session ids are secrets (a cookie is all a client shows), so no log line
// of this unit carries one: they are written "***". Control side only,
// under ctrl_run_mutex: requests in the main loop, expiry on the control
// timer queue.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"

struct connection;
struct http_session;

// Every live session by id. The map holds copies: a login builds a local
// record and add_http_session copies it in.
extern std::map<str, http_session> http_session_map;

// Stores session under id (an existing entry is replaced) and binds it to
// the connection. "lang", when set, is made one of setting 226's
// languages; the timer expires it after setting 127's seconds (3600 when
// that is below 1); "ipadr" becomes the peer's address without port
// (IPv6 in brackets). The caller keeps its record.
void add_http_session(connection& c, const http_session& session, const str& id);
// The same with a lifetime of seconds (no 3600 default), and "lang" is
// chosen also when empty: the first of setting 226's languages then.
void add_http_session_timeout(connection& c, const http_session& session, const str& id,
                              uint32_t seconds);
// The connection's session, or one shared empty record reset at every
// hand-out (level 4, page, maps and lifetime empty, timer disarmed; its
// origin is kept): what a caller writes into that is lost.
http_session& find_http_session(connection& c);
// The session of that id, or null.
http_session* find_http_session_by_id(const str& id);
bool http_session_exists(const connection& c);
// False without a session; with check_login also for one at level 4.
bool http_session_is_valid(const connection& c, bool check_login);
// session_id becomes id (also an unknown or empty one); account_id and
// domain_id become the session's "id" and "domain" when the map has it,
// else 0.
void bind_http_session(connection& c, const str& id);
// Levels 0-1, 0-2 and 0-3 of the connection's session; false without one.
bool http_session_is_system_admin(const connection& c);
bool http_session_is_domain_admin(const connection& c);
bool http_session_is_user(const connection& c);
int http_session_count();
// Setting 127's seconds (3600 below 1): a session's lifetime.
int session_timeout_seconds();
// Re-arms the expiry of the connection's session, if it has one, for
// session_timeout_seconds() or the session's own lifetime when longer,
// with http_session_expired(id).
void rearm_http_session_timer(connection& c, const str& id);
// The expiry timer: logs "Remove http session ***" (WEBSERVER 8, also to
// the domain's log) and erases the id; a session already gone leaves the
// map as it is.
void http_session_expired(const str& id);
// The Set-Cookie value that hands a login's session id to the browser:
// HttpOnly (no page script reads it; the REST login returns the id to
// clients that need it), SameSite=Lax (another site's page cannot post
// with it) and Secure only over TLS, since a browser drops a Secure
// cookie that came over plain HTTP and the pages must work there too.
str session_cookie(const connection& c, const str& id);
// Ends every session of the account except keep_id's (a password change
// must lock out whoever held the old password): each is erased at once and
// "Session of %s ended by a password change" logged (WEBSERVER 5). Returns
// how many ended.
int end_account_sessions(int account, const str& keep_id);

// Whether the connection has a usable session after the call. A session
// id the map lacks (the map is empty after a restart) is restored for the
// app (User-Agent's first word exactly "OrvikPhone/13") only within
// setting 127's seconds of the start, when the presented id has the form
// the logins make (20 of [0-9a-z]), path's query names the account
// ("domain", "user"), the account has an app push token, and a call
// waiting for a woken app is addressed to it (the INVITE's To user in
// that domain). The client's address is then trusted for the session's
// lifetime, the login is recorded and the session added under the id.
// A setting 127 below 1 restores nothing. The app shows nothing but its
// old id, so nothing more is asked of it: the checks above confine a
// restore to the account that the waiting call rings.
bool restore_http_session(connection& c, const str& path);

// A page template's condition about the session and the settings
// ("root", "super_admin", "localhost", "trunks", "usr_change_watch", ...);
// keywords are exact and case-sensitive, an unknown one is false.
bool template_condition(connection& c, const str& keyword);
