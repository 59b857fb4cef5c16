/*
 * Opens, reads, writes and closes non-blocking UDP sockets for IPv4 and IPv6. A socket is opened
 * first, which closes what it held before and picks the family from the length of the address: 16
 * bytes means IPv6, any other length IPv4. Incoming datagrams are then read singly or in batches,
 * and outgoing ones go to the destination stored beforehand. The descriptor is owned by one
 * udp_socket; fd is -1 when there is none, and moving hands it over. Closing also forgets the
 * addresses and the remembered local address per peer, but keeps the serial and the clock offset.
 */
#include "runtime/udp_socket.h"
#include "runtime/udp_socket_closes.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "core/constants.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "runtime/clock.h"
#include "runtime/log.h"

// Does not test the level itself. Callers ask log_enabled first, so that no text is formatted for
// a message nobody keeps.
static void log_line(int level, const str& text)
{
    log_add_message_global(LOG_GENERAL, level, 0, text, empty_str);
}

static void log_text(int level, const char* text)
{
    if (log_enabled(LOG_GENERAL, level))
        log_line(level, str_from_cstr(text));
}

// Printed form for messages; nothing for an empty address.
static str address_text(const str& raw)
{
    if (string_is_empty(raw))
        return str();
    return format_ip_address(raw, true);
}

static void clear_address(socket_address& a)
{
    str_clear(a.address);
    a.port = 0;
}

udp_socket::udp_socket()
    : is_ipv6(0), fd(-1), serial(0), clock_offset(0), clock_offset_pending(1)
{
}

// Delegates to the default constructor so that fd is -1 before udp_socket_take closes the target;
// otherwise it would close whatever number happened to be in the memory.
udp_socket::udp_socket(udp_socket&& other) noexcept : udp_socket()
{
    udp_socket_take(*this, other);
}

udp_socket& udp_socket::operator=(udp_socket&& other) noexcept
{
    udp_socket_take(*this, other);
    return *this;
}

udp_socket::~udp_socket()
{
    udp_close(*this);
}

// Works on a constructed socket, since it closes the descriptor found in fd. Besides closing, it
// arms the clock offset again, which udp_close leaves alone.
void udp_socket_init(udp_socket& s)
{
    udp_close(s);
    s.clock_offset = 0;
    s.clock_offset_pending = 1;
}

void udp_socket_take(udp_socket& dst, udp_socket& src)
{
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (&dst == &src)
        return;
    udp_close(dst);
    dst.is_ipv6 = src.is_ipv6;
    dst.fd = src.fd;
    dst.serial = src.serial;
    dst.destination = src.destination;
    dst.local = src.local;
    dst.clock_offset = src.clock_offset;
    dst.clock_offset_pending = src.clock_offset_pending;
    // dst.seen_from is empty after the close above, so the swap leaves src with an empty map.
    dst.seen_from.swap(src.seen_from);
    // The descriptor now belongs to dst. This must come before udp_close(src), which would
    // otherwise close it under the new owner; as it stands that call merely resets the remaining
    // fields and counts no close.
    src.fd = -1;
    udp_close(src);
}

void udp_socket_destroy(udp_socket& s)
{
    udp_close(s);
}

namespace {
// Process-wide counters, touched from whichever thread opens or closes. Relaxed order is enough,
// because no other data is published through them.
std::atomic<uint64_t> closes{0};
std::atomic<uint64_t> opens{0};
}

