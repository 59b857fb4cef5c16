// The "{name}" replacement that texts of many subsystems use (action URLs,
// push texts, button labels, the tunnel's domain). Pure text; control side.
#pragma once
#include <map>
#include "core/str.h"

// Every "{name}" or "{name/default}" (blanks, tabs and line ends around
// the inside trimmed) becomes the variable's value, or the default when
// the value is empty; a tag naming no variable stays as it is. A "{"
// without a "}" before the next "{" or the end is copied as it is.
str substitute_variables(const str& text, const std::map<str, str>& variables);
