// Commands on one call port's media or connection, and a domain's SIP log
// filter: listeners (68), the playback state of one leg copied onto
// another (36), a dialog moved onto another control-side connection (84),
// the DTLS datagrams and keys of a WebRTC call (26), the filter (77), a
// call's packet capture (72) and the pages of an outgoing fax (85).
#include "core/format.h"
#include "media/audio/audio_records.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_audio.h"
#include "media/port/port_services.h"
#include "media/rtp/rtp_send.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_fields.h"
#include "media/srv/srv_services.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "runtime/udp_socket.h"
#include "sip/transport/receive.h"

void soap_set_listener(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_set_listener", 0);
    command_fields f(value);
    int port = lookup_index(f.get(19));
    if (port < 0)
        return;
    for (const str& n : f.text_set(2))
        add_listener_port(port, to_int(n));
    for (const str& n : f.text_set(139))
        remove_listener_port(port, to_int(n));
}

void copy_play_state(int destination, int source)
{
    if (srv_port_log_enabled(LOG_MEDIA, 9, destination)) {
        str line;
        str_format2(line, "Port %d: Copy state from %d", format_arg_int(destination),
                    format_arg_int(source));
        srv_port_log(LOG_MEDIA, 9, destination, line);
    }
    call_port& d = call_port_at(destination);
    const call_port& s = call_port_at(source);
    if (destination != source) {
        d.play_spec = s.play_spec;
        d.play_queue = s.play_queue;
        d.audio_source = s.audio_source;
        d.play_loop = s.play_loop;
        d.report_play_end = s.report_play_end;
        d.play_open_failed = s.play_open_failed;
        d.report_dtmf = s.report_dtmf;
        d.moh_item = s.moh_item;
        d.moh_gain = s.moh_gain;
        d.moh_gain_step = s.moh_gain_step;
        d.moh_gain_target = s.moh_gain_target;
        d.moh_file = s.moh_file;
    }
    for (int other : d.connected_ports)
        if (other >= 0 && other < CALL_PORT_COUNT)
            release_stream_slot(call_port_at(other), destination, 0);
    d.connected_ports.clear();
    set_port_conference(destination, s.conference_id);
    if (destination != source)
        timeout_assign(d.invite_timer, s.invite_timer);
    determine_pt_mode(destination);
}

void soap_move_ivr(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_move_ivr", 0);
    command_fields f(value);
    int source = plain_port_number(f.get(57));
    int destination = plain_port_number(f.get(144));
    if (source >= 0 && destination >= 0)
        copy_play_state(destination, source);
}

void soap_update_socket(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_update_socket", 0);
    command_fields f(value);
    int port = plain_port_number(f.get(19));
    if (port >= 0)
        call_port_at(port).connection_tag = f.get(132);
}

namespace {

// The RTP socket of the family of the port's current destination: the
// IPv6 socket for a 16-byte destination (a WebRTC peer on IPv6 finishes
// its handshake only over that socket), the IPv4 socket otherwise.
udp_socket& dtls_socket(call_port& p)
{
    const socket_address& to = p.rtp_destination;
    if (to.port != 0)
        return string_length(to.address) == 16 ? p.rtp_socket_v6 : p.rtp_socket_v4;
    if (p.rtp_socket_v4.destination.port == 0 && p.rtp_socket_v6.destination.port != 0)
        return p.rtp_socket_v6;
    return p.rtp_socket_v4;
}

void send_dtls_datagram(int port, const str& datagram)
{
    call_port& p = call_port_at(port);
    udp_socket& s = dtls_socket(p);
    if (s.destination.port == 0 && p.rtp_destination.port != 0)
        udp_set_destination(s, p.rtp_destination);
    if (s.fd < 0 || s.destination.port == 0)
        return;
    udp_send(s, datagram);
    pcap_add_sent_rtp(port, udp_local_address(s), s.destination, datagram);
}

} // namespace

void soap_wrtc_dtls_output(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_wrtc_dtls_output", 0);
    command_fields f(value);
    int port = lookup_index(f.get(19));
    if (port < 0)
        return;
    str action = f.get(74);
    if (equals_cstr(action, "send")) {
        send_dtls_datagram(port, f.get(73));
    } else if (equals_cstr(action, "keys")) {
        str role = f.get(33);
        if (srv_port_log_enabled(LOG_MEDIA, 7, port)) {
            str line;
            str_format2(line, "Port %d: Set DTLS SRTP key for %s", format_arg_int(port),
                        format_arg_string(role));
            srv_port_log(LOG_MEDIA, 7, port, line);
        }
        set_srtp_keys(port, f.get(73), f.get(104), f.get(78), role);
    } else if (equals_cstr(action, "reset")) {
        if (srv_port_log_enabled(LOG_MEDIA, 7, port)) {
            str line;
            str_format1(line, "Port %d: Reset SRTP key", format_arg_int(port));
            srv_port_log(LOG_MEDIA, 7, port, line);
        }
        call_port_at(port).dtls_start_posted = 1;
    }
}

void soap_sip_filter(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_sip_filter", 0);
    command_fields f(value);
    int domain = to_int(f.get(43));
    str text = f.get(159);
    if (string_is_empty(text))
        srv_remove_domain_sip_log_filter(domain);
    else
        srv_set_domain_sip_log_filter(domain, text);
}

void soap_set_pcap(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_set_pcap", 0);
    command_fields f(value);
    int port = lookup_index(f.get(19));
    if (port >= 0)
        start_pcap(port, to_int(f.get(96)), f.get(111));
}

void soap_add_fax_page(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_add_fax_page", 0);
    command_fields f(value);
    int port = plain_port_number(f.get(19));
    if (port >= 0)
        fax_add_page(port, f.get(15), to_int(f.get(117)));
}
