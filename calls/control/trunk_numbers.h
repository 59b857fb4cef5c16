// Numbers that arrive on a trunk, brought into the global "+" form by the
// trunk's number format, and the credentials a trunk authenticates with.
// Control side, under ctrl_run_mutex: the trunk and domain rows are read.
#pragma once
#include <vector>
#include "calls/trunks/number_format.h"
#include "calls/trunks/number_forms.h"
#include "core/str.h"

struct str_pair;

// core's format_number_for_trunk, except that a format without its own
// rules and without a country code takes the domain's canonical form of
// the digits (the core function cannot read the domain, so there the
// number stays as it came). The early exits are the same: "+" numbers,
// numbers with other characters than digits and ". -()", and numbers of
// 5 digits or fewer come back unchanged.
str format_number_for_trunk(int domain, const str& number, const str& format,
                            const str& country_code, const str& area_code);

// By the trunk's "glob": its own country and area code when either is set,
// else both of its domain. A trunk that does not exist gives the number
// unchanged.
str trunk_global_number(int trunk, const str& number);

// Appends the trunk's pair: "reg_user" (else "reg_account") and "reg_pass".
// Nothing for a trunk that does not exist.
void trunk_credentials(int trunk, std::vector<str_pair>& list);
