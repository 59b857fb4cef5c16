// /rest/system/session: the REST login with the session cookie, the logout
// and the dispatch of the resource's verbs. Control side, under
// ctrl_run_mutex; every path sends exactly one reply.
//
// "auth" takes "user hash" (hash: md5_hex of the password) or the token form
// "user hash true nonce start validity" (hash: md5_hex of user, web
// password, nonce, start and validity joined). The stages, the first that
// accepts winning: the super administrator (pw_user, pw_pass, pw_adr), a
// system administrator row of "admins", a domain administrator row
// ("name@domain", or the Host's domain), an extension by alias, "alias@
// domain" or e-mail address (its web password, else its temporary
// password; a second factor when two_step_auth asks). An accepted login
// trusts the client's address and port for session_timeout seconds
// ("REST <name>"), records the login, stores a session under 20 random
// characters of [0-9a-z], binds the request's Origin to it and queues the
// cookie "session=<id>; Path=/; SameSite=None; Secure". No stage accepts an
// empty hash or a stored password that is empty. A refused attempt logs
// "Login failed for <user>", is recorded and adds a failed login's penalty.
#pragma once
#include <cstdint>
#include "core/str.h"

struct connection;
struct http_session;

void rest_system_session(connection& c, const str& method, const str& body, const str& host);
// "true", "false", or the second-factor channels when the password was
// right and the code is missing or wrong. token_form: nonce, start and
// validity (decimal seconds) are used; a nonce serves one login until its
// validity ends.
str rest_login(connection& c, const str& user, const str& hash, const str& secret, const str& host,
               bool token_form, const str& nonce, const str& start, const str& validity);
// The domain of a user text: the part after '@' (trimmed, lower case), or
// the Host's name without port and brackets; find_domain of it (an unknown
// name is the "localhost" domain, 0 none). name gets the part before '@',
// trimmed and lower case.
int login_domain_of(const str& user, const str& host, str& name);
// A refused attempt: the log line (CR and LF of user escaped), the login
// history with the domain when known, one failed login's penalty.
void rest_record_failed_login(connection& c, const str& user, const str& host, int domain);
// The end of an accepted login of session s (its level and attributes
// set): the trust "REST <trust_name>", "ip", the login history, the
// extension's last-use stamp, the Origin bound, the session stored under a
// new id and bound, the cookie queued.
void rest_start_session(connection& c, http_session& s, const str& trust_name);
// Forgets the token nonces whose validity has ended (tests, memory).
void forget_expired_login_nonces();
