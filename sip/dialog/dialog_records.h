// Sub-records of a call port that the dialog layer owns: the parties and
// headers, authentication, routing, the INVITE transactions and the SDP
// offer/answer of one leg. Server side, under srv_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <vector>
#include "core/records.h"
#include "core/str.h"
#include "runtime/timer.h"
#include "runtime/udp_socket.h"
#include "sip/message/name_addr.h"
#include "sip/message/sdp_session.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"

// The parties and the header texts of a leg's dialog: what the leg learnt
// from requests and answers and puts into the ones it sends.
struct dialog_headers {
    name_addr local_party;
    name_addr remote_party;
    str hdr_p_asserted_identity;
    str hdr_p_preferred_identity;
    str hdr_remote_party_id;
    str hdr_privacy;
    str hdr_p_charging_vector;
    str hdr_referred_by;
    str hdr_custom; // "name: value"
    str refer_text;
    str ringtone;
    str ringtone_domain;
    str peer_user_agent;
    str hdr_diversion;
    std::vector<str> extra_headers;
    str hdr_in_reply_to;
    str hdr_geolocation;
    str hdr_x_spam_score;
    str hdr_reason;
    str hangup_reason;
    str sip_state_reason;
    sip_uri contact_uri;
    str web_addresses;                // "http-host:port https-host:port" for ring tones
};

// Digest authentication of a leg (RFC 7616): the challenge it answers, the
// credentials it may use and the requests it asks to authenticate.
struct dialog_auth {
    str auth_qop;
    int32_t auth_nonce_count = 1;
    str auth_realm;
    str auth_nonce;
    str auth_username;
    str auth_password; // never sent or logged
    str auth_opaque;
    str auth_header_name;
    str auth_user;
    std::vector<str_pair> credentials; // (user, password)
    uint8_t auth_flags[4] = {0, 0, 0, 0}; // CANCEL, BYE, during an offer, Diversion on trunks
    str auth_text;
    std::vector<sip_message> auth_list;
    std::set<str> auth_set;
    uint8_t authorization_asked = 0;  // message 31 went out
};

// Where a leg's requests go: the route set, the next hop, the connection
// and transport they came on, and the trunk the leg runs over.
struct dialog_route {
    std::map<str, std::vector<name_addr>> route_set; // by tag
    std::set<str> route_fixed;        // tags of route_set entries no longer replaced
    str next_hop;
    str connection_tag; // "%s:%d" of the control-side connection, empty none
    uint8_t route_flag = 0;
    socket_address sip_peer_address;
    socket_address outbound_proxy;
    socket_address public_address;    // a trunk's fixed contact address
    int32_t signalling_transport = 0; // transport code of the last request received
    uint8_t webrtc_client = 0; // the peer is a WebSocket (WebRTC) client
    str trunk;
    uint8_t proxied_leg = 0;
    uint8_t forward_flag = 0;
    uint8_t forward_all = 0;
    uint8_t analog_trunk = 0;
    int32_t trunk_dtmf = 0;
    uint8_t cid_change_allowed = 0;
    uint8_t allow_redirect = 0; // a 3xx with one Contact is followed, not reported
};

// The INVITE transactions of a leg and the state of its dialog.
struct dialog_progress {
    uint8_t invite_seen = 0;
    int32_t failed_requests = 0;
    uint32_t ring_timeout = 0;
    timeout invite_timer;
    timeout invite_timer_2;
    sip_message pending_request;
    sip_message pending_request_2;
    int32_t last_response_code = 0;
    uint32_t last_response_cseq = 0;
    sip_message invite;
    sip_message invite_2;
    uint8_t invite_accepted = 0;
    uint8_t invite_processed = 0;
    uint8_t invite_flag = 0;
    std::vector<sip_message> queued_invites;
    uint8_t invite_sent = 0;
    uint8_t invite_pending = 0;       // an INVITE of the leg has no final answer yet
    uint8_t inbound_invite = 0; // the leg began with an INVITE received here
    uint8_t trying_sent = 0;    // the 100 of the current request went out
    std::set<str> acked_provisionals; // "RSeq CSeq"
    uint32_t next_rseq = 1;           // RSeq of the next reliable provisional answer
    uint8_t peer_allows_telephone_event = 0;
    uint8_t peer_supports_100rel = 0;
    uint8_t peer_allows_update = 0;
    uint8_t offer_sent = 0;
    uint8_t update_while_ringing = 0;
    int32_t sip_state = 0;
    uint8_t state_flag = 0;
    uint8_t dialog_state_given = 0;
    uint8_t session_audit_pending = 0;
    uint8_t hangup_sent = 0;
    uint8_t call_reported = 0;        // message 32 went out
};

// The offer/answer of a leg (RFC 3264): both sessions, the ICE credentials
// and the SDP passed through to a peer.
struct dialog_sdp {
    sdp_session local_sdp;
    sdp_session remote_sdp;
    sdp_session remote_sdp_previous;
    str raw_remote_sdp;
    int32_t sdp_state = 0; // 0..5
    uint32_t offer_direction = 0;
    sdp_session passthrough_sdp;      // the SDP of this leg that peers pass through
    int32_t passthrough_mode = 0;     // 0 own media; 2, 3 the peer's SDP passed through
    str ice_remote_ufrag;
    str ice_remote_pwd;
    str ice_local_ufrag;
    str ice_local_pwd;
    uint8_t dtls_start_posted = 1;
};
