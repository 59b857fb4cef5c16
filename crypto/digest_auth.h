// SIP digest authentication with MD5 (RFC 2617): answering 401/407
// challenges of carriers and proxies, and checking the answers of phones and
// trunks. Server side only: everything here runs under srv_run_mutex.
#pragma once
#include <cstdint>
#include <set>
#include <vector>
#include "core/str.h"

// The remembered "auth" challenge of a call port or of a trunk's
// registration; later requests of that dialog answer it with the next nonce
// count.
struct digest_answer_state {
    str qop;            // "auth" when remembered, else empty (nothing remembered)
    int nonce_count;    // last nonce count sent
    str realm;
    str nonce;
    str username;
    str password;
    str opaque;
    str header_name;    // "Authorization" or "Proxy-Authorization"
};

void digest_answer_state_init(digest_answer_state& s);
void digest_answer_state_copy(digest_answer_state& dst, const digest_answer_state& src);
digest_answer_state& digest_answer_state_assign(digest_answer_state& dst,
                                                const digest_answer_state& src);
void digest_answer_state_destroy(digest_answer_state& s);

// Outstanding nonces of one place that challenges (call port, registration
// context, trunk with inbound credentials). Each admits one request.
struct digest_nonces {
    std::set<str> set;
};

// Where a remembered challenge goes. The records live above this folder, so
// their owners install these at start-up; a null hook remembers nothing.
struct digest_remember_hooks {
    // port_index 0..1023: the call port's state becomes state.
    void (*remember_port)(int port_index, const digest_answer_state& state);
    // The trunk whose registration has this Call-ID; nothing when none.
    void (*remember_trunk)(const str& call_id, const digest_answer_state& state);
};
void digest_set_remember_hooks(const digest_remember_hooks& hooks);

// A fresh 32-hex-character nonce, added to the set after the smallest ones
// (text order) were dropped down to 256.
str digest_nonce_add(digest_nonces& nonces);
// 8 hex characters, new for every answer.
str digest_client_nonce();

// The header value that answers a challenge: realm, nonce, response,
// username, uri, then qop/nc/cnonce when qop is set, opaque when not empty,
// and algorithm=MD5. Values are quoted; nc never is, qop only with a comma.
str digest_answer_text(const str& realm, const str& nonce, const str& username,
                       const str& password, const str& method, const str& uri,
                       const str& qop, const str& nonce_count, const str& client_nonce,
                       const str& opaque);

// The answer to the first Digest challenge of challenges (any case; others
// such as NTLM are skipped), or empty when there is none. A challenge that
// offers "auth" is remembered through the hooks: for port_index 0..1023 on
// the port, for method "REGISTER" on the trunk of call_id.
str answer_challenge_header(const str& header_name, const str& call_id,
                            const std::vector<str>& challenges, const str& default_realm,
                            const str& method, const str& uri, const str& username,
                            const str& password, int port_index);

// The answer of a later request from a remembered state, with the nonce
// count one up and a new client nonce; empty when nothing is remembered.
// The caller adds it under state.header_name.
str digest_answer_next(digest_answer_state& state, const str& method, const str& uri);

// True when header_value is a correct answer for username and password; the
// nonce it used is then removed. nonce_known tells whether the nonce was
// outstanding (left unchanged when the username already differs).
bool digest_check_credentials(const str& header_value, const str& method,
                              const str& default_uri, const str& realm, const str& username,
                              const str& password, digest_nonces& nonces, bool& nonce_known);

// What a request checked against credentials gets.
enum digest_verdict {
    DIGEST_ACCEPT,      // the request may go on
    DIGEST_FORBIDDEN,   // "403 Forbidden"
    DIGEST_CHALLENGE,   // 401 with "WWW-Authenticate": header_value
    DIGEST_WRONG_PASSWORD, // 401 with "Warning": header_value, no new challenge
};

struct digest_credential {
    str username;
    str password;
};

// The decision of a request check against one or several credentials, for
// the SIP layer to turn into its answer. authorizations are the request's
// "Authorization" header values in order; request_uri is its URI as text;
// allow_empty is setting allow_empty_passwords == "true". A challenge adds
// its nonce to nonces.
digest_verdict digest_check_password(const std::vector<str>& authorizations, const str& method,
                                     const str& request_uri, digest_nonces& nonces,
                                     const str& realm, const str& username, const str& password,
                                     bool allow_empty, str& header_value);
digest_verdict digest_check_credential_list(const std::vector<str>& authorizations,
                                            const str& method, const str& request_uri,
                                            digest_nonces& nonces, const str& realm,
                                            const std::vector<digest_credential>& credentials,
                                            bool allow_empty, str& header_value);
