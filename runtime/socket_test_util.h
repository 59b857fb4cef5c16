// Loopback client ends for the tests of listeners and connections.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>

// A port on 127.0.0.1 that the kernel says is free now (SOCK_STREAM or
// SOCK_DGRAM).
inline int free_loopback_port(int type)
{
    int fd = socket(AF_INET, type, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t size = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size);
    close(fd);
    return ntohs(sa.sin_port);
}

// A TCP client connected to 127.0.0.1:port; -1 when refused.
inline int connect_loopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the client end has received: everything until nothing more comes,
// then "(closed)" or "(open)". With wait the first look waits for
// something to happen; the bound only keeps a broken build from hanging.
inline std::string client_sees(int fd, bool wait)
{
    std::string got;
    int wait_ms = wait ? 5000 : 0;
    for (;;) {
        pollfd p = { fd, POLLIN, 0 };
        if (poll(&p, 1, wait_ms) <= 0)
            return got + "(open)";
        wait_ms = 0;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return got + "(closed)";
        got.append(buf, static_cast<size_t>(n));
    }
}
