// A test owner of one tls_connection over loopback TCP or UDP, in either
// role: it feeds what the socket brings to the record layer and writes out
// what the connection returns. On DTLS it plays the media owner: it sends a
// flight when flight_ready is raised, packs the records into datagrams of
// at most 1400 bytes, retransmits on its timer while the handshake is not
// done, and can drop the first transmission of chosen flights.
// Also the start and the end of the openssl peers the tests run.
//
// The peers are openssl s_client and s_server on loopback, with the
// certificates of crypto/testdata/make_tls_certs.sh. The record layer's own
// checks replay sessions recorded by crypto/testdata/tls_relay.py instead.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "core/shell_test_util.h"
#include "core/str.h"
#include "crypto/tls_connection.h"
#include "crypto/tls_handshake.h"
#include "crypto/tls_record.h"

struct tls_test_driver {
    int fd = -1;
    bool dtls = false;
    bool eof = false;
    tls_connection tls;
    int flights = 0;              // first transmissions so far
    std::set<int> drop;           // flights (from 1) whose first transmission is lost
    int64_t retransmit_at = 0;    // ms on the steady clock, 0: none
    int retransmissions = 0;
    std::string received;         // application data
    int retransmit_unit_ms = 200; // one "second" of the DTLS timer
};

inline int64_t driver_now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The defaults with TLS 1.0 allowed again and TLS 1.2 as the newest, as the
// tests of the older versions and suites need them.
inline tls_settings legacy_test_settings()
{
    tls_settings s = tls_settings_defaults();
    s.min_version = s.client_min_version = str_from_cstr("tls10");
    s.max_version = s.client_max_version = str_from_cstr("tls12");
    return s;
}

inline void driver_init(tls_test_driver& d, bool dtls)
{
    tls_connection_init(d.tls);
    apply_tls_settings(d.tls, legacy_test_settings());
    d.dtls = dtls;
}

inline void driver_close(tls_test_driver& d)
{
    if (d.fd >= 0)
        close(d.fd);
    d.fd = -1;
    tls_connection_destroy(d.tls);
}

