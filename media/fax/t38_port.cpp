// A call port in fax mode: sockets, SDP and datagrams of T.38.
#include "media/fax/t38_port.h"

#include "core/format.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "media/fax/fax_bits.h"
#include "media/fax/t30.h"
#include "media/fax/udptl.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/rtp/media_seams.h"
#include "media/rtp/rtp_receive.h"
#include "media/srv/srv_fields.h"
#include "media/srv/srv_services.h"
#include "media/srv/srv_settings.h"
#include "runtime/log.h"
#include "runtime/startup_options.h"
#include "sip/dialog/call_leg.h"
#include "sip/message/name_addr.h"
#include "sip/message/sdp_session.h"
#include "sip/message/sip_uri.h"

namespace {

// Faxes started by a peer's offer since start-up; names their files.
int offered_faxes = 0;

bool valid_port(int port) { return port >= 0 && port < CALL_PORT_COUNT; }

// The format must hold exactly one %d, which gets the port. The level is asked first, so a line
// that nobody logs is not built.
void log_port(int port, int level, const char* format)
{
    if (!srv_port_log_enabled(LOG_MEDIA, level, port))
        return;
    str line;
    str_format1(line, format, format_arg_int(port));
    srv_port_log(LOG_MEDIA, level, port, line);
}

// The media type must match in exact case, the protocol in any case. The formats are not looked
// at.
bool is_t38_media(const sdp_media& m)
{
    return equals_cstr(m.media_type, "image") && equals_nocase_cstr(m.protocol, "udptl");
}

// The UDPTL address of a T.38 media: its port, at the session's
// connection address unless the media has its own "c=" line.
socket_address media_address(const sdp_session& sdp, const sdp_media& m)
{
    socket_address a;
    a.port = to_int(m.port);
    str host = sdp.connection_address;
    // The media's attributes are kept as whole lines, so its "c=" line is among them. Split at
    // spaces, "c=IN IP4 host" has the host as field 2, counted from 0. With several such lines the
    // last one counts.
    for (const str& line : m.attributes)
        if (string_char_at(line, 0) == 'c')
            host = field(line, 2, ' ');
    a.address = parse_ip_address(host);
    return a;
}

bool same_address(const socket_address& a, const socket_address& b)
{
    return a.port == b.port && equals(a.address, b.address);
}

// An fd below 0 marks a closed socket. The IPv4 socket's port is taken when it is open, otherwise
// the IPv6 one's, so the sockets must be open before an SDP is written.
int t38_local_port(call_port& p)
{
    return p.t38.t38_socket_v4.fd >= 0 ? udp_local_port(p.t38.t38_socket_v4) : udp_local_port(p.t38.t38_socket_v6);
}

// An address of 16 octets is IPv6 and selects that socket; any other length goes to the IPv4 one.
// The stored peer is what later SDPs and datagrams are compared with, so both are set together.
void set_t38_peer(call_port& p, const socket_address& peer)
{
    p.t38.t38_peer = peer;
    udp_set_destination(string_length(peer.address) == 16 ? p.t38.t38_socket_v6 : p.t38.t38_socket_v4, peer);
}

// The T.38 socket of each family on number; none left open when one fails.
bool open_t38_port(void* context, int number)
{
    // Called back by open_rtp_port with a candidate number; context is the call_port that
    // open_t38_sockets handed over.
    call_port& p = *static_cast<call_port*>(context);
    bool ok = true;
    if (ipv4_enabled)
        ok = udp_open_socket(p.t38.t38_socket_v4, number, media_bind_v4, false);
    // IPv6 is tried only after IPv4 has succeeded, because both families have to share the one
    // number announced in the SDP.
    if (ok && ipv6_enabled)
        ok = udp_open_socket(p.t38.t38_socket_v6, number, media_bind_v6, false);
    if (!ok) {
        udp_close(p.t38.t38_socket_v4);
        udp_close(p.t38.t38_socket_v6);
    }
    return ok;
}

// The T.38 sockets: the RTP ones taken over (RTCP stops), or new ones on a
// random media port.
bool open_t38_sockets(int port, call_port& p)
{
    // Any value other than exactly "true" takes over the RTP sockets, so the fax keeps the local
    // port the call already uses.
    if (!equals_cstr(srv_read_registry(SETTING_T38_NEWPORT), "true")) {
        udp_socket_take(p.t38.t38_socket_v4, p.sockets.rtp_socket_v4);
        udp_socket_take(p.t38.t38_socket_v6, p.sockets.rtp_socket_v6);
        p.t38.t38_source.port = udp_local_port(p.t38.t38_socket_v4);
        udp_close(p.sockets.rtcp_socket_v4);
        udp_close(p.sockets.rtcp_socket_v6);
        call_port_sockets_changed(port);
        return true;
    }
    int number = open_rtp_port(static_cast<int>(p.sockets.port_range_low), static_cast<int>(p.sockets.port_range_high),
                               open_t38_port, &p);
    // 0 means that no number in the port's range could be opened. New sockets get the call's TOS
    // here; those taken over above are not touched.
    if (number != 0) {
        if (p.t38.t38_socket_v4.fd >= 0)
            udp_set_tos(p.t38.t38_socket_v4, p.sockets.tos);
        if (p.t38.t38_socket_v6.fd >= 0)
            udp_set_tos(p.t38.t38_socket_v6, p.sockets.tos);
        p.t38.t38_source.port = number;
        call_port_sockets_changed(port);
        return true;
    }
    log_port(port, 1, "Port %d: Could not allocate T38 port!");
    return false;
}

// offer: whether the port sends its own re-INVITE with the T.38 offer
// (not when it answers the peer's).
bool start_fax(int port, const str& file_name, bool t38, bool offer)
{
    call_port& p = call_port_at(port);
    // The station id is the display name of the local party, else the user part of its URI, else a
    // single space.
    str local_id = name_addr_display(p.headers.local_party);
    if (string_is_empty(local_id))
        local_id = sip_uri_user(name_addr_uri_const(p.headers.local_party));
    if (string_is_empty(local_id))
        local_id = str_from_cstr(" "); // a fax call runs while the id is not empty
    p.t38.t38_option = t38 ? 1 : 0;
    // With a fax already running, only the id and the file change. Going on would open sockets and
    // send an offer a second time.
    if (!fax_is_inactive(p.t38.fax)) {
        if (srv_port_log_enabled(LOG_MEDIA, 6, port)) {
            str line;
            str_format2(line, "Port %d: Set FAX filename to %s ", format_arg_int(port), format_arg_string(file_name));
            srv_port_log(LOG_MEDIA, 6, port, line);
        }
        fax_set_identity_and_file(p.t38.fax, local_id, file_name);
        return true;
    }
    if (!t38) {
        audio_fax_start(port, local_id, file_name, p.log_domain);
        return true;
    }
    // The sockets come before the SDP, which carries their port number. If they fail, the record
    // has no id yet and stays inactive, so a later start can try again.
    if (!open_t38_sockets(port, p))
        return false;
    // 20 ms of packet time matches the step of the T.30 procedure.
    p.rtp_tx.ptime = 20;
    t38_write_sdp_offer(port);
    if (offer)
        send_invite(port);
    fax_set_port(p.t38.fax, port);
    // The id comes last because it is what makes the fax count as running; the port number is set
    // by then.
    fax_set_identity_and_file(p.t38.fax, local_id, file_name);
    return true;
}

} // namespace

