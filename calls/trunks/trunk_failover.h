// Whether a failed trunk call moves on to the next dial-plan entry, by the
// trunk's `failover` policy, and the mail that tells the domain:
//   "always"       every code
//   "only_5xx"     500 and above, and 408
//   "except_busy"  every code but 486
//   anything else  never ("never", "unreg", empty)
// Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// True when the policy fails over on the code; the failure mail has then
// been handed to the notifications. A trunk without a row never does.
bool trunk_failure_mail(int trunk, int code, const str& number);
// The mail: subject "<subj1> <trunk>@<domain> <subj2> <code>", body
// "<body1> <number> <body2>" in lines of 72, the four texts from the
// translation file "g" in the domain's web language (the keys themselves
// until translations exist); setting email_trunk_failover switches it off.
void send_trunk_failure_mail(int trunk, int code, const str& number);
