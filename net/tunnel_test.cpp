/*
 * Exercises a tunnel at three levels: the frame and address codec alone, the server end over a
 * loopback TCP connection to a python3 child, and the event handlers fed payloads directly. The
 * fixture swaps global hook tables for recorders, so posted messages, HTTP requests and trust
 * decisions land in file-level vectors. Bytes go out through the child's command line, a pass of
 * accept and serve handles them, and the child's printed lines show what came back. Connections,
 * streams, hooks and the access list are process-wide, so setup must run before an event and
 * teardown must undo it.
 */
#include "net/tunnel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_install.h"
#include "config/settings.h"
#include "core/constants.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "net/plain_client.h"
#include "net/received_packet_test_util.h"
#include "net/stream_input.h"
#include "net/tunnel_test_util.h"
#include "runtime/accept.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"
#include "runtime/pollset.h"
#include "runtime/tcp.h"

using namespace tunnel_test;

namespace {

// Matches a fragment, so a test need not spell out the address or name that stands around it in
// the logged line.
bool logged_containing(const std::string& text)
{
    for (const std::string& line : logged_lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// Used after the << of an assertion, which gtest evaluates on failure alone, so passing tests do
// not pay for joining the lines.
std::string whole_log()
{
    std::string all;
    for (const std::string& line : logged_lines())
        all += line + "\n";
    return all;
}

// --- frames and addresses ------------------------------------------------------------

TEST(TunnelFrames, TakesOnlyWholeFramesOffTheBuffer)
{
    // Buffers are built with an explicit length because the headers hold zero bytes that would end
    // a C string. Some literals are split, as between \x01 and a, since a hex escape takes the hex
    // digits that follow and would run into the payload. The 70000-byte row needs the top length
    // byte: 70000 is 0x011170.
    static const struct {
        const char* name;
        std::string buffer;
        bool want;
        int type;
        std::string payload;
        std::string rest;
    } rows[] = {
        { "type 1 with its five bytes", std::string("\x01\0\0\x05hello", 9), true, 1, "hello", "" },
        { "four of five payload bytes wait", std::string("\x01\0\0\x05hell", 8), false, 0, "", "" },
        { "three header bytes wait", std::string("\x01\0\0", 3), false, 0, "", "" },
        { "empty buffer", "", false, 0, "", "" },
        { "empty frame (keep-alive)", std::string("\x04\0\0\0", 4), true, 4, "", "" },
        { "the next frame stays", std::string("\x02\0\0\x01" "a\x03\0\0\x01" "b", 10), true, 2, "a",
          std::string("\x03\0\0\x01" "b", 5) },
        { "24-bit length", frame(7, std::string(70000, 'x')), true, 7, std::string(70000, 'x'), "" },
        { "unknown type is still a frame", std::string("\xff\0\0\x01z", 5), true, 255, "z", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh copy for each row, because a successful read removes the frame from the buffer
        // it is given.
        str buffer = from_std(r.buffer);
        int type = 0;
        str payload;
        ASSERT_EQ(tunnel_read_frame(buffer, type, payload), r.want);
        if (!r.want) {
            EXPECT_EQ(to_std(buffer), r.buffer); // nothing taken
            continue;
        }
        // For the 0xff row this also proves that the type byte is read unsigned, as 255 and not
        // -1.
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(to_std(payload), r.payload);
        EXPECT_EQ(to_std(buffer), r.rest);
    }
}

TEST(TunnelFrames, WritesTheHeaderBigEndian)
{
    // The length 0x012345 has three different bytes, so a swapped order would show as something
    // other than 01 23 45. The last row is the largest length that three bytes hold, 0xffffff or
    // 16777215.
    static const struct {
        int type;
        std::string payload;
        std::string want_header;
    } rows[] = {
        { 4, "", std::string("\x04\0\0\0", 4) },
        { 1, "hello", std::string("\x01\0\0\x05", 4) },
        { 2, std::string(0x012345, 'p'), std::string("\x02\x01\x23\x45", 4) },
        { 1, std::string(TUNNEL_PAYLOAD_MAX, 'm'), std::string("\x01\xff\xff\xff", 4) },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.payload.size());
        std::string f = to_std(tunnel_make_frame(r.type, from_std(r.payload)));
        // Four header bytes, one for the type and three for the length, then the payload
        // unchanged.
        ASSERT_EQ(f.size(), r.payload.size() + 4);
        EXPECT_EQ(f.substr(0, 4), r.want_header);
        // What it writes reads back.
        str buffer = from_std(f);
        int type = 0;
        str payload;
        ASSERT_TRUE(tunnel_read_frame(buffer, type, payload));
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(string_length(payload), static_cast<int>(r.payload.size()));
    }
    // The length has 24 bits: a longer payload cannot be framed.
    EXPECT_TRUE(string_is_empty(tunnel_make_frame(1, from_std(std::string(TUNNEL_PAYLOAD_MAX + 1, 'm')))));
}

TEST(TunnelFrames, ReadsAddressesByLength)
{
    // Sixteen address bytes and a big-endian port: 0x13c4 is 19 * 256 + 196, which is 5060.
    std::string v6 = unhex("20010db8000000000000000000000001") + std::string("\x13\xc4", 2);
    static const struct {
        const char* name;
        std::string value;
        std::string want_address; // as format_ip_port prints it with the port
    } rows[] = {
        { "6 bytes: IPv4", v4(192, 0, 2, 1, 80), "192.0.2.1:80" },
        { "18 bytes: IPv6", v6, "[2001:db8::1]:5060" },
        { "10 bytes: IPv4 from the first 6", v4(198, 51, 100, 7, 5070) + "more", "198.51.100.7:5070" },
        { "16 bytes is not IPv6", v6.substr(0, 16), "32.1.13.184:0" },
        { "too short", std::string("\x7f\0\0", 3), "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        socket_address a = tunnel_read_address(from_std(r.value));
        // An empty expected string stands for a value that cannot be decoded, and the reader
        // reports that through an empty address.
        if (r.want_address[0] == 0) {
            EXPECT_TRUE(string_is_empty(a.address));
            continue;
        }
        EXPECT_EQ(to_std(format_ip_port(a)), r.want_address);
        // Written back, an address gives its 6 or 18 bytes.
        size_t n = string_length(a.address) == 16 ? 18 : 6;
        EXPECT_EQ(to_std(tunnel_address_value(a)), r.value.substr(0, n));
    }
}

// --- the server end against a python3 tunnel peer ---------------------------------------

struct posted {
    // Texts are converted to std::string when recorded, so gtest can compare and print them
    // directly.
    std::string tag, text, transport;
    socket_address source, destination;
};
std::vector<posted> posts;
void record_post(const str& tag, const str& text, const socket_address& source,
                 const socket_address& destination, const str& transport)
{
    // Runs when the fixture's got() delivers the inbox, so a test that read posts without got()
    // could miss messages still waiting there.
    posts.push_back({ to_std(tag), to_std(text), to_std(transport), source, destination });
}

std::vector<std::string> requests;
// The HTTP server's stand-in: answers every request with "ok".
void answer_request(connection& c, const str& request)
{
    // Recorded before the answer goes out, so a test that has seen the reply can rely on the
    // request being in the list.
    requests.push_back(to_std(request));
    // Goes through the ordinary send for the connection. For a stream inside a tunnel the same
    // call has to come out wrapped in a frame, which the tests check at the peer.
    send(c, str_from_cstr("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
}

std::vector<int> trusted;
// Keeps the id so that a test can tell whether the tunnel's own connection or a stream inside it
// was credited. The true result lets the caller go on as if the address had been accepted.
bool record_trust(connection& c)
{
    trusted.push_back(c.id);
    return true;
}

// The Via address and port equal the claimed source that the datagram test sends it with. Other
// tests reuse the text for different peers, so the tunnel's address and the Via need not agree.
const std::string options = "OPTIONS sip:pbx.test SIP/2.0\r\nVia: SIP/2.0/UDP 198.51.100.7:5070\r\n"
                            "Call-ID: o1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
const std::string invite = "INVITE sip:100@pbx.test SIP/2.0\r\nVia: SIP/2.0/TCP 198.51.100.8:5080\r\n"
                           "Call-ID: i1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";

// A STUN Binding request (RFC 5389 magic cookie) and its transaction id.
const std::string stun_id = "abcdefghijkl";
std::string stun_binding()
{
    // Type 0x0001, length 0 and the cookie make 8 bytes; the 12-byte id completes the 20-byte STUN
    // header. With length 0 no attributes follow.
    return std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8) + stun_id;
}

// Holds a listening loopback socket, the child that connects to it and the saved hook tables. The
// test and the server share one thread, so nothing is accepted or served unless a test calls
// pass(), directly or through a waiting helper.
class TunnelServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        config_install();
        ctrl_write_setting(SETTING_BLACKLIST_CONTHRES, str_from_cstr("0"));
        // Both hook tables are saved before the lines below overwrite single entries; TearDown
        // copies them back whole.
        saved_hooks = connection_hooks;
        saved_input = stream_input_hooks;
        packets = std::make_unique<received_packets>(record_post);
        connection_hooks.trust_authenticated_address = record_trust;
        stream_input_hooks.route_http_request = answer_request;
        // These vectors are globals and would otherwise carry entries from the test that ran
        // before.
        posts.clear();
        requests.clear();
        trusted.clear();
        listener = tcp_listen_socket_create();
        // No port is fixed here; connect_peer gives the child the one found in listener->port.
        ASSERT_TRUE(tcp_open_listen_socket(listener, 0, 0, ipv4_loopback));
        tcp_listen(listener, 8);
        saved_senders = tcp_tunnel;
        // Carried streams have no socket of their own, so their output goes through these senders:
        // the first for the server end, the second for the client end.
        tcp_tunnel = { tunnel_send_data, tunnel_client_send_data };
        // wait_line and drain call this between reads. Without it the server would stand still
        // while the test waits for the child's answer.
        peer.pump = [this] { pass(); };
    }
    void TearDown() override
    {
        peer.stop();
        // Takes begin() afresh on each turn, because deleting a tunnel also deletes the streams it
        // carries and would invalidate a stored iterator.
        while (!connection_map.empty())
            delete_connection(connection_map.begin()->first);
        tunnel_streams.clear();
        acl_clear();
        tcp_listen_socket_destroy(listener);
        packets.reset();
        // Hooks and senders go back after the connections are deleted, since closing a carried
        // stream can still send an end frame through the tunnel.
        connection_hooks = saved_hooks;
        stream_input_hooks = saved_input;
        tcp_tunnel = saved_senders;
        clear_log();
    }

    void allow_loopback()
    {
        // A /32 entry covers exactly the loopback address the child connects from. It has to exist
        // before the peer's first frame is served, or the tunnel is closed.
        socket_address a;
        a.address = ipv4_loopback;
        acl_set_manual_entry(a, 32, true, 1);
    }

    // One pass of the main loop: accept, then serve the connections.
    void pass()
    {
        // Built anew on each pass, because connections may have come or gone since the last one.
        pollset set;
        connections_poll_add(set);
        pollset_add(set, listener->fd, true, false);
        // The short bound matters: a pass with nothing to do must return soon so that the waiting
        // helpers can read the child's output.
        pollset_wait(set, 5);
        if (pollset_readable(set, listener->fd)) {
            int id = next_connection_id++;
            connection& c = connection_map[id];
            // The record is created by the map lookup, initialised, and only then given its id,
            // the same order the socketless tests follow.
            connection_init(c);
            c.id = id;
            setup_accepted_connection(c, listener);
            // Remembers the latest accepted connection, which is the tunnel because a test starts
            // one peer.
            tunnel_id = id;
        }
        // A connection accepted just above was not in this poll set, so its first bytes are read
        // on a later pass.
        connections_poll_serve(set, clock_now_ns());
    }

    bool connect_peer()
    {
        // A false result here makes the calling test skip itself rather than fail, since the
        // machine lacks what the child needs.
        if (!run_ok("python3 -c 'import ssl'"))
            return false;
        EXPECT_TRUE(peer.start({ "peer", std::to_string(listener->port) }));
        // The wait pumps pass(), so the listener can accept while the child is still connecting.
        return peer.wait_line("connected") != "";
    }

    // Sent as hex because the child reads commands by line, and raw frames may hold newlines or
    // zero bytes.
    void send_bytes(const std::string& bytes) { peer.command("send " + hex(bytes)); }

    // Pumps until n posts came (bounded).
    void wait_posts(size_t n)
    {
        // Gives up quietly after 400 rounds; the caller's check of the count is what reports a
        // missing post.
        for (int i = 0; i < 400 && got().size() < n; i++) {
            pass();
            // Collects the child's lines as well, so its output pipe does not fill up while the
            // server is being pumped.
            peer.read_available(5);
        }
    }

    // What reached the server inbox so far.
    std::vector<posted>& got()
    {
        // Moves waiting messages into posts first, so the size a caller sees is current. A later
        // call may grow the vector, so references into it should not be kept across calls.
        packets->deliver();
        return posts;
    }

    // A pointer, so that the recorder can be created after the configuration is installed and
    // dropped before the hooks are restored.
    std::unique_ptr<received_packets> packets;
    connection_services saved_hooks{};
    stream_input_services saved_input{};
    tcp_tunnel_senders saved_senders{};
    tcp_listen_socket* listener = nullptr;
    peer_process peer;
    // Stays 0 until a pass accepts the peer or a test sets it by hand.
    int tunnel_id = 0;
};

TEST_F(TunnelServer, ServesDatagramsAndStreamsOfAnAllowedPeer)
{
    // Comes before the connection, because the access check is made against the tunnel's real
    // address when its frames are handled.
    allow_loopback();
    if (!connect_peer())
        GTEST_SKIP() << "python3 with ssl is missing";
    std::string claimed = v4(198, 51, 100, 7, 5070);
    std::string local = v4(192, 0, 2, 5, 5060);

    // A SIP datagram: posted with the tunnel's datagram tag.
    send_bytes("ZRB!" + frame(1, event(options, claimed, local)));
    wait_posts(1);
    ASSERT_EQ(got().size(), 1u);
    // The tag carries the tunnel's connection id and the local address in hex: c0 00 02 05 is
    // 192.0.2.5. With the id in it, an answer can find its way back through this tunnel.
    EXPECT_EQ(got()[0].tag, "tud:" + std::to_string(tunnel_id) + ":c0000205:5060");
    EXPECT_EQ(got()[0].text, options);
    EXPECT_EQ(got()[0].transport, "udp");
    EXPECT_EQ(to_std(format_ip_port(got()[0].source)), "198.51.100.7:5070");
    EXPECT_EQ(to_std(format_ip_port(got()[0].destination)), "192.0.2.5:5060");
    // The frame counted as the peer's acceptance, on the tunnel itself.
    ASSERT_FALSE(trusted.empty());
    // The id is the tunnel's, not that of a datagram or a stream, since the access entry belongs
    // to the address that really connected.
    EXPECT_EQ(trusted[0], tunnel_id);

    // STUN: answered in a type 2 frame to the source, never posted.
    send_bytes(frame(1, event(stun_binding(), claimed, local)));
    std::string answer = peer.wait_line("frame 2 ");
    ASSERT_NE(answer, "");
    // The prefix "frame 2 " is 8 characters long; the rest of the line is the payload in hex.
    std::string payload = unhex(answer.substr(8));
    // The address sub-frame takes 4 + 6 bytes, the data sub-frame header 4, and a STUN header 20.
    ASSERT_GE(payload.size(), 10u + 4 + 20);
    EXPECT_EQ(payload.substr(0, 10), frame(3, claimed));
    // Skips 10 bytes of address sub-frame and 4 bytes of data header, 14 in all.
    std::string stun = payload.substr(14);
    EXPECT_EQ(stun.substr(0, 2), std::string("\x01\x01", 2)); // Binding success
    // The transaction id follows type, length and cookie, 2 + 2 + 4 bytes, and must be echoed
    // unchanged.
    EXPECT_EQ(stun.substr(8, 12), stun_id);
    EXPECT_EQ(got().size(), 1u);

    // An HTTP stream: served, the answer comes back as type 1 frames for
    // the peer; closing it here sends the empty type 1 frame.
    std::string web_peer = v4(203, 0, 113, 9, 41000);
    send_bytes(frame(4, event("GET /x HTTP/1.1\r\nHost: pbx\r\n\r\n", web_peer, v4(192, 0, 2, 5, 80))));
    std::string reply = peer.wait_line("frame 1 ");
    ASSERT_NE(reply, "") << whole_log();
    // The direction decides the sub-frame: on the way in the peer is the source, in sub-frame 2,
    // and on the way back it is the destination, in sub-frame 3.
    EXPECT_EQ(unhex(reply.substr(8)), frame(3, web_peer) + frame(1, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    ASSERT_EQ(requests.size(), 1u);
    socket_address web_address = tunnel_read_address(from_std(web_peer));
    // The stream table maps the claimed peer address and port to a connection id. The count is
    // asserted before the lookup with [], which would insert an id of 0 for a missing key.
    ASSERT_EQ(tunnel_streams.count(web_address), 1u);
    int web_id = tunnel_streams[web_address];
    connection* web = find_connection(web_id);
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->protocol, CONNECTION_HTTP);
    // Marks an address that the tunnel merely stated, which later keeps such a stream from being
    // taken as an allowed peer.
    EXPECT_TRUE(web->address_claimed);
    // The web pointer must not be used after this call.
    delete_connection(web_id);
    std::string end = peer.wait_line("frame 1 ");
    // An empty data sub-frame is how the far end learns that the stream is over.
    EXPECT_EQ(unhex(end.substr(8)), frame(3, web_peer) + frame(1, ""));
    EXPECT_EQ(tunnel_streams.count(web_address), 0u);

    // A SIP stream: a connection of its own, the chunk posted whole.
    std::string sip_peer = v4(198, 51, 100, 8, 5080);
    send_bytes(frame(2, event(invite, sip_peer, local)));
    wait_posts(2);
    ASSERT_EQ(got().size(), 2u);
    socket_address sip_address = tunnel_read_address(from_std(sip_peer));
    ASSERT_EQ(tunnel_streams.count(sip_address), 1u);
    int sip_id = tunnel_streams[sip_address];
    // Unlike the datagram tag, this one holds both the tunnel id and the stream id, and the
    // address is the peer's: c6 33 64 08 is 198.51.100.8.
    EXPECT_EQ(got()[1].tag, "ttc:" + std::to_string(tunnel_id) + ":" + std::to_string(sip_id) +
                                ":c6336408:5080");
    EXPECT_EQ(got()[1].text, invite);
    EXPECT_EQ(got()[1].transport, "tcp");
    connection* sip = find_connection(sip_id);
    ASSERT_NE(sip, nullptr);
    EXPECT_EQ(sip->protocol, CONNECTION_SIP);
    EXPECT_TRUE(sip->address_claimed);
    // A SIP stream may stay silent between messages, so it needs a long idle limit, and the timer
    // must really be running for the limit to count.
    EXPECT_GE(sip->idle_timeout_ms, 60000);
    EXPECT_TRUE(timer_is_armed(sip->idle_timer));

    // An answer on that stream goes back as a type 1 frame for the peer.
    send(*sip, str_from_cstr("SIP/2.0 100 Trying\r\n\r\n"));
    std::string trying = peer.wait_line("frame 1 ");
    EXPECT_EQ(unhex(trying.substr(8)), frame(3, sip_peer) + frame(1, "SIP/2.0 100 Trying\r\n\r\n"));

    // An 18-byte address is IPv6.
    std::string v6 = unhex("20010db8000000000000000000000007") + std::string("\x13\xc4", 2);
    send_bytes(frame(1, event(options, v6, local)));
    wait_posts(3);
    ASSERT_EQ(got().size(), 3u);
    EXPECT_EQ(to_std(format_ip_port(got()[2].source)), "[2001:db8::7]:5060");

    // A frame missing its last byte waits in the input.
    send_bytes(std::string("\x01\0\0\x05" "abcd", 8));
    // A fixed number of passes, since the expected result is that nothing happens and there is no
    // event to wait for.
    for (int i = 0; i < 40; i++)
        pass();
    connection* t = find_connection(tunnel_id);
    ASSERT_NE(t, nullptr);
    // Four header bytes and four of the five promised payload bytes, all kept until the fifth
    // arrives.
    EXPECT_EQ(string_length(t->input), 8);
    send_bytes("e");
    for (int i = 0; i < 40 && string_length(t->input) != 0; i++)
        pass();
    EXPECT_EQ(string_length(t->input), 0);
    // The finished payload "abcde" holds no whole sub-frame, as "a" would be the type and "bcd" a
    // length of 0x626364. The frame is consumed without posting a message.
    EXPECT_EQ(got().size(), 3u);
}

TEST_F(TunnelServer, ClosesAPeerWithoutAnAllowEntry)
{
    if (!connect_peer())
        GTEST_SKIP() << "python3 with ssl is missing";
    std::string claimed = v4(192, 0, 2, 10, 5060); // say, a trunk's address
    // The mark "ZRB!" opens the connection once, before the first frame. A datagram and a stream
    // arrive together, so the refusal has to stop both kinds.
    send_bytes("ZRB!" + frame(1, event(options, claimed, v4(192, 0, 2, 5, 5060))) +
               frame(4, event("GET / HTTP/1.1\r\n\r\n", claimed, v4(192, 0, 2, 5, 80))));
    EXPECT_NE(peer.wait_line("closed"), "");
    EXPECT_TRUE(got().empty());
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(trusted.empty());
    EXPECT_TRUE(tunnel_streams.empty());
    // The server must drop its record too, not just close the socket.
    EXPECT_EQ(find_connection(tunnel_id), nullptr);
    EXPECT_TRUE(logged_containing("has no allow entry in the access list, closed")) << whole_log();
}

TEST_F(TunnelServer, AnAllowEntryForAClaimedAddressOpensNoTunnel)
{
    // A tunnel inside a tunnel would let its far end pick an allowed address.
    allow_loopback();
    // A connection without a socket. Setting the protocol by hand takes the place of the accept
    // and of the opening mark.
    connection& outer = connection_map[next_connection_id];
    connection_init(outer);
    outer.id = next_connection_id++;
    outer.protocol = CONNECTION_TUNNEL;
    socket_address claimed;
    claimed.address = ipv4_loopback;
    claimed.port = 5000;
    tunnel_id = outer.id;
    tunnel_connection_event(outer, 4, from_std(event("ZRB!" + frame(1, event(options, v4(1, 2, 3, 4, 5), v4(5, 6, 7, 8, 9))),
                                                      v4(127, 0, 0, 1, 5000), v4(192, 0, 2, 5, 80))),
                            clock_now_ns());
    EXPECT_TRUE(got().empty());
    EXPECT_EQ(tunnel_streams.count(claimed), 0u); // the inner stream was closed
    EXPECT_TRUE(logged_containing("has no allow entry in the access list, closed")) << whole_log();
}

// --- events without sockets -----------------------------------------------------------

class TunnelEvents : public TunnelServer {};

TEST_F(TunnelEvents, AnEmptyFirstChunkMakesNothing)
{
    connection& t = connection_map[next_connection_id];
    connection_init(t);
    t.id = next_connection_id++;
    t.protocol = CONNECTION_TUNNEL;
    // Counts the tunnel itself, so an unchanged size means that no stream connection was made.
    size_t before = connection_map.size();
    for (int type : { 2, 3, 4, 5, 6, 7 }) {
        SCOPED_TRACE(type);
        tunnel_connection_event(t, type, from_std(event("", v4(198, 51, 100, 1, 4000), v4(192, 0, 2, 5, 5060))),
                                clock_now_ns());
        EXPECT_EQ(connection_map.size(), before);
    }
    EXPECT_TRUE(got().empty());
    // Data without a peer address belongs to no stream, here or relayed.
    std::string no_peer = frame(1, invite) + frame(3, v4(192, 0, 2, 5, 5060));
    // The payload has data and a local address but lacks sub-frame 2, so there is no key under
    // which a stream could be stored.
    for (int type : { 2, 4 }) {
        SCOPED_TRACE(type);
        tunnel_connection_event(t, type, from_std(no_peer), clock_now_ns());
        EXPECT_EQ(connection_map.size(), before);
    }
    plain_client client;
    client.key = str_from_cstr("tunnel.test:80");
    // The client end gets the same payload and must drop it in the same way, with a log line of
    // its own.
    tunnel_client_connection_event(client, 4, from_std(no_peer), clock_now_ns());
    EXPECT_EQ(connection_map.size(), before);
    EXPECT_TRUE(got().empty());
    EXPECT_TRUE(logged_containing("Tunnel: stream data without a peer address, dropped"));
    EXPECT_TRUE(logged_containing("Tunnel: relayed data without a peer address, dropped"));
}

TEST_F(TunnelEvents, EndingATunnelEndsTheStreamsItCarries)
{
    connection* tunnels[2];
    for (connection*& t : tunnels) {
        t = &connection_map[next_connection_id];
        connection_init(*t);
        t->id = next_connection_id++;
        t->protocol = CONNECTION_TUNNEL;
    }
    // The request lacks its final empty line, so it stays in the stream's input, where the length
    // can be compared later.
    tunnel_connection_event(*tunnels[0], 4, from_std(event("GET / HTTP/1.1\r\n", v4(198, 51, 100, 1, 1), v4(192, 0, 2, 5, 80))),
                            clock_now_ns());
    // Same address but port 2: the port is part of the key, so this makes a second stream.
    tunnel_connection_event(*tunnels[1], 4, from_std(event("GET / HTTP/1.1\r\n", v4(198, 51, 100, 1, 2), v4(192, 0, 2, 5, 80))),
                            clock_now_ns());
    ASSERT_EQ(tunnel_streams.size(), 2u);
    // The same claimed peer through the other tunnel reaches neither stream.
    socket_address shared = tunnel_read_address(from_std(v4(198, 51, 100, 1, 1)));
    int carried = tunnel_streams[shared];
    int before = string_length(find_connection(carried)->input);
    // Names a stream that the first tunnel owns. Accepting it would let one tunnel write into a
    // conversation of another.
    tunnel_connection_event(*tunnels[1], 4, from_std(event("Host: x\r\n", v4(198, 51, 100, 1, 1), v4(192, 0, 2, 5, 80))),
                            clock_now_ns());
    EXPECT_EQ(string_length(find_connection(carried)->input), before);
    EXPECT_EQ(tunnel_streams[shared], carried);
    EXPECT_TRUE(logged_containing("is carried by another tunnel, dropped"));
    // The id is copied out because the record behind the pointer is gone after the deletion.
    int first = tunnels[0]->id;
    delete_connection(first);
    // Only the other tunnel's stream is left; a new tunnel's chunk from the
    // same peer starts a stream of its own.
    ASSERT_EQ(tunnel_streams.size(), 1u);
    EXPECT_EQ(tunnel_streams.begin()->first.port, 2);
    // What remains is the second tunnel and its one stream.
    EXPECT_EQ(connection_map.size(), 2u);
}

TEST_F(TunnelEvents, StreamKindFollowsTheFrameType)
{
    // Types 2 and 3 are SIP, 6 and 7 are LDAP, and the higher of each pair is the TLS kind. LDAP
    // data goes to its own handling, so those rows expect no post.
    static const struct {
        int type;
        int protocol;
        bool tls;
        const char* tag_prefix; // "" when nothing is posted
    } rows[] = {
        { 2, CONNECTION_SIP, false, "ttc:" },
        { 3, CONNECTION_SIP, true, "ttl:" },
        { 6, CONNECTION_LDAP, false, "" },
        { 7, CONNECTION_LDAP, true, "" },
    };
    connection& t = connection_map[next_connection_id];
    connection_init(t);
    t.id = next_connection_id++;
    t.protocol = CONNECTION_TUNNEL;
    int port = 4000;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        // Lets each row look for its own message at index 0.
        posts.clear();
        // A new port for each row gives a new key; with the same port the data would join the
        // stream made by the row before.
        std::string remote = v4(198, 51, 100, 1, ++port);
        tunnel_connection_event(t, r.type, from_std(event(invite, remote, v4(192, 0, 2, 5, 5061))),
                                clock_now_ns());
        socket_address a = tunnel_read_address(from_std(remote));
        ASSERT_EQ(tunnel_streams.count(a), 1u);
        connection* s = find_connection(tunnel_streams[a]);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->protocol, r.protocol);
        EXPECT_EQ(s->tls != 0, r.tls);
        EXPECT_TRUE(s->address_claimed);
        if (r.tag_prefix[0] != 0) {
            ASSERT_EQ(got().size(), 1u);
            EXPECT_EQ(got()[0].tag.compare(0, 4, r.tag_prefix), 0) << got()[0].tag;
            EXPECT_EQ(got()[0].transport, r.tls ? "tls" : "tcp");
        } else {
            EXPECT_TRUE(got().empty());
        }
    }
}

TEST_F(TunnelEvents, ABlockedPeerGetsNoStreamAndTheDelayIsLogged)
{
    ctrl_write_setting(SETTING_HTTP_THREADS, str_from_cstr("1000"));
    ctrl_write_setting(SETTING_MAX_TCP_KEEP, str_from_cstr("1000"));
    connection& t = connection_map[next_connection_id];
    connection_init(t);
    t.id = next_connection_id++;
    t.protocol = CONNECTION_TUNNEL;
    // 250 connections in the map, the tunnel among them.
    while (connection_map.size() < 250) {
        connection& filler = connection_map[next_connection_id];
        connection_init(filler);
        filler.id = next_connection_id++;
    }
    // Port 7000 is not used by a row below: the block must work by address, whatever the port.
    socket_address blocked = tunnel_read_address(from_std(v4(203, 0, 113, 66, 7000)));
    // Two entries are needed because the rows enter as different transports, HTTP for the type 4
    // stream and TCP for the SIP one.
    acl_add_address(blocked, 32, false, ACL_TRANSPORT_HTTP, 0, empty_str);
    acl_add_address(blocked, 32, false, ACL_TRANSPORT_TCP, 0, empty_str);
    // Each case from another port of the address: a repeated line would
    // fold into the one before.
    static const struct {
        const char* name;
        int type; // 0: the tunnel client's relayed connection
        int port;
        const char* threads;
        const char* want;
    } rows[] = {
        { "SIP stream", 2, 7001, "1000",
          "Accepted connection from blacklisted address 203.0.113.66:7001 for 750 ms" },
        { "HTTP stream", 4, 7002, "1000",
          "Accepted connection from blacklisted address 203.0.113.66:7002 for 750 ms" },
        { "relayed connection", 0, 7003, "1000",
          "Accepted connection from blacklisted address 203.0.113.66:7003 for 750 ms" },
        { "no thread setting to divide by", 4, 7004, "0",
          "Accepted connection from blacklisted address 203.0.113.66:7004 for 0 ms" },
    };
    plain_client client;
    client.key = str_from_cstr("tunnel.test:80");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Set inside the loop since the last row works with 0. That row expects a delay of 0 ms in
        // the log instead of a division by zero.
        ctrl_write_setting(SETTING_HTTP_THREADS, str_from_cstr(r.threads));
        str payload = from_std(event(invite, v4(203, 0, 113, 66, r.port), v4(192, 0, 2, 5, 80)));
        if (r.type == 0)
            tunnel_client_connection_event(client, 4, payload, clock_now_ns());
        else
            tunnel_connection_event(t, r.type, payload, clock_now_ns());
        EXPECT_TRUE(was_logged(r.want)) << whole_log();
        // The refused peer must not leave a record, so the map still holds the tunnel and its
        // fillers.
        EXPECT_EQ(connection_map.size(), 250u);
        EXPECT_TRUE(got().empty());
    }
    ctrl_write_setting(SETTING_HTTP_THREADS, str_from_cstr("1000"));
}

} // namespace
