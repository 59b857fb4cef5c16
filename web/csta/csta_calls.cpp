#include "web/csta/csta_calls.h"

#include <vector>

#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/control/hold.h"
#include "calls/control/teardown.h"
#include "calls/control/transfer.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/messaging/web_sip_text.h"
#include "calls/presence/registration_contacts.h"
#include "calls/presence/watch_permissions.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/call_tag.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/records.h"
#include "core/str_literal.h"
#include "formats/xml.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/csta/csta_internal.h"
#include "web/csta/csta_link.h"
#include "web/csta/csta_names.h"
#include "web/csta/csta_params.h"
#include "web/pages/click_to_dial.h"
#include "web/rest/user_ani.h"

static bool domain_rights = false;

void csta_set_domain_rights(bool on)
{
    domain_rights = on;
}

int csta_find_call_of_device(int domain, const str& call_id, const str& account_name)
{
    if (string_is_empty(call_id))
        return 0;
    int leg = find_row(legs, legs_cid.name, call_id);
    if (leg <= 0)
        return 0;
    int account = find_account(domain, account_name);
    if (account <= 0)
        return 0;
    if (is_extension(account))
        return to_int(get(legs, leg, legs_domain)) == domain ? leg : 0;
    if (is_ivrnode(account)) {
        int call = to_int(get(legs, leg, legs_ref));
        return to_int(get(cobjs, call, cobjs_iu)) == account ? leg : 0;
    }
    return 0;
}

namespace {

void fail(const str& header, const char* name, int& status, str& error, str& answer)
{
    status = 500;
    error = S(name);
    answer = csta_error_reply(header, error);
}

void succeed(const str& header, const str& document, int& status, str& error, str& answer)
{
    status = 200;
    error = S("Ok");
    answer = csta_frame_message(csta_invoke_id(header), document);
}

void succeed_generic(const str& header, const char* element, int& status, str& error, str& answer)
{
    succeed(header, csta_response_xml(S(element)), status, error, answer);
}

bool may_watch(int watcher, int watched)
{
    return watched == watcher || dialog_subscribe_allowed(watched, watcher);
}

// Whether some party of the leg's call is one the session may act for.
bool may_act_on_leg(int account, int leg)
{
    int ext = to_int(get(legs, leg, legs_ext));
    if (ext > 0)
        return may_watch(account, ext);
    str call = get(legs, leg, legs_ref);
    for (int other : find_rows(legs, legs_ref.name, call)) {
        int party = to_int(get(legs, other, legs_ext));
        if (party > 0 && may_watch(account, party))
            return true;
    }
    int owner = to_int(get(cobjs, to_int(call), cobjs_iu));
    return owner > 0 && may_watch(account, owner);
}

// One connection parameter: callID and deviceID (cut at "@").
struct connection_id {
    str call_id;
    str device; // cut at "@"
};

connection_id read_connection(const csta_params& request, const char* key)
{
    csta_params inner;
    csta_params_nested(inner, request, key);
    connection_id c;
    c.call_id = csta_param_text(inner, "callid");
    c.device = field(csta_param_text(inner, "deviceid"), 0, '@');
    return c;
}

int resolve(int domain, const connection_id& c)
{
    return csta_find_call_of_device(domain, c.call_id, c.device);
}

str leg_id(int leg)
{
    return get(legs, leg, legs_id);
}

void hold(int leg, const char* direction)
{
    str_pair event;
    event.first = leg_id(leg);
    event.second = S(direction);
    on_hold(event);
}

int call_of(int leg)
{
    return to_int(get(legs, leg, legs_ref));
}

void hang_up(int leg)
{
    hangup_call(call_of(leg), 486, S("Busy Here"), false);
}

void call_log_line(int level, int domain, const str& line)
{
    csta_log(LOG_CSTA, level, domain, line, empty_str, true);
}

void log1(int level, int domain, const char* format, const str& a)
{
    if (!csta_log_wanted(LOG_CSTA, level, domain, true))
        return;
    str line;
    str_format1(line, format, format_arg_string(a));
    call_log_line(level, domain, line);
}

void log2(int level, int domain, const char* format, const str& a, const str& b)
{
    if (!csta_log_wanted(LOG_CSTA, level, domain, true))
        return;
    str line;
    str_format2(line, format, format_arg_string(a), format_arg_string(b));
    call_log_line(level, domain, line);
}

// One resolved connection with the session's rights on it; false after
// the error answer.
bool resolve_checked(int domain, int account, const connection_id& c, int& leg, const str& header, int& status,
                     str& error, str& answer)
{
    leg = resolve(domain, c);
    if (leg == 0) {
        fail(header, CSTA_ERR_INVALID_CALL_ID, status, error, answer);
        return false;
    }
    return csta_may_act(domain, account, find_account(domain, c.device), c.device, leg, status, error, answer,
                        header);
}

str response_document(const char* root, const char* ns, const char* line_end, const char* body,
                      const str& call_id, const str& device)
{
    str out;
    str_format4(out, "%s%s<%s xmlns=\"%s\">", format_arg_cstr(CSTA_XML_DECL), format_arg_cstr(line_end),
                format_arg_cstr(root), format_arg_cstr(ns));
    str rest;
    str_format2(rest, body, format_arg_string(call_id), format_arg_string(device));
    append(out, rest);
    return out;
}

// The child of privateData whose whole name, lower-cased, is "ani": a
// prefixed one is another element.
str private_ani(const str& raw)
{
    str rest = raw;
    str ani;
    xml_node node;
    while (!string_is_empty(rest)) {
        str item = xml_next_token(rest);
        xml_parse(node, item, XML_DOCUMENT);
        if (equals_cstr(to_lower(node.name), "ani"))
            ani = xml_unescape(node.text);
    }
    return ani;
}

} // namespace

