// The call-port record: construction, copy and release in member order.
#include "media/port/call_port.h"

#include <iterator>

#include "media/port/port_services.h"
#include "sip/message/sdp_session.h"

// Every member in declaration order. F: plain copy; S: a socket (the copy
// stays closed); A: an array, element-wise; T: a timer (timeout_assign);
// C: a coder state (a fresh one); E: the extra streams (addresses copied,
// sockets closed).
#define CALL_PORT_MEMBERS(F, S, A, T, C, E) \
    F(srtp.zrtp_secure) \
    F(sockets.ipv4_active) \
    F(sockets.ipv6_active) \
    F(sockets.multicast) \
    F(sockets.local_rtp_port) \
    F(sockets.port_range_low) \
    F(sockets.port_range_high) \
    S(sockets.rtp_socket_v4) \
    S(sockets.rtcp_socket_v4) \
    S(sockets.rtp_socket_v6) \
    S(sockets.rtcp_socket_v6) \
    F(call_id) \
    F(port_index) \
    F(dialog.session_audit_pending) \
    F(headers.local_party) \
    F(headers.remote_party) \
    F(headers.hdr_p_asserted_identity) \
    F(headers.hdr_p_preferred_identity) \
    F(headers.hdr_remote_party_id) \
    F(headers.hdr_privacy) \
    F(headers.hdr_p_charging_vector) \
    F(headers.hdr_referred_by) \
    F(headers.hdr_custom) \
    F(dialog.invite_seen) \
    F(dialog.failed_requests) \
    F(dialog.ring_timeout) \
    T(dialog.invite_timer) \
    F(dialog.peer_allows_telephone_event) \
    F(dialog.peer_supports_100rel) \
    F(dialog.peer_allows_update) \
    F(headers.refer_text) \
    F(route.proxied_leg) \
    F(route.trunk) \
    F(auth.auth_qop) \
    F(auth.auth_nonce_count) \
    F(auth.auth_realm) \
    F(auth.auth_nonce) \
    F(auth.auth_username) \
    F(auth.auth_password) \
    F(auth.auth_opaque) \
    F(auth.auth_header_name) \
    F(route.route_set) \
    F(route.next_hop) \
    F(route.connection_tag) \
    F(route.route_flag) \
    F(route.sip_peer_address) \
    F(dialog.acked_provisionals) \
    F(route.cid_change_allowed) \
    F(sdp.ice_remote_ufrag) \
    F(sdp.ice_remote_pwd) \
    F(sdp.ice_local_ufrag) \
    F(sdp.ice_local_pwd) \
    F(route.forward_flag) \
    F(sdp.dtls_start_posted) \
    F(dialog.pending_request) \
    F(dialog.pending_request_2) \
    F(dialog.last_response_code) \
    F(dialog.last_response_cseq) \
    F(dialog.invite) \
    F(dialog.invite_2) \
    F(dialog.invite_accepted) \
    F(dialog.invite_processed) \
    F(auth.auth_user) \
    F(auth.credentials) \
    A(auth.auth_flags) \
    F(auth.auth_text) \
    F(auth.auth_list) \
    F(auth.auth_set) \
    F(dialog.dialog_state_given) \
    F(dialog.invite_flag) \
    F(dialog.queued_invites) \
    F(route.forward_all) \
    F(sdp.raw_remote_sdp) \
    F(rtcp.vq_report_pending) \
    F(timing.answer_time) \
    F(timing.start_time) \
    F(play.play_spec) \
    F(play.play_queue) \
    F(play.audio_source) \
    F(play.play_loop) \
    F(play.report_play_end) \
    F(play.play_open_option) \
    F(play.play_open_failed) \
    F(srtp.srtp_request) \
    F(play.moh_item) \
    F(play.moh_gain) \
    F(play.moh_gain_step) \
    F(play.moh_gain_target) \
    F(play.moh_file) \
    F(rec.recorders) \
    F(rec.siprec) \
    F(rec.recording_muted) \
    F(rec.recording_queue_read) \
    F(rec.recording_queue_write) \
    A(rec.recording_queue) \
    F(headers.ringtone) \
    F(headers.ringtone_domain) \
    F(headers.peer_user_agent) \
    F(headers.hdr_diversion) \
    F(headers.extra_headers) \
    F(headers.hdr_in_reply_to) \
    F(headers.hdr_geolocation) \
    F(headers.hdr_x_spam_score) \
    F(dialog.sip_state) \
    F(headers.sip_state_reason) \
    F(dialog.offer_sent) \
    F(dialog.state_flag) \
    F(dialog.update_while_ringing) \
    F(dialog.invite_sent) \
    F(headers.hdr_reason) \
    F(headers.hangup_reason) \
    F(dialog.hangup_sent) \
    A(links.stream_slots) \
    F(tones.detect_constant_tone) \
    F(rtp_rx.rx_packets) \
    F(rtp_tx.tx_packets) \
    F(rtp_rx.rx_octets) \
    F(rtp_tx.tx_octets) \
    F(rtp_rx.rx_highest_seq) \
    F(rtp_rx.rx_payload_type) \
    F(rtp_tx.missing_audio_count) \
    F(rtp_tx.suppressed_packets) \
    F(rtcp.quality) \
    F(rec.pcap_id) \
    F(rec.pcap_pending) \
    F(rtp_rx.first_rtp_seen) \
    F(rtp_tx.tx_marker_done) \
    F(tones.tx_event_marker_done) \
    F(srtp.srtp_auth_failures) \
    F(tones.tone_tx) \
    F(tones.tone_rx) \
    F(tones.tone_count) \
    F(rtp_rx.passthrough) \
    F(codecs.codec_preferences) \
    F(codecs.codec_lock) \
    F(codecs.codec_preference_limit) \
    F(tones.inband_dtmf_mode) \
    F(tones.generate_rfc4733) \
    F(tones.gen_event_duration) \
    F(tones.gen_event_code) \
    F(tones.gen_event_start) \
    F(rtp_rx.held) \
    F(rtp_rx.held_packet_count) \
    F(rtp_rx.keepalive_threshold) \
    F(tones.report_dtmf) \
    F(tones.rx_event_payload_type) \
    F(tones.dtmf_detector) \
    C(coders.codec_state_rx) \
    A(rtp_rx.jitter_entries) \
    A(rtp_rx.jitter_played) \
    F(rtp_rx.jitter_count) \
    F(rtp_rx.jitter_position) \
    F(tones.last_event_timestamp) \
    F(tones.constant_tone_detector) \
    F(links.connected_ports) \
    F(links.peer_port) \
    F(rtp_rx.rx_ssrc) \
    F(sockets.symmetric_rtp) \
    F(sockets.rtp_peer) \
    F(sockets.rtp_destination) \
    F(sockets.local_rtp_address) \
    F(sockets.rtcp_source) \
    F(sockets.rtcp_peer_sdp) \
    F(sockets.rtcp_local_address) \
    F(sockets.foreign_source_count) \
    F(rtp_rx.last_rtp_time) \
    F(t38.last_t38_time) \
    F(conf.conference_id) \
    F(conf.conference_may_talk) \
    F(conf.conference_listen_only) \
    F(route.outbound_proxy) \
    F(headers.contact_uri) \
    F(rtcp.rtcp_active) \
    T(rtcp.rtcp_timer) \
    F(rtcp.rtcp_cname) \
    F(rtcp.last_sr_ntp) \
    F(rtcp.last_sr_time) \
    F(rtcp.rx_voip_metrics) \
    F(rtcp.tx_voip_metrics) \
    F(rtcp.rtcp_rx_word) \
    F(links.listener_ports) \
    F(sdp.local_sdp) \
    F(sdp.remote_sdp) \
    F(codecs.available_codecs) \
    F(sdp.sdp_state) \
    F(codecs.pt_map) \
    F(tones.inband_dtmf_detect) \
    F(tones.fax_tone_detect) \
    F(sockets.sdp_rtp_address) \
    F(codecs.codec) \
    F(rtp_rx.last_payload_size) \
    F(sdp.remote_sdp_previous) \
    E(sockets.extra_media_sockets) \
    F(sdp.offer_direction) \
    F(t38.t38_option) \
    F(t38.audio_fax) \
    F(t38.fax) \
    S(t38.t38_socket_v4) \
    S(t38.t38_socket_v6) \
    F(t38.t38_peer) \
    F(t38.t38_source) \
    F(srtp.crypto_suite) \
    F(srtp.srtp_rx_key) \
    F(srtp.srtp_tx_key) \
    F(srtp.crypto_tag) \
    F(srtp.media_profile) \
    F(srtp.srtp_rx) \
    F(srtp.srtp_tx) \
    F(srtp.srtp_rx_key_logged) \
    F(srtp.srtp_tx_key_logged) \
    F(srtp.srtp_tx_ssrc_logged) \
    F(rtp_tx.ptime) \
    F(rtp_tx.ptime_text) \
    F(sockets.tos) \
    F(rtp_tx.tx_seq) \
    F(rtcp.rtcp_count) \
    F(rtp_tx.tx_timestamp) \
    F(rtp_tx.passthrough_synced) \
    F(rtp_tx.last_passthrough_time) \
    F(rtp_tx.seq_offset) \
    F(rtp_tx.ts_offset) \
    F(rtp_tx.tx_ssrc) \
    A(rtcp.rtcp_xr_options) \
    F(rtcp.rtcp_xr_enabled) \
    F(srtp.trunk_srtp_option) \
    F(rtcp.vq_setup_time) \
    F(rtcp.vq_setup_delay) \
    F(rtcp.vq_request_time) \
    F(rtcp.vq_request_delay) \
    F(rtcp.vq_setup_text) \
    F(rtcp.vq_end_text) \
    F(rtcp.vq_delay_3) \
    F(rtp_tx.sending) \
    F(rtp_tx.ptime_counter) \
    F(tones.tx_event_timestamp) \
    F(tones.tx_event_code) \
    F(tones.tx_event_duration) \
    F(tones.tx_event_key) \
    C(coders.codec_state_tx) \
    T(timing.rtp_timer) \
    F(timing.rtp_timeout) \
    T(timing.abs_timer) \
    F(timing.abs_reason) \
    T(dialog.invite_timer_2) \
    F(log_domain) \
    F(route.webrtc_client) \
    F(dialog.inbound_invite) \
    F(dialog.trying_sent) \
    F(auth.authorization_asked) \
    F(dialog.call_reported) \
    F(dialog.invite_pending) \
    F(route.signalling_transport) \
    F(route.analog_trunk) \
    F(route.trunk_dtmf) \
    F(sdp.passthrough_mode) \
    F(dialog.next_rseq) \
    F(headers.web_addresses) \
    F(route.public_address) \
    F(sdp.passthrough_sdp) \
    F(route.route_fixed) \
    F(sockets.rtp_latch_until) \
    F(sockets.rtp_latch_packets) \
    C(coders.slot_decoder_0) \
    C(coders.slot_decoder_1) \
    C(coders.relay_decoder) \
    F(route.allow_redirect)

