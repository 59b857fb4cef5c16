// Stand-ins for SIP services that are not built yet; each keeps its callers
// working with the least behaviour.
#include "core/str.h"

// --- registrations, trunks, receive path ---
#include "core/format.h"
#include "core/records.h"
#include "runtime/log.h"

void refresh_trunk_registration() {}

// --- dialog operations on call ports ---
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"

// The hang-up ends the dialog the plainest way: CANCEL or BYE of an
// outgoing leg, the final answer or BYE of an incoming one.
#include "sip/dialog/call_leg.h"
#include "sip/dialog/sip_common.h"

void send_hangup(int port, const str& reason)
{
    call_port& p = call_port_at(port);
    p.hangup_sent = 1;
    p.hangup_reason = reason;
    p.sending = 0;
    p.vq_report_pending = 0;
    if (log_enabled(2, 8)) {
        str line;
        str_format2(line, "Port %d: Send hangup with reason %s", format_arg_int(port),
                    format_arg_string(reason));
        log_add_message_global(2, 8, 0, line, empty_str);
    }
    if (!p.inbound_invite) {
        if (p.answer_time == 0 && p.invite_pending)
            send_cancel(port);
        else if (p.answer_time != 0)
            send_bye(port, name_addr_tag(p.remote_party));
        return;
    }
    if (p.answer_time == 0 && !sip_message_is_unset(p.invite_2)) {
        int code = p.sip_state >= 300 ? p.sip_state : 486;
        str text = p.sip_state >= 300 ? p.sip_state_reason : str_from_cstr("Busy Here");
        send_invite_response(port, code, text);
    } else if (p.answer_time != 0) {
        send_bye(port, name_addr_tag(p.remote_party));
    }
}
void clear_vq_report_values(int port)
{
    call_port& p = call_port_at(port);
    p.vq_setup_time = 0;
    p.vq_request_time = 0;
    p.vq_setup_delay = -1;
    p.vq_request_delay = -1;
    p.vq_delay_3 = -1;
    p.vq_setup_text = str();
    p.vq_end_text = str();
}
void update_srtp_tx_keys(int) {}

// --- transaction layer, response dispatch, trunk addresses ---
#include "sip/message/sip_message.h"
#include "sip/transport/pending_packet.h"
#include "sip/transport/transport_services.h"

// --- trunks and registrations behind the receive path (not built yet) ---
void set_trunk_registration_state(const str&, int) {}
// Without the call leg the port is only freed.
void drop_port_after_timeout(int port) { erase_call_port(port); }
// No registrations yet.
std::vector<str> registrations_at_address(const str&) { return {}; }
int srv_registration_domain(const str&) { return -1; }
void remove_registration(const str&) {}

// --- trunk registration and discovery ---
#include "sip/trunks/srv_trunk.h"
#include "sip/trunks/trunk_services.h"

// No registration yet: a trunk never registers.
void send_trunk_registration(const str&) {}
// A disabled trunk is logged; an enabled one waits for the registration.
void trunk_enabled_for_registration(const str& key)
{
    const srv_trunk* t = srv_trunk_find(key);
    if (t == nullptr || !t->dis || !log_enabled(LOG_TRUNK, 5))
        return;
    str line;
    str_format1(line, "Trunk %s is disabled. Not sending registration", format_arg_string(key));
    log_add_message_global(LOG_TRUNK, 5, t->domain, line, empty_str);
}
// No discovery yet: the trunk's addresses stay as they are.
void send_trunk_discover(const str&) {}
void handle_trunk_register_response(srv_trunk&, sip_message&) {}

// --- registrar and call leg, behind the request and response dispatch ---
#include "sip/routing/routing_services.h"
#include "sip/routing/srv_registration.h"

// No registrar yet: the request waits unanswered.
void handle_register_request(srv_registration&, sip_message&) {}
str registration_of_sender(const sip_message&) { return str(); }
// Responses of a leg's own requests, the plainest way: the route set and
// SDP are taken, a reliable provisional answer is PRACKed, a final answer
// to the INVITE is ACKed and every INVITE answer goes to the control side.
#include "media/srv/srv_messages.h"
#include "runtime/clock.h"
#include "sip/transport/retransmit.h"

void handle_leg_response(int port, sip_message& r)
{
    call_port& p = call_port_at(port);
    if (!equals(r.cseq_method, sip_method_invite)) {
        if (r.status >= 200)
            clear_sip_message(p.pending_request);
        return;
    }
    if (r.status >= 180 && r.status < 300)
        p.failed_requests = 0;
    if (r.status < 101)
        return;
    learn_route_set(port, r);
    process_message_sdp(port, r);
    str tag = name_addr_tag(r.to);
    str contact = r.contact.empty() ? str() : print_name_addr(r.contact.front());
    bool has_body = !r.body_parts.empty();
    if (r.status < 200) {
        str rseq = get_header(r, "RSeq");
        if (!string_is_empty(rseq) && find(to_lower(get_header(r, "Require")), str_from_cstr("100rel")) >= 0) {
            str rack = rseq;
            append_char(rack, ' ');
            append(rack, str_from_unsigned(r.cseq));
            append_cstr(rack, " INVITE");
            send_prack(port, tag, rack);
        }
    } else {
        p.invite_pending = 0;
        clear_sip_message(p.invite);
        clear(p.invite_timer);
        if (r.status < 300) {
            if (p.answer_time == 0)
                p.answer_time = clock_now_ns();
            send_ack(port, tag);
        } else {
            send_ack_non2xx(port, tag);
        }
    }
    post_leg_response(port, r.status, r.reason, r.cseq, r.cseq_method,
                      sdp_audio_media_value(p.remote_sdp), contact, has_body, str(), r.text);
}

