/*
 * Sends one line to the system log, the domain log or both, each tested on its own. A domain of
 * zero or below has no domain log, so such lines can reach the system log alone.
 */
#include "calls/control/call_log.h"

#include "core/format.h"
#include "runtime/log.h"

bool call_log_wanted(int category, int level, int domain)
{
    return log_enabled(category, level) || (domain > 0 && log_enabled_domain(category, level, domain));
}

void call_log(int category, int level, int domain, const str& text, const str& detail)
{
    // Both logs are tested again here because a caller's earlier check may have passed for just
    // one of them.
    if (log_enabled(category, level))
        log_add_message_global(category, level, domain, text, detail);
    if (domain > 0 && log_enabled_domain(category, level, domain))
        log_add_message_domain(category, level, domain, text, detail);
}

void call_log_app(int level, int domain, const char* format, const str& value)
{
    if (!call_log_wanted(LOG_APP, level, domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(value));
    call_log(LOG_APP, level, domain, line, empty_str);
}

bool call_log_wanted_global(int category, int level) { return log_enabled(category, level); }

void call_log_global(int category, int level, const str& text, const str& detail)
{
    if (log_enabled(category, level))
        log_add_message_global(category, level, 0, text, detail);
}
