// The shared body of a listening socket. A handle is a pointer to the body;
// every handle and every connection accepted on the socket holds one
// reference. The operations are in runtime/tcp.cpp.
#pragma once
#include <cstdint>
#include "core/str.h"

struct tcp_listen_socket {
    int fd;        // -1 when closed
    int ref_count;
    int backlog;   // listen backlog last applied, 0 before the first listen
    int port;      // bound port
    str address;   // 4 or 16 raw bytes; empty for the IPv4 wildcard
    uint8_t mark;  // copied into every accepted connection
};

// A new closed body (fd -1, numbers 0, empty address) with one reference.
tcp_listen_socket* tcp_listen_socket_create();
// Shares the body: one more reference; returns the handle.
tcp_listen_socket* tcp_listen_socket_copy(tcp_listen_socket* socket);
// Drops one reference; the last one closes the socket and frees the body.
// A null handle is ignored.
void tcp_listen_socket_destroy(tcp_listen_socket* socket);
// Closes the descriptor when open and sets fd to -1.
void tcp_listen_socket_close(tcp_listen_socket* socket);
