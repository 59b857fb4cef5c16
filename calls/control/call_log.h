// Call control's log lines: to the system log where the category and level
// are on there, and to the call's domain log where they are on for it.
#pragma once
#include "core/str.h"

// Whether either log wants the line; ask before building the text.
bool call_log_wanted(int category, int level, int domain);
void call_log(int category, int level, int domain, const str& text, const str& detail);
// An APP line of a format with one "%s", built only when a log wants it.
void call_log_app(int level, int domain, const char* format, const str& value);
// The system log only.
bool call_log_wanted_global(int category, int level);
void call_log_global(int category, int level, const str& text, const str& detail);
