// The second login factor and the password reset. Both keep their pending
// state in the extension setting "web_recover" (words separated by single
// blanks, times as format_sec_ms writes them):
//   ""                     nothing pending
//   "<code> <sent> 2nd [n]"  a code is pending; n wrong codes tried so far
//   "<password> <expiry> reset"  a temporary password is pending
//   "true"                 logged in with a temporary password, must choose
//                          a new one
// Each writer replaces the whole value. Control side, under ctrl_run_mutex;
// the clock is rest_now_ms.
#pragma once
#include "core/str.h"

struct connection;

// Wrong codes that void a pending code.
constexpr int SECOND_FACTOR_TRIES = 5;

// True when setting two_step_auth is empty, or when code is the pending
// one and was sent more than 5 s and less than 600 s ago: then "Using 2nd
// factor for user %s" (WEBSERVER 7) and the code is used up. An empty code
// fails while a factor is asked. A wrong code counts towards
// SECOND_FACTOR_TRIES; the last one clears the pending code.
bool check_second_factor(int account, const str& code);
// The channels of two_step_auth, in its order, on which the account can get
// a code: "email" with email_smtp set and an "email_address", "sms" with
// sms_provider set and a "cells" row; joined by single blanks.
str second_factor_method(int account);
// "2fac": when method is "email" or "sms" and hash is the md5_hex of the
// account's web password, draws a code ("%06d"), hands it to the sender and,
// when it went out, stores it. A wrong hash counts as a failed login.
bool send_second_factor_code(connection& c, const str& user, const str& host, const str& method,
                             const str& hash);
// "reset": mails a temporary password (16 characters, valid for setting
// recovery_duration seconds; 0 or less switches this off) and stores it.
// At most one mail per account per lifetime: while one is pending nothing
// is sent. True also for an unknown account and a pending reset, so the
// answer tells nobody which accounts exist.
bool send_password_reset(connection& c, const str& user, const str& host);
// The account of a user text for the two verbs: by e-mail address first,
// else "name[@domain]" with the Host's domain; 0 when none.
int recovery_account(const str& user, const str& host);
