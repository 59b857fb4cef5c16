/*
 * Moves bytes over TCP streams for callers that hold tcp_connection_ref handles. A handle gets its
 * connection from tcp_accept, tcp_connect or one of the two tunnel setters, and the count in that
 * connection decides when connection_destroy runs. Output passes from the queue through
 * fill_buffer into output_buffer and leaves in tcp_send, either to the socket or to a sender in
 * tcp_tunnel. output_bytes must equal the bytes in queue and buffer together, since output_fits
 * measures the limit by it. An accepted connection also holds a reference on its listening socket,
 * so that body outlives its owner's release while such connections remain.
 */
#include "runtime/tcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

#include "core/constants.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "runtime/log.h"
#include "runtime/udp_socket.h"

tcp_tunnel_senders tcp_tunnel;

// Serves two purposes: fill_buffer stops topping up once the buffer holds this much, and tcp_send
// offers the socket no more than this in one call.
static constexpr int TCP_SEND_CHUNK = 65536;
static constexpr int TCP_RECEIVE_CHUNK = 32768;

// Does not test the level itself; callers check log_enabled first so that disabled levels cost no
// formatting.
static void log_line(int level, const str& text)
{
    log_add_message_global(LOG_GENERAL, level, 0, text, empty_str);
}

static void log_text(int level, const char* text)
{
    if (log_enabled(LOG_GENERAL, level))
        log_line(level, str_from_cstr(text));
}

// --- listening-socket bodies -----------------------------------------------------

tcp_listen_socket* tcp_listen_socket_create()
{
    // The creator owns the first reference and gives it back with tcp_listen_socket_destroy.
    tcp_listen_socket* s = new tcp_listen_socket();
    s->fd = -1;
    s->ref_count = 1;
    s->backlog = 0;
    s->port = 0;
    s->mark = 0;
    return s;
}

// Shares the body rather than duplicating it: the same pointer comes back with one more reference,
// to be matched by one tcp_listen_socket_destroy.
tcp_listen_socket* tcp_listen_socket_copy(tcp_listen_socket* socket)
{
    if (socket != nullptr)
        socket->ref_count++;
    return socket;
}

// Closes the descriptor but keeps the body, which other holders may still point to. Setting fd to
// -1 makes a second call harmless and keeps a reused descriptor number from being closed by
// mistake.
void tcp_listen_socket_close(tcp_listen_socket* socket)
{
    if (socket != nullptr && socket->fd >= 0) {
        close(socket->fd);
        socket->fd = -1;
    }
}

// Drops one reference. With a count of 2 the call only lowers it to 1 and the socket keeps
// listening; the next call closes and frees it.
void tcp_listen_socket_destroy(tcp_listen_socket* socket)
{
    if (socket == nullptr)
        return;
    if (--socket->ref_count > 0)
        return;
    tcp_listen_socket_close(socket);
    delete socket;
}

// --- handles -----------------------------------------------------------------------

static tcp_connection* connection_create()
{
    // Starts with one reference, which belongs to the handle the caller stores it in. With fd -1
    // and no carrier it is neither open nor carried until the caller fills it in.
    tcp_connection* c = new tcp_connection();
    c->fd = -1;
    c->tunnel_parent = 0;
    c->ref_count = 1;
    c->listener = nullptr;
    c->mark = 0;
    c->output_bytes = 0;
    return c;
}

static bool connection_is_carried(const tcp_connection* c)
{
    return c->tunnel_parent != 0 || !string_is_empty(c->tunnel_client);
}

// Runs only from tcp_connection_ref_release once the count has reached zero. Output still queued
// is not flushed; it goes away with the body.
static void connection_destroy(tcp_connection* c)
{
    if (c->fd >= 0) {
        close(c->fd);
        c->fd = -1;
    }
    // An empty data frame tells the far end of the tunnel the stream ended.
    if (c->tunnel_parent != 0 && tcp_tunnel.server != nullptr)
        tcp_tunnel.server(c->tunnel_parent, c->peer, empty_str);
    // The sender gets references into c, so the body must stay alive until these calls return; it
    // is deleted last.
    if (!string_is_empty(c->tunnel_client) && tcp_tunnel.client != nullptr)
        tcp_tunnel.client(c->tunnel_client, c->peer, empty_str);
    // Gives back the reference taken in tcp_accept. If the listener's owner has already let go,
    // this call closes and frees the listening socket.
    tcp_listen_socket_destroy(c->listener);
    c->listener = nullptr;
    delete c;
}

