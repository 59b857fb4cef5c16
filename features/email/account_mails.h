// The mails about a user's login: the password reset with a temporary
// password, the welcome mail with the account's numbers and links (and a
// QR code an app scans to log in), and the second-factor code by mail or
// SMS. Each renders its template ("email_pwreset.htm", "email_welcome.htm",
// "email_twofactor.htm") for the account's domain and goes through
// send_email_to_user. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// True whenever the account has an `email_address`, whatever the sending
// gave: a caller that answers the public must not tell "sent" from "no
// such user" by it.
bool email_password_reset(int account, const str& password);
// web_address: scheme, "://" and host the administrator used. With
// setting `email_qrcode` "true" and the account's `use_app` not "false"
// the mail is multipart/related with the code as "code.png"; the code
// carries the MD5 digest of `web_pass`, never the password, and is never
// logged.
void email_welcome(int account, const str& web_address);
// method "email" or "sms" (to every cell phone of the account, from the
// domain's or the system's SMS number); true when the code went out.
bool email_two_factor(int account, const str& code, const str& method);
