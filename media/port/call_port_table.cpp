// The call-port table and the life of a port.
#include "media/port/call_port_table.h"

#include <new>
#include <vector>

#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "media/audio/recording_writer.h"
#include "media/fax/t30.h"
#include "media/port/call_port.h"
#include "media/port/port_services.h"
#include "media/rtp/rtp_receive.h"
#include "media/srv/srv_messages.h"
#include "media/srv/srv_settings.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/startup_options.h"
#include "runtime/trace_mutex.h"

call_port* call_ports = nullptr;
int next_port_slot = 0;
str media_bind_v4;
str media_bind_v6;

namespace {

call_id_map port_map;
// Map entries per slot: allocation skips a stale slot without walking the
// whole map on every try.
uint16_t entries_of_slot[CALL_PORT_COUNT];

constexpr int CAT_GENERAL = 0;
constexpr int CAT_MEDIA = 2;

bool in_range(int n) { return n >= 0 && n < CALL_PORT_COUNT; }

// A port's line: the global log and, when asked, the port's domain log.
void port_log(const call_port& p, int level, const str& text, bool domain_too)
{
    if (log_enabled(CAT_MEDIA, level))
        log_add_message_global(CAT_MEDIA, level, 0, text, empty_str);
    if (domain_too && p.log_domain > 0 && log_enabled_domain(CAT_MEDIA, level, p.log_domain))
        log_add_message_domain(CAT_MEDIA, level, p.log_domain, text, empty_str);
}

void log_cleanup(const char* format, const str& call_id)
{
    if (!log_enabled(CAT_GENERAL, 1))
        return;
    str line;
    str_format1(line, format, format_arg_string(call_id));
    log_add_message_global(CAT_GENERAL, 1, 0, line, empty_str);
}

int setting_int(int index) { return to_int(srv_read_registry(index)); }

void map_erase(call_id_map::iterator it)
{
    if (in_range(it->second) && entries_of_slot[it->second] > 0)
        entries_of_slot[it->second]--;
    port_map.erase(it);
}

// Drops the port's ties to the ports it names and theirs to it: its
// connections, its listeners and the sources of its slots.
void untie_port(int n)
{
    call_port& p = call_ports[n];
    for (int c : p.links.connected_ports) {
        if (!in_range(c) || c == n)
            continue;
        call_ports[c].links.connected_ports.erase(n);
        release_stream_slot(call_ports[c], n, 0);
    }
    for (int l : p.links.listener_ports) {
        if (!in_range(l) || l == n)
            continue;
        release_stream_slot(call_ports[l], n, 1);
    }
    for (stream_slot& s : p.links.stream_slots) {
        int source = s.source_port;
        if (!in_range(source) || source == n)
            continue;
        if (s.source_kind == 0)
            call_ports[source].links.connected_ports.erase(n);
        else
            call_ports[source].links.listener_ports.erase(n);
    }
}

} // namespace

call_port& call_port_at(int n) { return call_ports[n]; }

void init_call_ports()
{
    if (call_ports != nullptr)
        return;
    call_port* prototype = new call_port();
    call_ports = new call_port[CALL_PORT_COUNT];
    for (int i = 0; i < CALL_PORT_COUNT; i++)
        call_port_copy(call_ports[i], *prototype);
    delete prototype;
}

const call_id_map& call_port_map() { return port_map; }

void call_port_map_insert(const str& call_id, int port)
{
    port_map.emplace(call_id, port);
    if (in_range(port))
        entries_of_slot[port]++;
}

void call_port_map_clear()
{
    port_map.clear();
    for (uint16_t& n : entries_of_slot)
        n = 0;
}

int call_port_map_size() { return static_cast<int>(port_map.size()); }

int allocate_call_port(const str& call_id, const str& tag)
{
    mutex_must_own(srv_run_mutex, "allocate_call_port", 1);
    if (port_map.size() >= CALL_PORT_COUNT)
        return -1;
    for (int tries = 0; tries < CALL_PORT_COUNT; tries++) {
        int slot = next_port_slot;
        next_port_slot = (next_port_slot + 1) % CALL_PORT_COUNT;
        call_port& p = call_ports[slot];
        if (!call_port_is_free(p))
            continue;
        if (entries_of_slot[slot] > 0) {
            str stale;
            for (const auto& [id, n] : port_map)
                if (n == slot) {
                    stale = id;
                    break;
                }
            if (log_enabled(CAT_MEDIA, 0)) {
                str line;
                str_format3(line,
                            "Port %d: Slot seems to be empty, but Call-ID %s ist still listed (%d ports active)",
                            format_arg_int(slot), format_arg_string(stale),
                            format_arg_int(call_port_map_size()));
                log_add_message_global(CAT_MEDIA, 0, 0, line, empty_str);
            }
            continue;
        }
        call_port_map_insert(call_id, slot);
        p.port_index = slot;
        call_port_sockets_changed(slot);
        register_call_id(call_id, tag, 1);
        if (log_enabled(CAT_MEDIA, 6)) {
            str line;
            str_format2(line, "Port %d: Allocating port for SIP Call-ID %s", format_arg_int(slot),
                        format_arg_string(call_id));
            log_add_message_global(CAT_MEDIA, 6, 0, line, empty_str);
        }
        return slot;
    }
    return -1;
}