bool start_t38_fax(int port, const str& file_name, bool, bool t38)
{
    if (!valid_port(port))
        return false;
    // The start comes from our side, so the port makes the offer itself; process_t38_offer passes
    // false at the same place.
    return start_fax(port, file_name, t38, true);
}

// The port number is not checked here, so the caller must have done it, and the T.38 sockets must
// be open.
void t38_write_sdp_offer(int port)
{
    call_port& p = call_port_at(port);
    bump_sdp_version(p);
    sdp_media m;
    m.media_type = str_from_cstr("image");
    m.port = str_from_int(t38_local_port(p));
    m.protocol = str_from_cstr("udptl");
    m.formats.push_back(str_from_cstr("t38"));
    for (const char* line : { "a=T38FaxVersion:0", "a=T38MaxBitRate:14400", "a=T38FaxRateManagement:transferredTCF",
                              "a=T38FaxUdpEC:t38UDPRedundancy" })
        m.attributes.push_back(str_from_cstr(line));
    p.sdp.local_sdp.media.clear();
    p.sdp.local_sdp.media.push_back(m);
}

void process_t38_answer(int port, const sdp_session& sdp)
{
    if (!valid_port(port))
        return;
    call_port& p = call_port_at(port);
    log_port(port, 6, "Port %d: Received FAX answer");
    socket_address peer;
    bool found = false;
    for (const sdp_media& m : sdp.media)
        if (is_t38_media(m)) {
            peer = media_address(sdp, m);
            found = true;
        }
    if (!found)
        return; // no T.38 in it: the fax goes on where it was
    // The same address again returns before the stop below, so a repeated SDP does not throw a fax
    // in progress back to idle.
    if (same_address(peer, p.t38.t38_peer)) {
        log_port(port, 6, "Port %d: Received FAX Re-INVITE");
        return;
    }
    set_t38_peer(p, peer);
    fax_state_stop(p.t38.fax);
}

