// Responses to the leg's own requests: closing the request they answer, the
// media audit of a silent call, and the INVITE's answers (PRACK, ACK, the
// SRTP key check, redirection, and the report to the control side).
#include "sip/dialog/call_leg_running.h"

#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_services.h"
#include "media/srv/srv_messages.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "sip/dialog/call_leg_running_internal.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_quoting.h"
#include "sip/transport/receive.h"
#include "sip/transport/retransmit.h"
#include "sip/transport/transport_services.h"
#include "sip/trunks/srv_trunk.h"

namespace {

bool in_range(int port) { return port >= 0 && port < CALL_PORT_COUNT; }

void log_port(const call_port& p, int category, int level, const char* format)
{
    // The text is built only if the level is enabled in general or for the port's own domain; a
    // log_domain of 0 has no domain check. The format's one %d is the port index.
    if (!log_enabled(category, level) &&
        !(p.log_domain > 0 && log_enabled_domain(category, level, p.log_domain)))
        return;
    str line;
    str_format1(line, format, format_arg_int(p.port_index));
    leg_log(p, category, level, line);
}

// An empty method marks a free request slot, which is why assigning sip_message() is enough to
// release one.
bool sip_message_is_free(const sip_message& m) { return string_is_empty(m.method); }

// RFC 3262 7.1: the PRACK's RAck names the response number, then the CSeq.
bool requires_100rel(const sip_message& m)
{
    static const str blanks = str_from_cstr(" \t\r\n");
    // A header can list several options: "timer, 100rel" splits into "timer" and " 100rel", and
    // the trim removes the blank that would spoil the comparison.
    for (const str& value : get_headers(m, str_from_cstr("Require"), str(), false, ','))
        for (const str& item : split(value, ','))
            if (equals_cstr(trim(item, blanks), "100rel"))
                return true;
    return false;
}

bool is(const str& method, const str& name) { return equals(method, name); }

// The media audit answered: a dead dialog ends the call.
bool audit_failed(const sip_message& r)
{
    // 404, 408 and everything from 480 up fail, so a 403 or 479 still proves a live peer. A
    // response made on this side fails at any status, since no peer sent it.
    return r.status == 404 || r.status == 408 || r.status > 479 || r.locally_made;
}

void end_silent_call(int port)
{
    call_port& p = call_port_at(port);
    // Set ahead of send_hangup, so the reason is in place when the hangup runs; the mail likewise
    // takes its packet counts first.
    p.headers.hdr_reason = str_from_cstr("Preemption;cause=3;text=\"Media Timeout\"");
    log_port(p, LOG_MEDIA, 5, "Port %d: RTP timeout");
    str body;
    str_format5(body,
                "The call between %s and %s has been disconnected because of media timeout (%d seconds), "
                "%d/%d packets have been received/sent\r\n",
                format_arg_string(print_uri(name_addr_uri_const(p.headers.local_party))),
                format_arg_string(print_uri(name_addr_uri_const(p.headers.remote_party))),
                format_arg_int(p.timing.rtp_timeout), format_arg_unsigned(p.rtp_rx.rx_packets),
                format_arg_unsigned(p.rtp_tx.tx_packets));
    post_admin_email(p.log_domain, str_from_cstr(setting_names[SETTING_EMAIL_RTP_TIMEOUT]),
                     str_from_cstr("RTP timeout"), body, str());
    send_hangup(port, str_from_cstr("oneway"));
}

// A CANCEL that timed out leaves its INVITE without an answer: the
// dispatch gets a 408 for the INVITE as if the peer had sent it.
void finish_invite_after_cancel_timeout(int port, const sip_message& cancel_response)
{
    call_port& p = call_port_at(port);
    sip_message timeout;
    make_response(timeout, 408, str_from_cstr("Request Timeout"), p.dialog.invite);
    // handle_invite_response sends no ACK for a failure with this mark, as no peer is waiting for
    // one.
    timeout.locally_made = true;
    timeout.port_number = port;
    // A CANCEL carries its INVITE's top Via (RFC 3261 9.1), so the CANCEL's
    // answer stands in when the kept INVITE has none.
    if (timeout.via.empty())
        timeout.via = cancel_response.via;
    travel_backward(timeout);
}

// Once the leg's INVITE has its final answer.
void send_held_reinvite(int port)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    // Needs a held request and a free INVITE slot; a provisional answer leaves the slot taken, so
    // the re-INVITE goes on waiting.
    if (sip_message_is_free(p.dialog.held_reinvite) || !sip_message_is_free(p.dialog.invite))
        return;
    sip_message held;
    // The swap empties the slot before sending, so the request goes out once and send_request
    // finds the slot free.
    std::swap(held, p.dialog.held_reinvite);
    send_request(port, held);
}

} // namespace

