// The media clock and the RTP packets a call port originates, its
// destination, its connections and the multicast sockets.
#include "media/rtp/rtp_send.h"

#include <cstring>
#include <vector>

#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "media/audio/recording_writer.h"
#include "media/codec/payload_type_map.h"
#include "media/codec_state.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_audio.h"
#include "media/port/port_services.h"
#include "media/rtp/media_seams.h"
#include "media/rtp/rtp_receive.h"
#include "media/rtp/srtp.h"
#include "media/srv/srv_settings.h"
#include "runtime/log.h"
#include "runtime/pollset.h"
#include "runtime/profiler.h"
#include "runtime/startup_options.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"

media_clock_state media_clock;
void (*media_clock_lateness_probe)(int64_t lateness_ns) = nullptr;

namespace {

// Never destroyed: a late static destructor must not find it gone.
timeout& clock_timer = *new timeout();
bool in_tick = false;

std::vector<udp_socket>& multicast_v4 = *new std::vector<udp_socket>();
std::vector<udp_socket>& multicast_v6 = *new std::vector<udp_socket>();

bool in_range(int n) { return n >= 0 && n < CALL_PORT_COUNT; }

void log_port(int level, const char* format, int port, const str& text)
{
    if (!log_enabled(LOG_MEDIA, level))
        return;
    str line;
    str_format2(line, format, format_arg_int(port), format_arg_string(text));
    log_add_message_global(LOG_MEDIA, level, 0, line, empty_str);
    int domain = call_port_at(port).log_domain;
    if (domain > 0 && log_enabled_domain(LOG_MEDIA, level, domain))
        log_add_message_domain(LOG_MEDIA, level, domain, line, empty_str);
}

bool same_address(const socket_address& a, const socket_address& b)
{
    return a.port == b.port && equals(a.address, b.address);
}

// ms of a packet in the codec's RTP clock units: 48 kHz for Opus.
uint32_t packet_ticks(const call_port& p)
{
    uint32_t per_ms = p.codecs.codec == codec_opus ? 48u : 8u;
    return static_cast<uint32_t>(p.rtp_tx.ptime) * per_ms;
}

int frames_per_packet(const call_port& p) { return p.rtp_tx.ptime >= 10 ? p.rtp_tx.ptime / 10 : 1; }

void arm_clock(int64_t deadline)
{
    callback_at(clock_timer, media_timer_queue, deadline, callback_argument_void(next_rtp_batch));
}

void put_u16(char* p, uint32_t v)
{
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
}

void put_u32(char* p, uint32_t v)
{
    put_u16(p, v >> 16);
    put_u16(p + 2, v);
}

str rtcp_cname_of(call_port& p)
{
    const sip_uri& uri = name_addr_uri_const(p.headers.local_party);
    str user = sip_uri_user(uri);
    str host = sip_uri_host_lower(uri);
    if (!string_is_empty(user) && !string_is_empty(host)) {
        str out;
        str_format2(out, "%s@%s", format_arg_string(user), format_arg_string(host));
        return out;
    }
    if (!string_is_empty(host))
        return host;
    return str_from_cstr("PBX");
}

void trim_slot(stream_slot& s, int keep)
{
    if (stream_slot_size(s) <= keep)
        return;
    int read = s.write_index - keep;
    if (read < 0)
        read += STREAM_SLOT_ENTRIES;
    s.read_index = read;
}

void send_fax_step(int port)
{
    call_port& p = call_port_at(port);
    if (!address_is_usable(p.t38.t38_peer))
        return;
    str packet = t38_next_packet(port);
    if (string_is_empty(packet)) {
        if (fax_call_over(p.t38.fax))
            send_hangup(port, str_from_cstr("bye"));
        return;
    }
    if (pcap_is_active(p)) {
        socket_address from = p.t38.t38_source;
        if (!address_is_usable(from))
            from = udp_local_address_for(p.t38.t38_socket_v4, p.t38.t38_peer.address);
        pcap_add_rtp(port, packet, from, p.t38.t38_peer, clock_now_ns());
    }
    for (udp_socket* s : {&p.t38.t38_socket_v4, &p.t38.t38_socket_v6}) {
        if (s->fd < 0)
            continue;
        udp_set_destination(*s, p.t38.t38_peer);
        udp_send(*s, packet);
    }
}

void send_held(int port)
{
    call_port& p = call_port_at(port);
    // The stream's clock keeps running for the length of each packet, so
    // the peer sees no jump when the call is taken off hold.
    p.rtp_tx.tx_timestamp += packet_ticks(p);
    p.rtp_rx.held_packet_count++;
    if (p.rtp_rx.keepalive_threshold > 0 && p.rtp_rx.held_packet_count >= p.rtp_rx.keepalive_threshold) {
        p.rtp_rx.held_packet_count = 0;
        if (p.sockets.extra_media_sockets.empty())
            send_comfort_noise(port);
    }
    if ((p.rec.recorders.empty() && p.links.listener_ports.empty()) || string_is_empty(p.route.trunk))
        return;
    for (int i = 0; i < frames_per_packet(p); i++) {
        str frame = get_recording(port);
        if (string_is_empty(frame))
            continue;
        if (!p.rec.recording_muted)
            for (auto& [key, entry] : p.rec.recorders)
                if (!string_is_empty(entry.file_name))
                    recording_add_samples(entry.writer, frame);
        if (!p.links.listener_ports.empty())
            send_to_listeners(port, frame);
    }
}

bool slot_has_event_at_head(const stream_slot& s)
{
    return stream_slot_size(s) > 0 && s.entries[s.read_index].codec == codec_telephone_event;
}

} // namespace

