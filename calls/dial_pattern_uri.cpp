/*
 * Tests the entry's "t" prefix before touching the URI, so entries of another kind cost no parsing
 * or domain lookup.
 */
#include "calls/dial_pattern_uri.h"

#include "config/accounts.h"
#include "core/dial_pattern.h"
#include "sip/message/sip_uri.h"

bool match_dial_pattern_uri(sip_uri& uri, const str& text, int domain_id)
{
    if (!equals_cstr(field(text, 0, ':'), "t"))
        return false;
    if (find_domain(sip_uri_host_lower(uri)) != domain_id)
        return false;
    return match_dial_pattern(sip_uri_user(uri), words_from(text, 1, ':'));
}
