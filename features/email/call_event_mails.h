// The mails about a call that went wrong: a missed call (extension or hunt
// group), a full mailbox, and a call dropped for a black-listed caller
// (for an extension and for a domain). Each renders its template, may send
// the template's "sms" copy to the account's cell phones, and mails the
// result; the mode column decides: "false" nothing, "email" the mail only,
// "sms" the SMS only, anything else both (the domain member always mails).
// Control side, under ctrl_run_mutex; mails and SMS are only queued.
#pragma once
#include "core/str.h"

void email_missed_call(int account, int call);
void email_mailbox_full(int account, int call, int count);
void email_blacklisted_call(int account, int call, const str& caller);
void email_domain_blacklisted_call(int call, const str& number, int domain);
