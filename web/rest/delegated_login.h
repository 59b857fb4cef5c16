// The logins of /rest/system/session that need no web password: one-time
// tokens that a system administrator issues for a user, a domain or an
// administrator ("3rd", used with "session" within 30 s), and the Google
// ID-token login ("google"), answered from the token-information request's
// completion. Control side, under ctrl_run_mutex.
//
// A token never grants more than its issuer: "admin" from a row
// administrator (level 1) gives level 1, from the built-in one level 0.
// The Google answer is accepted only with "email_verified" true and an
// "aud" equal to a non-empty client id: the "google_client_id" of the
// matched administrator's or account's own domain, or setting
// google_client_id for a system administrator. The endpoint's host is
// setting google_token_host; the request checks its certificate.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"
#include "net/header_list.h"
#include "runtime/timer.h"

struct connection;
struct json_value;

struct pending_login {
    str level_word;        // "admin", "domain" or "user"
    int32_t issuer_level = 4; // for "admin": 0 or 1
    uint32_t admin_row = 0;   // for level 1: the issuer's "admins" row
    str account;           // decimal ids; empty when none
    str domain;
    str login_account;
    str login_domain;
    timeout expiry;        // 30 s on the control queue: expire_pending_login
};
extern std::map<str, pending_login> pending_logins;

// "3rd": the token as a JSON string, false for a caller without system
// administrator rights, 404 when nothing fits.
void rest_issue_login_token(connection& c, const json_value& body);
// "session": true and a new session bound with its cookie, or false.
void rest_use_login_token(connection& c, const str& token);
// Timer callback: the token is forgotten.
void expire_pending_login(const str& token);
// "google": asks the endpoint; the callback answers later.
void rest_google_login(connection& c, const str& id_token);
// tag: the requesting connection's id in decimal. Nothing is sent when
// that connection is gone.
void rest_google_login_callback(const str& tag, const str& host, const str& upload_file, int code,
                                const str& body, const header_list& headers);
