#include "runtime/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>
#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>
#include <gtest/gtest.h>

#include "core/constants.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"
#include "runtime/trace_mutex.h"

namespace {

// A unique line first ends any fold of a repeated message.
void reset_log()
{
    static int resets = 0;
    log_add_message_global(LOG_GENERAL, 9, 0, from_std("reset " + std::to_string(++resets)),
                           empty_str);
    clear_log();
}

bool wait_readable(int fd)
{
    pollfd p = { fd, POLLIN, 0 };
    return poll(&p, 1, 2000) == 1;
}

bool fd_is_open(int fd)
{
    return fcntl(fd, F_GETFD) >= 0;
}

class Udp : public ::testing::Test {
protected:
    void SetUp() override
    {
        logging_active = 1;
        set_log_level(LOG_GENERAL, str_from_cstr("9"));
        set_log_length(-1);
        reset_log();
    }
    void TearDown() override
    {
        clear_log();
        logging_active = 0;
    }
};

struct family_row {
    const char* name;
    const str* loopback;
    const char* printed;
};

const family_row families[] = {
    { "IPv4", &ipv4_loopback, "127.0.0.1" },
    { "IPv6", &ipv6_loopback, "[::1]" },
};

} // namespace

static_assert(!std::is_copy_constructible_v<udp_socket>, "a descriptor has one owner");
static_assert(!std::is_copy_assignable_v<udp_socket>, "a descriptor has one owner");

TEST_F(Udp, IllegalPortLeavesTheSocketAlone)
{
    udp_socket s;
    ASSERT_TRUE(udp_open_socket(s, 0, ipv4_loopback, true));
    int fd = s.fd;
    int port = udp_local_port(s);
    for (int bad : { 65536, -1 }) {
        SCOPED_TRACE(bad);
        reset_log();
        EXPECT_FALSE(udp_open_socket(s, bad, ipv4_loopback, true));
        EXPECT_FALSE(udp_open_broadcast(s, bad));
        EXPECT_TRUE(was_logged("UDP: Illegal port number"));
        EXPECT_EQ(s.fd, fd);
        EXPECT_EQ(udp_local_port(s), port);
    }
}

TEST_F(Udp, OpensOnPortZeroAndReportsThePortInUse)
{
    for (const auto& f : families) {
        SCOPED_TRACE(f.name);
        reset_log();
        udp_socket a;
        ASSERT_TRUE(udp_open_socket(a, 0, *f.loopback, true));
        EXPECT_TRUE(was_logged(std::string("UDP (") + f.name + "): Opening socket on " + f.printed));
        ASSERT_GT(udp_local_port(a), 0);
        EXPECT_EQ(to_std(udp_local_address(a).address), to_std(*f.loopback));
        sockaddr_in6 bound = {};
        socklen_t size = sizeof bound;
        ASSERT_EQ(getsockname(a.fd, reinterpret_cast<sockaddr*>(&bound), &size), 0);
        EXPECT_EQ(ntohs(bound.sin6_port), udp_local_port(a));
        EXPECT_TRUE(fcntl(a.fd, F_GETFL) & O_NONBLOCK);

        int port = udp_local_port(a);
        reset_log();
        udp_socket b;
        EXPECT_TRUE(udp_open_socket(b, 0, *f.loopback, false));
        reset_log();
        EXPECT_FALSE(udp_open_socket(b, port, *f.loopback, true));
        EXPECT_EQ(b.fd, -1);
        std::string want = std::string("UDP (") + f.name + "): bind() to port " + f.printed + ":" +
                           std::to_string(port) + " failed";
        if (std::string(f.name) == "IPv6")
            want += " (errno=" + std::to_string(EADDRINUSE) + ")";
        EXPECT_TRUE(was_logged(want)) << want;
        // Without reporting the failure is silent.
        reset_log();
        EXPECT_FALSE(udp_open_socket(b, port, *f.loopback, false));
        EXPECT_TRUE(logged_lines().empty());
    }
}

