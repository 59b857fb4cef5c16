// Media modes and RTP pass-through of a call port.
#include "media/rtp/passthrough.h"

#include "core/format.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_services.h"
#include "media/rtp/media_seams.h"
#include "media/rtp/rtp_records.h"
#include "media/rtp/rtp_send.h"
#include "media/rtp/srtp.h"
#include "media/srv/srv_settings.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/profiler.h"
#include "runtime/trace_mutex.h"
#include "runtime/udp_socket.h"

namespace {

// This is 100 ms in nanoseconds. change_destination compares with a strict greater-than, so a gap
// of exactly 100 ms does not yet move a destination.
constexpr int64_t DESTINATION_QUIET_NS = 100000000;

bool in_range(int n) { return n >= 0 && n < CALL_PORT_COUNT; }

// The global log gets the line without a level check here, so callers test log_enabled first. The
// domain copy is written only for a port with a positive log_domain whose own level admits it.
void log_line(const call_port& p, int level, const str& line)
{
    log_add_message_global(LOG_MEDIA, level, 0, line, empty_str);
    if (p.log_domain > 0 && log_enabled_domain(LOG_MEDIA, level, p.log_domain))
        log_add_message_domain(LOG_MEDIA, level, p.log_domain, line, empty_str);
}

// An open socket is not enough: port 0 means that no destination has been set yet.
bool has_destination(const udp_socket& s) { return s.fd >= 0 && s.destination.port != 0; }

// Multicast alone counts as sendable, whatever the state of the two unicast destinations.
// Otherwise one address family that is both active and has a destination is enough.
bool can_send(const call_port& p)
{
    return (p.sockets.ipv4_active && has_destination(p.sockets.rtp_socket_v4)) ||
           (p.sockets.ipv6_active && has_destination(p.sockets.rtp_socket_v6)) || p.sockets.multicast;
}

// A slot whose source_port is -1 is free.
int slots_in_use(const call_port& p)
{
    int n = 0;
    for (const stream_slot& s : p.links.stream_slots)
        n += s.source_port != -1 ? 1 : 0;
    return n;
}

// Times the enclosing function: the destructor leaves the scope on every return path. The point is
// a static int in the caller that starts at -1, so only the first pass registers it and later
// passes reuse the index.
struct profile_point {
    profile_scope scope;
    explicit profile_point(int& point, const char* name)
    {
        if (point < 0)
            profile_register(point, name);
        profile_enter(scope, point);
    }
    ~profile_point() { profile_leave(scope); }
};

// Takes other out of pass-through and starts its own sending, since from now on it must produce
// its packets itself. Only the log line depends on the level; the change of state does not.
void fall_back(int other, const str& line)
{
    call_port& o = call_port_at(other);
    if (log_enabled(LOG_MEDIA, 6))
        log_line(o, 6, line);
    o.rtp_rx.passthrough = 0;
    start_sending(other);
}

// Returns true both when the address was set and when an unforced call kept the usable one already
// there, so the result does not tell whether anything changed.
bool set_destination(extra_media_stream& stream, bool rtcp, int port, const socket_address& address, bool force)
{
    socket_address& current = rtcp ? stream.rtcp_destination : stream.rtp_destination;
    if (!force && address_is_usable(current))
        return true;
    if (log_enabled(LOG_MEDIA, 8)) {
        str line;
        str_format2(line, rtcp ? "Port %d: Setting RTCP destination to %s for passthrough"
                               : "Port %d: Setting RTP destination to %s for passthrough",
                    format_arg_int(port), format_arg_string(format_ip_port(address)));
        log_add_message_global(LOG_MEDIA, 8, 0, line, empty_str);
    }
    // The stored address and the socket's destination must change together: later comparisons read
    // the first, while the second is what the socket sends to.
    current = address;
    udp_set_destination(rtcp ? stream.rtcp_socket : stream.rtp_socket, address);
    return true;
}

bool same_address(const socket_address& a, const socket_address& b)
{
    return a.port == b.port && equals(a.address, b.address);
}

// Moves the destination to a new source only after a quiet gap, so two sources sending at once
// cannot make it flip back and forth. RTP and RTCP share last_packet_ns, so traffic on either one
// restarts the gap for both. A value of 0 means nothing has arrived yet, and the first source is
// accepted at once.
void change_destination(extra_media_stream& stream, bool rtcp, int port, const socket_address& source, int64_t now)
{
    const socket_address& current = rtcp ? stream.rtcp_destination : stream.rtp_destination;
    if (!same_address(source, current) &&
        (stream.last_packet_ns == 0 || now - stream.last_packet_ns > DESTINATION_QUIET_NS)) {
        if (log_enabled(LOG_MEDIA, 5))
            log_add_message_global(LOG_MEDIA, 5, 0,
                                   str_from_cstr(rtcp ? "Changing destination for RTCP passthrough"
                                                      : "Changing destination for RTP passthrough"),
                                   empty_str);
        set_destination(stream, rtcp, port, source, true);
    }
    // Datagrams from a source that was turned down count too. With one at 1050 ms, the destination
    // can move only after 1150 ms.
    stream.last_packet_ns = now;
}

} // namespace

