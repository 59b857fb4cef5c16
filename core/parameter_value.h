// The value of one item in a list of name=value items, as SIP header
// parameters, digest challenges and LDAP distinguished names write them,
// and the quote handling such lists share. Pure functions without state.
#pragma once
#include <cstdint>
#include "core/str.h"

// Drops the first byte unseen (the opening quote), reads \" as ", keeps any
// other backslash, and stops at the first unescaped ". Without a closing
// quote: everything after the first byte.
str unquote_string(const str& text);

// The quote tracker of the list functions: states 0 outside quotes, 1 inside,
// 2 after a backslash outside, 3 after a backslash inside. A byte is looked
// at only when the state after its step is 0.
inline int quote_step(int state, uint8_t byte)
{
    switch (state) {
    case 0: return byte == '"' ? 1 : byte == '\\' ? 2 : 0;
    case 1: return byte == '"' ? 0 : byte == '\\' ? 3 : 1;
    case 2: return 0;
    default: return 1;
    }
}

// The value of parameter name (ASCII case ignored, NUL bytes included) in a
// list of name=value items divided by separator; names and values are
// trimmed of blanks, tabs, CR and LF, quotes may hide separators and are
// removed from the result. Empty when absent. An item without "=" never
// matches, and an unquoted value holding "=" hides its parameter.
str find_parameter_value(const str& text, const str& name, uint8_t separator);
str find_parameter_value(const str& text, const char* name, uint8_t separator);
