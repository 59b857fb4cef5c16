// The end-of-call voice-quality session report of a leg (RFC 6035). It is
// handed to the control side with the hang-up, never sent as SIP from here.
#include "sip/dialog/call_leg_running.h"

#include "core/encoding.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/timezone.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/rtp/rtcp_xr.h"
#include "media/rtp/vq_metrics.h"
#include "runtime/clock.h"
#include "runtime/timer.h"
#include "sip/dialog/sip_common.h"

namespace {

// Each exported function checks this before calling call_port_at and gives back an empty string
// for a port outside 0 to CALL_PORT_COUNT - 1.
bool in_range(int port) { return port >= 0 && port < CALL_PORT_COUNT; }

// The space goes in only when something is already there, so callers can skip any item and still
// get no leading, trailing or doubled blanks.
void add_item(str& out, const str& item)
{
    if (!string_is_empty(out))
        append_char(out, ' ');
    append(out, item);
}

// Takes whole seconds, not milliseconds. The closing Z is literal text, true only because the time
// is broken down as GMT.
str utc_stamp(int64_t seconds)
{
    // The empty zone name is the table's GMT entry.
    local_time t = get_localtime3(seconds, str());
    str out;
    str_format6(out, "%04d-%02d-%02dT%02d:%02d:%02dZ", format_arg_int(t.year), format_arg_int(t.month),
                format_arg_int(t.day), format_arg_int(t.hours), format_arg_int(t.minutes),
                format_arg_int(t.seconds));
    return out;
}

// The format must hold exactly one %s and bring its own CRLF. An empty value still writes the
// line, with nothing after its label.
void add_line(str& out, const char* format, const str& value)
{
    str line;
    str_format1(line, format, format_arg_string(value));
    append(out, line);
}

bool socket_is_open(const udp_socket& s) { return s.fd >= 0; }

} // namespace

// Builds the set-up items for a leg whose inbound_invite is false; other legs get an empty string.
// A setup text of "x", a setup delay of 120 and a vq_delay_3 of -1 give "SVA=x SRD=120".
str vq_sip_metrics(int port)
{
    str out;
    if (!in_range(port))
        return out;
    const call_port& p = call_port_at(port);
    if (p.dialog.inbound_invite)
        return out;
    str item;
    if (!string_is_empty(p.rtcp.vq_setup_text)) {
        str_format1(item, "SVA=%s", format_arg_string(p.rtcp.vq_setup_text));
        add_item(out, item);
    }
    // A negative delay means no value; zero is a real measurement and is reported.
    if (p.rtcp.vq_setup_delay >= 0) {
        str_format1(item, "SRD=%d", format_arg_int(p.rtcp.vq_setup_delay));
        add_item(out, item);
    }
    if (p.rtcp.vq_delay_3 >= 0) {
        str_format1(item, "SFC=%d", format_arg_int(p.rtcp.vq_delay_3));
        add_item(out, item);
    }
    return out;
}

// SDC is written for every port in range, so the result is empty only for a bad port. Reason
// "nomedia" with a request delay of 40 and no end text gives "SDC=NM SDD=40".
str vq_sip_term(int port)
{
    str out;
    if (!in_range(port))
        return out;
    const call_port& p = call_port_at(port);
    // RFC 6035 has no word for these three ends; AM, NM and CO are ours.
    const char* code = "OK";
    if (equals_cstr(p.headers.hangup_reason, "oneway"))
        code = "AM";
    else if (equals_cstr(p.headers.hangup_reason, "nomedia"))
        code = "NM";
    else if (equals_cstr(p.headers.hangup_reason, "duration"))
        code = "CO";
    str item;
    str_format1(item, "SDC=%s", format_arg_cstr(code));
    add_item(out, item);
    if (p.rtcp.vq_request_delay >= 0) {
        str_format1(item, "SDD=%d", format_arg_int(p.rtcp.vq_request_delay));
        add_item(out, item);
    }
    if (!string_is_empty(p.rtcp.vq_end_text)) {
        str_format1(item, "SDR=%s", format_arg_string(p.rtcp.vq_end_text));
        add_item(out, item);
    }
    return out;
}

