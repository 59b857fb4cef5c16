// The remaining server messages and the loopback pair on real sockets.
#include "calls/messaging/server_messages.h"

#include <gtest/gtest.h>

#include "calls/messaging/messaging_test_util.h"
#include "calls/messaging/sip_client_send.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "runtime/control_loop.h"
#include "runtime/log_test_util.h"
#include "runtime/pollset.h"
#include "runtime/udp_socket.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

using namespace messaging_test;

namespace {

// The hooks below append one line of text per call, so a test can compare which hooks ran, in what
// order and with which arguments, in a single check.
std::vector<std::string> calls;
void rec_notification(int domain, int setting, const str& subject, const str& body, const str& attachment)
{
    calls.push_back("notify " + std::to_string(domain) + " " + std::to_string(setting) + " " +
                    to_std(subject) + "|" + to_std(body) + "|" + to_std(attachment));
}
void rec_recording(const str& pages, const str& path)
{
    calls.push_back("recording " + to_std(pages) + " " + to_std(path));
}
// The registration number is part of the line, so the 0 that on_instant_message passes is pinned
// too.
void rec_im(int from, int to, int reg, const str& body, const str& type, const str& subject)
{
    calls.push_back("im " + std::to_string(from) + " " + std::to_string(to) + " " + std::to_string(reg) +
                    " " + to_std(body) + " " + to_std(type) + " " + to_std(subject));
}
void rec_queue(const str& call_id) { calls.push_back("queue " + to_std(call_id)); }
void rec_device(const str& ip, const str& mac, const str& vendor, const str& model, const str& version)
{
    calls.push_back("device " + to_std(ip) + " " + to_std(mac) + " " + to_std(vendor) + " " +
                    to_std(model) + " " + to_std(version));
}
void rec_smtp(const str& key, const str& qtype, const str& name, const str& answer)
{
    calls.push_back("email " + to_std(key) + " " + to_std(qtype) + " " + to_std(name) + " " + to_std(answer));
}

// Gives each test empty tables with one domain, pbx.example, recorders in every hook and a
// captured log. Tests add the accounts and legs they need.
class ServerMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        build_tables();
        init_setting_defaults();
        log_capture_all();
        calls.clear();
        // Filled by position: the order must follow the members of server_message_services.
        server_message_hooks = { rec_notification, rec_recording, rec_im, rec_queue,
                                 rec_device, rec_smtp };
        // The counters are globals and would otherwise carry over from an earlier test.
        rtp_timeout_count = call_timeout_count = 0;
        clear_table(legs);
        for (table* t : { &domains, &users, &user_alias, &domain_alias, &extensions })
            clear_table(*t);
        domain = create_row(domains, false);
        set(domains, domain, domains_name, str_from_cstr("pbx.example"), false, false);
        // The alias row refers to the domain by its row number, stored as text.
        int alias = create_row(domain_alias, false);
        set(domain_alias, alias, domain_alias_domain, str_from_int(domain), false, false);
        set(domain_alias, alias, domain_alias_name, str_from_cstr("pbx.example"), false, false);
    }
    void TearDown() override
    {
        // Runs after a failed test too, so the next one starts without open sockets or a DNS
        // source in the main loop.
        close_dns_socket_pair();
        server_message_hooks = {};
        clear_log();
    }
    int domain = 0;
};

TEST_F(ServerMessages, LegPort)
{
    int leg = create_row(legs, false);
    set(legs, leg, legs_cid, str_from_cstr("abc@h"), false, false);
    // Field 87 is the Call-ID and 86 the port.
    on_leg_port(value_of({ { 87, "abc@h" }, { 86, "17" } }));
    EXPECT_EQ(to_std(get(legs, leg, legs_id)), "17");
    EXPECT_TRUE(was_logged("Leg " + std::to_string(leg) + " uses port 17 for call-ID abc@h"));
    // No leg has this Call-ID: the line names leg 0 with nothing after "call-ID", and the first
    // leg keeps port 17.
    on_leg_port(value_of({ { 87, "nobody@h" }, { 86, "18" } }));
    EXPECT_TRUE(was_logged("Leg 0 uses port 18 for call-ID "));
    EXPECT_EQ(to_std(get(legs, leg, legs_id)), "17");
}

