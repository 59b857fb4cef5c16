// Durations as the account reports and status pages write them.
#pragma once
#include "core/str.h"

// Seconds given as decimal text: "H:MM:SS" with the hours only when there
// are any (no leading zero), else "MM:SS"; 0 gives "00:00". An empty text
// comes back empty.
str format_duration_hms(const str& seconds);
