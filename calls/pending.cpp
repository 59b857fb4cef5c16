// Stand-ins for control-side messaging services that are not built yet;
// each keeps its callers working with the least behaviour.
#include "calls/pending.h"
#include <vector>
#include "calls/call_records.h"
#include "calls/messaging/incoming_calls.h"
#include "config/settings.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "store/schema_tables.h"
#include "store/table.h"

// --- recording party text, until the domain's national display form of
// numbers exists (config/ reads no SIP URIs): the user part for a phone
// URI or one of the domain's own hosts, else user@domain ---
#include "config/accounts.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
str recording_party_text(const str& name_address, int domain)
{
    name_addr na;
    name_addr_from_text(na, name_address);
    const sip_uri& uri = name_addr_uri_const(na);
    str user = sip_uri_user(uri);
    if (equals_cstr(to_lower(sip_uri_get_parameter(uri, str_from_cstr("user"))), "phone") ||
        find_domain(sip_uri_host_lower(uri)) == domain)
        return user;
    return user + str_from_cstr("@") + domain_name(domain);
}

