/*
 * Joins the two gates of trunk_log with an "or" in trunk_log_wanted, so callers can skip
 * formatting a line neither log would take; a gate changed in one function must change in the
 * other.
 */
#include "sip/trunks/trunk_log.h"

#include "core/str.h"
#include "runtime/log.h"

void trunk_log(int category, int level, int domain, const str& line)
{
    if (log_enabled(category, level))
        log_add_message_global(category, level, domain, line, empty_str);
    if (domain > 0 && log_enabled_domain(category, level, domain))
        log_add_message_domain(category, level, domain, line, empty_str);
}

bool trunk_log_wanted(int category, int level, int domain)
{
    return log_enabled(category, level) ||
           (domain > 0 && log_enabled_domain(category, level, domain));
}
