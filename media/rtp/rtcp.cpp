// RTCP reports of a call port: receiving, the periodic compound report and
// the BYE.
#include "media/rtp/rtcp.h"

#include "core/format.h"
#include "core/ip_address.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/rtp/media_seams.h"
#include "media/rtp/rtcp_xr.h"
#include "media/rtp/rtp_send.h"
#include "media/rtp/srtp.h"
#include "media/srv/srv_services.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/profiler.h"
#include "runtime/timer.h"
#include "runtime/udp_socket.h"
#include "sip/dialog/sip_common.h"

namespace {

// Turns received RTCP datagrams into port state and builds the port's own reports from that state.
// on_rtcp checks the source, removes SRTCP and walks the compound packet, handing SRs to
// process_rtcp_sr and XRs to walk_xr. What they store (last_sr_ntp, last_sr_time, quality) feeds
// the next build_rtcp_report. Packet builders leave the length field zero for get_rtcp_packet to
// fill, and send_rtcp_packet encrypts and sends the result. send_rtcp_update drives the reports by
// re-arming its own timer, and stops once the port is free.
bool in_range(int n) { return n >= 0 && n < CALL_PORT_COUNT; }

struct profiled {
    profile_scope scope;
    explicit profiled(int point) { profile_enter(scope, point); }
    ~profiled() { profile_leave(scope); }
};

// The id lives in a static of each caller that starts at -1, so registration happens on the first
// call and later calls just return the id.
int point_of(int& point, const char* name)
{
    if (point < 0)
        profile_register(point, name);
    return point;
}

void log_line(const call_port& p, int level, const str& line)
{
    log_add_message_global(LOG_MEDIA, level, 0, line, empty_str);
    // The domain log comes on top of the global one, and only for a port with a positive
    // log_domain that has this level enabled.
    if (p.log_domain > 0 && log_enabled_domain(LOG_MEDIA, level, p.log_domain))
        log_add_message_domain(LOG_MEDIA, level, p.log_domain, line, empty_str);
}

bool same_address(const socket_address& a, const socket_address& b)
{
    return a.port == b.port && equals(a.address, b.address);
}

// Reads big-endian: bytes 00 01 00 02 give 0x00010002. The caller must have checked that four
// bytes exist at offset.
uint32_t u32_at(const str& s, int offset)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v = v << 8 | static_cast<uint32_t>(string_char_at(s, offset + i));
    return v;
}

int u16_at(const str& s, int offset) { return string_char_at(s, offset) << 8 | string_char_at(s, offset + 1); }

// Bits above the low 16 are dropped by the casts; put_u32 relies on this when it passes the whole
// value for the lower half.
void put_u16(str& out, uint32_t v)
{
    append_char(out, static_cast<char>(v >> 8));
    append_char(out, static_cast<char>(v));
}

void put_u32(str& out, uint32_t v)
{
    put_u16(out, v >> 16);
    put_u16(out, v);
}

// Gets the decrypted packet on the normal path, but the raw datagram when the source or the SRTCP
// check failed, so rejected traffic still shows in the capture.
void capture(int port, const str& packet, const socket_address& source, int64_t arrival)
{
    call_port& p = call_port_at(port);
    if (pcap_is_active(p))
        pcap_add_rtp(port, packet, source, p.sockets.rtcp_local_address, arrival);
}

// The latched source, or, with symmetric RTP, the host the RTP now comes
// from: a NAT that rebinds moves both streams, and RTCP follows the RTP.
bool rtcp_source_ok(const call_port& p, const socket_address& source)
{
    // With nothing latched yet, the first datagram is accepted from wherever it comes.
    if (string_is_empty(p.sockets.rtcp_source.address) || same_address(p.sockets.rtcp_source, source))
        return true;
    // Only hosts are compared with the RTP peer, since RTCP may use another port. The last
    // condition needs the latched host to differ from the RTP host: while they agree, a new port
    // on that same host is refused.
    return p.sockets.symmetric_rtp && !string_is_empty(p.sockets.rtp_peer.address) && equals(source.address, p.sockets.rtp_peer.address) &&
           !equals(p.sockets.rtcp_source.address, p.sockets.rtp_peer.address);
}

