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
    F(zrtp_secure) \
    F(ipv4_active) \
    F(ipv6_active) \
    F(multicast) \
    F(local_rtp_port) \
    F(port_range_low) \
    F(port_range_high) \
    S(rtp_socket_v4) \
    S(rtcp_socket_v4) \
    S(rtp_socket_v6) \
    S(rtcp_socket_v6) \
    F(call_id) \
    F(port_index) \
    F(session_audit_pending) \
    F(local_party) \
    F(remote_party) \
    F(hdr_p_asserted_identity) \
    F(hdr_p_preferred_identity) \
    F(hdr_remote_party_id) \
    F(hdr_privacy) \
    F(hdr_p_charging_vector) \
    F(hdr_referred_by) \
    F(hdr_custom) \
    F(invite_seen) \
    F(failed_requests) \
    F(ring_timeout) \
    T(invite_timer) \
    F(peer_allows_telephone_event) \
    F(peer_supports_100rel) \
    F(peer_allows_update) \
    F(refer_text) \
    F(proxied_leg) \
    F(trunk) \
    F(auth_qop) \
    F(auth_nonce_count) \
    F(auth_realm) \
    F(auth_nonce) \
    F(auth_username) \
    F(auth_password) \
    F(auth_opaque) \
    F(auth_header_name) \
    F(route_set) \
    F(next_hop) \
    F(connection_tag) \
    F(route_flag) \
    F(sip_peer_address) \
    F(acked_provisionals) \
    F(cid_change_allowed) \
    F(ice_remote_ufrag) \
    F(ice_remote_pwd) \
    F(ice_local_ufrag) \
    F(ice_local_pwd) \
    F(forward_flag) \
    F(dtls_start_posted) \
    F(pending_request) \
    F(pending_request_2) \
    F(last_response_code) \
    F(last_response_cseq) \
    F(invite) \
    F(invite_2) \
    F(invite_accepted) \
    F(invite_processed) \
    F(auth_user) \
    F(credentials) \
    A(auth_flags) \
    F(auth_text) \
    F(auth_list) \
    F(auth_set) \
    F(dialog_state_given) \
    F(invite_flag) \
    F(queued_invites) \
    F(forward_all) \
    F(raw_remote_sdp) \
    F(vq_report_pending) \
    F(answer_time) \
    F(start_time) \
    F(play_spec) \
    F(play_queue) \
    F(audio_source) \
    F(play_loop) \
    F(report_play_end) \
    F(play_open_option) \
    F(play_open_failed) \
    F(srtp_request) \
    F(moh_item) \
    F(moh_gain) \
    F(moh_gain_step) \
    F(moh_gain_target) \
    F(moh_file) \
    F(recorders) \
    F(siprec) \
    F(recording_muted) \
    F(recording_queue_read) \
    F(recording_queue_write) \
    A(recording_queue) \
    F(ringtone) \
    F(ringtone_domain) \
    F(peer_user_agent) \
    F(hdr_diversion) \
    F(extra_headers) \
    F(hdr_in_reply_to) \
    F(hdr_geolocation) \
    F(hdr_x_spam_score) \
    F(sip_state) \
    F(sip_state_reason) \
    F(offer_sent) \
    F(state_flag) \
    F(update_while_ringing) \
    F(invite_sent) \
    F(hdr_reason) \
    F(hangup_reason) \
    F(hangup_sent) \
    A(stream_slots) \
    F(detect_constant_tone) \
    F(rx_packets) \
    F(tx_packets) \
    F(rx_octets) \
    F(tx_octets) \
    F(rx_highest_seq) \
    F(rx_payload_type) \
    F(missing_audio_count) \
    F(suppressed_packets) \
    F(quality) \
    F(pcap_id) \
    F(pcap_pending) \
    F(first_rtp_seen) \
    F(tx_marker_done) \
    F(tx_event_marker_done) \
    F(srtp_auth_failures) \
    F(tone_tx) \
    F(tone_rx) \
    F(tone_count) \
    F(passthrough) \
    F(codec_preferences) \
    F(codec_lock) \
    F(codec_preference_limit) \
    F(inband_dtmf_mode) \
    F(generate_rfc4733) \
    F(gen_event_duration) \
    F(gen_event_code) \
    F(gen_event_start) \
    F(held) \
    F(held_packet_count) \
    F(keepalive_threshold) \
    F(report_dtmf) \
    F(rx_event_payload_type) \
    F(dtmf_detector) \
    C(codec_state_rx) \
    A(jitter_entries) \
    A(jitter_played) \
    F(jitter_count) \
    F(jitter_position) \
    F(last_event_timestamp) \
    F(constant_tone_detector) \
    F(connected_ports) \
    F(peer_port) \
    F(rx_ssrc) \
    F(symmetric_rtp) \
    F(rtp_peer) \
    F(rtp_destination) \
    F(local_rtp_address) \
    F(rtcp_source) \
    F(rtcp_peer_sdp) \
    F(rtcp_local_address) \
    F(foreign_source_count) \
    F(last_rtp_time) \
    F(last_t38_time) \
    F(conference_id) \
    F(conference_may_talk) \
    F(conference_listen_only) \
    F(outbound_proxy) \
    F(contact_uri) \
    F(rtcp_active) \
    T(rtcp_timer) \
    F(rtcp_cname) \
    F(last_sr_ntp) \
    F(last_sr_time) \
    F(rx_voip_metrics) \
    F(tx_voip_metrics) \
    F(rtcp_rx_word) \
    F(listener_ports) \
    F(local_sdp) \
    F(remote_sdp) \
    F(available_codecs) \
    F(sdp_state) \
    F(pt_map) \
    F(inband_dtmf_detect) \
    F(fax_tone_detect) \
    F(sdp_rtp_address) \
    F(codec) \
    F(last_payload_size) \
    F(remote_sdp_previous) \
    E(extra_media_sockets) \
    F(offer_direction) \
    F(t38_option) \
    F(audio_fax) \
    F(fax) \
    S(t38_socket_v4) \
    S(t38_socket_v6) \
    F(t38_peer) \
    F(t38_source) \
    F(crypto_suite) \
    F(srtp_rx_key) \
    F(srtp_tx_key) \
    F(crypto_tag) \
    F(media_profile) \
    F(srtp_rx) \
    F(srtp_tx) \
    F(srtp_rx_key_logged) \
    F(srtp_tx_key_logged) \
    F(srtp_tx_ssrc_logged) \
    F(ptime) \
    F(ptime_text) \
    F(tos) \
    F(tx_seq) \
    F(rtcp_count) \
    F(tx_timestamp) \
    F(passthrough_synced) \
    F(last_passthrough_time) \
    F(seq_offset) \
    F(ts_offset) \
    F(tx_ssrc) \
    A(rtcp_xr_options) \
    F(rtcp_xr_enabled) \
    F(trunk_srtp_option) \
    F(vq_setup_time) \
    F(vq_setup_delay) \
    F(vq_request_time) \
    F(vq_request_delay) \
    F(vq_setup_text) \
    F(vq_end_text) \
    F(vq_delay_3) \
    F(sending) \
    F(ptime_counter) \
    F(tx_event_timestamp) \
    F(tx_event_code) \
    F(tx_event_duration) \
    F(tx_event_key) \
    C(codec_state_tx) \
    T(rtp_timer) \
    F(rtp_timeout) \
    T(abs_timer) \
    F(abs_reason) \
    T(invite_timer_2) \
    F(log_domain) \
    F(webrtc_client) \
    F(inbound_invite) \
    F(trying_sent) \
    F(authorization_asked) \
    F(call_reported) \
    F(invite_pending) \
    F(signalling_transport) \
    F(analog_trunk) \
    F(trunk_dtmf) \
    F(passthrough_mode) \
    F(next_rseq) \
    F(web_addresses) \
    F(public_address) \
    F(passthrough_sdp) \
    F(route_fixed) \
    F(rtp_latch_until) \
    F(rtp_latch_packets) \
    C(slot_decoder_0) \
    C(slot_decoder_1) \
    C(relay_decoder) \
    F(allow_redirect)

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
    reset_stream_slot(stream_slots[0]);
    reset_stream_slot(stream_slots[1]);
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
    codec_state_init(p.relay_decoder);
    codec_state_init(p.slot_decoder_1);
    codec_state_init(p.slot_decoder_0);
    clear(p.invite_timer_2);
    clear(p.abs_timer);
    clear(p.rtp_timer);
    codec_state_init(p.codec_state_tx);
    udp_close(p.t38_socket_v6);
    udp_close(p.t38_socket_v4);
    p.extra_media_sockets.clear();
    clear(p.rtcp_timer);
    codec_state_init(p.codec_state_rx);
    p.recorders.clear();
    clear(p.invite_timer);
    udp_close(p.rtcp_socket_v6);
    udp_close(p.rtp_socket_v6);
    udp_close(p.rtcp_socket_v4);
    udp_close(p.rtp_socket_v4);
}

int recording_queue_size(const call_port& p)
{
    int n = p.recording_queue_write - p.recording_queue_read;
    return n < 0 ? n + STREAM_SLOT_ENTRIES : n;
}

void set_peer_port(call_port& p, int n)
{
    if (n >= 0 && n < CALL_PORT_COUNT)
        p.peer_port = n;
}

void set_srtp_request(call_port& p, bool on)
{
    p.srtp_request = on ? 1 : 0;
    if (on)
        p.media_profile = str_from_cstr("RTP/SAVP");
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
    for (stream_slot& s : p.stream_slots) {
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
    for (stream_slot& s : p.stream_slots)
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
    for (stream_slot& s : p.stream_slots) {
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
