// Stand-ins for runtime services that are not built yet; each keeps its
// callers working with the least behaviour.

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
