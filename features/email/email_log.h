// The log lines of the mail code: category EMAIL, to the global log when
// its level admits them and to the log of the mail's domain when that is
// above 0 and the domain's own level admits them.
#pragma once
#include "core/str.h"

bool email_log_wanted(int level, int domain);
void email_log(int level, int domain, const str& text, const str& detail);
void email_log_cstr(int level, int domain, const char* text);
