// WIRE_SIP_SEND on the UDP sockets and the accepted stream connections, with
// the send operations replaced by a journal.
#include "calls/messaging/sip_client_send.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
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
#include "net/sip_client.h"
#include "runtime/log_test_util.h"
#include "runtime/socket_test_util.h"
#include "runtime/tcp.h"
#include "runtime/tcp_listen.h"
#include "runtime/udp_socket.h"

using namespace messaging_test;

namespace {

// One journal for all the replaced hooks, so its order shows which hook ran first, for example
// "connect" before "wake" before "client". SetUp clears it, and the table tests clear it again
// before each row.
std::vector<std::string> sent;

// The tail shared by every line that carries a message. A port of 65536 here means the message had
// no field 64, a domain of 0 that it had no field 43.
std::string common(int domain, int port, const str& message, const str& media)
{
    return " domain=" + std::to_string(domain) + " port=" + std::to_string(port) +
           " message=" + to_std(message) + " media=" + to_std(media);
}

// The hook gets the socket itself, not its number, so the number is found by comparing addresses
// with the entries of sip_udp_sockets(). A socket that is not in that map would be journalled as
// -1.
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

// Client connections by "address domain", made by the journal's connect.
std::map<std::string, std::unique_ptr<sip_client>> clients_made;

// With an empty domain the key still ends in its space. That is why the expected "connect" lines
// have two spaces before "tls=".
std::string client_key(const socket_address& a, const str& domain)
{
    return to_std(format_ip_port(a)) + " " + to_std(domain);
}
// The space after the address belongs to the prefix: without it a search for port 506 would also
// find a client on port 5060. With any set, the domain is ignored and the first key in map order
// wins.
sip_client* journal_find(const socket_address& a, const str& domain, bool any)
{
    for (auto& [key, c] : clients_made)
        if (key.rfind(to_std(format_ip_port(a)) + " ", 0) == 0 && (any || equals(c->local_domain, domain)))
            return c.get();
    return nullptr;
}
// clients_made owns the client and the caller gets a reference. The reference holds until the same
// address and domain are connected again, which replaces the object, or until SetUp clears the
// map.
sip_client& journal_connect(const socket_address& a, bool tls, const str& server_name,
                            const str& domain)
{
    sent.push_back("connect " + client_key(a, domain) + " tls=" + std::to_string(tls) +
                   " name=" + to_std(server_name));
    auto& c = clients_made[client_key(a, domain)];
    c = std::make_unique<sip_client>();
    // Both fields are read back later: journal_client_send prints the peer, and journal_find
    // compares the local domain.
    c->peer = a;
    c->local_domain = domain;
    return *c;
}
void journal_client_send(sip_client& c, int domain, int port, const str& m, const str& media)
{
    sent.push_back("client " + to_std(format_ip_port(c.peer)) + common(domain, port, m, media));
}
void journal_wake()
{
    sent.push_back("wake");
}
// Only TunnelTagsNeedAllTheirParts installs this one; elsewhere the tunnel slot stays null.
void journal_tunnel(int domain, int port, int tunnel, const str& m, const socket_address& local,
                    const socket_address& to, const str& media)
{
    sent.push_back("tunnel " + std::to_string(tunnel) + " local=" + to_std(format_ip_port(local)) +
                   " to=" + to_std(format_ip_port(to)) + common(domain, port, m, media));
}

// Raw address bytes in network order. The lengths are given because both contain zero bytes, at
// which a plain C string would end.
const std::string ipv4_a("\xc0\x00\x02\x07", 4);                        // 192.0.2.7
const std::string ipv6_b("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07", 16); // 2001:db8::7

// Runs on_sip_client_send against real loopback sockets and connections, with only the send
// operations replaced. Sockets, connections, white list, hooks and log are process-wide, so
// TearDown has to undo what SetUp and the test did to them.
class SipClientSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The white-list tests that expect a duration of 7200 never write it, so it must come from
        // these defaults, also after another test has written 3000.
        init_setting_defaults();
        log_capture_all();
        acl_clear();
        // Has to come before the next assignment, since TearDown puts this copy back.
        saved = sip_send_hooks;
        // Seven values for eight slots, in the order of the struct's members: the last,
        // tunnel_send_udp, takes its default of null. A slot inserted in the middle of the struct
        // would shift the ones after it.
        sip_send_hooks = { journal_udp,  journal_stream,      journal_connection, journal_find,
                           journal_connect, journal_client_send, journal_wake };
        sent.clear();
        clients_made.clear();
        // Sockets 1 and 3 on IPv4 loopback; 2 failed to open and is missing.
        for (int n : { 1, 3 })
            ASSERT_TRUE(udp_open_socket(sip_udp_sockets()[n], 0, ipv4_loopback, false));
        // The listener must be open before the calls of open(), which connect to the port the
        // system chose for it.
        listener = tcp_listen_socket_create();
        ASSERT_TRUE(tcp_open_listen_socket(listener, 0, 0, ipv4_loopback));
        // The ids are the numbers the tags name: "tcp:12" is the SIP stream, 13 the WebSocket, and
        // 14 a protocol that must not get SIP. A failed assertion inside open() leaves only
        // open(), but the test body is then not run.
        open(12, CONNECTION_SIP);
        open(13, CONNECTION_WEBSOCKET);
        open(14, CONNECTION_HTTP);
    }
    void TearDown() override
    {
        // Takes the first entry anew each time, because deleting a connection removes it from the
        // map and an iterator to it would be invalid.
        while (!connection_map.empty())
            delete_connection(connection_map.begin()->first);
        // The test's own ends of the connections are plain descriptors that nothing else closes.
        for (int fd : clients)
            close(fd);
        tcp_listen_socket_destroy(listener);
        sip_udp_sockets().clear();
        sip_send_hooks = saved;
        acl_clear();
        clear_log();
    }
    // The client connects first, so that a connection is waiting on the listener when the server
    // end is set up. One at a time, each client end pairs with the connection of its id.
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

