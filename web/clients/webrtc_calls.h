// The WebRTC calls of browser and app clients, driven by their JSON
// actions over the client's WebSocket: each action names the call by its
// Call-ID in the connection's webrtc_calls table and has the SIP message
// a phone would have sent built for it (webclient_sip.h). Control side,
// under ctrl_run_mutex. The action table (webclient_commands.cpp) has
// already checked who may carry out each action.
//
// States of an entry (webclient_call::state):
//   "idle"      made by the first message naming the Call-ID, or reset
//   "seized"    "sdp-packet": our INVITE for the client's offer went out
//   "ringback"  "sip-ringing": the client rings for an incoming call
//   "connected" "sdp-200ok": the client answered
// "sip-bye", "bye-response", "cancel-response", "sip-busy" (and the
// clearing of an unanswered call) reset the entry, log "Erase WebRTC
// <action> %s" (SIP 5) and remove it. Only an idle entry takes an offer:
// a repeated "sdp-packet" does nothing, hold and resume use "wrtc-hold".
//
// Call-button visitors (a socket bound to no user) use the same table:
// every message names a domain, a trunk and the trunk's line key, and the
// call goes to the destination configured on the trunk.
//
// Decisions:
// - A visitor's connection holds one live call: its offer marks the entry
//   "seized", and a "web-sdp-packet" while an entry is seized (a repeated
//   one for the same Call-ID included) is refused, logged (SIP 4) and
//   scored like a failed login against the sender's address
//   (get_dos_score), so a page cannot flood the destination with INVITEs.
// - A visitor's BYE or INFO for a Call-ID never offered addresses the
//   trunk's destination from the visitor's From, so what goes out is a
//   well-formed request (the server side answers it as outside a dialog).
// - An "sdp-packet" whose "to" has no character of a user part is dropped
//   with "WebRTC sdp-packet %s: no destination, dropped" (SIP 4); the
//   entry stays idle.
// - The texts a client puts into SIP pass the filters of webclient_sip.h:
//   "to" keeps only the characters of a SIP user part, "from" is quoted
//   as a display name, "holdcmd" must be a media direction (otherwise the
//   stored directions are kept).
#pragma once
#include "core/str.h"

struct connection;
struct json_value;

// True when the trunk id is a number above 0, the trunk's "domain" column
// is the domain text and line is the first 8 lower-case hexadecimal
// digits of MD5 of the trunk's "uuid" (case-sensitive).
bool webclient_trunk_key_valid(const str& domain, const str& trunk, const str& line);
// The line key of a trunk row ("" for none).
str webclient_trunk_line_key(int trunk);

// The actions of logged-in clients.
void webrtc_sdp_packet(connection& c, const json_value& v);
void webrtc_sip_ringing(connection& c, const json_value& v);
void webrtc_sdp_200ok(connection& c, const json_value& v);
void webrtc_sip_ack(connection& c, const json_value& v);
void webrtc_sip_bye(connection& c, const json_value& v);
void webrtc_sip_info(connection& c, const json_value& v);
void webrtc_ice_candidate(connection& c, const json_value& v);
void webrtc_bye_response(connection& c, const json_value& v);
void webrtc_cancel_response(connection& c, const json_value& v);
void webrtc_sip_busy(connection& c, const json_value& v);
void webrtc_hold(connection& c, const json_value& v);
// The actions of call-button visitors; each checks the trunk key first.
void webrtc_visitor_sdp_packet(connection& c, const json_value& v);
void webrtc_visitor_endcall(connection& c, const json_value& v);
void webrtc_visitor_bye_response(connection& c, const json_value& v);
void webrtc_visitor_info(connection& c, const json_value& v);

// Resets the entry, logs "Erase WebRTC <action> %s" and removes it.
void webrtc_erase_call(connection& c, const str& call_id, const char* action);