int find_port(const str& call_id, const str& local_tag, const str& remote_tag)
{
    mutex_must_own(srv_run_mutex, "find_port", 1);
    if (string_is_empty(local_tag) && string_is_empty(remote_tag))
        return -1;
    auto range = port_map.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it) {
        int n = it->second;
        if (!in_range(n))
            continue;
        const call_port& p = call_ports[n];
        if (!string_is_empty(local_tag) && equals(local_tag, name_addr_tag(p.headers.local_party)))
            return n;
        if (!string_is_empty(remote_tag) && equals(remote_tag, name_addr_tag(p.headers.remote_party)))
            return n;
    }
    return -1;
}

// Back to the value-initialised form in place: the old value's destructor
// lets go of what it held, and no temporary is built and moved over it.
template <class T> static void reset_in_place(T& v)
{
    v.~T();
    ::new (static_cast<void*>(&v)) T{};
}

// Every sub-record back to its value-initialised form; port_index and
// call_id are the callers'. The coders are not among them: assignment keeps
// a coder's history (codec_state), and a fresh one costs an Opus state, so
// the callers start the coders again by name.
static void reset_port_records(call_port& p)
{
    reset_in_place(p.headers);
    reset_in_place(p.auth);
    reset_in_place(p.route);
    reset_in_place(p.dialog);
    reset_in_place(p.sdp);
    reset_in_place(p.sockets);
    reset_in_place(p.rtp_rx);
    reset_in_place(p.rtp_tx);
    reset_in_place(p.rtcp);
    reset_in_place(p.srtp);
    reset_in_place(p.codecs);
    reset_in_place(p.tones);
    reset_in_place(p.play);
    reset_in_place(p.rec);
    reset_in_place(p.t38);
    reset_in_place(p.conf);
    reset_in_place(p.links);
    reset_in_place(p.timing);
}

// A new call's own values: the settings it starts from, fresh random
// sequence, timestamp, SSRC and SRTP key, and the SDP it will offer.
static void set_call_start_values(int n, call_port& p)
{
    p.dialog.ring_timeout = static_cast<uint32_t>(setting_int(SETTING_MAX_RING_DURATION) + 32);
    p.sockets.port_range_low = static_cast<uint32_t>(setting_int(SETTING_PORT_BEGIN));
    p.sockets.port_range_high = static_cast<uint32_t>(setting_int(SETTING_PORT_END));
    p.sockets.tos = srv_read_registry(SETTING_TOS_RTP);
    p.sockets.symmetric_rtp =
        equals_nocase_cstr(srv_read_registry(SETTING_SYMMETRICAL_RTP), "true") ? 1 : 0;
    p.rtp_rx.keepalive_threshold = setting_int(SETTING_KEEP_ALIVE_THRESHOLD);
    p.rtp_tx.ptime = setting_int(SETTING_PACKET_SIZE);
    p.rtp_tx.tx_seq = static_cast<uint32_t>((random_number() & 32767) + 16384);
    p.rtp_tx.tx_timestamp = static_cast<uint32_t>(random_number()) * 80u;
    p.codecs.codec_preferences = srv_codec_list;
    for (int i = 0; i < 6; i++)
        p.rtcp.rtcp_xr_options[i] =
            equals_cstr(srv_read_registry(SETTING_RTCP_LOSS_RLE + i), "true") ? 1 : 0;

    set_local_contact(n);

    p.srtp.media_profile = str_from_cstr(
        equals_cstr(srv_read_registry(SETTING_SDP_SAVP), "true") ? "RTP/SAVP" : "RTP/AVP");
    // The SDP texts start from their defaults ("-" origin user and session
    // name, "0 0" timing, a random session id), not from empty fields.
    sdp_session_clear(p.sdp.passthrough_sdp);
    sdp_session_clear(p.sdp.local_sdp);
    sdp_session_clear(p.sdp.remote_sdp);
    str session_id = str_from_int(random_number());
    p.sdp.local_sdp.session_id = session_id;
    p.sdp.local_sdp.session_version = session_id;
    p.sdp.local_sdp.origin_address = str_from_cstr("{x-pre-adrs}");
    p.sdp.local_sdp.connection_address = str_from_cstr("{x-pre-adrs}");
    sdp_media audio;
    sdp_media_init(audio);
    audio.media_type = str_from_cstr("audio");
    audio.port = str_from_cstr("{x-pre-lport}");
    audio.protocol = p.srtp.media_profile;
    audio.direction = str_from_cstr("a=sendrecv");

    p.srtp.srtp_tx_key = random_bytes(30);
    p.srtp.crypto_suite = str_from_cstr("AES_CM_128_HMAC_SHA1_32");
    p.rtp_tx.tx_ssrc = random_bytes(4);
    update_srtp_tx_keys(n);

    p.sdp.local_sdp.media.push_back(audio);
    p.timing.start_time = clock_now_ns();

    tone_detector_reset(p.tones.constant_tone_detector);
    tone_detector_set_limits(p.tones.constant_tone_detector, setting_int(SETTING_TONE_THRES),
                             setting_int(SETTING_TONE_REPEAT));
}

