// Log lines of the trunk units: globally and in the trunk's domain log.
#pragma once

struct str;

// Writes the line where the category and level are wanted, globally and,
// for a domain above 0, in that domain's log.
void trunk_log(int category, int level, int domain, const str& line);
// True when trunk_log would write the line anywhere.
bool trunk_log_wanted(int category, int level, int domain);