void walk_xr(int port, const str& packet, int64_t arrival_ns)
{
    call_port& p = call_port_at(port);
    int length = string_length(packet);
    // Blocks start after the 4-byte header and the sender's 4-byte SSRC.
    for (int offset = 8; offset + 4 <= length;) {
        // The field holds 32-bit words minus one, so the result is at least 4 and the loop moves
        // on even for a zero length. A field of 8 gives 36 bytes.
        int block_length = (u16_at(packet, offset + 2) + 1) * 4;
        if (offset + block_length > length)
            break;
        str block = substr(packet, offset, block_length);
        switch (string_char_at(block, 0)) {
        case 4:
            process_xr_rrt(p.rtcp.quality, block, arrival_ns);
            break;
        case 5:
            process_xr_dlrr(p.rtcp.quality, p.rtp_tx.tx_ssrc, block, ntp_middle(time_now()));
            break;
        case 7:
            // Kept whole, including the 4-byte block header.
            p.rtcp.rx_voip_metrics = block;
            break;
        default:
            break;
        }
        offset += block_length;
    }
}

str sr_packet(call_port& p, uint64_t now_ms)
{
    str sr;
    // Version 2, no padding, one report block; the count must match the single block appended
    // below.
    append_char(sr, static_cast<char>(0x81));
    append_char(sr, static_cast<char>(200));
    put_u16(sr, 0);
    append(sr, p.rtp_tx.tx_ssrc);
    // NTP counts seconds from 1900 and the wall clock from 1970; the constant is the difference.
    uint32_t seconds = static_cast<uint32_t>(now_ms / 1000 + 2208988800ull);
    // 4294967 is 2^32 / 1000 rounded down, so the largest product, 999 * 4294967 = 4290672033,
    // still fits in 32 bits.
    uint32_t fraction = static_cast<uint32_t>(now_ms % 1000) * 4294967u;
    put_u32(sr, seconds);
    put_u32(sr, fraction);
    put_u32(sr, p.rtp_tx.tx_timestamp);
    put_u32(sr, p.rtp_tx.tx_packets);
    put_u32(sr, p.rtp_tx.tx_octets);
    // The report block about the peer's stream starts here, at byte 28.
    append(sr, p.rtp_rx.rx_ssrc);
    int fraction_lost = 0;
    int32_t cumulative = 0;
    rx_report_loss(p.rtcp.quality, fraction_lost, cumulative);
    // The loss fraction takes the top 8 bits and the cumulative count the low 24. The mask keeps
    // the sign bits of a negative count out of the fraction: -1 becomes 0xFFFFFF.
    put_u32(sr, static_cast<uint32_t>(fraction_lost) << 24 | (static_cast<uint32_t>(cumulative) & 0xFFFFFF));
    put_u32(sr, static_cast<uint32_t>(p.rtp_rx.rx_highest_seq));
    put_u32(sr, static_cast<uint32_t>(p.rtcp.quality.jitter < 0 ? 0 : p.rtcp.quality.jitter));
    // LSR and DLSR go together: without an SR from the peer both are sent as zero.
    if (string_length(p.rtcp.last_sr_ntp) == 4) {
        append(sr, p.rtcp.last_sr_ntp);
        // The wall clock can step back; the delay is then 0 instead of a huge unsigned difference.
        uint64_t since = now_ms > static_cast<uint64_t>(p.rtcp.last_sr_time) ? now_ms - static_cast<uint64_t>(p.rtcp.last_sr_time) : 0;
        // DLSR counts 1/65536 s: 1500 ms gives 1500 * 65536 / 1000 = 98304. The product is formed
        // in 64 bits.
        put_u32(sr, static_cast<uint32_t>(since * 65536 / 1000));
    } else {
        put_u32(sr, 0);
        put_u32(sr, 0);
    }
    return get_rtcp_packet(sr);
}