bool csta_may_act(int domain, int account, int device, const str& device_text, int leg, int& status, str& error,
                  str& answer, const str& header)
{
    if (account <= 0 || domain_rights)
        return true;
    bool ok = (device <= 0 || may_watch(account, device)) && (leg <= 0 || may_act_on_leg(account, leg));
    if (ok)
        return true;
    log2(5, domain, "CSTA: %s may not act on %s", account_name(account), device_text);
    fail(header, CSTA_ERR_PRIVILEGE_VIOLATION, status, error, answer);
    return false;
}

// --- documents -----------------------------------------------------------------------

str csta_consultation_call_response(const str& call_id, const str& device)
{
    return response_document("ConsultationCallResponse", CSTA_NS_ED4, "\r\n",
                             "\r\n<initiatedCall>\r\n<callID>%m</callID>\r\n<deviceID>%m</deviceID>\r\n"
                             "</initiatedCall>\r\n</ConsultationCallResponse>",
                             call_id, device);
}

str csta_transfer_call_response(const str& call_id, const str& device)
{
    return response_document("TransferCallResponse", CSTA_NS_ED4, "\r\n",
                             "\r\n<transferredCall>\r\n<callID>%m</callID>\r\n<deviceID>%m</deviceID>\r\n"
                             "</transferredCall>\r\n</TransferCallResponse>",
                             call_id, device);
}

str csta_make_call_response(const str& call_id, const str& device)
{
    return response_document("MakeCallResponse", CSTA_NS_ED4, "\r\n",
                             "\r\n  <callingDevice>\r\n    <callID>%m</callID>\r\n    <deviceID>%m</deviceID>\r\n"
                             "  </callingDevice>\r\n</MakeCallResponse>",
                             call_id, device);
}

// Older clients parse this one with LF lines and the edition 2 namespace.
str csta_single_step_transfer_call_response(const str& call_id, const str& device)
{
    return response_document("SingleStepTransferCallResponse", CSTA_NS_ED2, "\n",
                             "\n  <transferredCall>\n    <callID>%m</callID>\n    <deviceID>%m</deviceID>\n"
                             "  </transferredCall>\n</SingleStepTransferCallResponse>\n",
                             call_id, device);
}

// --- requests --------------------------------------------------------------------------

