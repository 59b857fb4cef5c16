// Hang-up of a leg from the server side, with its forced clean-up.
//
// Several causes can end one leg at once (a command, the media time-out,
// the maximum duration, a transaction time-out), so send_hangup escalates
// instead of repeating itself:
//   LIVE --send_hangup--> HUNG UP (BYE, final answer or CANCEL; 8 s media timer)
//   HUNG UP --send_hangup--> FORCED ("forced_cleanup"; 30 s timer, whose
//                            rtp_hangup reports "timeout" and erases the port)
//   FORCED --send_hangup--> only a log line
// A reused port starts LIVE again (hangup_sent cleared when it is prepared).
#include "sip/dialog/call_leg_running.h"

#include "core/format.h"
#include "media/rtp/rtcp.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_services.h"
#include "media/rtp/media_seams.h"
#include "media/srv/srv_messages.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "sip/dialog/call_leg_running_internal.h"


namespace {

bool in_range(int port) { return port >= 0 && port < CALL_PORT_COUNT; }

void log_port(const call_port& p, int level, const char* format)
{
    str line;
    str_format1(line, format, format_arg_int(p.port_index));
    leg_log(p, LOG_MEDIA, level, line);
}

void log_port_text(const call_port& p, int level, const char* format, const str& text)
{
    if (!log_enabled(LOG_MEDIA, level) &&
        !(p.log_domain > 0 && log_enabled_domain(LOG_MEDIA, level, p.log_domain)))
        return;
    str line;
    str_format2(line, format, format_arg_int(p.port_index), format_arg_string(text));
    leg_log(p, LOG_MEDIA, level, line);
}

} // namespace

void send_hangup(int port, const str& reason)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    if (p.dialog.hangup_sent) {
        if (!equals_cstr(p.headers.hangup_reason, "forced_cleanup")) {
            callback(p.timing.rtp_timer, srv_timer_queue, seconds_to_ns(30),
                     callback_argument_int(rtp_hangup, port));
            p.headers.hangup_reason = str_from_cstr("forced_cleanup");
            log_port(p, 5, "Port %d: 30 seconds callback set for force cleanup");
        } else {
            log_port_text(p, 5, "Port %d: Port was already in state %s", p.headers.hangup_reason);
        }
        return;
    }
    p.dialog.hangup_sent = 1;
    log_port_text(p, 8, "Port %d: Send hangup with reason %s", reason);
    p.headers.hangup_reason = reason;
    p.rtcp.vq_end_text = str_from_cstr("OR");
    if (p.timing.answer_time != 0)
        send_bye(port, name_addr_tag(p.headers.remote_party));
    else if (p.dialog.inbound_invite && p.dialog.sip_state >= 300)
        send_invite_response(port, p.dialog.sip_state, p.headers.sip_state_reason);
    else if (p.dialog.inbound_invite)
        // No final answer was set (the leg still rings): a provisional code
        // would leave the caller's INVITE open for good.
        send_invite_response(port, 480, str_from_cstr("Temporarily Unavailable"));
    else if (p.dialog.invite_pending)
        send_cancel(port);
    else
        log_port(p, 1, "Port %d: Could not cancel the call");
    // The dialog action may have ended the port already (a locally made
    // final answer goes through the response dispatch).
    if (p.port_index != port)
        return;
    send_rtcp_bye(port, str_from_cstr("Disconnect Call"));
    p.rtp_tx.sending = 0;
    sdp_set_audio_media_value(p.sdp.local_sdp, str_from_cstr("sendrecv"));
    p.rtcp.vq_report_pending = 0;
    set_rtp_timeout(port, 8);
}

void drop_port_after_timeout(int port)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    p.headers.hangup_reason = str_from_cstr("timeout");
    p.rtcp.vq_end_text = str_from_cstr("OR");
    str report = make_vq_session_report(port);
    post_hangup(port, p.headers.hangup_reason, report);
    erase_call_port(port);
}

str get_hangup_reason(int port)
{
    if (!in_range(port))
        return str();
    return call_port_at(port).headers.hangup_reason;
}

void note_disconnect_delay(int port)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    if (p.rtcp.vq_request_time != 0)
        p.rtcp.vq_request_delay = static_cast<int32_t>(ns_diff_ms(srv_timer_queue.clock(), p.rtcp.vq_request_time));
}

// The response dispatch's name for the same measurement.
void record_disconnect_delay(int port) { note_disconnect_delay(port); }

void clear_vq_report_values(int port)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    p.rtcp.vq_setup_time = 0;
    p.rtcp.vq_setup_delay = -1;
    p.rtcp.vq_request_time = 0;
    p.rtcp.vq_request_delay = -1;
    p.rtcp.vq_delay_3 = -1;
    p.rtcp.vq_setup_text = str();
    p.rtcp.vq_end_text = str();
}
