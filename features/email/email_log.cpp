// Mail log lines, global and per domain.
#include "features/email/email_log.h"

#include "runtime/log.h"

bool email_log_wanted(int level, int domain)
{
    return log_enabled(LOG_EMAIL, level) ||
           (domain > 0 && log_enabled_domain(LOG_EMAIL, level, domain));
}

void email_log(int level, int domain, const str& text, const str& detail)
{
    if (log_enabled(LOG_EMAIL, level))
        log_add_message_global(LOG_EMAIL, level, domain, text, detail);
    if (domain > 0 && log_enabled_domain(LOG_EMAIL, level, domain))
        log_add_message_domain(LOG_EMAIL, level, domain, text, detail);
}

void email_log_cstr(int level, int domain, const char* text)
{
    if (email_log_wanted(level, domain))
        email_log(level, domain, str_from_cstr(text), empty_str);
}
