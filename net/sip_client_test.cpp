// Outgoing SIP client connections against a loopback listener that the
// test accepts on; what comes back goes to a recorder in the connection
// hooks.
#include "net/sip_client.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "core/constants.h"
#include "core/ip_address.h"
#include "core/test_util.h"
#include "net/received_packet_test_util.h"
#include "net/sip_input.h"
#include "runtime/log_test_util.h"
#include "runtime/record.h"
#include "runtime/socket_test_util.h"

namespace {

// Runs real TCP connects to a listener on the loopback address and calls the client's send and
// read steps by hand in place of the control loop. The fixture opens the listener and installs the
// packet recorder; a test connects, accepts, waits for the socket and then calls sip_send. Posted
// packets reach the posts vector only when the inbox is drained, so tests read them through got().
// Teardown removes the clients first and puts the saved hooks back, because both are global state.
std::vector<std::string> posts;

// Joins tag, transport and text with single spaces, so an empty packet shows up as an entry ending
// in a space.
void record_post(const str& tag, const str& text, const socket_address&, const socket_address&,
                 const str& transport)
{
    posts.push_back(to_std(tag) + " " + to_std(transport) + " " + to_std(text));
}
received_packets* packets = nullptr;
// Draining first matters: without it, packets still in the inbox would be missing from the result.
std::vector<std::string>& got()
{
    packets->deliver();
    return posts;
}
void ignore_closed(connection&) {}
void ignore_publish(int, int) {}
void ignore_session(const str&) {}
void ignore_port(int) {}

// Builds a send record whose Via holds a placeholder for the transport; rendering has to replace
// it with "tcp" and supply the Content-Length value.
str record_of(const std::string& start)
{
    str r = tlv_append(54, from_std(start + "\r\nVia: SIP/2.0/{x-pre-trans}\r\n"));
    append(r, tlv_append_cstr(60, "Content-Length"));
    append(r, tlv_append_cstr(88, "OPTIONS"));
    return r;
}

// Waits until the client's socket is writable (the connect finished).
void wait_writable(const sip_client& c)
{
    pollfd p = { sip_client_socket(c), POLLOUT, 0 };
    // Gives up after five seconds without failing; a timeout then shows in the expectations that
    // follow.
    poll(&p, 1, 5000);
}

class SipClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_setting_defaults();
        log_capture_all();
        posts.clear();
        saved = connection_hooks;
        // Stubs that do nothing stand in for the connection services, and the previous set is
        // restored in TearDown.
        connection_hooks = { ignore_closed, ignore_publish, ignore_session, ignore_port };
        packets = new received_packets(record_post);
        server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        // The address was bound with port 0, so the system picks a free port, which getsockname
        // reads back for the destination.
        listen(server, 4);
        socklen_t len = sizeof sa;
        getsockname(server, reinterpret_cast<sockaddr*>(&sa), &len);
        destination.address = ipv4_loopback;
        destination.port = ntohs(sa.sin_port);
        peer_text = to_std(format_ip_port(destination));
    }
    void TearDown() override
    {
        sip_clients_clear();
        if (accepted >= 0)
            close(accepted);
        close(server);
        // The destructor drains the inbox once more through record_post; what that adds to posts
        // is cleared by the next SetUp.
        delete packets;
        packets = nullptr;
        connection_hooks = saved;
        clear_log();
    }
    int accept_one()
    {
        accepted = accept(server, nullptr, nullptr);
        return accepted;
    }

    connection_services saved{};
    int server = -1;
    int accepted = -1;
    socket_address destination;
    std::string peer_text;
};

TEST_F(SipClient, QueuedMessagesGoOutInOrderOnceConnected)
{
    sip_client& c = sip_client_connect(destination, false, empty_str, empty_str);
    EXPECT_TRUE(was_logged("Connect to TCP:" + peer_text));
    EXPECT_TRUE(sip_client_wants_write(c));
    // Queued before the first sip_send, so all three have to wait for the connect to be confirmed.
    for (const char* m : { "OPTIONS sip:1 SIP/2.0", "OPTIONS sip:2 SIP/2.0", "OPTIONS sip:3 SIP/2.0" })
        sip_client_send(c, 0, 65536, record_of(m), empty_str);
    ASSERT_GE(accept_one(), 0);
    wait_writable(c);
    sip_send(c);
    EXPECT_TRUE(c.connected);
    EXPECT_TRUE(c.queue.empty());
    // What each message must end with: the placeholder became "tcp", and the length is 0 because
    // the record has no body.
    std::string one = "\r\nVia: SIP/2.0/tcp\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(client_sees(accepted, true), "OPTIONS sip:1 SIP/2.0" + one + "OPTIONS sip:2 SIP/2.0" +
                                               one + "OPTIONS sip:3 SIP/2.0" + one + "(open)");
    // Once connected, a message goes at once.
    sip_client_send(c, 0, 65536, record_of("OPTIONS sip:4 SIP/2.0"), empty_str);
    EXPECT_EQ(client_sees(accepted, true), "OPTIONS sip:4 SIP/2.0" + one + "(open)");
}

