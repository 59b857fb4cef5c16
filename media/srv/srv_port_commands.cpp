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
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "sip/transport/receive.h"

// Adds run before removals, so a port named in both lists ends up removed. The leg is found by
// lookup_index, which accepts a Call-ID; the listeners are given as port numbers.
void soap_set_listener(const str& value)
{
    // Each handler here checks that the caller holds srv_run_mutex, because they change port state
    // without taking a lock of their own.
    mutex_must_own(srv_run_mutex, "soap_set_listener", 0);
    wire_fields f;
    wire_decode(wire_set_listener, value, f);
    int port = lookup_index(wire_text(f, SET_LISTENER_LEG));
    // The reference named no port. Leaving here keeps a negative index away from the port table.
    if (port < 0)
        return;
    // The texts become numbers here, so "7" and "07" name the same listener.
    for (const str& n : wire_text_set(f, SET_LISTENER_ADD))
        add_listener_port(port, to_int(n));
    for (const str& n : wire_text_set(f, SET_LISTENER_REMOVE))
        remove_listener_port(port, to_int(n));
}

// Both arguments must already be valid port numbers, as nothing here checks them. The playback
// fields are copied first, then the destination's connections are dropped and it joins the
// source's conference. With equal numbers the copying is skipped, but the connections are still
// dropped.
void copy_play_state(int destination, int source)
{
    if (srv_port_log_enabled(LOG_MEDIA, 9, destination)) {
        str line;
        str_format2(line, "Port %d: Copy state from %d", format_arg_int(destination),
                    format_arg_int(source));
        srv_port_log(LOG_MEDIA, 9, destination, line);
    }
    // These are references into the port table, so with equal numbers d and s are the same object.
    call_port& d = call_port_at(destination);
    const call_port& s = call_port_at(source);
    if (destination != source) {
        d.play.play_spec = s.play.play_spec;
        d.play.play_queue = s.play.play_queue;
        d.play.audio_source = s.play.audio_source;
        d.play.play_loop = s.play.play_loop;
        d.play.report_play_end = s.play.report_play_end;
        d.play.play_open_failed = s.play.play_open_failed;
        d.tones.report_dtmf = s.tones.report_dtmf;
        d.play.moh_item = s.play.moh_item;
        d.play.moh_gain = s.play.moh_gain;
        d.play.moh_gain_step = s.play.moh_gain_step;
        d.play.moh_gain_target = s.play.moh_gain_target;
        d.play.moh_file = s.play.moh_file;
    }
    // Each connected port holds a stream slot fed by the destination. Those slots must be freed
    // while the list still exists, because it is what names the ports; clearing it first would
    // leave them pointing at the destination. The range check keeps a stray number from indexing
    // outside the table.
    for (int other : d.links.connected_ports)
        if (other >= 0 && other < CALL_PORT_COUNT)
            release_stream_slot(call_port_at(other), destination, 0);
    d.links.connected_ports.clear();
    // Also runs for equal numbers, where it sets the port's own conference again.
    set_port_conference(destination, s.conf.conference_id);
    if (destination != source)
        timeout_assign(d.dialog.invite_timer, s.dialog.invite_timer);
    // Comes last, once the links, the conference and the timer have their new values.
    determine_pt_mode(destination);
}

// Both ends must be plain port numbers; a Call-ID is refused even when a call with that name
// exists.
void soap_move_ivr(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_move_ivr", 0);
    wire_fields f;
    wire_decode(wire_move_ivr, value, f);
    int source = plain_port_number(wire_text(f, MOVE_IVR_FROM));
    int destination = plain_port_number(wire_text(f, MOVE_IVR_TO));
    // Both are checked before anything is touched, so a command with one bad end changes neither
    // port and logs no copy line.
    if (source >= 0 && destination >= 0)
        copy_play_state(destination, source);
}

// The port needn't be in use, and an empty connection is stored as given, which clears the tag.
void soap_update_socket(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_update_socket", 0);
    wire_fields f;
    wire_decode(wire_update_socket, value, f);
    // plain_port_number gives a negative result for text that is no port number, so a Call-ID
    // can't end up as port 0.
    int port = plain_port_number(wire_text(f, UPDATE_SOCKET_PORT));
    if (port >= 0)
        call_port_at(port).route.connection_tag = wire_text(f, UPDATE_SOCKET_CONNECTION);
}

