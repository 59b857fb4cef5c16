// Requests a peer sends in a dialog the control side has taken over:
// re-INVITE (hold, resume, pass-through renewal), CANCEL, BYE with the
// no-media notice, PRACK, UPDATE, INFO, NOTIFY and OPTIONS; and the rewrite
// of a pass-through SDP into placeholders.
#include "sip/dialog/call_leg_running.h"

#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "media/codec/codec_preferences.h"
#include "media/codec/payload_type_map.h"
#include "media/rtp/rtcp.h"
#include "media/port/dtmf_relay.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_sdp.h"
#include "media/port/port_services.h"
#include "media/rtp/media_seams.h"
#include "media/srv/srv_messages.h"
#include "media/srv/srv_settings.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "sip/dialog/call_leg_running_internal.h"
#include "sip/dialog/sip_common.h"
#include "sip/message/sip_message.h"
#include "sip/transport/retransmit.h"
#include "sip/transport/send_packet.h"

void bump_sdp_version(call_port& p)
{
    p.sdp.local_sdp.session_version = str_from_long(to_long(p.sdp.local_sdp.session_version) + 1);
}

namespace {

bool in_range(int port) { return port >= 0 && port < CALL_PORT_COUNT; }

// A time-out setting in seconds, never below 10.
int timeout_setting(int number)
{
    int seconds = to_int(srv_read_registry(number));
    return seconds < 10 ? 10 : seconds;
}

bool is_hold_direction(const str& d)
{
    return equals_cstr(d, "recvonly") || equals_cstr(d, "sendonly") || equals_cstr(d, "inactive");
}

void answer_ok(int port, const sip_message& request)
{
    send_response(port, 200, str_from_cstr("Ok"), request.cseq, request.method, str(), str());
}

// The block of one leg in the no-media notice.
str leg_block(call_port& p, const char* heading)
{
    str rx_codec = p.rtp_rx.rx_payload_type >= 0 ? codec_rtpmap_name(p.rtp_rx.rx_payload_type) : str();
    str block;
    str_format12(block,
                 "%s"
                 "Packets (Tx/Rx): %d %d\r\n"
                 "Codec (Tx/Rx): %s %s\r\n"
                 "Address: %s\r\n"
                 "SDP-State (Local/Remote): %s %s\r\n"
                 "Sequence-Number (Tx/Rx): %d %d\r\n"
                 "User-Agent: %s\r\n"
                 "Call-Quality:\r\n%s\r\n",
                 format_arg_cstr(heading), format_arg_unsigned(p.rtp_tx.tx_packets), format_arg_unsigned(p.rtp_rx.rx_packets),
                 format_arg_string(codec_rtpmap_name(p.codecs.codec)), format_arg_string(rx_codec),
                 format_arg_string(format_ip_address(p.route.sip_peer_address.address, false)),
                 format_arg_string(sdp_audio_media_value(p.sdp.local_sdp)),
                 format_arg_string(sdp_audio_media_value(p.sdp.remote_sdp)), format_arg_unsigned(p.rtp_tx.tx_seq),
                 format_arg_int(p.rtp_rx.rx_highest_seq), format_arg_string(p.headers.peer_user_agent),
                 format_arg_string(make_vq_session_report(p.port_index)));
    return block;
}

// One side of the call heard nothing for a while before this BYE: the user
// probably hung up because of it, and the administrator hears of it.
void report_no_media(call_port& p)
{
    if (!p.rtp_tx.sending || p.links.connected_ports.size() != 1)
        return;
    int peer_number = *p.links.connected_ports.begin();
    if (!in_range(peer_number))
        return;
    call_port& peer = call_port_at(peer_number);
    if (peer.rtp_rx.last_rtp_time == 0)
        return;
    int64_t gap = ns_diff_ms(srv_timer_queue.clock(), peer.rtp_rx.last_rtp_time);
    if (gap <= 5000 || gap > 299999)
        return;
    if (log_enabled(LOG_APP, 6) || p.log_domain > 0) {
        str line;
        str_format6(line,
                    "The call port %d local sdp mode %s, remote sdp mode %s, other port %d local sdp mode "
                    "%s, remote sdp mode %s",
                    format_arg_int(p.port_index), format_arg_string(sdp_audio_media_value(p.sdp.local_sdp)),
                    format_arg_string(sdp_audio_media_value(p.sdp.remote_sdp)), format_arg_int(peer_number),
                    format_arg_string(sdp_audio_media_value(peer.sdp.local_sdp)),
                    format_arg_string(sdp_audio_media_value(peer.sdp.remote_sdp)));
        leg_log(p, LOG_APP, 6, line);
    }
    str body;
    str_format4(body,
                "One side of the call between %s and %s did not receive media for %d.%d s. It seems the user "
                "disconnected the call because of that. The SIP messages are attached.\r\n\r\n",
                format_arg_string(print_uri(name_addr_uri_const(p.headers.local_party))),
                format_arg_string(print_uri(name_addr_uri_const(p.headers.remote_party))),
                format_arg_int(static_cast<int>(gap / 1000)), format_arg_int(static_cast<int>(gap % 1000 / 100)));
    append(body, leg_block(p, "The call leg that disconectecd the call:\r\n\r\n"));
    append(body, leg_block(peer, "The other call leg:\r\n\r\n"));
    post_admin_email(p.log_domain, str_from_cstr(setting_names[SETTING_EMAIL_BYE_NO_MEDIA]),
                     str_from_cstr("User disconnects call "), body, str());
}

} // namespace

