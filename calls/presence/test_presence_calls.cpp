// The busy lamps of a call carried by the test call policy: each step of
// the call becomes the rows call control would write for an auto
// attendant's call to the extension, then the extension's dialog state is
// recalculated.
//   180..199 from the called phone -> "cobjs" (type "attendant", is
//                                     "ringing") and the called leg
//                                     ("alerting", outbound): early
//   200                             -> is and both states "connected":
//                                     confirmed
//   hang-up of either leg           -> both rows deleted: terminated, then
//                                     one more recalculation: no dialog
// One call at a time: the called leg is the one whose port message 83
// reports after the call's message 32.
#include "calls/presence/test_presence_calls.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include <cstring>

#include "calls/call_records.h"
#include "calls/messaging/call_control.h"
#include "calls/messaging/call_events.h"
#include "calls/messaging/ctrl_dispatch.h"
#include "calls/presence/dialog_state.h"
#include "config/accounts.h"
#include "runtime/record.h"
#include "sip/message/name_addr.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

struct watched_call {
    str caller_leg;    // the caller's port
    str called_leg;    // the called leg's port, from message 83
    str called_cid;    // the called leg's Call-ID
    str from, to;      // the call's parties
    int domain = 0;
    int extension = 0; // the called extension's account
    int call = 0;      // "cobjs" row once ringing
    int leg = 0;       // "legs" row once ringing
};

watched_call current;
call_control_services policy;
void (*policy_on_leg_port)(const str&) = nullptr;

void new_call(const call_request& r)
{
    policy.accept_incoming_call(r);
    const sip_uri& called = r.request_uri;
    int domain = find_domain(sip_uri_host_lower(called));
    if (domain <= 0)
        domain = find_domain(str_from_cstr("localhost"));
    int extension = domain > 0 ? find_account(domain, sip_uri_user(called)) : 0;
    if (extension <= 0 || !is_extension(extension))
        return;
    current = watched_call();
    current.caller_leg = r.leg;
    current.from = print_name_addr(r.from);
    current.to = print_name_addr(r.to);
    current.domain = domain;
    current.extension = extension;
}

void leg_port(const str& value)
{
    if (policy_on_leg_port != nullptr)
        policy_on_leg_port(value);
    if (current.extension == 0 || !string_is_empty(current.called_leg))
        return;
    str cursor = value, field;
    int code = 0;
    while (tlv_next(cursor, code, field)) {
        if (code == 86)
            current.called_leg = field;
        else if (code == 87)
            current.called_cid = field;
    }
}

void ringing()
{
    int call = create_row(cobjs, false);
    int leg = call > 0 ? create_row(legs, false) : 0;
    if (leg == 0) {
        if (call > 0)
            delete_row(cobjs, call);
        return;
    }
    str domain = str_from_int(current.domain);
    set(cobjs, call, cobjs_domain, domain, false, false);
    set(cobjs, call, cobjs_type, str_from_cstr("attendant"), false, false);
    set(cobjs, call, cobjs_is, str_from_cstr("ringing"), false, false);
    set(cobjs, call, cobjs_state, str_from_cstr("alerting"), false, false);
    set(cobjs, call, cobjs_from, current.from, false, false);
    set(cobjs, call, cobjs_to, current.to, false, false);
    set(legs, leg, legs_id, current.called_leg, false, false);
    set(legs, leg, legs_domain, domain, false, false);
    set(legs, leg, legs_ref, str_from_int(call), false, false);
    set(legs, leg, legs_ext, str_from_int(current.extension), false, false);
    set(legs, leg, legs_cid, current.called_cid, false, false);
    set(legs, leg, legs_inbound, str_from_cstr("false"), false, false);
    set(legs, leg, legs_state, str_from_cstr("alerting"), false, false);
    set(legs, leg, legs_from, current.from, false, false);
    set(legs, leg, legs_to, current.to, false, false);
    current.call = call;
    current.leg = leg;
    calculate_dialog_state(current.extension);
}

void leg_answered(const leg_response& r)
{
    policy.on_leg_response(r);
    if (current.extension == 0 || !equals(r.leg, current.called_leg) ||
        !equals_cstr(r.method, "INVITE"))
        return;
    if (r.code >= 180 && r.code < 200 && current.call == 0) {
        ringing();
    } else if (r.code == 200 && current.call != 0 &&
               !equals_cstr(get(cobjs, current.call, cobjs_is), "connected")) {
        str connected = str_from_cstr("connected");
        set(cobjs, current.call, cobjs_is, connected, false, false);
        set(cobjs, current.call, cobjs_state, connected, false, false);
        set(legs, current.leg, legs_state, connected, false, false);
        calculate_dialog_state(current.extension);
    }
}

void hung_up(const hangup_event& e)
{
    policy.on_hangup(e);
    if (current.call == 0 || (!equals(e.leg, current.caller_leg) && !equals(e.leg, current.called_leg)))
        return;
    int extension = current.extension;
    delete_row(legs, current.leg);
    delete_row(cobjs, current.call);
    current = watched_call();
    // The first publishes the call as terminated, the second drops it.
    calculate_dialog_state(extension);
    calculate_dialog_state(extension);
}

} // namespace

void install_test_presence_calls()
{
    const char* on = getenv("TELSRVD_TEST_PRESENCE");
    const char* calls = getenv("TELSRVD_TEST_CALL_POLICY");
    if (on == nullptr || strcmp(on, "1") != 0 || calls == nullptr || strcmp(calls, "1") != 0)
        return;
    policy = call_control_hooks;
    call_control_hooks.accept_incoming_call = new_call;
    call_control_hooks.on_leg_response = leg_answered;
    call_control_hooks.on_hangup = hung_up;
    policy_on_leg_port = ctrl_message_hooks.on_leg_port;
    ctrl_message_hooks.on_leg_port = leg_port;
}
#else
void install_test_presence_calls() {}
#endif
