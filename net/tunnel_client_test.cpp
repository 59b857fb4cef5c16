#include "net/plain_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_install.h"
#include "config/settings.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "crypto/cert_store.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "net/stream_input.h"
#include "net/tunnel.h"
#include "net/tunnel_test_util.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"
#include "runtime/pollset.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"

using namespace tunnel_test;

namespace {

int64_t fake_now = 7000000000000;
int64_t fake_clock()
{
    return fake_now;
}

void advance_s(int64_t seconds)
{
    int64_t end = fake_now + seconds * 1000000000;
    while (!ctrl_timer_queue.entries.empty()) {
        int64_t first = ctrl_timer_queue.entries.begin()->first;
        if (first > end)
            break;
        if (first > fake_now)
            fake_now = first;
        next(ctrl_timer_queue);
    }
    fake_now = end;
}

// The main loop's two slots the tunnel client needs: its own socket and
// the relayed connections' output.
void pass()
{
    pollset set;
    plain_clients_poll_add(set);
    connections_poll_add(set);
    pollset_wait(set, 5);
    plain_clients_poll_serve(set, fake_now);
    connections_poll_serve(set, fake_now);
}

std::vector<std::string> requests;
void answer_request(connection& c, const str& request)
{
    requests.push_back(to_std(request));
    send(c, str_from_cstr("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
}

class TunnelClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        config_install();
        ctrl_write_setting(SETTING_BLACKLIST_CONTHRES, str_from_cstr("0"));
        ctrl_timer_queue.clock = fake_clock;
        plain_clients_clear();
        saved_input = stream_input_hooks;
        stream_input_hooks.route_http_request = answer_request;
        saved_senders = tcp_tunnel;
        tcp_tunnel = { tunnel_send_data, tunnel_client_send_data };
        requests.clear();
        stub.pump = pass;
    }
    void TearDown() override
    {
        stub.stop();
        plain_clients_clear();
        while (!connection_map.empty())
            delete_connection(connection_map.begin()->first);
        tunnel_client_streams.clear();
        acl_clear();
        stream_input_hooks = saved_input;
        tcp_tunnel = saved_senders;
        ctrl_write_setting(SETTING_TUNNEL_SERVER, str());
        ctrl_write_setting(SETTING_SYS_ADR, str());
        ctrl_timer_queue.clock = clock_now_ns;
        clear_log();
    }

    bool start_stub(peer_process& p, int& port)
    {
        if (!run_ok("python3 -c 'import ssl'"))
            return false;
        EXPECT_TRUE(p.start({ "stub" }));
        p.pump = pass;
        std::string ready = p.wait_line("ready ");
        if (ready.empty())
            return false;
        port = std::stoi(ready.substr(6));
        return true;
    }

    // Setting 398 for the stub; its change starts the client.
    void point_at(int port)
    {
        server = "127.0.0.1:" + std::to_string(port);
        ctrl_write_setting(SETTING_TUNNEL_SERVER, from_std(server));
        start_tunnel_client();
    }

    std::string expected_handshake(const std::string& domain)
    {
        return "GET / HTTP/1.1\r\nHost: " + server + "\r\nTunnel-Domain: " + domain + "\r\n\r\n";
    }

    stream_input_services saved_input{};
    tcp_tunnel_senders saved_senders{};
    peer_process stub;
    int port = 0;
    std::string server;
};

TEST_F(TunnelClient, IntroducesItselfAndKeepsTheConnectionAlive)
{
    if (!start_stub(stub, port))
        GTEST_SKIP() << "python3 is missing";
    ctrl_write_setting(SETTING_SYS_ADR, str_from_cstr("pbx.example.com"));
    point_at(port);
    std::string handshake = stub.wait_line("handshake ");
    ASSERT_NE(handshake, "");
    EXPECT_EQ(unhex(handshake.substr(10)), expected_handshake("pbx.example.com"));
    for (int tick = 0; tick < 2; tick++) {
        SCOPED_TRACE(tick);
        EXPECT_EQ(stub.drain(10).size(), 0u); // nothing before the tick
        advance_s(30);
        EXPECT_EQ(stub.wait_line("frame "), "frame 4 "); // 04 00 00 00
    }
}

TEST_F(TunnelClient, WithoutASystemAddressTheDomainIsTheServerSetting)
{
    if (!start_stub(stub, port))
        GTEST_SKIP() << "python3 is missing";
    point_at(port);
    std::string handshake = stub.wait_line("handshake ");
    EXPECT_EQ(unhex(handshake.substr(10)), expected_handshake(server));
}

TEST_F(TunnelClient, RelaysAConnectionAndAnswersThroughTheTunnel)
{
    if (!start_stub(stub, port))
        GTEST_SKIP() << "python3 is missing";
    point_at(port);
    ASSERT_NE(stub.wait_line("handshake "), "");
    // A relayed HTTP request from claimed peer 192.0.2.1:80, split across
    // two writes so the frame completes on the second read.
    std::string relayed = frame(4, event("GET /r HTTP/1.1\r\nHost: pbx\r\n\r\n", v4(192, 0, 2, 1, 80),
                                         v4(192, 0, 2, 5, 8080)));
    stub.command("send " + hex(relayed.substr(0, 7)));
    stub.drain(10);
    EXPECT_TRUE(requests.empty());
    stub.command("send " + hex(relayed.substr(7)));
    std::string reply = stub.wait_line("frame 1 ");
    ASSERT_NE(reply, "");
    ASSERT_EQ(requests.size(), 1u);
    // One type 1 frame: a 6-byte sub-frame 3 (address, port 0x0050), then the 5 + 38 bytes.
    std::string payload = unhex(reply.substr(8));
    EXPECT_EQ(payload.substr(0, 10), std::string("\x03\0\0\x06\xc0\x00\x02\x01\x00\x50", 10));
    EXPECT_EQ(payload.substr(10), frame(1, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
    socket_address peer = tunnel_read_address(from_std(v4(192, 0, 2, 1, 80)));
    ASSERT_EQ(tunnel_client_streams.count(peer), 1u);
    connection* c = find_connection(tunnel_client_streams[peer]);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->address_claimed);
    EXPECT_EQ(to_std(format_ip_port(tcp_peer_address(c->tcp))), "192.0.2.1:80");

    // An empty event closes it; the next one from the peer is a new stream.
    int first = c->id;
    stub.command("send " + hex(frame(4, event("", v4(192, 0, 2, 1, 80), v4(192, 0, 2, 5, 8080)))));
    for (int i = 0; i < 200 && tunnel_client_streams.count(peer) != 0; i++) {
        pass();
        stub.read_available(5);
    }
    EXPECT_EQ(find_connection(first), nullptr);
    // Its end goes back as a type 1 frame with empty data.
    std::string end = stub.wait_line("frame 1 ");
    EXPECT_EQ(unhex(end.substr(8)), frame(3, v4(192, 0, 2, 1, 80)) + frame(1, ""));
    stub.command("send " + hex(relayed));
    ASSERT_NE(stub.wait_line("frame 1 "), "");
    ASSERT_EQ(tunnel_client_streams.count(peer), 1u);
    EXPECT_NE(tunnel_client_streams[peer], first);
}

TEST_F(TunnelClient, ARelayedHttpsConnectionRunsTheHandshakeHere)
{
    if (!have_openssl() ||
        !run_ok("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=tunnel.test -days 2 "
                "-keyout tunnel.key -out tunnel.pem"))
        GTEST_SKIP() << "openssl is missing";
    default_certificate_path = "tunnel.pem";
    default_key_path = "tunnel.key";
    default_chain_path = "tunnel-none.pem";
    init_certificate_store();
    if (!start_stub(stub, port))
        GTEST_SKIP() << "python3 is missing";
    point_at(port);
    ASSERT_NE(stub.wait_line("handshake "), "");
    // python's ssl is the TLS client; its records travel in type 5 frames.
    stub.command("https 192.0.2.1:443 192.0.2.5:443");
    std::string reply = stub.wait_line("https-reply ", 1500);
    ASSERT_NE(reply, "") << "no answer through the relayed TLS session";
    EXPECT_EQ(unhex(reply.substr(12)), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].compare(0, 16, "GET /relayed HTT"), 0);
    socket_address peer = tunnel_read_address(from_std(v4(192, 0, 2, 1, 443)));
    ASSERT_EQ(tunnel_client_streams.count(peer), 1u);
    EXPECT_TRUE(find_connection(tunnel_client_streams[peer])->tls);
}

TEST_F(TunnelClient, ReconnectsWithinThirtySecondsOfALoss)
{
    if (!start_stub(stub, port))
        GTEST_SKIP() << "python3 is missing";
    point_at(port);
    ASSERT_NE(stub.wait_line("handshake "), "");
    // A relayed stream open when the tunnel goes down goes with it.
    stub.command("send " + hex(frame(4, event("GET /r HTTP/1.1\r\n", v4(192, 0, 2, 1, 80), v4(192, 0, 2, 5, 80)))));
    for (int i = 0; i < 200 && tunnel_client_streams.empty(); i++) {
        pass();
        stub.read_available(5);
    }
    ASSERT_EQ(tunnel_client_streams.size(), 1u);
    stub.command("close");
    ASSERT_NE(stub.wait_line("closed"), "");
    str key = from_std(server);
    for (int i = 0; i < 200; i++) {
        plain_client* c = find_plain_client(key);
        if (c != nullptr && c->state == PLAIN_CLIENT_IDLE)
            break;
        pass();
        stub.read_available(5);
    }
    EXPECT_TRUE(was_logged(server + ": Lost TCP connection"));
    EXPECT_TRUE(tunnel_client_streams.empty());
    EXPECT_TRUE(connection_map.empty());
    EXPECT_EQ(stub.drain(10).size(), 0u); // no reconnect before the tick
    advance_s(30);
    EXPECT_NE(stub.wait_line("accepted"), "");
    std::string handshake = stub.wait_line("handshake ");
    EXPECT_EQ(unhex(handshake.substr(10)), expected_handshake(server));
    advance_s(30);
    EXPECT_EQ(stub.wait_line("frame "), "frame 4 ");
}

TEST_F(TunnelClient, ComesBackWhenTheServerIsRestarted)
{
    if (!start_stub(stub, port))
        GTEST_SKIP() << "python3 is missing";
    point_at(port);
    ASSERT_NE(stub.wait_line("handshake "), "");
    stub.stop();
    // The same port again, once the old stub is gone.
    peer_process again;
    again.pump = pass;
    ASSERT_TRUE(again.start({ "stub", std::to_string(port) }));
    std::string ready = again.wait_line("ready ");
    if (ready != "ready " + std::to_string(port))
        GTEST_SKIP() << "the port was taken meanwhile";
    for (int i = 0; i < 50; i++)
        pass();
    advance_s(30);
    EXPECT_NE(again.wait_line("handshake "), "");
}

TEST_F(TunnelClient, ANewServerSettingRemovesTheOldClient)
{
    peer_process other;
    int other_port = 0;
    if (!start_stub(stub, port) || !start_stub(other, other_port))
        GTEST_SKIP() << "python3 is missing";
    point_at(port);
    ASSERT_NE(stub.wait_line("handshake "), "");
    std::string old_key = server;
    point_at(other_port);
    ASSERT_NE(other.wait_line("handshake "), "");
    EXPECT_NE(stub.wait_line("closed"), "");
    EXPECT_EQ(find_plain_client(from_std(old_key)), nullptr);
    EXPECT_EQ(plain_client_table().size(), 1u);
    advance_s(30);
    EXPECT_EQ(stub.wait_line("accepted", 50), ""); // the old server is left alone
    // Emptying the setting ends the tunnel altogether.
    ctrl_write_setting(SETTING_TUNNEL_SERVER, str());
    start_tunnel_client();
    EXPECT_TRUE(plain_client_table().empty());
}

TEST_F(TunnelClient, AFrameThatCanNeverFitDropsTheConnection)
{
    if (!start_stub(stub, port))
        GTEST_SKIP() << "python3 is missing";
    point_at(port);
    ASSERT_NE(stub.wait_line("handshake "), "");
    // Announces 16 MiB and sends past the limit of 1 MiB + 4.
    ctrl_write_setting(SETTING_MAX_TCP_LENGTH, str_from_cstr("1000"));
    std::string huge = std::string("\x04\xff\xff\xff", 4) + std::string(1048600, 'z');
    stub.command("send " + hex(huge));
    EXPECT_NE(stub.wait_line("closed"), "");
    EXPECT_TRUE(was_logged(server + ": Tunnel frame too long, connection dropped"));
    ctrl_write_setting(SETTING_MAX_TCP_LENGTH, str());
    plain_client* c = find_plain_client(from_std(server));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(string_is_empty(c->receive_buffer));
}

TEST(TunnelServerSetting, PortOutsideTheRangeBecomesEighty)
{
    log_capture_all();
    config_install();
    static const struct {
        const char* setting;
        const char* want_key; // "" when no client is made
    } rows[] = {
        { "tunnel.test:70000", "tunnel.test:80" },
        { "tunnel.test", "tunnel.test:80" },
        { "tunnel.test:0", "tunnel.test:80" },
        { "tunnel.test:8443", "tunnel.test:8443" },
        { "[2001:db8::5]:8080", "2001:db8::5:8080" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting);
        plain_clients_clear();
        ctrl_write_setting(SETTING_TUNNEL_SERVER, str_from_cstr(r.setting));
        start_tunnel_client();
        ASSERT_EQ(plain_client_table().size(), 1u);
        EXPECT_EQ(to_std(plain_client_table().begin()->first), r.want_key);
        EXPECT_TRUE(plain_client_table().begin()->second.is_tunnel);
    }
    plain_clients_clear();
    ctrl_write_setting(SETTING_TUNNEL_SERVER, str());
    clear_log();
}

} // namespace
