// The document-database client of the call records: one TCP connection per
// server address, a queue of insert commands that await their replies, and
// the wire messages (OP_MSG, opcode 2013, one body section of kind 0).
//
// Servers since 5.1 speak only OP_MSG; the legacy OP_QUERY is refused, so
// it is not written. A reply is matched by its responseTo to the queued
// request it answers; its body document is read: "ok" other than 1, a
// "writeErrors" array or an "errmsg" is logged as a failed insert, never
// as done. A legacy OP_REPLY (opcode 1) is matched the same way.
//
// Connection: not connected when created; connected from the start of an
// attempt; not connected again when the main loop reads the end of the
// stream, when the attempt fails at once, or when a reply header is
// impossible (messageLength below 16 or above MONGODB_MESSAGE_MAX). There
// is no reconnection timer: the next record for the address connects again
// and writes the oldest queued message first. Request IDs start at 1 and
// keep counting across reconnects. At most one request is on the wire, the
// queue's front; the queue holds at most MONGODB_QUEUE_MAX messages and
// survives lost connections.
//
// All lines go to the global log in category GENERAL ("Connection closed
// on MongoDB" is WEBSERVER 8). Control side only, under ctrl_run_mutex:
// records are queued from call control, the main loop serves the sockets.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include "core/str.h"
#include "runtime/tcp.h"

constexpr int MONGODB_QUEUE_MAX = 1000;
// The servers' own ceiling for one message.
constexpr int32_t MONGODB_MESSAGE_MAX = 48000000;
constexpr int MONGODB_OP_REPLY = 1;
constexpr int MONGODB_OP_MSG = 2013;

struct mongodb_connection {
    tcp_connection_ref socket;   // empty until the first attempt
    int32_t next_request_id = 1; // never reset
    bool connected = false;
    std::deque<str> queue;       // whole messages, oldest first; the front is on the wire
    str receive_buffer;          // bytes not yet consumed
};

// By "%s:%d" (the host as the caller gave it, the port). Entries stay
// until the process ends.
std::map<str, mongodb_connection>& mongodb_connections();
// The entry for host and port, created when absent.
mongodb_connection& mongodb_connection_for(const str& host, int port);

// The 16-byte header (length, request ID, responseTo 0, opcode) and body.
str mongodb_message(int32_t request_id, int opcode, const str& body);
// An OP_MSG of the command's elements with "$db" (the database) appended,
// taking the connection's next request ID, queued by mongodb_send_request.
void mongodb_query(mongodb_connection& c, const str& database, const str& command_elements);
// Queues the message; writes it when it is alone in the queue and the
// socket holds no older output. The 1001st message is dropped with
// "MongoDB: %d pending requests, dropping latest".
void mongodb_send_request(mongodb_connection& c, const str& message);
// Starts a connection to the IP address text host (brackets allowed,
// "localhost" is 127.0.0.1; names are not resolved) unless one is under
// way, and writes the queue's front.
void mongodb_connect(mongodb_connection& c, const str& host, int port);
// The local IP of the socket ("[...]" for IPv6); "0.0.0.0" without one.
str mongodb_local_address(mongodb_connection& c);
// Bytes read from the socket.
void mongodb_handle_reply(mongodb_connection& c, const str& data);
// The stream ended: the socket goes, the buffer is cleared, the queue stays.
void mongodb_connection_lost(mongodb_connection& c);

// The connections' slot in the main loop; callrecords_install calls it.
void mongodb_install_source();
// Every connection closed and forgotten (tests, and a fresh registry).
void mongodb_connections_clear();
