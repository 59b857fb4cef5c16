// The directory's session operations: bind as an extension, unbind, and the
// StartTLS extended operation (RFC 4511 4.2, 4.3, 4.14). Each takes the
// request's message id bytes and the content of the operation element.
//
// A connection is unbound (account 0) when accepted, bound by the first
// successful bind, rebound by every later one, and ends with an unbind or
// when the peer closes it. Simple binds on the plain port travel in clear
// unless the client starts TLS first.
//
// Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct connection;

// The bind name gives user and domain: "cn=<user>,dc=<domain>" (first cn,
// first dc; any case, blanks allowed), "uid=dect_<alias>" (the first domain
// where that alias names an extension whose password matches), or
// "DOMAIN\user". Accepted for an extension that is not "resident" and whose
// password matches: the connection takes its account and domain and the
// peer's connection count is cleared. Anything else gets result code 1,
// leaves the connection as it was and counts as a failed login of the
// peer's address towards automatic blacklisting. Answers one BindResponse.
void ldap_bind(connection& c, const str& message_id, const str& content);
// Drops the queued output and the unread input and closes the connection;
// never answered.
void ldap_unbind(connection& c, const str& message_id);
// StartTLS ("1.3.6.1.4.1.1466.20037"): answered "Ok" in plain text, then the
// connection continues as the server side of a TLS session. Any other
// request name: result code 1 "Not Supported", nothing changes.
void ldap_extended(connection& c, const str& message_id, const str& content);

// Whether the password equals the account's `ldap_pass`, `password` or
// `web_pass`; an empty password never matches. The comparison takes the
// same time wherever the texts differ.
bool ldap_password_matches(int account, const str& password);
