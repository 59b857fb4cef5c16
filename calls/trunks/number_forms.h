// The global "+" form of numbers by a domain's or trunk's country and area
// code (`country_code`, `area_code`), and the national form users see.
// Numbers shorter than six characters (extensions, star codes) pass
// unchanged. Control side, under ctrl_run_mutex: the domain and trunk rows
// are read; an id without a row reads as empty codes.
#pragma once
#include "core/str.h"

// The global form with the trunk's codes when the trunk is given and has a
// `country_code`, else the domain's; the stored area code loses one leading
// "0" first. "+" numbers and numbers no rule fits come back unchanged.
str canonical_number_for_trunk(int domain, int trunk, const str& number);
// canonical_number_for_trunk without a trunk.
str canonical_number(int domain, const str& number);
// A global number of six characters or more as the domain's callers dial
// it (from_global_number); any other number unchanged.
str national_number_display(int domain, const str& number);