void clear_last_request(int port)
{
    if (!in_range(port))
        return;
    call_port_at(port).dialog.pending_request = sip_message();
}

void ring_timeout(int port)
{
    if (!in_range(port))
        return;
    send_hangup(port, str_from_cstr("timeout"));
}

// The order is fixed: the answered request is closed and the SDP taken in before
// handle_invite_response, which reads the remote SDP and the SRTP key and may start a new INVITE.
// A followed redirect changes r in place.
void handle_leg_response(int port, sip_message& r)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    log_sip_rx(r, p.log_domain, port);

    if (r.status >= 180 && r.status <= 299) {
        // "NR" serves as a one-time latch: the first 180 to 299 stores the delay and sets "RG".
        // With a start at 0 ms and a 180 at 2500 ms, the delay stays 2500 when the 200 arrives
        // later.
        if (equals_cstr(p.rtcp.vq_setup_text, "NR")) {
            p.rtcp.vq_setup_delay = static_cast<int32_t>(ns_diff_ms(srv_timer_queue.clock(), p.rtcp.vq_setup_time));
            p.rtcp.vq_setup_text = str_from_cstr("RG");
            if (!string_is_empty(p.route.trunk) && !equals_cstr(p.route.trunk, "0")) {
                p.rtcp.vq_delay_3 = static_cast<int32_t>(get_service_access_fail_count(p.route.trunk));
                reset_service_access_fail_count(p.route.trunk);
            }
        }
        p.dialog.failed_requests = 0;
    }

    if (p.dialog.session_audit_pending) {
        if (audit_failed(r)) {
            // Ended once: the BYE's own failure must not end it again.
            p.dialog.session_audit_pending = 0;
            end_silent_call(port);
            return;
        }
        p.dialog.session_audit_pending = 0;
        // The answer counts as a sign of life, so the time moves to now although no packet came
        // in.
        p.rtp_rx.last_rtp_time = srv_timer_queue.clock();
        log_port(p, LOG_SIP, 8, "Port %d: Received response for audit");
    }

    if (r.status > 199) {
        // The method picks the slot: a 200 to a BYE closes pending_request and leaves an open
        // INVITE untouched. Repetition is stopped before the slot is emptied, as that call needs
        // the stored method.
        if (!sip_message_is_free(p.dialog.pending_request) && equals(r.cseq_method, p.dialog.pending_request.method)) {
            log_port(p, LOG_SIP, 7, "Port %d: Clear last request");
            stop_message_repetition(r.call_id, r.cseq, p.dialog.pending_request.method);
            clear_last_request(port);
            if (r.status > 399 && r.locally_made && is(r.cseq_method, sip_method_cancel) &&
                !sip_message_is_free(p.dialog.invite)) {
                // The 408 made for the INVITE can end the leg and free the port, so nothing may
                // use p after this call.
                finish_invite_after_cancel_timeout(port, r);
                return;
            }
        } else if (!sip_message_is_free(p.dialog.invite) && equals(r.cseq_method, p.dialog.invite.method)) {
            log_port(p, LOG_SIP, 7, "Port %d: Clear last INVITE");
            stop_message_repetition(r.call_id, r.cseq, p.dialog.invite.method);
            p.dialog.invite = sip_message();
        } else if (!r.locally_made) {
            log_port(p, LOG_SIP, 8, "Port %d: Response does not correspond to open request");
        }
    }

    process_message_sdp(port, r);
    learn_peer_capabilities(port, r);

    str info = get_header(r, "Authentication-Info");
    if (!string_is_empty(info)) {
        str nonce = find_parameter_value(info, "nextnonce", ',');
        if (!string_is_empty(nonce))
            p.auth.auth_nonce = nonce;
    }

    // Answers to other methods empty pending_request even when provisional; INVITE answers leave
    // it, so a BYE under way stays open.
    if (is(r.cseq_method, sip_method_invite))
        handle_invite_response(port, r);
    else
        clear_last_request(port);
    // Comes last, so the ACK sent for the final answer leaves before the held re-INVITE.
    send_held_reinvite(port);
}

