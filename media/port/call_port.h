// One call leg of the server side: the SIP dialog and everything its media
// needs. 1024 of them live in one array built at start-up (call_ports,
// media/port/call_port_table.h); the index is the port number that log
// lines and messages carry. A record never moves and is never freed while
// the process runs: it is free (port_index -1) or allocated for a Call-ID,
// and its fields are reset in place between calls.
//
// Plain value: other ports are named by number only. Touched only under
// srv_run_mutex (server timer thread, and the media thread on its receive
// paths). Times are monotonic nanoseconds, 0 unset.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>
#include "core/records.h"
#include "core/str.h"
#include "media/audio/audio_records.h"
#include "media/codec/payload_type_map.h"
#include "media/codec_state.h"
#include "media/fax/fax_records.h"
#include "media/jitter_entry.h"
#include "media/record/recording_records.h"
#include "media/rtp/rtp_records.h"
#include "runtime/timer.h"
#include "runtime/udp_socket.h"
#include "sip/dialog/dtmf_records.h"
#include "sip/message/name_addr.h"
#include "sip/message/sdp_session.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"

constexpr int CALL_PORT_COUNT = 1024;
constexpr int STREAM_SLOT_ENTRIES = 16;
// A ring of 16 holds at most 15, so full and empty stay apart.
constexpr int STREAM_SLOT_MAX_QUEUED = 15;

struct stream_slot_entry {
    str audio;
    int32_t codec = 0;
    int32_t timestamp = 0;
};

// A ring through which another port hands 10 ms audio to this one.
struct stream_slot {
    uint8_t event_idle = 1;  // no telephone event relayed from this slot
    int32_t source_port = -1; // -1 free
    int32_t source_kind = -1; // 0 connected, 1 listener
    int32_t read_index = 0;
    int32_t write_index = 0;
    stream_slot_entry entries[STREAM_SLOT_ENTRIES];
};