// --- the clock --------------------------------------------------------------------

void next_rtp_batch()
{
    mutex_must_own(srv_run_mutex, "next_rtp_batch", 1);
    static std::vector<int> order;
    order.clear();
    for (const auto& entry : call_port_map())
        order.push_back(entry.second);

    in_tick = true;
    bool any = false;
    for (int n : order) {
        if (!in_range(n))
            continue;
        call_port& p = call_port_at(n);
        if (call_port_is_free(p) || !p.rtp_tx.sending || p.rtp_rx.passthrough)
            continue;
        any = true;
        p.rtp_tx.ptime_counter += 10;
        if (p.rtp_tx.ptime_counter >= p.rtp_tx.ptime) {
            p.rtp_tx.ptime_counter = 0;
            send_rtp(n);
        }
    }
    in_tick = false;
    media_clock.ticks++;

    int64_t now = media_timer_queue.clock();
    if (media_clock.next_deadline != 0) {
        media_clock.last_lateness = now - media_clock.next_deadline;
        if (media_clock_lateness_probe != nullptr)
            media_clock_lateness_probe(media_clock.last_lateness);
    }
    if (!any) {
        media_clock.next_deadline = 0;
        return;
    }
    if (media_clock.next_deadline == 0) {
        media_clock.next_deadline = now + MEDIA_CLOCK_PERIOD_NS;
        arm_clock(media_clock.next_deadline);
        return;
    }
    media_clock.next_deadline += MEDIA_CLOCK_PERIOD_NS;
    int64_t lateness = media_clock.next_deadline - now;
    if (lateness >= 0) {
        arm_clock(media_clock.next_deadline);
        return;
    }
    // Behind: the missed ticks run back to back, but a stall of more than
    // four periods is given up rather than sent as a burst of old audio.
    if (lateness < -MEDIA_CLOCK_RESET_NS)
        media_clock.next_deadline = now + MEDIA_CLOCK_PERIOD_NS;
    arm_clock(now);
}

void start_sending(int port)
{
    mutex_must_own(srv_run_mutex, "start_sending", 1);
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    if (p.dialog.sip_state >= 300)
        return;
    if (!p.rtp_tx.sending) {
        p.rtp_tx.sending = 1;
        p.rtcp.rtcp_active = 1;
        if (string_is_empty(p.rtcp.rtcp_cname))
            p.rtcp.rtcp_cname = rtcp_cname_of(p);
        p.rtp_tx.ptime_counter = 0;
        callback(p.rtcp.rtcp_timer, media_timer_queue, ms_to_ns(100), callback_argument_int(send_rtcp_update, port));
        // Audio queued before the port sent is stale; keep one packet's worth.
        for (stream_slot& s : p.links.stream_slots)
            trim_slot(s, p.rtp_tx.ptime / 10);
    }
    if (!timer_is_armed(clock_timer) && !in_tick)
        next_rtp_batch();
}