void handle_invite_response(int port, sip_message& r)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    // Done before any PRACK or ACK, so the route learned from this answer is there when they are
    // sent.
    learn_route_set(port, r);

    str early;
    if (r.status >= 180 && r.status <= 199) {
        p.route.cid_change_allowed = 1;
        early = get_header(r, "P-Early-Media");
    }
    str to_tag = name_addr_tag(r.to);
    // Only provisional responses are acknowledged by PRACK (RFC 3262 3).
    if (r.status > 100 && r.status < 200 && requires_100rel(r)) {
        str rack;
        str_format3(rack, "%s %u %s", format_arg_string(trim(get_header(r, "RSeq"), str_from_cstr(" \t"))),
                    format_arg_unsigned(r.cseq), format_arg_string(r.cseq_method));
        send_prack(port, to_tag, rack);
    }

    bool consumed = false;
    if (r.status >= 200 && r.status <= 299) {
        clear(p.dialog.invite_timer);
        // The 2xx crossed the hangup. It still needs its ACK, and the BYE then ends the dialog it
        // opened; answer_time is not set.
        if (p.dialog.hangup_sent) {
            log_port(p, LOG_MEDIA, 7, "Port %d: Call disconnected, sending BYE");
            send_ack(port, to_tag, r.cseq);
            send_bye(port, to_tag);
        } else {
            p.timing.answer_time = srv_timer_queue.clock();
            name_addr_set_tag(p.headers.remote_party, to_tag);
            send_ack(port, to_tag, r.cseq);
            // The peer gets only the BYE; the 415 goes to the control side. The 2xx is still
            // reported at the end, so two reports leave, 415 first.
            if (p.srtp.srtp_request && string_is_empty(p.srtp.srtp_rx_key)) {
                send_bye(port, to_tag);
                log_port(p, LOG_MEDIA, 5,
                         "Port %d: Did not receive a SRTP key, sending 415 Unsupported Media Type");
                post_leg_response(port, 415, str_from_cstr("Unsupported Media Type"), r.cseq, r.cseq_method,
                                  str(), str(), false, str(), r.text);
            }
            log_port(p, LOG_MEDIA, 7, "Port %d: Determine pass-through mode after receiving response");
            determine_pt_mode(port);
            // A copy, so the loop holds even if determine_pt_mode changes connected_ports.
            std::vector<int32_t> peers(p.links.connected_ports.begin(), p.links.connected_ports.end());
            for (int peer : peers)
                if (in_range(peer))
                    determine_pt_mode(peer);
        }
        p.dialog.invite_pending = 0;
    } else if (r.status >= 300) {
        if (!r.locally_made)
            send_ack_non2xx(port, to_tag);
        p.dialog.invite_pending = 0;
        // Followed only for 300 to 399 with exactly one Contact; with two, or with a 404, the
        // answer is reported like any other failure.
        if (p.route.allow_redirect && r.contact.size() == 1 && r.status <= 399) {
            leg_log(p, LOG_SIP, 5, str_from_cstr("Redirecting call"));
            r.status = 299;
            consumed = true;
            p.dialog.invite_pending = 1;
            p.dialog.invite_sent = 0;
            // The new target starts a new dialog, so the old tag must go. The route under the
            // empty key and the cleared next_hop then send the INVITE to the Contact instead of
            // the earlier hop.
            name_addr_set_tag(p.headers.remote_party, str());
            name_addr target;
            name_addr_from_uri(target, name_addr_uri_const(r.contact.front()));
            p.route.route_set[str()] = std::vector<name_addr>{target};
            log_route_set(port, str());
            p.route.next_hop = str();
            send_invite(port);
        }
    }

    if (consumed)
        return;
    str contact = r.contact.size() == 1 ? print_name_addr(r.contact.front()) : str();
    bool has_sdp = !r.body_parts.empty() && !r.body_parts.front().sdp.empty();
    post_leg_response(port, r.status, r.reason, r.cseq, r.cseq_method, sdp_audio_media_value(p.sdp.remote_sdp),
                      contact, has_sdp, early, r.text);
}
