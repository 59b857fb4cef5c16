// WebSocket connections of browsers and apps (RFC 6455, with inbound
// permessage-deflate of RFC 7692): the accept key of the upgrade, the
// frame reader, the frame writer every event publisher uses (through
// connection_hooks.send_websocket), the keep-alive timers and the clean-up
// of a web client's registration when its connection ends. Control side,
// under ctrl_run_mutex.
//
// Decisions beyond RFC 6455's minimum:
// - A message may come in fragments: they are joined by FIN, up to
//   setting 299 max_tcp_length; a ping or pong between them is served at
//   once. A frame or message longer than that limit, a 64-bit length with
//   any of its four high bytes set, and a compressed message that would
//   inflate past the limit end the connection.
// - A Close from the client is answered with a Close carrying its status
//   code, and the connection closes once that is sent.
// - Text frames do not re-arm the keep-alive timers: only a ping or a pong
//   does (20 s to the next ping, 60 s to the deletion).
#pragma once
#include "core/str.h"

struct connection;

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key value (blanks,
// tabs, CR and LF trimmed first): 28 characters of base64.
str websocket_accept_key(const str& key);
// payload XOR mask (four bytes, repeated).
str websocket_unmask(const str& mask, const str& payload);

// One raw-deflate stream for the messages of the connection (the
// upgrade agreed permessage-deflate).
void websocket_add_inflater(connection& c);
// ping_timer fires connection_timer_callback after ping_seconds, the
// connection's delete timer (idle_timer) deletes it after delete_seconds.
void arm_websocket_timers(connection& c, int ping_seconds, int delete_seconds);

// Consumes every complete frame of the connection's input, in order, and
// hands each whole text or binary message to process_websocket_command.
// The connection may be gone when this returns.
void websocket_input(connection& c);
// One unmasked frame with FIN set and RSV bits 0, the payload length in
// its shortest form; logged as the header comment says.
void send_websocket_frame(connection& c, int opcode, const str& payload);
// The log line of a received message ("Received on websocket %d" for a
// peer on setting 7's watch list, else "Received websocket %d").
void log_websocket_received(connection& c, const str& text);

// A WebSocket connection's registration ends with it when its contact
// carries "wrtc=true" (push-only app contacts stay); a CSTA connection's
// application session ends. Clears the line and the registration key.
void websocket_closed(connection& c);