str sdes_packet(const call_port& p)
{
    str sdes;
    append_char(sdes, static_cast<char>(0x81));
    append_char(sdes, static_cast<char>(202));
    put_u16(sdes, 0);
    append(sdes, p.rtp_tx.tx_ssrc);
    auto item = [&](int type, const str& text) {
        // The length must fit the single octet written before the text, so longer text is cut at
        // 255 bytes.
        int n = string_length(text) > 255 ? 255 : string_length(text);
        append_char(sdes, static_cast<char>(type));
        append_char(sdes, static_cast<char>(n));
        append(sdes, str_left(text, n));
    };
    item(1, p.rtcp.rtcp_cname);
    item(6, user_agent_string());
    // RFC 3550 6.5: the item list ends with a null octet, then null octets
    // up to a 32-bit boundary; the chunk is never padded with the P bit.
    append_char(sdes, 0);
    while (string_length(sdes) % 4 != 0)
        append_char(sdes, 0);
    return get_rtcp_packet(sdes);
}

} // namespace

str get_rtcp_packet(const str& body)
{
    static int point = -1;
    profiled scope(point_of(point, "get_rtcp_packet"));
    int n = string_length(body);
    // A body under 4 bytes has no length field to write and is returned as it is. That is how an
    // empty XR adds nothing to the compound report.
    if (n == 0 || n < 4)
        return str_copy(body);
    str packet = str_copy(body);
    int pad = n % 4 == 0 ? 0 : 4 - n % 4;
    // The length is in words minus one, padding included: 22 bytes get pad 2 and (22 + 3) / 4 - 1
    // = 5, which stands for 24 bytes.
    int words = (n + 3) / 4 - 1;
    set_char_at(packet, 2, static_cast<char>(words >> 8));
    set_char_at(packet, 3, static_cast<char>(words));
    if (pad > 0) {
        set_char_at(packet, 0, static_cast<char>(string_char_at(packet, 0) | 0x20));
        for (int i = 0; i < pad - 1; i++)
            append_char(packet, 0);
        // The count includes this last byte itself, hence one zero fewer in the loop above.
        append_char(packet, static_cast<char>(pad));
    }
    return packet;
}

void on_rtcp(int port, const str& datagram, const socket_address& source, int64_t arrival_ns)
{
    static int point = -1;
    profiled scope(point_of(point, "on_rtcp"));
    if (!in_range(port) || string_is_empty(datagram))
        return;
    call_port& p = call_port_at(port);
    if (call_port_is_free(p))
        return;
    // This comes before any state changes, so a datagram from a foreign source leaves the latch
    // and the timestamps alone.
    if (!rtcp_source_ok(p, source)) {
        capture(port, datagram, source, arrival_ns);
        return;
    }
    str packet = datagram;
    if (!string_is_empty(p.srtp.srtp_rx_key)) {
        packet = srtcp_unprotect(p.srtp.srtp_rx, datagram);
        // An empty result means the packet failed the SRTCP check.
        if (string_is_empty(packet)) {
            capture(port, datagram, source, arrival_ns);
            if (log_enabled(LOG_MEDIA, 7)) {
                str line;
                str_format2(line, "Port %d: Discard SRTCP packet from %s with wrong MAC", format_arg_int(port),
                            format_arg_string(format_ip_port(source)));
                log_line(p, 7, line);
            }
            return;
        }
    }
    if (!address_is_usable(p.sockets.local_rtp_address))
        set_local_media_addresses(port, source);
    capture(port, packet, source, arrival_ns);
    p.rtp_rx.last_rtp_time = arrival_ns;
    // The latch is set after the SRTCP check, so a datagram with a wrong MAC cannot move it. It is
    // set before the contents are parsed, so an accepted datagram latches whatever it carries.
    p.sockets.rtcp_source = source;
    // With symmetric RTP our reports go where the peer's come from; otherwise the address already
    // in rtcp_peer_sdp stays.
    if (p.sockets.symmetric_rtp)
        p.sockets.rtcp_peer_sdp = source;

    int length = string_length(packet);
    uint64_t now_ms = time_now();
    for (int offset = 0; length - offset >= 5;) {
        int size = (u16_at(packet, offset + 2) + 1) * 4;
        // A length that runs past the datagram ends the walk: its fields
        // would be read from bytes that are not there.
        if (offset + size > length)
            break;
        str one = substr(packet, offset, size);
        int type = string_char_at(one, 1);
        // Reports of another sender are passed over. While rx_ssrc is empty nothing matches, so
        // reports are ignored until the stream is known.
        bool from_stream = size >= 8 && equals(substr(one, 4, 4), p.rtp_rx.rx_ssrc);
        // 28 bytes are the header, the SSRC and the 20 bytes of sender info that process_rtcp_sr
        // reads.
        if (type == 200 && from_stream && size >= 28)
            process_rtcp_sr(port, one, now_ms);
        else if (type == 207 && from_stream)
            walk_xr(port, one, arrival_ns);
        offset += size;
    }
}

