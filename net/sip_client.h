// Outgoing SIP connections over TCP or TLS, opened by the control side
// when the server side sends to a destination without a connection. A
// client queues what is to be sent until the connect finishes and posts
// whatever SIP comes back to the server side under the tag "ctcp:" or
// "ctls:" and the peer. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>
#include "core/records.h"
#include "core/str.h"
#include "crypto/tls_connection.h"
#include "net/connection.h"
#include "runtime/tcp.h"

struct sip_client_message {
    int32_t domain = 0;
    int32_t port = 65536;
    str record;     // the send record
    str media_port;
};

struct sip_client {
    tcp_connection_ref tcp;
    tls_connection tls_state;
    uint8_t tls = 0;
    str server_name;
    str local_domain;
    uint8_t connected = 0;
    uint8_t closed = 0;
    str input;      // plaintext not yet consumed
    std::vector<sip_client_message> queue;
    socket_address peer;

    sip_client();
    ~sip_client();
    sip_client(const sip_client&) = delete;
    sip_client& operator=(const sip_client&) = delete;
};

// By destination; several clients under one address, one per local domain.
using sip_client_map =
    std::multimap<socket_address, std::unique_ptr<sip_client>, socket_address_less>;
extern sip_client_map sip_clients;

// Opens a client to the destination, or opens again the one of that
// local domain.
sip_client& sip_client_connect(const socket_address& destination, bool tls,
                               const str& server_name, const str& local_domain);
// Queues a message; sends at once when the client is connected.
void sip_client_send(sip_client& client, int domain, int port, const str& record,
                     const str& media_port);
// The send step: the connect's outcome first, then the queue.
void sip_send(sip_client& client);
// The read step: at most 32768 bytes, then every whole message is posted.
void sip_client_on_read(sip_client& client);
int sip_client_socket(const sip_client& client);
bool sip_client_is_open(const sip_client& client);
bool sip_client_is_closed(const sip_client& client);
bool sip_client_wants_write(const sip_client& client);
// The first client to the address (of that local domain unless any), or
// null.
sip_client* find_sip_client(const socket_address& destination, const str& local_domain, bool any);
// Removes a client: the server side learns of the end through the empty
// packet, as with accepted streams.
void remove_sip_client(sip_client_map::iterator it);
// Every client gone (tests, shutdown).
void sip_clients_clear();

// The main loop's slot (start-up).
void sip_clients_install_source();
