// What a user may store among the account's own settings: only the
// user portal's settings (user_setting_rule_of), and an outgoing caller number
// ("ani") only within the domain's caller-number policy (domain column
// "anipolicy"):
//   "ani"    any number;
//   "nanpa"  a North American number: "+1" and ten digits after it;
//   "domain" one of the domain's "ani" list or of an enabled extension's;
//   "own"    one of the account's own "ani" list;
//   else     none (an empty policy too).
// Lists are blank-separated items, "number" or "label:number"; numbers
// compare in the domain's canonical form. Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"

// True when the account may store value under the setting name.
bool validate_user_ani(int domain, int account, const str& name, const str& value);
