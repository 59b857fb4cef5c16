// Dial plan evaluation: where an outbound number goes. A plan ("dial_plan"
// row) holds entries ("dial_plan_entry" rows whose `id` is the plan) tried
// in ascending `preference`, equal preferences in ascending row id; an
// entry is skipped while `dis` is "true" or its service flag (`sf`) is
// "true". The entry's `trunk` says what a match means: "-" forbids the
// number, "+" names an extension of the domain, "*" ("Try Loopback") a
// destination in this system, any other text a trunk id. Patterns and
// replacements are the languages of calls/trunks/dial_patterns.h; a
// pattern that is not simple is applied as "!pattern!replacement!i" to
// "<number>@<domain name>", unanchored. The rows are read at every call
// (an entry's parsed pattern and expression are kept while its texts stay
// the same), so edits count on the next call. Control side, under ctrl_run_mutex; log lines go to TRUNK
// of the system log and the call's domain log.
#pragma once
#include <vector>
#include "core/regex.h"
#include "core/str.h"

enum dial_plan_result {
    DIAL_PLAN_TRUNK = 0,     // a trunk or "*" entry: destination URI, preference set
    DIAL_PLAN_NO_MATCH = 1,  // no such plan, or no entry matched
    DIAL_PLAN_EXTENSION = 5, // a "+" entry named an enabled account: destination its name
    DIAL_PLAN_FORBIDDEN = 6, // a "-" entry matched
};

// The first DIAL_PLAN_TRUNK-and-so-on outcome of the plan's entries after
// the start: above start_preference (INT32_MIN for a fresh evaluation);
// with a start_entry (the entry whose trunk call failed) the entries after
// it in evaluation order, its equal-preference siblings of higher row id
// included, which "above its preference" would pass over for good.
// entry receives the deciding entry's row (a "-" entry's too). coline: the line the caller seized for the
// call (the call object's `tp`), 0 for none; it keeps the call on that
// line's trunk. On entry trunk is 0, preference the start preference and
// loopback false; trunk ends as the `trunk` of the last entry examined and
// means something only for DIAL_PLAN_TRUNK (0 for "*", which sets
// loopback). destination, coline_name (the line's account name, also the
// variable \c) and cmc (the deciding entry's `cmc`: "c" client matter
// code, "p" PIN) are written on a match only. A trunk entry is tried when
// its trunk is enabled, registered (type "register": status 200) and, for
// a call with a line, that line is free on it; a line of the trunk is
// asked for (allocate_coline, sending no mail) only once the entry's
// pattern matched.
int evaluate_dial_plan(int plan, int domain, int caller, const str& number, int coline,
                       int& trunk, str& destination, int& preference, int start_preference,
                       bool& loopback, str& coline_name, str* cmc = nullptr, int start_entry = 0,
                       int* entry = nullptr);

// The replacement variables: \r the trunk's `reg_registrar` (else its
// `outbound_proxy`; empty for trunk 0), \c empty, \d the domain's name,
// \x \y \z the caller's `param1` to `param3`.
void dial_plan_variables(regex_escape_table& variables, int domain, int trunk, int caller);

// True when the line belongs to the trunk and carries no call.
bool coline_free_on_trunk(int trunk, int line);

// True while the entry's service flag (`sf`) is "true"; an entry without
// one, or naming an account that is not a flag, is active.
bool dial_plan_entry_switched_off(int entry);

// The plan's entry rows in evaluation order (ascending preference, ties by
// row id), disabled ones left out. Empty for a plan without a row.
std::vector<int> dial_plan_entry_order(int plan);
