// Message 58 on the UDP sockets and the accepted stream connections, with
// the send operations replaced by a journal.
#include "calls/messaging/sip_client_send.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "calls/messaging/messaging_test_util.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/constants.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "net/listen_ports.h"
#include "runtime/log_test_util.h"
#include "runtime/socket_test_util.h"
#include "runtime/tcp.h"
#include "runtime/tcp_listen.h"
#include "runtime/udp_socket.h"

using namespace messaging_test;

namespace {

std::vector<std::string> sent;

std::string common(int domain, int port, const str& message, const str& media)
{
    return " domain=" + std::to_string(domain) + " port=" + std::to_string(port) +
           " message=" + to_std(message) + " media=" + to_std(media);
}

void journal_udp(int domain, int port, udp_socket& s, const socket_address& to, const str& m,
                 const str& media)
{
    int number = -1;
    for (auto& [n, socket] : sip_udp_sockets())
        if (&socket == &s)
            number = n;
    sent.push_back("udp socket=" + std::to_string(number) + " to=" + to_std(format_ip_port(to)) +
                   common(domain, port, m, media));
}
void journal_stream(connection& c, int domain, int port, const str& m, const str& media)
{
    sent.push_back("stream " + std::to_string(c.id) + common(domain, port, m, media));
}
void journal_connection(connection& c, int domain, int port, const str& m, const str& media)
{
    sent.push_back("websocket " + std::to_string(c.id) + common(domain, port, m, media));
}

const std::string ipv4_a("\xc0\x00\x02\x07", 4);                        // 192.0.2.7
const std::string ipv6_b("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07", 16); // 2001:db8::7

class SipClientSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_setting_defaults();
        log_capture_all();
        acl_clear();
        saved = sip_send_hooks;
        sip_send_hooks = { journal_udp, journal_stream, journal_connection };
        sent.clear();
        // Sockets 1 and 3 on IPv4 loopback; 2 failed to open and is missing.
        for (int n : { 1, 3 })
            ASSERT_TRUE(udp_open_socket(sip_udp_sockets()[n], 0, ipv4_loopback, false));
        listener = tcp_listen_socket_create();
        ASSERT_TRUE(tcp_open_listen_socket(listener, 0, 0, ipv4_loopback));
        open(12, CONNECTION_SIP);
        open(13, CONNECTION_WEBSOCKET);
        open(14, CONNECTION_HTTP);
    }
    void TearDown() override
    {
        while (!connection_map.empty())
            delete_connection(connection_map.begin()->first);
        for (int fd : clients)
            close(fd);
        tcp_listen_socket_destroy(listener);
        sip_udp_sockets().clear();
        sip_send_hooks = saved;
        acl_clear();
        clear_log();
    }
    void open(int id, int protocol)
    {
        clients.push_back(connect_loopback(listener->port));
        connection& c = connection_map[id];
        c.id = id;
        c.protocol = protocol;
        setup_accepted_connection(c, listener);
        ASSERT_GE(tcp_socket(c.tcp), 0);
    }
    static std::string peer_of(int id)
    {
        return to_std(format_ip_port(tcp_peer_address(find_connection(id)->tcp)));
    }

    sip_send_services saved{};
    tcp_listen_socket* listener = nullptr;
    std::vector<int> clients;
};