void csta_alternate_call(int domain, int account, const str& header, const str& content, int& status, str& error,
                         str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    connection_id held = read_connection(request, "heldcall");
    connection_id active = read_connection(request, "activecall");
    if (find_account(domain, active.device) <= 0) {
        fail(header, CSTA_ERR_INVALID_DEVICE_ID, status, error, answer);
        return;
    }
    int active_leg = resolve(domain, active);
    int held_leg = resolve(domain, held);
    if (active_leg == 0 || held_leg == 0) {
        fail(header, CSTA_ERR_INVALID_CALL_ID, status, error, answer);
        return;
    }
    if (!csta_may_act(domain, account, find_account(domain, active.device), active.device, active_leg, status,
                      error, answer, header) ||
        !csta_may_act(domain, account, find_account(domain, held.device), held.device, held_leg, status, error,
                      answer, header))
        return;
    hold(active_leg, "recvonly");
    hold(held_leg, "sendrecv");
    succeed_generic(header, CSTA_RESP_ALTERNATE_CALL, status, error, answer);
}

void csta_answer_call(int domain, int account, const str& header, const str& content, int& status, str& error,
                      str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    connection_id c = read_connection(request, "calltobeanswered");
    int device = find_account(domain, c.device);
    if (device <= 0) {
        log1(4, domain, "AnswerCall could not find user %s", c.device);
        fail(header, CSTA_ERR_INVALID_DEVICE_ID, status, error, answer);
        return;
    }
    if (is_ivrnode(device)) {
        int leg = string_is_empty(c.call_id) ? 0 : find_row(legs, legs_cid.name, c.call_id);
        int call = leg > 0 ? call_of(leg) : 0;
        if (call <= 0 || to_int(get(cobjs, call, cobjs_iu)) != device) {
            log1(4, domain, "AnswerCall could not find IVR node %s", c.device);
            fail(header, CSTA_ERR_INVALID_DEVICE_ID, status, error, answer);
            return;
        }
        if (!csta_may_act(domain, account, device, c.device, leg, status, error, answer, header))
            return;
        // The node's view is made and written back by the node's service.
        if (web_service_hooks.ivrnode_csta_start != nullptr)
            web_service_hooks.ivrnode_csta_start(call);
        succeed_generic(header, CSTA_RESP_ANSWER_CALL, status, error, answer);
        return;
    }
    int leg = resolve(domain, c);
    if (leg == 0) {
        log1(4, domain, "AnswerCall could not find call %s", c.call_id);
        fail(header, CSTA_ERR_INVALID_CALL_ID, status, error, answer);
        return;
    }
    if (!csta_may_act(domain, account, device, c.device, leg, status, error, answer, header))
        return;
    str device_text = str_from_int(device);
    for (int party : find_rows(legs, legs_ref.name, get(legs, leg, legs_ref)))
        if (equals(get(legs, party, legs_ext), device_text))
            post_send_notify_talk(leg_id(party), S("talk"));
    succeed_generic(header, CSTA_RESP_ANSWER_CALL, status, error, answer);
}

void csta_clear_connection(int domain, int account, const str& header, const str& content, int& status,
                           str& error, str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    int leg = 0;
    if (!resolve_checked(domain, account, read_connection(request, "connectiontobecleared"), leg, header, status,
                         error, answer))
        return;
    hang_up(leg);
    succeed_generic(header, CSTA_RESP_CLEAR_CONNECTION, status, error, answer);
}

void csta_hold_call(int domain, int account, const str& header, const str& content, int& status, str& error,
                    str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    int leg = 0;
    if (!resolve_checked(domain, account, read_connection(request, "calltobeheld"), leg, header, status, error,
                         answer))
        return;
    str id = leg_id(leg);
    // A second HoldCall resumes; the phone is told "hold" both times.
    hold(leg, equals_cstr(get(legs, leg, legs_state), "holding") ? "sendrecv" : "recvonly");
    post_send_notify_talk(id, S("hold"));
    succeed_generic(header, CSTA_RESP_HOLD_CALL, status, error, answer);
}

void csta_retrieve_call(int domain, int account, const str& header, const str& content, int& status, str& error,
                        str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    int leg = 0;
    if (!resolve_checked(domain, account, read_connection(request, "calltoberetrieved"), leg, header, status,
                         error, answer))
        return;
    str id = leg_id(leg);
    hold(leg, "sendrecv");
    post_send_notify_talk(id, S("talk"));
    succeed_generic(header, CSTA_RESP_RETRIEVE_CALL, status, error, answer);
}

