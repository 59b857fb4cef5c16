// Who may use a REST resource: the four predicates every handler asks
// (super administrator, system administrator, domain administrator, access
// to an account) and the agent-group forms, the address filters of the
// administrators, and the trust that an accepted check gives the client's
// address. Control side, under ctrl_run_mutex, inside one request.
//
// Credentials come from the request's "Authorization" header ("<scheme>
// <base64 of user:password>", the scheme word not examined; the password
// is the text after the run of ':' that ends the user, never empty) or,
// when the request has none, from the session bound to the connection:
// a header that matches nothing is refused without the session being
// asked. Tests, in the order each predicate tries them:
//   A  the user is setting pw_user, md5_hex of the password is pw_pass,
//      and the address passes pw_adr;
//   B  the first "admins" row of that name, an empty domain and that
//      password, and the address passes its "adr";
//   C  the same for a row of domain d;
//   D  account a is an extension named so in its domain (the user may add
//      "@" and an alias of that domain), the password is
//      its "web_pass", and check_second_factor(a, "") holds (no second
//      factor asked: a header carries no code);
//   E  a is an agent group, the user names a manager m of it in its
//      domain, and m passes D's password test.
// Session rules: S0 level 0; S1 level 0 or 1; S2 session_can_admin_domain;
// S3 level 3 bound to the account; S4 the bound account manages the group
// in its domain.
//
// Every acceptance first calls trust_authenticated_address. A header that
// fails every test adds one failed web login's penalty to the peer
// (acl_check_address, get_dos_score of the request's host), once per
// request. Secrets compare in constant time.
#pragma once
#include "core/str.h"

struct connection;

// True for an empty filter, for the peer 127.0.0.1, or when address_in_list
// matches the peer. The peer is taken as IPv4 when it is an IPv4-mapped
// IPv6 address (::ffff:a.b.c.d), and ::1 as 127.0.0.1.
bool rest_address_allowed(connection& c, const str& filter);
// The same test for a raw address (4 or 16 bytes) instead of a connection.
bool address_pattern_matches(const str& filter, const str& address);

// With require_password, false while pw_pass is empty, whatever else; then
// A, or without a header S0.
bool rest_is_super_admin(connection& c, bool require_password);
// A, B; or S1.
bool rest_is_system_admin(connection& c);
// A, B, C(domain); or S1, S2(domain).
bool rest_is_domain_admin(connection& c, int domain);
// A, B, C(domain of the account), D(account), E(account); or S1,
// S2(domain of the account), S3(account), S4(account).
bool rest_can_access_account(connection& c, int account);
// rest_can_access_account, the group in the account's domain, and the
// account among the group's agents ("all_agents") or one of its managers.
bool rest_account_in_acd(connection& c, int account, int group);
// rest_can_access_account, the group in the account's domain, and the
// account one of its managers.
bool rest_account_manages_acd(connection& c, int account, int group);

// The system-administrator row of "admins" that the request's
// Authorization header matches by test B (never when A matches); 0 for
// none or without a header.
int rest_header_admin_row(connection& c);
// The user named in the request's Authorization header; empty without one.
str rest_header_user(const connection& c);

// A secret received (a password, a hash, a code) against the stored one, in
// a time that depends on the received length only; an empty side never
// matches.
bool rest_secret_equals(const str& received, const str& stored);

// The dispatcher calls this at the start of every request: the penalty for
// a failing header is then counted once for it.
void rest_permissions_new_request();
