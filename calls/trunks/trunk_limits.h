// The two admission checks of a trunk call: the domain's most trunk calls
// at one time (`max_trunk_calls`, with a notice from `max_trunk_notify`
// on), and, for a billed domain, the caller's credit against the rate of
// the destination. A trunk call is a leg with a `trunk` ("lo" for a
// loopback leg counts too), inbound when its `inbound` is "true". Nothing
// is changed by the checks; credit is charged later, per interval, by call
// control. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct amount;

// Adds the domain's trunk legs to the counters (the caller sets them to 0).
void count_trunk_calls(int domain, int& total, int& inbound, int& outbound);
// "Trunk call threshold" to the domain (setting email_trunk_calls) when
// total reaches `max_trunk_notify`; nothing while that is empty.
void trunk_call_threshold_notice(int domain, int total, int inbound, int outbound);
// Whether one more outbound trunk call is allowed: an empty
// `max_trunk_calls` allows all; the notice runs with the new call counted.
// A limit that is not a number means no limit (logged once per domain
// and value).
bool check_trunk_call_limit(int domain);

enum credit_result {
    CREDIT_OK = 0,
    CREDIT_NO_RATE = 2, // neither a prefix of the number nor "*" has a rate
    CREDIT_TOO_LOW = 3, // credit below the connection charge and one interval
};

// The rate of the canonical number in the domain's billing plan (outbound
// or inbound table), and for outbound calls whether the caller's credit
// (the account's `credit`, else the domain's; empty: unlimited) pays the
// connection charge and one interval. destination names the call in the
// log lines. The rate's parts are written whenever one is found.
int check_call_credit(int domain, int account, int trunk, bool outbound, const str& number,
                      const str& destination, amount& connect, int& interval_s, amount& price,
                      str& rate);
