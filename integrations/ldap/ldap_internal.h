// The directory's log calls, shared by its files: category LDAP, globally
// and in the log of the connection's domain.
#pragma once
#include "core/str.h"

struct connection;

// Whether a line of that level is wanted in the global log or in the log of
// the connection's domain (once a bind has given it one).
bool ldap_log_wanted(const connection& c, int level);
// Writes the line (and its detail) where it is wanted.
void ldap_log(const connection& c, int level, const str& line, const str& detail);
void ldap_log_cstr(const connection& c, int level, const char* line);
