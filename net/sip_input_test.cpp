// SIP input of the control side: UDP datagrams and SIP streams over real
// loopback sockets, what reaches the server side (a recorder in the
// connection hooks), the blacklisting counts and the message log.
#include "net/sip_input.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/constants.h"
#include "core/encoding.h"
#include "core/ip_address.h"
#include "core/sdes_mask.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "net/listen_ports.h"
#include "net/sip_log_filter.h"
#include "net/received_packet_test_util.h"
#include "net/stream_input.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"
#include "runtime/socket_test_util.h"
#include "runtime/tcp.h"
#include "runtime/tcp_listen.h"
#include "runtime/udp_socket.h"

namespace {

// One delivered packet as std strings, so that the checks compare and print it directly. The
// destination is not kept.
struct posted {
    std::string tag, text, source, transport;
};
std::vector<posted> posts;

void record_post(const str& tag, const str& text, const socket_address& source,
                 const socket_address&, const str& transport)
{
    posts.push_back({ to_std(tag), to_std(text), to_std(format_ip_port(source)), to_std(transport) });
}
// Owned by the fixture: made in SetUp and deleted in TearDown, so got() works only between the
// two.
received_packets* packets = nullptr;
// What reached the server inbox so far.
std::vector<posted>& got()
{
    // Hands the waiting packets to record_post first. The list grows until the next SetUp clears
    // it, so the sizes a test checks count from its start, as 2 and then 3 in the stream test.
    packets->deliver();
    return posts;
}
// These four fill the connection hooks, so that the connection code under test reaches no higher
// layer.
void ignore_closed(connection&) {}
void ignore_publish(int, int) {}
void ignore_session(const str&) {}
void ignore_port(int) {}

// A whole message: the blank line ends the head and Content-Length 0 says that no body follows.
// Tests cut it short to get an unfinished one.
const std::string options =
    "OPTIONS sip:100@localhost SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK1\r\n"
    "Call-ID: a@b\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";

// The number goes into Call-ID and User-Agent, so that repeated calls give different messages
// rather than copies of one.
std::string register_from(int n)
{
    return "REGISTER sip:localhost SIP/2.0\r\nCall-ID: r" + std::to_string(n) +
           "\r\nUser-Agent: ua-" + std::to_string(n) + "\r\nContent-Length: 0\r\n\r\n";
}

class SipInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_setting_defaults();
        log_capture_all();
        acl_clear();
        sip_input_reset_caches();
        posts.clear();
        // The hooks are global; they are kept here before being overwritten, and TearDown puts
        // them back.
        saved = connection_hooks;
        connection_hooks = { ignore_closed, ignore_publish, ignore_session, ignore_port };
        packets = new received_packets(record_post);
        // Slot 4 is the number that datagram() passes on, which is why the tag reads "udp:4".
        ASSERT_TRUE(udp_open_socket(sip_udp_sockets()[4], 0, ipv4_loopback, false));
        sip_port = udp_local_port(sip_udp_sockets()[4]);
        // The far end is a real socket, because STUN answers are really sent and have to be read
        // back.
        peer = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        socklen_t len = sizeof sa;
        // sin_port was left 0, so bind picked a free port. It is read back here to make source the
        // address at which answers arrive.
        getsockname(peer, reinterpret_cast<sockaddr*>(&sa), &len);
        source.address = ipv4_loopback;
        source.port = ntohs(sa.sin_port);
        listener = tcp_listen_socket_create();
        ASSERT_TRUE(tcp_open_listen_socket(listener, 0, 0, ipv4_loopback));
        // Comes last, so that lines logged while opening sockets don't spoil checks that expect an
        // empty log.
        clear_log();
    }
    void TearDown() override
    {
        // Takes the first entry anew each time, as deleting a connection removes it from the map
        // and would invalidate a running iterator. This is done while the listener and the no-op
        // hooks still exist.
        while (!connection_map.empty())
            delete_connection(connection_map.begin()->first);
        // Stays -1 in tests that open no stream.
        if (client >= 0)
            close(client);
        close(peer);
        tcp_listen_socket_destroy(listener);
        sip_udp_sockets().clear();
        delete packets;
        packets = nullptr;
        connection_hooks = saved;
        acl_clear();
        sip_input_reset_caches();
        clear_log();
    }
    // Calls the receive step directly instead of sending through the socket, so from can be an
    // address that no test socket has, such as 127.0.0.3.
    void datagram(const std::string& bytes, const socket_address& from)
    {
        sip_udp_receive(4, from_std(bytes), from, udp_local_address(sip_udp_sockets()[4]));
    }
    // What the peer socket received within a short wait; "" for nothing.
    std::string peer_got()
    {
        // client_sees ends its text with the state of the socket. A UDP socket has no peer that
        // closes it, so the mark is "(open)" and its 6 characters are cut off.
        std::string got = client_sees(peer, true);
        return got.substr(0, got.size() - std::string("(open)").size());
    }
    connection& open_stream()
    {
        // Connects first, so that a connection is already waiting at the listener when the setup
        // below takes it.
        client = connect_loopback(listener->port);
        // The key and the id must agree; the 7 returns in the tag "tcp:7".
        connection& c = connection_map[7];
        c.id = 7;
        c.protocol = CONNECTION_SIP;
        setup_accepted_connection(c, listener);
        return c;
    }
    // Puts the bytes straight into the input buffer, as if just read, and runs the parser. Nothing
    // travels over the client socket, which only shows whether the stream was closed.
    void stream(connection& c, const std::string& bytes)
    {
        append(c.input, from_std(bytes));
        sip_stream_input(c);
    }

    connection_services saved{};
    int sip_port = 0;
    int peer = -1;
    int client = -1;
    socket_address source;
    tcp_listen_socket* listener = nullptr;
};

