// Agent groups that remember their callers: each caller gets an entry in
// the group's address book ("adrbook"), expiring after the group's number
// of days, and may get a client matter code that stays with the entry.
// Expiry dates are local dates "yyyymmdd", so they compare as text; an
// empty one never expires. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// Deletes up to 10 expired entries of the account (0: of the domain) in
// ascending id order, stopping at the first entry that expires after
// today; entries of today or without a date are passed over. Returns
// today's date "yyyymmdd" (the domain's time zone).
str purge_expired_adrbook_entries(int account, int domain);

// The entry of the call's caller (the user part of its "from"): the
// account's entry whose "number", then "mobile", then "fax" is the
// canonical number, else such a domain-wide entry, else a new one
// ("expires" days ahead; none for days 0). 0 when the caller has no number.
int caller_adrbook_entry(int call, int account, int domain, int days);

// A new client matter code by policy, set on the call: "R"n is n random
// digits that no entry of the domain has as "cmc" (up to 20 tries, then
// the last is used), "A"n the domain's "last_cmc" plus one with at least n
// digits, stored back. Empty policy: empty code and nothing set; another
// letter: an empty code is set.
str generate_client_matter_code(int call, int domain, const str& policy);
// The same with the digit source given (a digit 0..9 per call), so that a
// caller can count the tries.
str generate_client_matter_code_with(int call, int domain, const str& policy, int (*digit)());
