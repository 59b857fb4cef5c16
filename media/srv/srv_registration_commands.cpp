// Commands about the server side's registrations: the policy and the
// decision of a waiting REGISTER or SUBSCRIBE, and the requests the control
// side sends to registered devices (NOTIFY, MESSAGE, REFER), and the
// verdict on a received MESSAGE's sender.
#include <map>
#include <set>
#include <vector>

#include "core/format.h"
#include "core/lists.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_fields.h"
#include "runtime/log.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "runtime/trace_mutex.h"
#include "sip/routing/request_dispatch.h"
#include "sip/routing/routing_services.h"
#include "sip/routing/srv_registration.h"
#include "sip/transport/send_packet.h"

namespace {

// The pointer leads into the entry held by srv_registrations, not to a copy, so writes through it
// change the stored registration. It is null for an unknown key, and the callers test for that
// before use. After a step that may erase the entry the pointer must not be kept; look the key up
// again, as the replay in soap_register_policy_set does.
srv_registration* find_registration(const str& key)
{
    auto it = srv_registrations.find(key);
    return it == srv_registrations.end() ? nullptr : &it->second;
}

void log_missing(int category, int level, const char* format, const str& key)
{
    // The level is tested first so that no text is built for a line nobody will see. The format
    // must hold one %s, which takes the key.
    if (!log_enabled(category, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(key));
    log_add_message_global(category, level, 0, line, empty_str);
}

} // namespace

void soap_register_policy_set(const str& value)
{
    // The caller must already hold srv_run_mutex: the registration is read and changed below
    // through a bare pointer, and the lock is not taken here.
    mutex_must_own(srv_run_mutex, "soap_register_policy_set", 1);
    wire_fields f;
    wire_decode(wire_register_policy_set, value, f);
    srv_registration* reg = find_registration(wire_text(f, REGISTER_POLICY_CALL_ID));
    if (reg == nullptr) {
        if (log_enabled(LOG_SIP, 4))
            log_add_message_global(LOG_SIP, 4, 0, str_from_cstr("SetRegisterPolicy: Call-ID not found"),
                                   empty_str);
        return;
    }
    reg->policy_answered = true;
    // The comparison is exact, so "true" allows and "True", "1" or an empty text refuses.
    reg->allowed = equals_cstr(wire_text(f, REGISTER_POLICY_ALLOWED), "true");
    reg->domain = to_int(wire_text(f, REGISTER_POLICY_DOMAIN));
    // Without "true" here the countdown keeps its present value; it is not put back to a default.
    if (equals_cstr(wire_text(f, REGISTER_POLICY_NO_CHALLENGE), "true"))
        reg->reauth_countdown = -1;
    // A refusal leaves the address filter, realm and credentials of an earlier answer as they
    // were. The waiting requests are replayed in both cases, so a refused device also gets its
    // request handled.
    if (reg->allowed) {
        reg->address_filter = wire_text(f, REGISTER_POLICY_AUTH_ADDRESS);
        reg->realm = wire_text(f, REGISTER_POLICY_REALM);
        reg->credentials = wire_pair_list(f, REGISTER_POLICY_USER, REGISTER_POLICY_PASSWORD);
    }
    // Replayed requests may queue again (a later policy round never comes:
    // policy_answered is set), so the queue is taken first.
    std::vector<sip_message> waiting;
    // The swap leaves the member queue empty. Walking the member itself would be unsafe if a
    // handled request were queued again, since growing a vector invalidates its iterators.
    waiting.swap(reg->security_queue);
    // A copy, because the loop still needs the key when the registration it came from is gone.
    str key = reg->call_id;
    for (sip_message& m : waiting) {
        // Handling one message may end the registration, so each round looks it up again. With
        // three waiting and the entry gone after the second, the third is dropped and no stale
        // pointer is used.
        srv_registration* current = find_registration(key);
        if (current == nullptr)
            break;
        handle_register_request(*current, m);
    }
}

void soap_register_response(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_register_response", 1);
    wire_fields f;
    wire_decode(wire_register_response, value, f);
    srv_registration* reg = find_registration(wire_text(f, REGISTER_RESPONSE_CALL_ID));
    if (reg == nullptr) {
        log_missing(LOG_SOAP, 7, "RegisterResponse: Can't find Call-ID %s", wire_text(f, REGISTER_RESPONSE_CALL_ID));
        return;
    }
    // A missing code means success: no field gives 200, while a field "403" gives 403.
    int code = wire_has(f, REGISTER_RESPONSE_CODE) ? to_int(wire_text(f, REGISTER_RESPONSE_CODE)) : 200;
    // CSeq is read as unsigned because its upper values, such as 4294967295, do not fit a signed
    // 32-bit int.
    register_response(*reg, static_cast<uint32_t>(to_unsigned(wire_text(f, REGISTER_RESPONSE_CSEQ))), code, wire_text(f, REGISTER_RESPONSE_REASON),
                      to_int(wire_text(f, REGISTER_RESPONSE_EXPIRES)));
}

void soap_send_notify(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_send_notify", 1);
    wire_fields f;
    wire_decode(wire_send_notify, value, f);
    srv_registration* reg = find_registration(wire_text(f, SEND_NOTIFY_CALL_ID));
    if (reg == nullptr) {
        log_missing(LOG_GENERAL, 8, "Did not find call-id %s", wire_text(f, SEND_NOTIFY_CALL_ID));
        return;
    }
    send_notify(*reg, wire_text(f, SEND_NOTIFY_EVENT), wire_text(f, SEND_NOTIFY_CONTENT_TYPE), wire_text(f, SEND_NOTIFY_BODY));
}

void soap_send_message(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_send_message", 1);
    wire_fields f;
    wire_decode(wire_send_message, value, f);
    // The set drops duplicates, so a registration named twice gets one message, and the sending
    // order is that of the keys, not of the command.
    std::set<str> keys = wire_text_set(f, SEND_MESSAGE_REGISTRATION);
    std::map<str, str> headers;
    // Each header field is a small record of its own and needs a second decode with the
    // wire_header schema.
    for (const str& field : wire_list(f, SEND_MESSAGE_HEADER)) {
        wire_fields header;
        wire_decode(wire_header, field, header);
        // A repeated name overwrites: "X-A" with 1 and then with 2 sends only 2.
        headers[wire_text(header, HEADER_NAME)] = wire_text(header, HEADER_VALUE);
    }
    for (const str& key : keys) {
        srv_registration* reg = find_registration(key);
        // An unknown key skips that one device; the others still get the message.
        if (reg == nullptr) {
            log_missing(LOG_GENERAL, 8, "Send Message: Did not find call-id %s", wire_text(f, SEND_MESSAGE_CALL_ID));
            continue;
        }
        send_sip_message(*reg, wire_text(f, SEND_MESSAGE_METHOD), wire_text(f, SEND_MESSAGE_TO), wire_text(f, SEND_MESSAGE_FROM), wire_text(f, SEND_MESSAGE_CALL_ID), wire_text(f, SEND_MESSAGE_CONTENT_TYPE),
                         wire_text(f, SEND_MESSAGE_BODY), headers);
    }
}

void authorize_message_command(const str& value)
{
    mutex_must_own(srv_run_mutex, "authorize_message_command", 1);
    wire_fields f;
    wire_decode(wire_authorize_message, value, f);
    // No registration is looked up here. The Call-ID names the held message, and the repeated user
    // and password fields go along as one list of pairs.
    authorize_held_message(wire_text(f, AUTHORIZE_MESSAGE_CALL_ID), wire_true(f, AUTHORIZE_MESSAGE_CHECK),
                           wire_text(f, AUTHORIZE_MESSAGE_AUTH_ADDRESS), wire_text(f, AUTHORIZE_MESSAGE_REALM),
                           wire_pair_list(f, AUTHORIZE_MESSAGE_USER, AUTHORIZE_MESSAGE_PASSWORD));
}

void soap_send_refer(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_send_refer", 1);
    wire_fields f;
    wire_decode(wire_send_refer, value, f);
    int port = lookup_index(wire_text(f, SEND_REFER_LEG));
    // A registration that is found wins over the leg. If the field is absent or its key unknown,
    // the REFER falls back to the leg's running dialog.
    srv_registration* reg = wire_has(f, SEND_REFER_REGISTRATION) ? find_registration(wire_text(f, SEND_REFER_REGISTRATION)) : nullptr;
    if (reg != nullptr) {
        name_addr party;
        name_addr_from_text(party, wire_text(f, SEND_REFER_FROM));
        // A fresh Call-ID: the port number alone would not be unique.
        const int call_id_chars = 10;
        str call_id = random_alnum(call_id_chars);
        // Ten random characters plus the four of "@pbx" give a Call-ID of 14.
        append_cstr(call_id, "@pbx");
        sip_message m;
        make_request(m, str_from_cstr("REFER"), party, party, call_id, str());
        // Emptied first so that the placeholder is the only Contact, whatever make_request put
        // there.
        m.contact.clear();
        m.contact.push_back(placeholder_contact());
        add_header(m, str_from_cstr("Refer-To"), wire_text(f, SEND_REFER_TARGET));
        send_via_registration(*reg, m);
        return;
    }
    // Reached only without a registration; a negative port means the leg is unknown too, and
    // nothing is sent.
    if (port >= 0)
        send_refer(port, wire_text(f, SEND_REFER_TARGET));
}
