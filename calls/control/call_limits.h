// The checks that incoming call routing makes before a new call is routed:
// the system's and the domain's call limits (paging asks the same for the
// members a page would ring) and night mode, which sends a domain's calls
// to a night destination while a condition holds. Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"

// True when `additional` more calls may proceed. The limits are inclusive
// decimal counts, an empty value being no limit: setting max_calls against
// every call object, the domain's "max_calls" against its call objects,
// and for a trunk call its "max_trunk_calls" against its trunk legs (after
// the threshold notice has seen the new total). A refusal logs one line
// (GENERAL 7) and changes nothing; the caller answers it.
bool check_call_limits(int domain, int additional, bool trunk_call);

// The night destination, normalised for the domain, or empty. conditions
// and destinations are split at every blank and paired by position up to
// the shorter list: "#t" (any case) always holds, any other condition is
// the alias of a service-flag account that holds while its state is
// "true". A position with an empty side is skipped; a condition that is
// no service flag is logged (APP 3) and skipped.
str night_mode(int domain, const str& conditions, const str& destinations);

// The trunk-call threshold notice as check_call_limits calls it (domain,
// trunk calls with the new one, inbound, outbound); tests record here.
extern void (*call_limits_threshold_notice)(int domain, int trunk_calls, int inbound,
                                            int outbound);
