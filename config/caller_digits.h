// Hiding the last digits of a caller's number in lists that people other
// than the user read. No lock: a pure text operation.
#pragma once
#include "core/str.h"

// The text (a number, or a name-addr or URI whose user part is the
// number) with the last n digits of its number replaced by 'X', when the
// number is all digits after an optional leading '+' and has at least
// n + 3 digits; unchanged otherwise and for n 0 or less.
str mask_caller_digits(const str& text, int n);
