/*
 * Hands a received SIP response to whoever its transaction belongs to: a trunk's registration, the
 * queue of outgoing messages or a call port. travel_backward asks them in that order and the first
 * that matches keeps the response, so a port sees what the others left. For a port the leg handles
 * it first, take_ice then reads the SDP, and last a final answer to INVITE, CANCEL or BYE may free
 * the port through end_port.
 */
#include "core/format.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/srv/srv_messages.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "sip/message/sip_message.h"
#include "sip/routing/request_dispatch.h"
#include "sip/routing/routing_services.h"
#include "sip/transport/receive.h"
#include "sip/trunks/srv_trunk.h"
#include "sip/trunks/trunk_services.h"

namespace {

bool is(const str& method, const str& name) { return equals(method, name); }

void take_ice(call_port& p, const sip_message& r)
{
    str local_ufrag = get_header(r, "Local-Ice-Ufrag");
    str local_pwd = get_header(r, "Local-Ice-Pwd");
    if (r.body_parts.empty() || r.body_parts.front().sdp.empty())
        return;
    const sdp_session& sdp = r.body_parts.front().sdp.front();
    static const str ufrag_name = str_from_cstr("ice-ufrag"), pwd_name = str_from_cstr("ice-pwd");
    auto apply = [&](const str& ufrag, const str& pwd) {
        // An empty value leaves the port's pair alone, and with several media sections the last
        // one that carries a value wins.
        if (!string_is_empty(ufrag)) {
            p.sdp.ice_remote_ufrag = ufrag;
            p.sdp.ice_local_ufrag = local_ufrag;
        }
        if (!string_is_empty(pwd)) {
            p.sdp.ice_remote_pwd = pwd;
            p.sdp.ice_local_pwd = local_pwd;
        }
    };
    for (const sdp_media& m : sdp.media)
        apply(sdp_media_attribute(m, ufrag_name), sdp_media_attribute(m, pwd_name));
    // Session attributes are a fallback: once a media section has set a local password they are
    // not looked at.
    if (string_is_empty(p.sdp.ice_local_pwd))
        apply(sdp_session_attribute(sdp, ufrag_name), sdp_session_attribute(sdp, pwd_name));
}

void end_port(int port, const str& line, const str& reason)
{
    int domain = call_port_at(port).log_domain;
    if (log_enabled(LOG_SIP, 5))
        log_add_message_global(LOG_SIP, 5, domain, line, empty_str);
    if (domain > 0 && log_enabled_domain(LOG_SIP, 5, domain))
        log_add_message_domain(LOG_SIP, 5, domain, line, empty_str);
    // Report and hangup need the call's data, and reason may refer to a field of the port itself,
    // so the erase comes last.
    str report = make_vq_session_report(port);
    post_hangup(port, reason, report);
    erase_call_port(port);
}

} // namespace

void travel_backward(sip_message& r)
{
    if (r.via.empty() || r.status == 100)
        return;
    const str& method = r.cseq_method;
    if (is(method, sip_method_register) || is(method, sip_method_options)) {
        auto it = find_from_index(trunk_callid_index, r.call_id);
        if (it != srvtrunks.end()) {
            srv_trunk& t = it->second;
            // The Call-ID alone is not enough: a REGISTER answer on an "options" trunk goes on to
            // the port.
            if ((equals_cstr(t.type, "register") && is(method, sip_method_register)) ||
                (equals_cstr(t.type, "options") && is(method, sip_method_options))) {
                mutex_must_own(srv_run_mutex, "travel_backward", 1);
                log_sip_rx(r, t.domain, r.port_number);
                handle_trunk_register_response(t, r);
                return;
            }
        }
    }
    if (is(method, sip_method_message)) {
        post_send_queued_messages(r.call_id);
        return;
    }
    int port = r.port_number;
    if (port < 0 || port > 1023)
        return;
    call_port& p = call_port_at(port);
    // A number in range can still name a slot without a call.
    if (p.port_index < 0 || p.port_index > 1023)
        return;
    if (equals_cstr(get_header(r, "Proxy-Mode"), "true"))
        p.route.forward_flag = 1;
    handle_leg_response(port, r);
    if (r.websocket)
        p.route.webrtc_client = 1;
    take_ice(p, r);

    str line;
    // With answer_time set, this is a refused re-INVITE and the connected call goes on.
    if (is(method, sip_method_invite) && r.status > 299 && p.timing.answer_time == 0) {
        str_format3(line, "INVITE Response %d %s: Terminate %s", format_arg_int(r.status),
                    format_arg_string(r.reason), format_arg_string(r.call_id));
        end_port(port, line, p.headers.hangup_reason);
    } else if (is(method, sip_method_cancel) && r.status > 299 && r.locally_made) {
        // A 408 made here ends the port, a received 481 does not.
        str_format1(line, "CANCEL Response: Terminate %s", format_arg_string(r.call_id));
        end_port(port, line, str_from_cstr("timeout"));
    } else if (is(method, sip_method_bye) && r.status > 199) {
        str_format1(line, "BYE Response: Terminate %s", format_arg_string(r.call_id));
        // Must run before end_port frees the port.
        record_disconnect_delay(port);
        end_port(port, line, p.headers.hangup_reason);
    }
}