// Compares the mode the port qualifies for with the one it is in and acts only on a difference.
// The caller must hold srv_run_mutex. With the setting at "false" the current mode is left as it
// is, not switched off.
void determine_pt_mode(int port)
{
    static int point = -1;
    if (!in_range(port))
        return;
    mutex_must_own(srv_run_mutex, "determine_pt_mode", 1);
    profile_point profile(point, "determine_pt_mode");
    call_port& p = call_port_at(port);
    if (call_port_is_free(p) || equals_cstr(srv_read_registry(SETTING_ALLOW_PASS_THROUGH), "false"))
        return;
    // Whatever makes the port play, record, be listened to, hold or mix needs decoded audio, so
    // one such cause rules pass-through out. The single connection must also match exactly one
    // stream slot in use.
    bool candidate = string_is_empty(p.play.play_spec) && !play_item_has_file(p.play.moh_item) && p.rec.recorders.empty() &&
                     p.links.listener_ports.empty() && !p.rtp_rx.held && p.conf.conference_id == 0 &&
                     p.links.connected_ports.size() == 1 && slots_in_use(p) == 1;
    // Repeated calls without a change end here, so they neither log again nor disturb the clock.
    if (candidate == (p.rtp_rx.passthrough != 0))
        return;
    p.rtp_rx.passthrough = candidate ? 1 : 0;
    if (log_enabled(LOG_MEDIA, 7)) {
        str line;
        str_format1(line, candidate ? "Port %d: RTP pass-through mode" : "Port %d: Media-aware pass-through mode",
                    format_arg_int(port));
        log_line(p, 7, line);
    }
    // On leaving pass-through the port's own clock has to resume the numbering before it is
    // restarted. Entering needs no such step, because passthrough_deliver sets the numbering
    // packet by packet.
    if (!candidate) {
        rtp_clock_takes_over(port);
        restart_rtp_clock();
    }
}

// A leg without a local ICE password is never pending. With one, both SRTP keys and at least one
// received packet are required.
bool srtp_keys_pending(int port)
{
    const call_port& p = call_port_at(port);
    return !string_is_empty(p.sdp.ice_local_pwd) &&
           (string_is_empty(p.srtp.srtp_rx_key) || string_is_empty(p.srtp.srtp_tx_key) || p.rtp_rx.rx_packets == 0);
}

void send_rtp_passthrough(int port, const str& datagram, int64_t arrival)
{
    static int point = -1;
    if (!in_range(port))
        return;
    profile_point profile(point, "send_rtp_passthrough");
    call_port& p = call_port_at(port);
    if (pcap_is_active(p) && address_is_usable(p.sockets.rtp_destination))
        pcap_add_rtp(port, datagram, p.sockets.local_rtp_address, p.sockets.rtp_destination, clock_now_ns());
    if (p.sockets.ipv4_active)
        udp_send(p.sockets.rtp_socket_v4, datagram);
    if (p.sockets.ipv6_active)
        udp_send(p.sockets.rtp_socket_v6, datagram);
    // Counted once even when both address families sent it. The octets leave out the 12-byte fixed
    // RTP header: a 172-byte datagram adds 160.
    p.rtp_tx.tx_packets++;
    p.rtp_tx.tx_octets += static_cast<uint32_t>(string_length(datagram) - 12);
    p.rtp_tx.last_passthrough_time = arrival;
    p.rtp_tx.suppressed_packets = 0;
}

void send_rtp_passthrough_srtp(int port, const str& payload, int marker, int payload_type, int64_t arrival)
{
    static int point = -1;
    if (!in_range(port) || string_is_empty(payload))
        return;
    profile_point profile(point, "send_rtp_passthrough");
    call_port& p = call_port_at(port);
    // The transmit keys are brought up to date before send_rtp_packet builds the packet.
    if (!string_is_empty(p.srtp.srtp_tx_key))
        update_srtp_tx_keys(port);
    send_rtp_packet(port, payload, payload_type, (marker & 0x80) != 0);
    // Moves on to the stamp of the next packet, at 8 samples per millisecond: 20 ms adds 160. A
    // resynchronisation or the port's clock continues from this value.
    p.rtp_tx.tx_timestamp += static_cast<uint32_t>(p.rtp_tx.ptime * 8);
    p.rtp_tx.last_passthrough_time = arrival;
    // A packet went out: the clock's one-in-51 packet of a silent leg
    // counts from here when it takes over.
    p.rtp_tx.suppressed_packets = 0;
}