TEST_F(SipInput, DatagramsArePostedWholeWithTheSocketTag)
{
    datagram(options, source);
    ASSERT_EQ(got().size(), 1u);
    EXPECT_EQ(got()[0].tag, "udp:4");
    EXPECT_EQ(got()[0].text, options);
    EXPECT_EQ(got()[0].transport, "udp");
    EXPECT_EQ(got()[0].source, to_std(format_ip_port(source)));
}

TEST_F(SipInput, KeepAlivesAndBrokenDatagrams)
{
    // A keep-alive is dropped silently: it is neither posted nor logged as an illegal pdu.
    datagram("\r\n\r\n", source);
    EXPECT_TRUE(got().empty());
    EXPECT_EQ(logged_lines(), std::vector<std::string>());

    // The first line takes 35 bytes with its line end, so 40 bytes stop after "Via: ". No blank
    // line ends the head, and the datagram is logged instead of posted.
    std::string cut = options.substr(0, 40);
    datagram(cut, source);
    EXPECT_TRUE(got().empty());
    std::string hex = to_std(hex_encode(from_std(cut), false));
    EXPECT_TRUE(was_logged("Illegal pdu(" + to_std(format_ip_port(source)) + "=40): " + hex));

    // Only the first 100 bytes are shown.
    std::string hundred;
    // 'x' is 0x78, so 100 bytes give 200 hex digits, while the logged size is still the full 300.
    for (int i = 0; i < 100; i++)
        hundred += "78";
    datagram(std::string(300, 'x'), source);
    EXPECT_TRUE(was_logged("Illegal pdu(" + to_std(format_ip_port(source)) + "=300): " + hundred));
}