tcp_connection_ref::tcp_connection_ref(const tcp_connection_ref& other)
    : connection(other.connection)
{
    if (connection != nullptr)
        connection->ref_count++;
}

tcp_connection_ref::tcp_connection_ref(tcp_connection_ref&& other) noexcept
    : connection(other.connection)
{
    // The reference moves without touching the count, so the source must be emptied or its
    // destructor would drop the same reference again.
    other.connection = nullptr;
}

tcp_connection_ref& tcp_connection_ref::operator=(const tcp_connection_ref& other)
{
    tcp_connection_ref_copy(*this, other);
    return *this;
}

tcp_connection_ref& tcp_connection_ref::operator=(tcp_connection_ref&& other) noexcept
{
    // Without this test a self-move would release the connection and then store the null left
    // behind.
    if (this != &other) {
        tcp_connection_ref_release(*this);
        connection = other.connection;
        other.connection = nullptr;
    }
    return *this;
}

tcp_connection_ref::~tcp_connection_ref()
{
    tcp_connection_ref_release(*this);
}

void tcp_connection_ref_init(tcp_connection_ref& ref)
{
    // Overwrites without releasing, so the handle must not hold a connection: its reference would
    // never be given back.
    ref.connection = nullptr;
}

void tcp_connection_ref_copy(tcp_connection_ref& dst, const tcp_connection_ref& src)
{
    // Covers self-assignment as well as two handles that already share a connection; the count is
    // right in both cases.
    if (dst.connection == src.connection)
        return;
    // Take the new reference first: src may be owned by what dst releases.
    tcp_connection* c = src.connection;
    if (c != nullptr)
        c->ref_count++;
    tcp_connection_ref_release(dst);
    dst.connection = c;
}

void tcp_connection_ref_release(tcp_connection_ref& ref)
{
    tcp_connection* c = ref.connection;
    if (c == nullptr)
        return;
    // The handle is emptied before the body is destroyed, because connection_destroy may call a
    // tunnel sender, and code reached from there must not find a pointer to a dying connection.
    ref.connection = nullptr;
    if (--c->ref_count > 0)
        return;
    connection_destroy(c);
}

// --- listening ------------------------------------------------------------------------

static const char* bind_error_name(int error)
{
    // Null for other codes makes log_bind_failure leave out the bracketed name.
    switch (error) {
    case EACCES: return "EACCES";
    case EADDRINUSE: return "EADDRINUSE";
    case EINVAL: return "EINVAL";
    default: return nullptr;
    }
}

// The error is passed in because errno may have changed by now. With port 5060, empty text and
// EADDRINUSE the line reads "TCP(IPv4): Could not bind socket to port 5060 (EADDRINUSE)".
static void log_bind_failure(const char* family, int port, const str& text, int error)
{
    if (!log_enabled(LOG_GENERAL, 0))
        return;
    str suffix;
    const char* name = bind_error_name(error);
    if (name != nullptr)
        str_format1(suffix, " (%s)", format_arg_cstr(name));
    str line;
    if (string_is_empty(text))
        str_format3(line, "TCP(%s): Could not bind socket to port %d%s", format_arg_cstr(family),
                    format_arg_int(port), format_arg_string(suffix));
    else
        str_format4(line, "TCP(%s): Could not bind socket to port %d on IP %s%s",
                    format_arg_cstr(family), format_arg_int(port), format_arg_string(text),
                    format_arg_string(suffix));
    log_line(0, line);
}

static int bound_port(int fd, int fallback)
{
    // The larger IPv6 structure has room for the result of either family.
    sockaddr_in6 bound = {};
    socklen_t size = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) < 0)
        return fallback;
    // sin_port and sin6_port sit at the same offset.
    return ntohs(bound.sin6_port);
}

