// Forwards global log entries to a remote syslog server as BSD-style UDP
// datagrams: "<PRI>Mmm dd hh:mm:ss host text attachment", cut at 1024 bytes.
//
// Configuration runs on the control side, sending on the logging thread: the
// client's own lock keeps a send from meeting a half-changed socket. It is a
// leaf lock; the client logs only after releasing it.
#pragma once
#include <atomic>
#include <pthread.h>
#include "core/str.h"

struct tm;

constexpr int SYSLOG_FACILITY = 16; // local use 0
constexpr int SYSLOG_DEFAULT_PORT = 514;
constexpr int SYSLOG_MAX_DATAGRAM = 1024;

struct syslog_client {
    std::atomic<bool> configured; // read without the lock by the log write path
    int fd;                       // non-blocking UDP socket, -1 when closed
    str address;                  // destination, 4 or 16 raw bytes, network order
    int port;                     // destination port, host order
    str host_name;                // this machine's name, put into every datagram
    pthread_mutex_t lock;         // guards fd, address, port, host_name

    constexpr syslog_client()
        : configured(false), fd(-1), port(0), lock(PTHREAD_MUTEX_INITIALIZER)
    {
    }
    ~syslog_client();
    syslog_client(const syslog_client&) = delete;
    syslog_client& operator=(const syslog_client&) = delete;
};

// The one client of the process; the logging thread sends through it.
extern syslog_client global_syslog;

// Sets the destination "host", "host:port" or "[v6]:port" (port 514 when
// absent or not a number). Only IPv4 and IPv6 literals are used: a name is
// logged at level 0 as not usable and leaves the client unconfigured. An
// empty destination stops sending but keeps the socket open. Each
// destination re-opens the socket.
void syslog_configure(syslog_client& client, const str& destination);
// Sends one entry; nothing when not configured. The send result is ignored.
void syslog_send(syslog_client& client, int level, const str& text, const str& attachment,
                 const struct tm& local);
// Takes no lock.
bool syslog_is_configured(const syslog_client& client);
// Copy of the name put into the datagrams.
str syslog_host_name(syslog_client& client);
// Severity of a log level: 0-4 as they are, 5 and 6 give 5, 7 gives 6, 8 and
// above 7.
int syslog_severity(int level);