static void copy_extra_streams(std::map<int32_t, extra_media_stream>& dst,
                               const std::map<int32_t, extra_media_stream>& src)
{
    dst.clear();
    for (const auto& [index, stream] : src) {
        extra_media_stream& d = dst[index];
        d.rtp_destination = stream.rtp_destination;
        d.rtcp_destination = stream.rtcp_destination;
        d.last_packet_ns = stream.last_packet_ns;
    }
}

call_port::call_port()
{
    reset_stream_slot(links.stream_slots[0]);
    reset_stream_slot(links.stream_slots[1]);
}

call_port::call_port(const call_port& other) : call_port()
{
    call_port_copy(*this, other);
}

call_port& call_port::operator=(const call_port& other)
{
    return call_port_assign(*this, other);
}

void call_port_copy(call_port& dst, const call_port& src)
{
    call_port_assign(dst, src);
}

call_port& call_port_assign(call_port& dst, const call_port& src)
{
    if (&dst == &src)
        return dst;
#define COPY_F(m) dst.m = src.m;
#define COPY_S(m) udp_close(dst.m);
#define COPY_A(m) std::copy(std::begin(src.m), std::end(src.m), std::begin(dst.m));
#define COPY_T(m) timeout_assign(dst.m, src.m);
#define COPY_C(m) codec_state_copy(dst.m, src.m);
#define COPY_E(m) copy_extra_streams(dst.m, src.m);
    CALL_PORT_MEMBERS(COPY_F, COPY_S, COPY_A, COPY_T, COPY_C, COPY_E)
#undef COPY_F
#undef COPY_S
#undef COPY_A
#undef COPY_T
#undef COPY_C
#undef COPY_E
    return dst;
}

