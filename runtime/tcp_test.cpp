/*
 * Drives the TCP layer over real loopback sockets, with both ends of a connection worked by one
 * thread, and over virtual connections whose output lands in recording hooks. A listener opens on
 * a port the system picks, connect_pair makes a connected client and server from it, and the tests
 * then send, receive and release while checking results, socket options, buffer fields and the
 * log. What one end does reaches the other with a delay, so wait_for stands between an action and
 * its check at the far end. The log is process-wide, so the fixture empties it before and after a
 * test.
 */
#include "runtime/tcp.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "core/constants.h"
#include "core/test_util.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"
#include "runtime/pollset.h"
#include "runtime/trace_mutex.h"

namespace {

// Serves messages whose tail varies from run to run, such as an error number or a port picked by
// the system.
bool logged_prefix(const std::string& prefix)
{
    // A line shorter than the prefix simply compares unequal.
    for (const auto& line : logged_lines())
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

// A unique line first ends any fold of a repeated message.
void reset_log()
{
    // The counter survives between calls, so the texts run "reset 1", "reset 2" and so on, and no
    // two markers can fold into one.
    static int resets = 0;
    // Logged at level 9, so SetUp raises the log level before it calls this.
    log_add_message_global(LOG_GENERAL, 9, 0, from_std("reset " + std::to_string(++resets)),
                           empty_str);
    // Clearing comes after the marker, or the marker itself would show up in tests that expect an
    // empty log.
    clear_log();
}

// Poll also reports errors and hang-ups that were not asked for, so this returns true for a reset
// connection or a refused connect as well. A time-out of 5 seconds or a failing poll gives false.
bool wait_for(int fd, short events)
{
    pollfd p = { fd, events, 0 };
    return poll(&p, 1, 5000) == 1;
}

// Asks the kernel about the number alone. A number that was closed and then handed out again would
// count as open, so nothing may open a descriptor between the close and this check.
bool fd_is_open(int fd)
{
    return fcntl(fd, F_GETFD) >= 0;
}

// A listener on a loopback port chosen by the system.
struct listener {
    tcp_listen_socket* socket = tcp_listen_socket_create();
    // A test may take the body away by setting socket to null; the destroy call then does nothing.
    ~listener() { tcp_listen_socket_destroy(socket); }
};

// One connected pair over the listener: client by tcp_connect, server by
// tcp_accept.
void connect_pair(const listener& l, const str& address, tcp_connection_ref& client,
                  tcp_connection_ref& server)
{
    // The results come back through references because the ASSERT macros work only in functions
    // returning void.
    socket_address to;
    to.address = address;
    to.port = l.socket->port;
    // The 7 becomes the client's mark, which differs from the marks the listeners hand on, so a
    // test can tell where a mark came from.
    tcp_connect(client, to, 7, true);
    ASSERT_GE(tcp_socket(client), 0);
    // The listening socket does not block: accepting before the connection has arrived would give
    // a server handle without a socket.
    ASSERT_TRUE(wait_for(l.socket->fd, POLLIN));
    tcp_accept(server, l.socket);
    ASSERT_GE(tcp_socket(server), 0);
    // Writable means the handshake has finished at the client's end, so callers can send at once.
    ASSERT_TRUE(wait_for(tcp_socket(client), POLLOUT));
}

void shrink_receive_buffer(const tcp_connection_ref& ref)
{
    // Linux doubles the requested size for its own bookkeeping and stops growing the buffer by
    // itself once a size is set, so a sender meets a full socket much sooner.
    int size = 65536;
    setsockopt(tcp_socket(ref), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

class Tcp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A write to a dead peer must come back as an error: with the
        // default action a SIGPIPE would end this test program.
        signal(SIGPIPE, SIG_DFL);
        // Logging and its level must be set before reset_log, whose marker has to pass through the
        // log to end a fold.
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

// One call of a tunnel hook. Server frames leave client empty and client frames leave carrier at
// 0; the bytes are copied, so a record stays valid after the call.
struct frame {
    int carrier;
    std::string client;
    std::string peer;
    std::string bytes;
};
// The hooks are plain functions without a context argument, so they share this list. A test clears
// it before counting frames.
std::vector<frame> frames;

void record_server_frame(int carrier, const socket_address& peer, const str& bytes)
{
    frames.push_back({ carrier, "", to_std(peer.address), to_std(bytes) });
}

void record_client_frame(const str& client, const socket_address& peer, const str& bytes)
{
    frames.push_back({ 0, to_std(client), to_std(peer.address), to_std(bytes) });
}

} // namespace

// For the wildcard and both loopback addresses: port 0 must yield a real port, and a second socket
// on that port must be refused while the first is still open.
TEST_F(Tcp, OpensOnPortZeroAndReportsAPortInUse)
{
    static const struct {
        const str* address;
        const char* family;
        const char* printed;
    } rows[] = {
        { &empty_str, "IPv4", "" },
        { &ipv4_loopback, "IPv4", "127.0.0.1" },
        { &ipv6_loopback, "IPv6", "[::1]" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.printed);
        reset_log();
        listener a;
        ASSERT_TRUE(tcp_open_listen_socket(a.socket, 0, 3, *r.address));
        // Read back from the body, since the caller asked for 0; the log line checked below must
        // show this number and not the 0.
        int port = a.socket->port;
        ASSERT_GT(port, 0);
        // Opening already listens with a backlog of 10; no tcp_listen call came before.
        EXPECT_EQ(a.socket->backlog, 10);
        EXPECT_EQ(a.socket->mark, 3);
        EXPECT_TRUE(fcntl(a.socket->fd, F_GETFL) & O_NONBLOCK);
        EXPECT_TRUE(was_logged(std::string("TCP(") + r.family + "): Opening socket on " + r.printed +
                               ":" + std::to_string(port)));

        listener b;
        reset_log();
        EXPECT_FALSE(tcp_open_listen_socket(b.socket, port, 0, *r.address));
        EXPECT_EQ(b.socket->fd, -1);
        // With port 40000 on the IPv6 loopback the full line reads "TCP(IPv6): Could not bind
        // socket to port 40000 on IP [::1] (EADDRINUSE)".
        std::string want = std::string("TCP(") + r.family + "): Could not bind socket to port " +
                           std::to_string(port);
        // The wildcard has no printed address, and its message leaves out the "on IP" part.
        if (*r.printed != 0)
            want += std::string(" on IP ") + r.printed;
        want += " (EADDRINUSE)";
        EXPECT_TRUE(was_logged(want)) << want;
    }
}

TEST_F(Tcp, IpV6OnlyWildcardListenerLeavesIpV4ToItsOwnSocket)
{
    listener six;
    ASSERT_TRUE(tcp_open_listen_socket(six.socket, 0, 0, ipv6_any_address));
    int v6only = 0;
    socklen_t size = sizeof v6only;
    ASSERT_EQ(getsockopt(six.socket->fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &size), 0);
    EXPECT_EQ(v6only, 1);
    listener four;
    // The same port can be bound again for IPv4 because the first socket is IPv6 only. Without
    // that option the IPv6 wildcard would hold the IPv4 side too and this open would fail.
    ASSERT_TRUE(tcp_open_listen_socket(four.socket, six.socket->port, 0, empty_str));

    tcp_connection_ref c6, s6, c4, s4;
    connect_pair(six, ipv6_loopback, c6, s6);
    connect_pair(four, ipv4_loopback, c4, s4);
    EXPECT_EQ(to_std(tcp_peer_address(s6).address), to_std(ipv6_loopback));
    // Addresses are compared crosswise: what one end calls its peer is what the other calls local.
    EXPECT_EQ(tcp_peer_address(s6).port, tcp_local_address(c6).port);
    EXPECT_EQ(to_std(tcp_local_address(s6).address), to_std(ipv6_loopback));
    EXPECT_EQ(tcp_local_address(s6).port, six.socket->port);
    EXPECT_EQ(to_std(tcp_peer_address(s4).address), to_std(ipv4_loopback));
    EXPECT_EQ(to_std(tcp_local_address(s4).address), to_std(ipv4_loopback));
    // An accepted connection takes the mark of its listener, here 0, while the connecting end
    // keeps the 7 given to tcp_connect.
    EXPECT_EQ(s4.connection->mark, 0);
    EXPECT_EQ(c4.connection->mark, 7);
}

// The applied backlog is held within 0 to 128, and listening again on an open socket changes it in
// both directions without closing the descriptor.
TEST_F(Tcp, BacklogIsClamped)
{
    listener l;
    ASSERT_TRUE(tcp_open_listen_socket(l.socket, 0, 0, ipv4_loopback));
    static const struct {
        int asked;
        int applied;
    } rows[] = { { 500, 128 }, { -3, 0 }, { 20, 20 } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.asked);
        tcp_listen(l.socket, r.asked);
        EXPECT_EQ(l.socket->backlog, r.applied);
        EXPECT_GE(l.socket->fd, 0);
    }
    tcp_listen(nullptr, 5); // no body: nothing
}

// Separates two kinds of unusable handle: one with a connection body whose descriptor is -1, and
// one with no body at all. Both must survive the calls made here, but their log messages differ.
TEST_F(Tcp, FailedAcceptGivesAConnectionWithoutSocket)
{
    listener l;
    ASSERT_TRUE(tcp_open_listen_socket(l.socket, 0, 9, ipv4_loopback));
    tcp_connection_ref server;
    // No client has connected, so the accept would block. The handle still gets a body, which
    // carries the listener's mark.
    tcp_accept(server, l.socket);
    ASSERT_NE(server.connection, nullptr);
    EXPECT_EQ(tcp_socket(server), -1);
    EXPECT_EQ(server.connection->mark, 9);
    EXPECT_TRUE(was_logged("Accept would block"));

    reset_log();
    EXPECT_FALSE(tcp_send(server, str_from_cstr("abc")));
    // The body knows no peer, and its empty address prints as 0.0.0.0.
    EXPECT_TRUE(was_logged("Could not send via TCP: 3 bytes to 0.0.0.0, invalid socket"));
    EXPECT_TRUE(string_is_empty(tcp_receive(server)));

    tcp_connection_ref none;
    reset_log();
    EXPECT_FALSE(tcp_send(none, str_from_cstr("hello")));
    EXPECT_TRUE(was_logged("Could not send via TCP: 5 bytes, no connection"));
    tcp_append_pdu(none, str_from_cstr("x"));
    EXPECT_TRUE(was_logged("Could not append PDU because no connection reference available"));
    EXPECT_TRUE(string_is_empty(tcp_receive(none)));
    EXPECT_EQ(tcp_peer_address(none).port, 0);
    EXPECT_EQ(tcp_local_address(none).port, 0);
    EXPECT_FALSE(tcp_connect_peer(none));
}

TEST_F(Tcp, SendWritesAtMostOneChunkAndKeepsTheRestBuffered)
{
    listener l;
    ASSERT_TRUE(tcp_open_listen_socket(l.socket, 0, 0, ipv4_loopback));
    tcp_connection_ref client, server;
    connect_pair(l, ipv4_loopback, client, server);
    tcp_append_pdu(client, str_fill_char('a', 100000));
    tcp_append_pdu(client, str_fill_char('b', 10));
    tcp_append_pdu(client, empty_str);
    // Two units, not three: appending an empty string queues nothing.
    EXPECT_EQ(client.connection->output_queue.size(), 2u);
    ASSERT_TRUE(tcp_send(client, empty_str));
    // The big unit went into the buffer whole; the small one waits behind it.
    EXPECT_EQ(client.connection->output_queue.size(), 1u);
    // One send writes at most 65536 bytes, so at least 34464 of the 100000 remain. The kernel may
    // take fewer, hence no exact number.
    EXPECT_GE(string_length(client.connection->output_buffer), 100000 - 65536);
    EXPECT_TRUE(tcp_has_pending_output(client));
    tcp_discard_output(client);
    EXPECT_FALSE(tcp_has_pending_output(client));
    EXPECT_EQ(client.connection->output_bytes, 0);
}

// Both ends push 10 MB through their output queues while the server reads
// only every third round from a small receive buffer, so the client's
// socket keeps running full and its queue has to wait.
TEST_F(Tcp, ExchangesTenMegabytesBothWaysWithASlowReader)
{
    for (const str* address : { &ipv4_loopback, &ipv6_loopback }) {
        SCOPED_TRACE(string_length(*address));
        listener l;
        ASSERT_TRUE(tcp_open_listen_socket(l.socket, 0, 0, *address));
        tcp_connection_ref ends[2];
        connect_pair(l, *address, ends[0], ends[1]);
        shrink_receive_buffer(ends[1]);

        // 10485760 bytes for each direction.
        const size_t total = 10u << 20;
        std::string sent[2], received[2];
        for (int e = 0; e < 2; e++) {
            sent[e].resize(total);
            // The multiplier alone repeats after 256 bytes, so a lost or doubled block could go
            // unnoticed. Adding i / 65521 shifts the pattern along the stream, and e * 13 tells
            // the two directions apart: they start with 0 and 13.
            for (size_t i = 0; i < total; i++)
                sent[e][i] = static_cast<char>((i * 7 + e * 13 + i / 65521) & 0xff);
            // Units of varying size, one larger than a send chunk.
            size_t at = 0;
            for (size_t unit = 1; at < total; unit++) {
                // Sizes run from 1000 to 60999, apart from the third unit: the first is 8919, the
                // second 16838, the third 100000. The last unit is cut to what is left.
                size_t n = unit == 3 ? 100000 : 1000 + (unit * 7919) % 60000;
                if (n > total - at)
                    n = total - at;
                // The whole stream is queued before the first send, so TCP_OUTPUT_MAX has to leave
                // room for 10 MB.
                tcp_append_pdu(ends[e], from_std(sent[e].substr(at, n)));
                at += n;
            }
        }
        // Counts sends that ended with bytes still in the buffer. It must be above 0 at the end,
        // which shows that a partly written buffer was taken up again without harming the stream.
        int blocked_sends = 0;
        pollset set;
        int round = 0;
        // The bound turns an exchange that makes no progress into a failed size check instead of
        // an endless loop.
        for (; round < 400000; round++) {
            if (received[0].size() == total && received[1].size() == total)
                break;
            pollset_clear(set);
            // Writability is asked for only while output is pending. An idle socket with room is
            // writable at once, and the wait would return without there being any work.
            for (auto& end : ends)
                pollset_add(set, tcp_socket(end), true, tcp_has_pending_output(end));
            ASSERT_GE(pollset_wait(set, 5000), 1);
            for (int e = 0; e < 2; e++) {
                int fd = tcp_socket(ends[e]);
                if (pollset_writable(set, fd)) {
                    ASSERT_TRUE(tcp_send(ends[e], empty_str));
                    if (!string_is_empty(ends[e].connection->output_buffer))
                        blocked_sends++;
                }
                bool slow = e == 1;
                // End 1 skips two readable rounds out of three, so its receive buffer fills and
                // pushes back on end 0.
                if (pollset_readable(set, fd) && (!slow || round % 3 == 0)) {
                    str bytes = tcp_receive(ends[e]);
                    // Neither end closes during the exchange, so an empty read from a readable
                    // socket means the connection broke.
                    ASSERT_FALSE(string_is_empty(bytes)) << "end " << e << " lost its peer";
                    received[e] += to_std(bytes);
                }
            }
        }
        ASSERT_EQ(received[0].size(), total);
        ASSERT_EQ(received[1].size(), total);
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 10 MB.
        EXPECT_TRUE(received[0] == sent[1]);
        EXPECT_TRUE(received[1] == sent[0]);
        EXPECT_GT(blocked_sends, 0);
        EXPECT_FALSE(tcp_has_pending_output(ends[0]));
        EXPECT_EQ(ends[0].connection->output_bytes, 0);
    }
}

TEST_F(Tcp, PeerThatResetsEndsTheStreamAndTheNextSendFails)
{
    listener l;
    ASSERT_TRUE(tcp_open_listen_socket(l.socket, 0, 0, ipv4_loopback));
    tcp_connection_ref client, server;
    connect_pair(l, ipv4_loopback, client, server);
    // With a linger time of zero, close sends a reset instead of an orderly end of stream.
    tcp_set_linger_zero(server);
    linger lg = {};
    socklen_t size = sizeof lg;
    ASSERT_EQ(getsockopt(tcp_socket(server), SOL_SOCKET, SO_LINGER, &lg, &size), 0);
    EXPECT_EQ(lg.l_onoff, 1);
    EXPECT_EQ(lg.l_linger, 0);
    // This is the server's last handle, so the release closes the descriptor and the reset goes
    // out.
    tcp_connection_ref_release(server);

    ASSERT_TRUE(wait_for(tcp_socket(client), POLLIN));
    EXPECT_TRUE(string_is_empty(tcp_receive(client)));
    reset_log();
    // SIGPIPE has its default action here, so coming back from this call at all shows that the
    // write raised no signal.
    EXPECT_FALSE(tcp_send(client, str_from_cstr("x")));
    EXPECT_TRUE(logged_prefix("Could not send 1 bytes to 127.0.0.1, error code "));
    // The failed byte is dropped and not kept for another try.
    EXPECT_FALSE(tcp_has_pending_output(client));
}

TEST_F(Tcp, PeerThatClosesMidSendGivesACleanError)
{
    listener l;
    ASSERT_TRUE(tcp_open_listen_socket(l.socket, 0, 0, ipv4_loopback));
    tcp_connection_ref client, server;
    connect_pair(l, ipv4_loopback, client, server);
    shrink_receive_buffer(server);
    // 64 units of 65536 bytes make 4 MB, far more than the shrunken receive buffer holds, so the
    // server closes in the middle of the stream.
    for (int i = 0; i < 64; i++)
        tcp_append_pdu(client, str_fill_char('z', 65536));
    ASSERT_TRUE(tcp_send(client, empty_str));
    ASSERT_TRUE(wait_for(tcp_socket(server), POLLIN));
    EXPECT_FALSE(string_is_empty(tcp_receive(server)));
    // Closing with unread data makes the kernel reset the connection.
    tcp_connection_ref_release(server);

    bool failed = false;
    // The kernel may still accept some writes before the reset arrives, so sending goes on until
    // the first failure.
    for (int round = 0; round < 10000 && !failed; round++) {
        ASSERT_TRUE(wait_for(tcp_socket(client), POLLOUT));
        failed = !tcp_send(client, empty_str);
    }
    ASSERT_TRUE(failed);
    EXPECT_TRUE(logged_prefix("Could not send "));
    // The buffer is dropped, the units behind it stay for the owner to discard.
    EXPECT_TRUE(string_is_empty(client.connection->output_buffer));
    EXPECT_FALSE(client.connection->output_queue.empty());
    EXPECT_TRUE(string_is_empty(tcp_receive(client)));
}

TEST_F(Tcp, OutputPastTheLimitIsDroppedAndTheConnectionShutDown)
{
    listener l;
    ASSERT_TRUE(tcp_open_listen_socket(l.socket, 0, 0, ipv4_loopback));
    tcp_connection_ref client, server;
    connect_pair(l, ipv4_loopback, client, server);
    const int unit = 1 << 20;
    str block = str_fill_char('q', unit);
    // Emptied after the connection is set up, so the check below sees just what the appends
    // logged.
    reset_log();
    for (int i = 0; i < TCP_OUTPUT_MAX / unit; i++)
        tcp_append_pdu(client, block);
    // Exactly the limit is still accepted, without a message; the next 8 bytes go over it. The
    // equality also needs TCP_OUTPUT_MAX to be a multiple of 1 MB.
    EXPECT_EQ(client.connection->output_bytes, TCP_OUTPUT_MAX);
    EXPECT_TRUE(logged_lines().empty());
    tcp_append_pdu(client, str_from_cstr("one more"));
    // The units queued earlier are dropped too, not just the one that went over.
    EXPECT_FALSE(tcp_has_pending_output(client));
    EXPECT_EQ(client.connection->output_bytes, 0);
    EXPECT_TRUE(logged_prefix("TCP: Output to 127.0.0.1:"));
    // Both owners meet the end of the stream at their next read.
    ASSERT_TRUE(wait_for(tcp_socket(client), POLLIN));
    EXPECT_TRUE(string_is_empty(tcp_receive(client)));
    ASSERT_TRUE(wait_for(tcp_socket(server), POLLIN));
    EXPECT_TRUE(string_is_empty(tcp_receive(server)));
}

TEST_F(Tcp, LastHandleClosesAndTheListenerOutlivesItsConnections)
{
    listener l;
    ASSERT_TRUE(tcp_open_listen_socket(l.socket, 0, 0, ipv4_loopback));
    int listen_fd = l.socket->fd;
    tcp_connection_ref client, server;
    connect_pair(l, ipv4_loopback, client, server);
    // One reference is the test's own and one belongs to the accepted connection; the client end
    // holds none.
    EXPECT_EQ(l.socket->ref_count, 2);
    int fd = tcp_socket(server);

    tcp_connection_ref copy = server;
    tcp_connection_ref other;
    tcp_connection_ref_copy(other, server);
    // Three handles share the body: server, copy and other.
    EXPECT_EQ(server.connection->ref_count, 3);
    tcp_connection_ref_release(server);
    tcp_connection_ref_release(server); // an empty handle releases nothing
    tcp_connection_ref_release(copy);
    EXPECT_TRUE(fd_is_open(fd));
    EXPECT_EQ(other.connection->ref_count, 1);

    // The listening handle goes; the accepted connection keeps the body.
    tcp_listen_socket* body = l.socket;
    // Cleared so that the listener's destructor does not drop the same reference again.
    l.socket = nullptr;
    tcp_listen_socket_destroy(body);
    EXPECT_TRUE(fd_is_open(listen_fd));
    // The last connection handle closes its own descriptor and gives up the last reference to the
    // listening body, which closes the listening descriptor as well.
    tcp_connection_ref_release(other);
    EXPECT_FALSE(fd_is_open(fd));
    EXPECT_FALSE(fd_is_open(listen_fd));

    // The peer saw a clean end of the stream.
    ASSERT_TRUE(wait_for(tcp_socket(client), POLLIN));
    EXPECT_TRUE(string_is_empty(tcp_receive(client)));
}

TEST_F(Tcp, KeepAliveAndReconnect)
{
    listener l;
    ASSERT_TRUE(tcp_open_listen_socket(l.socket, 0, 0, ipv4_loopback));
    tcp_connection_ref client, server;
    connect_pair(l, ipv4_loopback, client, server);
    // The arguments are probe count, idle seconds and probe interval, in that order. Three
    // different values make a swapped pair visible in the table below.
    tcp_set_keepalive(client, 60, 10, 6);
    static const struct {
        int level, option, want;
    } rows[] = {
        { IPPROTO_TCP, TCP_KEEPCNT, 60 },
        { IPPROTO_TCP, TCP_KEEPIDLE, 10 },
        { IPPROTO_TCP, TCP_KEEPINTVL, 6 },
        { SOL_SOCKET, SO_KEEPALIVE, 1 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.option);
        int value = -1;
        socklen_t size = sizeof value;
        ASSERT_EQ(getsockopt(tcp_socket(client), r.level, r.option, &value, &size), 0);
        EXPECT_EQ(value, r.want);
    }
    // The first check after a non-blocking connect reports how it went.
    EXPECT_TRUE(tcp_connect_peer(client));
    socket_address local = tcp_local_address(client);
    EXPECT_EQ(to_std(local.address), to_std(ipv4_loopback));
    EXPECT_EQ(tcp_peer_address(server).port, local.port);
}

TEST_F(Tcp, ConnectToAClosedPortIsSeenByTheCheck)
{
    listener gone;
    ASSERT_TRUE(tcp_open_listen_socket(gone.socket, 0, 0, ipv4_loopback));
    socket_address to;
    to.address = ipv4_loopback;
    to.port = gone.socket->port;
    // Opening and closing a listener yields a port number on which nothing listens, so the connect
    // is refused.
    tcp_listen_socket_close(gone.socket);
    tcp_connection_ref client;
    tcp_connect(client, to, 0, true);
    // A connect that does not block hands out its descriptor before the outcome is known, so the
    // refusal cannot show here.
    ASSERT_GE(tcp_socket(client), 0); // under way
    EXPECT_EQ(tcp_peer_address(client).port, to.port);
    // A refused connect also ends this wait; tcp_connect_peer then fetches the result.
    ASSERT_TRUE(wait_for(tcp_socket(client), POLLOUT));
    EXPECT_FALSE(tcp_connect_peer(client));
    EXPECT_TRUE(string_is_empty(tcp_receive(client)));
}

TEST_F(Tcp, CarriedConnectionsHandTheirOutputToTheTunnel)
{
    // The hooks are process-wide, so the old pair is kept and put back at the end for later tests.
    tcp_tunnel_senders saved = tcp_tunnel;
    tcp_tunnel = { record_server_frame, record_client_frame };
    frames.clear();
    socket_address peer, local;
    peer.address = ipv4_loopback;
    peer.port = 5061;
    {
        tcp_connection_ref carried;
        tcp_connection_ref_tunnel(carried, 17, peer, local);
        EXPECT_TRUE(tcp_is_virtual(carried));
        EXPECT_EQ(tcp_socket(carried), -1);
        // With this second handle, the release further down is not the last one and must not
        // produce a closing frame.
        tcp_connection_ref second = carried;
        tcp_append_pdu(carried, str_fill_char('a', 40000));
        tcp_append_pdu(carried, str_fill_char('b', 40000));
        // The 40000 bytes of the first unit are below 65536, so the second joins them and the
        // frame has 80000. The 10 new bytes queue behind and wait for the next send.
        EXPECT_TRUE(tcp_send(carried, str_fill_char('c', 10)));
        // Whole units until the buffer holds 65536 or more.
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].carrier, 17);
        EXPECT_EQ(frames[0].bytes, std::string(40000, 'a') + std::string(40000, 'b'));
        EXPECT_TRUE(tcp_send(carried, empty_str));
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].bytes, std::string(10, 'c'));
        EXPECT_TRUE(tcp_send(carried, empty_str)); // nothing left: no frame
        EXPECT_EQ(frames.size(), 2u);
        tcp_connection_ref_release(carried);
        EXPECT_EQ(frames.size(), 2u); // another handle still holds it
    }
    // Leaving the block dropped the last handle, which tells the carrier of the end by a frame
    // with no bytes.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].carrier, 17);
    EXPECT_EQ(frames[2].bytes, "");
    EXPECT_EQ(frames[2].peer, to_std(ipv4_loopback));

    frames.clear();
    {
        tcp_connection_ref carried;
        // The other kind of virtual connection, named by a client string instead of a carrier
        // number; its frames go through the second hook.
        tcp_connection_ref_virtual(carried, str_from_cstr("branch"), peer, local);
        EXPECT_TRUE(tcp_is_virtual(carried));
        EXPECT_TRUE(tcp_send(carried, str_from_cstr("REGISTER")));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].client, "branch");
        EXPECT_EQ(frames[0].bytes, "REGISTER");
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].client, "branch");
    EXPECT_EQ(frames[1].bytes, "");
    tcp_connection_ref plain;
    EXPECT_FALSE(tcp_is_virtual(plain));
    tcp_tunnel = saved;
}