void process_rtcp_sr(int port, const str& packet, uint64_t now_ms)
{
    static int point = -1;
    profiled scope(point_of(point, "process_rtcp_sr"));
    call_port& p = call_port_at(port);
    int length = string_length(packet);
    if (length < 28)
        return;
    p.rtcp.last_sr_time = static_cast<int64_t>(now_ms);
    // The middle 32 bits of the 8-byte NTP time at offset 8: 0x0001000200030004 gives 0x00020003.
    // The next report returns them as LSR.
    p.rtcp.last_sr_ntp = str_copy(substr(packet, 10, 4));
    if (log_enabled(LOG_MEDIA, 9)) {
        str line;
        str_format6(line, "Port %d: RTCP SR time=%d:%d timestamp=%d packets=%d octets=%d", format_arg_int(port),
                    format_arg_unsigned(u32_at(packet, 8)), format_arg_unsigned(u32_at(packet, 12)),
                    format_arg_unsigned(u32_at(packet, 16)), format_arg_int(static_cast<int32_t>(u32_at(packet, 20))),
                    format_arg_int(static_cast<int32_t>(u32_at(packet, 24))));
        log_line(p, 9, line);
    }
    uint32_t now_ntp = ntp_middle(now_ms);
    // The number of blocks follows from the packet's length, 24 bytes each, not from the count in
    // the header.
    for (int offset = 28; offset + 24 <= length; offset += 24) {
        if (!equals(substr(packet, offset, 4), p.rtp_tx.tx_ssrc))
            continue;
        // Offset 12 in a block is the jitter the peer measures in our stream.
        p.rtcp.rtcp_rx_word = static_cast<int32_t>(u32_at(packet, offset + 12));
        uint32_t lsr = u32_at(packet, offset + 16);
        // LSR, DLSR and now_ntp share units of 1/65536 s. If our report left 1.5 s ago and the
        // peer held it 0.5 s, the difference is 0x18000 - 0x8000 = 0x10000, one second. Unsigned
        // arithmetic keeps this right across a wrap.
        uint32_t dlsr = u32_at(packet, offset + 20);
        // RFC 3550 6.4.1: LSR 0 means the peer has had no report of ours.
        if (lsr != 0)
            update_round_trip(p.rtcp.quality, static_cast<int32_t>(now_ntp - lsr - dlsr));
    }
}

str build_rtcp_report(int port, uint64_t now_ms, int64_t now_ns)
{
    call_port& p = call_port_at(port);
    if (address_is_usable(p.t38.t38_peer) || !p.sockets.extra_media_sockets.empty() || string_length(p.rtp_tx.tx_ssrc) != 4 ||
        string_length(p.rtp_rx.rx_ssrc) != 4)
        return str();
    // The SR must lead the compound packet. Building it also reads the loss figures of the
    // interval, so a call to this function is not free of side effects.
    str compound = sr_packet(p, now_ms);
    append(compound, sdes_packet(p));
    // Both builders leave their blocks in quality, from where build_rtcp_xr takes them; they must
    // run first.
    build_voip_metrics_block(p.rtcp.quality, p.rtp_rx.rx_ssrc, p.codecs.codec, p.rtp_tx.ptime);
    build_stat_summary_block(p.rtcp.quality, p.rtp_rx.rx_ssrc);
    append(compound, get_rtcp_packet(build_rtcp_xr(p.rtcp.quality, p.rtp_rx.rx_ssrc, p.rtp_tx.tx_ssrc, now_ns)));
    p.rtcp.tx_voip_metrics = p.rtcp.quality.voip_metrics_block;
    return compound;
}

