// WebSocket framing on loopback connections in the real table: the accept
// key against RFC 6455 and python3's hashlib/base64, frames cut at every
// offset, fragments, compressed messages made by python3's zlib, the
// limits, the writer's headers, the keep-alive timers on the virtual
// clock, the Close answer, the upgrade itself and the registration
// clean-up. Messages reach the command processor, whose "Received
// websocket %d" lines (with the text) show what it was given.
#include "web/clients/websocket.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "calls/presence/registrar.h"
#include "core/encoding.h"
#include "web/server/router.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;
using web_test::route;

str S(const std::string& text) { return from_std(text); }

// One frame as a client writes it.
std::string frame(int first_byte, const std::string& payload, bool masked = true, uint32_t mask = 0x37fa213d)
{
    // The first byte holds FIN, the compression bit and the opcode together: 0x81 is a whole text,
    // 0x01 the first part of one, 0x80 a last continuation and 0xC1 a whole compressed text.
    std::string out(1, static_cast<char>(first_byte));
    size_t n = payload.size();
    int mask_bit = masked ? 0x80 : 0;
    if (n <= 125) {
        out += static_cast<char>(mask_bit | static_cast<int>(n));
    } else if (n <= 65535) {
        out += static_cast<char>(mask_bit | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    } else {
        out += static_cast<char>(mask_bit | 127);
        // Writes the length as eight bytes, highest first, so 65536 becomes 00 00 00 00 00 01 00
        // 00.
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((static_cast<uint64_t>(n) >> shift) & 0xff);
    }
    if (!masked)
        return out + payload;
    // The mask goes out highest byte first: the default 0x37fa213d is sent as 37 fa 21 3d, and the
    // first payload byte is combined with 37.
    char key[4] = { static_cast<char>(mask >> 24), static_cast<char>(mask >> 16), static_cast<char>(mask >> 8),
                    static_cast<char>(mask) };
    out.append(key, 4);
    for (size_t i = 0; i < n; i++)
        out += static_cast<char>(payload[i] ^ key[i & 3]);
    return out;
}

// The server frames in a byte string: (first byte, payload); header
// lengths go to sizes.
std::vector<std::pair<int, std::string>> server_frames(const std::string& bytes, std::vector<int>* sizes = nullptr)
{
    std::vector<std::pair<int, std::string>> out;
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        int first = static_cast<unsigned char>(bytes[at]);
        int code = static_cast<unsigned char>(bytes[at + 1]);
        // RFC 6455 forbids a server to mask. A set bit would also shift the payload by four bytes,
        // which this reader does not allow for.
        EXPECT_EQ(code & 0x80, 0) << "server frames are never masked";
        uint64_t n = code & 0x7f;
        size_t header = 2;
        if (n == 126) {
            n = (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
            header = 4;
        } else if (n == 127) {
            n = 0;
            for (int i = 0; i < 8; i++)
                n = (n << 8) | static_cast<unsigned char>(bytes[at + 2 + i]);
            header = 10;
        }
        // The header length shows which of the three length forms the writer chose, something the
        // payload alone cannot tell.
        if (sizes != nullptr)
            sizes->push_back(static_cast<int>(header));
        out.emplace_back(first, bytes.substr(at + header, n));
        at += header + n;
    }
    // A truncated last frame moves at past the end, and a single stray byte leaves it short;
    // either way the two differ.
    EXPECT_EQ(at, bytes.size()) << "whole frames only";
    return out;
}

// What the command processor was given, in order.
std::vector<std::string> received()
{
    // Reads the global log from its oldest entry under log_mutex. The prefix "Received websocket "
    // leaves out the "Received on websocket" lines of watched peers and the "Received unknown
    // action" lines of the command processor; the message itself is the entry's attachment.
    std::vector<std::string> out;
    mutex_lock(log_mutex, "received", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        if (to_std(n->entry.text).rfind("Received websocket ", 0) == 0)
            out.push_back(to_std(n->entry.attachment));
    mutex_unlock(log_mutex, "received", 2);
    return out;
}

// Connects the real reader and writer to the hooks, so that bytes fed to a connection reach
// websocket_input and replies travel over the loopback socket. Log entries serve as the record of
// what was delivered.
class WebSocket : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        web_server_static_init();
        connection_hooks.send_websocket = send_websocket_frame;
        stream_input_hooks.websocket_input = websocket_input;
    }
    void TearDown() override
    {
        connection_hooks.send_websocket = nullptr;
        WebTest::TearDown();
    }
    // An upgraded connection, as the router leaves it.
    connection& open(int* fd)
    {
        // No handshake takes place; the protocol and the first timers, 10 s to the ping and 15 s
        // to the deletion, are set by hand to what the upgrade sets.
        connection& c = connect_pair(false, fd);
        c.protocol = CONNECTION_WEBSOCKET;
        arm_websocket_timers(c, 10, 15);
        return c;
    }
    // Goes through the connection's general input path, so buffering of partial frames between two
    // calls is tested too.
    void feed(connection& c, const std::string& bytes) { on_input(c, S(bytes), 0); }
};

