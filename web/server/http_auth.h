// Credentials in a request's Authorization header: the Digest and Basic
// challenges, the outstanding Digest nonces, and the check of phones'
// device credentials ("macs" rows) and of users' web and the domain's
// provisioning passwords. A failed account check holds the connection for
// 5 seconds (slowdown); a success trusts the client's address and port for
// a session's lifetime.
//
// Secrets (responses, device and web passwords) are compared in constant
// time and never logged; an empty stored secret matches nothing. Control
// side, under ctrl_run_mutex; nonce timers run on the control queue.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"
#include "runtime/timer.h"

struct connection;

struct digest_nonce {
    str opaque;          // sent with the nonce, not checked
    uint32_t last_count = 0; // highest nonce count accepted; 0 when made
    timeout timer;       // forgets the nonce 8 s after the challenge
};

// Outstanding Digest nonces; each serves one request.
extern std::map<str, digest_nonce> digest_nonces;

// Answers "401 Unauthorized" (the connection's version first) with a
// Digest challenge (a new nonce and opaque: 16 random bytes each, 32
// lower-case hex digits) or a Basic one, and adds score to the peer's
// failed attempts (access-list transport 3, "HTTP"). A peer on setting 7's
// watch list gets "Challenging request" (PROV 7) with the reply attached.
void send_auth_challenge(connection& c, const str& realm, int score, bool digest);
void forget_digest_nonce(const str& nonce);

// Checks authorization (the header's value) for the request whose head
// begins with request_head's request line. Digest answers a nonce of ours
// with the device of the user name (its "adr" in upper case); a nonce that
// is unknown, expired or not counted up is checked as Basic, which a
// Digest value fails. Basic: a device (user = MAC, its "pass"), else an
// extension "name", "name@domain" or "name;domain=x" (without a domain the
// Host) by its "web_pass" (only while no second factor is asked) or by
// the domain's "prov_pass" without its two-character kind prefix.
// device is set false first; account and domain are set as the steps
// reach them (a device: its user and that user's domain).
bool check_digest_auth(connection& c, const str& request_head, const str& authorization,
                       int& account, int& domain, bool& device);