str sdp_role(int port)
{
    if (!in_range(port))
        return str();
    int state = call_port_at(port).sdp.sdp_state;
    if (state == 4 || state == 5)
        return sdp_role_answer;
    if (state == 3)
        return sdp_role_offer;
    return str();
}

void handle_reinvite(int port, sip_message&)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    if (!fax_is_inactive(p.t38.fax) && is_answered_code(p.dialog.sip_state)) {
        // A fax call keeps its T.38 media: the answer repeats it (and is
        // not sent twice when the T.38 offer was answered already).
        send_invite_response_with_body(port, 200, str_from_cstr("Ok"), p.sdp.local_sdp);
        p.dialog.invite_sent = 1;
        return;
    }
    if (is_answered_code(p.dialog.sip_state)) {
        if (!p.dialog.invite_sent) {
            answer_call(port);
        } else if (p.sdp.passthrough_mode != 0) {
            // The other leg answers; only the time-out follows the hold.
            set_rtp_timeout(port, timeout_setting(SETTING_TIMEOUT_HOLD));
        } else {
            bool was_held = p.rtp_rx.held != 0;
            update_codecs(port);
            // A new master key after a hold, so the resumed stream never
            // reuses a key with a rolled-back counter (RFC 3711 9.2).
            if (was_held && !string_is_empty(p.srtp.srtp_tx_key)) {
                p.srtp.srtp_tx_key = random_bytes(30);
                write_sdp_crypto(port);
                bump_sdp_version(p);
                update_srtp_tx_keys(port);
            }
            sdp_session before = p.sdp.local_sdp;
            write_sdp_media(port);
            if (sdp_differs(before, p.sdp.local_sdp))
                bump_sdp_version(p);
            send_media_update(port);
            str direction = sdp_audio_media_value(p.sdp.remote_sdp);
            post_hold(port, direction);
            if (is_hold_direction(direction)) {
                p.rtp_rx.held = 1;
                p.rtp_rx.held_packet_count = 0;
                set_rtp_timeout(port, timeout_setting(SETTING_TIMEOUT_HOLD));
                determine_pt_mode(port);
            } else {
                if (was_held && !string_is_empty(p.srtp.srtp_tx_key)) {
                    p.rtp_tx.tx_ssrc = random_bytes(4);
                    p.rtp_tx.tx_seq = static_cast<uint32_t>(random_number() % 32768 + 16384);
                    update_srtp_tx_keys(port);
                }
                p.rtp_rx.held = 0;
                p.rtp_tx.tx_marker_done = 0;
                std::vector<int32_t> peers(p.links.connected_ports.begin(), p.links.connected_ports.end());
                for (int peer : peers)
                    if (in_range(peer) && call_port_at(peer).port_index == peer)
                        set_stream_slot(call_port_at(peer), port, 0);
                set_rtp_timeout(port, timeout_setting(SETTING_TIMEOUT_CONNECTED));
                determine_pt_mode(port);
            }
        }
    } else if (is_failed_code(p.dialog.sip_state)) {
        send_invite_response(port, p.dialog.sip_state, p.headers.sip_state_reason);
    }
    p.dialog.invite_sent = 1;
}

void handle_cancel(int port, sip_message& request)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    answer_ok(port, request);
    if (p.timing.answer_time != 0) {
        // Too late to cancel (RFC 3261 9.2): the call ends with a BYE.
        send_bye(port, name_addr_tag(p.headers.remote_party));
    } else {
        send_invite_response(port, 487, str_from_cstr("Request Terminated"));
        p.dialog.sip_state = 487;
    }
    post_hangup(port, str_from_cstr("cancel"), make_vq_session_report(port));
}

void handle_bye(int port, sip_message& request)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    sip_message ok;
    make_response(ok, 200, str_from_cstr("Ok"), request);
    set_response_contact(port, ok);
    str agent = user_agent_string();
    if (!string_is_empty(agent))
        add_header(ok, str_from_cstr("User-Agent"), agent);
    send_packet(ok);
    report_no_media(p);
    send_rtcp_bye(port, str_from_cstr("Call Disconnected"));
    p.rtcp.vq_end_text = str_from_cstr("AN");
    post_hangup(port, str_from_cstr("bye"), make_vq_session_report(port));
}

void handle_prack(int port, sip_message& request)
{
    if (!in_range(port))
        return;
    answer_ok(port, request);
    // RAck: response number, CSeq number, method (RFC 3262 7.2).
    std::vector<str> words;
    for (const str& w : split(get_header(request, "RAck"), ' '))
        if (!string_is_empty(w))
            words.push_back(w);
    if (words.size() < 3)
        return;
    stop_message_repetition(request.call_id, to_unsigned(words[1]), words[2]);
}