// In the first row 43 gives the domain, 64 the call port, 126 the media port, 4 and 101 the
// destination, and 66 chooses socket 3. Dropped messages must leave the journal empty, so a
// fallback to another socket would show up as a line.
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
        // Comparing the whole journal also catches a second send or a stray connect or wake.
        if (*r.want == 0)
            EXPECT_EQ(sent, std::vector<std::string>{});
        else
            EXPECT_EQ(sent, std::vector<std::string>{ r.want });
    }
    EXPECT_EQ(to_std(acl_entries_json()), "[]") << "nothing trusted without 127";
}

TEST_F(SipClientSend, TunnelTagsNeedAllTheirParts)
{
    sip_send_hooks.tunnel_send_udp = journal_tunnel;
    static const struct {
        const char* what;
        fields values;
        const char* want; // "" for nothing sent
    } rows[] = {
        { "datagram", { { 66, "tud:4:c0000205:5060" }, { 64, "9" }, { 4, ipv4_a }, { 101, "5070" },
                        { 73, "r" }, { 126, "40004" } },
          "tunnel 4 local=192.0.2.5:5060 to=192.0.2.7:5070 domain=0 port=9 message=r media=40004" },
        { "datagram, IPv6 local end", { { 66, "tud:4:20010db8000000000000000000000001:5060" }, { 4, ipv4_a },
                                        { 101, "5070" }, { 73, "r" } },
          "tunnel 4 local=[2001:db8::1]:5060 to=192.0.2.7:5070 domain=0 port=65536 message=r media=" },
        { "datagram, three parts", { { 66, "tud:4:c0000205" }, { 4, ipv4_a }, { 101, "5070" } }, "" },
        { "SIP stream over TCP", { { 66, "ttc:4:12:c6336408:5080" }, { 43, "2" }, { 73, "r" } },
          "stream 12 domain=2 port=65536 message=r media=" },
        { "SIP stream over TLS", { { 66, "ttl:4:12:c6336408:5080" }, { 73, "r" } },
          "stream 12 domain=0 port=65536 message=r media=" },
        { "stream, four parts", { { 66, "ttc:4:12:c6336408" }, { 73, "r" } }, "" },
        { "stream names no SIP connection", { { 66, "ttc:4:14:c6336408:5080" }, { 73, "r" } }, "" },
        { "stream connection gone", { { 66, "ttl:4:99:c6336408:5080" }, { 73, "r" } }, "" },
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
    // With 127 the datagram's destination goes on the "udp" list.
    on_sip_client_send(value_of({ { 66, "tud:4:c0000205:5060" }, { 4, ipv4_a }, { 101, "5070" },
                                  { 127, "true" }, { 73, "r" } }));
    // One entry only, since no row of the table carries field 127. It names the destination's port
    // 5070, not the local end's 5060.
    EXPECT_EQ(to_std(acl_entries_json()),
              "[{\"adr\":\"192.0.2.7\",\"port\":5070,\"mask\":48,\"type\":\"udp\","
              "\"duration\":7200,\"enabled\":true,\"comment\":\"\"}]");
}

// The message also carries a destination in fields 4 and 101, which differs from the connection's
// peer, so the test can tell which of the two is listed.
TEST_F(SipClientSend, TrustedStreamWhiteListsTheConnectionsPeer)
{
    // A value other than the default of 7200 shows that the entry's duration is read from the
    // setting.
    ctrl_write_setting(SETTING_MAX_CALL_DURATION, str_from_cstr("3000"));
    on_sip_client_send(value_of({ { 66, "tcp:12" }, { 4, ipv4_a }, { 101, "5060" },
                                  { 127, "true" }, { 73, "r" } }));
    ASSERT_EQ(sent.size(), 1u);
    // The peer is the client end made by open(), whose port the system chose, so the expected text
    // is put together at run time.
    socket_address peer = tcp_peer_address(find_connection(12)->tcp);
    EXPECT_EQ(to_std(acl_entries_json()),
              "[{\"adr\":\"127.0.0.1\",\"port\":" + std::to_string(peer.port) +
                  ",\"mask\":48,\"type\":\"tcp\",\"duration\":3000,\"enabled\":true,"
                  "\"comment\":\"\"}]");
    EXPECT_EQ(acl_match(peer, ACL_TRANSPORT_TCP), 1);
    // The address from the message must be on neither list.
    socket_address destination;
    destination.address = from_std(ipv4_a);
    destination.port = 5060;
    EXPECT_EQ(acl_match(destination, ACL_TRANSPORT_TCP), 0);
    EXPECT_EQ(acl_match(destination, ACL_TRANSPORT_UDP), 0);
}

// Listing depends on a socket being found: the IPv6 message has field 127 but no socket of its
// family, so it leaves no entry. The second message differs in having a usable socket.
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

// The port of socket 3 selects it although socket 1 comes first. Neither socket is on port 1, so
// "trunk:1" falls back to socket 1. The third message names a matching port but an IPv6
// destination, and adds no line.
TEST_F(SipClientSend, TrunkTagPrefersTheSocketOnItsPort)
{
    std::string port3 = std::to_string(udp_local_port(sip_udp_sockets()[3]));
    on_sip_client_send(value_of({ { 66, "trunk:" + port3 }, { 4, ipv4_a }, { 101, "5060" }, { 73, "r" } }));
    on_sip_client_send(value_of({ { 66, "trunk:1" }, { 4, ipv4_a }, { 101, "5060" }, { 73, "r" } }));
    on_sip_client_send(value_of({ { 66, "trunk:" + port3 }, { 4, ipv6_b }, { 101, "5060" }, { 73, "r" } }));
    std::vector<std::string> want = {
        "udp socket=3 to=192.0.2.7:5060 domain=0 port=65536 message=r media=",
        "udp socket=1 to=192.0.2.7:5060 domain=0 port=65536 message=r media=",
    };
    EXPECT_EQ(sent, want);
}

// The second send finds the client made by the first, hence one "connect" and two "client" lines.
// A host name in place of an address is dropped, so "t" never appears. These tags do not wake the
// loop.
TEST_F(SipClientSend, ClientTagsOpenAConnectionOnce)
{
    fields ctcp = { { 66, "ctcp:192.0.2.7:5070" }, { 145, "tcp" }, { 128, "pbx.example" },
                    { 73, "r" }, { 64, "9" } };
    on_sip_client_send(value_of(ctcp));
    on_sip_client_send(value_of(ctcp));
    // A "ctls" tag gets TLS although field 145 says "tcp".
    on_sip_client_send(value_of({ { 66, "ctls:[2001:db8::7]:5061" }, { 145, "tcp" }, { 73, "s" } }));
    on_sip_client_send(value_of({ { 66, "ctcp:pbx.example:5070" }, { 145, "tcp" }, { 73, "t" } }));
    std::vector<std::string> want = {
        "connect 192.0.2.7:5070  tls=0 name=pbx.example",
        "client 192.0.2.7:5070 domain=0 port=9 message=r media=",
        "client 192.0.2.7:5070 domain=0 port=9 message=r media=",
        "connect [2001:db8::7]:5061  tls=1 name=",
        "client [2001:db8::7]:5061 domain=0 port=65536 message=s media=",
    };
    EXPECT_EQ(sent, want);
    EXPECT_TRUE(was_logged("Sending from SIP client 192.0.2.7:5070 "));
}

// The wake comes once, after the connection is made and before the message is queued. The second
// send reuses the client and needs none.
TEST_F(SipClientSend, EmptyTagOverAStreamUsesAClientAndWakesTheLoop)
{
    fields tls = { { 145, "tls" }, { 4, ipv4_a }, { 101, "5061" }, { 128, "sbc.example" }, { 73, "r" } };
    on_sip_client_send(value_of(tls));
    on_sip_client_send(value_of(tls));
    std::vector<std::string> want = {
        "connect 192.0.2.7:5061  tls=1 name=sbc.example",
        "wake",
        "client 192.0.2.7:5061 domain=0 port=65536 message=r media=",
        "client 192.0.2.7:5061 domain=0 port=65536 message=r media=",
    };
    EXPECT_EQ(sent, want);
}

} // namespace
