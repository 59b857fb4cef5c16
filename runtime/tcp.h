// Stream sockets: listening sockets, reference-counted connections reached
// through handles, non-blocking connect and accept, output queues, receive
// and a few socket options. A connection can also be carried inside a
// tunnel: then output goes to the carrier instead of a socket.
// Everything runs on the control side under ctrl_run_mutex; the counts are
// plain integers and the layer takes no lock of its own.
#pragma once
#include <cstdint>
#include <deque>
#include "core/records.h"
#include "core/str.h"
#include "runtime/tcp_listen.h"

// Bytes a connection may hold in its queue and buffer; past it the output
// is dropped, a line is logged and the socket is shut down, so a peer that
// stops reading cannot make the process grow without bound.
constexpr int64_t TCP_OUTPUT_MAX = 16 * 1024 * 1024;

struct tcp_connection {
    int fd;                       // -1 when none; always -1 when carried
    int tunnel_parent;            // carrying tunnel server connection; 0 for none
    str tunnel_client;            // carrying tunnel client; empty for none
    int ref_count;
    std::deque<str> output_queue; // whole units, oldest first
    str output_buffer;            // taken from the queue, not yet sent
    tcp_listen_socket* listener;  // accepted on (one reference held), or null
    socket_address peer;
    socket_address local;         // port 0 until known
    uint8_t mark;
    int64_t output_bytes;         // bytes in queue and buffer
};

// The handle. Copies share the connection; the last handle to go closes
// and frees it.
struct tcp_connection_ref {
    tcp_connection* connection = nullptr;

    tcp_connection_ref() = default;
    tcp_connection_ref(const tcp_connection_ref& other);
    tcp_connection_ref(tcp_connection_ref&& other) noexcept;
    tcp_connection_ref& operator=(const tcp_connection_ref& other);
    tcp_connection_ref& operator=(tcp_connection_ref&& other) noexcept;
    ~tcp_connection_ref();
};

void tcp_connection_ref_init(tcp_connection_ref& ref);
// dst lets go of what it held and shares src's connection.
void tcp_connection_ref_copy(tcp_connection_ref& dst, const tcp_connection_ref& src);
// Drops the handle's reference; the handle is empty afterwards. The last
// reference closes the socket, tells a carrying tunnel that the stream
// ended, and releases the listener.
void tcp_connection_ref_release(tcp_connection_ref& ref);

// --- listening sockets ------------------------------------------------------

// address: 4 or 16 raw bytes, or empty for the IPv4 wildcard. false when
// the socket cannot be opened or bound (logged); the port actually bound
// is stored in the body, also when 0 was asked.
bool tcp_open_listen_socket(tcp_listen_socket* listener, int port, uint8_t mark,
                            const str& address);
// backlog is kept within 0..128; a failing listen closes the socket.
void tcp_listen(tcp_listen_socket* listener, int backlog);
// Always gives out a new connection; its fd is -1 when nothing could be
// accepted (the reason is logged at level 8).
void tcp_accept(tcp_connection_ref& out, const tcp_listen_socket* listener);

// --- connecting ---------------------------------------------------------------

// A new outgoing connection on ref, under way when this returns; fd -1 when
// the socket could not be made or the connect failed at once.
void tcp_connect(tcp_connection_ref& ref, const socket_address& destination, uint8_t mark,
                 bool non_blocking);
// Connects the socket to its peer again; true when connect() did not fail.
bool tcp_connect_peer(const tcp_connection_ref& ref);

// --- output and input -----------------------------------------------------------

// Queues one whole unit; empty bytes are ignored.
void tcp_append_pdu(const tcp_connection_ref& ref, const str& bytes);
// Queues bytes (empty: just flush) and writes at most 65536 bytes without
// blocking. true while the connection can go on (also when the socket
// would block); false when there is no connection or socket, the send
// failed (the buffer is dropped) or the output limit was passed.
bool tcp_send(const tcp_connection_ref& ref, const str& bytes);
// Up to 32768 bytes; empty at the end of the stream, on any error, when
// nothing is there, or without a connection.
str tcp_receive(const tcp_connection_ref& ref);
void tcp_discard_output(const tcp_connection_ref& ref);
bool tcp_has_pending_output(const tcp_connection_ref& ref);
// The descriptor, or -1.
int tcp_socket(const tcp_connection_ref& ref);
// The name the main loop's accessors use for tcp_socket.
inline int tcp_fd(const tcp_connection_ref& ref) { return tcp_socket(ref); }
bool tcp_is_open(const tcp_connection_ref& ref);
// The name the shared-record members use for tcp_is_open.
inline bool tcp_connection_ref_is_open(const tcp_connection_ref& ref) { return tcp_is_open(ref); }

// --- options and addresses ---------------------------------------------------------

void tcp_set_keepalive(const tcp_connection_ref& ref, int probe_count, int idle_seconds,
                       int interval_seconds);
// A later close resets the connection instead of closing it gracefully.
void tcp_set_linger_zero(const tcp_connection_ref& ref);
socket_address tcp_peer_address(const tcp_connection_ref& ref);
// Read from the socket the first time; a wildcard becomes the address this
// host uses towards the peer.
socket_address tcp_local_address(const tcp_connection_ref& ref);

// --- connections carried by a tunnel ---------------------------------------------------

// A connection without socket on an empty handle, carried by the tunnel
// server connection carrier_number (or by the named tunnel client).
void tcp_connection_ref_tunnel(tcp_connection_ref& ref, int carrier_number,
                               const socket_address& peer, const socket_address& local);
void tcp_connection_ref_virtual(tcp_connection_ref& ref, const str& client_name,
                                const socket_address& peer, const socket_address& local);
bool tcp_is_virtual(const tcp_connection_ref& ref);

// Where carried output goes: the tunnel's senders, which the network layer
// installs at start (its tunnel_send_data and tunnel_client_send_data);
// while null carried output is dropped. Empty bytes mean the stream ended.
struct tcp_tunnel_senders {
    void (*server)(int carrier_number, const socket_address& peer, const str& bytes) = nullptr;
    void (*client)(const str& client_name, const socket_address& peer, const str& bytes) = nullptr;
};
extern tcp_tunnel_senders tcp_tunnel;
