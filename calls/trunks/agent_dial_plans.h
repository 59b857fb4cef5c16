// Which dial plan an agent of an agent group (ACD) dials with, and whether
// the entry a number takes asks for a code first. Control side, under
// ctrl_run_mutex; the log lines go to APP 5 of the system log and the
// domain's log.
#pragma once
#include "core/str.h"

// The group's own `dial_plan`, else the domain's `default_dialplan`
// (logged, as is a domain without one); 0 for group 0.
int acd_dial_plan(int agent, int acd, int domain);

// The `cmc` of the first entry of the caller's plan that the number, in
// the domain's national form, matches: a regular expression must cover it
// from its first character up to the "@domain"; entries of other trunks
// than the line's (coline, 0 for none) are passed over, trunks and lines
// are not checked otherwise and nothing is allocated. Empty when nothing
// matches. The plan: the group's while the caller asks for it
// (`use_acd_dp`) and is logged into an agent group of the domain, else
// the caller's own, else the domain's default.
//
// This finds the entry by other rules than evaluate_dial_plan (its plan
// choice, the national form instead of the plan's style, anchoring, no
// trunk or line checks), so it can name another entry than the one the
// call then leaves through: the trunk call takes its code from
// evaluate_dial_plan's cmc instead.
str dial_plan_cmc(int caller, const str& number, int coline);
