// Loopback client ends for the tests of listeners and connections.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>

// Whether nothing holds 127.0.0.1:port for this socket type now.
inline bool loopback_port_free(int type, int port)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

// The first of count ports on 127.0.0.1 (rounded up to blocks of four)
// that stay this test program's, free for UDP and TCP alike. A port the
// kernel picks is handed to the next program's outgoing socket or to a
// daemon's media range as soon as the probe lets go, while a test may
// still mean to bind it minutes later; so the blocks lie below the
// kernel's range and the daemon's default media range, and a lock file
// per block, held until this program ends, keeps test programs running
// side by side apart. 0 when no such run is free.
inline int free_loopback_ports(int count)
{
    int low = 32768;
    if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(f, "%d", &low) != 1)
            low = 32768;
        fclose(f);
    }
    const int first = 20000;
    const int last = low < 32768 ? low : 32768;
    const int blocks = count < 4 ? 1 : (count + 3) / 4;
    const char* dir = "/tmp/telsrvd-test-ports";
    if (last - first < 1000 || blocks * 4 > (last - first) / 4)
        return 0;
    mkdir(dir, 0777);
    static int next = first + static_cast<int>((getpid() * 2654435761u) % static_cast<unsigned>(last - first)) / 4 * 4;
    for (int tries = (last - first) / 4; tries > 0; tries--) {
        if (next + blocks * 4 > last)
            next = first;
        int start = next;
        next += blocks * 4;
        int held[64];
        int taken = 0;
        bool all = blocks <= 64;
        for (int k = 0; k < blocks && all; k++) {
            int port = start + 4 * k;
            std::string lock = std::string(dir) + "/" + std::to_string(port);
            int fd = open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
            if (fd < 0)
                return 0;
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                close(fd);
                all = false;
                break;
            }
            held[taken++] = fd;
            for (int p = port; p < port + 4 && all; p++)
                all = loopback_port_free(SOCK_DGRAM, p) && loopback_port_free(SOCK_STREAM, p);
        }
        if (all)
            return start; // the locks' descriptors stay open on purpose
        for (int k = 0; k < taken; k++)
            close(held[k]);
    }
    return 0;
}

// One such port (the first of its block of four: a phone's media takes p
// and p+2); type is only kept for the callers. Where the host leaves no
// room below the kernel's range, the kernel's choice.
inline int free_loopback_port(int type)
{
    if (int port = free_loopback_ports(1))
        return port;
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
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
