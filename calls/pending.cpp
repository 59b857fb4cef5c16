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
void accept_incoming_call(const call_request&) {}
// Refused: the server side must get its answer, or the INVITE waits.
void authorize_inbound_call(const call_request& request)
{
    post_call_authorization(false, false, 0, request.leg, str(), str(), {});
}
void on_hold(const str_pair&) {}
void on_refer(const refer_request&) {}

// --- server messages whose handlers are not built yet: dropped ---
void on_register_update_message(const str&) {}
void on_register_message(const str&) {}
void on_rest_register_message(const str&) {}
void on_registration_removed_message(const str&) {}
void on_send_messages_message(const str&) {}
void on_device_discovery_message(const str&) {}
void soap_admin_email(const str&) {}
void on_recording_done_message(const str&) {}
void on_instant_message(const str&) {}
void on_udp_send_message(const str&) {}

// Number formats: until domains carry country and area codes, a cleaned
// number is already in its canonical form.
str canonical_number(int, const str& number) { return number; }

// No CO lines yet, so no seizure can expire.
void expire_coline_seizures() {}


// --- start-up: no name-lookup results yet ---
void open_dns_socket() {}
// Dial plans and area codes are kept once number formats exist.
void load_dialplans(const str&) {}
void load_area_codes(const str&) {}

// --- restart and buttons at start: no call callbacks, line seizures,
// server-side reset, device index or button tables yet ---
#include "core/str.h"
void update_device_index(int, const str&, const str&) {}

// --- the registrar (not built yet) ---
#include "store/table_search.h"
// Rows do not expire until the registrar keeps their lifetimes.
bool registration_alive(int, int64_t) { return true; }
// The subscription rows of the package to the account; the registration
// index is the registrar's.
resultset account_subscriptions(int account, const str& package)
{
    const table_column& who = equals_cstr(package, "message-summary") ? registrations_fuser
                                                                      : registrations_tuser;
    return find_rows2(registrations, registrations_event.name, package, who.name,
                      str_from_int(account));
}

// --- dialling (not built yet): a number dialled from a key action goes
// nowhere ---
int account_dial_plan(int) { return 0; }
void dial_number(int, int, int, const str&) {}

// --- registrar and admission credentials, until the registrar and the
// new-call admission keep them: the account's own password under the
// user, the trunk's registration pair ---
#include "config/accounts.h"
#include "core/records.h"
void account_credentials(int account, const str& user, std::vector<str_pair>& list)
{
    str password = get_account_setting(account, str_from_cstr("password"));
    if (account <= 0 || string_is_empty(password))
        return;
    str_pair p;
    p.first = user;
    p.second = password;
    list.push_back(p);
}
void trunk_credentials(int trunk, std::vector<str_pair>& list)
{
    if (trunk <= 0)
        return;
    str_pair p;
    p.first = get(trunks, trunk, trunks_reg_user);
    if (string_is_empty(p.first))
        p.first = get(trunks, trunk, trunks_reg_account);
    p.second = get(trunks, trunk, trunks_reg_pass);
    list.push_back(p);
}

// --- recording party text, until the domain's national display form of
// numbers exists (config/ reads no SIP URIs): the user part for a phone
// URI or one of the domain's own hosts, else user@domain ---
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

// --- message 83 until its handler is built: the leg named by its Call-ID
// (field 87) learns its call port (field 86), so events and responses
// that name the port find it ---
#include "runtime/record.h"
void on_leg_port(const str& value)
{
    str buffer = value;
    str call_id, port;
    int code;
    str field;
    while (tlv_next(buffer, code, field)) {
        if (code == 87)
            call_id = field;
        else if (code == 86)
            port = field;
    }
    int leg = string_is_empty(call_id) ? 0 : find_row(legs, legs_cid.name, call_id);
    if (leg != 0)
        set(legs, leg, legs_id, port, false, true);
}
