// JSON: the string escaping that every JSON producer uses.
#pragma once
#include "core/str.h"

// The inside of a JSON string literal (no surrounding quotes). Well-formed
// UTF-8 passes through; text that is not well-formed UTF-8 is escaped as
// Latin-1, one character per byte.
str json_escape(const str& text);
str json_escape_latin1(const str& text);