void restart_rtp_clock()
{
    mutex_must_own(srv_run_mutex, "restart_rtp_clock", 1);
    if (timer_is_armed(clock_timer) || in_tick)
        return;
    media_clock.next_deadline = media_timer_queue.clock() + MEDIA_CLOCK_PERIOD_NS;
    arm_clock(media_clock.next_deadline);
}

void rtp_clock_takes_over(int port)
{
    call_port& p = call_port_at(port);
    if (p.rtp_tx.last_passthrough_time == 0 || p.rtp_tx.ptime <= 0)
        return;
    // The timestamp already names the packet time after the last one.
    int64_t idle = media_timer_queue.clock() - p.rtp_tx.last_passthrough_time;
    int64_t missed = idle / ms_to_ns(p.rtp_tx.ptime) - 1;
    if (missed > 0)
        p.rtp_tx.tx_timestamp += static_cast<uint32_t>(missed) * packet_ticks(p);
}

void media_clock_reset()
{
    clear(clock_timer);
    media_clock = media_clock_state();
    in_tick = false;
}

// --- packets ----------------------------------------------------------------------

void send_rtp(int port)
{
    static int point = -1;
    if (point < 0)
        profile_register(point, "send_rtp");
    profile_scope scope;
    profile_enter(scope, point);
    call_port& p = call_port_at(port);
    if (!fax_is_inactive(p.t38.fax))
        send_fax_step(port);
    else if (!address_is_usable(p.sockets.rtp_destination))
        ;
    else if (p.rtp_rx.held)
        send_held(port);
    else if ((p.links.stream_slots[0].source_port >= 0 && !p.links.stream_slots[0].event_idle) ||
             (p.links.stream_slots[1].source_port >= 0 && !p.links.stream_slots[1].event_idle))
        relay_telephone_event(port);
    else
        send_rtp_inband(port);
    profile_leave(scope);
}

void send_rtp_inband(int port)
{
    call_port& p = call_port_at(port);
    if (p.codecs.codec < 0)
        return;
    if (!p.rtp_tx.tx_marker_done)
        codec_state_reset_encoder(p.coders.codec_state_tx, p.codecs.codec);
    uint32_t missing_before = p.rtp_tx.missing_audio_count;
    int steps = frames_per_packet(p);
    str payload;
    for (int i = 0; i < steps; i++) {
        for (stream_slot& s : p.links.stream_slots) {
            if (s.source_port >= 0 && slot_has_event_at_head(s)) {
                s.event_idle = 0;
                relay_telephone_event(port);
                return;
            }
        }
        append(payload, get_10ms(port, p.codecs.codec));
    }
    if (p.rtp_tx.missing_audio_count - missing_before == static_cast<uint32_t>(steps) && p.rtp_tx.suppressed_packets < 50) {
        p.rtp_tx.suppressed_packets++;
        // The stream's clock runs on over the packets not sent, so the one
        // in 51 that keeps the stream alive is stamped with its own time
        // (one packet time after the last, it read to the peer as a second
        // of jitter).
        p.rtp_tx.tx_timestamp += packet_ticks(p);
        return;
    }
    int payload_type = codec_map_payload_type(p.codecs.pt_map, p.codecs.codec);
    if (payload_type < 0)
        return;
    p.rtp_rx.last_payload_size = string_length(payload);
    send_rtp_inband_payload(port, payload, payload_type);
    p.rtp_tx.suppressed_packets = 0;
}

void send_rtp_inband_payload(int port, const str& payload, int payload_type)
{
    call_port& p = call_port_at(port);
    if (string_is_empty(payload))
        return;
    // A WebRTC leg sends only once its keys are in place and the peer's
    // media arrived.
    if (!string_is_empty(p.sdp.ice_local_pwd) &&
        (string_is_empty(p.srtp.srtp_rx_key) || string_is_empty(p.srtp.srtp_tx_key) || p.rtp_rx.rx_packets == 0))
        return;
    p.rtp_tx.passthrough_synced = 0;
    bool marked = !p.rtp_tx.tx_marker_done;
    if (marked) {
        p.rtp_tx.tx_marker_done = 1;
        p.tones.tx_event_marker_done = 0;
    }
    send_rtp_packet(port, payload, payload_type, marked);
    p.rtp_tx.tx_timestamp += packet_ticks(p);
}

