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
void on_leg_response(const leg_response&) {}
struct hangup_event;
struct play_end_event;
struct dtmf_event;
struct codec_event;
void on_hangup(const hangup_event&) {}
void on_play_end(const play_end_event&) {}
void on_dtmf(const dtmf_event&) {}
void on_hold(const str_pair&) {}
void call_record_control(const str&, const str&) {}
void set_client_matter_code(int, const str&) {}
void on_refer(const refer_request&) {}

// --- server messages whose handlers are not built yet: dropped ---
void on_register_update_message(const str&) {}
void on_register_message(const str&) {}
void on_rest_register_message(const str&) {}
void on_registration_removed_message(const str&) {}
void on_send_messages_message(const str&) {}
void on_device_discovery_message(const str&) {}
void on_trunk_status(const str&) {}
void soap_admin_email(const str&) {}
void on_leg_port(const str&) {}
void on_recording_done_message(const str&) {}
void on_instant_message(const str&) {}
void on_udp_send_message(const str&) {}

// Number formats: until domains carry country and area codes, a cleaned
// number is already in its canonical form.
str canonical_number(int, const str& number) { return number; }

// No CO lines yet, so no seizure can expire.
void expire_coline_seizures() {}

// Trunk registrations are not refreshed until control-side messaging exists.
void post_refresh_trunk_registration() {}

// --- start-up: no domains to replicate, no name-lookup results yet ---
void post_replicate_domains() {}
void open_dns_socket() {}
// Dial plans and area codes are kept once number formats exist.
void load_dialplans(const str&) {}
void load_area_codes(const str&) {}

// --- restart and buttons at start: no call callbacks, line seizures,
// server-side reset, device index or button tables yet ---
#include "core/str.h"
void release_colines_of_leg(int) {}
void post_reset() {}
void update_device_index(int, const str&, const str&) {}

// --- the registrar (not built yet) ---
#include "runtime/inbox.h"
#include "runtime/record.h"
#include "store/table_search.h"
// Command 53: the server side sends the NOTIFY in the subscription's dialog.
void post_send_notify(const str& call_id, const str& event, const str& content_type,
                      const str& body)
{
    str fields = tlv_append(19, call_id);
    append(fields, tlv_append(49, event));
    append(fields, tlv_append(149, content_type));
    append(fields, tlv_append(15, body));
    pbxsrv_post(tlv_append(53, fields));
}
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

// --- call event dispatch: no service handles a call's timers yet ---
void on_timeout(int, int, const str&, const str&) {}

// --- the dialog-state command, until control-side messaging has it: the
// leg's code, connect time and state, then command 65 with the fields the
// server side needs to end or answer the leg ---
#include "calls/control/call_clock.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_wide.h"
#include "runtime/clock.h"
#include "runtime/inbox.h"
#include "runtime/record.h"
void post_dialog_state_set(int leg, const str& reference, const str& prompts, bool loop,
                           bool report_end, bool caching, const str& conference, int code,
                           const str& reason, bool chair, const str& peer)
{
    int call = 0;
    if (leg != 0 && row_exists(legs, leg)) {
        if (to_int(get(legs, leg, legs_code)) < 200)
            set(legs, leg, legs_code, str_from_int(code), false, false);
        if (code >= 200 && code <= 299 && string_is_empty(get(legs, leg, legs_connect)))
            set(legs, leg, legs_connect, format_sec_ms(call_time_now()), false, false);
        call = to_int(get(legs, leg, legs_ref));
        str state = get(legs, leg, legs_state);
        if (code >= 101 && code <= 199)
            set_leg_state(leg, str_from_cstr(equals_cstr(get(legs, leg, legs_inbound), "true")
                                                 ? "ringback"
                                                 : "alerting"));
        else if (code >= 200 && code <= 299 &&
                 (string_is_empty(state) || equals_cstr(state, "alerting") ||
                  equals_cstr(state, "ringback")))
            set_leg_state(leg, str_from_cstr("connected"));
    }
    str fields = tlv_append(19, reference);
    append(fields, tlv_append_int(48, domain_max_call_duration(call_domain(call))));
    append(fields, tlv_append(99, prompts));
    append(fields, tlv_append_bool(100, loop));
    append(fields, tlv_append_bool(98, report_end));
    append(fields, tlv_append(31, conference));
    append(fields, tlv_append_bool(16, caching));
    append(fields, tlv_append_int(136, code));
    if (code == 180 || code == 183)
        append(fields, tlv_append_bool(121, code == 180));
    append(fields, tlv_append(137, reason));
    append(fields, tlv_append_bool(32, chair));
    append(fields, tlv_append(90, peer));
    pbxsrv_post(tlv_append(65, fields));
}
