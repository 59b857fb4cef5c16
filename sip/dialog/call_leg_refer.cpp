// Transfers by REFER (RFC 3515): a peer's REFER goes to the control side,
// which answers it and later has the leg report the target's progress in
// NOTIFYs; the control side can also have the leg send a REFER.
#include "sip/dialog/call_leg_running.h"

#include "core/format.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/srv/srv_messages.h"
#include "runtime/log.h"
#include "sip/dialog/call_leg_running_internal.h"
#include "sip/message/sip_message.h"

namespace {

bool in_range(int port) { return port >= 0 && port < CALL_PORT_COUNT; }

} // namespace

void handle_refer(int port, sip_message& request)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    str refer_to = get_header(request, "Refer-To", "r");
    str referred_by = get_header(request, "Referred-By", "b");
    // RFC 4488: "Refer-Sub: false" asks for no implicit subscription.
    p.headers.refer_text = get_header(request, "Refer-Sub");
    post_refer(port, refer_to, referred_by, p.headers.peer_user_agent, request.cseq);
}

void send_refer_response(int port, int code, uint32_t cseq, const str& reason)
{
    if (!in_range(port))
        return;
    send_response(port, code, reason, cseq, str_from_cstr("REFER"), str(), str());
}

str refer_sipfrag_body(const str& response_text)
{
    sip_message r;
    sip_message_from_text(r, response_text);
    if (r.is_request || r.status < 100 || r.status > 699)
        return str();
    // RFC 3515 2.4.5: the status line is the least a sipfrag body carries;
    // the target's headers and SDP (keys included) stay out of the NOTIFY.
    str body;
    str_format2(body, "SIP/2.0 %d %s\r\n", format_arg_int(r.status), format_arg_string(r.reason));
    return body;
}

void send_refer_notify(int port, const str& response_text)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    if (equals_nocase_cstr(p.headers.refer_text, "false"))
        return;
    str body = refer_sipfrag_body(response_text);
    if (string_is_empty(body)) {
        str line;
        str_format1(line, "Port %d: Transfer progress is not a SIP response, no NOTIFY sent",
                    format_arg_int(port));
        leg_log(p, LOG_SIP, 5, line);
        return;
    }
    sip_message notify;
    make_request(notify, str_from_cstr("NOTIFY"), p.headers.local_party, p.headers.remote_party, p.call_id,
                 str_from_cstr("NOTIFY"));
    notify.content_type = str_from_cstr("message/sipfrag");
    body_part part;
    body_part_from_text(part, body, notify.content_type);
    notify.body_parts.push_back(part);
    add_header(notify, str_from_cstr("Event"), str_from_cstr("refer"));
    // RFC 6665 4.1.2 (and RFC 3515 2.4.7): every NOTIFY states its
    // subscription; a final response ends the implicit one.
    bool final = string_char_at(body, 8) >= '2';
    add_header(notify, str_from_cstr("Subscription-State"),
               str_from_cstr(final ? "terminated;reason=noresource" : "active;expires=60"));
    send_request(port, notify);
}

void send_refer(int port, const str& refer_to)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    sip_message refer;
    make_request(refer, str_from_cstr("REFER"), p.headers.local_party, p.headers.remote_party, p.call_id,
                 str_from_cstr("REFER"));
    add_header(refer, str_from_cstr("Refer-To"), refer_to);
    send_request(port, refer);
}
