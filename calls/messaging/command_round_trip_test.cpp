// Commands through both inboxes with the real drains and the server side's
// own handlers: a sender's fields are what the handler reads.
#include "calls/messaging/packet_commands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include <string>
#include <vector>

#include "calls/calls_install.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/messaging_test_util.h"
#include "core/constants.h"
#include "core/records.h"
#include "core/str_literal.h"
#include "media/media_install.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_test_util.h"
#include "net/connection.h"
#include "net/dns.h"
#include "net/sip_input.h"
#include "runtime/log_test_util.h"
#include "runtime/socket_test_util.h"
#include "runtime/tcp.h"
#include "runtime/tcp_listen.h"

using namespace messaging_test;

namespace {


// The packets the seam caught, in order of arrival. Held in a function because record_packet is a
// plain function without access to the fixture; SetUp empties it for each test.
std::vector<std::string>& received()
{
    static std::vector<std::string> packets;
    return packets;
}

// Writes each address byte as a decimal number, whatever the length, so an IPv6 address comes out
// as sixteen numbers. The cast to unsigned char makes 0xc0 print as 192 and not as a negative
// number.
std::string address_text(const socket_address& a)
{
    std::string out;
    for (int i = 0; i < string_length(a.address); i++)
        out += std::to_string(static_cast<unsigned char>(str_peek(a.address)[i])) + (i + 1 < string_length(a.address) ? "." : "");
    return out + ":" + std::to_string(a.port);
}

// Flattens the five arguments to "tag [text] remote local transport", so one string comparison
// covers them all and a swap of the two addresses shows.
void record_packet(const str& tag, const str& text, const socket_address& remote, const socket_address& local,
                   const str& transport)
{
    received().push_back(to_std(tag) + " [" + to_std(text) + "] " + address_text(remote) + " " +
                         address_text(local) + " " + to_std(transport));
}

socket_address v4(const char* raw, int port)
{
    socket_address a;
    a.address = str_from_bytes(raw, 4);
    a.port = port;
    return a;
}

class CommandRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        media_install();
        calls_install();
        srv_test::reset_ports();
        set_receive_sip_packet_seam(record_packet);
        // After the installs, which set the drains' dispatchers; what an
        // earlier test left in the inboxes (a closed connection's packet)
        // is handled before the test starts.
        recorder_ = std::make_unique<inbox_recorder>(false, true);
        recorder_->drain();
        recorder_->take_commands();
        // Last, because the drain above may have passed leftover packets to record_packet, which
        // is already in place by then.
        received().clear();
    }
    void TearDown() override
    {
        recorder_.reset();
        set_receive_sip_packet_seam(nullptr);
        srv_test::reset_ports();
        clear_log();
    }
    std::unique_ptr<inbox_recorder> recorder_;
    inbox_recorder& recorder() { return *recorder_; }
};

TEST_F(CommandRoundTrip, ReceivedPacketReachesTheSipLayerInEveryTagForm)
{
    // The forms differ in their number of colon-separated parts, and one contains an IPv6 address
    // with colons of its own. Each must arrive exactly as it was sent.
    static const char* const tags[] = {
        "udp:0", "tcp:12", "tls:3", "rest:7", "tud:2:7f000001:5060", "ttc:1:4:7f000001:5060", "ttl:1:4:7f000001:5061",
        "ctcp:192.0.2.1:5060", "ctls:[2001:db8::7]:5061",
    };
    std::vector<std::string> want;
    for (const char* tag : tags) {
        post_received_sip_packet(S(tag), S("OPTIONS sip:pbx SIP/2.0\r\n\r\n"), v4("\xc0\0\x02\x07", 5062),
                                 v4("\x7f\0\0\x01", 5060), S("tcp"));
        want.push_back(std::string(tag) + " [OPTIONS sip:pbx SIP/2.0\r\n\r\n] 192.0.2.7:5062 127.0.0.1:5060 tcp");
    }
    socket_address v6;
    // Sixteen bytes, which checks that the address length survives the trip; 20 01 0d b8 reads
    // back as 32.1.13.184.
    v6.address = str_from_bytes("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07", 16);
    v6.port = 443;
    post_received_sip_packet(S("tls:9"), S("REGISTER"), v6, v6, S("ws"));
    want.push_back("tls:9 [REGISTER] 32.1.13.184.0.0.0.0.0.0.0.0.0.0.0.7:443 "
                   "32.1.13.184.0.0.0.0.0.0.0.0.0.0.0.7:443 ws");
    // One drain for all ten packets, so the comparison also covers their order.
    recorder().drain();
    EXPECT_EQ(received(), want);
}