TEST_F(SipClientSend, TagChoosesTheSocketOrConnection)
{
    static const struct {
        const char* what;
        fields values;
        const char* want; // "" for nothing sent
    } rows[] = {
        { "udp socket", { { 64, "17" }, { 43, "2" }, { 126, "40002" }, { 66, "udp:3" },
                          { 4, ipv4_a }, { 101, "5060" }, { 73, "records" }, { 88, "INVITE" } },
          "udp socket=3 to=192.0.2.7:5060 domain=2 port=17 message=records media=40002" },
        { "udp socket missing", { { 66, "udp:2" }, { 4, ipv4_a }, { 101, "5060" } }, "" },
        { "udp without a number", { { 66, "udp:" }, { 4, ipv4_a }, { 101, "5060" } }, "" },
        { "SIP stream", { { 66, "tcp:12" }, { 64, "3" }, { 73, "r" }, { 126, "40000" } },
          "stream 12 domain=0 port=3 message=r media=40000" },
        { "SIP stream under tls", { { 66, "tls:12" }, { 43, "4" }, { 73, "r" } },
          "stream 12 domain=4 port=65536 message=r media=" },
        { "WebSocket client", { { 66, "tcp:13" }, { 64, "5" }, { 73, "r" } },
          "websocket 13 domain=0 port=5 message=r media=" },
        { "WebSocket client under tls", { { 66, "tls:13" }, { 73, "r" } },
          "websocket 13 domain=0 port=65536 message=r media=" },
        { "other protocol", { { 66, "tcp:14" }, { 73, "r" } }, "" },
        { "connection gone", { { 66, "tcp:99" }, { 73, "r" } }, "" },
        { "empty tag over UDP: first IPv4 socket",
          { { 145, "udp" }, { 4, ipv4_a }, { 101, "5062" }, { 73, "r" }, { 64, "1" } },
          "udp socket=1 to=192.0.2.7:5062 domain=0 port=1 message=r media=" },
        { "empty tag, IPv6 destination, IPv4 sockets only",
          { { 145, "udp" }, { 4, ipv6_b }, { 101, "5060" }, { 73, "r" } }, "" },
        { "empty tag, no destination", { { 145, "udp" }, { 73, "r" } }, "" },
        { "scheme in capitals", { { 66, "UDP:3" }, { 4, ipv4_a }, { 101, "5060" } }, "" },
        { "no colon", { { 66, "udp3" }, { 4, ipv4_a }, { 101, "5060" } }, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        sent.clear();
        on_sip_client_send(value_of(r.values));
        if (*r.want == 0)
            EXPECT_EQ(sent, std::vector<std::string>{});
        else
            EXPECT_EQ(sent, std::vector<std::string>{ r.want });
    }
    EXPECT_EQ(to_std(acl_entries_json()), "[]") << "nothing trusted without 127";
}

TEST_F(SipClientSend, TrustedStreamWhiteListsTheConnectionsPeer)
{
    ctrl_write_setting(SETTING_MAX_CALL_DURATION, str_from_cstr("3000"));
    on_sip_client_send(value_of({ { 66, "tcp:12" }, { 4, ipv4_a }, { 101, "5060" },
                                  { 127, "true" }, { 73, "r" } }));
    ASSERT_EQ(sent.size(), 1u);
    socket_address peer = tcp_peer_address(find_connection(12)->tcp);
    EXPECT_EQ(to_std(acl_entries_json()),
              "[{\"adr\":\"127.0.0.1\",\"port\":" + std::to_string(peer.port) +
                  ",\"mask\":48,\"type\":\"tcp\",\"duration\":3000,\"enabled\":true,"
                  "\"comment\":\"\"}]");
    EXPECT_EQ(acl_match(peer, ACL_TRANSPORT_TCP), 1);
    socket_address destination;
    destination.address = from_std(ipv4_a);
    destination.port = 5060;
    EXPECT_EQ(acl_match(destination, ACL_TRANSPORT_TCP), 0);
    EXPECT_EQ(acl_match(destination, ACL_TRANSPORT_UDP), 0);
}

TEST_F(SipClientSend, TrustedDatagramWhiteListsTheDestination)
{
    on_sip_client_send(value_of({ { 145, "udp" }, { 4, ipv6_b }, { 101, "5060" },
                                  { 127, "true" }, { 73, "r" } }));
    EXPECT_EQ(sent, std::vector<std::string>{}) << "no IPv6 socket";
    EXPECT_EQ(to_std(acl_entries_json()), "[]") << "nothing sent, nothing trusted";

    on_sip_client_send(value_of({ { 66, "udp:1" }, { 4, ipv4_a }, { 101, "5060" },
                                  { 127, "true" }, { 73, "r" } }));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(to_std(acl_entries_json()),
              "[{\"adr\":\"192.0.2.7\",\"port\":5060,\"mask\":48,\"type\":\"udp\","
              "\"duration\":7200,\"enabled\":true,\"comment\":\"\"}]");
}

} // namespace