TEST_F(SipInput, StunBindingRequestIsAnsweredWithTheSendersAddress)
{
    // RFC 5389 Binding request: type 1, length 0, cookie, 12-byte id.
    std::string request("\x00\x01\x00\x00\x21\x12\xa4\x42" "abcdefghijkl", 20);
    datagram(request, source);
    std::string answer = peer_got();
    // 20 bytes of header and 12 of MAPPED-ADDRESS, which is a 4-byte attribute head and an 8-byte
    // value.
    ASSERT_GE(answer.size(), 32u);
    // 0x0101 is the Binding success response. The 12-byte id must come back unchanged, as the
    // asker matches the answer by it.
    EXPECT_EQ(answer.substr(0, 2), std::string("\x01\x01", 2));
    EXPECT_EQ(answer.substr(8, 12), "abcdefghijkl");
    // MAPPED-ADDRESS: type 1, length 8, family 1, the port, the address.
    std::string mapped("\x00\x01\x00\x08\x00\x01", 6);
    // The port goes high byte first: 5060 would be 0x13 0xc4.
    mapped += char(source.port >> 8);
    mapped += char(source.port & 0xff);
    mapped += std::string("\x7f\x00\x00\x01", 4);
    EXPECT_NE(answer.find(mapped), std::string::npos);
    EXPECT_TRUE(got().empty());

    // A response must stay unanswered, or two STUN ends could go on answering each other.
    std::string response("\x01\x01\x00\x00\x21\x12\xa4\x42" "abcdefghijkl", 20);
    datagram(response, source);
    // poll returns 0 when the 300 ms pass with nothing to read.
    pollfd p = { peer, POLLIN, 0 };
    EXPECT_EQ(poll(&p, 1, 300), 0);
}

TEST_F(SipInput, RefusedSourcesAreNotRead)
{
    // The 32 bits of the mask make the entry cover this one address only.
    acl_add_address(source, 32, false, ACL_TRANSPORT_UDP, 0, empty_str);
    datagram(options, source);
    EXPECT_TRUE(got().empty());
}

// A REGISTER asks for its challenge: however often it comes (a phone that
// repeats it on a lossy link, a scanner), the input does not count it. An
// INVITE from an unlisted source still does, before the server side could
// drop anything.
TEST_F(SipInput, RegistersAreNotCountedInvitesAre)
{
    // An attempt is 16 sixteenths, so the limit of 5 is reached at 80.
    ctrl_write_setting(SETTING_BLACKLIST_ATTEMPTS, str_from_cstr("5"));
    socket_address scanner;
    scanner.address = parse_ip_address(str_from_cstr("127.0.0.3"));
    scanner.port = 5070;
    for (int i = 0; i < 20; i++)
        datagram(register_from(i), scanner);
    EXPECT_EQ(acl_lookup(scanner, ACL_TRANSPORT_UDP), 0);
    // Not counting a message doesn't mean dropping it: all 20 were delivered.
    EXPECT_EQ(got().size(), 20u);
    std::string invite = "INVITE sip:100@localhost SIP/2.0\r\nCall-ID: i\r\nContent-Length: 0\r\n\r\n";
    // Two INVITEs weigh 2 * 32 = 64, which is below 80; the third makes 96 and puts the source on
    // the list. The REGISTERs before them added 0.
    for (int i = 0; i < 2; i++)
        datagram(invite, scanner);
    EXPECT_EQ(acl_lookup(scanner, ACL_TRANSPORT_UDP), 0);
    datagram(invite, scanner);
    EXPECT_LT(acl_lookup(scanner, ACL_TRANSPORT_UDP), 0);
}

TEST_F(SipInput, AnsweredSubscribeChallengesAreNotCounted)
{
    // With one attempt allowed, the limit is 16 sixteenths.
    ctrl_write_setting(SETTING_BLACKLIST_ATTEMPTS, str_from_cstr("1"));
    std::string subscribe = "SUBSCRIBE sip:a@localhost SIP/2.0\r\nAuthorization: Digest "
                            "username=\"a\",response=\"00\"\r\nContent-Length: 0\r\n\r\n";
    // A digest response gives the message weight 0, so even 40 of them leave the count where it
    // was.
    for (int i = 0; i < 40; i++)
        datagram(subscribe, source);
    EXPECT_EQ(acl_lookup(source, ACL_TRANSPORT_UDP), 0);
    // An unauthenticated one weighs a sixteenth of an attempt.
    std::string bare = "SUBSCRIBE sip:a@localhost SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    // 15 messages of weight 1 make 15 of 16. The next one reaches the limit exactly, which is
    // enough.
    for (int i = 0; i < 15; i++)
        datagram(bare, source);
    EXPECT_EQ(acl_lookup(source, ACL_TRANSPORT_UDP), 0);
    datagram(bare, source);
    EXPECT_LT(acl_lookup(source, ACL_TRANSPORT_UDP), 0);
}