// Each descriptor a socket gets is a new serial.
static void take_serial(udp_socket& s)
{
    // fetch_add returns the old value, so the first descriptor gets serial 1 and 0 stays for a
    // socket that has had none. The system reuses descriptor numbers, so the serial tells a
    // reopened socket from its predecessor even when fd is the same.
    if (s.fd >= 0)
        s.serial = opens.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint64_t udp_close_count() { return closes.load(std::memory_order_relaxed); }

// May be called repeatedly: without a descriptor it just clears the fields again and the close
// count stays put. seen_from must go too, since its entries carry the port of the old binding.
void udp_close(udp_socket& s)
{
    if (s.fd >= 0) {
        close(s.fd);
        s.fd = -1;
        closes.fetch_add(1, std::memory_order_relaxed);
    }
    clear_address(s.local);
    clear_address(s.destination);
    s.is_ipv6 = 0;
    s.seen_from.clear();
}

// Keeps the port within 16 bits; htons would otherwise cut it, and 65536 would turn into 0, a port
// of the system's choice.
static bool port_is_legal(int port)
{
    if (port >= 0 && port <= 65535)
        return true;
    log_text(0, "UDP: Illegal port number");
    return false;
}

static bool is_wildcard6(const str& raw)
{
    return string_length(raw) == 16 && equals(raw, ipv6_any_address);
}

// "Opening socket on %s" with port 0 (the port is read back afterwards),
// else "... on %s:%d".
static void log_opening(const char* family, int level, const str& text, int port)
{
    if (!log_enabled(LOG_GENERAL, level))
        return;
    str line;
    if (port == 0)
        str_format2(line, "UDP (%s): Opening socket on %s", format_arg_cstr(family),
                    format_arg_string(text));
    else
        str_format3(line, "UDP (%s): Opening socket on %s:%d", format_arg_cstr(family),
                    format_arg_string(text), format_arg_int(port));
    log_line(level, line);
}

static bool read_bound_port(udp_socket& s)
{
    sockaddr_in6 bound = {};
    socklen_t size = sizeof bound;
    // sockaddr_in6 is the larger of the two structures, so the answer for an IPv4 socket fits as
    // well.
    if (getsockname(s.fd, reinterpret_cast<sockaddr*>(&bound), &size) < 0)
        return false;
    // sin_port and sin6_port sit at the same offset.
    s.local.port = ntohs(bound.sin6_port);
    return true;
}

// Gets a descriptor, sets its options, binds, and records the local address and port. The order
// counts: IPV6_V6ONLY has no effect once the socket is bound. With report off, a failed bind is
// silent and a successful one is logged at level 9 instead of 7, but failing to get a socket at
// all is logged either way.
static bool open_ipv6(udp_socket& s, int port, const str& address, const str& text, bool report)
{
    s.fd = socket(AF_INET6, SOCK_DGRAM, 0);
    take_serial(s);
    if (s.fd < 0) {
        log_text(0, "UDP (IPv6): Could not open socket");
        return false;
    }
    set_nonblocking(s.fd);
    socket_address bind_to;
    bind_to.address = address;
    bind_to.port = port;
    sockaddr_in6 sa;
    address_to_sockaddr6(bind_to, sa);
    // An IPv6 wildcard socket on Linux may also claim the IPv4 side of the port. Restricting it to
    // IPv6 lets an IPv4 wildcard socket bind the same port beside it.
    if (is_wildcard6(address)) {
        int on = 1;
        setsockopt(s.fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (bind(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        int level = report ? 7 : 9;
        s.local.address = address;
        log_opening("IPv6", level, text, port);
        if (port == 0)
            return read_bound_port(s);
        s.local.port = port;
        return true;
    }
    // Saved at once, because the logging calls and close below may change errno.
    int error = errno;
    if (report && log_enabled(LOG_GENERAL, 0)) {
        str line;
        if (string_is_empty(text))
            str_format2(line, "UDP (IPv6): bind() to port %d failed (errno=%d)",
                        format_arg_int(port), format_arg_int(error));
        else
            str_format3(line, "UDP (IPv6): bind() to port %s:%d failed (errno=%d)",
                        format_arg_string(text), format_arg_int(port), format_arg_int(error));
        log_line(0, line);
    }
    close(s.fd);
    // Marks the descriptor as gone; a later udp_close would otherwise close a number that may by
    // then belong to something else.
    s.fd = -1;
    return false;
}

// inet_addr of the printed address: the wildcard when it does not convert.
static in_addr_t ipv4_bind_address(const str& address)
{
    if (string_is_empty(address))
        return htonl(INADDR_ANY);
    str text = format_ip_address(address, false);
    // inet_addr reads up to a zero byte, so one is appended before the text is passed as a C
    // string.
    append(text, nul_byte_str);
    in_addr_t a = inet_addr(c_str(text));
    return a == INADDR_NONE ? htonl(INADDR_ANY) : a;
}

static bool open_ipv4(udp_socket& s, int port, const str& address, const str& text, bool report)
{
    s.fd = socket(AF_INET, SOCK_DGRAM, 0);
    take_serial(s);
    if (s.fd < 0) {
        // errno still comes from socket(): take_serial does nothing when there is no descriptor.
        // ENFILE is the system-wide limit on open files, EMFILE that of the process.
        switch (errno) {
        case ENFILE: log_text(0, "UDP (IPv4): Could not open socket (ENFILE)"); break;
        case EMFILE: log_text(0, "UDP (IPv4): Could not open socket (EMFILE)"); break;
        case ENOMEM: log_text(0, "UDP (IPv4): Could not open socket (ENOMEM)"); break;
        default: log_text(0, "UDP (IPv4): Could not open socket"); break;
        }
        return false;
    }
    set_nonblocking(s.fd);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = ipv4_bind_address(address);
    if (bind(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        int level = report ? 7 : 9;
        s.local.address = address;
        log_opening("IPv4", level, text, port);
        if (port == 0)
            return read_bound_port(s);
        s.local.port = port;
        return true;
    }
    if (report && log_enabled(LOG_GENERAL, 0)) {
        str line;
        if (string_is_empty(text))
            str_format1(line, "UDP (IPv4): bind() to port %d failed", format_arg_int(port));
        else
            str_format2(line, "UDP (IPv4): bind() to port %s:%d failed", format_arg_string(text),
                        format_arg_int(port));
        log_line(0, line);
    }
    close(s.fd);
    s.fd = -1;
    return false;
}

// The port is checked before anything is closed, so an illegal port returns false and leaves an
// open socket as it was. Past that point the old descriptor is gone, whether or not the new one
// can be opened.
bool udp_open_socket(udp_socket& s, int port, const str& address, bool report)
{
    if (!port_is_legal(port))
        return false;
    udp_close(s);
    s.clock_offset = 0;
    s.clock_offset_pending = 1;
    str text = address_text(address);
    // Set after udp_close, which resets the flag. Reading relies on it later for the size of the
    // sender address.
    s.is_ipv6 = string_length(address) == 16;
    if (s.is_ipv6)
        return open_ipv6(s, port, address, text, report);
    return open_ipv4(s, port, address, text, report);
}

bool udp_open_broadcast(udp_socket& s, int port)
{
    if (!port_is_legal(port))
        return false;
    udp_close(s);
    s.clock_offset = 0;
    s.clock_offset_pending = 1;
    s.fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    take_serial(s);
    if (s.fd < 0) {
        log_text(0, "UDP (IPv4): Could not open broadcast socket");
        return false;
    }
    int on = 1;
    // Without SO_BROADCAST the system refuses to send to a broadcast address with EACCES.
    setsockopt(s.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    set_nonblocking(s.fd);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        s.local.address = ipv4_any_address;
        s.local.port = port;
        if (log_enabled(LOG_GENERAL, 7)) {
            str line;
            str_format1(line, "UDP (IPv4): Opening broadcast socket on %d", format_arg_int(port));
            log_line(7, line);
        }
        return true;
    }
    if (log_enabled(LOG_GENERAL, 0)) {
        str line;
        str_format1(line, "UDP (IPv4): bind() to broadcast port %d failed", format_arg_int(port));
        log_line(0, line);
    }
    close(s.fd);
    s.fd = -1;
    return false;
}

// Whole format strings rather than error names, because the place of the address differs between
// them. An entry must contain exactly one %s, as the message goes to str_format1 with one
// argument.
static const struct {
    int error;
    const char* message;
} receive_errors[] = {
    { EBADF, "UDP: recvfrom %s returns EBADF" },
    { ECONNREFUSED, "UDP: recvfrom returns ECONNREFUSED %s" },
    { ENOTCONN, "UDP: recvfrom %s returns ENOTCONN" },
    { ENOTSOCK, "UDP: recvfrom %s returns ENOTSOCK" },
    { EINTR, "UDP: recvfrom %s returns EINTR" },
    { EFAULT, "UDP: recvfrom %s returns EFAULT" },
    { EINVAL, "UDP: recvfrom %s returns EINVAL" },
    { ENOENT, "UDP: recvfrom %s returns ENOENT" },
};

// Both callers clear source before the call, so the message cannot show the sender of an earlier
// datagram as the cause.
static void log_receive_error(int error, const socket_address& source)
{
    if (!log_enabled(LOG_GENERAL, 5))
        return;
    str line;
    for (const auto& row : receive_errors) {
        if (row.error == error) {
            str_format1(line, row.message, format_arg_string(format_ip_port(source)));
            log_line(5, line);
            return;
        }
    }
    str_format2(line, "UDP: recvfrom %s returns error %d", format_arg_string(format_ip_port(source)),
                format_arg_int(error));
    log_line(5, line);
}

// Errors after which the next read may well succeed; any other means the
// socket itself is unusable and a read loop must stop.
static bool error_is_passing(int error)
{
    return error == EINTR || error == ECONNREFUSED || error == ENOBUFS || error == ENOMEM;
}

// The sender of a datagram read into from; cleared (and logged) when the
// system gave an address of the other family's size.
static void take_source(const udp_socket& s, const sockaddr_in6& from, socklen_t from_size,
                        socket_address& source)
{
    // The size has to match the family of the socket: 28 bytes for sockaddr_in6, 16 for
    // sockaddr_in. Anything else would be read with the wrong layout.
    if (s.is_ipv6 && from_size == sizeof(sockaddr_in6)) {
        source.address = str_from_bytes(&from.sin6_addr, 16);
        source.port = ntohs(from.sin6_port);
    } else if (!s.is_ipv6 && from_size == sizeof(sockaddr_in)) {
        const sockaddr_in* from4 = reinterpret_cast<const sockaddr_in*>(&from);
        source.address = str_from_bytes(&from4->sin_addr, 4);
        source.port = ntohs(from4->sin_port);
    } else {
        if (log_enabled(LOG_GENERAL, 0)) {
            str line;
            str_format1(line, "UDP: from size = %d", format_arg_int(static_cast<int>(from_size)));
            log_line(0, line);
        }
        clear_address(source);
    }
}

// False means stop reading: the queue is empty or the socket is unusable. True can come with an
// empty packet, after a passing error, an empty datagram or a buffer size of 0, so a caller's loop
// must test the packet before using it.
bool udp_receive(udp_socket& s, str& packet, socket_address& source, char* buffer, int size)
{
    sockaddr_in6 from = {};
    socklen_t from_size = s.is_ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    ssize_t n = recvfrom(s.fd, buffer, size > 0 ? static_cast<size_t>(size) : 0, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0) {
        // Kept before the clearing calls, which may change errno.
        int error = errno;
        str_clear(packet);
        clear_address(source);
        // The normal end of a read loop, so it is not logged.
        if (error == EAGAIN || error == EWOULDBLOCK)
            return false;
        log_receive_error(error, source);
        return error_is_passing(error);
    }
    take_source(s, from, from_size, source);
    // A datagram longer than the buffer arrives cut to the buffer.
    int length = static_cast<int>(n < size ? n : size);
    if (length > 0)
        packet = str_from_bytes(buffer, length);
    else
        str_clear(packet);
    return true;
}

bool udp_receive_packet(udp_socket& s, str& packet, socket_address& source)
{
    // 65536 bytes exceed the largest payload a normal UDP datagram can have, so nothing is cut.
    // One buffer per thread keeps it off the stack and lets threads read different sockets at the
    // same time.
    static thread_local char buffer[65536];
    return udp_receive(s, packet, source, buffer, sizeof buffer);
}

namespace {

// Datagrams one recvmmsg reads at most. Each has a whole 65536-byte buffer,
// as udp_receive_packet gives one datagram, so nothing is cut shorter; the
// buffers are made on a thread's first drain and only the bytes the kernel
// writes are touched.
constexpr int DRAIN_BATCH = 16;
constexpr int DRAIN_BUFFER = 65536;

struct drain_buffers {
    std::unique_ptr<char[]> bytes;
    mmsghdr headers[DRAIN_BATCH];
    iovec vectors[DRAIN_BATCH];
    sockaddr_in6 sources[DRAIN_BATCH];
};

// The set belongs to the thread and not to a socket. A handler called from udp_drain must
// therefore not drain on the same thread, or it would overwrite datagrams of the batch still
// waiting to be handed over.
drain_buffers& thread_drain_buffers()
{
    static thread_local drain_buffers b;
    if (!b.bytes)
        b.bytes.reset(new char[static_cast<size_t>(DRAIN_BATCH) * DRAIN_BUFFER]);
    return b;
}

} // namespace

// Reads in batches until the queue is empty, max is reached, the socket is closed or an error
// makes it unusable. The result counts the datagrams given to the handler; read counts empty ones
// and passing errors too, so it is read that limits the work.
int udp_drain(udp_socket& s, void (*handler)(void* context, const str& packet,
                                            const socket_address& source),
              void* context, int max)
{
    if (max <= 0)
        max = UDP_DRAIN_MAX;
    int handed = 0;
    str packet;
    socket_address source;
    drain_buffers& b = thread_drain_buffers();
    // One system call reads what is queued, up to the batch: a call port's
    // socket mostly holds one datagram, and a short count says the queue is
    // empty without the extra read that would only return EAGAIN.
    for (int read = 0; read < max && s.fd >= 0;) {
        // The last batch is trimmed to what max still allows: with max 20 the first call asks for
        // 16 and the second for 4.
        int want = max - read < DRAIN_BATCH ? max - read : DRAIN_BATCH;
        socklen_t from_size = s.is_ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        for (int i = 0; i < want; i++) {
            b.vectors[i].iov_base = b.bytes.get() + static_cast<size_t>(i) * DRAIN_BUFFER;
            b.vectors[i].iov_len = DRAIN_BUFFER;
            msghdr& h = b.headers[i].msg_hdr;
            // Filled anew for every call, because the kernel writes its results into the same
            // header: msg_namelen comes back as the real address size, which take_source compares.
            h = msghdr{};
            h.msg_name = &b.sources[i];
            h.msg_namelen = from_size;
            h.msg_iov = &b.vectors[i];
            h.msg_iovlen = 1;
            b.headers[i].msg_len = 0;
        }
        int got = recvmmsg(s.fd, b.headers, static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
        if (got < 0) {
            int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                break;
            clear_address(source);
            log_receive_error(error, source);
            if (!error_is_passing(error))
                break;
            // A passing error uses up one unit of max, so a socket that keeps failing this way
            // cannot hold the loop forever.
            read++;
            continue;
        }
        read += got;
        // fd is tested again for each datagram because the handler may close the socket; the rest
        // of the batch is then dropped.
        for (int i = 0; i < got && s.fd >= 0; i++) {
            int length = static_cast<int>(b.headers[i].msg_len);
            if (length > DRAIN_BUFFER)
                length = DRAIN_BUFFER;
            if (length <= 0)
                continue;
            take_source(s, b.sources[i], b.headers[i].msg_hdr.msg_namelen, source);
            packet = str_from_bytes(b.vectors[i].iov_base, length);
            handler(context, packet, source);
            handed++;
        }
        // Got 3 of 16, for example: the queue was empty at that moment, and what arrives later
        // waits for the next drain.
        if (got < want)
            break;
    }
    return handed;
}

// Merely stores the address; the socket is not connected. A destination with port 0 is accepted
// here and refused by udp_send_to.
bool udp_set_destination(udp_socket& s, const socket_address& destination)
{
    s.destination = destination;
    return true;
}

void address_to_sockaddr4(const socket_address& a, sockaddr_in& out)
{
    memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(a.port));
    // The address is already in network order and is copied byte for byte. The length test keeps
    // memcpy from reading past a shorter text; any other length gives 0.0.0.0.
    if (string_length(a.address) == 4)
        memcpy(&out.sin_addr, str_peek(a.address), 4);
    else
        out.sin_addr.s_addr = htonl(INADDR_ANY);
}

void address_to_sockaddr6(const socket_address& a, sockaddr_in6& out)
{
    memset(&out, 0, sizeof out);
    out.sin6_family = AF_INET6;
    out.sin6_port = htons(static_cast<uint16_t>(a.port));
    // Any other length leaves the zeros from memset, which is the IPv6 wildcard.
    if (string_length(a.address) == 16)
        memcpy(&out.sin6_addr, str_peek(a.address), 16);
}

// Port 0 stands for "no destination set". The address structure follows the length of the
// destination address and not is_ipv6, so the destination has to be of the family the socket was
// opened with. Length 0 is let through and sends an empty datagram.
bool udp_send_to(udp_socket& s, const void* bytes, int length)
{
    if (s.destination.port == 0 || s.fd < 0 || length < 0)
        return false;
    ssize_t n;
    if (string_length(s.destination.address) == 16) {
        sockaddr_in6 sa;
        address_to_sockaddr6(s.destination, sa);
        n = sendto(s.fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } else {
        sockaddr_in sa;
        address_to_sockaddr4(s.destination, sa);
        n = sendto(s.fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    // A refused send returns -1, which no length equals after the check above, so one comparison
    // covers failure and a short count. The socket is non-blocking: a full send buffer also gives
    // false and the datagram is not kept for later.
    return n == length;
}

bool udp_send(udp_socket& s, const str& text)
{
    if (string_is_empty(text))
        return false;
    return udp_send_to(s, str_peek(text), string_length(text));
}

bool udp_send_prefix(udp_socket& s, const str& text, int length)
{
    if (string_is_empty(text))
        return false;
    // Never past the end of the text.
    if (length > string_length(text))
        length = string_length(text);
    return udp_send_to(s, str_peek(text), length);
}

const socket_address& udp_local_address(const udp_socket& s)
{
    return s.local;
}

int udp_local_port(const udp_socket& s)
{
    return s.local.port;
}

str (*local_address_lookup)(const str& destination) = nullptr;

// Tells which local address a peer would see. A socket bound to a definite address answers with
// that; one bound to a wildcard asks local_address_lookup and remembers the answer per peer. The
// lookup thus runs once for a peer until the socket is closed, and later routing changes do not
// show before then.
socket_address udp_local_address_for(udp_socket& s, const str& peer)
{
    const str& bound = s.local.address;
    bool wildcard = (string_length(bound) == 4 && equals(bound, ipv4_any_address)) ||
                    (string_length(bound) == 16 && equals(bound, ipv6_any_address));
    if (!wildcard)
        return s.local;
    auto it = s.seen_from.find(peer);
    if (it != s.seen_from.end())
        return it->second;
    socket_address seen;
    seen.port = s.local.port;
    // Without a lookup function the wildcard itself is returned, and that answer is remembered as
    // well.
    seen.address = local_address_lookup ? local_address_lookup(peer) : bound;
    s.seen_from.emplace(str_copy(peer), seen);
    return seen;
}

// Gives the whole TOS byte, with the class in its upper bits. cs5 gives 5 * 32 = 160, af41 gives
// (4 * 4 + 1) * 8 = 136 and ef gives 184. A plain number is taken as the byte itself, not as a
// class number, and an unknown or empty name gives 0.
int dscp_from_name(const str& name)
{
    int n = string_length(name);
    const char* p = str_peek(name);
    int tos = 0;
    if (n > 0 && is_number(name)) {
        tos = to_int(name);
    } else if (n == 3 && (p[0] | 0x20) == 'c' && (p[1] | 0x20) == 's' && p[2] >= '0' &&
               p[2] <= '9') {
        tos = (p[2] - '0') * 32;
    } else if (n == 4 && (p[0] | 0x20) == 'a' && (p[1] | 0x20) == 'f' && p[2] >= '0' &&
               p[2] <= '9' && p[3] >= '0' && p[3] <= '9') {
        tos = (4 * (p[2] - '0') + (p[3] - '0')) * 8;
    } else if (n == 2 && (p[0] | 0x20) == 'e' && (p[1] | 0x20) == 'f') {
        tos = 184;
    }
    if (tos < 0)
        return 0;
    // Limits numbers as well as names: 300 becomes 224, and so does cs9, which works out at 288.
    // The result therefore fits the single byte udp_set_tos passes on.
    return tos > 224 ? 224 : tos;
}

void udp_set_tos(udp_socket& s, const str& dscp_class)
{
    unsigned char tos = static_cast<unsigned char>(dscp_from_name(dscp_class));
    if (setsockopt(s.fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) < 0)
        log_text(1, "UDP: TOS could not be set");
}

bool udp_set_receive_buffer(udp_socket& s, int bytes)
{
    if (s.fd < 0 || bytes <= 0)
        return false;
    // True means the request was accepted, not that the size was granted: Linux silently limits it
    // to the system's maximum.
    return setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

// The IPv6 option takes a whole int, while the IPv4 one is given a single byte, so hops has to lie
// between 0 and 255 there.
void udp_set_multicast_ttl(udp_socket& s, int hops)
{
    if (s.is_ipv6) {
        setsockopt(s.fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    } else {
        unsigned char ttl = static_cast<unsigned char>(hops);
        setsockopt(s.fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
}

void udp_join_multicast(udp_socket& s, const str& group, const str& interface)
{
    ip_mreq request = {};
    if (string_length(group) == 4)
        memcpy(&request.imr_multiaddr, str_peek(group), 4);
    if (string_length(interface) == 4) {
        memcpy(&request.imr_interface, str_peek(interface), 4);
        if (log_enabled(LOG_GENERAL, 4)) {
            str line;
            str_format1(line, "Join multicast group on address %s",
                        format_arg_string(format_ip_address(interface, false)));
            log_line(4, line);
        }
    } else {
        request.imr_interface.s_addr = htonl(INADDR_ANY);
    }
    bool ok = setsockopt(s.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
    // A failure is logged at level 0 and a success at 8, so both cases can share the formatting
    // below.
    int level = ok ? 8 : 0;
    if (log_enabled(LOG_GENERAL, level)) {
        str line;
        str_format1(line, ok ? "Joined multicast group %s" : "Could not join multicast group %s",
                    format_arg_string(format_ip_address(group, false)));
        log_line(level, line);
    }
}

// Returns the arrival time the kernel noted for the last datagram read, moved onto the scale of
// clock_now_ns. Call it right after the read it concerns, since the next read replaces the stamp.
// fallback_ns comes back when there is no descriptor or no stamp.
int64_t udp_packet_time(udp_socket& s, int64_t fallback_ns)
{
    if (s.fd < 0)
        return fallback_ns;
    timeval stamp = {};
    if (ioctl(s.fd, SIOCGSTAMP, &stamp) < 0)
        return fallback_ns;
    int64_t stamp_ns = static_cast<int64_t>(stamp.tv_sec) * 1000000000 +
                       static_cast<int64_t>(stamp.tv_usec) * 1000;
    if (stamp_ns == 0)
        return fallback_ns;
    // The offset is measured at the first stamp and then kept, so distances between datagrams are
    // the kernel's own. If the clock shows 50 ms at a stamp of 1000 ms, the offset is -950 ms, and
    // a later stamp of 1020 ms gives 70 ms however late it is asked for. Opening the socket again
    // measures anew.
    if (s.clock_offset_pending) {
        s.clock_offset = clock_now_ns() - stamp_ns;
        s.clock_offset_pending = 0;
    }
    return stamp_ns + s.clock_offset;
}
