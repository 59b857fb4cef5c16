// The test builds' call policy: answers for a call from one registered
// extension to another, as one table, where a test needs a new leg that
// call control does not make yet (the options below).
//   31 (authorise)   -> 64 with the caller's extension password
//   32 (new call)    -> 78 to the called extension's last registration
//   22 (leg answer)  -> 65 with that code on the other leg (101 and up);
//                       200 as call control answers: 65 200 on both legs
//                       (the caller's naming its peer), then 10 joining
//                       the two legs' media
//   18 (hang-up)     -> 65 with 487 on the other leg
//   19 (hold)        -> only logged, then call control's own entry
//   21 (REFER)       -> 39 with 202 "Accepted", then 40 with "SIP/2.0 200 OK"
// Messages 18, 19 and 21 are logged ("Test call policy: 18 <leg> cancel"), so
// that tests of the running daemon see what reached the control side.
// WIRE_REGISTRATION_REQUEST and WIRE_LEG_PORT are only watched
// (registrations, the new leg's port) and go on to their own handlers.
// TELSRVD_TEST_CALL_POLICY=1 only. TELSRVD_TEST_CALL_POLICY=watch leaves
// calls to call control: 18 and 19 are only logged before its own entries,
// and 21 is answered as above, so that the SIP layer's REFER handling is
// tested without a transfer (call control's own transfers run without the
// policy). Options of the new leg's 78 and of the answer, from the
// environment:
//   TELSRVD_TEST_CALL_HEADERS=1   fixed Diversion, X-SPAM-Score,
//                                 P-Asserted-Identity, Privacy, Referred-By
//   TELSRVD_TEST_CALL_REOFFER=1   with the 200 also 57 naming the caller's
//                                 leg, after the 10
//   TELSRVD_TEST_CALL_TRUNK=key   with the first registration a trunk of
//                                 that key (61) that takes every call for
//                                 "localhost" from 127.0.0.1; its callers are let in
//                                 without a challenge (64 146 "true") and
//                                 the new leg goes out on it (78 146)
//
// It, test_mwi.cpp and test_admin_mail.cpp wrap the one dispatch entry: each
// message is shown to them, then handed to ctrl_handle_message unless the
// policy answered it itself.
#include "calls/messaging/test_call_policy.h"

#ifdef TELSRVD_TEST_HOOKS
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "calls/call_records.h"
#include "calls/messaging/call_event_messages.h"
#include "calls/messaging/call_events.h"
#include "calls/messaging/ctrl_dispatch.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/incoming_calls.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/messaging/test_admin_mail.h"
#include "calls/messaging/test_mwi.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/records.h"
#include "runtime/inbox.h"
#include "runtime/log.h"
#include "runtime/record.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "sip/message/name_addr.h"