TEST_F(SipInput, StreamMessagesArePostedOneByOne)
{
    connection& c = open_stream();
    std::string two = options + options;
    stream(c, "\r\n\r\n");
    EXPECT_TRUE(got().empty());
    EXPECT_TRUE(string_is_empty(c.input));
    EXPECT_TRUE(was_logged("SIP: 4 bytes from " + to_std(format_ip_port(tcp_peer_address(c.tcp)))));
    // Two messages and the first 30 bytes of a third arrive in one piece. The whole ones are
    // posted and the rest stays in input until the next bytes complete it.
    stream(c, two + options.substr(0, 30));
    ASSERT_EQ(got().size(), 2u);
    EXPECT_EQ(got()[0].tag, "tcp:7");
    EXPECT_EQ(got()[0].text, options);
    EXPECT_EQ(got()[1].text, options);
    EXPECT_EQ(got()[1].transport, "tcp");
    EXPECT_EQ(to_std(c.input), options.substr(0, 30));
    stream(c, options.substr(30));
    ASSERT_EQ(got().size(), 3u);
    EXPECT_TRUE(string_is_empty(c.input));
}

TEST_F(SipInput, StunFramesOnAStreamAreDropped)
{
    connection& c = open_stream();
    // The length field holds 4, the bytes after the 20-byte header, so the frame is 24 long. If
    // "wxyz" were left behind, it would stand before OPTIONS and spoil that message.
    std::string frame("\x00\x01\x00\x04\x21\x12\xa4\x42" "abcdefghijkl" "wxyz", 24);
    stream(c, frame + options);
    ASSERT_EQ(got().size(), 1u);
    EXPECT_EQ(got()[0].text, options);
}

TEST_F(SipInput, AStreamThatNeverEndsAMessageIsCutOff)
{
    connection& c = open_stream();
    // The header line never ends. 60000 bytes are within the limit of 65536 and are kept; 10000
    // more make 70000, which clears the input and closes the socket.
    std::string head = "OPTIONS sip:x SIP/2.0\r\nX: ";
    stream(c, head + std::string(60000 - head.size(), 'a'));
    EXPECT_EQ(string_length(c.input), 60000);
    EXPECT_GE(tcp_fd(c.tcp), 0);
    stream(c, std::string(10000, 'a'));
    EXPECT_TRUE(string_is_empty(c.input));
    EXPECT_LT(tcp_fd(c.tcp), 0);
    EXPECT_EQ(c.idle_timeout_ms, 0);
    EXPECT_EQ(client_sees(client, true), "(closed)");
}

TEST_F(SipInput, ABadContentLengthEndsTheStream)
{
    connection& c = open_stream();
    // Without a readable length the end of the message can't be found, nor the start of the next,
    // so the stream is closed instead of being searched further.
    stream(c, "OPTIONS sip:x SIP/2.0\r\nContent-Length: ten\r\n\r\n");
    EXPECT_TRUE(got().empty());
    EXPECT_LT(tcp_fd(c.tcp), 0);
}