TEST_F(Udp, NamedPortAndWildcardMessages)
{
    udp_socket a;
    ASSERT_TRUE(udp_open_socket(a, 0, empty_str, true));
    int port = udp_local_port(a);
    EXPECT_TRUE(was_logged("UDP (IPv4): Opening socket on "));
    udp_socket b;
    reset_log();
    EXPECT_FALSE(udp_open_socket(b, port, empty_str, true));
    EXPECT_TRUE(was_logged("UDP (IPv4): bind() to port " + std::to_string(port) + " failed"));
    udp_close(a);
    reset_log();
    ASSERT_TRUE(udp_open_socket(b, port, empty_str, true));
    EXPECT_TRUE(was_logged("UDP (IPv4): Opening socket on :" + std::to_string(port)));
    EXPECT_EQ(udp_local_port(b), port);
}

TEST_F(Udp, AddressThatIsNoDottedQuadBindsTheWildcard)
{
    udp_socket s;
    // 255.255.255.255 is what inet_addr cannot tell from a failure.
    ASSERT_TRUE(udp_open_socket(s, 0, str_fill_byte(0xff, 4), false));
    sockaddr_in bound = {};
    socklen_t size = sizeof bound;
    ASSERT_EQ(getsockname(s.fd, reinterpret_cast<sockaddr*>(&bound), &size), 0);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_ANY));
}

TEST_F(Udp, IpV6WildcardIsIpV6Only)
{
    // (The kernel itself makes a socket bound to a specific IPv6 address
    // IPv6-only, so only the wildcard tells.)
    udp_socket s;
    ASSERT_TRUE(udp_open_socket(s, 0, ipv6_any_address, true));
    EXPECT_TRUE(s.is_ipv6);
    int v6only = -1;
    socklen_t size = sizeof v6only;
    ASSERT_EQ(getsockopt(s.fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &size), 0);
    EXPECT_EQ(v6only, 1);
    // The IPv6-only wildcard leaves the IPv4 side of the port free.
    udp_socket six;
    ASSERT_TRUE(udp_open_socket(six, 0, ipv6_any_address, true));
    udp_socket four;
    EXPECT_TRUE(udp_open_socket(four, udp_local_port(six), empty_str, true));
}

TEST_F(Udp, SendsAndReceivesWithTimeStamps)
{
    for (const auto& f : families) {
        SCOPED_TRACE(f.name);
        udp_socket a, b;
        ASSERT_TRUE(udp_open_socket(a, 0, *f.loopback, true));
        ASSERT_TRUE(udp_open_socket(b, 0, *f.loopback, true));
        udp_set_destination(a, udp_local_address(b));

        const int64_t none = 1; // no real arrival time is 1 ns after boot
        std::vector<int64_t> times;
        for (int i = 0; i < 4; i++) {
            std::string text = "datagram " + std::to_string(i);
            ASSERT_TRUE(udp_send(a, from_std(text)));
            ASSERT_TRUE(wait_readable(b.fd));
            str packet;
            socket_address source;
            ASSERT_TRUE(udp_receive_packet(b, packet, source));
            EXPECT_EQ(to_std(packet), text);
            EXPECT_EQ(to_std(source.address), to_std(*f.loopback));
            EXPECT_EQ(source.port, udp_local_port(a));
            times.push_back(udp_packet_time(b, none));
        }
        // The kernel starts stamping when first asked; from then on every
        // datagram carries its stamp on the monotonic line, in order.
        EXPECT_FALSE(b.clock_offset_pending);
        for (size_t i = 1; i < times.size(); i++) {
            EXPECT_NE(times[i], none);
            EXPECT_GE(times[i], times[i - 1]);
        }

        str packet;
        socket_address source;
        EXPECT_FALSE(udp_receive_packet(b, packet, source)); // drained
        EXPECT_TRUE(string_is_empty(packet));

        // A prefix is sent, never more than the text.
        ASSERT_TRUE(udp_send_prefix(a, str_from_cstr("abcdef"), 3));
        ASSERT_TRUE(wait_readable(b.fd));
        ASSERT_TRUE(udp_receive_packet(b, packet, source));
        EXPECT_EQ(to_std(packet), "abc");
        ASSERT_TRUE(udp_send_prefix(a, str_from_cstr("ab"), 300));
        ASSERT_TRUE(wait_readable(b.fd));
        ASSERT_TRUE(udp_receive_packet(b, packet, source));
        EXPECT_EQ(to_std(packet), "ab");

        // Re-opening forgets the learnt offset.
        ASSERT_TRUE(udp_open_socket(b, 0, *f.loopback, true));
        EXPECT_TRUE(b.clock_offset_pending);
        EXPECT_EQ(b.clock_offset, 0);
    }
    udp_socket closed;
    EXPECT_EQ(udp_packet_time(closed, 42), 42);
}

