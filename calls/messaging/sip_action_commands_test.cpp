// The single SIP actions: golden encodings through the reference reader,
// checked against their tables; the caller-ID change that a WebSocket
// client gets as an event; the UUID maker against python3's uuid.
#include "calls/messaging/sip_action_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "calls/calls_install.h"
#include "calls/messaging/command_test_util.h"
#include "calls/messaging/settings_commands.h"
#include "core/str_literal.h"
#include "net/connection.h"
#include "net/sip_input.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

using namespace messaging_test;

namespace {


socket_address v4(const char* raw, int port)
{
    socket_address a;
    a.address = str_from_bytes(raw, 4);
    a.port = port;
    return a;
}

instant_message message_with_headers()
{
    instant_message m;
    m.destinations = { S("reg-c@h"), S("reg-a@h"), S("reg-b@h") };
    m.call_id = S("m1@pbx");
    m.from = S("<sip:100@pbx.example>");
    m.to = S("<sip:200@pbx.example>");
    m.content_type = S("text/plain");
    m.body = S("Hello");
    m.headers = { { S("X-Z"), S("last") }, { S("Subject"), S("Hi") }, { S("Priority"), S("urgent") } };
    return m;
}

const struct {
    const char* what;
    std::function<void()> send;
    const wire_form* form;
    const char* want;
} golden[] = {
    { "capture entry", [] { post_pcap_add_sip(5, S("BYE"), v4("\x7f\0\0\x01", 5060), v4("\xc0\0\x02\x07", 5062)); },
      &wire_pcap_sip,
      R"(0 64="5" 73="BYE" 134={4="\u007f\u0000\u0000\u0001" 101="5060"} 45={4="\u00c0\u0000\u0002\u0007" 101="5062"})" },
    { "delete call port", [] { post_delete_callport(1023); }, &wire_delete_callport, R"(11 66="1023")" },
    { "delete a file", [] { post_delete_file(S("recordings/msg3.wav"), false); }, &wire_delete_file,
      R"(12 85="recordings/msg3.wav" 16="false")" },
    { "drop a cached prompt", [] { post_delete_file(S("audio_upload/4.wav"), true); }, &wire_delete_file,
      R"(12 85="audio_upload/4.wav" 16="true")" },
    { "move IVR state", [] { post_move_ivr(S("3"), S("9")); }, &wire_move_ivr, R"(36 57="3" 144="9")" },
    { "REFER accepted", [] { post_refer_response(S("7"), 4294967295u, 202, S("Accepted")); }, &wire_refer_response,
      R"(39 19="7" 36="4294967295" 26="202" 51="Accepted")" },
    { "REFER progress", [] { post_refer_notify(S("7"), S("SIP/2.0 180 Ringing")); }, &wire_refer_notify,
      R"(40 19="7" 15="SIP/2.0 180 Ringing")" },
    { "advice of charge", [] { post_send_aoc(S("7"), S("<aoc/>")); }, &wire_send_aoc, R"(51 19="7" 8="<aoc/>")" },
    { "instant message: destinations and headers sorted", [] { post_send_message(message_with_headers()); },
      &wire_send_message,
      R"(52 64="reg-a@h" 64="reg-b@h" 64="reg-c@h" 19="m1@pbx" 57="<sip:100@pbx.example>" 144="<sip:200@pbx.example>" )"
      R"(75="MESSAGE" 149="text/plain" 15="Hello" 89={85="Priority" 159="urgent"} 89={85="Subject" 159="Hi"} )"
      R"(89={85="X-Z" 159="last"})" },
    { "instant message without extra headers: no 89",
      [] {
          instant_message m = message_with_headers();
          m.headers.clear();
          m.destinations = { S("r@h") };
          post_send_message(m);
      },
      &wire_send_message,
      R"(52 64="r@h" 19="m1@pbx" 57="<sip:100@pbx.example>" 144="<sip:200@pbx.example>" 75="MESSAGE" )"
      R"(149="text/plain" 15="Hello")" },
    { "NOTIFY", [] { post_send_notify(S("s1@h"), S("message-summary"), S("application/simple-message-summary"), S("Messages-Waiting: yes\r\n")); },
      &wire_send_notify,
      R"(53 19="s1@h" 49="message-summary" 149="application/simple-message-summary" 15="Messages-Waiting: yes\r\n")" },
    { "talk", [] { post_send_notify_talk(S("7"), S("talk")); }, &wire_send_notify_talk, R"(54 19="7" 49="talk")" },
    { "INFO", [] { post_send_info(S("7"), S("application/json"), S("{\"agent\":1}")); }, &wire_send_info,
      R"(59 19="7" 149="application/json" 15="{\"agent\":1}")" },
    { "setting", [] { post_setting(S("smtp_password"), S("s3cret")); }, &wire_setting,
      R"(60 85="smtp_password" 159="s3cret")" },
    { "caller ID for a leg without a registration", [] { post_caller_id(S("7"), S("\"Bob\" <sip:200@h>")); },
      &wire_dialog_cid_set, R"(62 19="7" 17="\"Bob\" <sip:200@h>")" },
    { "listener added", [] { post_set_listener(S("7"), S("8"), S("")); }, &wire_set_listener, R"(68 19="7" 2="8")" },
    { "listener removed", [] { post_set_listener(S("7"), S(""), S("8")); }, &wire_set_listener, R"(68 19="7" 139="8")" },
    { "listener, both empty: 19 only", [] { post_set_listener(S("7"), S(""), S("")); }, &wire_set_listener, R"(68 19="7")" },
    { "passwords of a registration", [] { post_set_password(S("r1@h"), { { S("100"), S("pw1") }, { S("100a"), S("pw2") } }); },
      &wire_set_password, R"(71 64="r1@h" 153="100" 95="pw1" 153="100a" 95="pw2")" },
};

class SipActionCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        build_tables();
        log_capture_all();
    }
    void TearDown() override
    {
        connection_map.clear();
        clear_log();
    }
    inbox_recorder recorder{ false, false };
};

