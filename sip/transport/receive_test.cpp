// The receive path: filters, keep-alives, repetitions and the Via of
// received requests, observed through the posts to the control side and
// the log.
#include "sip/transport/receive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ip_address.h"
#include "runtime/log_test_util.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"
#include "core/setting_names.h"
#include "sip/transport/transport_test_util.h"

namespace {

int acl_answer = 0;
int acl_match_stub(const socket_address&, int) { return acl_answer; }

socket_address at(const char* address, int port)
{
    socket_address a;
    a.address = parse_ip_address(str_from_cstr(address));
    a.port = port;
    return a;
}

std::string options(const char* extra = "", const char* branch = "z9hG4bK1")
{
    return std::string("OPTIONS sip:100@localhost SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=") +
           branch + ";rport\r\nFrom: <sip:a@localhost>;tag=f1\r\nTo: <sip:100@localhost>\r\n"
                    "Call-ID: c1@x\r\nCSeq: 1 OPTIONS\r\n" +
           extra + "Content-Length: 0\r\n\r\n";
}

class Receive : public ::testing::Test {
protected:
    void SetUp() override
    {
        sip_test::reset_all();
        log_capture_all();
        receive_reset_caches();
        acl_answer = 0;
        sip_receive_hooks.acl_match = acl_match_stub;
        // An out-of-dialog OPTIONS is answered only when the setting says so.
        sip_test::set_setting(SETTING_OUT_OF_DIALOG_OPTIONS, "true");
    }
    void TearDown() override
    {
        sip_receive_hooks.acl_match = nullptr;
        receive_reset_caches();
        pending_table_reset();
    }
    void receive(const std::string& text, const char* transport = "udp",
                 const char* tag = "udp:1")
    {
        receive_sip_packet(str_from_cstr(tag), from_std(text), peer, at("127.0.0.1", 5060),
                           str_from_cstr(transport));
    }
    // The status lines of the answers posted since the last call.
    std::vector<std::string> answers()
    {
        std::vector<std::string> out;
        for (auto& m : sip_test::take_messages())
            if (m.type == 58) {
                auto records = sip_test::form_records(m.form());
                out.push_back(records.empty() ? "" : records[0].second.substr(0, records[0].second.find('\r')));
            }
        return out;
    }
    socket_address peer = at("127.0.0.1", 40000);
};

TEST_F(Receive, OptionsOutsideADialogIsAnsweredAndItsRepeatGetsTheSameAnswer)
{
    receive(options());
    EXPECT_EQ(answers(), std::vector<std::string>{ "SIP/2.0 200 Ok" });
    receive(options());
    EXPECT_EQ(answers(), std::vector<std::string>{ "SIP/2.0 200 Ok" });
    EXPECT_TRUE(was_logged("Message repetition, packet dropped"));
    // A new transaction is answered anew, not as a repeat.
    receive(options("", "z9hG4bK2").replace(options().find("CSeq: 1"), 7, "CSeq: 2"));
    EXPECT_EQ(answers().size(), 1u);
    EXPECT_EQ(count_logged("Message repetition, packet dropped"), 1);
}

TEST_F(Receive, FiltersDropBeforeDispatch)
{
    receive("\r\n\r\n");
    acl_answer = -1;
    receive(options());
    EXPECT_TRUE(was_logged("Traffic from 127.0.0.1 ignored"));
    EXPECT_EQ(sip_test::count_logged_prefix("SIP Rx"), 0) << "dropped before parsing";
    acl_answer = 0;
    static const struct {
        const char* user_agent;
        bool dropped;
    } rows[] = {
        { "friendly-scanner", true },
        { "sipcli/1.0 (x)", true },
        { "Sipcli/1.0", false },
        { "telsrvd-phone/2", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.user_agent);
        clear_log();
        pending_table_reset();
        receive(options((std::string("User-Agent: ") + r.user_agent + "\r\n").c_str()));
        EXPECT_EQ(answers().size(), r.dropped ? 0u : 1u);
        std::string token = std::string(r.user_agent).substr(0, std::string(r.user_agent).find('/'));
        EXPECT_EQ(was_logged("Traffic from 127.0.0.1 ignored because of user-agent " + token), r.dropped);
    }
    // A quoted token keeps its blank; the list is logged sorted.
    sip_test::set_setting(SETTING_BLACKLIST_USER_AGENT, "zz \"bad agent\" a\\\"b");
    pending_table_reset();
    receive(options("User-Agent: bad agent\r\n"));
    EXPECT_TRUE(was_logged("Ignore traffic from user-agents \"a\"b\" \"bad agent\" \"zz\""));
    // The product token is the first word, "bad": not on the list.
    EXPECT_EQ(answers().size(), 1u);
}

TEST_F(Receive, KeepAlivesAreAnsweredHere)
{
    std::string notify = "NOTIFY sip:100@localhost SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKk\r\n"
                         "From: <sip:a@localhost>;tag=f1\r\nTo: <sip:100@localhost>\r\nCall-ID: k@x\r\n"
                         "CSeq: 3 NOTIFY\r\nEvent: Keep-Alive\r\nContent-Length: 0\r\n\r\n";
    receive(notify);
    EXPECT_EQ(answers(), std::vector<std::string>{ "SIP/2.0 200 Keep Alive" });
    receive(notify, "tcp", "tcp:4");
    for (const std::string& line : answers())
        EXPECT_NE(line, "SIP/2.0 200 Keep Alive") << "over TCP the NOTIFY goes on to dispatch";
    std::string ping = notify;
    ping.replace(0, 6, "PING  ");
    ping.replace(ping.find("CSeq: 3 NOTIFY"), 14, "CSeq: 3 PING  ");
    receive(ping, "tcp", "tcp:4");
    EXPECT_EQ(answers(), std::vector<std::string>{ "SIP/2.0 200 Keep Alive" });
}

TEST_F(Receive, ViaGetsRportAndReceived)
{
    static const struct {
        const char* via;
        const char* from;
        int port;
        const char* want;
    } rows[] = {
        { "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport", "192.0.2.7", 40000,
          "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport=40000;received=192.0.2.7" },
        { "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1", "192.0.2.7", 40000,
          "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1;rport=40000;received=192.0.2.7" },
        { "SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK1", "192.0.2.7", 40000,
          "SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK1" },
        { "SIP/2.0/UDP 192.0.2.7;rport;branch=z9hG4bK1", "192.0.2.7", 5062,
          "SIP/2.0/UDP 192.0.2.7;rport=5062;branch=z9hG4bK1" },
        { "SIP/2.0/TCP [2001:DB8::1]:5060;branch=z9hG4bK1", "2001:db8::1", 5060,
          "SIP/2.0/TCP [2001:DB8::1]:5060;branch=z9hG4bK1" },
        { "SIP/2.0/TCP [2001:db8::2]:5060;branch=z9hG4bK1", "2001:db8::1", 5060,
          "SIP/2.0/TCP [2001:db8::2]:5060;branch=z9hG4bK1;received=2001:db8::1" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.via);
        sip_message m;
        m.via.push_back(str_from_cstr(r.via));
        fix_via_received(m, at(r.from, r.port));
        EXPECT_EQ(to_std(m.via[0]), r.want);
    }
    sip_message none;
    fix_via_received(none, at("192.0.2.7", 1));
    EXPECT_TRUE(none.via.empty());
}

TEST_F(Receive, ClosedStreamsOfEveryStreamKind)
{
    static const struct {
        const char* tag;
        bool handled;
    } rows[] = {
        { "tcp:3", true }, { "tls:3", true }, { "ctcp:127.0.0.1:40000", true },
        { "ctls:127.0.0.1:40000", true }, { "ttc:1:2:7f000001:40000", true },
        { "ttl:1:2:7f000001:40000", true }, { "udp:1", false }, { "tud:1:7f000001:40000", false },
    };
    int port = 40000;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.tag);
        peer.port = ++port; // a line of its own each time, not folded into the last
        receive("", "tcp", r.tag);
        EXPECT_EQ(was_logged("Connection from 127.0.0.1:" + std::to_string(port) + " closed"),
                  r.handled);
    }
}