namespace {

struct registration_seen {
    str call_id;
    str contact;
    str connection;
};

// Registrations by extension name, the other leg of each leg, and the
// caller of each outgoing Call-ID until its port is known.
std::map<str, registration_seen> registrations;
std::map<str, str> other_leg;
std::map<str, str> caller_of_call_id;
std::set<str> answered;
// Off, "watch" or "1".
enum policy_mode { POLICY_OFF, POLICY_WATCH, POLICY_CALLS } mode = POLICY_OFF;

void log_message(int type, const str& leg, const str& value)
{
    if (!log_enabled(LOG_APP, 5))
        return;
    str line;
    str_format3(line, "Test call policy: %d %s %s", format_arg_int(type), format_arg_string(leg),
                format_arg_string(value));
    log_add_message_global(LOG_APP, 5, 0, line, empty_str);
}
bool extra_headers = false;
bool reoffer = false;
std::string trunk_key;
bool trunk_posted = false;

int domain_of(const sip_uri& uri)
{
    int domain = find_domain(sip_uri_host_lower(uri));
    return domain > 0 ? domain : find_domain(str_from_cstr("localhost"));
}

void authorize(const call_request& r)
{
    const sip_uri& from = name_addr_uri_const(r.from);
    int domain = domain_of(from);
    if (!string_is_empty(r.trunk)) {
        post_call_authorization(true, true, domain, r.leg, str(), domain_name(domain), {});
        return;
    }
    int account = domain > 0 ? find_account(domain, sip_uri_user(from)) : 0;
    if (account <= 0) {
        post_call_authorization(false, false, 0, r.leg, str(), str(), {});
        return;
    }
    std::vector<str_pair> credentials = {
        { sip_uri_user(from), get_account_setting(account, str_from_cstr("password")) }
    };
    post_call_authorization(true, false, domain, r.leg, str(), domain_name(domain), credentials);
}

void state(const str& leg, int code, const str& reason)
{
    post_dialog_state_set(0, leg, str(), false, false, false, str(), code, reason, false, str());
}

void new_call(const call_request& r)
{
    str called = sip_uri_user(r.request_uri);
    auto reg = registrations.find(called);
    if (reg == registrations.end()) {
        state(r.leg, 404, str_from_cstr("Not Found"));
        return;
    }
    dialog_start d;
    const int call_id_chars = 16;
    d.call_id = random_alnum(call_id_chars);
    d.domain = domain_of(r.request_uri);
    d.registration = reg->second.call_id;
    d.caller_leg = r.leg;
    d.request_uri = reg->second.contact;
    d.connection = reg->second.connection;
    d.from = print_name_addr(r.from);
    d.to = print_name_addr(r.to);
    if (extra_headers) {
        d.diversion = str_from_cstr("<sip:400@localhost>;reason=unconditional");
        d.score = str_from_cstr("7");
        d.asserted_identity = str_from_cstr("\"Caller\" <sip:100@localhost>");
        d.privacy = str_from_cstr("id");
        d.referred_by = str_from_cstr("<sip:300@localhost>");
    }
    d.trunk = str_from_cstr(trunk_key.c_str());
    caller_of_call_id[d.call_id] = r.leg;
    post_start_dialog_set(d);
}

void leg_answered(const leg_response& r)
{
    auto other = other_leg.find(r.leg);
    if (other == other_leg.end() || r.code < 101 || !equals_cstr(r.method, "INVITE"))
        return;
    if (r.code != 200) {
        state(other->second, r.code, r.reason);
        return;
    }
    // Only the first answer joins: the answers to re-INVITEs come here too.
    if (!answered.insert(r.leg).second)
        return;
    // As call control joins an answered call: both legs at 200, the
    // caller's naming the answering leg as its peer, then the ports joined.
    str ok = str_from_cstr("Ok");
    post_dialog_state_set(0, r.leg, str(), false, false, false, str(), 200, ok, false, str());
    post_dialog_state_set(0, other->second, str(), false, false, false, str(), 200, ok, false, r.leg);
    post_connect_calls(r.leg, other->second);
    if (reoffer)
        post_send_reinvite(other->second, str());
}

void hung_up(const hangup_event& e)
{
    log_message(WIRE_HANGUP, e.leg, e.reason);
    auto other = other_leg.find(e.leg);
    if (other == other_leg.end())
        return;
    str peer = other->second;
    other_leg.erase(other);
    other_leg.erase(peer);
    answered.erase(e.leg);
    answered.erase(peer);
    state(peer, 487, str_from_cstr("Request Terminated"));
}

void registration_message(const str& value)
{
    wire_fields f;
    wire_decode(wire_registration_request, value, f);
    name_addr to;
    name_addr_from_text(to, wire_text(f, REGISTRATION_TO));
    // A SUBSCRIBE to an extension (with its event) is no phone to ring.
    if (string_is_empty(wire_text(f, REGISTRATION_EVENT)))
        registrations[sip_uri_user(name_addr_uri_const(to))] = { wire_text(f, REGISTRATION_CALL_ID),
                                                                 wire_text(f, REGISTRATION_CONTACT),
                                                                 wire_text(f, REGISTRATION_CONNECTION) };
    if (!trunk_key.empty() && !trunk_posted) {
        trunk_posted = true;
        // Only these fields: the server side's defaults for the rest. The
        // registrar on loopback makes the test phones its known addresses.
        str trunk;
        for (const wire_value& v : { wire_value{ SETUP_TRUNK_ID, str_from_cstr(trunk_key.c_str()) },
                                     wire_value{ SETUP_TRUNK_NAME, str_from_cstr("test trunk") },
                                     wire_value{ SETUP_TRUNK_TYPE, str_from_cstr("gateway") },
                                     wire_value{ SETUP_TRUNK_DOMAIN_ALIASES, str_from_cstr("localhost") },
                                     wire_value{ SETUP_TRUNK_REG_REGISTRAR, str_from_cstr("127.0.0.1") } })
            append(trunk, tlv_append(v.code, v.value));
        pbxsrv_post(tlv_append(WIRE_SETUP_TRUNK, trunk));
    }
}

void leg_port(const str& value)
{
    wire_fields f;
    wire_decode(wire_leg_port, value, f);
    str port = wire_text(f, LEG_PORT_PORT);
    auto caller = caller_of_call_id.find(wire_text(f, LEG_PORT_CALL_ID));
    if (caller != caller_of_call_id.end()) {
        other_leg[caller->second] = port;
        other_leg[port] = caller->second;
        caller_of_call_id.erase(caller);
    }
}

// A transfer is accepted at once and reported as answered: enough for a
// peer to see the 202 and one progress NOTIFY. Nobody is called.
void referred(const refer_request& r)
{
    log_message(WIRE_REFER, r.leg, r.refer_to);
    post_refer_response(r.leg, r.cseq, 202, str_from_cstr("Accepted"));
    post_refer_notify(r.leg, str_from_cstr("SIP/2.0 200 OK\r\n\r\n"));
}


// Whether the policy answers the message itself; the messages it only
// watches (or logs) go on to their own handlers.
bool policy_takes(int type, const str& value)
{
    switch (type) {
    case WIRE_AUTHORIZE_CALL:
    case WIRE_INCOMING_CALL: {
        if (mode != POLICY_CALLS)
            return false;
        call_request r;
        call_request_init(r);
        bool authorise = type == WIRE_AUTHORIZE_CALL;
        decode_call_request(authorise ? wire_authorize_call : wire_incoming_call, value, r);
        if (authorise)
            authorize(r);
        else
            new_call(r);
        call_request_destroy(r);
        return true;
    }
    case WIRE_LEG_RESPONSE: {
        if (mode != POLICY_CALLS)
            return false;
        leg_response r;
        leg_response_init(r);
        decode_leg_response(value, r);
        leg_answered(r);
        leg_response_destroy(r);
        return true;
    }
    case WIRE_HANGUP: {
        hangup_event e;
        hangup_event_init(e);
        decode_hangup(value, e);
        if (mode == POLICY_CALLS)
            hung_up(e);
        else
            log_message(WIRE_HANGUP, e.leg, e.reason);
        hangup_event_destroy(e);
        return mode == POLICY_CALLS;
    }
    case WIRE_HOLD: {
        str_pair e;
        str_pair_init(e);
        decode_hold(value, e);
        log_message(WIRE_HOLD, e.first, e.second);
        str_pair_destroy(e);
        return false;
    }
    case WIRE_REFER: {
        refer_request r;
        refer_request_init(r);
        decode_refer(value, r);
        referred(r);
        refer_request_destroy(r);
        return true;
    }
    case WIRE_REGISTRATION_REQUEST:
        if (mode == POLICY_CALLS)
            registration_message(value);
        return false;
    case WIRE_LEG_PORT:
        if (mode == POLICY_CALLS)
            leg_port(value);
        return false;
    default:
        return false;
    }
}

// The control side's dispatch with the test builds' looks before and
// after each message.
void test_dispatch(const str& entry)
{
    str buffer = entry;
    int type;
    str value;
    while (tlv_next(buffer, type, value)) {
        if (mode != POLICY_OFF && policy_takes(type, value))
            continue;
        test_admin_mail_before(type, value);
        ctrl_handle_message(type, value);
        test_mwi_after(type, value);
    }
}

} // namespace

void install_test_call_policy(bool others)
{
    const char* on = getenv("TELSRVD_TEST_CALL_POLICY");
    std::string value = on == nullptr ? "" : on;
    mode = value == "watch" ? POLICY_WATCH : value == "1" ? POLICY_CALLS : POLICY_OFF;
    if (mode == POLICY_CALLS) {
        auto option = [](const char* name) {
            const char* v = getenv(name);
            return std::string(v == nullptr ? "" : v);
        };
        extra_headers = option("TELSRVD_TEST_CALL_HEADERS") == "1";
        reoffer = option("TELSRVD_TEST_CALL_REOFFER") == "1";
        trunk_key = option("TELSRVD_TEST_CALL_TRUNK");
    }
    if (mode != POLICY_OFF || others)
        inbox_install_dispatchers(nullptr, test_dispatch);
}
#else
void install_test_call_policy(bool) {}
#endif
