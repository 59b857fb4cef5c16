// Chat and video invitations between the web clients of one domain, and
// the reply of an app that a push woke for a call: it takes over the SIP
// request held for it (app_wakeups) and moves the call's signalling to its
// own connection. Control side, under ctrl_run_mutex; the fan-out walks
// the connection map in this thread.
//
// Decisions:
// - The sender of a chat or video invitation is the connection's own
//   account: "src" from the client is not believed, so no one speaks as a
//   colleague.
// - "fcm-reply" takes a pending call only for a connection logged in as
//   the account the held INVITE is addressed to (the "ext" of the leg with
//   its Call-ID): a call-port number is no secret (0-1023), so any other
//   socket, a call-button one included, is answered as for a call that is
//   not pending.
#pragma once

struct connection;
struct json_value;

void webclient_chat(connection& c, const json_value& v);
void webclient_video(connection& c, const json_value& v);
void webclient_fcm_reply(connection& c, const json_value& v);
