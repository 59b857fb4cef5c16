// Templates with {name} placeholders, as ring-tone headers, call-record
// outputs and provisioning files write them. No state; any thread.
#pragma once
#include <map>
#include "core/str.h"

// The next placeholder: at the first "}" after some "{", the text splits
// into before (up to the latest "{"), name (between) and rest (after the
// "}"); so in a{b{c}d} the name is c. False, outputs untouched, without
// such a pair.
bool next_brace_variable(const str& text, str& before, str& name, str& rest);
// Each placeholder becomes the value of its name trimmed and in lower case;
// a name the map does not hold gives the empty text. A "{" without a later
// "}" stays as it is.
str expand_brace_variables(const str& text, const std::map<str, str>& variables);