bool passthrough_deliver(int other, int port, const passthrough_packet& packet, int64_t arrival)
{
    call_port& o = call_port_at(other);
    call_port& r = call_port_at(port);
    // A payload is forwarded whole, never split or joined, so both legs must use the same packet
    // time.
    if (o.rtp_tx.ptime != r.rtp_tx.ptime) {
        str line;
        str_format3(line, "Port %d: Different packet size (%d and %d), falling back to transcoding",
                    format_arg_int(other), format_arg_int(o.rtp_tx.ptime), format_arg_int(r.rtp_tx.ptime));
        fall_back(other, line);
        return false;
    }
    // The codec is looked up in the sending leg's own map, since the two legs may number it
    // differently. A negative result means this leg has no number for it. Under codec_lock only
    // the leg's codec passes, besides events, comfort noise and the internal codec.
    int payload_type = codec_map_payload_type(o.codecs.pt_map, packet.codec);
    bool forwardable = payload_type >= 0 &&
                       (!o.codecs.codec_lock || packet.codec == o.codecs.codec || packet.codec == codec_telephone_event ||
                        packet.codec == codec_cn || packet.codec == codec_internal);
    if (!forwardable) {
        // Without a codec of its own the port does not fall back: it stays in pass-through, and
        // false hands just this packet to transcoding.
        if (o.codecs.codec >= 0) {
            str local = packet.codec >= 0 ? codec_rtpmap_name(packet.codec) : str();
            if (string_is_empty(local))
                local = str_from_cstr("Unknown");
            str line;
            str_format3(line, "Port %d: Different Codecs (local %s, remote %s), falling back to transcoding",
                        format_arg_int(other), format_arg_string(local),
                        format_arg_string(codec_rtpmap_name(o.codecs.codec)));
            fall_back(other, line);
        }
        return false;
    }
    // The packet is dropped, not transcoded. passthrough_synced stays untouched, so the first
    // packet that can go out later still synchronises and carries the marker.
    if (!can_send(o) || srtp_keys_pending(other))
        return true;
    int marker = packet.marker & 0x80;
    if (!o.rtp_tx.passthrough_synced || packet.ssrc_changed) {
        o.rtp_tx.passthrough_synced = 1;
        // Maps the source's numbers onto the port's next ones. With tx_seq 5000 and source
        // sequence 100 the offset is 4900; with stamps 90000 and 1000 it is 89000. Unsigned
        // arithmetic lets either difference wrap.
        o.rtp_tx.seq_offset = static_cast<int32_t>(o.rtp_tx.tx_seq - static_cast<uint32_t>(r.rtp_rx.rx_highest_seq));
        o.rtp_tx.ts_offset = static_cast<int32_t>(o.rtp_tx.tx_timestamp - packet.timestamp);
        marker = 0x80;
        if (log_enabled(LOG_MEDIA, 8)) {
            for (int v6 = 0; v6 < 2; v6++) {
                if (!(v6 ? o.sockets.ipv6_active : o.sockets.ipv4_active))
                    continue;
                str line;
                str_format2(line, "Port %d: Begin passthrough to %s", format_arg_int(other),
                            format_arg_string(format_ip_port(v6 ? o.sockets.rtp_socket_v6.destination
                                                                 : o.sockets.rtp_socket_v4.destination)));
                log_line(o, 8, line);
            }
        }
    }
    // The sequence comes from the receiving port's rx_highest_seq, which must already include this
    // packet. With offset 4900, source numbers 101 and 103 become 5001 and 5003, so the far end
    // still sees the loss of 102.
    o.rtp_tx.tx_seq = static_cast<uint32_t>(r.rtp_rx.rx_highest_seq) + static_cast<uint32_t>(o.rtp_tx.seq_offset);
    o.rtp_tx.tx_timestamp = packet.timestamp + static_cast<uint32_t>(o.rtp_tx.ts_offset);
    send_rtp_passthrough_srtp(other, packet.payload, marker, payload_type, arrival);
    return true;
}

void change_rtp_passthrough_destination(extra_media_stream& stream, int port, const socket_address& source,
                                        int64_t now)
{
    change_destination(stream, false, port, source, now);
}

void change_rtcp_passthrough_destination(extra_media_stream& stream, int port, const socket_address& source,
                                         int64_t now)
{
    change_destination(stream, true, port, source, now);
}

bool passthrough_rtp_destination(extra_media_stream& stream, int port, const socket_address& address, bool force)
{
    return set_destination(stream, false, port, address, force);
}

bool passthrough_rtcp_destination(extra_media_stream& stream, int port, const socket_address& address, bool force)
{
    return set_destination(stream, true, port, address, force);
}