void csta_reconnect_call(int domain, int account, const str& header, const str& content, int& status,
                         str& error, str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    connection_id held = read_connection(request, "heldcall");
    connection_id active = read_connection(request, "activecall");
    int active_leg = resolve(domain, active);
    int held_leg = resolve(domain, held);
    if (active_leg == 0 || held_leg == 0) {
        fail(header, CSTA_ERR_INVALID_CALL_ID, status, error, answer);
        return;
    }
    if (!csta_may_act(domain, account, find_account(domain, active.device), active.device, active_leg, status,
                      error, answer, header) ||
        !csta_may_act(domain, account, find_account(domain, held.device), held.device, held_leg, status, error,
                      answer, header))
        return;
    hang_up(active_leg);
    hold(held_leg, "sendrecv");
    succeed_generic(header, CSTA_RESP_RECONNECT_CALL, status, error, answer);
}

void csta_consultation_call(int domain, int account, const str& header, const str& content, int& status,
                            str& error, str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    connection_id existing = read_connection(request, "existingcall");
    str consulted = csta_param_text(request, "consulteddevice");
    int leg = 0;
    if (!resolve_checked(domain, account, existing, leg, header, status, error, answer))
        return;
    str id = leg_id(leg);
    hold(leg, "recvonly");
    post_send_notify_talk(id, S("hold"));
    int device = find_account(domain, existing.device);
    str tag = new_call_tag();
    // Whether it starts is told by the events of the new call.
    click_to_dial_call_no_prompt(tag, device, account_name(device), consulted, str());
    succeed(header, csta_consultation_call_response(tag, existing.device), status, error, answer);
}

void csta_deflect_call(int domain, int account, const str& header, const str& content, int& status, str& error,
                       str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    connection_id diverted = read_connection(request, "calltobediverted");
    str destination = csta_param_text(request, "newdestination");
    int leg = 0;
    if (!resolve_checked(domain, account, diverted, leg, header, status, error, answer))
        return;
    if (string_is_empty(destination)) {
        fail(header, CSTA_ERR_INVALID_CALLED_DEVICE_ID, status, error, answer);
        error = S(CSTA_ERR_INVALID_DEVICE_ID);
        return;
    }
    int call = call_of(leg);
    int remaining = 0;
    for (int other : find_rows(legs, legs_ref.name, str_from_int(call)))
        if (other != leg)
            remaining = other;
    if (remaining == 0) {
        fail(header, CSTA_ERR_INVALID_CALL_ID, status, error, answer);
        return;
    }
    int party = to_int(get(legs, remaining, legs_ext));
    set(cobjs, call, cobjs_leg, str_from_int(remaining), false, false);
    set(legs, leg, legs_redirect, destination, false, false);
    set(legs, leg, legs_reason, S("redirected"), false, false);
    disconnect_other_legs(call, remaining, 486, S("Busy Here"));
    str number = normalize_phone_number(account_domain(find_account(domain, diverted.device)), destination);
    dial_number(party, account_dial_plan(party), call, number);
    succeed_generic(header, CSTA_RESP_DEFLECT_CALL, status, error, answer);
}

void csta_single_step_transfer_call(int domain, int account, const str& header, const str& content, int& status,
                                    str& error, str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    connection_id active = read_connection(request, "activecall");
    str target = field(csta_param_text(request, "transferredto"), 0, '@');
    int leg = 0;
    if (!resolve_checked(domain, account, active, leg, header, status, error, answer))
        return;
    if (string_is_empty(target)) {
        fail(header, CSTA_ERR_INVALID_CALLED_DEVICE_ID, status, error, answer);
        error = S(CSTA_ERR_INVALID_DEVICE_ID);
        return;
    }
    int call = call_of(leg);
    int remaining = find_other_leg(call, leg);
    if (remaining > 0) {
        set(cobjs, call, cobjs_leg, str_from_int(remaining), false, false);
        disconnect_other_legs(call, remaining, 486, S("Busy Here"));
    } else {
        remaining = leg;
    }
    int device = find_account(domain, active.device);
    dial_number(device, account_dial_plan(device), call,
                normalize_phone_number(account_domain(device), target));
    int fresh = find_other_leg(call, remaining);
    if (fresh <= 0)
        fresh = remaining;
    succeed(header, csta_single_step_transfer_call_response(get(legs, fresh, legs_cid), target), status, error,
            answer);
}

