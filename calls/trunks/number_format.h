// Numbers in global form ("+" and digits) as the users of a domain read
// them: trunk prefix, area code set off by "-", the subscriber number in
// the groups of the domain's country; numbers of other countries with the
// country's international prefix. Spoken digit prompts pause at every "-".
// Control side, under ctrl_run_mutex (the domain row is read).
//
// The .cpp includes its tables (area_codes_*.inc, austrian_prefixes.inc,
// uk_number_patterns.inc) into static arrays; tests/tools/national_codes.py
// generates the area-code sets, tests/tools/number_format_table.py the
// python3-phonenumbers reference the tests compare with.
#pragma once
#include "core/str.h"

// How many digits after the "+" form the country code, from the first two
// digits; 0 for a number without "+", of two characters or fewer, or whose
// first two characters after "+" are no digits.
int country_code_length(const str& number);
// The national part S cut after the longest of its 5- to 2-digit prefixes
// that the set holds: "0<prefix>-<rest>", else "0" and the whole of S.
// `country` is "49", "31", "81" or "39"; another gives "0" and S.
str split_area_code(const str& national, const str& country);
// Whether the set of "49", "31", "81" or "39" holds the code.
bool national_code_known(const str& country, int code);
// Four characters or fewer: one group; five to seven: 3 and the rest; more:
// 4 and the rest ("-" between).
str group_subscriber_number(const str& digits);

// The grouped display text. Numbers of five characters or fewer, numbers
// without "+" and domains whose `country_code` is no number come back
// unchanged; so does a number of another country in a "64" domain.
str format_number_national(int domain, const str& number);
// The same with the country and area code given (the area code as stored,
// one leading "0" is dropped).
str format_number_national_for(const str& country_code, const str& area_code, const str& number);
