// What GET /rest/system/session tells a client (the login-page document
// before a login, the session document after it), the session switches
// "id", "domain" and "lang", and the apps' session information with their
// re-login. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct connection;

// Without a bound session the login-page document
// {"lang","secure","app_store_link","app_store_link2","pwreset","twostep"},
// else the session document (30 members, "lang" first, "twostep" last).
// host: the request's Host, lower case.
str session_document(connection& c, const str& host);
// The verbs "id" (a user of the connection's domain, for its
// administrators), "domain" (for system administrators; a hidden domain
// only for the super administrator) and "lang"; true when done.
bool session_switch(connection& c, const str& name, const str& value);
// "auth" with a "session" member: "false", or the document of badge counts
// and settings after re-attaching the session (only when it belongs to the
// account) or logging the account in afresh. user: "alias@domain"; hash:
// md5_hex of the web password; secret: the second-factor code, needed when
// setting two_step_auth asks for one.
str rest_session_info(connection& c, const str& session_id, const str& user, const str& hash,
                      const str& secret);
