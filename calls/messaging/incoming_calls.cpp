// Messages 31, 32 and 3 and commands 64 and 37.
#include "calls/messaging/incoming_calls.h"

#include "calls/call_records.h"
#include "calls/messaging/call_control.h"
#include "core/format.h"
#include "core/records.h"
#include "net/access_list.h"
#include "runtime/inbox.h"
#include "runtime/log.h"
#include "runtime/record.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"

void decode_call_request(const str& value, call_request& r)
{
    r.message = value;
    str buffer = value;
    int code;
    str field;
    while (tlv_next(buffer, code, field)) {
        switch (code) {
        case 19: r.leg = field; break;
        case 131: r.call_id = field; break;
        case 150: sip_uri_set_text(r.request_uri, field); break;
        case 57: name_addr_assign_text(r.from, field); break;
        case 144: name_addr_assign_text(r.to, field); break;
        case 34: name_addr_assign_text(r.contact, field); break;
        case 42: name_addr_assign_text(r.diversion, field); break;
        case 146: r.trunk = field; break;
        case 116: r.replaces = field; break;
        case 27: r.codec = field; break;
        case 65: r.preferred_identity = field; break;
        case 93: r.asserted_identity = field; break;
        case 122: r.remote_party_id = field; break;
        case 64: r.registration = field; break;
        case 145: r.source = field; break;
        case 15: r.text = field; break;
        case 4: r.address.address = field; break;
        case 101: r.address.port = to_int(field); break;
        case 103: r.privacy = string_equals_cstr(field, "true") ? 1 : 0; break;
        case 5: r.auto_answer = field; break;
        case 62: r.history.push_back(field); break;
        case 132: r.connection = field; break;
        default: break;
        }
    }
}

void on_authorize_call_message(const str& value)
{
    call_request request;
    call_request_init(request);
    decode_call_request(value, request);
    call_control_hooks.authorize_inbound_call(request);
    call_request_destroy(request);
}

static void append_credentials(str& fields, const std::vector<str_pair>& credentials)
{
    for (const str_pair& c : credentials) {
        append(fields, tlv_append(153, c.first));
        append(fields, tlv_append(95, c.second));
    }
}

void post_call_authorization(bool authorised, bool no_authentication, int domain,
                             const str& leg, const str& auth_address, const str& realm_host,
                             const std::vector<str_pair>& credentials)
{
    str fields = tlv_append(19, leg);
    if (authorised) {
        append(fields, tlv_append_cstr(55, "true"));
        append(fields, tlv_append(148, auth_address));
        append(fields, tlv_append(106, realm_host));
        append_credentials(fields, credentials);
        append(fields, tlv_append_bool(146, no_authentication));
        append(fields, tlv_append_int(43, domain));
        append(fields, tlv_append_int(48, domain_max_call_duration(domain)));
    } else {
        // The server side takes no decision from 55 itself; the answer must
        // still come, or the INVITE would wait on its queue.
        append(fields, tlv_append_cstr(55, "false"));
    }
    pbxsrv_post(tlv_append(64, fields));
}

void post_set_dialog_credentials(const str& leg, const std::vector<str_pair>& credentials)
{
    str fields = tlv_append(19, leg);
    append_credentials(fields, credentials);
    pbxsrv_post(tlv_append(37, fields));
}

void on_address_event_message(const str& value)
{
    socket_address a;
    int list = 0;
    int lifetime = 0;
    str comment;
    str buffer = value;
    int code;
    str field;
    while (tlv_next(buffer, code, field)) {
        switch (code) {
        case 4: a.address = field; break;
        case 101: a.port = to_int(field); break;
        case 107: list = to_int(field); break;
        case 48: lifetime = to_int(field); break;
        case 117: comment = field; break;
        default: break;
        }
    }
    int bytes = string_length(a.address);
    if (bytes != 4 && bytes != 16) {
        if (log_enabled(LOG_SIP, 2)) {
            str line;
            str_format1(line, "Trusted address of %d bytes is not an IP address, dropped",
                        format_arg_int(bytes));
            log_add_message_global(LOG_SIP, 2, 0, line, empty_str);
        }
        return;
    }
    if (a.port < 0)
        a.port = 0;
    // With the port the entry covers exactly that address and port.
    int prefix = 8 * bytes + (a.port > 0 ? 16 : 0);
    acl_add_address(a, prefix, true, list, lifetime, comment);
}
