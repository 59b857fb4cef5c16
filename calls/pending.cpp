// Stand-ins for control-side messaging services that are not built yet;
// each keeps its callers working with the least behaviour.
#include <vector>
#include "calls/call_records.h"
#include "calls/messaging/incoming_calls.h"
#include "config/settings.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "store/schema_tables.h"
#include "store/table.h"

// --- call control, reached through call_control_hooks ---
void on_hold(const str_pair&) {}
void on_refer(const refer_request&) {}

// Number formats: until domains carry country and area codes, a cleaned
// number is already in its canonical form.
str canonical_number(int, const str& number) { return number; }
// The same holds for a trunk's codes and for the national display forms.
str canonical_number_for_trunk(int, int, const str& number) { return number; }
str national_number_display(int, const str& number) { return number; }
str format_number_national(int, const str& number) { return number; }

// No CO lines yet, so no seizure can expire.
void expire_coline_seizures() {}

// Dial plans and area codes are kept once number formats exist.
void load_dialplans(const str&) {}
void load_area_codes(const str&) {}

// --- dialling: the dial plans of agent groups and the CO lines, until
// the trunk side keeps them ---
#include "calls/presence/dialog_state.h"
#include "config/accounts.h"
#include "store/table_search.h"
// The group's own plan, else the domain's default.
int acd_dial_plan(int, int group, int domain)
{
    str plan = get_account_setting(group, str_from_cstr("dial_plan"));
    return string_is_empty(plan) ? to_int(get(domains, domain, domains_default_dialplan))
                                 : to_int(plan);
}
// Frees the line and refreshes its key.
void release_coline(int line)
{
    set(colines, line, colines_user, str(), false, false);
    set(colines, line, colines_ts, str(), false, false);
    set(colines, line, colines_leg, str(), true, false);
    int key = find_row2(users, users_type.name, str_from_cstr("colines"), users_id.name,
                        str_from_int(line));
    if (key != 0)
        calculate_dialog_state(key);
}

// --- dialling: the emergency notice, built beside it ---
#include "core/phone_number.h"
// The position of the number in the domain's "e911" list.
bool find_emergency_number(int domain, const str& number, int& index)
{
    str list = get(domains, domain, domains_e911);
    for (int i = 0;; i++) {
        str field = word_by_set(list, i, str_from_cstr(" "));
        if (string_is_empty(field))
            return false;
        if (equals(normalize_phone_number(domain, field), number)) {
            index = i;
            return true;
        }
    }
}
// No notice yet: the number is dialled as it is.
void emergency_call_notice(int, int, int, int, int, str&) {}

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

// --- incoming call routing: no dialling yet, so an admitted call is
// turned away as a phone that cannot be reached would be ---
#include "calls/control/call_log.h"
#include "calls/messaging/dialog_commands.h"
#include "core/format.h"
#include "runtime/log.h"
void incoming_port_call(const call_request& request, const str&, const str&)
{
    if (call_log_wanted_global(LOG_APP, 5)) {
        str line;
        str_format1(line, "Port %s: No call routing yet, rejected with 480",
                    format_arg_string(request.leg));
        call_log_global(LOG_APP, 5, line, empty_str);
    }
    post_dialog_state_set(0, request.leg, str(), false, false, false, str(), 480,
                          str_from_cstr("Temporarily Unavailable"), false, str());
}

