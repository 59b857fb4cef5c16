// Stand-ins for runtime services that are not built yet; each keeps its
// callers working with the least behaviour.
#include <time.h>
#include "runtime/clock.h"
#include "runtime/log.h"

volatile uint8_t logging_active = 0;

bool log_enabled(int, int) { return false; }
bool log_enabled_domain(int, int, int) { return false; }
void log_add_message_global(int, int, int, const str&, const str&) {}
void log_add_message_domain(int, int, int, const str&, const str&) {}

int64_t clock_now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint64_t time_now()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// --- listening-socket bodies -------------------------------------------------
#include <unistd.h>
#include "runtime/tcp_listen.h"

tcp_listen_socket* tcp_listen_socket_create()
{
    tcp_listen_socket* s = new tcp_listen_socket();
    s->fd = -1;
    s->ref_count = 1;
    return s;
}

tcp_listen_socket* tcp_listen_socket_copy(tcp_listen_socket* socket)
{
    if (socket != nullptr)
        socket->ref_count++;
    return socket;
}

void tcp_listen_socket_close(tcp_listen_socket* socket)
{
    if (socket != nullptr && socket->fd >= 0) {
        close(socket->fd);
        socket->fd = -1;
    }
}

void tcp_listen_socket_destroy(tcp_listen_socket* socket)
{
    if (socket == nullptr)
        return;
    if (--socket->ref_count > 0)
        return;
    tcp_listen_socket_close(socket);
    delete socket;
}