TEST_F(Udp, SendRefusesEmptyTextsAndMissingDestinations)
{
    udp_socket a;
    ASSERT_TRUE(udp_open_socket(a, 0, ipv4_loopback, true));
    EXPECT_FALSE(udp_send(a, str_from_cstr("x"))); // no destination port
    socket_address to;
    to.address = ipv4_loopback;
    to.port = udp_local_port(a);
    EXPECT_TRUE(udp_set_destination(a, to));
    EXPECT_FALSE(udp_send(a, empty_str));
    EXPECT_FALSE(udp_send_prefix(a, empty_str, 5));
    str packet;
    socket_address source;
    EXPECT_FALSE(udp_receive_packet(a, packet, source)); // nothing was sent
}

TEST_F(Udp, RefusedSendIsPassingAndClosedSocketEndsTheLoop)
{
    udp_socket a, gone;
    ASSERT_TRUE(udp_open_socket(a, 0, ipv4_loopback, true));
    ASSERT_TRUE(udp_open_socket(gone, 0, ipv4_loopback, true));
    socket_address to = udp_local_address(gone);
    udp_close(gone);
    udp_set_destination(a, to);
    // connect() makes the kernel report the ICMP refusal to this socket.
    sockaddr_in sa;
    address_to_sockaddr4(to, sa);
    ASSERT_EQ(connect(a.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_TRUE(udp_send(a, str_from_cstr("anyone?")));
    pollfd p = { a.fd, POLLIN, 0 };
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & POLLERR);
    str packet = str_from_cstr("old");
    socket_address source = to;
    EXPECT_TRUE(udp_receive_packet(a, packet, source));
    EXPECT_TRUE(string_is_empty(packet));
    EXPECT_TRUE(string_is_empty(source.address));
    EXPECT_EQ(source.port, 0);
    EXPECT_TRUE(was_logged("UDP: recvfrom returns ECONNREFUSED 0.0.0.0:0"));
    EXPECT_FALSE(udp_receive_packet(a, packet, source)); // the error was consumed

    // A socket that is gone is no passing condition: the loop must stop.
    reset_log();
    udp_close(a);
    EXPECT_FALSE(udp_receive_packet(a, packet, source));
    EXPECT_TRUE(was_logged("UDP: recvfrom 0.0.0.0:0 returns EBADF"));
}

TEST_F(Udp, DrainIsCappedPerRound)
{
    udp_socket a, b;
    ASSERT_TRUE(udp_open_socket(a, 0, ipv4_loopback, false));
    ASSERT_TRUE(udp_open_socket(b, 0, ipv4_loopback, false));
    int room = 8 << 20;
    setsockopt(b.fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
    udp_set_destination(a, udp_local_address(b));
    const int sent = UDP_DRAIN_MAX + 44;
    for (int i = 0; i < sent; i++)
        ASSERT_TRUE(udp_send(a, from_std(std::to_string(i))));
    ASSERT_TRUE(wait_readable(b.fd));

    struct seen {
        int count = 0;
        int next = 0;
        bool in_order = true;
    } s;
    auto handler = [](void* context, const str& packet, const socket_address&) {
        seen* p = static_cast<seen*>(context);
        p->in_order = p->in_order && to_int(packet) == p->next;
        p->next++;
        p->count++;
    };
    EXPECT_EQ(udp_drain(b, handler, &s, 0), UDP_DRAIN_MAX);
    EXPECT_EQ(udp_drain(b, handler, &s, 0), sent - UDP_DRAIN_MAX);
    EXPECT_EQ(udp_drain(b, handler, &s, 0), 0);
    EXPECT_EQ(s.count, sent);
    EXPECT_TRUE(s.in_order);
}

// Reads come in batches: sizes up to the largest datagram arrive whole, an
// empty one is skipped, each keeps its own sender.
TEST_F(Udp, DrainBatchesKeepEachDatagramWholeWithItsSender)
{
    udp_socket a, c, b;
    ASSERT_TRUE(udp_open_socket(a, 0, ipv4_loopback, false));
    ASSERT_TRUE(udp_open_socket(c, 0, ipv4_loopback, false));
    ASSERT_TRUE(udp_open_socket(b, 0, ipv4_loopback, false));
    int room = 8 << 20;
    setsockopt(b.fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
    udp_set_destination(a, udp_local_address(b));
    udp_set_destination(c, udp_local_address(b));
    static const int sizes[] = { 1, 0, 65507, 2000, 12, 0, 300, 65507, 5, 9, 17, 33,
                                 1400, 160, 172, 20, 21, 22, 23, 24 };
    std::vector<std::pair<std::string, int>> want;
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
        std::string bytes(static_cast<size_t>(sizes[i]), static_cast<char>('a' + i % 26));
        udp_socket& from = i % 3 == 0 ? c : a;
        ASSERT_EQ(udp_send_to(from, bytes.data(), static_cast<int>(bytes.size())), true);
        if (!bytes.empty())
            want.emplace_back(bytes, udp_local_port(from));
    }
    ASSERT_TRUE(wait_readable(b.fd));
    std::vector<std::pair<std::string, int>> got;
    auto handler = [](void* context, const str& packet, const socket_address& source) {
        static_cast<std::vector<std::pair<std::string, int>>*>(context)->emplace_back(
            to_std(packet), source.port);
    };
    EXPECT_EQ(udp_drain(b, handler, &got, 0), static_cast<int>(want.size()));
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].first.size(), want[i].first.size());
        EXPECT_TRUE(got[i] == want[i]);
    }
    EXPECT_EQ(udp_drain(b, handler, &got, 0), 0);
}

