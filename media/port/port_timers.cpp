// The time-outs of a call port and the hang-ups the media engine forces.
#include "media/port/port_timers.h"

#include "core/format.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "media/fax/fax_records.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_services.h"
#include "media/srv/srv_messages.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "sip/dialog/call_leg.h"
#include "sip/message/sip_message.h"

// Decides what happens to a call when its media timer or its duration timer expires, or when the
// media engine runs out of capacity. Callbacks receive a port number, and live_port turns it into
// a port or null, so a number whose port is free is ignored. rtp_hangup is the central path: it
// erases a port marked for clean-up, re-arms itself while media is recent, and otherwise hangs up
// or audits the dialog. The forced hang-ups put their Reason text into the port before they call
// send_hangup.
const char* const REASON_BUSY_TONE = "Preemption;cause=3;text=\"Busy Tone\"";
const char* const REASON_NO_MEDIA = "Preemption;cause=3;text=\"No Media\"";
const char* const REASON_MAX_DURATION = "Preemption;cause=3;text=\"Maximum Call Duration\"";
const char* const REASON_RESOURCE = "Preemption;cause=3;text=\"Resouce Exhaustion\"";
const char* const REASON_MEDIA_TIMEOUT = "Preemption;cause=3;text=\"Media Timeout\"";

