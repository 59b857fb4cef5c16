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
    name_addr local_party; // our side of the dialog: From or To with our tag
    name_addr remote_party; // the peer's side, with its tag
    str hdr_p_asserted_identity; // P-Asserted-Identity (RFC 3325) to send
    str hdr_p_preferred_identity; // P-Preferred-Identity (RFC 3325) to send
    str hdr_remote_party_id; // Remote-Party-ID to send
    str hdr_privacy; // Privacy (RFC 3323) to send
    str hdr_p_charging_vector; // P-Charging-Vector (RFC 7315) to send
    str hdr_referred_by; // Referred-By (RFC 3892) to send
    str hdr_custom; // "name: value"
    str refer_text; // Refer-To of the REFER the leg sends
    str ringtone; // ring tone named by the control side (Alert-Info)
    str ringtone_domain; // domain whose files the ring tone comes from
    str peer_user_agent; // User-Agent or Server text of the peer
    str hdr_diversion; // Diversion (RFC 5806) to send
    std::vector<str> extra_headers; // whole header lines the control side adds to requests
    str hdr_in_reply_to; // In-Reply-To to send
    str hdr_geolocation; // Geolocation (RFC 6442) to send
    str hdr_x_spam_score; // X-Spam-Score to send
    str hdr_reason; // Reason header (RFC 3326) of the BYE or CANCEL
    str hangup_reason; // why the leg ended, as reported to the control side
    str sip_state_reason; // reason phrase of the last final answer
    str refusal_warning; // Warning value (RFC 3261 20.43) of a refusing final answer; empty none
    sip_uri contact_uri; // our Contact, with {x-pre-...} placeholders filled on sending
    str web_addresses;                // "http-host:port https-host:port" for ring tones
};

// Digest authentication of a leg (RFC 7616): the challenge it answers, the
// credentials it may use and the requests it asks to authenticate.
struct dialog_auth {
    str auth_qop; // qop of the challenge we answer
    int32_t auth_nonce_count = 1; // nc of the next answer to that nonce (RFC 7616 3.4)
    str auth_realm; // realm of the challenge
    str auth_nonce; // nonce of the challenge
    str auth_username; // user name we answer with
    str auth_password; // never sent or logged
    str auth_opaque; // opaque of the challenge, sent back as given
    str auth_header_name; // "Authorization" or "Proxy-Authorization"; empty none
    str auth_user; // realm we challenge with; empty: the request's own
    std::vector<str_pair> credentials; // (user, password)
    uint8_t auth_flags[4] = {0, 0, 0, 0}; // CANCEL, BYE, during an offer, Diversion on trunks
    str auth_text; // source addresses that need no authentication
    std::vector<sip_message> auth_list; // requests waiting for the control side's credentials
    std::set<str> auth_set; // nonces we issued and still accept
    uint8_t authorization_asked = 0;  // WIRE_AUTHORIZE_CALL went out
    uint8_t invite_authenticated = 0; // the dialog's INVITE passed its digest
    socket_address invite_source;     // where that INVITE came from
};

// Where a leg's requests go: the route set, the next hop, the connection
// and transport they came on, and the trunk the leg runs over.
struct dialog_route {
    std::map<str, std::vector<name_addr>> route_set; // by tag
    std::set<str> route_fixed;        // tags of route_set entries no longer replaced
    str next_hop; // URI requests go to instead of the Request-URI; empty none
    str connection_tag; // "%s:%d" of the control-side connection, empty none
    uint8_t route_flag = 0; // next_hop is used for every request, not only the first
    socket_address sip_peer_address; // where the last request of the peer came from
    socket_address outbound_proxy; // the trunk's outbound proxy; port 0 none
    socket_address public_address;    // a trunk's fixed contact address
    int32_t signalling_transport = 0; // transport code of the last request received
    uint8_t webrtc_client = 0; // the peer is a WebSocket (WebRTC) client
    str trunk; // name of the trunk the leg runs over; empty none
    uint8_t proxied_leg = 0; // the leg is relayed as a proxy; not read at present
    uint8_t forward_flag = 0; // in-dialog requests are relayed to the connected leg
    uint8_t forward_all = 0; // every in-dialog request is relayed, not only known methods
    uint8_t analog_trunk = 0; // the trunk is an analog gateway
    int32_t trunk_dtmf = 0; // the trunk wants DTMF as SIP INFO
    uint8_t cid_change_allowed = 0; // the peer may change the caller id before answer
    uint8_t allow_redirect = 0; // a 3xx with one Contact is followed, not reported
};