// Deleting a SIP stream connection tells the server side with an empty
// packet, the connection's tag and its addresses.
TEST_F(CommandRoundTrip, ClosedTcpConnectionSendsTheEmptyForm)
{
    tcp_listen_socket* listener = tcp_listen_socket_create();
    ASSERT_TRUE(tcp_open_listen_socket(listener, 0, 0, ipv4_loopback));
    // Uses the port the listener reports, so the test depends on no fixed number.
    int client = connect_loopback(listener->port);
    connection& c = connection_map[21];
    // This id is what appears after "tcp:" in the expected tag.
    c.id = 21;
    c.protocol = CONNECTION_SIP;
    setup_accepted_connection(c, listener);
    ASSERT_GE(tcp_socket(c.tcp), 0);
    delete_connection(21);
    recorder().drain();
    ASSERT_EQ(received().size(), 1u);
    std::string got = received()[0];
    // The remote port is the client's, picked by the system, so the comparison stops just before
    // it. The local end is checked separately below, by the listener's port.
    std::string want_head = "tcp:21 [] 127.0.0.1:";
    EXPECT_EQ(got.substr(0, want_head.size()), want_head);
    EXPECT_NE(got.find(" 127.0.0.1:" + std::to_string(listener->port) + " tcp"), std::string::npos) << got;
    close(client);
    tcp_listen_socket_destroy(listener);
}

TEST_F(CommandRoundTrip, ResetEmptiesThePortTable)
{
    int a = allocate_call_port(S("a@h"), S("1"));
    int b = allocate_call_port(S("b@h"), S("2"));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(call_port_map_size(), 2);
    post_reset();
    // The reset takes effect here, when the server side handles the command; post_reset only
    // queues it.
    recorder().drain();
    EXPECT_EQ(call_port_map_size(), 0);
    // A size of 0 does not show the state of the slots, so both ports are looked up by their old
    // index and must be free.
    EXPECT_TRUE(call_port_is_free(call_port_at(a)));
    EXPECT_TRUE(call_port_is_free(call_port_at(b)));
}

std::vector<std::string>& queries()
{
    static std::vector<std::string> sent;
    return sent;
}
// Keeps the address and drops the second argument: the test needs to know only that no query was
// sent.
void record_query(const str& address, const str&) { queries().push_back(to_std(address)); }

// A name of the hosts file is answered without a query, so nothing leaves
// the host; the seam would catch a query.
TEST_F(CommandRoundTrip, DnsRequestIsAnsweredWithMessage24)
{
    // The fixture does not save these two globals, so the test puts them back itself at its end.
    void (*saved_send)(const str&, const str&) = dns_send_query;
    str saved_hosts = etc_hosts_path;
    dns_send_query = record_query;
    queries().clear();
    FILE* hosts = fopen("hosts", "w");
    fputs("127.0.0.1 pbx.test\n", hosts);
    fclose(hosts);
    etc_hosts_path = S("hosts");
    // Called after the path changes, and again once it is restored, so that entries of one hosts
    // file do not answer for the other.
    dns_hosts_reset();
    // "wc 5" is the requester's own text and comes back unchanged in field 11 of the answer.
    post_dns_request(S("pbx.test"), S(""), S("wc 5"));
    recorder().drain();
    // The single drain carried the command to the server side and its answer back, so the message
    // is already here.
    std::vector<posted> messages = recorder().take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].code, 24);
    fields want = { { 4, "pbx.test" }, { 119, "127.0.0.1" }, { 149, "a" }, { 11, "wc 5" } };
    EXPECT_EQ(messages[0].values, want);
    EXPECT_TRUE(queries().empty());
    dns_send_query = saved_send;
    etc_hosts_path = saved_hosts;
    dns_hosts_reset();
}

} // namespace