TEST_F(ServerMessages, AdminNotificationsAndCounters)
{
    // The rows depend on their order, since the counters add up and are not reset between them:
    // rtp stays at 1 after the first row and call_count at 1 after the second. The upper-case name
    // shows that the lookup ignores case. An empty call means that the hook must not run.
    static const struct {
        const char* kind;
        const char* subject;
        const char* call;
        int rtp, call_count;
    } cases[] = {
        { "email_rtp_timeout", "RTP gone", "notify 0 52 RTP gone|b|att", 1, 0 },
        { "EMAIL_CALL_TIMEOUT", "Too long", "notify 0 53 Too long|b|att", 1, 1 },
        { "email_rtp_timeout", "", "", 1, 1 },
        { "no_such_setting", "x", "", 1, 1 },
    };
    for (const auto& c : cases) {
        calls.clear();
        soap_admin_email(value_of({ { 149, c.kind }, { 43, "0" }, { 140, c.subject }, { 15, "b" }, { 12, "att" } }));
        EXPECT_EQ(calls, c.call[0] ? std::vector<std::string>{ c.call } : std::vector<std::string>{}) << c.kind;
        // Checked for the dropped rows as well: an empty subject or an unknown setting leaves both
        // counters alone.
        EXPECT_EQ(rtp_timeout_count, c.rtp) << c.kind;
        EXPECT_EQ(call_timeout_count, c.call_count) << c.kind;
    }
}

TEST_F(ServerMessages, HandedOnMessages)
{
    int a = to_int(create_user(domain, 0, { str_from_cstr("101") }, str_from_cstr("extensions"), 1, 1));
    int b = to_int(create_user(domain, 0, { str_from_cstr("102") }, str_from_cstr("extensions"), 1, 1));
    on_recording_done_message(value_of({ { 73, "3" }, { 53, "recordings/x.tif" } }));
    // Field 64 is sent as 9, yet the hook is expected to get registration 0.
    on_instant_message(value_of({ { 57, "<sip:101@pbx.example>;tag=1" }, { 144, "<sip:102@pbx.example>" },
                                  { 149, "text/plain" }, { 15, "hi" }, { 140, "s" }, { 64, "9" } }));
    // 999 is no account, so this message is dropped and leaves no line in the expected list.
    on_instant_message(value_of({ { 57, "<sip:999@pbx.example>" }, { 144, "<sip:102@pbx.example>" }, { 15, "x" } }));
    on_send_messages_message(value_of({ { 19, "m1@h" } }));
    on_device_discovery_message(value_of({ { 69, "192.0.2.5" }, { 4, "001122AABBCC" }, { 160, "v" },
                                           { 79, "m" }, { 161, "1.0" } }));
    // Five messages give four lines, in the order they were handled.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "recording 3 recordings/x.tif",
                         "im " + std::to_string(a) + " " + std::to_string(b) + " 0 hi text/plain s",
                         "queue m1@h", "device 192.0.2.5 001122AABBCC v m 1.0" }));
}

TEST_F(ServerMessages, UnprovenSenderGetsTheVerdictNotTheRelay)
{
    int a = to_int(create_user(domain, 0, { str_from_cstr("101") }, str_from_cstr("extensions"), 1, 1));
    to_int(create_user(domain, 0, { str_from_cstr("102") }, str_from_cstr("extensions"), 1, 1));
    // The extension's own row holds its password and trusted addresses.
    set(users, a, users_id, str_from_int(create_row(extensions, false)), false, false);
    set_account_setting(a, str_from_cstr("password"), str_from_cstr("pw101"));
    set_account_setting(a, str_from_cstr("auth_adr"), str_from_cstr("192.0.2.0/24"));
    inbox_recorder recorder{ false, false };
    // Field 146 marks the sender as unverified. The host is sent as PBX.example and comes back as
    // pbx.example in field 106, so the verdict carries the lowered form.
    on_instant_message(value_of({ { 57, "<sip:101@PBX.example>;tag=1" }, { 144, "<sip:102@pbx.example>" },
                                  { 15, "hi" }, { 19, "m1@h" }, { 146, "true" } }));
    // An unknown sender still gets an answer, holding only its Call-ID.
    on_instant_message(value_of({ { 57, "<sip:999@pbx.example>" }, { 144, "<sip:102@pbx.example>" },
                                  { 15, "x" }, { 19, "m2@h" }, { 146, "true" } }));
    // Must run before take_commands, so that the posted verdicts have reached the recorder.
    recorder.drain();
    EXPECT_TRUE(calls.empty()) << "nothing is relayed before the sender is proven";
    std::vector<std::string> posted;
    for (const auto& p : recorder.take_commands())
        posted.push_back(describe(p));
    EXPECT_EQ(posted, (std::vector<std::string>{
                          "86 19=m1@h 55=true 148=192.0.2.0/24 106=pbx.example 153=101 95=pw101",
                          "86 19=m2@h" }));
}

