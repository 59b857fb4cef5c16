// Do-not-call marks: an address book entry ("adrbook" row) whose `dnc` is
// "true" stops trunk calls to its numbers. Two books count, the caller's
// own (`user` the account id) and the domain's shared one (`user` empty).
// The numbers are compared as exact texts, so callers pass the form the
// books hold (the canonical "+" form). Only the first row of a book that
// holds the number decides, and only it is cleared. Whether a call is
// checked at all is the caller's business (a plan's `dnc` "false" turns
// the checks off). Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// The first row of the account's book whose column holds the number is
// marked.
bool user_dnc_entry(int domain, int account, const str& column, const str& number);
// The same for the domain's book.
bool domain_dnc_entry(int domain, const str& column, const str& number);
// user_dnc_entry for `number`, `mobile`, `fax`, in this order.
bool user_dnc_listed(int domain, int account, const str& number);
// domain_dnc_entry for `number`, `mobile`, `fax`, in this order.
bool domain_dnc_listed(int domain, const str& number);
// Empties the `dnc` of the first row of the account's book whose column
// holds the number, marked or not; false when there is none.
bool clear_user_dnc_entry(int domain, int account, const str& column, const str& number);
// clear_user_dnc_entry for `number`, `mobile`, `fax`, up to the first row
// found. The domain's book is never cleared.
void clear_user_dnc(int domain, int account, const str& number);
