// The web server's log lines, global and per domain.
#include "web/server/web_log.h"

#include "runtime/log.h"

bool web_log_wanted(int category, int level, int domain)
{
    // The domain log is asked only when the global one declines and the domain is above 0.
    return log_enabled(category, level) || (domain > 0 && log_enabled_domain(category, level, domain));
}

void web_log(int category, int level, int domain, const str& line, const str& detail)
{
    // Both logs are tested separately, so a line can land in both, one or neither.
    if (log_enabled(category, level))
        log_add_message_global(category, level, domain, line, detail);
    if (domain > 0 && log_enabled_domain(category, level, domain))
        log_add_message_domain(category, level, domain, line, detail);
}