TEST_F(Udp, ReceiveBufferIsEnlargedUpToTheSystemCap)
{
    udp_socket a;
    EXPECT_FALSE(udp_set_receive_buffer(a, 1 << 20)) << "a closed socket";
    ASSERT_TRUE(udp_open_socket(a, 0, ipv4_loopback, false));
    int before = 0;
    socklen_t size = sizeof before;
    ASSERT_EQ(getsockopt(a.fd, SOL_SOCKET, SO_RCVBUF, &before, &size), 0);
    long cap = std::stol(read_whole("/proc/sys/net/core/rmem_max"));
    ASSERT_TRUE(udp_set_receive_buffer(a, SIP_UDP_RECEIVE_BUFFER));
    int after = 0;
    ASSERT_EQ(getsockopt(a.fd, SOL_SOCKET, SO_RCVBUF, &after, &size), 0);
    // The kernel keeps twice what it grants, for its own bookkeeping.
    EXPECT_GE(after, static_cast<int>(std::min<long>(cap, SIP_UDP_RECEIVE_BUFFER)));
    EXPECT_GE(after, before);
}

TEST_F(Udp, TakeMovesTheDescriptorAndClosesItOnce)
{
    udp_socket a;
    ASSERT_TRUE(udp_open_socket(a, 0, ipv4_loopback, true));
    int fd = a.fd;
    int port = udp_local_port(a);
    {
        udp_socket b;
        ASSERT_TRUE(udp_open_socket(b, 0, ipv6_loopback, true));
        int old = b.fd;
        udp_socket_take(b, a);
        EXPECT_FALSE(fd_is_open(old)); // the target was closed first
        EXPECT_EQ(b.fd, fd);
        EXPECT_EQ(udp_local_port(b), port);
        EXPECT_FALSE(b.is_ipv6);
        EXPECT_EQ(a.fd, -1);
        EXPECT_EQ(udp_local_port(a), 0);
        udp_socket c(std::move(b));
        EXPECT_EQ(c.fd, fd);
        EXPECT_EQ(b.fd, -1);
        std::vector<udp_socket> sockets;
        sockets.push_back(std::move(c));
        sockets.resize(8); // moving inside the vector must not close it
        EXPECT_TRUE(fd_is_open(fd));
        EXPECT_EQ(sockets[0].fd, fd);
    }
    EXPECT_FALSE(fd_is_open(fd));
    udp_socket_destroy(a); // already closed: nothing to do
    EXPECT_EQ(a.fd, -1);
}