void csta_transfer_call(int domain, int account, const str& header, const str& content, int& status, str& error,
                        str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    connection_id held = read_connection(request, "heldcall");
    connection_id active = read_connection(request, "activecall");
    int active_leg = resolve(domain, active);
    int held_leg = resolve(domain, held);
    if (active_leg == 0 || held_leg == 0) {
        fail(header, CSTA_ERR_INVALID_CALL_ID, status, error, answer);
        return;
    }
    if (!csta_may_act(domain, account, find_account(domain, active.device), active.device, active_leg, status,
                      error, answer, header) ||
        !csta_may_act(domain, account, find_account(domain, held.device), held.device, held_leg, status, error,
                      answer, header))
        return;
    refer_request refer;
    refer_request_init(refer);
    refer.leg = leg_id(active_leg);
    refer.refer_to = web_sip_replaces_target(domain_name(domain), get(legs, held_leg, legs_cid));
    // Call control refuses a transfer with its own answers and logs.
    on_refer(refer);
    refer_request_destroy(refer);
    succeed(header, csta_transfer_call_response(active.call_id, active.device), status, error, answer);
}

void csta_make_call(int domain, int account, const str& header, const str& content, int& status, str& error,
                    str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    str calling_device = field(csta_param_text(request, "callingdevice"), 0, '@');
    str called = field(csta_param_text(request, "calleddirectorynumber"), 0, '@');
    bool no_prompt = equals_cstr(to_lower(csta_param_text(request, "autooriginate")), "donotprompt");
    str ani = private_ani(csta_param_raw(request, "privatedata"));
    str name_of_domain = domain_name(domain);
    int calling = account > 0 ? account : find_account(domain, calling_device);
    if (calling <= 0) {
        log2(5, domain, "MakeCall could not find user %s in domain %s", calling_device, name_of_domain);
        fail(header, CSTA_ERR_INVALID_DEVICE_ID, status, error, answer);
        return;
    }
    bool node = is_ivrnode(calling);
    if (!node && contact_sets_empty(account_contacts(calling))) {
        log2(5, domain, "User %s in domain %s is not registered", calling_device, name_of_domain);
        fail(header, CSTA_ERR_INVALID_DEVICE_STATE, status, error, answer);
        return;
    }
    if (!string_is_empty(ani) && !validate_user_ani(domain, calling, S("ani"), ani)) {
        // A caller number outside the domain's policy would spoof the caller.
        log1(5, domain, "MakeCall: ANI %s not allowed", ani);
        str_clear(ani);
    }
    str tag = new_call_tag();
    bool started;
    if (node)
        started = web_service_hooks.click_to_ivr_node != nullptr &&
                  web_service_hooks.click_to_ivr_node(tag, calling, called, str(), 0);
    else if (no_prompt)
        started = click_to_dial_call_no_prompt(tag, calling, account_name(calling), called, ani);
    else
        started = click_to_dial_call(tag, calling, account_name(calling), called, ani);
    if (!started) {
        log2(5, domain, "MakeCall %s in domain %s failed", calling_device, name_of_domain);
        fail(header, CSTA_ERR_INVALID_DEVICE_STATE, status, error, answer);
        return;
    }
    int call = find_row(cobjs, cobjs_id.name, tag);
    str call_id;
    if (call > 0) {
        resultset parties = find_rows(legs, legs_ref.name, str_from_int(call));
        if (!resultset_empty(parties))
            call_id = get(legs, resultset_first(parties), legs_cid);
    }
    succeed(header, csta_make_call_response(call_id, calling_device), status, error, answer);
}

void csta_generate_digits(int, int, const str& header, const str&, int& status, str& error, str& answer)
{
    fail(header, CSTA_ERR_SERVICE_NOT_SUPPORTED, status, error, answer);
}

void csta_directed_pickup_call(int, int, const str& header, const str&, int& status, str& error, str& answer)
{
    fail(header, CSTA_ERR_SERVICE_NOT_SUPPORTED, status, error, answer);
}
