// WIRE_RECEIVED_SIP_PACKET and WIRE_DNS_REQUEST as the server side receives
// them, read back by the independent reader of the record form
// (tests/tools/tlv.py).
#include "calls/messaging/packet_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "calls/messaging/messaging_test_util.h"
#include "core/records.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "net/sip_input.h"
#include "runtime/log_test_util.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

using namespace messaging_test;

namespace {


socket_address v4(const char* raw, int port)
{
    socket_address a;
    a.address = str_from_bytes(raw, 4);
    a.port = port;
    return a;
}

// As v4, but raw must hold 16 bytes.
socket_address v6(const char* raw, int port)
{
    socket_address a;
    a.address = str_from_bytes(raw, 16);
    a.port = port;
    return a;
}

const char* loop4 = "\x7f\0\0\x01";
// 2001:db8::7 as raw bytes. In the expected lines its first byte, 0x20, shows as a space and its
// third, 0x0d, as \r.
const char* doc6 = "\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07";

// The reader's lines for what was posted, with 134 and 45 opened up.
std::string read_back(inbox_recorder& recorder)
{
    // Commands are held back until a flush, which the drain does; without it there would be no
    // bytes to take.
    recorder.drain();
    std::string bytes;
    // Records simply follow one another, so entries joined end to end still read as one valid
    // sequence, however the flush grouped them.
    for (const std::string& b : recorder.take_command_bytes())
        bytes += b;
    // Binary mode keeps line ends and other raw bytes as they are, and the unnamed stream is
    // closed before the reader starts.
    std::ofstream("commands.bin", std::ios::binary) << bytes;
    // Fields 134 and 45 hold records themselves, an address (4) and a port (101), so the reader is
    // told to open these two.
    return run_checked("python3 " + source_path("tests/tools/tlv.py") + " decode commands.bin 134 45");
}

// The line ends inside the packet come back escaped, so a command still takes a single line of the
// reader's output.
const char* const invite = "INVITE sip:200@pbx.example SIP/2.0\r\nContent-Length: 0\r\n\r\n";

// Shared by the two tests below. A row's send must post exactly one command, because
// GoldenEncodings pairs output lines with rows by position and FieldsFollowTheTable expects one
// command per row.
const struct {
    const char* what;
    std::function<void()> send;
    const char* want;
} golden[] = {
    { "udp socket",
      [] { post_received_sip_packet(S("udp:0"), S(invite), v4("\xc0\0\x02\x07", 5062), v4(loop4, 5060), S("udp")); },
      R"(38 66="udp:0" 73="INVITE sip:200@pbx.example SIP/2.0\r\nContent-Length: 0\r\n\r\n" )"
      R"(134={4="\u00c0\u0000\u0002\u0007" 101="5062"} 45={4="\u007f\u0000\u0000\u0001" 101="5060"} 145="udp")" },
    { "tcp connection",
      [] { post_received_sip_packet(S("tcp:12"), S("OPTIONS"), v4(loop4, 40000), v4(loop4, 5060), S("tcp")); },
      R"(38 66="tcp:12" 73="OPTIONS" 134={4="\u007f\u0000\u0000\u0001" 101="40000"} )"
      R"(45={4="\u007f\u0000\u0000\u0001" 101="5060"} 145="tcp")" },
    { "tls connection over IPv6",
      [] { post_received_sip_packet(S("tls:3"), S("BYE"), v6(doc6, 5071), v6(doc6, 5061), S("tls")); },
      R"(38 66="tls:3" 73="BYE" 134={4=" \u0001\r\u00b8\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0007" 101="5071"} )"
      R"(45={4=" \u0001\r\u00b8\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0007" 101="5061"} 145="tls")" },
    { "web client on its WebSocket connection",
      [] { post_received_sip_packet(S("tls:9"), S("REGISTER"), v4(loop4, 50000), v4(loop4, 443), S("ws")); },
      R"(38 66="tls:9" 73="REGISTER" 134={4="\u007f\u0000\u0000\u0001" 101="50000"} )"
      R"(45={4="\u007f\u0000\u0000\u0001" 101="443"} 145="ws")" },
    { "REST request",
      [] { post_received_sip_packet(S("rest:7"), S("INVITE"), v4(loop4, 41000), v4(loop4, 8443), S("tls")); },
      R"(38 66="rest:7" 73="INVITE" 134={4="\u007f\u0000\u0000\u0001" 101="41000"} )"
      R"(45={4="\u007f\u0000\u0000\u0001" 101="8443"} 145="tls")" },
    { "tunnel datagram",
      [] { post_received_sip_packet(S("tud:2:7f000001:5060"), S("ACK"), v4(loop4, 5060), v4(loop4, 5080), S("udp")); },
      R"(38 66="tud:2:7f000001:5060" 73="ACK" 134={4="\u007f\u0000\u0000\u0001" 101="5060"} )"
      R"(45={4="\u007f\u0000\u0000\u0001" 101="5080"} 145="udp")" },
    { "tunnel stream",
      [] { post_received_sip_packet(S("ttl:1:4:7f000001:5061"), S("ACK"), v4(loop4, 5061), v4(loop4, 5080), S("tls")); },
      R"(38 66="ttl:1:4:7f000001:5061" 73="ACK" 134={4="\u007f\u0000\u0000\u0001" 101="5061"} )"
      R"(45={4="\u007f\u0000\u0000\u0001" 101="5080"} 145="tls")" },
    { "outgoing client connection",
      [] { post_received_sip_packet(S("ctls:[2001:db8::7]:5061"), S("SIP/2.0 200 Ok"), v6(doc6, 5061), v4(loop4, 0), S("tls")); },
      R"(38 66="ctls:[2001:db8::7]:5061" 73="SIP/2.0 200 Ok" )"
      R"(134={4=" \u0001\r\u00b8\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0007" 101="5061"} )"
      R"(45={4="\u007f\u0000\u0000\u0001" 101="0"} 145="tls")" },
    { "stream closed: empty text, no address known",
      [] { post_received_sip_packet(S("tcp:12"), S(""), socket_address(), socket_address(), S("tcp")); },
      R"(38 66="tcp:12" 73="" 134={4="" 101="0"} 45={4="" 101="0"} 145="tcp")" },
    { "dns request for a service record",
      [] { post_dns_request(S("_sip._udp.example.com"), S("srv"), S("email 12")); },
      R"(23 4="_sip._udp.example.com" 149="srv" 11="email 12")" },
    { "dns request without a type: no 149",
      [] { post_dns_request(S("127.0.0.1"), S(""), S("wc 3")); }, R"(23 4="127.0.0.1" 11="wc 3")" },
    { "dns request, empty name and key still written",
      [] { post_dns_request(S(""), S("naptr"), S("")); }, R"(23 4="" 149="naptr" 11="")" },
};

TEST(PacketCommands, GoldenEncodings)
{
    // Forwarding is off both ways: the commands are recorded but never reach the server side's
    // dispatcher, which would act on these made-up packets.
    inbox_recorder recorder(false, false);
    for (const auto& g : golden)
        g.send();
    // One run of the reader for the whole table: each line is one command.
    std::vector<std::string> lines = lines_of(read_back(recorder));
    // A row that posted nothing or twice would shift the lines after it, so the test stops before
    // comparing by index.
    ASSERT_EQ(lines.size(), std::size(golden));
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(golden[i].what);
        EXPECT_EQ(lines[i], golden[i].want);
    }
}