// What a dialog needs of a registration: no registrar fields yet.
#include "sip/dialog/call_leg_internal.h"
bool registration_dialog_view(const str&, registration_view&) { return false; }
void update_srtp_rx_keys(int) {}

// The handlers of a running dialog, the plainest way: the INVITE that
// opened an incoming call is answered, CANCEL, BYE and PRACK end what they
// end, everything else gets 200 "Ok".
void handle_reinvite(int port, sip_message&)
{
    call_port& p = call_port_at(port);
    if (p.sip_state >= 200 && p.sip_state < 300 && !p.invite_sent)
        answer_call(port);
    else if (p.sip_state >= 300)
        send_invite_response(port, p.sip_state, p.sip_state_reason);
    p.invite_sent = 1;
}
void handle_cancel(int port, sip_message& msg)
{
    call_port& p = call_port_at(port);
    send_response(port, 200, str_from_cstr("Ok"), msg.cseq, msg.cseq_method, str(), str());
    if (p.answer_time != 0) {
        send_bye(port, name_addr_tag(p.remote_party));
    } else {
        send_invite_response(port, 487, str_from_cstr("Request Terminated"));
        p.sip_state = 487;
    }
    post_hangup(port, str_from_cstr("cancel"), make_vq_session_report(port));
}
void handle_bye(int port, sip_message& msg)
{
    send_response(port, 200, str_from_cstr("Ok"), msg.cseq, msg.cseq_method, str(), str());
    post_hangup(port, str_from_cstr("bye"), make_vq_session_report(port));
}
void handle_prack(int port, sip_message& msg)
{
    send_response(port, 200, str_from_cstr("Ok"), msg.cseq, msg.cseq_method, str(), str());
    str rack = get_header(msg, "RAck");
    str cseq = word_by_set(rack, 1, str_from_cstr(" "));
    str method = word_by_set(rack, 2, str_from_cstr(" "));
    stop_message_repetition(msg.call_id, to_unsigned(cseq), method);
}
static void answer_ok(int port, sip_message& msg)
{
    send_response(port, 200, str_from_cstr("Ok"), msg.cseq, msg.cseq_method, str(), str());
}
void handle_update(int port, sip_message& msg) { answer_ok(port, msg); }
void handle_info(int port, sip_message& msg) { answer_ok(port, msg); }
void handle_notify(int port, sip_message& msg) { answer_ok(port, msg); }
void handle_options(int port, sip_message& msg) { answer_ok(port, msg); }
void handle_refer(int port, sip_message& msg)
{
    send_response(port, 501, str_from_cstr("Not Implemented"), msg.cseq, msg.cseq_method, str(),
                  str());
}
void rewrite_passthrough_sdp(int, sdp_session& sdp)
{
    sdp.origin_address = str_from_cstr("{x-pre-adrs}");
    sdp.connection_address = str_from_cstr("{x-pre-adrs}");
    for (sdp_media& m : sdp.media)
        m.port = equals_cstr(m.media_type, "audio") ? str_from_cstr("{x-pre-lport}")
                                                    : str_from_cstr("0");
}
str make_vq_session_report(int) { return str(); }
void record_disconnect_delay(int) {}
// The port taken for a new incoming call is prepared as the media engine
// prepares every new port (its lines are the dangling-connection ones).
void cleanup_dangling_connections(int port, const str& call_id) { prepare_call_port(port, call_id); }

// --- the REFER requests that the command handlers hand to the call leg
// (media/srv/srv_services.h), not built yet: each is only noted ---
#include "media/srv/srv_services.h"

namespace {
str seam_port_text(int port, const str& text)
{
    str s;
    str_format2(s, "%d %s", format_arg_int(port), format_arg_string(text));
    return s;
}
} // namespace

void send_refer_notify(int port, const str& body)
{
    note_seam_call("send_refer_notify", seam_port_text(port, body));
}
void send_refer_response(int port, int code, uint32_t cseq, const str& reason)
{
    str s;
    str_format4(s, "%d %d %u %s", format_arg_int(port), format_arg_int(code),
                format_arg_unsigned(cseq), format_arg_string(reason));
    note_seam_call("send_refer_response", s);
}

// --- what the media receive path asks of the call leg and the detectors ---
// The detectors hear nothing until they are built.
void detect_inband_tones(int, const str&) {}
int dtmf_detected_digit(int) { return -1; }
bool detect_constant_tone(int, const str&) { return false; }