void call_port_init(call_port& p)
{
    static const call_port fresh;
    call_port_assign(p, fresh);
}

void call_port_destroy(call_port& p)
{
    // Reverse member order: timers first, as they name the port.
    codec_state_init(p.coders.relay_decoder);
    codec_state_init(p.coders.slot_decoder_1);
    codec_state_init(p.coders.slot_decoder_0);
    clear(p.dialog.invite_timer_2);
    clear(p.timing.abs_timer);
    clear(p.timing.rtp_timer);
    codec_state_init(p.coders.codec_state_tx);
    udp_close(p.t38.t38_socket_v6);
    udp_close(p.t38.t38_socket_v4);
    p.sockets.extra_media_sockets.clear();
    clear(p.rtcp.rtcp_timer);
    codec_state_init(p.coders.codec_state_rx);
    p.rec.recorders.clear();
    clear(p.dialog.invite_timer);
    udp_close(p.sockets.rtcp_socket_v6);
    udp_close(p.sockets.rtp_socket_v6);
    udp_close(p.sockets.rtcp_socket_v4);
    udp_close(p.sockets.rtp_socket_v4);
}

int recording_queue_size(const call_port& p)
{
    int n = p.rec.recording_queue_write - p.rec.recording_queue_read;
    return n < 0 ? n + STREAM_SLOT_ENTRIES : n;
}