// The network layer's answer for a wildcard socket: the loopback of the
// destination's family, which is what the routing table gives for loopback.
static str loopback_towards(const str& destination)
{
    return string_length(destination) == 16 ? ipv6_loopback : ipv4_loopback;
}

TEST_F(Udp, LocalAddressTowardsAPeer)
{
    local_address_lookup = loopback_towards;
    udp_socket bound;
    ASSERT_TRUE(udp_open_socket(bound, 0, ipv4_loopback, false));
    socket_address seen = udp_local_address_for(bound, str_from_cstr("\x0a\x01\x02\x03"));
    EXPECT_EQ(to_std(seen.address), to_std(ipv4_loopback));
    EXPECT_TRUE(bound.seen_from.empty());

    udp_socket any;
    ASSERT_TRUE(udp_open_socket(any, 0, ipv4_any_address, false));
    seen = udp_local_address_for(any, ipv4_loopback);
    EXPECT_EQ(to_std(seen.address), to_std(ipv4_loopback));
    EXPECT_EQ(seen.port, udp_local_port(any));
    seen = udp_local_address_for(any, ipv4_loopback);
    EXPECT_EQ(any.seen_from.size(), 1u);
    udp_close(any);
    EXPECT_TRUE(any.seen_from.empty());

    udp_socket any6;
    ASSERT_TRUE(udp_open_socket(any6, 0, ipv6_any_address, false));
    seen = udp_local_address_for(any6, ipv6_loopback);
    EXPECT_EQ(to_std(seen.address), to_std(ipv6_loopback));

    // Before the network layer is in, a wildcard stays the wildcard.
    local_address_lookup = nullptr;
    udp_socket early;
    ASSERT_TRUE(udp_open_socket(early, 0, ipv4_any_address, false));
    EXPECT_EQ(to_std(udp_local_address_for(early, ipv4_loopback).address), to_std(ipv4_any_address));
    udp_close(early);
}

TEST_F(Udp, DscpClassNames)
{
    static const struct {
        const char* name;
        int want;
    } rows[] = {
        { "CS3", 96 }, { "cs5", 160 }, { "af11", 40 }, { "AF41", 136 }, { "EF", 184 },
        { "ef", 184 }, { "cs9", 224 }, { "af", 0 }, { "300", 224 }, { "-5", 0 },
        { "46", 46 }, { "", 0 }, { "csx", 0 }, { "af4x", 0 }, { "efx", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(dscp_from_name(str_from_cstr(r.name)), r.want);
    }
}

TEST_F(Udp, TosMulticastAndBroadcastOptions)
{
    udp_socket s;
    ASSERT_TRUE(udp_open_socket(s, 0, ipv4_loopback, false));
    udp_set_tos(s, str_from_cstr("ef"));
    int tos = 0;
    socklen_t size = sizeof tos;
    ASSERT_EQ(getsockopt(s.fd, IPPROTO_IP, IP_TOS, &tos, &size), 0);
    EXPECT_EQ(tos, 184);
    udp_set_multicast_ttl(s, 5);
    unsigned char ttl = 0;
    size = sizeof ttl;
    ASSERT_EQ(getsockopt(s.fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &size), 0);
    EXPECT_EQ(ttl, 5);

    reset_log();
    udp_socket closed;
    udp_set_tos(closed, str_from_cstr("cs1"));
    EXPECT_TRUE(was_logged("UDP: TOS could not be set"));
    udp_join_multicast(closed, str_from_cstr("\xef\x01\x02\x03"), empty_str);
    EXPECT_TRUE(was_logged("Could not join multicast group 239.1.2.3"));

    udp_socket b;
    reset_log();
    ASSERT_TRUE(udp_open_broadcast(b, 0));
    EXPECT_TRUE(was_logged("UDP (IPv4): Opening broadcast socket on 0"));
    int on = 0;
    size = sizeof on;
    ASSERT_EQ(getsockopt(b.fd, SOL_SOCKET, SO_BROADCAST, &on, &size), 0);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(to_std(udp_local_address(b).address), to_std(ipv4_any_address));
}
