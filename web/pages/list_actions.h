// The three verbs every web list shares, by list type. Control side,
// under ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"

// The list verbs "delete_selected", "enable_selected", "disable_selected"
// on the list types "accounts", "trunks", "adrbooks" (enable: white list,
// disable: black list), "dialplans"; any other pair does nothing.
void apply_selected_action(int domain, const str& list_type, const str& verb, const std::map<str, str>& form);
