// Redirection of auto attendants, hunt groups and agent groups: an item
// pair "#t" / destination at the head of the group's parallel "flag" and
// "night" lists (the condition "#t" always holds). Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"

// Sets, changes or (empty destination) removes the redirection of target,
// a group of that table ("attendants", "hunts", "acds") whose lists are the
// two columns. 0 when account lacks the "predir" permission for target,
// else 1 (also when there was nothing to remove). Redirecting an agent
// group closes its queue towards the destination. Logs at APP 6.
int set_redirection(int domain, int account, int target, const str& table, const str& flag_column,
                    const str& night_column, const str& destination);
// set_redirection for every enabled account of the domain of that type;
// the sum of the results.
int set_redirection_all(int account, int domain, const str& table, const str& flag_column,
                        const str& night_column, const str& destination);
