// The record of one web, REST, app, SOAP or CSTA client: its permission
// level, session variables, the latest request's parameters, the expiry
// timer and the Origin the session is bound to. The HTTP server keeps the
// live records in a map by session id (the id is not part of the record).
// Control side only, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"
#include "runtime/timer.h"

// Permission levels; 0 and 1 are system administrators.
enum session_level : int32_t {
    SESSION_ADMINISTRATOR = 0, // the built-in system administrator
    SESSION_ADMIN = 1,         // an administrators-table entry (admin_id)
    SESSION_DOMAIN = 2,        // a domain administrator; variable "domain"
    SESSION_USER = 3,          // an account login
    SESSION_LOGIN = 4,         // not logged in
};

struct http_session {
    int32_t level = SESSION_LOGIN;
    uint32_t admin_id = 0;          // administrators-table row for level 1, else 0
    str page;                       // page name of the latest page request
    std::map<str, str> variables;   // "id", "domain", "lang", "ipadr", ...
    std::map<str, str> parameters;  // of the latest request served under the session
    timeout expiry;                 // armed on the control queue once stored
    uint32_t lifetime = 0;          // minimum lifetime in seconds asked for at login
    str origin;                     // bound Origin header value; empty until bound
};

// Level 4, admin_id 0, page and maps empty, timer idle, lifetime 0, origin empty.
void http_session_init(http_session& s);
// Back to level 4 with an empty page and maps and a disarmed timer; the bound origin
// stays, so a cleared record cannot be re-bound by another site.
void http_session_clear(http_session& s);
// Every field in order; the timer gets its own entry at the source's
// deadline with the source's callback (unarmed when the source is).
void http_session_copy(http_session& dst, const http_session& src);
http_session& http_session_assign(http_session& dst, const http_session& src);
// Releases origin, disarms the timer, then empties the maps and the page.
void http_session_destroy(http_session& s);

// "administrator", "admin", "domain", "user", "login"; "unknown" otherwise.
str session_level_name(int32_t level);
// Levels 0 and 1.
bool session_is_system_admin(const http_session& s);
// Levels 0 and 1 for every domain; level 2 only for the domain whose id is
// the integer value of the variable "domain". domain_id 0 names no domain.
bool session_can_admin_domain(const http_session& s, int domain_id);
// The variable's value, empty when it is not set.
str session_variable(const http_session& s, const str& key);