TEST_F(SipActionCommands, GoldenEncodings)
{
    std::vector<posted> decoded;
    for (const auto& g : golden) {
        g.send();
        recorder.drain();
        std::vector<posted> got = recorder.take_commands();
        ASSERT_EQ(got.size(), 1u) << g.what;
        decoded.push_back(got[0]);
    }
    std::vector<std::string> lines = command_test::read_back(recorder, "134 45 89");
    ASSERT_EQ(lines.size(), std::size(golden));
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(golden[i].what);
        EXPECT_EQ(lines[i], golden[i].want);
        command_test::expect_follows(decoded[i], *golden[i].form);
    }
}

TEST_F(SipActionCommands, NothingForCSeqZeroOrAPathOutsideTheFolders)
{
    post_refer_response(S("7"), 0, 202, S("Accepted"));
    for (const char* path : { "/etc/passwd", "recordings/../pbx.xml", "pbx.xml", "", "audio_en/../../x" })
        post_delete_file(S(path), false);
    recorder.drain();
    EXPECT_TRUE(recorder.take_commands().empty());
    EXPECT_TRUE(was_logged("Delete of /etc/passwd refused: not a recording or audio file"));
}

// The control side's own SIP of a call port (a web client's leg, a NOTIFY
// it sends) goes to the server side for the port's capture, its SDES keys
// masked as in the log; SIP of no call port does not.
TEST_F(SipActionCommands, ControlSideSipOfACallPortReachesItsCapture)
{
    sip_input_services saved = sip_input_hooks;
    calls_install();
    socket_address local = v4("\x7f\0\0\x01", 5060), peer = v4("\x7f\0\0\x02", 5062);
    const std::string bye = "BYE sip:100@127.0.0.2 SIP/2.0\r\nCall-ID: c1\r\n\r\n";
    log_sip_message(0, 5, from_std(bye), S("BYE"), "Tx", local, peer);
    log_sip_message(0, 1024, from_std(bye), S("BYE"), "Tx", local, peer);
    recorder.drain();
    std::vector<posted> got = recorder.take_commands();
    sip_input_hooks = saved;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, WIRE_PCAP_SIP);
    EXPECT_EQ(got[0].values, (fields{ { PCAP_SIP_PORT, "5" }, { PCAP_SIP_TEXT, bye }, { PCAP_SIP_LOCAL, to_std(wire_address(local)) },
                                      { PCAP_SIP_REMOTE, to_std(wire_address(peer)) } }));
}