void send_rtp_datagram(int port, const str& packet, const str& plain)
{
    call_port& p = call_port_at(port);
    bool captured = pcap_is_active(p);
    int64_t now = captured ? clock_now_ns() : 0;
    if (p.sockets.ipv4_active) {
        udp_send(p.sockets.rtp_socket_v4, packet);
        if (captured)
            pcap_add_rtp(port, plain, p.sockets.local_rtp_address, p.sockets.rtp_destination, now);
    }
    if (p.sockets.ipv6_active) {
        udp_send(p.sockets.rtp_socket_v6, packet);
        if (captured)
            pcap_add_rtp(port, plain, p.sockets.local_rtp_address, p.sockets.rtp_destination, now);
    }
    if (p.sockets.multicast)
        send_multicast(port, packet);
}

void send_rtp_packet(int port, const str& payload, int payload_type, bool marked)
{
    call_port& p = call_port_at(port);
    bool plain_rtp = string_is_empty(p.srtp.srtp_tx_key);
    int payload_length = string_length(payload);
    str packet;
    // Plain RTP is built in one piece: this runs for every forwarded packet.
    char* h = writable(packet, plain_rtp ? 12 + payload_length : 12);
    h[0] = static_cast<char>(0x80);
    h[1] = static_cast<char>((payload_type & 0x7F) | (marked ? 0x80 : 0));
    put_u16(h + 2, p.rtp_tx.tx_seq & 0xFFFF);
    put_u32(h + 4, p.rtp_tx.tx_timestamp);
    for (int i = 0; i < 4; i++)
        h[8 + i] = static_cast<char>(string_char_at(p.rtp_tx.tx_ssrc, i));
    if (plain_rtp && payload_length > 0)
        memcpy(h + 12, str_peek(payload), static_cast<size_t>(payload_length));
    bool captured = pcap_is_active(p);
    str plain;
    if (captured) {
        plain = str_copy(packet);
        if (!plain_rtp)
            append(plain, payload);
    }
    if (!plain_rtp) {
        append(packet, srtp_encrypt(p.srtp.srtp_tx, payload, p.rtp_tx.tx_seq));
        append(packet, srtp_auth_tag(p.srtp.srtp_tx, packet, p.rtp_tx.tx_seq));
    }
    send_rtp_datagram(port, packet, plain);
    p.rtp_tx.tx_packets++;
    p.rtp_tx.tx_octets += static_cast<uint32_t>(string_length(packet) - 12);
    p.rtp_tx.tx_seq++;
}

void send_comfort_noise(int port)
{
    call_port& p = call_port_at(port);
    p.rtp_tx.tx_marker_done = 0;
    send_rtp_inband_payload(port, str_fill_byte(0x28, 1), 13);
    p.rtp_tx.tx_marker_done = 0;
}

void send_rtp_keep_alive(int port)
{
    call_port& p = call_port_at(port);
    str zeros = str_fill_byte(0, 4);
    if (p.sockets.ipv4_active)
        udp_send(p.sockets.rtp_socket_v4, zeros);
    if (p.sockets.ipv6_active)
        udp_send(p.sockets.rtp_socket_v6, zeros);
    if (p.sockets.multicast)
        send_multicast(port, zeros);
    p.rtp_tx.tx_packets++;
    p.rtp_tx.tx_octets += 4;
}

// --- destination ----------------------------------------------------------------

void update_rtp_peer_address(int port, const socket_address& source)
{
    call_port& p = call_port_at(port);
    if (same_address(source, p.sockets.rtp_peer))
        return;
    p.sockets.rtp_peer = source;
    apply_rtp_destination(port);
}

