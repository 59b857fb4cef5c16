// Wrong PINs keyed on a call (calling cards, star codes, service flags):
// how many a domain tolerates, and each one counted against the caller's
// source as a refused digest answer is, so a guessing caller is
// blacklisted like a password guesser. Control side.
#pragma once
#include "core/str.h"

// The domain's "mb_fail_count"; 3 when empty or 0.
int tolerated_wrong_pins(int domain);
// One wrong PIN of the leg's caller: weight 32 on the raw address and port
// of the leg's "source" ("udp:1.2.3.4:5060", "tls:[::1]:5061"; a bare IPv6
// address has no port). Returns the address as text for the log line, ""
// when the leg has no source.
str count_wrong_pin_of_leg(int leg);