// An address of 16 bytes selects IPv6, and other lengths take the IPv4 branch. Options are set
// between socket() and bind() because both must be in place when the address is claimed.
bool tcp_open_listen_socket(tcp_listen_socket* listener, int port, uint8_t mark,
                            const str& address)
{
    if (listener == nullptr)
        return false;
    // A body can be opened again: the old descriptor is closed first, otherwise overwriting fd
    // would leak it.
    tcp_listen_socket_close(listener);
    str text;
    if (!string_is_empty(address))
        text = format_ip_address(address, true);
    // tcp_accept hands this mark on to the connections it takes from the listener.
    listener->mark = mark;
    int on = 1;
    const char* family;
    if (string_length(address) == 16) {
        family = "IPv6";
        listener->fd = socket(AF_INET6, SOCK_STREAM, 0);
        if (listener->fd < 0) {
            log_text(0, "(IPv6)Could not open socket");
            return false;
        }
        set_nonblocking(listener->fd);
        // Limits the IPv6 wildcard to IPv6 traffic, so an IPv4 wildcard socket can be bound to the
        // same port beside it.
        if (equals(address, ipv6_any_address))
            setsockopt(listener->fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        // Lets a restarted process bind the port while old connections on it are still in
        // TIME_WAIT.
        setsockopt(listener->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        socket_address bind_to;
        bind_to.address = address;
        bind_to.port = port;
        sockaddr_in6 sa;
        address_to_sockaddr6(bind_to, sa);
        if (bind(listener->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
            // Saved before the close, which may overwrite errno.
            int error = errno;
            tcp_listen_socket_close(listener);
            log_bind_failure(family, port, text, error);
            return false;
        }
    } else {
        family = "IPv4";
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        // The wildcard is the starting value; it stays when no address is given or inet_addr
        // cannot parse the text.
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        if (!string_is_empty(address)) {
            str dotted = format_ip_address(address, false);
            // inet_addr reads up to a terminating nul, so one is added to the text explicitly.
            append(dotted, nul_byte_str);
            in_addr_t a = inet_addr(c_str(dotted));
            if (a != INADDR_NONE)
                sa.sin_addr.s_addr = a;
        }
        listener->fd = socket(AF_INET, SOCK_STREAM, 0);
        if (listener->fd < 0) {
            log_text(0, "TCP(IPv4):Could not open socket");
            return false;
        }
        set_nonblocking(listener->fd);
        setsockopt(listener->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(listener->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
            int error = errno;
            tcp_listen_socket_close(listener);
            log_bind_failure(family, port, text, error);
            return false;
        }
    }
    // The callers keep the port they asked for; with 0 they learn the one
    // the system chose.
    if (port == 0)
        port = bound_port(listener->fd, 0);
    if (log_enabled(LOG_GENERAL, 7)) {
        str line;
        str_format3(line, "TCP(%s): Opening socket on %s:%d", format_arg_cstr(family),
                    format_arg_string(text), format_arg_int(port));
        log_line(7, line);
    }
    tcp_listen(listener, 10);
    // The length of the stored address later tells tcp_accept which family the listener has, so
    // address must match the socket that was opened.
    listener->port = port;
    listener->address = address;
    return true;
}

void tcp_listen(tcp_listen_socket* listener, int backlog)
{
    if (listener == nullptr || listener->fd < 0)
        return;
    // Clamping comes before the comparison, so a request for 500 after one for 128 counts as
    // unchanged and makes no system call.
    if (backlog < 0)
        backlog = 0;
    if (backlog > 128)
        backlog = 128;
    if (backlog == listener->backlog)
        return;
    listener->backlog = backlog;
    if (listen(listener->fd, backlog) < 0) {
        tcp_listen_socket_close(listener);
        log_text(0, "Could not listen");
    }
}

// Every stream here writes whole messages (an HTTP answer, a SIP message, a
// record), so Nagle's wait for an ACK only adds the peer's delayed-ACK time
// to the last segment of each one.
static void set_no_delay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The new connection is stored in the handle before anything can fail, so early returns leave a
// connection with fd -1 and callers test tcp_is_open rather than a null handle.
void tcp_accept(tcp_connection_ref& out, const tcp_listen_socket* listener)
{
    tcp_connection_ref_release(out);
    tcp_connection* c = connection_create();
    out.connection = c;
    if (listener == nullptr)
        return;
    // The cast is needed only to raise the reference count. The reference is held even when
    // nothing is accepted and goes back when the connection is destroyed.
    c->listener = tcp_listen_socket_copy(const_cast<tcp_listen_socket*>(listener));
    c->mark = listener->mark;
    bool ipv6 = string_length(listener->address) == 16;
    sockaddr_in6 from = {};
    socklen_t size = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    int fd = listener->fd < 0 ? -1
                              : accept(listener->fd, reinterpret_cast<sockaddr*>(&from), &size);
    if (fd < 0) {
        if (!log_enabled(LOG_GENERAL, 8))
            return;
        // When the listener has no socket, accept was not called and errno would be stale, so
        // EBADF stands in and the default text is logged.
        switch (listener->fd < 0 ? EBADF : errno) {
        case EAGAIN:
            log_text(8, ipv6 ? "Accept6 would block" : "Accept would block");
            break;
        case ECONNABORTED:
            log_text(8, ipv6 ? "Accept6 connection already aborted"
                             : "Accept connection already aborted");
            break;
        case EMFILE: log_text(8, "Too many open file descriptors"); break;
        case ENFILE: log_text(8, "Too many open files"); break;
        default: log_text(8, ipv6 ? "Accept6 failed" : "Accept failed"); break;
        }
        return;
    }
    c->fd = fd;
    if (ipv6) {
        c->peer.address = str_from_bytes(&from.sin6_addr, 16);
        c->peer.port = ntohs(from.sin6_port);
    } else {
        // The kernel wrote an IPv4 structure into the larger buffer, so it is read back as one.
        const sockaddr_in* from4 = reinterpret_cast<const sockaddr_in*>(&from);
        c->peer.address = str_from_bytes(&from4->sin_addr, 4);
        c->peer.port = ntohs(from4->sin_port);
    }
    // Called for its side effect of filling c->local. The peer must be set first, because the
    // length of its address selects how the socket's own address is read.
    tcp_local_address(out);
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is set
    // again here.
    set_nonblocking(fd);
    set_no_delay(fd);
}

// --- connecting -------------------------------------------------------------------------

void tcp_connect(tcp_connection_ref& ref, const socket_address& destination, uint8_t mark,
                 bool non_blocking)
{
    tcp_connection_ref_release(ref);
    tcp_connection* c = connection_create();
    ref.connection = c;
    c->peer = destination;
    c->mark = mark;
    bool ipv6 = string_length(destination.address) == 16;
    sockaddr_in6 sa6;
    sockaddr_in sa4;
    sockaddr* sa;
    socklen_t size;
    if (ipv6) {
        address_to_sockaddr6(destination, sa6);
        sa = reinterpret_cast<sockaddr*>(&sa6);
        size = sizeof sa6;
    } else {
        address_to_sockaddr4(destination, sa4);
        sa = reinterpret_cast<sockaddr*>(&sa4);
        size = sizeof sa4;
    }
    c->fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (c->fd < 0) {
        if (log_enabled(LOG_GENERAL, 0)) {
            str line;
            str_format1(line, "Could not open a socket for %s",
                        format_arg_string(format_ip_port(destination)));
            log_line(0, line);
        }
        return;
    }
    if (non_blocking)
        set_nonblocking(c->fd);
    set_no_delay(c->fd);
    // EINPROGRESS is the normal result for a non-blocking socket: the handshake goes on and the
    // outcome shows once the socket becomes writable. An open fd therefore does not prove that the
    // peer has answered.
    if (connect(c->fd, sa, size) == 0 || errno == EINPROGRESS) {
        c->peer = destination;
        return;
    }
    if (log_enabled(LOG_GENERAL, 3)) {
        str line;
        str_format1(line, "Could not connect to %s", format_arg_string(format_ip_port(destination)));
        log_line(3, line);
    }
    // Only the descriptor goes. The connection stays on the handle with its peer, so
    // tcp_peer_address still answers after a failed attempt.
    close(c->fd);
    c->fd = -1;
}

// Works on the existing descriptor and logs nothing. A false result is not always final: connect()
// also fails with EALREADY while an earlier non-blocking attempt is still under way.
bool tcp_connect_peer(const tcp_connection_ref& ref)
{
    tcp_connection* c = ref.connection;
    if (c == nullptr || c->fd < 0)
        return false;
    if (string_length(c->peer.address) == 16) {
        sockaddr_in6 sa;
        address_to_sockaddr6(c->peer, sa);
        return connect(c->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) >= 0;
    }
    sockaddr_in sa;
    address_to_sockaddr4(c->peer, sa);
    return connect(c->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) >= 0;
}

// --- output ------------------------------------------------------------------------------

static void discard_output(tcp_connection* c)
{
    // Queue, buffer and count are reset together; clearing one alone would falsify the limit check
    // in output_fits.
    c->output_queue.clear();
    str_clear(c->output_buffer);
    c->output_bytes = 0;
}

// Past the limit the peer is not reading: the output is dropped and the
// socket shut down, so the owner's next read meets the end of the stream
// and releases the connection.
static bool output_fits(tcp_connection* c, int more)
{
    // The limit itself is allowed. With 16777000 bytes held, 216 more make exactly 16777216 and
    // fit, while 217 drop everything held.
    if (c->output_bytes + more <= TCP_OUTPUT_MAX)
        return true;
    if (log_enabled(LOG_GENERAL, 1)) {
        str line;
        str_format2(line, "TCP: Output to %s exceeds %d bytes, closing the connection",
                    format_arg_string(format_ip_port(c->peer)),
                    format_arg_int(static_cast<int>(TCP_OUTPUT_MAX)));
        log_line(1, line);
    }
    discard_output(c);
    // Shut down but not closed: the descriptor number stays reserved, so an owner still watching
    // it cannot end up on an unrelated new socket.
    if (c->fd >= 0)
        shutdown(c->fd, SHUT_RDWR);
    return false;
}

static bool queue_unit(tcp_connection* c, const str& bytes)
{
    // Empty input succeeds without a queue entry, which is what lets tcp_send with empty bytes act
    // as a plain flush.
    if (string_is_empty(bytes))
        return true;
    if (!output_fits(c, string_length(bytes)))
        return false;
    c->output_queue.push_back(bytes);
    c->output_bytes += string_length(bytes);
    return true;
}

// Whole units move into the buffer while it holds fewer than 65536 bytes.
static void fill_buffer(tcp_connection* c)
{
    // The test comes before each append and units are never split, so the buffer may pass the
    // mark. With 60000 bytes buffered and units of 10000 and 5000 waiting, the first makes 70000
    // and the second stays queued. output_bytes is unchanged because the bytes only move between
    // two places it covers.
    while (!c->output_queue.empty() && string_length(c->output_buffer) < TCP_SEND_CHUNK) {
        if (string_is_empty(c->output_buffer))
            c->output_buffer = c->output_queue.front();
        else
            append(c->output_buffer, c->output_queue.front());
        c->output_queue.pop_front();
    }
}

void tcp_append_pdu(const tcp_connection_ref& ref, const str& bytes)
{
    if (ref.connection == nullptr) {
        log_text(0, "Could not append PDU because no connection reference available");
        return;
    }
    // The result is dropped here. Nothing is written until the next tcp_send, and output past the
    // limit shows to the owner through the shut-down socket.
    queue_unit(ref.connection, bytes);
}

bool tcp_send(const tcp_connection_ref& ref, const str& bytes)
{
    tcp_connection* c = ref.connection;
    if (c == nullptr) {
        if (log_enabled(LOG_GENERAL, 1)) {
            str line;
            str_format1(line, "Could not send via TCP: %d bytes, no connection",
                        format_arg_int(string_length(bytes)));
            log_line(1, line);
        }
        return false;
    }
    // Tested before the fd check, because a carried connection has no socket and would otherwise
    // be refused as invalid.
    if (connection_is_carried(c)) {
        if (!queue_unit(c, bytes))
            return false;
        fill_buffer(c);
        if (string_is_empty(c->output_buffer))
            return true;
        // The whole buffer goes to the carrier at once, even when it exceeds 65536 bytes. Units
        // still in the queue wait for another tcp_send.
        str chunk = c->output_buffer;
        // The count and buffer are settled before the sender runs, since c may be gone when it
        // returns. The peer and client name are copied for the same reason.
        c->output_bytes -= string_length(chunk);
        str_clear(c->output_buffer);
        socket_address peer = c->peer;
        // The carrier's sender may release this connection; c is not
        // touched afterwards.
        if (c->tunnel_parent != 0) {
            if (tcp_tunnel.server != nullptr)
                tcp_tunnel.server(c->tunnel_parent, peer, chunk);
        } else if (tcp_tunnel.client != nullptr) {
            str client = c->tunnel_client;
            tcp_tunnel.client(client, peer, chunk);
        }
        return true;
    }
    if (c->fd < 0) {
        if (log_enabled(LOG_GENERAL, 1)) {
            str line;
            str_format2(line, "Could not send via TCP: %d bytes to %s, invalid socket",
                        format_arg_int(string_length(bytes)),
                        format_arg_string(format_ip_address(c->peer.address,
                                                            string_length(c->peer.address) == 16)));
            log_line(1, line);
        }
        // Without a socket this output can never leave, so it is dropped rather than left counting
        // towards the limit.
        discard_output(c);
        return false;
    }
    // The new bytes join the end of the queue even when the socket could take them at once, which
    // keeps them behind older output.
    if (!queue_unit(c, bytes))
        return false;
    fill_buffer(c);
    int length = string_length(c->output_buffer);
    if (length == 0)
        return true;
    int chunk = length < TCP_SEND_CHUNK ? length : TCP_SEND_CHUNK;
    // MSG_DONTWAIT keeps this call from blocking even on a socket that was connected in blocking
    // mode. MSG_NOSIGNAL turns a write to a closed stream into an EPIPE error instead of a SIGPIPE
    // that would end the process.
    ssize_t n = send(c->fd, str_peek(c->output_buffer), static_cast<size_t>(chunk),
                     MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
        // Compared with the full length, not the chunk. With 70000 bytes buffered, 65536 are
        // offered; if the kernel takes 50000, the last 20000 stay at the front for the next call
        // and output_bytes falls by 50000.
        if (n >= length)
            str_clear(c->output_buffer);
        else
            c->output_buffer = substr_from(c->output_buffer, static_cast<int>(n));
        c->output_bytes -= n;
        return true;
    }
    int error = errno;
    // An interrupted send wrote nothing; try again when writable.
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
        return true;
    if (log_enabled(LOG_GENERAL, 5)) {
        str line;
        str_format3(line, "Could not send %d bytes to %s, error code %d", format_arg_int(length),
                    format_arg_string(format_ip_address(c->peer.address,
                                                        string_length(c->peer.address) == 16)),
                    format_arg_int(error));
        log_line(5, line);
    }
    // Drops the whole buffer, including bytes beyond the chunk that was offered. Units still in
    // the queue remain and stay counted; tcp_discard_output removes those too.
    c->output_bytes -= length;
    str_clear(c->output_buffer);
    return false;
}

void tcp_discard_output(const tcp_connection_ref& ref)
{
    if (ref.connection != nullptr)
        discard_output(ref.connection);
}

// Looks at both places, since a partial write leaves bytes in the buffer after the queue has run
// empty. While this is true, tcp_send with empty bytes carries on with the rest.
bool tcp_has_pending_output(const tcp_connection_ref& ref)
{
    const tcp_connection* c = ref.connection;
    return c != nullptr && (!c->output_queue.empty() || !string_is_empty(c->output_buffer));
}

int tcp_socket(const tcp_connection_ref& ref)
{
    return ref.connection == nullptr ? -1 : ref.connection->fd;
}

// Says only that a descriptor exists: true while a connect is still in progress, false for a
// carried connection.
bool tcp_is_open(const tcp_connection_ref& ref)
{
    return ref.connection != nullptr && ref.connection->fd >= 0;
}

// --- input --------------------------------------------------------------------------------

str tcp_receive(const tcp_connection_ref& ref)
{
    tcp_connection* c = ref.connection;
    if (c == nullptr || c->fd < 0)
        return str();
    char buffer[TCP_RECEIVE_CHUNK];
    // No flags are passed, so whether this waits depends on the socket: accepted ones are
    // non-blocking, connected ones only if tcp_connect was asked for that.
    ssize_t n = recv(c->fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return str();
    return str_from_bytes(buffer, n);
}

// --- options and addresses ------------------------------------------------------------------

void tcp_set_keepalive(const tcp_connection_ref& ref, int probe_count, int idle_seconds,
                       int interval_seconds)
{
    tcp_connection* c = ref.connection;
    if (c == nullptr || c->fd < 0)
        return;
    int on = 1;
    // The timings are set before keepalive is switched on, so it starts with them. With 5 probes,
    // 60 idle seconds and an interval of 10, a silent peer is given up after about 60 + 5 * 10 =
    // 110 seconds.
    setsockopt(c->fd, IPPROTO_TCP, TCP_KEEPCNT, &probe_count, sizeof probe_count);
    setsockopt(c->fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds);
    setsockopt(c->fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_seconds, sizeof interval_seconds);
    setsockopt(c->fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

void tcp_set_linger_zero(const tcp_connection_ref& ref)
{
    tcp_connection* c = ref.connection;
    if (c == nullptr || c->fd < 0)
        return;
    linger l = {};
    // On with a time of zero makes close() discard unsent data and send a reset, so the socket
    // skips TIME_WAIT.
    l.l_onoff = 1;
    l.l_linger = 0;
    if (setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) < 0 &&
        log_enabled(LOG_GENERAL, 1)) {
        str line;
        str_format1(line, "TCP: SO_LINGER could not be set, code %d", format_arg_int(errno));
        log_line(1, line);
    }
}

socket_address tcp_peer_address(const tcp_connection_ref& ref)
{
    if (ref.connection == nullptr)
        return socket_address();
    return ref.connection->peer;
}

socket_address tcp_local_address(const tcp_connection_ref& ref)
{
    tcp_connection* c = ref.connection;
    if (c == nullptr)
        return socket_address();
    // Port 0 marks the address as not yet read. Once a port is stored, later calls return the
    // cached value without a system call.
    if (c->local.port == 0 && c->fd >= 0) {
        sockaddr_in6 sa = {};
        socklen_t size = sizeof sa;
        if (getsockname(c->fd, reinterpret_cast<sockaddr*>(&sa), &size) == 0) {
            if (string_length(c->peer.address) == 16) {
                c->local.address = str_from_bytes(&sa.sin6_addr, 16);
                c->local.port = ntohs(sa.sin6_port);
            } else {
                const sockaddr_in* sa4 = reinterpret_cast<const sockaddr_in*>(&sa);
                c->local.address = str_from_bytes(&sa4->sin_addr, 4);
                c->local.port = ntohs(sa4->sin_port);
                // A wildcard tells the peer nothing useful, so it is replaced if a lookup is
                // installed and the peer's own address is a real one. The result is cached with
                // the port.
                if (equals(c->local.address, ipv4_any_address) &&
                    !equals(c->peer.address, ipv4_any_address) && local_address_lookup)
                    c->local.address = local_address_lookup(c->peer.address);
            }
        }
    }
    return c->local;
}

// --- carried connections ------------------------------------------------------------------------

void tcp_connection_ref_tunnel(tcp_connection_ref& ref, int carrier_number,
                               const socket_address& peer, const socket_address& local)
{
    // An existing connection is kept and relabelled, so other handles sharing it see the change
    // too.
    if (ref.connection == nullptr)
        ref.connection = connection_create();
    // A non-zero number is what makes connection_is_carried true and sends output to
    // tcp_tunnel.server; it takes precedence over a client name in tcp_send.
    ref.connection->tunnel_parent = carrier_number;
    ref.connection->peer = peer;
    ref.connection->local = local;
}

void tcp_connection_ref_virtual(tcp_connection_ref& ref, const str& client_name,
                                const socket_address& peer, const socket_address& local)
{
    if (ref.connection == nullptr)
        ref.connection = connection_create();
    // The name must not be empty, or the connection would not count as carried and tcp_send would
    // look for a socket.
    ref.connection->tunnel_client = client_name;
    ref.connection->peer = peer;
    ref.connection->local = local;
}

bool tcp_is_virtual(const tcp_connection_ref& ref)
{
    return ref.connection != nullptr && connection_is_carried(ref.connection);
}