void send_rtcp_sr(int port)
{
    static int point = -1;
    profiled scope(point_of(point, "send_rtcp_sr"));
    if (!in_range(port))
        return;
    // The wall clock serves the NTP fields and DLSR, the nanosecond clock the XR timing.
    str compound = build_rtcp_report(port, time_now(), clock_now_ns());
    if (!string_is_empty(compound))
        send_rtcp_packet(port, compound);
}

void send_rtcp_update(int port)
{
    static int point = -1;
    profiled scope(point_of(point, "send_rtcp_update"));
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    // Returning before the re-arm ends the timer chain of a freed port.
    if (call_port_is_free(p))
        return;
    send_rtcp_sr(port);
    // The queue's own clock, which also dates last_passthrough_time.
    int64_t now = media_timer_queue.clock();
    // The check runs once per 5 s report, so a leg silent from the start of a period passes at 5 s
    // and gets its packet at 10 s.
    if (p.rtp_tx.passthrough_synced && p.rtp_tx.last_passthrough_time != 0 && now - p.rtp_tx.last_passthrough_time >= 6000000000LL &&
        p.sockets.extra_media_sockets.empty())
        send_comfort_noise(port);
    // Re-armed even if no report was due, so reports begin once the port qualifies.
    callback(p.rtcp.rtcp_timer, media_timer_queue, RTCP_REPORT_PERIOD_NS, callback_argument_int(send_rtcp_update, port));
}

void send_rtcp_packet(int port, const str& packet)
{
    static int point = -1;
    profiled scope(point_of(point, "send_rtcp_packet"));
    call_port& p = call_port_at(port);
    str wire = packet;
    if (!string_is_empty(p.srtp.srtp_tx_key)) {
        // rtcp_count is the SRTCP index. It moves on for each protected packet, sent or not, and
        // wraps within 31 bits.
        wire = srtcp_protect(p.srtp.srtp_tx, packet, static_cast<uint32_t>(p.rtcp.rtcp_count));
        p.rtcp.rtcp_count = (p.rtcp.rtcp_count + 1) & 0x7FFFFFFF;
    }
    // The address length picks the socket: 4 bytes IPv4, 16 bytes IPv6. With another length, no
    // port or a closed socket nothing is sent.
    size_t address_length = static_cast<size_t>(string_length(p.sockets.rtcp_peer_sdp.address));
    udp_socket* socket = address_length == 4 ? &p.sockets.rtcp_socket_v4 : address_length == 16 ? &p.sockets.rtcp_socket_v6 : nullptr;
    if (socket == nullptr || p.sockets.rtcp_peer_sdp.port == 0 || socket->fd < 0)
        return;
    if (!same_address(socket->destination, p.sockets.rtcp_peer_sdp))
        udp_set_destination(*socket, p.sockets.rtcp_peer_sdp);
    udp_send(*socket, wire);
    if (pcap_is_active(p) && address_is_usable(p.sockets.rtcp_local_address))
        pcap_add_sent_rtp(port, p.sockets.rtcp_local_address, p.sockets.rtcp_peer_sdp, packet);
}

void send_rtcp_bye(int port, const str& reason)
{
    static int point = -1;
    profiled scope(point_of(point, "send_rtcp_bye"));
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    if (!p.rtcp.rtcp_active)
        return;
    // Cleared before the SSRC check, so a repeated call does nothing even if this one sends no
    // BYE.
    p.rtcp.rtcp_active = 0;
    if (string_length(p.rtp_tx.tx_ssrc) != 4)
        return;
    str bye;
    append_char(bye, static_cast<char>(0x81));
    append_char(bye, static_cast<char>(203));
    put_u16(bye, 0);
    append(bye, p.rtp_tx.tx_ssrc);
    int n = string_length(reason) > 255 ? 255 : string_length(reason);
    append_char(bye, static_cast<char>(n));
    append(bye, str_left(reason, n));
    // Zeros fill the reason up to a word boundary, so get_rtcp_packet adds no P-bit padding. "Call
    // Disconnected" makes 8 + 1 + 17 = 26 bytes, filled to 28.
    while (string_length(bye) % 4 != 0)
        append_char(bye, 0);
    send_rtcp_packet(port, get_rtcp_packet(bye));
}
