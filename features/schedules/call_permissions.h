// Permission lists: may one account act on another (ring through its
// do-not-disturb, intercom, redirect it, listen in, play its recordings,
// ...). The acting account's setting of the permission's name lists whom
// it may act on: "*", account names, numeric ranges "lo-hi" or dial
// patterns; hotel rooms and residents follow fixed rules instead. Control
// side, under ctrl_run_mutex; both only read settings.
#pragma once
#include "core/str.h"

// Whether account may use the permission toward other. An empty list
// answers default_value; a hotel room holds only "pcall" (toward another
// room: the domain's "room2room") and "cleanup", a resident only "pcall".
bool has_call_permission(int account, int other, const str& permission, bool default_value);
// Whether the list admits other by its primary name; an empty list
// answers default_value, "*" admits everybody.
bool permission_list_match(int other, const str& list, bool default_value);