void handle_update(int port, sip_message& request)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    bool has_sdp = !request.body_parts.empty() && !request.body_parts.front().sdp.empty();
    if (has_sdp) {
        update_codecs(port);
        bump_sdp_version(p);
        write_sdp_media(port);
        p.sdp.sdp_state = 5;
        choose_codec(port);
    }
    const sip_message& answered = string_is_empty(p.dialog.pending_request_2.method) ? request : p.dialog.pending_request_2;
    sip_message ok;
    make_response(ok, 200, str_from_cstr("Ok"), answered);
    set_response_contact(port, ok);
    if (has_sdp) {
        body_part part;
        body_part_init(part, p.sdp.local_sdp);
        ok.body_parts.push_back(part);
    }
    send_packet(ok);
    p.dialog.pending_request_2 = sip_message();
}

int info_signal_digit(const str& value)
{
    if (is_decimal_number(value))
        return to_int(value);
    if (string_length(value) == 1) {
        int c = string_char_at(value, 0);
        if (c == '*')
            return 10;
        if (c == '#')
            return 11;
        if (c >= 'A' && c <= 'D')
            return 12 + c - 'A';
    }
    return 16;
}

// A key of an INFO body: reported like an RFC 4733 one, and passed on to
// the other legs in the form each takes.
static void take_info_key(int port, call_port& p, int digit)
{
    if (log_enabled(LOG_SIP, 8) || p.log_domain > 0) {
        str line;
        str_format1(line, "Received INFO DTMF %d", format_arg_int(digit));
        leg_log(p, LOG_SIP, 8, line);
    }
    if (p.tones.report_dtmf)
        handle_dtmf(port, digit);
    relay_info_key(port, digit);
}

void handle_info(int port, sip_message& request)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    static const str trim_set = str_from_cstr(" \t\r\n");
    for (const body_part& part : request.body_parts) {
        str type = content_type_base(part.content_type);
        str text = part.texts.empty() ? str() : part.texts.front();
        if (equals_nocase_cstr(type, "application/dtmf-relay") && !string_is_empty(text)) {
            for (const str& raw : split_lines_vector(text, str_from_cstr("\n"))) {
                int eq = find_char(raw, '=');
                if (eq < 0 || !equals_cstr(str_left(raw, eq), "Signal"))
                    continue;
                take_info_key(port, p, info_signal_digit(trim(substr_from(raw, eq + 1), trim_set)));
            }
        } else if (equals_nocase_cstr(type, "application/dtmf") && !string_is_empty(text)) {
            // The whole body is the key ("5", "*").
            take_info_key(port, p, info_signal_digit(trim(text, trim_set)));
        } else if (equals_nocase_cstr(type, "application/vnd.etsi.aoc+xml") && !string_is_empty(text)) {
            relay_aoc_info(port, text);
        } else {
            relay_info_body(port, text);
        }
    }
    str code = get_header(request, "X-ClientCode");
    if (!string_is_empty(code))
        post_client_matter_code(port, code);
    str record = get_header(request, "Record");
    if (!string_is_empty(record)) {
        post_recording_request(port, record);
        send_response(port, 200, str_from_cstr("Ok"), request.cseq, request.method, str_from_cstr("Record"),
                      record);
    } else {
        answer_ok(port, request);
    }
}

void handle_notify(int port, sip_message& request)
{
    if (in_range(port))
        answer_ok(port, request);
}

void handle_options(int port, sip_message& request)
{
    if (in_range(port))
        answer_ok(port, request);
}

void rewrite_passthrough_sdp(int port, sdp_session& sdp)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    sdp.origin_address = str_from_cstr("{x-pre-adrs}");
    sdp.connection_address = str_from_cstr("{x-pre-adrs}");
    for (size_t i = 0; i < sdp.media.size(); i++) {
        sdp_media& m = sdp.media[i];
        bool audio = equals_cstr(m.media_type, "audio");
        auto slot = p.sockets.extra_media_sockets.find(static_cast<int32_t>(i));
        bool has_slot = slot != p.sockets.extra_media_sockets.end();
        if (audio)
            m.port = str_from_cstr("{x-pre-lport}");
        else if (has_slot)
            m.port = str_from_int(udp_local_port(slot->second.rtp_socket));
        else
            m.port = str_from_cstr("0");
        for (str& line : m.attributes) {
            if (string_char_at(line, 0) == 'c') {
                line = str_from_cstr("c=IN {x-pre-ipv} {x-pre-adrs}");
            } else if (string_length(line) >= 7 && equals_cstr(str_left(line, 7), "a=rtcp:")) {
                if (audio) {
                    line = str_from_cstr("a=rtcp:{x-pre-cport}");
                } else {
                    // Without a slot the stream is refused (port 0) and so
                    // is its RTCP.
                    int rtcp = has_slot ? udp_local_port(slot->second.rtcp_socket) : 0;
                    str_format1(line, "a=rtcp:%d", format_arg_int(rtcp));
                }
            }
        }
    }
}
