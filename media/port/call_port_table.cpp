// The call-port table and the life of a port.
#include "media/port/call_port_table.h"

#include <vector>

#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "media/audio/recording_writer.h"
#include "media/fax/t30.h"
#include "media/port/call_port.h"
#include "media/port/port_services.h"
#include "media/srv/srv_messages.h"
#include "media/srv/srv_settings.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/startup.h"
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
    for (int c : p.connected_ports) {
        if (!in_range(c) || c == n)
            continue;
        call_ports[c].connected_ports.erase(n);
        release_stream_slot(call_ports[c], n, 0);
    }
    for (int l : p.listener_ports) {
        if (!in_range(l) || l == n)
            continue;
        release_stream_slot(call_ports[l], n, 1);
    }
    for (stream_slot& s : p.stream_slots) {
        int source = s.source_port;
        if (!in_range(source) || source == n)
            continue;
        if (s.source_kind == 0)
            call_ports[source].connected_ports.erase(n);
        else
            call_ports[source].listener_ports.erase(n);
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
        if (!string_is_empty(local_tag) && equals(local_tag, name_addr_tag(p.local_party)))
            return n;
        if (!string_is_empty(remote_tag) && equals(remote_tag, name_addr_tag(p.remote_party)))
            return n;
    }
    return -1;
}