TEST_F(WebSocket, AcceptKeyOfTheStandardAndOfRandomKeys)
{
    // The sample key and answer printed in RFC 6455; the second check adds blanks and a line end
    // that have to be trimmed.
    EXPECT_EQ(to_std(websocket_accept_key(S("dGhlIHNhbXBsZSBub25jZQ=="))), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(to_std(websocket_accept_key(S(" \tdGhlIHNhbXBsZSBub25jZQ==\r\n"))), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // The fixed seed gives the same 200 keys on every run, so a failure can be repeated.
    std::mt19937 rng(6455);
    std::vector<std::string> keys;
    std::ofstream list("keys.txt");
    for (int i = 0; i < 200; i++) {
        std::string raw;
        // Sixteen random bytes per key, the size the standard asks for, become 24 characters of
        // base64 without blanks. That lets python split the file on white space.
        for (int k = 0; k < 16; k++)
            raw += static_cast<char>(rng());
        keys.push_back(to_std(base64_encode(S(raw), 0)));
        list << keys.back() << "\n";
    }
    list.close();
    std::string want = run("python3 -c 'import base64, hashlib, sys\n"
                           "for k in open(\"keys.txt\").read().split():\n"
                           "  print(base64.b64encode(hashlib.sha1((k + \"258EAFA5-E914-47DA-95CA-C5AB0DC85B11\").encode()).digest()).decode())'");
    std::istringstream lines(want);
    for (const std::string& key : keys) {
        std::string expected;
        // Running out of lines means that python3 did not run or stopped early, which is reported
        // apart from a wrong key.
        ASSERT_TRUE(std::getline(lines, expected)) << "python3 reference failed";
        EXPECT_EQ(to_std(websocket_accept_key(S(key))), expected) << key;
    }
}

TEST_F(WebSocket, MixedFramesCutAtEveryOffsetDispatchAlike)
{
    // 20 frames: texts and binaries masked and not, lengths around 125 and
    // 65535, pings, pongs, a reserved opcode, a fragmented text with a ping
    // between its parts, and a continuation without a message.
    std::string stream;
    // The expected messages and pongs are collected while the stream is built, so each frame
    // stands beside what it should cause.
    std::vector<std::string> want_messages;
    std::vector<std::string> want_pongs;
    auto text = [&](const std::string& t, bool masked) {
        stream += frame(0x81, t, masked);
        want_messages.push_back(t);
    };
    text("{\"action\":\"first\"}", true);
    // Lengths 125 and 126 lie on either side of the step to the 16-bit form, and 65535 and 65536
    // on either side of the step to the 64-bit form.
    text(std::string(125, 'a'), false);
    text(std::string(126, 'b'), true);
    stream += frame(0x89, "ping-1");
    want_pongs.push_back("ping-1");
    stream += frame(0x82, std::string("\x00\x01\x02", 3));
    want_messages.push_back(std::string("\x00\x01\x02", 3));
    text(std::string(65535, 'c'), true);
    text(std::string(65536, 'd'), false);
    stream += frame(0x8A, "pong");
    // Neither the reserved opcode nor the continuation after it adds to the expected lists: both
    // must be skipped without disturbing the frames behind them.
    stream += frame(0x83, "reserved");
    stream += frame(0x80, "orphan continuation");
    // Three parts that must arrive as the single message "Hello, world". The empty ping in between
    // is answered at once, with an empty pong, and must not break the joining.
    stream += frame(0x01, "Hel");
    stream += frame(0x89, "");
    want_pongs.push_back("");
    stream += frame(0x00, "lo, ");
    stream += frame(0x80, "world");
    want_messages.push_back("Hello, world");
    // An empty text is a message as well and must be delivered, not dropped.
    text("", true);
    text("x", false);
    stream += frame(0x89, "ping-2", false);
    want_pongs.push_back("ping-2");
    text("{\"action\":\"last\"}", true);
    text(std::string(300, 'e'), true);

    std::vector<size_t> cuts;
    // The stream is over 131000 bytes long, too many for a run at each offset. Cuts go byte by
    // byte through the first and last 400 bytes, where the small frames are, and in about 130
    // steps of 997 between them. The first cut leaves the first feed empty, the last one the
    // second.
    for (size_t cut = 0; cut <= stream.size(); cut += (cut < 400 || stream.size() - cut < 400) ? 1 : 997)
        cuts.push_back(cut);
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        clear_log();
        int fd = -1;
        connection& c = open(&fd);
        feed(c, stream.substr(0, cut));
        feed(c, stream.substr(cut));
        EXPECT_EQ(received(), want_messages);
        std::vector<std::string> pongs;
        for (const auto& [first, payload] : server_frames(drain_client(fd))) {
            // The stream's pings are the sole reason for the server to write, so any other first
            // byte is an error.
            EXPECT_EQ(first, 0x8A);
            pongs.push_back(payload);
        }
        EXPECT_EQ(pongs, want_pongs);
        // Nothing may be left over, or a frame was measured too short or is still being waited
        // for.
        EXPECT_EQ(string_length(c.input), 0);
        // The loop opens hundreds of connections, so each one is deleted and its client end closed
        // before the next.
        delete_connection(c.id);
        close(fd);
        clients.pop_back();
        // One bad cut is enough to look at; the others would mostly repeat the same message.
        if (HasFailure())
            break;
    }
}

TEST_F(WebSocket, LengthsTheConnectionCannotHoldEndIt)
{
    // A small limit lets frames of modest size cross it. The first row's length, 2147483648, would
    // be negative in a signed 32-bit integer. The second is 4294967301, whose lower half alone
    // reads 5 and would match "hello". The third is 0x186a1 = 100001, one past the limit, and the
    // two parts of the last add up to 120000.
    ctrl_write_setting(SETTING_MAX_TCP_LENGTH, S("100000"));
    static const struct {
        const char* what;
        std::string bytes;
    } rows[] = {
        { "0x80000000 in the low bytes", std::string("\x81\x7f\x00\x00\x00\x00\x80\x00\x00\x00", 10) },
        { "a high byte set", std::string("\x81\x7f\x00\x00\x00\x01\x00\x00\x00\x05hello", 15) },
        { "past the limit", std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x86\xa1", 10) },
        { "fragments past it", frame(0x01, std::string(60000, 'a')) + frame(0x00, std::string(60000, 'b')) },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        clear_log();
        int fd = -1;
        connection& c = open(&fd);
        // A good frame follows each bad one and must not be delivered, since the rest of the input
        // is dropped with it.
        feed(c, r.bytes + frame(0x81, "after"));
        EXPECT_EQ(c.close_after_output, 1);
        EXPECT_EQ(string_length(c.input), 0);
        EXPECT_TRUE(received().empty());
        delete_connection(c.id);
    }
    int fd = -1;
    connection& c = open(&fd);
    // Exactly 100000 bytes, which shows that the comparison with the limit is "greater than".
    feed(c, frame(0x81, std::string(100000, 'x')));
    EXPECT_EQ(received().size(), 1u) << "the limit itself fits";
}

TEST_F(WebSocket, CompressedMessagesShareTheirWindow)
{
    // Three messages from python3's raw deflate with context takeover: the
    // second and third refer back into the first.
    std::string out = run("python3 -c 'import zlib\n"
                          "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
                          "for m in [b\"{\\\"action\\\":\\\"subscribe\\\",\\\"topic\\\":\\\"calls of the domain\\\"}\",\n"
                          "          b\"{\\\"action\\\":\\\"subscribe\\\",\\\"topic\\\":\\\"calls of the domain\\\",\\\"n\\\":2}\",\n"
                          "          b\"{\\\"action\\\":\\\"unsubscribe\\\",\\\"topic\\\":\\\"calls of the domain\\\"}\"]:\n"
                          "  d = c.compress(m) + c.flush(zlib.Z_SYNC_FLUSH)\n"
                          "  assert d.endswith(b\"\\x00\\x00\\xff\\xff\")\n"
                          "  print(d[:-4].hex())'");
    // The script cuts the four bytes 00 00 ff ff from the end of each message, as
    // permessage-deflate prescribes, so the inflater has to manage without them.
    std::vector<std::string> packed;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        packed.push_back(to_std(hex_decode(S(line))));
    ASSERT_EQ(packed.size(), 3u) << out;
    // Makes sure the data really tests the shared window: a second message compressed on its own
    // would not be this small.
    EXPECT_LT(packed[1].size(), packed[0].size() / 2) << "the second message is a back-reference";
    int fd = -1;
    connection& c = open(&fd);
    websocket_add_inflater(c);
    std::string stream;
    // All three go into one feed on one connection, in the order they were compressed; in another
    // order the back-references would point at the wrong text.
    for (const std::string& p : packed)
        stream += frame(0xC1, p);
    feed(c, stream + frame(0xC1, "plain?", true));
    std::vector<std::string> want = { "{\"action\":\"subscribe\",\"topic\":\"calls of the domain\"}",
                                      "{\"action\":\"subscribe\",\"topic\":\"calls of the domain\",\"n\":2}",
                                      "{\"action\":\"unsubscribe\",\"topic\":\"calls of the domain\"}" };
    std::vector<std::string> got = received();
    // The fourth entry belongs to "plain?", which is marked compressed but is no deflate data.
    ASSERT_EQ(got.size(), 4u);
    got.pop_back();  // "plain?" does not inflate: an empty text
    EXPECT_EQ(got, want);
    // RSV1 on a connection without the extension: taken as it stands.
    clear_log();
    int fd2 = -1;
    connection& plain = open(&fd2);
    feed(plain, frame(0xC1, "plain?"));
    EXPECT_EQ(received(), std::vector<std::string>{ "plain?" });
}

TEST_F(WebSocket, InflateBombEndsTheConnection)
{
    ctrl_write_setting(SETTING_MAX_TCP_LENGTH, S("1048576"));
    // 64 MiB of zero bytes shrink by roughly a thousand to one, so the frame itself stays well
    // under the 1 MiB limit. The two assertions on its size prove that the length check on frames
    // cannot be what stops it.
    std::string bomb = to_std(hex_decode(S(run("python3 -c 'import zlib\n"
                                               "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
                                               "print((c.compress(bytes(64 << 20)) + c.flush(zlib.Z_SYNC_FLUSH))[:-4].hex())'"))));
    ASSERT_GT(bomb.size(), 1000u);
    ASSERT_LT(bomb.size(), 1048576u);
    int fd = -1;
    connection& c = open(&fd);
    websocket_add_inflater(c);
    feed(c, frame(0xC1, bomb) + frame(0x81, "after"));
    EXPECT_EQ(c.close_after_output, 1);
    // Neither a partly inflated text nor the frame behind it may reach the command processor.
    EXPECT_TRUE(received().empty());
}

TEST_F(WebSocket, WriterUsesTheShortestLengthForm)
{
    int fd = -1;
    connection& c = open(&fd);
    // Takes the lengths on both sides of each change of form, giving headers of 2, 2, 4, 4 and 10
    // bytes.
    for (int n : { 0, 125, 126, 65535, 65536 })
        send_websocket(c, 1, S(std::string(static_cast<size_t>(n), 'z')));
    std::vector<int> sizes;
    std::string bytes = drain_client(fd);
    auto frames = server_frames(bytes, &sizes);
    EXPECT_EQ(sizes, (std::vector<int>{ 2, 2, 4, 4, 10 }));
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[4].second.size(), 65536u);
    // The last frame is 10 bytes of header and 65536 of payload, counted back from the end. Its
    // header reads 81 for a final text, 7f for the 64-bit form, then 0x10000 in eight bytes.
    size_t last = bytes.size() - 65536 - 10;
    EXPECT_EQ(to_std(hex_encode(S(bytes.substr(last, 10)), false)), "817f0000000000010000");
}

TEST_F(WebSocket, SentTextsAreLoggedAsTextOrHex)
{
    int fd = -1;
    connection& c = open(&fd);
    // Nine printable characters are still logged in hex while the longer JSON text is logged as it
    // is, so the plain-text test does not accept very short strings.
    send_websocket(c, 1, S("{\"a\":\"b\"}"));
    send_websocket(c, 1, S("{\"action\":\"long enough\"}"));
    send_websocket(c, 2, S(std::string("\x01\x02 binary payload.....", 22)));
    std::vector<std::string> details;
    mutex_lock(log_mutex, "test", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        if (to_std(n->entry.text) == "Send websocket " + std::to_string(c.id))
            details.push_back(to_std(n->entry.attachment));
    mutex_unlock(log_mutex, "test", 2);
    EXPECT_EQ(details, (std::vector<std::string>{ "7b2261223a2262227d", "{\"action\":\"long enough\"}",
                                                  "01022062696e617279207061796c6f61642e2e2e2e2e" }));
    // A peer on the watch list: its texts, sent and received, are PACKETS
    // lines without a domain; other frames stay WEBSERVER lines.
    ctrl_write_setting(SETTING_LOG_SIP_WATCHLIST, S("127.0.0.1"));
    c.domain_id = domain;
    clear_log();
    send_websocket(c, 1, S("{\"action\":\"watched text\"}"));
    // A ping to the same watched peer counts as an ordinary frame, because the writer treats text
    // frames alone as watched.
    send_websocket(c, 9, S(""));
    feed(c, frame(0x81, "{\"action\":\"from the peer\"}"));
    std::vector<std::string> lines;
    mutex_lock(log_mutex, "test", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        lines.push_back(std::to_string(n->entry.category) + "/" + std::to_string(n->entry.domain) + " " +
                        to_std(n->entry.text));
    mutex_unlock(log_mutex, "test", 2);
    const std::string id = std::to_string(c.id);
    const std::string d = std::to_string(domain);
    // Written as category/domain and then the text. The PACKETS lines show domain 0 although the
    // connection has one; the last line comes from the command processor, which does not know the
    // action.
    EXPECT_EQ(lines, (std::vector<std::string>{ std::to_string(LOG_PACKETS) + "/0 Send websocket " + id,
                                                std::to_string(LOG_WEBSERVER) + "/" + d + " Send websocket " + id,
                                                std::to_string(LOG_PACKETS) + "/0 Received on websocket " + id,
                                                std::to_string(LOG_WEBSERVER) + "/" + d +
                                                    " Received unknown action from the peer" }));
}

TEST_F(WebSocket, KeepAliveOnTheVirtualClock)
{
    int fd = -1;
    connection& c = open(&fd);
    // Kept apart from c, which must not be used once the timer has deleted the connection.
    const int id = c.id;
    // The checks sit just before and just after each deadline: 9.9 s and 10.1 s for the ping, then
    // 14.9 s and 15.1 s for the deletion.
    advance_s(9.9);
    EXPECT_TRUE(drain_client(fd).empty());
    advance_s(0.2);
    EXPECT_EQ(server_frames(drain_client(fd)), (std::vector<std::pair<int, std::string>>{ { 0x89, "" } }))
        << "a ping 10 s after the upgrade";
    // Sent at 10.1 s. Had it re-armed the timers, the connection would outlive the 15 s mark.
    feed(c, frame(0x81, "texts re-arm nothing"));
    advance_s(4.8);
    ASSERT_NE(find_connection(id), nullptr);
    advance_s(0.2);
    EXPECT_EQ(find_connection(id), nullptr) << "no pong within 15 s";

    connection& d = open(&fd);
    const int live = d.id;
    advance_s(12);
    drain_client(fd);
    feed(d, frame(0x8A, ""));  // pong at 12 s: ping at 32 s, deletion at 72 s
    // From the pong at 12 s the clock goes to 31.9 s and 32.1 s around the next ping, then to 71.9
    // s and 72.1 s around the deletion.
    advance_s(19.9);
    EXPECT_TRUE(drain_client(fd).empty());
    advance_s(0.2);
    EXPECT_EQ(server_frames(drain_client(fd)).size(), 1u);
    advance_s(39.8);
    ASSERT_NE(find_connection(live), nullptr);
    advance_s(0.2);
    EXPECT_EQ(find_connection(live), nullptr);
}

TEST_F(WebSocket, CloseIsAnsweredWithItsCode)
{
    int fd = -1;
    connection& c = open(&fd);
    // The payload is status 1000 (03 e8) with a reason text behind it. The two bytes of the code
    // come back, the reason does not, and the text frame after the Close goes unread.
    feed(c, frame(0x88, std::string("\x03\xe8going away", 12)) + frame(0x81, "after close"));
    EXPECT_EQ(server_frames(drain_client(fd)),
              (std::vector<std::pair<int, std::string>>{ { 0x88, std::string("\x03\xe8", 2) } }));
    EXPECT_EQ(c.close_after_output, 1);
    EXPECT_TRUE(received().empty());
}

TEST_F(WebSocket, KeepAliveAction)
{
    int fd = -1;
    connection& c = open(&fd);
    // The known action gets a reply of its own as a text frame; the unknown one gets none, so a
    // single frame is expected.
    feed(c, frame(0x81, "{\"action\":\"wskeepalive\"}") + frame(0x81, "{\"action\":\"other\"}"));
    EXPECT_EQ(server_frames(drain_client(fd)),
              (std::vector<std::pair<int, std::string>>{ { 0x81, "{\"wskeepalive\":\"true\"}" } }));
}

TEST_F(WebSocket, ClosedConnectionDropsOnlyItsBrowserRegistration)
{
    // Makes a registration row directly, keyed by Call-ID as the clean-up looks it up. The
    // "wrtc=true" in the contact is what separates the browser's row from the app's.
    auto registration = [&](const char* call_id, const char* contact) {
        int r = create_row(registrations, false);
        set(registrations, r, registrations_callid, S(call_id), false, false);
        set(registrations, r, registrations_contact, S(contact), false, false);
        return r;
    };
    int browser = registration("wrtc-7", "<sip:x@h;transport=ws;wrtc=true>");
    int app = registration("push-token", "<sip:x@h;transport=ws>");
    int fd = -1;
    connection& c = open(&fd);
    c.webclient_registration = S("push-token");
    c.webclient_tag = S("abcdefgh");
    // Called directly the first time, so the connection lives on and its two cleared fields can be
    // read.
    websocket_closed(c);
    EXPECT_TRUE(row_exists(registrations, app));
    EXPECT_EQ(string_length(c.webclient_registration), 0);
    EXPECT_EQ(string_length(c.webclient_tag), 0);
    c.webclient_registration = S("wrtc-7");
    // The hook is set for this one deletion alone, which shows that ending the connection is
    // enough to run the clean-up.
    connection_hooks.websocket_closed = websocket_closed;
    delete_connection(c.id);  // the record's end runs the clean-up
    connection_hooks.websocket_closed = nullptr;
    EXPECT_FALSE(row_exists(registrations, browser));
    EXPECT_TRUE(row_exists(registrations, app));
}

// --- the upgrade, through the router --------------------------------------------------

class Upgrade : public WebSocket {
protected:
    // Puts the real router in place and stores a user session under the id that the requests send
    // as their cookie. Its "domain" variable supplies the connection's domain.
    void SetUp() override
    {
        WebSocket::SetUp();
        route() = route_http_request;
        http_session s;
        s.level = SESSION_USER;
        s.variables[S("domain")] = str_from_int(domain);
        http_session_map[S(session_id)] = s;
    }
    // The key is the RFC's sample, so the accept value in the reply is known beforehand. Without
    // the cookie the request belongs to no session.
    std::string request(const std::string& path, const std::string& extra, bool with_cookie = true)
    {
        return "GET " + path + " HTTP/1.1\r\nHost: pbx.example\r\nConnection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n" +
               (with_cookie ? "Cookie: session=" + session_id + "\r\n" : std::string()) +
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" + extra + "\r\n";
    }
    std::string session_id = "0123456789abcdefghij";
};

TEST_F(Upgrade, AnswersAndStartsTheTimers)
{
    int fd = -1;
    connection& c = connect_pair(false, &fd);
    // The frame comes in the same feed as the request: bytes behind the blank line must be handed
    // to the WebSocket reader and not be lost with the HTTP request.
    feed(c, request("/websocket", "Sec-WebSocket-Version: 13\r\n") + frame(0x81, "behind the upgrade"));
    std::string reply = drain_client(fd);
    // Compares up to and including the blank line; the 4 is the length of the CR LF pairs searched
    // for.
    EXPECT_EQ(reply.substr(0, reply.find("\r\n\r\n") + 4),
              "HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    EXPECT_EQ(c.protocol, CONNECTION_WEBSOCKET);
    EXPECT_TRUE(timer_is_armed(c.ping_timer));
    EXPECT_EQ(timer_remaining_seconds(c.ping_timer), 10);
    EXPECT_EQ(timer_remaining_seconds(c.idle_timer), 15);
    EXPECT_EQ(received(), std::vector<std::string>{ "behind the upgrade" });
    EXPECT_TRUE(c.inflaters.empty());
}

TEST_F(Upgrade, ExtensionOffersAndRefusals)
{
    // In the second row permessage-deflate follows a semicolon, which makes it a parameter of the
    // extension x and not an offer of its own, so it must not be accepted.
    static const struct {
        const char* what;
        std::string path;
        std::string extra;
        bool cookie;
        const char* status;
        bool deflate;
    } rows[] = {
        { "deflate after another offer", "/ws", "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Extensions: x-webkit; a=1, permessage-deflate; client_max_window_bits\r\n", true, "HTTP/1.1 101", true },
        { "deflate only as a parameter", "/ws", "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Extensions: x; permessage-deflate\r\n", true, "HTTP/1.1 101", false },
        { "version 12", "/ws", "Sec-WebSocket-Version: 12\r\n", true, "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13", false },
        { "no version", "/ws", "", true, "HTTP/1.1 426", false },
        { "no session", "/ws", "Sec-WebSocket-Version: 13\r\n", false, "HTTP/1.1 403 Forbidden", false },
        { "call button, not allowed", "/usr_callbutton.htm?x", "Sec-WebSocket-Version: 13\r\n", false, "HTTP/1.1 403", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int fd = -1;
        connection& c = connect_pair(false, &fd);
        feed(c, request(r.path, r.extra, r.cookie));
        std::string reply = drain_client(fd);
        EXPECT_EQ(reply.compare(0, strlen(r.status), r.status), 0) << reply;
        // The header in the reply and the inflater on the connection must go together; with one
        // and not the other, the two sides would disagree on compression.
        EXPECT_EQ(reply.find("Sec-WebSocket-Extensions: permessage-deflate\r\n") != std::string::npos, r.deflate);
        EXPECT_EQ(c.inflaters.size(), r.deflate ? 1u : 0u);
        // A refused upgrade leaves the connection an ordinary HTTP one.
        if (strncmp(r.status, "HTTP/1.1 101", 12) != 0) {
            EXPECT_EQ(c.protocol, CONNECTION_HTTP);
        }
    }
    // With the setting on, the path refused above is accepted without a session, and the
    // connection then has neither account nor domain.
    ctrl_write_setting(SETTING_ALLOW_WRTC_TRUNK, S("true"));
    int fd = -1;
    connection& c = connect_pair(false, &fd);
    feed(c, request("/usr_callbutton.htm?x", "Sec-WebSocket-Version: 13\r\n", false));
    EXPECT_EQ(drain_client(fd).compare(0, 12, "HTTP/1.1 101"), 0);
    EXPECT_EQ(c.account_id, 0);
    EXPECT_EQ(c.domain_id, 0);
}

TEST_F(Upgrade, IdentityFromTheQueryWhenTheSessionMayUseIt)
{
    int alice = account("alice");
    int bob = account("bob");
    http_session& s = http_session_map[S(session_id)];
    // The session belongs to alice. At user level a query naming bob is overruled by this id,
    // while at domain level the query decides.
    s.variables[S("id")] = str_from_int(alice);
    struct row {
        const char* query;
        int level;
        int want_account;
    };
    const row rows[] = {
        { "?domain=pbx.example&user=alice", SESSION_USER, alice },
        { "?domain=pbx.example&user=bob", SESSION_USER, alice },   // the session's own stays
        { "?domain=pbx.example&user=bob", SESSION_DOMAIN, bob },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.query) + " at level " + std::to_string(r.level));
        // The rows share one session, so its level is set before each request.
        http_session_map[S(session_id)].level = r.level;
        int fd = -1;
        connection& c = connect_pair(false, &fd);
        feed(c, request(std::string("/websocket") + r.query, "Sec-WebSocket-Version: 13\r\n"));
        EXPECT_EQ(c.protocol, CONNECTION_WEBSOCKET);
        EXPECT_EQ(c.account_id, r.want_account);
        EXPECT_EQ(c.domain_id, domain);
    }
}

} // namespace
