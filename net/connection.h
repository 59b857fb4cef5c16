// One stream connection of the control side (HTTP, WebSocket, SIP over
// TCP/TLS, LDAP, CSTA, FTP). Only the members every user shares are here
// yet; the connection layer adds the rest. Control side, ctrl_run_mutex.
#pragma once
#include <cstdint>

struct str;

struct connection {
    uint8_t output_held = 0; // slowed down: input not polled, output not pushed
};

// Re-arms the connection's deletion timer: the larger of its stored idle
// time and ms, or ms itself with force. Nothing for WebSocket connections.
void delete_connection_later(connection& c, int64_t ms, bool force);
// delete_connection_later after seconds x 1000 ms.
void delete_connection_after(connection& c, int seconds);
// With 0 seconds: the stored idle time decides.
void delete_connection_soon(connection& c);
// Whether the connection is slowed down; the main loop does not poll a
// slowed-down connection for input.
bool connection_flag(const connection& c);
// Sends one WebSocket frame (RFC 6455 opcode) with the payload; provided by
// the WebSocket layer.
void send_websocket(connection& c, int opcode, const str& payload);
// A ping (opcode 9) with an empty payload.
void send_websocket_ping(connection& c);