void prepare_call_port(int n, const str& call_id)
{
    call_port& p = call_ports[n];
    p.call_id = call_id;

    // A port taken for a new call may still be tied to ports of its former
    // call. Their ties to this number go too: left alone they would feed
    // the old call's audio into the new one.
    if (!p.connected_ports.empty())
        log_cleanup("Dangling connection for call %s, cleaning up", call_id);
    if (!p.listener_ports.empty())
        log_cleanup("Still other ports listening into call call %s, cleaning up", call_id);
    for (const stream_slot& s : p.stream_slots)
        if (in_range(s.source_port))
            log_cleanup("Still other ports sending into call call %s, cleaning up", call_id);
    untie_port(n);
    p.connected_ports.clear();
    p.listener_ports.clear();
    reset_stream_slot(p.stream_slots[0]);
    reset_stream_slot(p.stream_slots[1]);

    p.pcap_id = 0;
    p.pcap_pending.clear();

    p.session_audit_pending = 0;
    p.invite_seen = 0;
    p.failed_requests = 0;
    p.ring_timeout = static_cast<uint32_t>(setting_int(SETTING_MAX_RING_DURATION) + 32);
    p.peer_allows_telephone_event = 0;
    p.peer_supports_100rel = 0;
    p.peer_allows_update = 0;
    p.refer_text = str();
    p.proxied_leg = 0;
    p.auth_nonce_count = 1;
    p.route_flag = 0;
    p.sip_peer_address = socket_address();
    p.cid_change_allowed = 0;
    p.ice_remote_ufrag = str();
    p.ice_remote_pwd = str();
    p.ice_local_ufrag = str();
    p.ice_local_pwd = str();
    p.forward_flag = 0;
    p.webrtc_client = 0;
    p.inbound_invite = 0;
    p.trying_sent = 0;
    // call leg
    p.authorization_asked = 0;
    p.call_reported = 0;
    p.invite_pending = 0;
    p.signalling_transport = 0;
    p.analog_trunk = 0;
    p.trunk_dtmf = 0;
    p.passthrough_mode = 0;
    p.next_rseq = 1;
    p.web_addresses = str();
    p.public_address = socket_address();
    sdp_session_clear(p.passthrough_sdp);
    p.route_fixed.clear();
    p.allow_redirect = 0;
    p.dtls_start_posted = 1;
    p.last_response_code = 0;
    p.last_response_cseq = 0;
    p.invite_accepted = 0;
    p.invite_processed = 0;
    p.auth_flags[0] = p.auth_flags[1] = p.auth_flags[2] = p.auth_flags[3] = 0;
    p.dialog_state_given = 0;
    p.invite_flag = 0;
    p.vq_report_pending = 1;
    p.play_loop = 0;
    p.report_play_end = 0;
    p.play_open_option = 0;
    p.play_open_failed = 0;
    p.srtp_request = 0;
    p.moh_gain = 0;
    p.moh_gain_step = 0;
    p.moh_gain_target = 0;
    p.recording_muted = 0;
    p.recording_queue_read = 0;
    p.recording_queue_write = 0;
    p.sip_state = 0;
    p.offer_sent = 0;
    p.state_flag = 0;
    p.update_while_ringing = 0;
    p.invite_sent = 0;
    p.hangup_sent = 0;
    p.detect_constant_tone = 0;
    p.ipv4_active = 1;
    p.ipv6_active = 1;
    p.multicast = 0;
    p.local_rtp_port = 0;
    p.port_range_low = static_cast<uint32_t>(setting_int(SETTING_PORT_BEGIN));
    p.port_range_high = static_cast<uint32_t>(setting_int(SETTING_PORT_END));
    p.tos = srv_read_registry(SETTING_TOS_RTP);
    p.tx_marker_done = 0;
    p.tx_event_marker_done = 0;
    p.held = 0;
    p.held_packet_count = 0;
    p.keepalive_threshold = setting_int(SETTING_KEEP_ALIVE_THRESHOLD);
    p.symmetric_rtp = equals_nocase_cstr(srv_read_registry(SETTING_SYMMETRICAL_RTP), "true") ? 1 : 0;
    p.ptime = setting_int(SETTING_PACKET_SIZE);
    p.tx_seq = static_cast<uint32_t>((random_number() & 32767) + 16384);
    p.tx_timestamp = static_cast<uint32_t>(random_number()) * 80u;
    p.last_passthrough_time = 0;
    p.seq_offset = 0;
    p.ts_offset = 0;
    p.missing_audio_count = 0;
    p.suppressed_packets = 0;
    p.sending = 0;
    p.ptime_counter = 0;
    p.tx_event_timestamp = 0;
    p.tx_event_code = -1;
    p.tx_event_duration = 0;
    p.rx_payload_type = -1;
    p.first_rtp_seen = 0;
    p.passthrough = 0;
    p.jitter_count = 0;
    p.jitter_position = 0;
    p.last_rtp_time = 0;
    p.zrtp_secure = 0;
    p.srtp_auth_failures = 0;
    p.crypto_tag = 1;
    p.trunk_srtp_option = str();
    p.codec_preferences = srv_codec_list;
    p.codec_lock = 0;
    p.codec_preference_limit = 256;
    p.codec = -1;
    p.last_payload_size = 0;
    p.available_codecs.clear();
    p.sdp_state = 0;
    p.offer_direction = 0;
    p.inband_dtmf_detect = 0;
    p.fax_tone_detect = 0;
    p.generate_rfc4733 = 0;
    p.gen_event_duration = 0;
    p.gen_event_code = -1;
    p.gen_event_start = 0;
    p.report_dtmf = 1;
    p.rx_event_payload_type = -1;
    p.last_event_timestamp = 0;
    p.connected_ports.clear();
    p.peer_port = -1;
    p.conference_id = 0;
    p.conference_may_talk = 0;
    p.conference_listen_only = 0;
    p.last_t38_time = 0;
    fax_state_reset(p.fax);
    p.rx_packets = 0;
    p.tx_packets = 0;
    p.rx_octets = 0;
    p.tx_octets = 0;
    p.rx_highest_seq = 32768;
    quality_reset(p.quality);
    p.rtcp_active = 0;
    p.rtcp_cname = str();
    p.last_sr_ntp = str();
    p.last_sr_time = 0;
    p.rx_voip_metrics = str();
    p.tx_voip_metrics = str();
    p.rtcp_rx_word = 0;
    p.rtcp_count = 0;
    p.passthrough_synced = 0;
    for (int i = 0; i < 6; i++)
        p.rtcp_xr_options[i] = equals_cstr(srv_read_registry(SETTING_RTCP_LOSS_RLE + i), "true") ? 1 : 0;
    p.rtcp_xr_enabled = 1;
    p.rtp_timeout = 0;

    set_local_contact(n);
    clear_vq_report_values(n);

    p.media_profile = str_from_cstr(equals_cstr(srv_read_registry(SETTING_SDP_SAVP), "true") ? "RTP/SAVP"
                                                                                : "RTP/AVP");
    sdp_session_clear(p.local_sdp);
    sdp_session_clear(p.remote_sdp);
    p.raw_remote_sdp = str();
    p.forward_all = 0;

    str session_id = str_from_int(random_number());
    p.local_sdp.session_id = session_id;
    p.local_sdp.session_version = session_id;
    p.local_sdp.origin_address = str_from_cstr("{x-pre-adrs}");
    p.local_sdp.connection_address = str_from_cstr("{x-pre-adrs}");
    sdp_media audio;
    sdp_media_init(audio);
    audio.media_type = str_from_cstr("audio");
    audio.port = str_from_cstr("{x-pre-lport}");
    audio.protocol = p.media_profile;
    audio.direction = str_from_cstr("a=sendrecv");

    p.srtp_tx_key = random_bytes(30);
    p.crypto_suite = str_from_cstr("AES_CM_128_HMAC_SHA1_32");
    p.tx_ssrc = random_bytes(4);
    update_srtp_tx_keys(n);

    p.local_sdp.media.push_back(audio);

    reset_stream_slot(p.stream_slots[0]);
    reset_stream_slot(p.stream_slots[1]);
    p.start_time = clock_now_ns();
    codec_state_reset(p.codec_state_rx);
    codec_state_reset(p.slot_decoder_0);
    codec_state_reset(p.slot_decoder_1);
    codec_state_reset(p.relay_decoder);
    p.rtp_latch_until = 0;
    p.rtp_latch_packets = 0;

    tone_detector_reset(p.constant_tone_detector);
    tone_detector_set_limits(p.constant_tone_detector, setting_int(SETTING_TONE_THRES),
                             setting_int(SETTING_TONE_REPEAT));

    int media_timeout = setting_int(SETTING_TIMEOUT_CONNECTED);
    set_rtp_timeout(n, media_timeout < 10 ? 10 : media_timeout);
    p.log_domain = 0;
}

