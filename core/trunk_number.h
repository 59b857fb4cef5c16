// The global "+" form of numbers that arrive in a carrier's own dialling
// form. Pure: no table is read, so both sides of the process use them; the
// control side's wrapper that falls back to a domain's codes lives in call
// control.
#pragma once
#include "core/str.h"

// number in global form by the country and area code of the caller
// ("-" as area code: national numbers have no trunk prefix); unchanged
// when it starts with "+", is shorter than six characters, holds anything
// but digits, or no rule fits.
str to_global_number(const str& country_code, const str& area_code, const str& number);

// The dialling form of a global number for a caller in that country and
// area: national with the trunk prefix, local without the own area code,
// or international with the country's prefix ("00", "011", "0011", "010").
// The first character is taken to be the "+"; no length limit. Unchanged
// for an empty or non-numeric country code.
str from_global_number(const str& country_code, const str& area_code, const str& number);

// number in global form by a trunk's number format ("nanpa", "nanpa2",
// "aus", "row", "row2", "noplus", "no0"; any other name goes through
// to_global_number when country_code is set). Punctuation (". - ( )" and
// blanks) is skipped; numbers of 5 digits or fewer, with other characters,
// or that no rule fits come back unchanged, punctuation included.
str format_number_for_trunk(const str& number, const str& format, const str& country_code,
                            const str& area_code);