bool process_t38_offer(int port, const sdp_session& sdp)
{
    if (!valid_port(port))
        return false;
    call_port& p = call_port_at(port);
    if (fax_is_inactive(p.t38.fax)) {
        log_port(port, 6, "Port %d: T38 offer triggers FAX");
        str name;
        // The counter is raised before use, so the first file is fax-1.pdf.
        str_format1(name, "fax-%d.pdf", format_arg_int(++offered_faxes));
        if (!start_fax(port, name, true, false))
            return false;
    }
    socket_address peer;
    bool found = false;
    sdp_media answer;
    for (const sdp_media& m : sdp.media) {
        if (!is_t38_media(m))
            continue;
        peer = media_address(sdp, m);
        found = true;
        // The answer repeats the peer's media with its attributes; only the port is replaced by
        // ours. It needs the sockets that start_fax opened above.
        sdp_media_copy(answer, m);
        answer.port = str_from_int(t38_local_port(p));
    }
    if (!found)
        return false;
    bump_sdp_version(p);
    p.sdp.local_sdp.media.clear();
    p.sdp.local_sdp.media.push_back(answer);
    // The 200 goes out before the addresses are compared, so a repeated offer is answered too,
    // although it changes nothing and returns false.
    send_invite_response_with_body(port, 200, str_from_cstr("Ok"), p.sdp.local_sdp);
    if (same_address(peer, p.t38.t38_peer)) {
        log_port(port, 6, "Port %d: Received FAX Re-INVITE");
        return false;
    }
    set_t38_peer(p, peer);
    fax_state_stop(p.t38.fax);
    return true;
}

void on_t38_packet(int port, const str& datagram, const socket_address& source, int64_t arrival_ns)
{
    if (!valid_port(port))
        return;
    call_port& p = call_port_at(port);
    // The capture takes place before the datagram is parsed, so it also holds those that
    // udptl_receive turns down.
    if (pcap_is_active(p)) {
        // The local address is looked up with the first captured datagram and then kept; the port
        // was set when the sockets were opened.
        if (string_is_empty(p.t38.t38_source.address)) {
            udp_socket& s = string_length(source.address) == 16 ? p.t38.t38_socket_v6 : p.t38.t38_socket_v4;
            p.t38.t38_source.address = udp_local_address_for(s, source.address).address;
        }
        pcap_add_rtp(port, datagram, source, p.t38.t38_source, arrival_ns);
    }
    // A datagram that is turned down changes neither the peer nor the time of the last T.38
    // packet.
    if (!udptl_receive(p.t38.fax, datagram))
        return;
    // Sending follows the source of an accepted datagram. Unlike a new address from an SDP, this
    // does not stop the procedure, because the datagram already belongs to the running exchange.
    if (!same_address(source, p.t38.t38_peer)) {
        if (srv_port_log_enabled(LOG_MEDIA, 6, port)) {
            str line;
            str_format2(line, "Port %d: Receiving T.38 from %s", format_arg_int(port),
                        format_arg_string(format_ip_port(source)));
            srv_port_log(LOG_MEDIA, 6, port, line);
        }
        set_t38_peer(p, source);
    }
    p.t38.last_t38_time = arrival_ns;
}

str t38_next_packet(int port)
{
    // An empty packet means nothing to send, so an invalid port simply stays silent.
    if (!valid_port(port))
        return str();
    return t38_next_packet(call_port_at(port).t38.fax);
}

// 1024 is the number a fresh record carries, one past the last valid port; with it fax_log_domain
// would give 0 instead of the port's domain.
void fax_add_page(int port, const str& page, int total_pages)
{
    if (!valid_port(port))
        return;
    call_port& p = call_port_at(port);
    // The page's log lines name the port before any fax starts on it.
    if (p.t38.fax.port == 1024)
        fax_set_port(p.t38.fax, port);
    fax_add_page(p.t38.fax, page, total_pages);
}
