// The plain TCP client and the tunnel client, one record type and one
// table. A plain client writes bytes to a TCP destination and keeps the
// connection for setting 408's seconds, so a stream of records reuses it;
// the tunnel client keeps one connection to setting 398's tunnel server,
// introduces itself with an HTTP-style handshake, sends an empty type 4
// frame every 30 s and reconnects on that tick when the connection is lost.
// The server relays its own clients' web connections in frames (see
// net/tunnel.h), which become connections of their own here.
//
//   0 idle --host name--> 1 resolving --address--> 2 connecting
//     --writable--> 3 connected --lost--> 4 finished (plain; removed by the
//     poll loop) or 0 (tunnel: the 30 s tick connects again)
//
// The tunnel runs over plain TCP without authentication: whoever can reach
// or stand in for the server can send requests "from" any address. Its
// relayed connections are marked address_claimed.
//
// Lines go to WEBCLIENT. Control side, under ctrl_run_mutex (main loop
// and control timer queue).
#pragma once
#include <cstdint>
#include <map>
#include "core/records.h"
#include "core/str.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"

struct pollset;

enum plain_client_state {
    PLAIN_CLIENT_IDLE = 0,       // nothing under way (a tunnel waits for its tick)
    PLAIN_CLIENT_RESOLVING = 1,  // lookup of the host name posted
    PLAIN_CLIENT_CONNECTING = 2, // TCP connect under way
    PLAIN_CLIENT_CONNECTED = 3,
    PLAIN_CLIENT_FINISHED = 4,   // the poll loop removes it
};

struct plain_client {
    tcp_connection_ref connection;
    str key;
    str address;                // host name or address text as given
    str output;                 // waiting for the connection
    int32_t domain = 0;         // log domain; 0 none
    socket_address destination; // address empty until resolved
    int32_t state = PLAIN_CLIENT_IDLE;
    uint8_t is_tunnel = 0;
    str receive_buffer;         // tunnel bytes not yet a whole frame
    timeout timer;              // disconnect, or the tunnel's 30 s tick
};

// By key: "%s:%d" (address, port), or a counter for the one-shot clients.
std::map<str, plain_client>& plain_client_table();
plain_client* find_plain_client(const str& key);
// Empties the table; connections close, timers stop (tests, shutdown).
void plain_clients_clear();

// Sends data to address:port. Setting 408: "0" a new client for every
// call, closed after 15 s; a number reuses the destination's client and
// (re)arms its close for that many seconds; empty arms nothing. An empty
// address logs "Plain address is empty" and does nothing.
void plain_client_connect(int domain, const str& address, int port, const str& data);
// Queues data; resolves or connects first when needed.
void plain_client_send(plain_client& client, const str& data);
// The answer to the lookup posted with "pc " + key; only in state 1.
void plain_client_on_dns(plain_client& client, const str& qtype, const str& name,
                         const str& result);
// The same by key (the server message's entry); a removed client is skipped.
void plain_client_dns_answer(const str& key, const str& qtype, const str& name,
                             const str& result);
void plain_client_on_connected(plain_client& client);
void plain_client_on_data(plain_client& client, const str& data);
void plain_client_on_close(plain_client& client);

// Opens or re-opens the tunnel client to address:port; every other tunnel
// client is removed. An empty address logs "Tunnel: Address is empty".
void tunnel_connect(const str& address, int port);
// Removes every tunnel client (the tunnel server setting was emptied).
void tunnel_clients_remove();
// The TCP layer's sender for a relayed connection of the tunnel client
// key: one type 1 frame (peer, then the data; empty data: it closed).
void tunnel_client_send_data(const str& key, const socket_address& peer, const str& data);
// A type 4 (HTTP) or 5 (HTTPS) frame from the tunnel server.
void tunnel_client_connection_event(plain_client& client, int event, const str& payload,
                                    int64_t now_ns);

// Deletes the relayed connections of the tunnel client key (its connection
// was lost: their answers could go nowhere).
void tunnel_client_close_streams(const str& key);

// The handshake the tunnel client sends first.
str tunnel_handshake();

// The main loop's slot.
void plain_clients_poll_add(pollset& set);
void plain_clients_poll_serve(const pollset& set, int64_t pass_ns);
void plain_clients_install_source();

// What the clients need of higher layers, filled at start-up; null: a
// host name has no address, the tunnel domain is setting 75 unchanged.
struct plain_client_services {
    void (*post_dns_request)(const str& name, const str& id, const str& qtype) = nullptr;
    str (*substitute_variables)(const str& text, const std::map<str, str>& variables) = nullptr;
};
extern plain_client_services plain_client_hooks;
