// Messages 43, 44, 33 and 42 decoded and handed to the registrar; command 45.
#include "calls/messaging/registration_messages.h"

#include "calls/messaging/command_form.h"
#include "calls/presence/registrar.h"
#include "net/access_list.h"
#include "runtime/record.h"

void register_request_decode(const str& value, register_request& r)
{
    str buffer = value;
    int code = 0;
    str field;
    while (tlv_next(buffer, code, field)) {
        switch (code) {
        case 19: r.call_id = field; break;
        case 36: r.cseq = to_unsigned(field); break;
        case 57: r.from = field; break;
        case 144: r.to = field; break;
        case 145: r.transport = field; break;
        case 132: r.socket = field; break;
        case 50: r.expires = field; break;
        case 34: r.contact = field; break;
        case 49: r.event_package = field; break;
        case 67: r.instance = field; break;
        case 162: r.www = field; break;
        case 154: r.user_agent = field; break;
        case 142: r.supported = field; break;
        case 105: r.proxy_require = field; break;
        case 15: r.body = field; break;
        case 153: r.username = field; break;
        case 4: r.source.address = field; break;
        case 101: r.source.port = to_int(field); break;
        default: break; // 94, the Event parameters, among others
        }
    }
}

void rest_register_request_decode(const str& value, rest_register_request& r)
{
    str buffer = value;
    int code = 0;
    str field;
    while (tlv_next(buffer, code, field)) {
        switch (code) {
        case 19: r.call_id = field; break;
        case 57: r.from = field; break;
        case 144: r.to = field; break;
        case 145: r.transport_address = field; break;
        case 132: r.socket = field; break;
        default: break;
        }
    }
}

void on_register_message(const str& value)
{
    register_request r;
    register_request_decode(value, r);
    registration_request(r);
}

void on_register_update_message(const str& value)
{
    str call_id, expires, body, transport;
    uint32_t cseq = 0;
    socket_address source;
    str buffer = value;
    int code = 0;
    str field;
    while (tlv_next(buffer, code, field)) {
        switch (code) {
        case 19: call_id = field; break;
        case 36: cseq = to_unsigned(field); break;
        case 50: expires = field; break;
        case 15: body = field; break;
        case 4: source.address = field; break;
        case 101: source.port = to_int(field); break;
        case 145: transport = field; break;
        default: break;
        }
    }
    int granted = registration_request_update(call_id, cseq, expires, body);
    // The access entry runs for what the registrar granted, not for what
    // the client asked: a phone asking years would stay trusted that long.
    int bytes = string_length(source.address);
    if (source.port == 0 || (bytes != 4 && bytes != 16) || !is_number(expires))
        return;
    int seconds = to_int(expires);
    if (seconds > granted)
        seconds = granted;
    if (seconds <= 0)
        return;
    int list = equals_cstr(transport, "udp") ? ACL_TRANSPORT_UDP : ACL_TRANSPORT_TCP;
    acl_add_address(source, 8 * bytes + 16, true, list, seconds, empty_str);
}

void on_rest_register_message(const str& value)
{
    rest_register_request r;
    rest_register_request_decode(value, r);
    rest_registration(r);
}

void on_registration_removed_message(const str& value)
{
    str call_id;
    str buffer = value;
    int code = 0;
    str field;
    while (tlv_next(buffer, code, field))
        if (code == 19)
            call_id = field;
    remove_registration_by_callid(call_id);
}

static const command_field register_response_fields[] = {
    { 19, FIELD_ALWAYS, "Call-ID of the request" },
    { 36, FIELD_ALWAYS, "CSeq of the request" },
    { 26, FIELD_ALWAYS, "status code" },
    { 51, FIELD_ALWAYS, "reason phrase" },
    { 50, FIELD_ALWAYS, "granted lifetime, seconds" },
};
const command_form register_response_form =
    command_form_of(45, "post_register_response", register_response_fields);

void post_register_response(const register_request& request, uint32_t cseq, int code,
                            const str& reason, int expires)
{
    command_post(register_response_form, { request.call_id, str_from_unsigned(cseq),
                                           command_int(code), reason, command_int(expires) });
}
