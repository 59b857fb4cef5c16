// Rendering of the server side's send records and the senders over real
// loopback sockets.
#include "net/sip_output.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "config/settings.h"
#include "core/constants.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "net/connection.h"
#include "net/sip_input.h"
#include "runtime/log_test_util.h"
#include "runtime/record.h"
#include "runtime/socket_test_util.h"
#include "runtime/tcp.h"
#include "runtime/tcp_listen.h"
#include "runtime/udp_socket.h"

namespace {

// The port is in host byte order; the datagram test converts with ntohs before it calls this.
socket_address at(const char* address, int port)
{
    socket_address a;
    a.address = parse_ip_address(str_from_cstr(address));
    a.port = port;
    return a;
}

// Wraps insert_replacement in standard strings so that a failed comparison prints readable text.
// An empty media argument stands for no media port.
std::string expand(const char* text, const socket_address& local, const char* media,
                   const char* transport)
{
    return to_std(insert_replacement(str_from_cstr(text), local, str_from_cstr(media),
                                     str_from_cstr(transport)));
}

// Appends the fields in exactly the order given, without sorting or merging, so a test can choose
// the order in which the renderer meets them.
str record(std::initializer_list<std::pair<int, std::string>> fields)
{
    str out;
    for (const auto& [code, value] : fields)
        append(out, tlv_append(code, from_std(value)));
    return out;
}

class SipOutput : public ::testing::Test {
protected:
    // The defaults go in first so that the log setting written after them stays in force. The SIP
    // input caches are reset here and again in TearDown, so no test sees state left by another.
    void SetUp() override
    {
        init_setting_defaults();
        ctrl_write_setting(SETTING_LOG_SIP_OTHER, str_from_cstr("true"));
        log_capture_all();
        sip_input_reset_caches();
    }
    void TearDown() override
    {
        sip_input_reset_caches();
        clear_log();
    }
};

TEST_F(SipOutput, PlaceholdersAreFilledForTheSocket)
{
    socket_address v4 = at("192.0.2.10", 5060);
    socket_address v6 = at("2001:db8::1", 5061);
    // Each row picks the local address through ipv6. The rows pin these rules: adr puts an IPv6
    // address in brackets and adrs leaves it bare; alias gives text for tls but none for tcp;
    // cport is the media port plus one, so 10000 gives 10001, and is empty without a media port.
    // An unknown or unterminated placeholder stays as written, and of a doubled brace only the
    // inner pair is consumed, which leaves {5060}.
    static const struct {
        const char* text;
        bool ipv6;
        const char* media;
        const char* transport;
        const char* want;
    } rows[] = {
        { "Via: SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port}", false, "", "udp",
          "Via: SIP/2.0/udp 192.0.2.10:5060" },
        { "<sip:{x-pre-adr}:{x-pre-port}>", true, "", "tcp", "<sip:[2001:db8::1]:5061>" },
        { "c=IN {x-pre-ipv} {x-pre-adrs}", true, "", "udp", "c=IN IP6 2001:db8::1" },
        { "c=IN {x-pre-ipv} {x-pre-adrs}", false, "", "udp", "c=IN IP4 192.0.2.10" },
        { "Via: x{x-pre-alias}", false, "", "tls", "Via: x;alias" },
        { "Via: x{x-pre-alias}", false, "", "tcp", "Via: x" },
        { "m=audio {x-pre-lport}\r\na=rtcp:{x-pre-cport}", false, "10000", "udp",
          "m=audio 10000\r\na=rtcp:10001" },
        { "a=rtcp:{x-pre-cport}.", false, "", "udp", "a=rtcp:." },
        { "{x-pre-nothing} {x-pre-port", false, "", "udp", "{x-pre-nothing} {x-pre-port" },
        { "{{x-pre-port}}", false, "", "udp", "{5060}" },
        { "{x-pre-port}", false, "", "udp", "5060" },
    };
    for (const auto& r : rows) {
        // Names the row's text in a failure, since every row reports from the same line.
        SCOPED_TRACE(r.text);
        EXPECT_EQ(expand(r.text, r.ipv6 ? v6 : v4, r.media, r.transport), r.want);
    }
}

TEST_F(SipOutput, AddressesShowTheirRepresentationAndTheBindAddress)
{
    ctrl_write_setting(SETTING_IP_REPLACEMENT_LIST,
                       str_from_cstr(" 192.0.2.10/203.0.113.5 bad/1.2.3.4 192.0.2.11/ "));
    ctrl_write_setting(SETTING_PORT_BIND4, str_from_cstr("198.51.100.4"));
    // The unspecified address names no interface, so the IPv6 expansion below must fall back to
    // the socket's own address.
    ctrl_write_setting(SETTING_PORT_BIND6, str_from_cstr("::"));
    // The same local address gives two results: adr takes the replacement list entry, adrs the
    // IPv4 bind address.
    EXPECT_EQ(expand("{x-pre-adr} {x-pre-adrs}", at("192.0.2.10", 5060), "", "udp"),
              "203.0.113.5 198.51.100.4");
    EXPECT_EQ(expand("{x-pre-adr}", at("192.0.2.11", 5060), "", "udp"), "192.0.2.11");
    EXPECT_EQ(expand("{x-pre-adrs}", at("2001:db8::1", 5060), "", "udp"), "2001:db8::1");
    EXPECT_TRUE(was_logged("SIP IP address representation: 192.0.2.10 -> 203.0.113.5"));
    // Only the expansion that really changed an address through the list may log; the other two
    // add no line.
    EXPECT_EQ(logged_lines().size(), 1u);
}

TEST_F(SipOutput, RenderAddsTheLengthHeaderAndTheBody)
{
    std::string body(120, 'b');
    // The placeholder and its dot are 14 characters, so the body stays 120 long before expansion.
    body.replace(0, 14, "{x-pre-lport}.");
    // Field 59 comes ahead of 61 to show that output follows record order. Field 59 is copied
    // verbatim although it holds a placeholder, 61 is expanded, and the unknown field 99 leaves no
    // trace.
    str r = record({ { 54, "OPTIONS sip:a SIP/2.0\r\nVia: SIP/2.0/{x-pre-trans}\r\n" },
                     { 59, "X-Plain: {x-pre-port}\r\n" },
                     { 61, "Contact: <sip:{x-pre-port}>\r\n" },
                     { 99, "skipped" },
                     { 88, "OPTIONS" },
                     { 60, "l" },
                     { 15, body } });
    str method;
    std::string got = to_std(render_outgoing_sip(r, at("192.0.2.10", 5060), str_from_cstr("4000"),
                                                 str_from_cstr("tcp"), method));
    std::string body_out = "4000." + body.substr(14);
    // The length must count the expanded body: 14 characters become the 5 of "4000.", so 120 turns
    // into 111. A length taken before expansion would make the receiver wait for 9 bytes that
    // never come.
    EXPECT_EQ(got, "OPTIONS sip:a SIP/2.0\r\nVia: SIP/2.0/tcp\r\nX-Plain: {x-pre-port}\r\n"
                   "Contact: <sip:5060>\r\nl: " + std::to_string(body_out.size()) + "\r\n\r\n" +
                       body_out);
    EXPECT_EQ(to_std(method), "OPTIONS");
    // Without a media port the body is not expanded.
    got = to_std(render_outgoing_sip(r, at("192.0.2.10", 5060), empty_str, str_from_cstr("tcp"), method));
    EXPECT_NE(got.find("l: 120\r\n\r\n{x-pre-lport}."), std::string::npos);
    // Without a length header neither header nor body.
    str bare = record({ { 54, "ACK sip:a SIP/2.0\r\n" }, { 15, body } });
    EXPECT_EQ(to_std(render_outgoing_sip(bare, at("192.0.2.10", 5060), empty_str,
                                         str_from_cstr("udp"), method)),
              "ACK sip:a SIP/2.0\r\n");
}

TEST_F(SipOutput, UdpSendFillsTheBoundAddressAndLogs)
{
    udp_socket s;
    udp_socket_init(s);
    ASSERT_TRUE(udp_open_socket(s, 0, ipv4_loopback, false));
    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, so parallel runs do not collide; getsockname then
    // reads back which it was.
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(peer, reinterpret_cast<sockaddr*>(&sa), &len);
    socket_address to = at("127.0.0.1", ntohs(sa.sin_port));
    // There is no field 15 here, yet field 60 still has to produce a length header, with the value
    // 0.
    str r = record({ { 54, "OPTIONS sip:a SIP/2.0\r\nVia: SIP/2.0/UDP {x-pre-adr}:{x-pre-port}\r\n" },
                     { 88, "OPTIONS" },
                     { 60, "Content-Length" } });
    sip_send_udp(0, 65536, s, to, r, empty_str);
    // The port expected in the Via line is read from the socket, as it was opened without a fixed
    // one.
    std::string want = "OPTIONS sip:a SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                       std::to_string(udp_local_port(s)) + "\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(client_sees(peer, true), want + "(open)");
    EXPECT_TRUE(was_logged("SIP Tx " + to_std(format_ip_port(to)) + ":"));
    close(peer);
    udp_socket_destroy(s);
}

TEST_F(SipOutput, StreamSendWritesOnTheConnection)
{
    tcp_listen_socket* listener = tcp_listen_socket_create();
    ASSERT_TRUE(tcp_open_listen_socket(listener, 0, 0, ipv4_loopback));
    // The connect completes through the listen backlog before anything accepts it, which lets one
    // thread play both ends.
    int client = connect_loopback(listener->port);
    connection& c = connection_map[3];
    // The id has to equal the map key, because delete_connection below looks the entry up by that
    // number.
    c.id = 3;
    c.protocol = CONNECTION_SIP;
    setup_accepted_connection(c, listener);
    str r = record({ { 54, "SIP/2.0 200 Ok\r\nVia: SIP/2.0/{x-pre-trans} {x-pre-adr}{x-pre-alias}\r\n" },
                     { 88, "OPTIONS" },
                     { 60, "Content-Length" } });
    sip_send_stream(c, 0, 65536, r, empty_str);
    EXPECT_EQ(client_sees(client, true),
              "SIP/2.0 200 Ok\r\nVia: SIP/2.0/tcp 127.0.0.1\r\nContent-Length: 0\r\n\r\n(open)");
    // Ends the life of the map entry, so c must not be used from here on.
    delete_connection(3);
    close(client);
    tcp_listen_socket_destroy(listener);
}

} // namespace
