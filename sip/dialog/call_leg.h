// The SIP call leg of a call port: the requests it sends in its dialog, its
// Contact and trunk options, the requests it receives and the state codes
// the control side drives it with, its INVITE and the answers to an INVITE
// it received, and SDP offer/answer. Every function runs on the server
// timer thread under srv_run_mutex and takes the port number (0..1023) of
// an allocated call port first; a number outside 0..1023 does nothing.
//
// Message slots of the port (free while their method is empty):
//   invite            the leg's own INVITE in progress
//   invite_2          the INVITE the leg is answering
//   pending_request   the leg's own other request in progress
//   pending_request_2 the other request the leg is answering
// The SDP origin the leg passes through is local_sdp's session_id and
// session_version (decimal text, one up per changed offer). Queues: auth_list
// holds requests until the control side authorises the caller
// (WIRE_ACCEPT_INVITE), queued_invites those that wait for the first state
// code (WIRE_DIALOG_STATE_SET); both keep at most 10, the oldest dropped with
// "Security has %d pending packets".
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"
#include "core/ringtone_entry.h"

struct call_port;
struct name_addr;
struct sdp_session;
struct sip_message;
struct socket_address;
struct udp_socket;
struct host_port;

// Most requests either queue keeps before the oldest is dropped.
constexpr int CALL_LEG_QUEUE_LIMIT = 10;
// Requests a leg sends without a 180-299 answer before it stops sending.
constexpr int CALL_LEG_UNANSWERED_LIMIT = 21;
// Seconds a challenged caller has to come back with credentials.
constexpr int CALL_LEG_AUTHORIZATION_SECONDS = 10;

// --- requests in the dialog -------------------------------------------------

// Sends a request made with make_request in the leg's dialog: identity
// headers, route set of the To tag, Contact, outbound proxy, credentials
// and the answer to a stored challenge; remembered in invite or
// pending_request (not an ACK). Dropped with "Port %d: Too many failed
// requests (%d)" from the 22nd request without a 180-299 answer, and
// silently when the To tag has no route.
void send_request(int port, sip_message& msg);
// BYE to remote_party (its tag as To tag); afterwards remote_party takes
// remote_tag. Carries Reason with hdr_reason when set.
void send_bye(int port, const str& remote_tag);
// INFO "application/dtmf-relay": '0'..'9' or 0..9, 10 '*', 11 '#', 12..15
// 'A'..'D', anything else 'F'.
void send_info_dtmf(int port, int digit);
void send_aoc_info(int port, const str& body);
void send_info(int port, const str& content_type, const str& body);
void send_info_body(int port, const str& body);
void send_notify_talk(int port, const str& event);
// Once per (remote_tag, rack) since the leg's last INVITE.
void send_prack(int port, const str& remote_tag, const str& rack);
// CANCEL of the INVITE in progress: its branch, no Contact, no To tag, and
// the Reason of a call completed elsewhere when state_flag is set.
void send_cancel(int port);
// The ACK of a 2xx carries that response's CSeq (RFC 3261 13.2.2.4): a
// re-INVITE sent before the ACK, or a resent 2xx of an older INVITE, must
// not give it the latest INVITE's number.
void send_ack(int port, const str& remote_tag, uint32_t cseq);
void send_ack_non2xx(int port, const str& remote_tag);
// Route set and remote target from a received request or response.
void learn_route_set(int port, const sip_message& msg);
// The route before the dialog exists (routes: target last), the outbound
// proxy and the registration whose connection or flow the dialog follows.
void set_initial_route(int port, const std::vector<name_addr>& routes, const str& outbound_proxy,
                       const str& registration_ref);
// Adds Supported and Allow (without 100rel/PRACK on a trunk whose prack
// option is off).
void supported_list(int port, sip_message& msg);
// 100rel, telephone-event, UPDATE and the User-Agent of a received message.
void learn_peer_capabilities(int port, const sip_message& msg);
// Whether the route entry of the tag may no longer be replaced.
bool route_is_fixed(int port, const str& tag);

// --- Contact, trunk options, route-set log -----------------------------------

// contact_uri from connection_tag, or placeholders.
void set_local_contact(int port);
// The Contact of an outgoing message with that user (none on a CANCEL).
void set_message_contact(int port, sip_message& msg, const str& user);
// Attaches a trunk ("" none, "lo" the loop-back trunk) and copies its media
// and contact options into the port. An unknown key changes only trunk.
void set_trunk(int port, const str& trunk);
// "Port %d: Route Set (tag=%s):" with every route entry, when setting 8
// (read once) is "true".
void log_route_set(int port, const str& tag);

// --- requests received, state codes -----------------------------------------