inline sockaddr_in loopback_address(int port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// TCP: retries while the peer is not listening yet. UDP: connects the socket.
inline bool driver_connect(tls_test_driver& d, int port, int wait_ms = 5000)
{
    const sockaddr_in a = loopback_address(port);
    const int64_t until = driver_now_ms() + wait_ms;
    while (true) {
        d.fd = socket(AF_INET, d.dtls ? SOCK_DGRAM : SOCK_STREAM, 0);
        if (connect(d.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
            return true;
        close(d.fd);
        d.fd = -1;
        if (driver_now_ms() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A listening TCP socket or a bound UDP socket on a free loopback port.
inline int driver_listen(bool dtls, int& port)
{
    const int fd = socket(AF_INET, dtls ? SOCK_DGRAM : SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = loopback_address(0);
    bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    if (!dtls)
        listen(fd, 4);
    return fd;
}

// TCP: accepts one connection. UDP: waits for the first datagram, connects
// the socket to its sender and leaves the datagram to be read.
inline bool driver_accept(tls_test_driver& d, int listen_fd, int wait_ms = 10000)
{
    pollfd p { listen_fd, POLLIN, 0 };
    if (poll(&p, 1, wait_ms) != 1)
        return false;
    if (!d.dtls) {
        d.fd = accept(listen_fd, nullptr, nullptr);
        return d.fd >= 0;
    }
    sockaddr_in from {};
    socklen_t length = sizeof from;
    char byte;
    if (recvfrom(listen_fd, &byte, 1, MSG_PEEK, reinterpret_cast<sockaddr*>(&from), &length) < 0)
        return false;
    connect(listen_fd, reinterpret_cast<sockaddr*>(&from), length);
    d.fd = dup(listen_fd);
    return true;
}

inline void driver_write(tls_test_driver& d, const str& bytes)
{
    int at = 0;
    while (at < string_length(bytes)) {
        const ssize_t n = send(d.fd, str_data(bytes) + at, size_t(string_length(bytes) - at),
                               MSG_NOSIGNAL);
        if (n <= 0)
            return;
        at += int(n);
    }
}

// The whole DTLS flight as it stands, in datagrams of at most 1400 bytes.
inline void driver_send_flight(tls_test_driver& d, bool lose)
{
    const std::map<int, str> records = dtls_retransmit(d.tls);
    str datagram;
    for (const auto& r : records) {
        if (!string_is_empty(datagram) && string_length(datagram) + string_length(r.second) > 1400) {
            if (!lose)
                send(d.fd, str_data(datagram), size_t(string_length(datagram)), 0);
            str_clear(datagram);
        }
        append(datagram, r.second);
    }
    if (!string_is_empty(datagram) && !lose)
        send(d.fd, str_data(datagram), size_t(string_length(datagram)), 0);
}

inline void driver_arm(tls_test_driver& d)
{
    d.retransmit_at = driver_now_ms() + int64_t(dtls_next_retransmit_interval(d.tls)) *
                                            d.retransmit_unit_ms;
}

// Sends what the connection has for the socket.
inline void driver_flush(tls_test_driver& d)
{
    if (!d.dtls) {
        driver_write(d, tls_send(d.tls, str()));
        return;
    }
    if (d.tls.flight_ready && d.tls.flight.empty()) {
        d.tls.flight_ready = 0; // a server's start: nothing to send yet
    } else if (d.tls.flight_ready) {
        d.tls.flight_ready = 0;
        d.flights++;
        driver_send_flight(d, d.drop.count(d.flights) > 0);
        d.tls.retransmit_interval = 1;
        driver_arm(d);
    } else if (d.tls.closed) {
        // The alert waits in the flight.
        bool alert = false;
        for (const auto& r : d.tls.flight)
            alert = alert || r.second.content_type == 21;
        if (alert)
            driver_send_flight(d, false);
    }
}

inline bool driver_done(const tls_test_driver& d)
{
    return d.tls.handshake_done && !d.tls.finished_pending;
}

// Runs the connection until until() holds, the connection closes, the peer
// goes away or the time is up. True when until() held.
inline bool driver_pump(tls_test_driver& d, const std::function<bool()>& until, int wait_ms = 10000)
{
    const int64_t end = driver_now_ms() + wait_ms;
    while (true) {
        driver_flush(d);
        if (until())
            return true;
        if (d.tls.closed || d.eof || d.tls.alert_received)
            return until();
        int64_t now = driver_now_ms();
        if (now >= end)
            return false;
        int64_t next = end;
        if (d.dtls && d.retransmit_at != 0 && !driver_done(d) && d.retransmit_at < next)
            next = d.retransmit_at;
        pollfd p { d.fd, POLLIN, 0 };
        const int ready = poll(&p, 1, int(next - now > 0 ? next - now : 0));
        if (ready == 1) {
            char buffer[65536];
            const ssize_t n = recv(d.fd, buffer, sizeof buffer, 0);
            if (n <= 0 && !d.dtls) {
                d.eof = true;
                continue;
            }
            if (n <= 0)
                continue;
            const str bytes = str_from_bytes(buffer, n);
            const str data = d.dtls ? dtls_check_sequence(d.tls, bytes) : tls_receive(d.tls, bytes);
            d.received.append(reinterpret_cast<const char*>(str_data(data)),
                              size_t(string_length(data)));
            continue;
        }
        now = driver_now_ms();
        if (d.dtls && d.retransmit_at != 0 && now >= d.retransmit_at && !driver_done(d)) {
            d.retransmissions++;
            driver_send_flight(d, false);
            driver_arm(d);
        }
    }
}

inline void driver_send(tls_test_driver& d, const std::string& text)
{
    driver_write(d, tls_send(d.tls, str_from_bytes(text.data(), int64_t(text.size()))));
}

// --- the openssl peers --------------------------------------------------------------

// Runs the shell command in the background; its output (both streams) goes
// to out_file. Returns the process id.
inline pid_t start_peer(const std::string& command, const std::string& out_file)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const std::string full = "exec " + command + " > " + out_file + " 2>&1";
        execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits for the peer's end; kills it (its group only) when it outlives the wait.
inline int finish_peer(pid_t pid, int wait_ms = 10000)
{
    const int64_t end = driver_now_ms() + wait_ms;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (driver_now_ms() > end) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits until the file holds the text (a peer's "ACCEPT" line).
inline bool wait_for_text(const std::string& file, const std::string& text, int wait_ms = 5000)
{
    const int64_t end = driver_now_ms() + wait_ms;
    while (read_whole(file).find(text) == std::string::npos) {
        if (driver_now_ms() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