struct call_port {
    // Sockets and addresses (first in the record, as the copy and the
    // destructor order them).
    uint8_t zrtp_secure = 0;
    uint8_t ipv4_active = 1;
    uint8_t ipv6_active = 1;
    uint8_t multicast = 0;
    uint32_t local_rtp_port = 0; // even; RTCP on the next; 0 = no sockets
    uint32_t port_range_low = 0;
    uint32_t port_range_high = 0;
    udp_socket rtp_socket_v4;
    udp_socket rtcp_socket_v4;
    udp_socket rtp_socket_v6;
    udp_socket rtcp_socket_v6;
    // Identity, SIP dialog and headers.
    str call_id;
    int32_t port_index = -1; // own number while allocated, -1 free
    uint8_t session_audit_pending = 0;
    name_addr local_party;
    name_addr remote_party;
    str hdr_p_asserted_identity;
    str hdr_p_preferred_identity;
    str hdr_remote_party_id;
    str hdr_privacy;
    str hdr_p_charging_vector;
    str hdr_referred_by;
    str hdr_custom; // "name: value"
    uint8_t invite_seen = 0;
    int32_t failed_requests = 0;
    uint32_t ring_timeout = 0;
    timeout invite_timer;
    uint8_t peer_allows_telephone_event = 0;
    uint8_t peer_supports_100rel = 0;
    uint8_t peer_allows_update = 0;
    str refer_text;
    uint8_t proxied_leg = 0;
    str trunk;
    str auth_qop;
    int32_t auth_nonce_count = 1;
    str auth_realm;
    str auth_nonce;
    str auth_username;
    str auth_password; // never sent or logged
    str auth_opaque;
    str auth_header_name;
    std::map<str, std::vector<name_addr>> route_set; // by tag
    str next_hop;
    str connection_tag; // "%s:%d" of the control-side connection, empty none
    uint8_t route_flag = 0;
    socket_address sip_peer_address;
    std::set<str> acked_provisionals; // "RSeq CSeq"
    uint8_t cid_change_allowed = 0;
    str ice_remote_ufrag;
    str ice_remote_pwd;
    str ice_local_ufrag;
    str ice_local_pwd;
    uint8_t forward_flag = 0;
    uint8_t dtls_start_posted = 1;
    sip_message pending_request;
    sip_message pending_request_2;
    int32_t last_response_code = 0;
    uint32_t last_response_cseq = 0;
    sip_message invite;
    sip_message invite_2;
    uint8_t invite_accepted = 0;
    uint8_t invite_processed = 0;
    str auth_user;
    std::vector<str_pair> credentials; // (user, password)
    uint8_t auth_flags[4] = {0, 0, 0, 0}; // CANCEL, BYE, during an offer, Diversion on trunks
    str auth_text;
    std::vector<sip_message> auth_list;
    std::set<str> auth_set;
    uint8_t dialog_state_given = 0;
    uint8_t invite_flag = 0;
    std::vector<sip_message> queued_invites;
    uint8_t forward_all = 0;
    str raw_remote_sdp;
    uint8_t vq_report_pending = 1;
    int64_t answer_time = 0;
    int64_t start_time = 0;
    // Audio sources and music on hold.
    str play_spec;
    std::deque<str> play_queue;
    struct audio_source audio_source;
    uint8_t play_loop = 0;
    uint8_t report_play_end = 0;
    uint8_t play_open_option = 0;
    uint8_t play_open_failed = 0;
    uint8_t srtp_request = 0;
    play_item moh_item;
    int32_t moh_gain = 0; // 16.16 fixed point
    int32_t moh_gain_step = 0;
    int32_t moh_gain_target = 0;
    str moh_file;
    // Recording.
    std::map<str, recording_entry> recorders;
    siprec_metadata siprec;
    uint8_t recording_muted = 0;
    int32_t recording_queue_read = 0;
    int32_t recording_queue_write = 0;
    str recording_queue[STREAM_SLOT_ENTRIES];
    str ringtone;
    str ringtone_domain;
    str peer_user_agent;
    str hdr_diversion;
    std::vector<str> extra_headers;
    str hdr_in_reply_to;
    str hdr_geolocation;
    str hdr_x_spam_score;
    int32_t sip_state = 0;
    str sip_state_reason;
    uint8_t offer_sent = 0;
    uint8_t state_flag = 0;
    uint8_t update_while_ringing = 0;
    uint8_t invite_sent = 0;
    str hdr_reason;
    str hangup_reason;
    uint8_t hangup_sent = 0;
    stream_slot stream_slots[2];
    uint8_t detect_constant_tone = 0;
    // Statistics.
    uint32_t rx_packets = 0;
    uint32_t tx_packets = 0;
    uint32_t rx_octets = 0;
    uint32_t tx_octets = 0;
    int32_t rx_highest_seq = 32768;
    int32_t rx_payload_type = -1;
    uint32_t missing_audio_count = 0;
    uint32_t suppressed_packets = 0;
    quality_record quality;
    int32_t pcap_id = 0;
    std::vector<pcap_sip_entry> pcap_pending;
    uint8_t first_rtp_seen = 0;
    uint8_t tx_marker_done = 0;
    uint8_t tx_event_marker_done = 0;
    int32_t srtp_auth_failures = 0;
    tone_state tone_tx;
    tone_state tone_rx;
    int32_t tone_count = 0;
    uint8_t passthrough = 0;
    std::vector<int32_t> codec_preferences;
    uint8_t codec_lock = 0;
    uint32_t codec_preference_limit = 256;
    str inband_dtmf_mode;
    uint8_t generate_rfc4733 = 0;
    int32_t gen_event_duration = 0;
    int32_t gen_event_code = -1;
    int32_t gen_event_start = 0;
    uint8_t held = 0;
    int32_t held_packet_count = 0;
    int32_t keepalive_threshold = 0;
    uint8_t report_dtmf = 1;
    int32_t rx_event_payload_type = -1;
    struct dtmf_detector dtmf_detector;
    codec_state codec_state_rx;
    jitter_entry jitter_entries[4];
    int32_t jitter_played[4] = {0, 0, 0, 0};
    uint32_t jitter_count = 0;
    int32_t jitter_position = 0;
    uint32_t last_event_timestamp = 0;
    struct constant_tone_detector constant_tone_detector;
    std::set<int32_t> connected_ports;
    int32_t peer_port = -1;
    str rx_ssrc;
    uint8_t symmetric_rtp = 1;
    socket_address rtp_peer;
    socket_address rtp_destination;
    socket_address local_rtp_address;
    socket_address rtcp_source;
    socket_address rtcp_peer_sdp;
    socket_address rtcp_local_address;
    int32_t foreign_source_count = 0;
    int64_t last_rtp_time = 0;
    int64_t last_t38_time = 0;
    uint32_t conference_id = 0;
    uint8_t conference_may_talk = 0;
    uint8_t conference_listen_only = 0;
    socket_address outbound_proxy;
    sip_uri contact_uri;
    uint8_t rtcp_active = 0;
    timeout rtcp_timer;
    str rtcp_cname;
    str last_sr_ntp;
    int64_t last_sr_time = 0;
    str rx_voip_metrics;
    str tx_voip_metrics;
    int32_t rtcp_rx_word = 0;
    std::set<int32_t> listener_ports;
    sdp_session local_sdp;
    sdp_session remote_sdp;
    std::vector<int32_t> available_codecs;
    int32_t sdp_state = 0; // 0..5
    payload_type_map pt_map;
    uint8_t inband_dtmf_detect = 0;
    uint8_t fax_tone_detect = 0;
    socket_address sdp_rtp_address;
    int32_t codec = -1;
    int32_t last_payload_size = 0;
    sdp_session remote_sdp_previous;
    std::map<int32_t, extra_media_stream> extra_media_sockets; // media-line index
    uint32_t offer_direction = 0;
    int32_t t38_option = 0;
    audio_fax_state audio_fax;
    fax_state fax;
    udp_socket t38_socket_v4;
    udp_socket t38_socket_v6;
    socket_address t38_peer;
    socket_address t38_source;
    // Security.
    str crypto_suite;
    str srtp_rx_key; // 30 raw bytes: key and salt
    str srtp_tx_key;
    int32_t crypto_tag = 1;
    str media_profile;
    srtp_context srtp_rx;
    srtp_context srtp_tx;
    str srtp_rx_key_logged;
    str srtp_tx_key_logged;
    str srtp_tx_ssrc_logged;
    // RTP sending.
    int32_t ptime = 0; // ms
    str ptime_text;
    str tos;
    // Unsigned: the prepared values are random_number() based and a
    // timestamp of random × 80 does not fit an int.
    uint32_t tx_seq = 0;
    int32_t rtcp_count = 0;
    uint32_t tx_timestamp = 0;
    uint8_t passthrough_synced = 0;
    int64_t last_passthrough_time = 0;
    int32_t seq_offset = 0;
    int32_t ts_offset = 0;
    str tx_ssrc; // 4 bytes
    uint8_t rtcp_xr_options[6] = {1, 1, 1, 1, 1, 1};
    uint8_t rtcp_xr_enabled = 1;
    str trunk_srtp_option;
    int64_t vq_setup_time = 0;
    int32_t vq_setup_delay = -1;
    int64_t vq_request_time = 0;
    int32_t vq_request_delay = -1;
    str vq_setup_text;
    str vq_end_text;
    int32_t vq_delay_3 = -1;
    uint8_t sending = 0;
    int32_t ptime_counter = 0;
    int32_t tx_event_timestamp = 0;
    int32_t tx_event_code = -1;
    int32_t tx_event_duration = 0;
    str tx_event_key; // 4 bytes
    codec_state codec_state_tx;
    // Timers and hang-up.
    timeout rtp_timer;
    int32_t rtp_timeout = 0; // s
    timeout abs_timer;
    str abs_reason;
    timeout invite_timer_2;
    int32_t log_domain = 0; // 0 or less: no domain log
    uint8_t webrtc_client = 0; // the peer is a WebSocket (WebRTC) client
    uint8_t inbound_invite = 0; // the leg began with an INVITE received here
    uint8_t trying_sent = 0;    // the 100 of the current request went out
    // Call-leg state that the fields above have no place for.
    uint8_t authorization_asked = 0;  // message 31 went out
    uint8_t call_reported = 0;        // message 32 went out
    uint8_t invite_pending = 0;       // an INVITE of the leg has no final answer yet
    int32_t signalling_transport = 0; // transport code of the last request received
    uint8_t analog_trunk = 0;
    int32_t trunk_dtmf = 0;
    int32_t passthrough_mode = 0;     // 0 own media; 2, 3 the peer's SDP passed through
    uint32_t next_rseq = 1;           // RSeq of the next reliable provisional answer
    str web_addresses;                // "http-host:port https-host:port" for ring tones
    socket_address public_address;    // a trunk's fixed contact address
    sdp_session passthrough_sdp;      // the SDP of this leg that peers pass through
    std::set<str> route_fixed;        // tags of route_set entries no longer replaced
    // Media engine: where a new RTP source may latch (media/rtp/rtp_receive.h)
    // and the decoders of the two stream slots and of relayed Opus, so no two
    // streams share a coder history.
    int64_t rtp_latch_until = 0;   // an SDP exchange opened the window until then
    int32_t rtp_latch_packets = 0; // packets the window still admits
    codec_state slot_decoder_0;
    codec_state slot_decoder_1;
    codec_state relay_decoder;
    // Call leg in a running dialog.
    uint8_t allow_redirect = 0; // a 3xx with one Contact is followed, not reported

