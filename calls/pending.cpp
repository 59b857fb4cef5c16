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

// --- call control's answers to the call-event messages ---
void on_hold(const str_pair&) {}
void on_refer(const refer_request&) {}

// The grouped national display of numbers: until it exists, as given.
str format_number_national(int, const str& number) { return number; }

// --- trunk calls placed by the services, until the trunk side is built:
// no trunk leg can be started ---
int make_external_call(int& new_leg, int, int, int, const str&, int, bool)
{
    new_leg = 0;
    return 1;
}

// The phone dial plans are kept once their file is read.
void load_dialplans(const str&) {}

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

// --- incoming call routing: the rates and trunk-call counts of the trunk
// calls ---
#include "store/table_search.h"
// No rates yet: nothing is charged.
#include "core/amount.h"
bool check_call_credit(int, int, int, int, const str&, const str&, amount& connect, int& interval_s,
                       amount& price, str& rate)
{
    connect = amount();
    price = amount();
    interval_s = 0;
    str_clear(rate);
    return true;
}
// Every leg of the domain's calls that has a "trunk", by direction.
void count_trunk_calls(int domain, int& total, int& inbound, int& outbound)
{
    for (int call : find_rows(cobjs, cobjs_domain.name, str_from_int(domain)))
        for (int leg : find_rows(legs, legs_ref.name, str_from_int(call))) {
            if (string_is_empty(get(legs, leg, legs_trunk)))
                continue;
            total++;
            if (equals_cstr(get(legs, leg, legs_inbound), "true"))
                inbound++;
            else
                outbound++;
        }
}
// The trunk-call threshold mail waits for the notification sender.
void trunk_call_threshold_notice(int, int, int, int) {}

// --- spoken numbers, until numbers are spoken as words: the decimal
// digits one by one ---
#include "calls/control/spoken_prompts.h"
str prompt_number(int n, const str&) { return prompt_keypad_string_default(str_from_int(n)); }

// --- trunk failover, until the trunk side places calls: no trunk is
// tried again (make_external_call above starts no trunk leg) ---
bool trunk_failure_mail(int, int, const str&) { return false; }