// The decoded fields follow the command's table: in its order, and every
// field the table marks as always written is there.
TEST(PacketCommands, FieldsFollowTheTable)
{
    inbox_recorder recorder(false, false);
    for (const auto& g : golden) {
        SCOPED_TRACE(g.what);
        g.send();
        // Drained row by row, so that the one command taken belongs to this row.
        recorder.drain();
        std::vector<posted> got = recorder.take_commands();
        ASSERT_EQ(got.size(), 1u);
        const wire_form& form = got[0].code == 38 ? wire_received_sip_packet : wire_dns_request;
        // Anything but 38 was assumed to be a DNS request above; this check catches a third type.
        ASSERT_EQ(got[0].code, form.type);
        // Position in the table, kept across the command's fields and only moving forward. For the
        // DNS request without a type the fields are 4 and 11: after 4 the walk passes 149, which
        // therefore must not be marked WIRE_ALWAYS, and stops at 11.
        int i = 0;
        for (const auto& [code, value] : got[0].values) {
            while (i < form.field_count && form.fields[i].code != code) {
                EXPECT_NE(form.fields[i].rule, WIRE_ALWAYS) << "missing field " << form.fields[i].code;
                i++;
            }
            // A field that stands earlier in the table than the one before it, or not in the table
            // at all, lets the walk run off the end and fails here.
            ASSERT_LT(i, form.field_count) << "field " << code << " out of order";
            // Steps past the matched entry, so the same code coming twice fails too.
            i++;
        }
    }
}

// The text is the one input without a bound: a packet that makes the
// command too long is dropped here with a line, and the next one goes.
TEST(PacketCommands, OversizedPacketPostsNothing)
{
    // Capture has to be on before the first post, as the refusal is logged while the command is
    // being built or sent.
    log_capture_all();
    inbox_recorder recorder(false, false);
    // The text alone is as long as a record's value may be, so its own header and the other fields
    // push the command over the limit.
    std::string text(TLV_MAX_VALUE, 'x');
    post_received_sip_packet(S("udp:0"), from_std(text), v4(loop4, 1), v4(loop4, 2), S("udp"));
    post_received_sip_packet(S("udp:0"), S("OPTIONS"), v4(loop4, 1), v4(loop4, 2), S("udp"));
    recorder.drain();
    std::vector<posted> got = recorder.take_commands();
    ASSERT_EQ(got.size(), 1u);
    // Index 1 is the packet text, after the connection key at index 0. It shows that the command
    // that got through is the second one.
    EXPECT_EQ(got[0].values[1].second, "OPTIONS");
    // Logged once: the packet that fits leaves no such line.
    EXPECT_EQ(count_logged("Command 38 (on_received_sip_packet): 16777269 bytes do not fit a record, not sent"), 1);
    clear_log();
}

} // namespace
