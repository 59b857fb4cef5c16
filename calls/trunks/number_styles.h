// Number presentation styles: the form a carrier expects of a global "+"
// number, named in the `glob` column of a dial plan (before the plan is
// evaluated) and of a trunk (the numbers of a trunk call's identity
// headers). Recognised: "nanpa", "nanpa2", "aus", "jpn", "no0", "row",
// "row2", "row3", "plus", "noplus", "norewrite", compared exactly; any
// other style (the empty one included) takes the default rules of the
// country code (1, 61, 81, else national with "0" and "00" abroad).
#pragma once
#include "core/str.h"

// Pure. Country and area code are digits without prefix; the area code is
// compared as stored ("030" makes no number of area 30 local under "row").
// A number that does not start with "+" is returned unchanged.
str format_number_style(const str& number, const str& style, const str& country_code,
                        const str& area_code);

// The trunk's `country_code` and `area_code`; when both are empty, the
// domain's. Control side (reads the rows).
void trunk_country_area_code(int domain, int trunk, str& country_code, str& area_code);

// The number as a trunk call presents it: empty stays empty, a number
// without "+" is first made canonical for the trunk, then a "+" number is
// formatted in the style with the trunk's codes. Control side.
str format_trunk_number(int trunk, const str& style, const str& number);
