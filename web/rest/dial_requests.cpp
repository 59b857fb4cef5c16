// /rest/hunt/<h>/dial/<x> and /rest/ivrnode/<n>/dial/<x>: click to dial
// through a hunt group or an IVR node on a domain administrator's request.
// Both start a call with a GET, so the router treats them as acting GETs
// under its cross-site rule (rest_get_changes_state). The answer "true"
// only says the call was started.
#include "web/rest/rest_handlers.h"

#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/call_tag.h"
#include "core/str_literal.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

void rest_hunt_dial(connection& c, int object, const str& method, const str& item)
{
    if (!rest_is_domain_admin(c, account_domain(object))) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call for hunt group dial"));
        return;
    }
    if (web_service_hooks.click_to_hunt != nullptr)
        web_service_hooks.click_to_hunt(object, item);
    send_rest_json(c, S("true"));
}

void rest_ivrnode_dial(connection& c, int object, const str& method, const str& item, const str& query)
{
    if (!rest_is_domain_admin(c, account_domain(object))) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call for IVR node dial"));
        return;
    }
    str ani;
    query_args1(query, S("ani"), ani);
    if (web_service_hooks.click_to_ivr_node != nullptr)
        web_service_hooks.click_to_ivr_node(new_call_tag(), object, item, ani, 0);
    send_rest_json(c, S("true"));
}
