// Dial patterns: the wildcard language of configured number ranges and
// lists. '$' is one dial character, '%' a run of them, '*' and '?' work as in
// file names, '[2-4]' is one byte out of a list, '\*' a plain star. A pattern
// always describes the whole number. Reentrant.
#pragma once
#include <cstdint>
#include "core/str.h"

// Numbers come from outside (SIP user parts), so the work is bounded: a
// longer number never matches, nor does a match that needs more steps (one
// step is one pattern position live at one byte of the number).
constexpr int DIAL_MAX_NUMBER = 1024;      // bytes
constexpr int DIAL_MAX_STEPS = 4000000;

// '0'-'9', '#', '*', '+' or '-'.
bool dial_character(uint8_t byte);

// True when the whole number matches the whole pattern. An unclosed '[' or a
// '[]' never matches, and a list refuses every byte that no entry before its
// first range "lo-hi" with lo not below hi (such as '5-5') holds. The empty
// pattern matches only the empty number.
bool match_dial_pattern(const str& number, const str& pattern);