TEST_F(SipClient, AnswersArePostedOneByOneWithTheClientTag)
{
    sip_client& c = sip_client_connect(destination, false, empty_str, empty_str);
    ASSERT_GE(accept_one(), 0);
    wait_writable(c);
    sip_send(c);
    std::string ok = "SIP/2.0 200 Ok\r\nCall-ID: x\r\nContent-Length: 0\r\n\r\n";
    std::string both = ok + ok;
    // Both answers go out in one write, so the client has to split them by framing and not by
    // read.
    ASSERT_EQ(write(accepted, both.data(), both.size()), static_cast<ssize_t>(both.size()));
    pollfd p = { sip_client_socket(c), POLLIN, 0 };
    poll(&p, 1, 5000);
    sip_client_on_read(c);
    std::vector<std::string> want = { "ctcp:" + peer_text + " tcp " + ok,
                                      "ctcp:" + peer_text + " tcp " + ok };
    EXPECT_EQ(got(), want);
    // The peer closes: the client is closed and its removal tells the
    // server side with the empty packet.
    close(accepted);
    // Keeps TearDown from closing the same descriptor number a second time.
    accepted = -1;
    poll(&p, 1, 5000);
    sip_client_on_read(c);
    EXPECT_TRUE(sip_client_is_closed(c));
    remove_sip_client(sip_clients.begin());
    // Tag and peer must still be filled in after the connection has ended, since they tell the
    // server side which one is gone.
    EXPECT_EQ(got().back(), "ctcp:" + peer_text + " tcp ");
    EXPECT_TRUE(sip_clients.empty());
}

TEST_F(SipClient, InputWithoutAMessageEndIsBounded)
{
    sip_client& c = sip_client_connect(destination, false, empty_str, empty_str);
    ASSERT_GE(accept_one(), 0);
    wait_writable(c);
    sip_send(c);
    // The header block never reaches its blank line, so no message is ever complete and the input
    // can only grow.
    std::string head = "SIP/2.0 200 Ok\r\nX: " + std::string(70000, 'a');
    size_t off = 0;
    // The test both writes and reads on one thread; a blocking write could stall on a full socket
    // buffer with nobody left to read.
    set_nonblocking(accepted);
    while (!c.closed) {
        if (off < head.size()) {
            ssize_t n = write(accepted, head.data() + off, head.size() - off);
            if (n > 0)
                off += static_cast<size_t>(n);
        }
        pollfd p = { sip_client_socket(c), POLLIN, 0 };
        // Two seconds without input end the loop, so a client that fails to close gives a failed
        // expectation and not a hang.
        if (poll(&p, 1, 2000) <= 0)
            break;
        sip_client_on_read(c);
    }
    EXPECT_TRUE(c.closed);
    EXPECT_LE(string_length(c.input), SIP_STREAM_INPUT_LIMIT);
    EXPECT_TRUE(got().empty());
}

TEST_F(SipClient, RefusedConnectClosesTheClient)
{
    socket_address nowhere = destination;
    nowhere.port = free_loopback_port(SOCK_STREAM);
    sip_client& c = sip_client_connect(nowhere, false, empty_str, empty_str);
    // A refused loopback connect may be reported at once or only after the socket is polled; both
    // ways must end with a closed client.
    if (!c.closed) {
        wait_writable(c);
        sip_send(c);
        EXPECT_TRUE(was_logged("Connection error to TCP:" + to_std(format_ip_port(nowhere))));
    }
    EXPECT_TRUE(sip_client_is_closed(c));
    EXPECT_FALSE(sip_client_wants_write(c));
}

TEST_F(SipClient, ConnectReusesTheClientOfTheSameDomain)
{
    sip_client& a = sip_client_connect(destination, false, empty_str, str_from_cstr("a.example"));
    sip_client& b = sip_client_connect(destination, false, empty_str, str_from_cstr("b.example"));
    // The third connect matches the first by local domain, so it reopens that client, now with
    // TLS, and the map stays at two entries.
    sip_client& again = sip_client_connect(destination, true, empty_str, str_from_cstr("a.example"));
    EXPECT_EQ(&a, &again);
    EXPECT_NE(&a, &b);
    EXPECT_EQ(sip_clients.size(), 2u);
    EXPECT_TRUE(again.tls);
    EXPECT_EQ(find_sip_client(destination, str_from_cstr("b.example"), false), &b);
    EXPECT_EQ(find_sip_client(destination, str_from_cstr("c.example"), false), nullptr);
    // No client has this local domain, but any skips the comparison, so one of the two is still
    // found.
    EXPECT_NE(find_sip_client(destination, str_from_cstr("c.example"), true), nullptr);
}

} // namespace
