// The SIP user agent of a browser or app client on the control side: the
// message a SIP phone on the client's WebSocket connection would have sent,
// built from the call's webclient_call record and handed to the server side
// as received over transport "ws" from the client's own address
// (WIRE_RECEIVED_SIP_PACKET, socket name "tls:<id>" or "tcp:<id>"). The
// answers come back through the WebRTC signalling (webrtc_signalling.h).
// Control side, under ctrl_run_mutex.
//
// Decisions:
// - Every text that goes into a header or the request line (Call-ID, push
//   token, line key, the name-addrs, the request-URI, the DTMF signal) is
//   refused when it holds CR, LF or NUL, and so is an SDP holding NUL: the
//   builder posts nothing and logs "Web client SIP %s: unsafe text, dropped"
//   (WEBCLIENT 3), so no client can add header lines of its own.
// - The builders never change the call's state and never create or erase
//   records.
#pragma once
#include "core/str.h"

struct connection;
struct webclient_call;

// The socket name the server side addresses the client by.
str webclient_socket_name(const connection& c);
// False for a text with CR, LF or NUL.
bool webclient_text_is_safe(const str& text);
// For the actions that put a client's texts into SIP: the characters of a
// SIP user part (RFC 3261 25.1: unreserved, escaped and user-unreserved)
// kept, every other one dropped; a display name quoted with '"' and '\'
// escaped; a hold direction accepted only as sendrecv, sendonly, recvonly
// or inactive.
str webclient_sip_user(const str& text);
str webclient_display_name(const str& text);
bool webclient_hold_direction_is_valid(const str& direction);

// REGISTER for the connection's account: sets the connection's line key
// (webclient_tag) and registration key (webclient_registration), records a
// non-empty push token in "fcmregs" and, for an "OrvikPhone/13" app, hands
// it the first waiting app call of its account.
void webclient_sip_register(connection& c, const str& token, const str& device);
// "Checking <leg> <Call-ID> <from> <to>" (SIP 5): a woken app's waiting leg looked at.
void log_checking_waiting_leg(int leg);
// INVITE: direction "" keeps the SDP's directions (or rewrites the media
// address and port when both are given), any other text replaces them;
// "sendonly" also posts a "reset" of the call's SRTP keys per line.
void webclient_sip_invite(webclient_call& call, const str& sdp, const str& from, const str& request_uri,
                          const str& to, const str& call_id, connection& c, const str& direction,
                          const str& line, const str& media_address, const str& media_port);
void webclient_sip_ringing(webclient_call& call, const str& user, connection& c);
// 200 to the INVITE; starts the DTLS handshake in the server role first.
void webclient_sip_ok(webclient_call& call, const str& user, const str& sdp, connection& c);
void webclient_sip_busy(webclient_call& call, connection& c);
void webclient_sip_cancel(webclient_call& call, connection& c);
// 200 to the CANCEL, then 487 to the INVITE, on one branch.
void webclient_sip_cancel_reply(webclient_call& call, connection& c);
void webclient_sip_ack(webclient_call& call, connection& c);
void webclient_sip_bye(webclient_call& call, const str& line, connection& c);
void webclient_sip_bye_ok(webclient_call& call, connection& c);
void webclient_sip_info(webclient_call& call, const str& line, const str& signal, connection& c);
// Gives the call's local name-addr a tag of 6 random characters when it
// has none.
void webclient_call_tag(webclient_call& call);