TEST(SipLogFilter, ParsesFlagsAndWatchList)
{
    sip_log_filter f;
    sip_log_filter_parse(f, str_from_cstr("sip=5 regs=true dialog=yes watchlist=10.0.0.5+%5B2001%3Adb8%3A%3A1%5D+host other=true"));
    EXPECT_EQ(f.regs, 1);
    EXPECT_EQ(f.dialog, 0);
    EXPECT_EQ(f.other, 1);
    EXPECT_EQ(f.subnot, 0);
    EXPECT_EQ(f.watchlist.size(), 2u);
    str a = parse_ip_address(str_from_cstr("10.0.0.5"));
    str b = parse_ip_address(str_from_cstr("10.0.0.6"));
    // Port 65536 lies outside 0..1023 and so stands for traffic without a call port.
    static const struct {
        const char* method;
        int port;
        bool watched;
        bool want;
    } rows[] = {
        { "REGISTER", 65536, false, true },
        { "INVITE", 65536, false, false },
        { "INVITE", 65536, true, true },
        { "OPTIONS", 3, false, false }, // a call port counts as a dialog
        { "OPTIONS", 65536, false, true },
        { "NOTIFY", 65536, false, false },
        { "NOTIFY", 65536, true, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.method) + " " + std::to_string(r.port));
        EXPECT_EQ(sip_log_filter_matches(f, str_from_cstr(r.method), r.watched ? a : b, r.port),
                  r.want);
    }
}

TEST_F(SipInput, GlobalLogFollowsTheKindSettingAndTheWatchList)
{
    socket_address watched;
    watched.address = parse_ip_address(str_from_cstr("10.0.0.5"));
    watched.port = 5060;
    socket_address other = watched;
    other.address = parse_ip_address(str_from_cstr("10.0.0.6"));
    // With REGISTER logging off, only the watch list can let a line through. The two calls below
    // differ just in the peer.
    ctrl_write_setting(SETTING_LOG_SIP_REGISTER, str_from_cstr("false"));
    ctrl_write_setting(SETTING_LOG_SIP_WATCHLIST, str_from_cstr("[::1] 10.0.0.5 pbx.example"));
    str text = from_std(register_from(1));
    log_sip_message(0, 65536, text, str_from_cstr("REGISTER"), "Tx", source, other);
    EXPECT_FALSE(was_logged("SIP Tx 10.0.0.6:5060:"));
    log_sip_message(0, 65536, text, str_from_cstr("REGISTER"), "Tx", source, watched);
    EXPECT_TRUE(was_logged("SIP Tx 10.0.0.5:5060:"));
    EXPECT_TRUE(ctrl_is_watched_address(parse_ip_address(str_from_cstr("::1"))));
    EXPECT_FALSE(ctrl_is_watched_address(parse_ip_address(str_from_cstr("10.0.0.6"))));
    // The watched line must go first, as the last check wants no line at all.
    clear_log();
    ctrl_write_setting(SETTING_LOG_SIP_OTHER, str_from_cstr("true"));
    // The kind is switched on here, so it is the blank text that keeps the log empty.
    log_sip_message(0, 65536, from_std(" \r\n"), str_from_cstr("OPTIONS"), "Tx", source, other);
    EXPECT_TRUE(logged_lines().empty());
}

TEST_F(SipInput, LoggedCopiesHideSdesKeys)
{
    ctrl_write_setting(SETTING_LOG_SIP_OTHER, str_from_cstr("true"));
    // One key is followed by a lifetime and an index, the other by the line end. The mask has to
    // stop at the first '|' and keep what follows it.
    std::string sdp = "v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32\r\n"
                      "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj\r\n";
    log_sip_message(0, 65536, from_std(sdp), str_from_cstr("INVITE"), "Tx", source, source);
    std::string attachment;
    // The log's list is walked under its mutex, as logging may change it.
    mutex_lock(log_mutex, "test", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        attachment += to_std(n->entry.attachment);
    mutex_unlock(log_mutex, "test", 2);
    EXPECT_EQ(attachment, "v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:***|2^20|1:32\r\n"
                          "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:***\r\n");
    // Without a key the text is the same buffer.
    str plain = from_std(options);
    // Compares the buffer addresses, not the characters: a text without a key must not be copied.
    EXPECT_EQ(str_peek(mask_sdes_keys(plain)), str_peek(plain));
}

} // namespace