// Appends the lines in a fixed order, local metrics before remote, and drops a line or group whose
// source data is absent.
str make_vq_session_report(int port)
{
    str out;
    if (!in_range(port))
        return out;
    call_port& p = call_port_at(port);
    str line;
    append_cstr(out, "VQSessionReport: CallTerm\r\nLocalMetrics:\r\n");
    // Zero marks a call with no answer time, which gets no Timestamps line.
    if (p.timing.answer_time != 0) {
        int64_t stop = static_cast<int64_t>(time_now() / 1000);
        // answer_time is read against the timer queue's clock, not the wall clock, so the start is
        // worked back from the stop: a call answered 90 seconds ago starts at stop - 90.
        int64_t start = stop - ns_diff_seconds(srv_timer_queue.clock(), p.timing.answer_time);
        str_format2(line, "Timestamps:START=%s STOP=%s\r\n", format_arg_string(utc_stamp(start)),
                    format_arg_string(utc_stamp(stop)));
        append(out, line);
    }
    add_line(out, "CallID:%s\r\n", p.call_id);
    add_line(out, "FromID:%s\r\n", print_name_addr(p.headers.remote_party));
    add_line(out, "ToID:%s\r\n", print_name_addr(p.headers.local_party));
    // -1 stands for no codec chosen, and a negative type leaves out the whole SessionDesc line.
    int pt = p.codecs.codec >= 0 ? codec_map_payload_type(p.codecs.pt_map, p.codecs.codec) : -1;
    if (pt >= 0) {
        str name = codec_rtpmap_name(p.codecs.codec);
        // Only the encoding name is wanted: "PCMU/8000" becomes "PCMU", and a name without a slash
        // stays whole.
        int slash = find_char(name, '/');
        if (slash >= 0)
            name = str_left(name, slash);
        // Integer division: 20 ms gives 50 packets a second, 30 ms gives 33. The test keeps a zero
        // ptime from dividing by zero.
        int pps = p.rtp_tx.ptime > 0 ? 1000 / p.rtp_tx.ptime : 0;
        str_format5(line, "SessionDesc:PT=%d PD=%s SR=8000 FD=%d FO=%d FPP=1 PPS=%d PLC=3\r\n",
                    format_arg_int(pt), format_arg_string(name), format_arg_int(p.rtp_tx.ptime),
                    format_arg_int(p.rtp_rx.last_payload_size), format_arg_int(pps));
        append(out, line);
    }
    if (!string_is_empty(p.sockets.rtp_peer.address)) {
        // Addresses are held as raw bytes, so a length of 16 means IPv6.
        bool v6 = string_length(p.sockets.rtp_peer.address) == 16;
        udp_socket& rtp = v6 ? p.sockets.rtp_socket_v6 : p.sockets.rtp_socket_v4;
        // A local address already recorded for the port wins; otherwise the socket of the peer's
        // family is asked which address it uses towards that peer.
        str local = string_is_empty(p.sockets.local_rtp_address.address)
                        ? udp_local_address_for(rtp, p.sockets.rtp_peer.address).address
                        : p.sockets.local_rtp_address.address;
        int local_port = socket_is_open(p.sockets.rtp_socket_v4) ? udp_local_port(p.sockets.rtp_socket_v4)
                                                         : udp_local_port(p.sockets.rtp_socket_v6);
        str_format3(line, "LocalAddr:IP=%s PORT=%d SSRC=0x%s\r\n",
                    format_arg_string(format_ip_address(local, true)), format_arg_int(local_port),
                    format_arg_string(hex_encode(p.rtp_tx.tx_ssrc, false)));
        append(out, line);
        str_format3(line, "RemoteAddr:IP=%s PORT=%d SSRC=0x%s\r\n",
                    format_arg_string(format_ip_address(p.sockets.rtp_peer.address, true)),
                    format_arg_int(p.sockets.rtp_peer.port), format_arg_string(hex_encode(p.rtp_rx.rx_ssrc, false)));
        append(out, line);
    }
    add_line(out, "x-UserAgent:%s\r\n", user_agent_string());
    // vq_sip_metrics returns nothing for inbound legs, so without this test they would carry a
    // bare label.
    if (!p.dialog.inbound_invite)
        add_line(out, "x-SIPmetrics:%s\r\n", vq_sip_metrics(port));
    add_line(out, "x-SIPterm:%s\r\n", vq_sip_term(port));
    append(out, vq_metrics_text(p.rtcp.tx_voip_metrics, rx_jitter_ms(p.rtcp.quality)));
    // Fetched before its heading is written, because an empty text must suppress the heading and
    // the peer's user agent as well.
    str remote = vq_metrics_text(p.rtcp.rx_voip_metrics, p.rtcp.rtcp_rx_word);
    if (!string_is_empty(remote)) {
        append_cstr(out, "RemoteMetrics:\r\n");
        append(out, remote);
        if (!string_is_empty(p.headers.peer_user_agent))
            add_line(out, "x-UserAgent:%s\r\n", p.headers.peer_user_agent);
    }
    return out;
}