TEST_F(Receive, WatchListAndDomainLog)
{
    sip_test::set_setting(SETTING_LOG_SIP_WATCHLIST, "[2001:db8::1] host.example 127.0.0.1");
    EXPECT_TRUE(srv_is_watched_address(parse_ip_address(str_from_cstr("2001:db8::1"))));
    EXPECT_TRUE(srv_is_watched_address(parse_ip_address(str_from_cstr("127.0.0.1"))));
    EXPECT_FALSE(srv_is_watched_address(parse_ip_address(str_from_cstr("0.0.0.0"))));
    receive(options());
    EXPECT_EQ(sip_test::count_logged_prefix("SIP Rx 127.0.0.1:40000:"), 1) << "watched, though 'other' is off";

    srv_set_domain_sip_log_filter(3, str_from_cstr("other=true"));
    set_domain_log_level(3, LOG_PACKETS, str_from_cstr("9"));
    set_domain_log_length(3, -1);
    sip_message m;
    sip_message_from_text(m, from_std(options()));
    m.remote_address = peer;
    log_sip_rx(m, 3, -1);
    log_sip_rx(m, 3, -1);
    int lines = 0;
    mutex_lock(log_mutex, "test", 1);
    for (const log_node* n = domain_log(3).entries.head; n != nullptr; n = n->next)
        lines += to_std(n->entry.text) == "SIP Rx 127.0.0.1:40000:";
    mutex_unlock(log_mutex, "test", 2);
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(m.domain, 3);
}

TEST_F(Receive, LocalContactPlaceholders)
{
    sip_uri uri;
    sip_uri_from_text(uri, str_from_cstr("sip:old@host;x=1"));
    sip_uri_set_local_placeholders(uri, str_from_cstr("udp:2"));
    EXPECT_EQ(to_std(print_uri(uri)), "sip:{x-pre-adr}:{x-pre-port}");
    sip_uri_set_local_placeholders(uri, str_from_cstr("tcp:2"));
    EXPECT_EQ(to_std(print_uri(uri)), "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
}

} // namespace