    // The Initial values; sockets closed, timers idle, coders fresh.
    call_port();
    // Member-wise. Sockets cannot be shared: a copy's sockets are closed
    // (the only copies are of the closed prototype).
    call_port(const call_port& other);
    call_port& operator=(const call_port& other);
    ~call_port() = default;
};

// Construction in place: every member back to its Initial value; closes
// sockets and disarms timers the record held.
void call_port_init(call_port& p);
void call_port_copy(call_port& dst, const call_port& src);
call_port& call_port_assign(call_port& dst, const call_port& src);
// Releases in reverse member order: timers disarmed, sockets closed, coder
// states released, containers emptied. The record stays usable.
void call_port_destroy(call_port& p);

// --- accessors ---------------------------------------------------------------

inline bool call_port_is_free(const call_port& p) { return p.port_index < 0; }
inline bool call_port_is_sending(const call_port& p) { return p.sending != 0; }
inline bool pcap_is_active(const call_port& p) { return p.pcap_id > 0; }
int recording_queue_size(const call_port& p);
inline bool quality_block_flag(const call_port& p) { return p.quality.xr_enabled != 0; }
inline socket_address& local_rtp_address_of(call_port& p) { return p.local_rtp_address; }
inline const socket_address& media_socket_address(const udp_socket& s) { return udp_local_address(s); }
// Only 0..1023 is taken; anything else leaves peer_port as it is.
void set_peer_port(call_port& p, int n);
// On also sets media_profile to "RTP/SAVP".
void set_srtp_request(call_port& p, bool on);
// Arms abs_timer with "Maximum call duration" when seconds > 0.
void set_max_call_duration(call_port& p, int seconds);

inline void zero_u32(uint32_t& v) { v = 0; }
inline void zero_u64(uint64_t& v) { v = 0; }
// Port not 0, address set and not the IPv4 any-address.
bool address_is_usable(const socket_address& a);

// --- stream slots ------------------------------------------------------------

int stream_slot_size(const stream_slot& s);
void stream_slot_rewind(stream_slot& s);
// The After-a-reset values; queued texts stay until overwritten.
void reset_stream_slot(stream_slot& s);
// First slot with no source: indexes 0, source and kind stored; false (and
// nothing changed) when both slots have a source.
bool claim_stream_slot(call_port& p, int source_port, int kind);
// Resets every slot fed by that source and kind.
void release_stream_slot(call_port& p, int source_port, int kind);
// Queues 10 ms behind the last entry (timestamp + 80); false and dropped
// when 15 are queued already.
bool stream_slot_push(stream_slot& s, const str& audio, int codec);
// Puts a telephone event at the head of the slot fed by (source, kind):
// payload plus extra byte into entry 0, read 0, write 1. False when no
// slot is fed by them.
bool queue_event_in_stream_slot(call_port& p, int source_port, int kind, int value,
                                const str& payload, uint8_t extra);
