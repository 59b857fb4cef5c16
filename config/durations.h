// Durations as the account reports and status pages write them.
#pragma once
#include <cstdint>
#include "core/str.h"

// Seconds given as decimal text: "H:MM:SS" with the hours only when there
// are any (no leading zero), else "MM:SS"; 0 gives "00:00". An empty text
// comes back empty.
str format_duration_hms(const str& seconds);

// A retention or period setting in seconds: a decimal number with an
// optional unit "s", "m" (x60), "h" (x3600), "d" (x86400) or "w" (x604800);
// text without leading digits, or a negative number, gives 0.
int64_t parse_duration_seconds(const str& text);