std::vector<std::string>& frames()
{
    static std::vector<std::string> sent;
    return sent;
}
void record_frame(connection& c, int opcode, const str& payload)
{
    frames().push_back(std::to_string(c.id) + " " + std::to_string(opcode) + " " + to_std(payload));
}

// A web client hears of the new caller ID on its own connection; a phone
// on UDP (or a stream that is plain SIP) gets WIRE_DIALOG_CID_SET.
TEST_F(SipActionCommands, CallerIdGoesToAWebSocketClientAsAnEvent)
{
    connection_services saved = connection_hooks;
    connection_hooks.send_websocket = record_frame;
    frames().clear();
    connection& ws = connection_map[12];
    ws.id = 12;
    ws.protocol = CONNECTION_WEBSOCKET;
    connection& sip = connection_map[13];
    sip.id = 13;
    sip.protocol = CONNECTION_SIP;
    static const struct {
        const char* socket;
        bool event;
    } rows[] = {
        { "tls:12", true }, { "tcp:12", true }, { "ttl:1:12", true }, { "ttc:1:12:7f000001:5060", true },
        { "tcp:13", false }, { "udp:0", false }, { "tls:99", false }, { "tls", false }, { "ttl:12", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.socket);
        clear_table(legs);
        clear_table(registrations);
        int reg = create_row(registrations, false);
        set(registrations, reg, registrations_callid, S("reg1@h"), false, false);
        set(registrations, reg, registrations_socket, S(r.socket), false, false);
        int leg = create_row(legs, false);
        set(legs, leg, legs_id, S("7"), false, false);
        set(legs, leg, legs_reg, S("reg1@h"), false, false);
        set(legs, leg, legs_cid, S("call\"1@h"), false, false);
        post_caller_id(S("7"), S("\"Bob \\\"B\\\"\" <sip:200@pbx.example>"));
        recorder.drain();
        std::vector<posted> commands = recorder.take_commands();
        if (r.event) {
            EXPECT_TRUE(commands.empty());
            ASSERT_EQ(frames().size(), 1u);
            EXPECT_EQ(frames()[0], "12 1 {\"action\":\"callerid\",\"callid\":\"call\\\"1@h\","
                                   "\"assertedid\":\"\\\"Bob \\\\\\\"B\\\\\\\"\\\" <sip:200@pbx.example>\","
                                   "\"name\":\"Bob \\\"B\\\"\",\"number\":\"200\"}");
        } else {
            EXPECT_TRUE(frames().empty());
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(commands[0].code, 62);
        }
        frames().clear();
    }
    connection_hooks = saved;
}

TEST(RandomUuid, KnownBytes)
{
    std::string bytes;
    for (int i = 0; i < 16; i++)
        bytes += static_cast<char>(i);
    str out;
    random_uuid(out, from_std(bytes));
    EXPECT_EQ(to_std(out), "00010203-0405-4607-8809-0a0b0c0d0e0f");
    random_uuid(out, from_std(std::string(16, '\xff')));
    EXPECT_EQ(to_std(out), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    random_uuid(out, from_std(std::string(15, 'x')));
    EXPECT_EQ(to_std(out), "");
}

// python3's uuid reads each as version 4 of the RFC 4122 variant and
// prints the same text back.
TEST(RandomUuid, Python3ReadsThemAsVersion4)
{
    std::string input, texts;
    for (int i = 0; i < 10000; i++) {
        std::string bytes = pseudo_random(16, 0x9e3779b97f4a7c15ULL + i);
        str out;
        random_uuid(out, from_std(bytes));
        texts += to_std(out) + "\n";
    }
    std::ofstream("uuids.txt") << texts;
    std::string result = run_checked(
        "python3 -c 'import sys, uuid\n"
        "bad = 0\n"
        "for line in open(\"uuids.txt\"):\n"
        "    t = line.strip(); u = uuid.UUID(t)\n"
        "    bad += u.version != 4 or u.variant != uuid.RFC_4122 or str(u) != t\n"
        "print(bad)'");
    EXPECT_EQ(result, "0\n");
}

} // namespace