// The INVITE transactions of a leg and the state of its dialog.
struct dialog_progress {
    uint8_t invite_seen = 0; // an INVITE arrived on the leg; not read at present
    int32_t failed_requests = 0; // requests of the peer that failed authentication
    uint32_t ring_timeout = 0; // s; an outgoing INVITE gives up after it
    timeout invite_timer; // ring time of the outgoing INVITE
    timeout invite_timer_2; // answer wait of a re-INVITE
    sip_message pending_request; // the request sent last that has no final answer
    sip_message pending_request_2; // a second such request (an UPDATE during an INVITE)
    int32_t last_response_code = 0; // status of the last answer sent
    uint32_t last_response_cseq = 0; // CSeq of that answer
    sip_message invite; // the INVITE that set up the dialog
    sip_message invite_2; // a re-INVITE of the peer waiting for our answer
    sip_message held_reinvite; // our re-INVITE waiting for the final answer to our open INVITE
    uint8_t invite_accepted = 0; // the control side accepted the incoming INVITE
    uint8_t invite_processed = 0; // the incoming INVITE went to the control side
    uint8_t invite_flag = 0; // not read at present
    std::vector<sip_message> queued_invites; // re-INVITEs held until the open one ends
    uint8_t invite_sent = 0; // we sent an INVITE that has no final answer yet
    uint8_t invite_pending = 0;       // an INVITE of the leg has no final answer yet
    uint8_t inbound_invite = 0; // the leg began with an INVITE received here
    uint8_t trying_sent = 0;    // the 100 of the current request went out
    std::set<str> acked_provisionals; // "RSeq CSeq"
    uint32_t next_rseq = 1;           // RSeq of the next reliable provisional answer
    uint8_t peer_allows_telephone_event = 0; // the peer's SDP offers telephone-event
    uint8_t peer_supports_100rel = 0; // the peer supports reliable provisionals (RFC 3262)
    uint8_t peer_allows_update = 0; // the peer allows UPDATE (RFC 3311)
    uint8_t offer_sent = 0; // our SDP offer went out
    uint8_t update_while_ringing = 0; // the SDP changes by UPDATE while ringing
    int32_t sip_state = 0; // status code of the dialog: last final or provisional answer
    uint8_t state_flag = 0; // the dialog state went to the control side once
    uint8_t dialog_state_given = 0; // the control side sent the dialog's settings
    uint8_t session_audit_pending = 0; // an INFO audit of a silent session is out
    uint8_t hangup_sent = 0; // BYE or CANCEL went out
    uint8_t call_reported = 0;        // WIRE_INCOMING_CALL went out
};

// The offer/answer of a leg (RFC 3264): both sessions, the ICE credentials
// and the SDP passed through to a peer.
struct dialog_sdp {
    sdp_session local_sdp; // our offer or answer
    sdp_session remote_sdp; // the peer's offer or answer
    sdp_session remote_sdp_previous; // the peer's SDP before the last change
    str raw_remote_sdp; // the peer's SDP as received
    int32_t sdp_state = 0; // 0..5
    uint32_t offer_direction = 0; // not read at present
    sdp_session passthrough_sdp;      // the SDP of this leg that peers pass through
    int32_t passthrough_mode = 0;     // 0 own media; 2, 3 the peer's SDP passed through
    str ice_remote_ufrag; // ICE credentials of the peer (RFC 8445)
    str ice_remote_pwd; // ICE password of the peer
    str ice_local_ufrag; // our ICE user fragment
    str ice_local_pwd; // our ICE password
    uint8_t dtls_start_posted = 1; // the DTLS start went to the WebRTC side
};
