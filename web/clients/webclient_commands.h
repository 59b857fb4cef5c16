// The JSON actions of browser and app clients on their WebSocket
// connection: one object with a member "action" per text or binary
// message, carried out for the user the connection is bound to. Every
// member is read as a string (a number counts as missing). An action whose
// permission test fails does nothing and answers nothing. Control side,
// under ctrl_run_mutex, in the main poll loop.
//
// A new action is a row of the action table in webclient_commands.cpp (name, who may, handler); an
// action whose test needs the call or the trunk it names checks itself. The handlers:
// webrtc_calls.h (browser calls and call-button visitors), webclient_call_control.h (the user's
// calls wherever they run), webclient_chat.h (chat, video, push replies). The SIP it stands for
// comes from a builder of webclient_sip.h, posted as received over "ws" from the client's socket
// name; the answers come back as frames through webrtc_signalling.h. SIP parsing for them lives in
// calls/messaging/web_sip_text.h, since web/ does not include sip/. Tests read the posted
// WIRE_RECEIVED_SIP_PACKET with the inbox recorder and the frames off a loopback connection
// (web/server/web_test_util.h).
//
// Decisions:
// - Before parsing, a message whose third ':'-separated field, cut at its
//   first '}', is exactly "null" is dropped unanswered: so is a chat text
//   holding ':' and "null}" (kept for the clients that rely on it).
// - "sip-register" refuses a push token or device id holding CR, LF or NUL
//   (the REGISTER builder logs and drops it).
// - The call actions of the table (make-call ... fcm-reply) are known but
//   not carried out yet: they answer nothing.
#pragma once
#include "core/str.h"

struct connection;

void process_websocket_command(connection& c, const str& message);
// The account has a leg in the call object, which is in the domain.
bool webclient_owns_call(int call_object, int account, int domain);
// False when the flag is false; else the call object is in the domain.
bool call_in_admin_domain(bool domain_admin, int call_object, int domain);
// One text frame to every client watching "accounts" or "calls" whose
// login is of the domain or of no domain (a system login).
void send_to_call_watchers(int domain, const str& text);
// The text the null guard looks at (the third ':' field up to '}').
str websocket_null_guard_field(const str& text);
