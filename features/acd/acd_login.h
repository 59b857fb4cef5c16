// Agent login and logout: one group or every group of the agent's domain,
// under the group's rules (jump-in patterns, the agent's "num_acds",
// the group's "minstaff"), with the agent-toggle lamps and the "login"
// event table. The check flag is true for the agent's own actions and
// false for administrative ones, which skip those three rules.
//
// Login removes the group from the agent's "loggedout"; logout appends
// " <group>" to it. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct acd_leg;

// True when the agent is logged in afterwards; false when refused.
bool acd_login_agent(int agent, int group, bool check);
// True when the agent is not logged in afterwards; false when it is not
// an agent of the group or "minstaff" refused it.
bool acd_logout_agent(int agent, int group, bool check);
// Every active group of the domain in ascending id that the agent is an
// agent of and logged out of (in); always true.
bool acd_login_agent_all(int agent);
// The same for logging out of the groups it is logged into.
bool acd_logout_agent_all(int agent, bool check);
// A "login" row (e, g, a, r, t), then the agent's rows older than the
// retention are pruned, oldest first; never the newest row. Retention:
// the domain's "login_keep", else setting "login_keep"; 0 or no number
// counts as "4w". Setting "login_cdr_record" "true" adds a call record.
void acd_record_agent_event(int agent, int group, const str& kind, bool value);
// An extension setting the agent groups follow: "agent_login" "true" (any
// case) logs the agent into all its groups, another value out of them
// (administratively); a change of "dnd", "dnd_reason" or "dnd_cust_reason"
// writes a "dnd" row per group the agent is logged into, "a" "true" when
// "dnd" is not "true".
void acd_agent_setting_changed(int agent, const str& column, const str& value);
// After the ring time-out: every agent rung for the call is logged out of
// all groups of its domain, unless the group's "autologout" is "false".
void acd_logout_unanswered_agents(const acd_leg& record);