void cleanup_dangling_connections(int n, const str& call_id)
{
    call_port& p = call_ports[n];
    // A port taken for a new call may still be tied to ports of its former
    // call. Their ties to this number go too: left alone they would feed
    // the old call's audio into the new one.
    if (!p.links.connected_ports.empty())
        log_cleanup("Dangling connection for call %s, cleaning up", call_id);
    if (!p.links.listener_ports.empty())
        log_cleanup("Still other ports listening into call call %s, cleaning up", call_id);
    for (const stream_slot& s : p.links.stream_slots)
        if (in_range(s.source_port))
            log_cleanup("Still other ports sending into call call %s, cleaning up", call_id);
    untie_port(n);
}

void prepare_call_port(int n, const str& call_id)
{
    call_port& p = call_ports[n];
    p.call_id = call_id;
    cleanup_dangling_connections(n, call_id);

    reset_port_records(p);
    // The encoder started again when the port was cleared; the decoders
    // start again here.
    codec_state_reset(p.coders.codec_state_rx);
    codec_state_reset(p.coders.slot_decoder_0);
    codec_state_reset(p.coders.slot_decoder_1);
    codec_state_reset(p.coders.relay_decoder);
    call_port_sockets_changed(n);
    set_call_start_values(n, p);

    int media_timeout = setting_int(SETTING_TIMEOUT_CONNECTED);
    set_rtp_timeout(n, media_timeout < 10 ? 10 : media_timeout);
    // The starter of the call names the domain after this.
    p.log_domain = 0;
}

// The bounds random_rtp_port draws from: 0 bounds from the settings, then
// the default range, which also replaces an empty or inverted one.
static void rtp_port_range(int& low, int& high)
{
    if (low == 0)
        low = setting_int(SETTING_PORT_BEGIN);
    if (high == 0)
        high = setting_int(SETTING_PORT_END);
    if (low == 0)
        low = 49152;
    if (high == 0)
        high = 57344;
    if (low >= high) {
        low = 49152;
        high = 57344;
    }
}

int random_rtp_port(int low, int high)
{
    rtp_port_range(low, high);
    // An odd low bound can give low - 1: the lowest bit is cleared after
    // the offset is added.
    return (low + static_cast<int>(static_cast<uint32_t>(random_number()) %
                                   static_cast<uint32_t>(high - low))) & ~1;
}

int open_rtp_port(int low, int high, bool (*open)(void* context, int port), void* context)
{
    for (int attempt = 0; attempt < 10; attempt++) {
        int port = random_rtp_port(low, high);
        if (open(context, port))
            return port;
    }
    // Random picks miss the few free ports of a narrow or nearly full
    // range: every even port of it, from a random one on, round to the
    // start. The same ports random_rtp_port can give.
    rtp_port_range(low, high);
    int first = low & ~1;
    int count = ((high - 1) & ~1) / 2 - first / 2 + 1;
    int start = (random_rtp_port(low, high) - first) / 2;
    for (int i = 0; i < count; i++) {
        int port = first + 2 * ((start + i) % count);
        if (open(context, port))
            return port;
    }
    return 0;
}

