// WIRE_REGISTRATION_REQUEST, WIRE_REGISTRATION_UPDATE, WIRE_REST_REGISTRATION
// and WIRE_REGISTRATION_REMOVED decoded and handed to the registrar;
// WIRE_REGISTER_RESPONSE.
#include "calls/messaging/registration_messages.h"

#include "calls/presence/registrar.h"
#include "net/access_list.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

// Copies the record's fields into r by name. Most stay text, expires among them, so judging their
// content is left to the registrar; the CSeq is read as unsigned and the port becomes 0 when there
// is none.
void register_request_decode(const str& value, register_request& r)
{
    wire_fields f;
    wire_decode(wire_registration_request, value, f);
    r.call_id = wire_text(f, REGISTRATION_CALL_ID);
    r.cseq = wire_unsigned(f, REGISTRATION_CSEQ);
    r.from = wire_text(f, REGISTRATION_FROM);
    r.to = wire_text(f, REGISTRATION_TO);
    r.transport = wire_text(f, REGISTRATION_TRANSPORT);
    r.socket = wire_text(f, REGISTRATION_CONNECTION);
    r.expires = wire_text(f, REGISTRATION_EXPIRES);
    r.contact = wire_text(f, REGISTRATION_CONTACT);
    r.event_package = wire_text(f, REGISTRATION_EVENT);
    r.instance = wire_text(f, REGISTRATION_INSTANCE);
    r.www = wire_text(f, REGISTRATION_WEB_CONTACT);
    r.user_agent = wire_text(f, REGISTRATION_USER_AGENT);
    r.supported = wire_text(f, REGISTRATION_SUPPORTED);
    r.proxy_require = wire_text(f, REGISTRATION_PROXY_REQUIRE);
    r.body = wire_text(f, REGISTRATION_BODY);
    r.username = wire_text(f, REGISTRATION_USERNAME);
    r.source.address = wire_text(f, REGISTRATION_HOST);
    r.source.port = wire_number(f, REGISTRATION_PORT, 0);
}

// Unlike in register_request_decode, the source stays one text here and is not split into address
// bytes and port.
void rest_register_request_decode(const str& value, rest_register_request& r)
{
    wire_fields f;
    wire_decode(wire_rest_registration, value, f);
    r.call_id = wire_text(f, REST_REGISTRATION_CALL_ID);
    r.from = wire_text(f, REST_REGISTRATION_FROM);
    r.to = wire_text(f, REST_REGISTRATION_TO);
    r.transport_address = wire_text(f, REST_REGISTRATION_SOURCE);
    r.socket = wire_text(f, REST_REGISTRATION_CONNECTION);
}

// Makes no access entry itself; of the handlers here only on_register_update_message does that.
void on_register_message(const str& value)
{
    register_request r;
    register_request_decode(value, r);
    registration_request(r);
}

void on_register_update_message(const str& value)
{
    wire_fields f;
    wire_decode(wire_registration_update, value, f);
    str call_id = wire_text(f, REGISTRATION_UPDATE_CALL_ID);
    uint32_t cseq = wire_unsigned(f, REGISTRATION_UPDATE_CSEQ);
    str expires = wire_text(f, REGISTRATION_UPDATE_EXPIRES);
    str body = wire_text(f, REGISTRATION_UPDATE_BODY);
    socket_address source;
    source.address = wire_text(f, REGISTRATION_UPDATE_HOST);
    source.port = wire_number(f, REGISTRATION_UPDATE_PORT, 0);
    str transport = wire_text(f, REGISTRATION_UPDATE_TRANSPORT);
    // The registrar runs before the checks below, so the registration is updated even when no
    // access entry can be made. Its result is the upper limit for the entry's lifetime.
    int granted = registration_request_update(call_id, cseq, expires, body);
    // The access entry runs for what the registrar granted, not for what
    // the client asked: a phone asking years would stay trusted that long.
    int bytes = string_length(source.address);
    // An entry needs a port, a raw IPv4 or IPv6 address (4 or 16 bytes) and a numeric expiry; a
    // missing address has length 0 and ends here.
    if (source.port == 0 || (bytes != 4 && bytes != 16) || !is_number(expires))
        return;
    int seconds = to_int(expires);
    // The smaller of the two wins: 7200 asked and 3600 granted gives 3600, while 60 asked and 3600
    // granted stays 60.
    if (seconds > granted)
        seconds = granted;
    // An expiry of 0, or nothing granted, adds no entry.
    if (seconds <= 0)
        return;
    // Any transport other than "udp", so also tls or ws, counts as TCP.
    int list = equals_cstr(transport, "udp") ? ACL_TRANSPORT_UDP : ACL_TRANSPORT_TCP;
    // The mask covers all address bits plus 16 for the port: 8 * 4 + 16 = 48 for IPv4 and 8 * 16 +
    // 16 = 144 for IPv6. The entry thus holds for this one port, not for the whole host.
    acl_add_address(source, 8 * bytes + 16, true, list, seconds, empty_str);
}

void on_rest_register_message(const str& value)
{
    rest_register_request r;
    rest_register_request_decode(value, r);
    rest_registration(r);
}

// The call id alone names the registration to remove.
void on_registration_removed_message(const str& value)
{
    wire_fields f;
    wire_decode(wire_registration_removed, value, f);
    remove_registration_by_callid(wire_text(f, REGISTRATION_REMOVED_CALL_ID));
}


// Only the call id is taken from request; the CSeq is the separate argument, not request.cseq.
void post_register_response(const register_request& request, uint32_t cseq, int code,
                            const str& reason, int expires)
{
    // The values stand in the order of the table's fields. The CSeq is printed as unsigned, so
    // numbers above 2147483647 do not turn negative.
    wire_post(wire_register_response, { request.call_id, str_from_unsigned(cseq), wire_decimal(code), reason,
                                        wire_decimal(expires) });
}