namespace {

constexpr int CAT_MEDIA = 2;
constexpr int CAT_SIP = 1;

bool in_range(int n) { return n >= 0 && n < CALL_PORT_COUNT; }

// An allocated port still holding the call the timer was armed for.
call_port* live_port(int n)
{
    if (!in_range(n) || call_ports == nullptr)
        return nullptr;
    call_port& p = call_port_at(n);
    return p.port_index == n ? &p : nullptr;
}

// True if either log would take the line. Callers ask first so that they skip the formatting when
// nobody wants it; domain_log then tests each log separately.
bool log_wanted(int domain, int category, int level)
{
    return log_enabled(category, level) || (domain > 0 && log_enabled_domain(category, level, domain));
}

// The global log and the port's domain log when it has one.
void domain_log(int domain, int category, int level, const str& line)
{
    if (log_enabled(category, level))
        log_add_message_global(category, level, 0, line, empty_str);
    if (domain > 0 && log_enabled_domain(category, level, domain))
        log_add_message_domain(category, level, domain, line, empty_str);
}

bool port_log_wanted(const call_port& p, int category, int level)
{
    return log_wanted(p.log_domain, category, level);
}

void port_log(const call_port& p, int category, int level, const str& line)
{
    domain_log(p.log_domain, category, level, line);
}

// The number and the domain are passed apart: the line may follow the
// port's erasure.
void number_line(int n, int domain, int category, int level, const char* format)
{
    if (!log_wanted(domain, category, level))
        return;
    str line;
    str_format1(line, format, format_arg_int(n));
    domain_log(domain, category, level, line);
}

void port_line(const call_port& p, int n, int category, int level, const char* format)
{
    number_line(n, p.log_domain, category, level, format);
}

// A line about a number that names no port: global log only.
void missing_line(int n, const char* format)
{
    if (!log_enabled(CAT_MEDIA, 2))
        return;
    str line;
    str_format1(line, format, format_arg_int(n));
    log_add_message_global(CAT_MEDIA, 2, 0, line, empty_str);
}

// "Port %d: %s on %s" with abs_reason and the Call-ID (abs_reason is
// empty unless a maximum duration was armed, and is logged as it is).
void reason_line(const call_port& p)
{
    if (!port_log_wanted(p, CAT_MEDIA, 5))
        return;
    str line;
    str_format3(line, "Port %d: %s on %s", format_arg_int(p.port_index), format_arg_string(p.timing.abs_reason),
                format_arg_string(p.call_id));
    port_log(p, CAT_MEDIA, 5, line);
}

// The timer queue's own clock. remaining_ns subtracts this from the packet times stored in the
// port, so those must be on the same time base.
int64_t now_ns() { return srv_timer_queue.clock(); }

// The timer carries the port number, not a pointer, so rtp_hangup has to look the port up again
// when it runs.
void arm_rtp_timer(call_port& p, int64_t delay_ns)
{
    callback(p.timing.rtp_timer, srv_timer_queue, delay_ns, callback_argument_int(rtp_hangup, p.port_index));
}

// The remaining media time: from the last RTP packet, else from the last
// UDPTL packet of a fax.
int64_t remaining_ns(const call_port& p, int64_t now)
{
    // With a time-out of 30 s and the last RTP packet 12 s ago, 18 s remain. A last time of 0
    // means no such packet has come, and without either kind the result is 0, which counts as
    // expired.
    int64_t span = seconds_to_ns(p.timing.rtp_timeout);
    int64_t remaining = 0;
    if (p.rtp_rx.last_rtp_time != 0)
        remaining = p.rtp_rx.last_rtp_time + span - now;
    // UDPTL counts only once RTP has run out, so a call that switched from audio to fax stays
    // alive on its fax packets.
    if (remaining < 1 && p.t38.last_t38_time != 0)
        remaining = p.t38.last_t38_time + span - now;
    return remaining;
}

void hang_up_busy_tone(int n, call_port& p)
{
    p.headers.hdr_reason = str_from_cstr(REASON_BUSY_TONE);
    if (port_log_wanted(p, CAT_MEDIA, 5)) {
        str line;
        str_format3(line, "Port %d: Hangup tone detected on call from %s to %s", format_arg_int(n),
                    format_arg_string(sip_uri_user(name_addr_uri_const(p.headers.local_party))),
                    format_arg_string(sip_uri_user(name_addr_uri_const(p.headers.remote_party))));
        port_log(p, CAT_MEDIA, 5, line);
    }
    send_hangup(n, str_from_cstr("busy"));
    p.rtp_tx.sending = 0;
}

// The session version of an SDP origin is a decimal text; a text that is
// not one starts again at 1 rather than becoming garbage.
void bump_session_version(sdp_session& sdp)
{
    const str& v = sdp.session_version;
    uint64_t value = 0;
    bool digits = !string_is_empty(v);
    for (int i = 0; i < string_length(v) && digits; i++) {
        int c = string_char_at(v, i);
        // The limit is tested before multiplying. The largest value let through is UINT64_MAX / 10
        // - 1, and ten times that plus 9 still leaves room for the final + 1. Longer numbers count
        // as not decimal.
        if (c < '0' || c > '9' || value > UINT64_MAX / 10 - 1)
            digits = false;
        else
            value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    str text;
    // "41" becomes "42", while an empty text or "12a" becomes "1".
    str_format1(text, "%s", format_arg_u64(digits ? value + 1 : 1));
    sdp.session_version = text;
}

// The peer sent nothing although we did: ask the dialog whether it is
// still there with an empty INFO; its answer ends or keeps the call.
void start_session_audit(int n, call_port& p)
{
    // One audit at a time: an expiry while the answer is outstanding sends nothing and does not
    // arm the timer again.
    if (p.dialog.session_audit_pending)
        return;
    p.dialog.session_audit_pending = 1;
    port_line(p, n, CAT_SIP, 7, "Port %d: Performing session audit because of media timeout");
    bump_session_version(p.sdp.local_sdp);
    sip_message m;
    str info = str_from_cstr("INFO");
    make_request(m, info, p.headers.local_party, p.headers.remote_party, p.call_id, info);
    send_request(n, m);
    // The port is looked up again instead of using p, because it may no longer hold the call after
    // the send. If it is still there, a full time-out starts over.
    call_port* again = live_port(n);
    if (again != nullptr)
        arm_rtp_timer(*again, seconds_to_ns(again->timing.rtp_timeout));
}

// Neither side ever sent media: the call is dropped and, as for a media
// time-out, the administrator is told.
void drop_unconnected_call(int n, call_port& p)
{
    p.headers.hdr_reason = str_from_cstr(REASON_NO_MEDIA);
    port_line(p, n, CAT_MEDIA, 5, "Port %d: Unconnected call");
    str body;
    str_format3(body,
                "The call between %s and %s has been disconnected because media session was not established "
                "(source=%s).\r\n",
                format_arg_string(print_uri(name_addr_uri_const(p.headers.local_party))),
                format_arg_string(print_uri(name_addr_uri_const(p.headers.remote_party))),
                format_arg_string(format_ip_port(p.route.sip_peer_address)));
    // The mail is posted before the hang-up, while the port still holds the parties and the log
    // domain of the call.
    post_admin_email(p.log_domain, str_from_cstr(setting_names[SETTING_EMAIL_RTP_TIMEOUT]),
                     str_from_cstr("RTP timeout"), body, str());
    send_hangup(n, str_from_cstr("oneway"));
    p.rtp_tx.sending = 0;
}

} // namespace

void set_rtp_timeout(int port, int seconds)
{
    mutex_must_own(srv_run_mutex, "set_rtp_timeout", 1);
    call_port* p = live_port(port);
    if (p == nullptr || tone_detector_detected(p->tones.constant_tone_detector))
        return;
    // Kept because later steps need the span again: remaining_ns measures from the last packet
    // with it, and the audit re-arms with it.
    p->timing.rtp_timeout = seconds;
    arm_rtp_timer(*p, seconds_to_ns(seconds));
}

// The order of the tests matters: forced clean-up comes before any look at media, recent media
// ends the check early, and only an answered call that has really gone silent reaches the choice
// between fax, audit and drop.
void rtp_hangup(int n)
{
    call_port* found = live_port(n);
    if (found == nullptr) {
        // A free port within range is an ordinary late expiry and passes silently; only a number
        // that can never be a port is logged.
        if (!in_range(n))
            missing_line(n, "Port %d: Call for RTP timeout not found");
        return;
    }
    call_port& p = *found;
    if (equals_cstr(p.headers.hangup_reason, "forced_cleanup")) {
        // The hang-up is posted while the port still exists, and the log domain is copied out
        // because erasing the port takes it away before the last line is logged.
        post_hangup(n, str_from_cstr("timeout"), str());
        int domain = p.log_domain;
        erase_call_port(n);
        number_line(n, domain, CAT_MEDIA, 5, "Port %d: Port was erased forcefully");
        return;
    }
    int64_t remaining = remaining_ns(p, now_ns());
    // Expiry is only a check. If packets came in the meantime the timer is set to what is left,
    // not to the full span, so silence is noticed one time-out after the last packet.
    if (remaining >= 1) {
        arm_rtp_timer(p, remaining);
        port_line(p, n, CAT_MEDIA, 8, "Port %d: Media activity audit");
        return;
    }
    if (tone_detector_detected(p.tones.constant_tone_detector)) {
        hang_up_busy_tone(n, p);
        return;
    }
    // An unanswered call, or one with no report pending, is left alone and the timer is not armed
    // again.
    if (p.timing.answer_time == 0 || !p.rtcp.vq_report_pending)
        return;
    // Fax is tested before the packet count, so a silent fax call is hung up directly, without the
    // INFO audit and without the administrator mail.
    if (!fax_is_inactive(p.t38.fax)) {
        port_line(p, n, CAT_MEDIA, 4, "Port %d: Looks like a fax call. Need not generate the RTP hangup email for this...");
        send_hangup(n, str());
        p.rtp_tx.sending = 0;
    } else if (p.rtp_tx.tx_packets != 0) {
        // We have sent packets, so the media session did exist on our side and the peer is asked
        // first. With no packets sent the call is dropped at once.
        start_session_audit(n, p);
    } else {
        drop_unconnected_call(n, p);
    }
}

void set_abs_timeout(int port, int seconds, const str& reason)
{
    call_port* p = live_port(port);
    if (p == nullptr)
        return;
    // Stored before the timer is armed, since abs_hangup receives just the port number and logs
    // the reason from the port.
    p->timing.abs_reason = reason;
    callback(p->timing.abs_timer, srv_timer_queue, seconds_to_ns(seconds), callback_argument_int(abs_hangup, port));
}

void abs_hangup(int n)
{
    call_port* found = live_port(n);
    if (found == nullptr) {
        if (!in_range(n))
            missing_line(n, "Maximum call duration: Call %d not found");
        return;
    }
    call_port& p = *found;
    reason_line(p);
    // Replaces whatever Reason the port held; abs_reason, logged just above, is not changed.
    p.headers.hdr_reason = str_from_cstr(REASON_MAX_DURATION);
    p.dialog.sip_state = 580;
    send_hangup(n, str_from_cstr("duration"));
}

// Does not compare load with limit: the caller has already chosen this port, and the three figures
// serve the log line alone.
void resource_hangup(int n, int load_percent, int limit, int active_ports)
{
    call_port* found = live_port(n);
    if (found == nullptr) {
        if (!in_range(n))
            missing_line(n, "Resouce Exhaustion: Call %d not found");
        return;
    }
    call_port& p = *found;
    reason_line(p);
    p.headers.hdr_reason = str_from_cstr(REASON_RESOURCE);
    send_hangup(n, str_from_cstr("resource"));
    if (port_log_wanted(p, CAT_MEDIA, 1)) {
        str line;
        str_format4(line, "Port %d: Dropping call with media CPU usage %d, threshold %d, last_numcalls %d",
                    format_arg_int(n), format_arg_int(load_percent), format_arg_int(limit),
                    format_arg_int(active_ports));
        port_log(p, CAT_MEDIA, 1, line);
    }
    p.rtp_tx.sending = 0;
}

// Erases directly, with no hang-up sent or posted and no log line, unlike the forced clean-up in
// rtp_hangup. A port that is already free is left untouched.
void cleanup_hangup(int n)
{
    if (live_port(n) != nullptr)
        erase_call_port(n);
}