static void close_media_sockets(call_port& p)
{
    udp_close(p.sockets.rtp_socket_v4);
    udp_close(p.sockets.rtcp_socket_v4);
    udp_close(p.sockets.rtp_socket_v6);
    udp_close(p.sockets.rtcp_socket_v6);
}

// The RTP and RTCP sockets of each family on rtp and rtp + 1; none left
// open when one fails.
static bool open_port_sockets(void* context, int rtp)
{
    call_port& p = *static_cast<call_port*>(context);
    bool ok = true;
    if (ipv4_enabled)
        ok = udp_open_socket(p.sockets.rtp_socket_v4, rtp, media_bind_v4, false) &&
             udp_open_socket(p.sockets.rtcp_socket_v4, rtp + 1, media_bind_v4, false);
    if (ok && ipv6_enabled)
        ok = udp_open_socket(p.sockets.rtp_socket_v6, rtp, media_bind_v6, false) &&
             udp_open_socket(p.sockets.rtcp_socket_v6, rtp + 1, media_bind_v6, false);
    if (!ok)
        close_media_sockets(p);
    return ok;
}

namespace {

// The one address every SIP listener of a family names: 4 or 16 bytes, ""
// when some listener takes any address of it or they differ; none = true
// when no listener has that family.
struct listen_family {
    str address;
    bool none = true;
    bool any = false;
};

void scan_sip_listeners(listen_family& v4, listen_family& v6)
{
    for (int setting : { SETTING_IP_SIP_UDP_PORT, SETTING_IP_SIP_TCP_PORT, SETTING_IP_SIP_TLS_PORT }) {
        for (const str& word : split(srv_read_registry(setting), ' ')) {
            if (string_is_empty(word))
                continue;
            if (find_char(word, ':') < 0 && find_char(word, '[') < 0) {
                v4.none = v6.none = false;
                v4.any = v6.any = true;
                continue;
            }
            str raw = parse_ip_address(address_host_part(word));
            listen_family* f = string_length(raw) == 16 ? &v6 : string_length(raw) == 4 ? &v4 : nullptr;
            if (f == nullptr)
                continue;
            f->none = false;
            if (equals(raw, str_fill_byte(0, string_length(raw))) ||
                (!string_is_empty(f->address) && !equals(f->address, raw)))
                f->any = true;
            f->address = raw;
        }
    }
}

} // namespace

void media_bind_addresses(str& v4, str& v6)
{
    // The settings' media address first; else where SIP listens, so that a
    // daemon kept to one interface does not take media on all of them.
    listen_family sip4, sip6;
    scan_sip_listeners(sip4, sip6);
    str bind4 = srv_read_registry(SETTING_PORT_BIND4);
    v4 = string_is_empty(bind4) ? str() : parse_ip_address(bind4);
    if (string_length(v4) != 4)
        v4 = !sip4.none && !sip4.any ? sip4.address : str_fill_byte(0, 4);
    str bind6 = srv_read_registry(SETTING_PORT_BIND6);
    v6 = string_is_empty(bind6) ? str() : parse_ip_address(bind6);
    if (string_length(v6) != 16) {
        if (!sip6.none && !sip6.any)
            v6 = sip6.address;
        else if (sip6.none && !sip4.none && !sip4.any && string_char_at(sip4.address, 0) == 127)
            v6 = parse_ip_address(str_from_cstr("::1")); // SIP on IPv4 loopback only
        else
            v6 = str_fill_byte(0, 16);
    }
}

int allocate_ports(int n)
{
    mutex_must_own(srv_run_mutex, "allocate_ports", 1);
    call_port& p = call_ports[n];
    if (p.sockets.local_rtp_port != 0)
        return static_cast<int>(p.sockets.local_rtp_port);

    media_bind_addresses(media_bind_v4, media_bind_v6);

    int rtp = open_rtp_port(static_cast<int>(p.sockets.port_range_low), static_cast<int>(p.sockets.port_range_high),
                            open_port_sockets, &p);
    if (rtp != 0) {
        if (ipv4_enabled) {
            udp_set_tos(p.sockets.rtp_socket_v4, p.sockets.tos);
            udp_set_tos(p.sockets.rtcp_socket_v4, p.sockets.tos);
        }
        if (ipv6_enabled) {
            udp_set_tos(p.sockets.rtp_socket_v6, p.sockets.tos);
            udp_set_tos(p.sockets.rtcp_socket_v6, p.sockets.tos);
        }
        if (log_enabled(CAT_MEDIA, 7) || p.log_domain > 0) {
            str line;
            str_format3(line, "Port %d: Allocated ports %d and %d", format_arg_int(n),
                        format_arg_int(rtp), format_arg_int(rtp + 1));
            port_log(p, 7, line, true);
        }
        p.sockets.local_rtp_port = static_cast<uint32_t>(rtp);
        call_port_sockets_changed(n);
        return rtp;
    }
    close_media_sockets(p);
    call_port_sockets_changed(n);
    str line;
    str_format1(line, "Port %d: Could not allocate sockets!", format_arg_int(n));
    port_log(p, 1, line, true);
    return 0;
}

