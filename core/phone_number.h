// Clean-up of typed phone numbers ("+49 (30) 123-456", "030/123.456") into
// the digit strings that dialling and matching work on.
#pragma once
#include "core/str.h"

// Digits with an optional leading '+': blanks, '-', '(', ')', '/' and '.'
// are dropped. Any other byte (a '+' after the start, a letter, a byte from
// 0x80 on) means the text is not a number, and it comes back lower-cased,
// so names and numbers can be compared with the same call.
str strip_number_formatting(const str& text);

// As strip_number_formatting, then the number in the canonical form of the
// domain (a '+' number as it is, others in global form with the domain's
// country and area codes). Control side: reads the domain's row.
str normalize_phone_number(int domain_id, const str& text);

// The number rules of call control (above the core), filled by
// calls_install(); while null a cleaned number stays as it is.
extern str (*canonical_number_hook)(int domain_id, const str& number);
