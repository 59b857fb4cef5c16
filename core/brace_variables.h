// Templates with {name} placeholders, as ring-tone headers and provisioning
// files write them. No state; any thread.
#pragma once
#include <map>
#include "core/str.h"

// Each "{name}" becomes the value of the name trimmed and in lower case; a
// name the map does not hold gives the empty text. A "{" without a closing
// "}" stays as it is.
str expand_brace_variables(const str& text, const std::map<str, str>& variables);