void set_peer_port(call_port& p, int n)
{
    if (n >= 0 && n < CALL_PORT_COUNT)
        p.links.peer_port = n;
}

void set_srtp_request(call_port& p, bool on)
{
    p.srtp.srtp_request = on ? 1 : 0;
    if (on)
        p.srtp.media_profile = str_from_cstr("RTP/SAVP");
}

void set_max_call_duration(call_port& p, int seconds)
{
    if (seconds > 0)
        set_abs_timeout(p.port_index, seconds, str_from_cstr("Maximum call duration"));
}

bool address_is_usable(const socket_address& a)
{
    if (a.port == 0 || string_is_empty(a.address))
        return false;
    static const uint8_t any4[4] = {0, 0, 0, 0};
    return !(string_length(a.address) == 4 && equals_bytes(a.address, any4, 4));
}

int stream_slot_size(const stream_slot& s)
{
    int n = s.write_index - s.read_index;
    return n < 0 ? n + STREAM_SLOT_ENTRIES : n;
}

void stream_slot_rewind(stream_slot& s)
{
    s.read_index = 0;
    s.write_index = 0;
}

void reset_stream_slot(stream_slot& s)
{
    s.event_idle = 1;
    s.source_port = -1;
    s.source_kind = -1;
    s.read_index = 0;
    s.write_index = 0;
}

bool claim_stream_slot(call_port& p, int source_port, int kind)
{
    for (stream_slot& s : p.links.stream_slots) {
        if (s.source_port >= 0)
            continue;
        stream_slot_rewind(s);
        s.source_port = source_port;
        s.source_kind = kind;
        return true;
    }
    return false;
}

void release_stream_slot(call_port& p, int source_port, int kind)
{
    for (stream_slot& s : p.links.stream_slots)
        if (s.source_port == source_port && s.source_kind == kind)
            reset_stream_slot(s);
}

bool stream_slot_push(stream_slot& s, const str& audio, int codec)
{
    if (stream_slot_size(s) >= STREAM_SLOT_MAX_QUEUED)
        return false;
    int previous = (s.write_index + STREAM_SLOT_ENTRIES - 1) % STREAM_SLOT_ENTRIES;
    stream_slot_entry& e = s.entries[s.write_index];
    e.audio = audio;
    e.codec = codec;
    e.timestamp = s.entries[previous].timestamp + 80;
    s.write_index = (s.write_index + 1) % STREAM_SLOT_ENTRIES;
    return true;
}

bool queue_event_in_stream_slot(call_port& p, int source_port, int kind, int value,
                                const str& payload, uint8_t extra)
{
    for (stream_slot& s : p.links.stream_slots) {
        if (s.source_port != source_port || s.source_kind != kind)
            continue;
        str bytes = str_copy(payload);
        append_char(bytes, extra);
        stream_slot_entry& e = s.entries[0];
        e.audio = bytes;
        e.codec = codec_telephone_event;
        e.timestamp = value;
        s.read_index = 0;
        s.write_index = 1;
        return true;
    }
    return false;
}
