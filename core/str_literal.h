// S("text"): a str of a fixed text, for units that name many of them.
// Include it from .cpp files and test helpers only, never from a header
// that production code includes, so a unit's own names stay its own.
#pragma once
#include "core/str.h"

inline str S(const char* text) { return str_from_cstr(text); }