bool apply_rtp_destination(int port)
{
    call_port& p = call_port_at(port);
    socket_address candidate;
    if (p.sockets.symmetric_rtp && address_is_usable(p.sockets.rtp_peer))
        candidate = p.sockets.rtp_peer;
    else if (address_is_usable(p.sockets.sdp_rtp_address))
        candidate = p.sockets.sdp_rtp_address;
    else
        return false;
    if (same_address(candidate, p.sockets.rtp_destination))
        return true;
    if (p.sockets.multicast) {
        p.sockets.ipv4_active = 0;
        p.sockets.ipv6_active = 0;
        udp_close(p.sockets.rtp_socket_v4);
        udp_close(p.sockets.rtcp_socket_v4);
        udp_close(p.sockets.rtp_socket_v6);
        udp_close(p.sockets.rtcp_socket_v6);
    } else if (string_length(candidate.address) == 16) {
        set_local_media_addresses(port, candidate);
        p.sockets.ipv4_active = 0;
        p.sockets.ipv6_active = 1;
        udp_set_destination(p.sockets.rtp_socket_v6, candidate);
        udp_close(p.sockets.rtp_socket_v4);
        udp_close(p.sockets.rtcp_socket_v4);
    } else {
        set_local_media_addresses(port, candidate);
        p.sockets.ipv4_active = 1;
        p.sockets.ipv6_active = 0;
        udp_set_destination(p.sockets.rtp_socket_v4, candidate);
        udp_close(p.sockets.rtp_socket_v6);
        udp_close(p.sockets.rtcp_socket_v6);
    }
    call_port_sockets_changed(port);
    p.sockets.rtp_destination = candidate;
    if (log_enabled(LOG_MEDIA, 6)) {
        str address = format_ip_port(candidate);
        if (p.codecs.codec < 0) {
            log_port(6, "Port %d: Sending RTP to %s, codec not set yet", port, address);
        } else {
            str line;
            str_format3(line, "Port %d: Sending RTP to %s, codec %s", format_arg_int(port),
                        format_arg_string(address), format_arg_string(codec_rtpmap_name(p.codecs.codec)));
            log_add_message_global(LOG_MEDIA, 6, 0, line, empty_str);
            if (p.log_domain > 0 && log_enabled_domain(LOG_MEDIA, 6, p.log_domain))
                log_add_message_domain(LOG_MEDIA, 6, p.log_domain, line, empty_str);
        }
    }
    return true;
}

void clear_rtp_destination(int port)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    p.srtp.srtp_rx_key = str();
    p.srtp.srtp_tx_key = str();
    p.sockets.rtp_peer = socket_address();
    // The destination goes too: left set, the next apply_rtp_destination
    // would find it unchanged and never give the socket its address again.
    p.sockets.rtp_destination = socket_address();
    udp_set_destination(p.sockets.rtp_socket_v4, socket_address());
    p.rtp_rx.rx_packets = 0;
    p.rtp_tx.tx_packets = 0;
    p.rtp_tx.tx_octets = 0;
    p.sdp.dtls_start_posted = 0;
    p.rtp_tx.passthrough_synced = 0;
    p.rtp_tx.tx_marker_done = 0;
    p.tones.tx_event_marker_done = 0;
    p.rtp_tx.tx_ssrc = random_bytes(4);
    p.rtp_tx.tx_seq = static_cast<uint32_t>((random_number() & 0x7FFF) + 0x4000);
    p.rtp_tx.tx_timestamp = static_cast<uint32_t>(random_number()) * 80u;
}

void set_local_media_addresses(int port, const socket_address& peer)
{
    call_port& p = call_port_at(port);
    bool v6 = string_length(peer.address) == 16;
    udp_socket& rtp = v6 ? p.sockets.rtp_socket_v6 : p.sockets.rtp_socket_v4;
    udp_socket& rtcp = v6 ? p.sockets.rtcp_socket_v6 : p.sockets.rtcp_socket_v4;
    socket_address local = udp_local_address_for(rtp, peer.address);
    p.sockets.local_rtp_address.address = local.address;
    p.sockets.local_rtp_address.port = udp_local_port(rtp);
    p.sockets.rtcp_local_address.address = local.address;
    p.sockets.rtcp_local_address.port = udp_local_port(rtcp);
}

void open_rtp_latch_window(int port, int64_t now_ns)
{
    if (!in_range(port))
        return;
    call_port& p = call_port_at(port);
    p.sockets.rtp_latch_until = now_ns + RTP_LATCH_WINDOW_NS;
    p.sockets.rtp_latch_packets = RTP_LATCH_WINDOW_PACKETS;
}

// --- connections ---------------------------------------------------------------------