void erase_call_port(int n)
{
    if (!in_range(n))
        return;
    call_port& p = call_ports[n];
    std::vector<int> listeners(p.links.listener_ports.begin(), p.links.listener_ports.end());
    for (int l : listeners) {
        if (!in_range(l))
            continue;
        str line;
        str_format1(line, "Port %d: Monitored call ended", format_arg_int(l));
        port_log(call_ports[l], 5, line, true);
        p.links.listener_ports.erase(l);
        release_stream_slot(call_ports[l], n, 1);
        send_hangup(l, str_from_cstr("bye"));
    }
    p.links.listener_ports.clear();
    std::vector<int> connected(p.links.connected_ports.begin(), p.links.connected_ports.end());
    for (int c : connected) {
        if (!in_range(c))
            continue;
        release_stream_slot(call_ports[c], n, 0);
        call_ports[c].links.connected_ports.erase(n);
        determine_pt_mode(c);
    }
    p.links.connected_ports.clear();

    mutex_must_own(srv_run_mutex, "erase_call_port", 1);
    str call_id = p.call_id;
    str local_tag = name_addr_tag(p.headers.local_party);
    auto range = port_map.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == n) {
            map_erase(it);
            break;
        }
    clear_call_port(n);
    unregister_call_id(call_id, local_tag);
    post_call_terminated(n);
}

void clear_call_port(int n)
{
    call_port& p = call_ports[n];
    int old = p.port_index;
    if (!in_range(old))
        return;
    set_port_conference(n, 0);
    forget_play_position(n);
    if (log_enabled(CAT_MEDIA, 8) || p.log_domain > 0) {
        str line;
        str_format2(line, "Port %d: Clearing port with SIP Call-ID %s", format_arg_int(n),
                    format_arg_string(p.call_id));
        port_log(p, 8, line, true);
    }
    mutex_must_own(srv_run_mutex, "clear", 1);
    drop_pending_packets(p.call_id, n);
    pcap_close(n);

    p.port_index = -1;
    close_media_sockets(p);
    post_webrtc_dtls(empty_str, p.call_id, str_from_cstr("dtlsclean"));

    // What holds a file, a cache entry or a tie to another port is let go
    // by name; a value reset would only forget it.
    audio_source_close(p.play.audio_source);
    play_item_close(p.play.moh_item);
    for (auto& entry : p.rec.recorders)
        recording_close(entry.second.writer);
    for (const stream_slot& s : p.links.stream_slots) {
        int source = s.source_port;
        if (!in_range(source))
            continue;
        if (s.source_kind == 0)
            call_ports[source].links.connected_ports.erase(old);
        else
            call_ports[source].links.listener_ports.erase(old);
    }
    for (int c : p.links.connected_ports)
        if (in_range(c))
            release_stream_slot(call_ports[c], old, 0);
    for (int l : p.links.listener_ports)
        if (in_range(l))
            release_stream_slot(call_ports[l], old, 1);

    reset_port_records(p);
    codec_state_reset(p.coders.codec_state_rx);
    codec_state_reset(p.coders.codec_state_tx);
    codec_state_reset(p.coders.slot_decoder_0);
    codec_state_reset(p.coders.slot_decoder_1);
    codec_state_reset(p.coders.relay_decoder);
    p.call_id = str();
    call_port_sockets_changed(n);
}

void set_port_codec(int n, int codec)
{
    call_ports[n].codecs.codec = codec;
    post_leg_codec(n, codec_rtpmap_name(codec));
}

int count_legs(int codec)
{
    mutex_must_own(srv_run_mutex, "count_legs", 1);
    int count = 0;
    for (const auto& entry : port_map)
        if (in_range(entry.second) && call_ports[entry.second].codecs.codec == codec)
            count++;
    return count;
}

int active_port_count() { return call_port_map_size(); }

int first_sending_port()
{
    if (call_ports == nullptr)
        return -1;
    for (int n = 0; n < CALL_PORT_COUNT; n++)
        if (!call_port_is_free(call_ports[n]) && call_port_is_sending(call_ports[n]))
            return n;
    return -1;
}