// Every request of the port. again: taken from auth_list or queued_invites
// (the replay filters and the capability learning are skipped).
void process_invite(int port, sip_message& msg, bool again);
// The control side's state code: 1xx rings (or sends the INVITE of an
// outgoing leg), 2xx answers, 300 and above hangs up, code + 1000 as code
// with state_flag. Never back from final to provisional, never away from
// 300 and above; replays queued_invites.
void set_port_state(int port, int code, const str& reason);
// The SDP of a received request or response; false only when refused.
bool process_message_sdp(int port, sip_message& msg);
// Same CSeq number and method and same From tag.
bool matches_request(const sip_message& msg, const sip_message& request);
// The request is one the leg sent itself (invite or pending_request).
bool is_looped_request(int port, const sip_message& msg);
// Whether Alert-Info, Call-Info or Answer-Mode asks for auto-answer.
bool auto_answer_requested(const sip_message& msg);
// Whether a Privacy value asks to hide the identity ("id").
bool privacy_requests_id(const str& privacy);

// --- INVITE and the answers to an INVITE ------------------------------------

// The leg's INVITE with its offer; the first one arms the ring timer
// (setting 303) and gets the long transaction time-out.
void send_invite(int port);
// Adds the header of the first entry of the ring tone that matches the
// user agent; false with "Could not find ringtone in ringtones.xml %s".
bool add_ringtone_headers(sip_message& msg, const str& ringtone, const str& user_agent,
                          const str& web_addresses);
void send_invite_response(int port, int code, const str& reason);
// Reliable (Require 100rel, a new RSeq each) for 101..199 when the peer
// supports it and the trunk allows it.
void send_invite_response_with_body(int port, int code, const str& reason,
                                    const sdp_session& sdp);
// True for a final code that repeats the last one for the same INVITE;
// otherwise remembers code and CSeq.
bool is_repeated_final_response(int port, int code);
// Answers pending_request_2 when it has that CSeq; a final code frees it.
void send_response(int port, int code, const str& reason, uint32_t cseq, const str& cseq_method,
                   const str& extra_name, const str& extra_value);
void set_response_contact(int port, sip_message& response);

// The ring-tone table the INVITE reads ("ringtones.xml", owned by phone
// provisioning). A hook so that the server side needs no upward call: null
// or false means the tone is unknown.
extern bool (*ringtone_lookup)(const str& name, std::vector<ringtone_entry>& entries);

// --- SDP offer and answer ----------------------------------------------------

// A received SDP (crypto lines only when over_tls). Always true. While the
// port runs a fax the SDP goes to the T.38 answer handling; a T.38 offer
// on an answered leg without peers (T.38 allowed by setting 394) starts a
// fax and reports DTMF "G".
bool process_sdp(int port, const sdp_session& sdp, bool over_tls);
// The version of the port's local SDP plus 1.
void bump_sdp_version(call_port& p);
// The codec from the first format of local_sdp, then pt_map rebuilt from it.
void choose_codec(int port);
// Sends local_sdp (or the pass-through SDP) in the answer to invite_2, an
// UPDATE or a re-INVITE, as sdp_state and sip_state allow.
void send_media_update(int port);
// Codecs and local_sdp filled when empty, then send_media_update.
void update_local_media(int port);
// Connects a ringing incoming leg; 415 without codecs.
void answer_call(int port);
// The peer's SDP as this leg passes it through; empty without peers.
sdp_session make_passthrough_sdp(int port);
// Stores a new caller ID; with notify sends it (UPDATE or INFO) when the
// dialog allows.
void send_cid(int port, const str& identity, bool notify);
// "c=" and "a=rtcp:" lines of one media description into rtp and rtcp.
void sdp_rtcp_address(host_port& rtp, host_port& rtcp, const std::vector<str>& lines);
// Opens the RTP and RTCP sockets of a pass-through slot on a random pair in
// the port's range; at most 10 tries, nothing when rtp is open already.
void open_transparent_ports(int port, int log_port, const str& bind_address, udp_socket& rtp,
                            udp_socket& rtcp);

// --- handlers of a running dialog (defined with the running dialog) ---------
// process_invite dispatches to these once dialog_state_given is set.
void handle_reinvite(int port, sip_message& msg);
void handle_cancel(int port, sip_message& msg);
void handle_bye(int port, sip_message& msg);
void handle_prack(int port, sip_message& msg);
void handle_update(int port, sip_message& msg);
void handle_info(int port, sip_message& msg);
void handle_notify(int port, sip_message& msg);
void handle_options(int port, sip_message& msg);
void handle_refer(int port, sip_message& msg);
// The pass-through SDP rewritten with this leg's placeholders and sockets.
void rewrite_passthrough_sdp(int port, sdp_session& sdp);