bool set_rtp_dest(int port, const std::set<int32_t>& ports)
{
    mutex_must_own(srv_run_mutex, "set_rtp_dest", 1);
    for (int n : ports) {
        if (in_range(n))
            continue;
        if (log_enabled(LOG_GENERAL, 1)) {
            str line;
            str_format1(line, "Attempt to send to port %d failed", format_arg_int(n));
            log_add_message_global(LOG_GENERAL, 1, 0, line, empty_str);
        }
        return false;
    }
    if (!in_range(port))
        return false;
    call_port& p = call_port_at(port);
    for (int old : p.links.connected_ports)
        if (ports.count(old) == 0 && in_range(old))
            release_stream_slot(call_port_at(old), port, 0);
    for (int n : ports)
        if (p.links.connected_ports.count(n) == 0)
            claim_stream_slot(call_port_at(n), port, 0);
    p.links.connected_ports = ports;
    return true;
}

void add_connected_port(int port, int other)
{
    if (!in_range(port) || !in_range(other))
        return;
    call_port& p = call_port_at(port);
    if (!p.links.connected_ports.insert(other).second)
        return;
    claim_stream_slot(call_port_at(other), port, 0);
}

void remove_connected_port(int port, int other)
{
    if (!in_range(port) || !in_range(other))
        return;
    call_port& p = call_port_at(port);
    if (p.links.connected_ports.erase(other) == 0)
        return;
    release_stream_slot(call_port_at(other), port, 0);
}

// --- multicast ------------------------------------------------------------------------

void setup_multicast_ports()
{
    mutex_must_own(srv_run_mutex, "setup_multicast_ports", 1);
    multicast_v4.clear();
    multicast_v6.clear();
    static const str v6_any = str_from_bytes("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    str list = srv_read_registry(SETTING_MCAST_ADDRESSES);
    std::vector<str> addresses;
    for (const str& word : split(list, ' '))
        if (!string_is_empty(word))
            addresses.push_back(word);
    auto open_one = [](std::vector<udp_socket>& into, const str& raw) {
        into.emplace_back();
        udp_open_socket(into.back(), 0, raw, true);
    };
    if (addresses.empty()) {
        if (ipv4_enabled)
            open_one(multicast_v4, str_fill_byte(0, 4));
        if (ipv6_enabled)
            open_one(multicast_v6, v6_any);
    } else {
        for (const str& word : addresses) {
            str raw = parse_ip_address(word);
            open_one(string_length(raw) == 16 ? multicast_v6 : multicast_v4, raw);
        }
    }
    str ttl_text = srv_read_registry(SETTING_MCAST_TTL);
    int ttl = to_int(ttl_text);
    if (!string_is_empty(ttl_text) && ttl > 0) {
        for (udp_socket& s : multicast_v4)
            if (s.fd >= 0)
                udp_set_multicast_ttl(s, ttl);
        for (udp_socket& s : multicast_v6)
            if (s.fd >= 0)
                udp_set_multicast_ttl(s, ttl);
    }
}

void send_multicast(int port, const str& packet)
{
    const socket_address& group = call_port_at(port).sockets.rtp_destination;
    std::vector<udp_socket>& list = string_length(group.address) == 16 ? multicast_v6 : multicast_v4;
    for (udp_socket& s : list) {
        if (s.fd < 0)
            continue;
        udp_set_destination(s, group);
        udp_send(s, packet);
    }
}

int multicast_socket_count(bool ipv6)
{
    int n = 0;
    for (const udp_socket& s : ipv6 ? multicast_v6 : multicast_v4)
        if (s.fd >= 0)
            n++;
    return n;
}

void multicast_sockets_add(pollset& set)
{
    for (std::vector<udp_socket>* list : {&multicast_v4, &multicast_v6})
        for (const udp_socket& s : *list)
            if (s.fd >= 0)
                pollset_add(set, s.fd, true, false);
}

void multicast_sockets_serve(const pollset& set, int64_t)
{
    for (std::vector<udp_socket>* list : {&multicast_v4, &multicast_v6})
        for (udp_socket& s : *list) {
            if (s.fd < 0 || !pollset_readable(set, s.fd))
                continue;
            str packet;
            socket_address source;
            for (int i = 0; i < UDP_DRAIN_MAX && udp_receive_packet(s, packet, source); i++)
                ;
        }
}
