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

// No CO lines yet, so no seizure can expire.
void expire_coline_seizures() {}

// --- trunk calls placed by the services, until the trunk side is built:
// no trunk leg can be started ---
int make_external_call(int& new_leg, int, int, int, const str&, int, bool)
{
    new_leg = 0;
    return 1;
}

// The phone dial plans are kept once their file is read.
void load_dialplans(const str&) {}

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

// --- incoming call routing: the CO lines, rates and trunk-call counts of
// the dial plans ---
#include "store/table_search.h"
// Until CO lines are kept: a trunk without lines needs none, otherwise the
// first line that no leg or user holds is taken, and none free refuses.
bool allocate_coline(int trunk, const str&, int& line, int, const sip_uri&, const name_addr&,
                     const name_addr&)
{
    line = 0;
    resultset lines = find_rows(colines, colines_trunk.name, str_from_int(trunk));
    if (resultset_empty(lines))
        return true;
    for (int id : lines)
        if (string_is_empty(get(colines, id, colines_leg)) &&
            string_is_empty(get(colines, id, colines_user))) {
            line = id;
            return true;
        }
    return false;
}
bool expire_coline_seizure(int) { return false; }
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