TEST_F(ServerMessages, DnsAnswersByRequester)
{
    // A plain client's answer goes to net/'s clients by key: the one asked
    // for is gone, which its line says.
    static const struct {
        const char* key;
        const char* call;
        // Null means that nothing may be logged, an empty text that the log is not checked, and
        // any other text that it is the only line.
        const char* line;
    } cases[] = {
        { "pc 7", "", "7: DNS answer for a removed client, dropped" },
        { "email 3 x", "email 3 x a mail.example 192.0.2.1", nullptr },
        { "wc gone", "", nullptr }, // no such web client
        { "zz 1", "", nullptr },
        { "pc", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        calls.clear();
        // Lines and calls of the previous row would otherwise count against this one.
        clear_log();
        // Field 11 is the tag that picks the client; the other three fields are the same for every
        // row.
        on_dns_response(value_of({ { 4, "mail.example" }, { 119, "192.0.2.1" }, { 149, "a" }, { 11, c.key } }));
        EXPECT_EQ(calls, c.call[0] ? std::vector<std::string>{ c.call } : std::vector<std::string>{});
        std::vector<std::string> lines = logged_lines();
        if (c.line == nullptr) {
            EXPECT_EQ(lines, std::vector<std::string>{});
        } else if (c.line[0] != 0) {
            EXPECT_EQ(lines, std::vector<std::string>{ c.line });
        }
    }
    // One byte is under the two-byte minimum, so the wake-up reaches no client.
    on_dns_response(str_from_cstr("X"));
    EXPECT_TRUE(calls.empty());
}

// Works in two halves: first the receiver is read directly, to see what the kernel lets through,
// then the main loop runs and must deliver an answer to the mail hook.
TEST_F(ServerMessages, LoopbackPair)
{
    ASSERT_TRUE(open_dns_socket_pair());
    ASSERT_NE(sip_send_hooks.wake_main_loop, nullptr);
    udp_socket& r = dns_receiver_socket();

    // A foreign sender on loopback: the connected receiver never sees it.
    udp_socket foreign;
    ASSERT_TRUE(udp_open_socket(foreign, 0, str_from_bytes("\x7f\0\0\x01", 4), false));
    socket_address to;
    to.address = str_from_bytes("\x7f\0\0\x01", 4);
    // The port was chosen by the kernel, so it is asked for here; the foreign datagram really is
    // aimed at the receiver.
    to.port = udp_local_port(r);
    udp_set_destination(foreign, to);
    udp_send(foreign, value_of({ { 4, "n" }, { 119, "6.6.6.6" }, { 149, "a" }, { 11, "pc 1" } }));

    // Loopback keeps the order: had the foreign datagram got in, it would
    // be read first.
    on_udp_send_message(str_from_cstr("first"));
    pollset set;
    pollset_add(set, r.fd, true, false);
    ASSERT_EQ(pollset_wait(set, 10000), 1);
    str got;
    socket_address source;
    // Read by the test itself, so "first" never reaches on_dns_response.
    ASSERT_TRUE(udp_receive_packet(r, got, source));
    EXPECT_EQ(to_std(got), "first");

    // Sent ahead of the real answer on the same socket, so the loop has to get past the wake-up to
    // deliver what follows.
    sip_send_hooks.wake_main_loop(); // "X": ignored
    on_udp_send_message(value_of({ { 4, "n" }, { 119, "192.0.2.1" }, { 149, "a" }, { 11, "email 2" } }));
    // One pass may end before the answer is handled, so up to 20 are run, stopping at the first
    // recorded call.
    for (int i = 0; i < 20 && calls.empty(); i++) {
        control_loop_state state;
        run_server_pass(state, 100);
    }
    EXPECT_EQ(calls, std::vector<std::string>{ "email 2 a n 192.0.2.1" });
    str rest;
    socket_address from;
    // Both datagrams have been consumed, and the foreign one was not waiting behind them.
    EXPECT_FALSE(udp_receive_packet(r, rest, from)) << "nothing else queued";
}

} // namespace
