// Who the agents of a group are, whether an agent is logged in, and who
// manages a group. Nothing is cached: every answer reads the settings
// again. An agent is logged into every group of which it is an agent
// unless the group's id is in its "loggedout". Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/resultset.h"
#include "core/str.h"

// The extensions of a blank-separated list of the domain: "*" anywhere is
// every active extension; other items are aliases (find_account), and
// once any item names no extension every item is also a dial pattern over
// the primary names of the active extensions.
resultset expand_extension_list(int domain, const str& list);
// "all_agents" and the pools whose condition ("cond1".."cond5") is set.
resultset acd_agent_list(int domain, int group);
bool acd_is_agent_member(int agent, int group);
// The group's id is in the agent's "loggedout": for an agent already known
// to be a member (a stage walking acd_agent_list) this is the whole login
// test.
bool acd_agent_has_logged_out(int agent, int group);
// Group 0 or an account that is no agent group asks about all groups.
bool acd_agent_logged_in(int agent, int group);
// Logged into at least one active agent group of its domain.
bool acd_agent_logged_in_any(int agent);
// The active groups of the agent's domain it is logged into.
resultset domain_acd_list(int agent);
// The active agent groups of the domain, ascending ids.
resultset domain_agent_groups(int domain);
// "acd_manager": "true" every group (group 0 too); "false" or empty none;
// otherwise the ":"-separated fields after the first are group ids.
bool acd_is_manager(int account, int group);