int random_rtp_port(int low, int high)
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
    // An odd low bound can give low - 1: the lowest bit is cleared after
    // the offset is added.
    return (low + static_cast<int>(static_cast<uint32_t>(random_number()) %
                                   static_cast<uint32_t>(high - low))) & ~1;
}

static void close_media_sockets(call_port& p)
{
    udp_close(p.rtp_socket_v4);
    udp_close(p.rtcp_socket_v4);
    udp_close(p.rtp_socket_v6);
    udp_close(p.rtcp_socket_v6);
}

int allocate_ports(int n)
{
    mutex_must_own(srv_run_mutex, "allocate_ports", 1);
    call_port& p = call_ports[n];
    if (p.local_rtp_port != 0)
        return static_cast<int>(p.local_rtp_port);

    media_bind_v4 = parse_ip_address(srv_read_registry(SETTING_PORT_BIND4));
    if (string_length(media_bind_v4) != 4)
        media_bind_v4 = str_fill_byte(0, 4);
    str bind6 = srv_read_registry(SETTING_PORT_BIND6);
    media_bind_v6 = string_is_empty(bind6) ? str() : parse_ip_address(bind6);
    if (string_length(media_bind_v6) != 16)
        media_bind_v6 = str_fill_byte(0, 16);

    for (int attempt = 0; attempt < 10; attempt++) {
        int rtp = random_rtp_port(static_cast<int>(p.port_range_low),
                                  static_cast<int>(p.port_range_high));
        bool ok = true;
        if (ipv4_enabled)
            ok = udp_open_socket(p.rtp_socket_v4, rtp, media_bind_v4, false) &&
                 udp_open_socket(p.rtcp_socket_v4, rtp + 1, media_bind_v4, false);
        if (ok && ipv6_enabled)
            ok = udp_open_socket(p.rtp_socket_v6, rtp, media_bind_v6, false) &&
                 udp_open_socket(p.rtcp_socket_v6, rtp + 1, media_bind_v6, false);
        if (!ok)
            continue;
        if (ipv4_enabled) {
            udp_set_tos(p.rtp_socket_v4, p.tos);
            udp_set_tos(p.rtcp_socket_v4, p.tos);
        }
        if (ipv6_enabled) {
            udp_set_tos(p.rtp_socket_v6, p.tos);
            udp_set_tos(p.rtcp_socket_v6, p.tos);
        }
        if (log_enabled(CAT_MEDIA, 7) || p.log_domain > 0) {
            str line;
            str_format3(line, "Port %d: Allocated ports %d and %d", format_arg_int(n),
                        format_arg_int(rtp), format_arg_int(rtp + 1));
            port_log(p, 7, line, true);
        }
        p.local_rtp_port = static_cast<uint32_t>(rtp);
        return rtp;
    }
    close_media_sockets(p);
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
    std::vector<int> listeners(p.listener_ports.begin(), p.listener_ports.end());
    for (int l : listeners) {
        if (!in_range(l))
            continue;
        str line;
        str_format1(line, "Port %d: Monitored call ended", format_arg_int(l));
        port_log(call_ports[l], 5, line, true);
        p.listener_ports.erase(l);
        release_stream_slot(call_ports[l], n, 1);
        send_hangup(l, str_from_cstr("bye"));
    }
    p.listener_ports.clear();
    std::vector<int> connected(p.connected_ports.begin(), p.connected_ports.end());
    for (int c : connected) {
        if (!in_range(c))
            continue;
        release_stream_slot(call_ports[c], n, 0);
        call_ports[c].connected_ports.erase(n);
        determine_pt_mode(c);
    }
    p.connected_ports.clear();

    mutex_must_own(srv_run_mutex, "erase_call_port", 1);
    str call_id = p.call_id;
    str local_tag = name_addr_tag(p.local_party);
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
    p.local_rtp_port = 0;
    post_webrtc_dtls(empty_str, p.call_id, str_from_cstr("dtlsclean"));

    p.call_id = str();
    name_addr_clear(p.local_party);
    name_addr_clear(p.remote_party);
    p.hdr_p_asserted_identity = str();
    p.hdr_p_preferred_identity = str();
    p.hdr_remote_party_id = str();
    p.hdr_privacy = str();
    p.hdr_p_charging_vector = str();
    p.hdr_referred_by = str();
    p.hdr_custom = str();
    p.trunk = str();
    p.auth_qop = str();
    p.auth_realm = str();
    p.auth_nonce = str();
    p.auth_username = str();
    p.auth_password = str();
    p.auth_opaque = str();
    p.auth_header_name = str();
    p.route_set.clear();
    p.acked_provisionals.clear();
    p.next_hop = str();
    p.connection_tag = str();
    clear_sip_message(p.pending_request);
    clear_sip_message(p.pending_request_2);
    clear_sip_message(p.invite);
    clear_sip_message(p.invite_2);
    p.auth_user = str();
    p.credentials.clear();
    p.auth_text = str();
    p.auth_list.clear();
    p.auth_set.clear();
    p.queued_invites.clear();
    p.inband_dtmf_mode = str();
    p.answer_time = 0;
    p.start_time = 0;
    p.play_spec = str();
    p.play_queue.clear();
    audio_source_close(p.audio_source);
    play_item_close(p.moh_item);
    p.moh_file = str();

    for (auto& entry : p.recorders)
        recording_close(entry.second.writer);
    for (str& s : p.recording_queue)
        s = str();

    for (stream_slot& s : p.stream_slots) {
        int source = s.source_port;
        if (in_range(source)) {
            if (s.source_kind == 0)
                call_ports[source].connected_ports.erase(old);
            else
                call_ports[source].listener_ports.erase(old);
        }
        reset_stream_slot(s);
    }

    p.recorders.clear();
    siprec_clear(p.siprec);
    p.ringtone = str();
    p.ringtone_domain = str();
    p.peer_user_agent = str();
    p.hdr_diversion = str();
    p.extra_headers.clear();
    p.hdr_in_reply_to = str();
    p.hdr_geolocation = str();
    p.hdr_x_spam_score = str();
    p.sip_state_reason = str();
    p.hdr_reason = str();
    p.hangup_reason = str();
    tone_state_reset(p.tone_tx);
    tone_state_reset(p.tone_rx);
    p.tone_count = 0;
    dtmf_detector_reset(p.dtmf_detector);
    codec_state_reset(p.codec_state_rx);
    codec_state_reset(p.slot_decoder_0);
    codec_state_reset(p.slot_decoder_1);
    codec_state_reset(p.relay_decoder);
    p.rtp_latch_until = 0;
    p.rtp_latch_packets = 0;

    for (int c : p.connected_ports)
        if (in_range(c))
            release_stream_slot(call_ports[c], old, 0);
    p.connected_ports.clear();
    for (int l : p.listener_ports)
        if (in_range(l))
            release_stream_slot(call_ports[l], old, 1);
    p.listener_ports.clear();

    p.rx_ssrc = str();
    p.rtp_peer = socket_address();
    p.rtp_destination = socket_address();
    p.local_rtp_address = socket_address();
    p.rtcp_source = socket_address();
    p.rtcp_peer_sdp = socket_address();
    p.rtcp_local_address = socket_address();
    clear(p.rtcp_timer);
    p.foreign_source_count = 0;
    p.last_rtp_time = 0;
    p.last_t38_time = 0;
    p.conference_id = 0;
    p.conference_may_talk = 0;
    p.conference_listen_only = 0;
    p.rtcp_active = 0;
    p.rtcp_rx_word = 0;
    p.rtcp_cname = str();
    p.last_sr_ntp = str();
    p.last_sr_time = 0;
    p.rx_voip_metrics = str();
    p.tx_voip_metrics = str();
    p.outbound_proxy = socket_address();
    sip_uri_clear(p.contact_uri);
    sdp_session_clear(p.local_sdp);
    sdp_session_clear(p.remote_sdp);
    p.raw_remote_sdp = str();
    p.forward_all = 0;

    p.available_codecs.clear();
    payload_type_map_clear(p.pt_map);
    p.sdp_rtp_address = socket_address();
    sdp_session_clear(p.remote_sdp_previous);
    p.extra_media_sockets.clear();
    fax_state_reset(p.fax);
    audio_fax_reset(p.audio_fax);
    udp_close(p.t38_socket_v4);
    udp_close(p.t38_socket_v6);
    p.t38_peer = socket_address();
    p.t38_source = socket_address();
    p.crypto_suite = str();
    p.srtp_rx_key = str();
    p.srtp_tx_key = str();
    p.media_profile = str();
    p.ptime_text = str();
    p.tx_ssrc = str();
    p.sending = 0;
    p.ptime_counter = 0;
    p.tx_event_key = str();
    codec_state_reset(p.codec_state_tx);

    clear(p.rtp_timer);
    clear(p.abs_timer);
    clear(p.invite_timer_2);
    p.abs_reason = str();
    clear(p.invite_timer);
    p.codec_preferences.clear();
}

void set_port_codec(int n, int codec)
{
    call_ports[n].codec = codec;
    post_leg_codec(n, codec_rtpmap_name(codec));
}

int count_legs(int codec)
{
    mutex_must_own(srv_run_mutex, "count_legs", 1);
    int count = 0;
    for (const auto& entry : port_map)
        if (in_range(entry.second) && call_ports[entry.second].codec == codec)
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