namespace {

// The RTP socket of the family of the port's current destination: the
// IPv6 socket for a 16-byte destination (a WebRTC peer on IPv6 finishes
// its handshake only over that socket), the IPv4 socket otherwise.
udp_socket& dtls_socket(call_port& p)
{
    // The port's destination decides when it is set, whatever the sockets themselves hold.
    const socket_address& to = p.sockets.rtp_destination;
    if (to.port != 0)
        return string_length(to.address) == 16 ? p.sockets.rtp_socket_v6 : p.sockets.rtp_socket_v4;
    // Without a port destination, the IPv6 socket is chosen only when it has a peer and the IPv4
    // one has none. When neither has one the IPv4 socket is returned, and send_dtls_datagram then
    // drops the datagram.
    if (p.sockets.rtp_socket_v4.destination.port == 0 && p.sockets.rtp_socket_v6.destination.port != 0)
        return p.sockets.rtp_socket_v6;
    return p.sockets.rtp_socket_v4;
}

// Sends on the socket dtls_socket picks and hands the same bytes to the port's capture.
void send_dtls_datagram(int port, const str& datagram)
{
    call_port& p = call_port_at(port);
    udp_socket& s = dtls_socket(p);
    // Fills in a missing destination from the port; one the socket already has is kept.
    if (s.destination.port == 0 && p.sockets.rtp_destination.port != 0)
        udp_set_destination(s, p.sockets.rtp_destination);
    // No open socket or no known peer: the datagram is dropped without a log line, and nothing
    // goes to the capture.
    if (s.fd < 0 || s.destination.port == 0)
        return;
    udp_send(s, datagram);
    pcap_add_sent_rtp(port, udp_local_address(s), s.destination, datagram);
}

} // namespace

// The action word is matched exactly, case included, so "Send" or an unknown word changes nothing.
void soap_wrtc_dtls_output(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_wrtc_dtls_output", 0);
    wire_fields f;
    wire_decode(wire_wrtc_dtls_output, value, f);
    int port = lookup_index(wire_text(f, WRTC_DTLS_LEG));
    if (port < 0)
        return;
    str action = wire_text(f, WRTC_DTLS_ACTION);
    if (equals_cstr(action, "send")) {
        send_dtls_datagram(port, wire_text(f, WRTC_DTLS_DATA));
    } else if (equals_cstr(action, "keys")) {
        str role = wire_text(f, WRTC_DTLS_ROLE);
        // The line is built only when this level is on for the port, which saves the formatting
        // otherwise.
        if (srv_port_log_enabled(LOG_MEDIA, 7, port)) {
            str line;
            str_format2(line, "Port %d: Set DTLS SRTP key for %s", format_arg_int(port),
                        format_arg_string(role));
            srv_port_log(LOG_MEDIA, 7, port, line);
        }
        set_srtp_keys(port, wire_text(f, WRTC_DTLS_DATA), wire_text(f, WRTC_DTLS_PROFILE), wire_text(f, WRTC_DTLS_MKI), role);
    } else if (equals_cstr(action, "reset")) {
        if (srv_port_log_enabled(LOG_MEDIA, 7, port)) {
            str line;
            str_format1(line, "Port %d: Reset SRTP key", format_arg_int(port));
            srv_port_log(LOG_MEDIA, 7, port, line);
        }
        call_port_at(port).sdp.dtls_start_posted = 1;
    }
}

// The filter belongs to a domain, so no port is looked up. Empty text removes the filter instead
// of storing an empty one.
void soap_sip_filter(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_sip_filter", 0);
    wire_fields f;
    wire_decode(wire_sip_filter, value, f);
    int domain = to_int(wire_text(f, SIP_FILTER_DOMAIN));
    str text = wire_text(f, SIP_FILTER_LEVELS);
    if (string_is_empty(text))
        srv_remove_domain_sip_log_filter(domain);
    else
        srv_set_domain_sip_log_filter(domain, text);
}

// The leg may be given by Call-ID. If it isn't found, no capture is started.
void soap_set_pcap(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_set_pcap", 0);
    wire_fields f;
    wire_decode(wire_set_pcap, value, f);
    int port = lookup_index(wire_text(f, SET_PCAP_LEG));
    if (port >= 0)
        start_pcap(port, to_int(wire_text(f, SET_PCAP_CALL)), wire_text(f, SET_PCAP_STEM));
}

// The port is taken by number alone, and it needn't have a call: a page for an idle port is still
// passed on. A page addressed by Call-ID is dropped.
void soap_add_fax_page(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_add_fax_page", 0);
    wire_fields f;
    wire_decode(wire_add_fax_page, value, f);
    int port = plain_port_number(wire_text(f, ADD_FAX_PAGE_PORT));
    if (port >= 0)
        fax_add_page(port, wire_text(f, ADD_FAX_PAGE_PAGE), to_int(wire_text(f, ADD_FAX_PAGE_COUNT)));
}
