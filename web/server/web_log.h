// The web server's log lines: one entry in the global log under the
// request's domain and, for a domain above 0 that logs the category at
// that level, the same entry in the domain's own log.
#pragma once
#include "core/str.h"

// Whether anyone would keep the line: the global level or the domain's.
bool web_log_wanted(int category, int level, int domain);
// Callers build line (and detail, an attachment such as a body) only when
// web_log_wanted says so.
void web_log(int category, int level, int domain, const str& line, const str& detail);
