#include "sip/transport/send_packet.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/ip_address.h"
#include "crypto/hash.h"
#include "runtime/log_test_util.h"
#include "sip/message/sip_message.h"
#include "sip/transport/retransmit.h"
#include "sip/transport/route_packet.h"
#include "sip/transport/transport_test_util.h"

namespace {

class SendPacket : public ::testing::Test {
protected:
    void SetUp() override
    {
        sip_test::reset_all();
        log_capture_all();
    }
};

sip_message request(const char* method, const char* uri = "sip:bob@example.test",
                    const char* call_id = "call-1")
{
    name_addr from, to;
    name_addr_from_text(from, str_from_cstr("\"Alice\" <sip:alice@example.test>;tag=ft"));
    name_addr_from_text(to, str_from_cstr("<sip:bob@example.test>"));
    sip_message m;
    make_request(m, str_from_cstr(method), from, to, str_from_cstr(call_id), str());
    sip_uri_from_text(m.request_uri, str_from_cstr(uri));
    return m;
}

sip_message response_to(const sip_message& req, int status, const char* via)
{
    sip_message copy = req;
    copy.via.clear();
    if (via != nullptr)
        copy.via.push_back(str_from_cstr(via));
    copy.cseq = 5;
    sip_message m;
    make_response(m, status, str_from_cstr("Reason"), copy);
    return m;
}

packet_ref only_packet(const char* call_id = "call-1")
{
    auto all = pending_packets_of(str_from_cstr(call_id));
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? packet_ref() : all.back();
}

std::vector<std::string> resolve_lines()
{
    std::vector<std::string> out;
    for (const std::string& line : logged_lines())
        if (line.rfind("Resolve ", 0) == 0)
            out.push_back(line.substr(line.find(": ") + 2));
    return out;
}

// The entries routing took, then the ones still waiting.
std::vector<std::string> route_trace(const char* call_id = "call-1")
{
    std::vector<std::string> lines = resolve_lines();
    auto all = pending_packets_of(str_from_cstr(call_id));
    if (all.empty())
        return lines;
    bool first = true;
    for (const str& e : packet_ref_get(all.back())->work_list) {
        if (!(first && !lines.empty() && lines.back() == to_std(e)))
            lines.push_back(to_std(e));
        first = false;
    }
    return lines;
}

// The 58s posted, with the destination as "transport address port".
std::vector<sip_test::posted_message> sends()
{
    std::vector<sip_test::posted_message> out;
    for (auto& m : sip_test::take_messages())
        if (m.type == 58 || m.type == 67)
            out.push_back(m);
    return out;
}

std::string destination(const sip_test::posted_message& m)
{
    return m.fields.at(145) + " " + to_std(format_ip_address(from_std(m.fields.at(4)), true)) +
           " " + m.fields.at(101);
}

std::string top_via(const sip_test::posted_message& m)
{
    for (const auto& [code, line] : sip_test::form_records(m.form()))
        if (code == 61 && line.rfind("Via: ", 0) == 0)
            return line.substr(5, line.size() - 7);
    return "";
}

} // namespace

TEST_F(SendPacket, OriginatedRequestGetsCseqBranchViaAndUrl)
{
    static const struct {
        const char* method;
        const char* no_rport;
        const char* after_port; // between "{x-pre-port}" and the branch
        const char* tail;       // after the branch
    } rows[] = {
        { "INVITE", "false", "", ";rport" },
        { "INVITE", "true", "", "" },
        { "OPTIONS", "false", "{x-pre-alias}", "" },
        { "OPTIONS", "true", "{x-pre-alias}", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.method) + " no_rport " + r.no_rport);
        sip_test::reset_all();
        clear_log();
        sip_test::set_setting(SETTING_NO_RPORT, r.no_rport);
        register_call_id(str_from_cstr("call-1"), str_from_cstr("ft"), 1);
        int n = find_call_id_entry(str_from_cstr(r.method), str_from_cstr("call-1"),
                                   str_from_cstr("ft"));
        sip_message m = request(r.method);
        send_packet(m);
        EXPECT_TRUE(m.via.empty()) << "the caller's message stays as it was";
        packet_ref p = only_packet();
        const sip_message& sent = packet_ref_get(p)->message;
        EXPECT_EQ(static_cast<int>(sent.cseq), n);
        std::string branch = to_std(sent.branch);
        EXPECT_TRUE(std::regex_match(branch, std::regex(";branch=z9hG4bK-[0-9a-f]{32}")));
        ASSERT_EQ(sent.via.size(), 1u);
        EXPECT_EQ(to_std(sent.via[0]),
                  std::string("SIP/2.0/XXX {x-pre-adr}:{x-pre-port}") + r.after_port + branch + r.tail);
        auto lines = resolve_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "url sip:bob@example.test");
        EXPECT_TRUE(packet_ref_get(p)->awaits_answer);
        EXPECT_EQ(to_std(packet_ref_get(p)->target_host), "example.test");
        EXPECT_TRUE(timer_is_armed(packet_ref_get(p)->lifetime_timer));
        EXPECT_EQ(timer_remaining_seconds(packet_ref_get(p)->lifetime_timer), 32);
    }
}

TEST_F(SendPacket, NotifyKeepsAGivenNumber)
{
    sip_message m = request("NOTIFY");
    m.cseq = 42;
    send_packet(m);
    EXPECT_EQ(packet_ref_get(only_packet())->message.cseq, 42u);
    EXPECT_FALSE(was_logged("Unregistered subscription call-1 (tag=ft)"));

    sip_message z = request("NOTIFY", "sip:bob@example.test", "call-2");
    send_packet(z);
    EXPECT_GT(packet_ref_get(only_packet("call-2"))->message.cseq, 0u);
    EXPECT_TRUE(was_logged("Unregistered subscription call-2 (tag=ft)"));
}

TEST_F(SendPacket, CancelFollowsItsInvite)
{
    register_call_id(str_from_cstr("call-1"), str_from_cstr("ft"), 1);
    sip_message invite = request("INVITE");
    invite.destinations = str_from_cstr("udp 192.0.2.5 5070");
    send_packet(invite);
    auto first = sends();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(destination(first[0]), "udp 192.0.2.5 5070");
    const pending_packet& ip = *packet_ref_get(only_packet());

    sip_message cancel = request("CANCEL");
    cancel.invite_branch = true;
    send_packet(cancel);
    auto all = pending_packets_of(str_from_cstr("call-1"));
    ASSERT_EQ(all.size(), 2u);
    const pending_packet& cp = *packet_ref_get(all[1]);
    EXPECT_EQ(cp.message.cseq, ip.message.cseq);
    EXPECT_EQ(to_std(cp.message.branch), to_std(ip.message.branch));
    auto second = sends();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(destination(second[0]), "udp 192.0.2.5 5070");
    EXPECT_EQ(top_via(second[0]), "SIP/2.0/UDP {x-pre-adr}:{x-pre-port}" +
                                      to_std(ip.message.branch) + ";rport");
    EXPECT_FALSE(cp.work_list.empty()) << "the lines for the request URI stay as alternatives";
}

TEST_F(SendPacket, AckBranches)
{
    register_call_id(str_from_cstr("call-1"), str_from_cstr("ft"), 1);
    sip_message invite = request("INVITE");
    sip_message ack = request("ACK");
    str invite_branch = make_branch([&] {
        sip_message c = invite;
        c.cseq = 9;
        return c;
    }());
    ack.cseq = 9;
    EXPECT_NE(to_std(make_branch(ack)), to_std(invite_branch)) << "ACK to a 2xx: its own";
    ack.invite_branch = true;
    EXPECT_EQ(to_std(make_branch(ack)), to_std(invite_branch)) << "ACK to a non-2xx";
    sip_message forwarded = invite;
    forwarded.cseq = 9;
    forwarded.via.push_back(str_from_cstr("SIP/2.0/UDP up.example;branch=z9hG4bK-up"));
    EXPECT_NE(to_std(make_branch(forwarded)), to_std(invite_branch)) << "upstream branch counts";
    EXPECT_EQ(to_std(invite_branch), to_std(md5_hex(str_from_cstr("call-1 9INVITE"))));
}

TEST_F(SendPacket, DestinationLinesOfTheNextHop)
{
    static const struct {
        const char* uri;
        const char* outbound_proxy;
        const char* route;
        bool strict;
        std::vector<std::string> first_lines;
    } rows[] = {
        { "sip:bob@example.test;maddr=192.0.2.7;transport=TLS", "", nullptr, false,
          { "aaaa tls 192.0.2.7 5061", "a tls 192.0.2.7 5061", "tls 192.0.2.7 5061" } },
        { "sip:bob@example.test:5099;maddr=192.0.2.7", "", nullptr, false,
          { "aaaa udp 192.0.2.7 5099", "a udp 192.0.2.7 5099", "udp 192.0.2.7 5099" } },
        { "sip:+49-30-123@e164.test;enum=TRUE", "", nullptr, false,
          { "enum 3.2.1.0.3.9.4.e164.test" } },
        { "sip:bob@example.test", "sip:loopback", nullptr, false, { "udp 127.0.0.1 5060" } },
        { "sip:bob@example.test", "192.0.2.8:5080", nullptr, false,
          { "url sip:192.0.2.8:5080", "udp 192.0.2.8 5080" } },
        { "sip:bob@example.test", "", "<sip:192.0.2.9;lr>", false,
          { "url sip:192.0.2.9;lr", "udp 192.0.2.9 5060" } },
        { "sip:bob@192.0.2.10", "", "<sip:192.0.2.9;lr>", true,
          { "url sip:bob@192.0.2.10", "udp 192.0.2.10 5060" } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.uri);
        sip_test::reset_all();
        clear_log();
        sip_message m = request("INVITE", r.uri);
        m.outbound_proxy = str_from_cstr(r.outbound_proxy);
        if (r.route != nullptr)
            add_route(m, str_from_cstr(r.route));
        m.strict_route = r.strict;
        send_packet(m);
        auto lines = route_trace();
        ASSERT_GE(lines.size(), r.first_lines.size());
        for (size_t i = 0; i < r.first_lines.size(); i++)
            EXPECT_EQ(lines[i], r.first_lines[i]);
    }
}

TEST_F(SendPacket, LoopbackProxyIsTheOnlyDestination)
{
    sip_message m = request("OPTIONS");
    m.outbound_proxy = str_from_cstr("sip:loopback");
    send_packet(m);
    auto s = sends();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(destination(s[0]), "udp 127.0.0.1 5060");
    EXPECT_TRUE(packet_ref_get(only_packet())->work_list.empty());
}

TEST_F(SendPacket, EnumNameIsLogged)
{
    sip_message m = request("INVITE", "sip:+49-30-123@e164.test;enum=true");
    send_packet(m);
    EXPECT_TRUE(was_logged("Converting phone +49-30-123 into 3.2.1.0.3.9.4.e164.test"));
}

TEST_F(SendPacket, RoutedRequestNeedsFromToAndCallId)
{
    static const struct { const char* what; const char* line; } rows[] = {
        { "from", "send_packet INVITE: From missing call-1" },
        { "to", "send_packet INVITE: To missing call-1" },
        { "call-id", "send_packet INVITE: Call-ID missing " },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        sip_test::reset_all();
        clear_log();
        sip_message m = request("INVITE");
        if (std::string(r.what) == "from")
            name_addr_clear(m.from);
        else if (std::string(r.what) == "to")
            name_addr_clear(m.to);
        else
            m.call_id = str();
        send_packet(m);
        EXPECT_TRUE(was_logged(r.line));
        EXPECT_EQ(pending_table_size(), 0);
        EXPECT_TRUE(sends().empty());
    }
}

TEST_F(SendPacket, ResponseDestinationFromItsVia)
{
    static const struct {
        const char* via;
        std::vector<std::string> first_lines;
    } rows[] = {
        { "SIP/2.0/UDP host.example:5070;received=192.0.2.44;rport=5080",
          { "udp 192.0.2.44 5080" } },
        { "SIP/2.0/UDP host.example:5070;received=192.0.2.44", { "udp 192.0.2.44 5070" } },
        { "SIP/2.0/TLS host.example;received=192.0.2.44", { "tls 192.0.2.44 5060" } },
        { "SIP/2.0/UDP host.example:5070;rport=5090",
          { "aaaa udp host.example 5090", "a udp host.example 5090" } },
        { "SIP/2.0/tls host.example", { "aaaa tls host.example 5061", "a tls host.example 5061" } },
        { "SIP/2.0/TCP host.example;maddr=192.0.2.60",
          { "aaaa tcp 192.0.2.60 5060", "a tcp 192.0.2.60 5060", "tcp 192.0.2.60 5060" } },
        { "SIP/2.0/UDP [2001:db8::5]:5072", { "aaaa udp 2001:db8::5 5072" } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.via);
        sip_test::reset_all();
        clear_log();
        send_packet(response_to(request("INVITE"), 200, r.via));
        auto lines = route_trace();
        ASSERT_GE(lines.size(), r.first_lines.size());
        for (size_t i = 0; i < r.first_lines.size(); i++)
            EXPECT_EQ(lines[i], r.first_lines[i]);
    }
}

TEST_F(SendPacket, ResponseByReceivedNeedsNoLookup)
{
    send_packet(response_to(request("INVITE"), 200,
                            "SIP/2.0/UDP host.example:5070;received=192.0.2.44;rport=5080"));
    auto s = sends();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(destination(s[0]), "udp 192.0.2.44 5080");
    EXPECT_TRUE(sip_test::dns_queries().empty());
}

TEST_F(SendPacket, ResponseBySentByHostAtItsRport)
{
    sip_test::script_dns("host.example", DNS_AAAA, "");
    sip_test::script_dns("host.example", DNS_A, "192.0.2.50");
    send_packet(response_to(request("BYE"), 200, "SIP/2.0/UDP host.example:5070;rport=5090"));
    auto s = sends();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(destination(s[0]), "udp 192.0.2.50 5090");
}

TEST_F(SendPacket, ResponseRefusals)
{
    sip_message req = request("INVITE");
    send_packet(response_to(req, 200, nullptr));
    EXPECT_TRUE(was_logged("Via and source address are empty for SIP/2.0, cannot send reply"));
    sip_message r = response_to(req, 200, nullptr);
    r.transport = 1;
    r.remote_address.address = parse_ip_address(str_from_cstr("192.0.2.3"));
    r.remote_address.port = 5062;
    send_packet(r);
    EXPECT_TRUE(was_logged("Via is empty for SIP/2.0, cannot send reply to udp:192.0.2.3:5062"));
    sip_message ack = response_to(req, 200, "SIP/2.0/UDP 192.0.2.3");
    ack.cseq_method = str_from_cstr("ACK");
    send_packet(ack);
    EXPECT_EQ(pending_table_size(), 0);

    send_packet(response_to(req, 200, "SIP/2.0/SCTP host.example;received=192.0.2.3"));
    EXPECT_TRUE(was_logged("Unsupported transport layer in SIP/2.0/SCTP"));
    send_packet(response_to(req, 200, "SIP/2.0/SCTP host.example"));
    EXPECT_TRUE(was_logged("Unsupported transport layer SIP/2.0/SCTP host.example"));
    EXPECT_TRUE(sends().empty());
}

// A connection reference names a socket ("tcp:12"), not an address: the
// reply still finds its way by the Via.
TEST_F(SendPacket, ConnectionReferenceWithoutAddressFallsBackToVia)
{
    sip_message r = response_to(request("BYE"), 200, "SIP/2.0/TCP host.example;received=192.0.2.70");
    r.connection = str_from_cstr("udp:12");
    send_packet(r);
    EXPECT_EQ(route_trace(), std::vector<std::string>{ "tcp 192.0.2.70 5060" });
    r.connection = str_from_cstr("rest:4");
    r.call_id = str_from_cstr("call-2");
    send_packet(r);
    EXPECT_EQ(sends().size(), 2u);
    EXPECT_TRUE(was_logged("send_packet: Connection udp:12 holds no address, reply routed by Via"));
    EXPECT_TRUE(was_logged("send_packet: Connection rest:4 holds no address, reply routed by Via"));
}

TEST_F(SendPacket, StreamConnectionsSendAtOnce)
{
    sip_message req = request("INVITE");
    sip_message ringing = response_to(req, 180, "SIP/2.0/TCP 192.0.2.3");
    ringing.connection = str_from_cstr("tcp:7");
    send_packet(ringing);
    auto s = sends();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].type, 67);
    EXPECT_EQ(s[0].fields.at(48), "7200");
    EXPECT_EQ(s[1].type, 58);
    EXPECT_EQ(s[1].fields.at(66), "tcp:7");
    const pending_packet& p = *packet_ref_get(only_packet());
    EXPECT_FALSE(timer_is_armed(p.retransmit_timer));
    EXPECT_FALSE(p.awaits_answer);

    sip_message bye = request("BYE", "sip:bob@example.test", "call-2");
    bye.connection = str_from_cstr("ctls:3");
    send_packet(bye);
    s = sends();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].fields.at(66), "ctls:3");
    EXPECT_EQ(top_via(s[0]).rfind("SIP/2.0/TLS {x-pre-adr}:{x-pre-port};branch=z9hG4bK-", 0), 0u);
    EXPECT_TRUE(packet_ref_get(only_packet("call-2"))->awaits_answer);
}

TEST_F(SendPacket, WhichResponsesAwaitAnAnswer)
{
    static const struct {
        int status;
        const char* method;
        bool rseq;
        bool awaits;
    } rows[] = {
        { 200, "INVITE", false, true }, { 486, "INVITE", false, true },
        { 183, "INVITE", true, true },  { 180, "INVITE", false, false },
        { 100, "INVITE", false, false }, { 200, "BYE", false, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.status) + " " + r.method);
        sip_test::reset_all();
        sip_message m = response_to(request(r.method), r.status, "SIP/2.0/UDP 192.0.2.3:5062");
        if (r.rseq)
            add_header(m, str_from_cstr("RSeq"), str_from_cstr("1"));
        send_packet(m);
        const pending_packet& p = *packet_ref_get(only_packet());
        EXPECT_EQ(p.awaits_answer, r.awaits);
        EXPECT_EQ(timer_is_armed(p.retransmit_timer), r.awaits);
        EXPECT_EQ(sends().size(), 1u);
    }
}

// RFC 3261 17.2.1: a refusal of an INVITE lives until Timer H (64*T1)
// whatever ring time the leg asked for; a 2xx keeps the leg's life.
TEST_F(SendPacket, RefusalOfAnInviteLivesUntilTimerH)
{
    static const struct {
        int status;
        const char* method;
        int timeout_s;
        int life_s;
    } rows[] = {
        { 403, "INVITE", 92, 32 }, { 486, "INVITE", 92, 32 }, { 603, "INVITE", 0, 32 },
        { 200, "INVITE", 92, 92 }, { 183, "INVITE", 92, 92 }, { 200, "BYE", 0, 32 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.status) + " " + r.method);
        sip_test::reset_all();
        sip_message m = response_to(request(r.method), r.status, "SIP/2.0/UDP 192.0.2.3:5062");
        m.timeout = r.timeout_s;
        if (r.status == 183)
            add_header(m, str_from_cstr("RSeq"), str_from_cstr("1"));
        send_packet(m);
        const pending_packet& p = *packet_ref_get(only_packet());
        EXPECT_TRUE(timer_is_armed(p.lifetime_timer));
        EXPECT_EQ(timer_remaining_seconds(p.lifetime_timer), r.life_s);
    }
}

TEST_F(SendPacket, NewerResponseReplacesTheOlder)
{
    sip_message req = request("INVITE");
    send_packet(response_to(req, 183, "SIP/2.0/UDP 192.0.2.3:5062"));
    packet_ref older = only_packet();
    send_packet(response_to(req, 200, "SIP/2.0/UDP 192.0.2.3:5062"));
    packet_ref newer = only_packet();
    EXPECT_FALSE(packet_ref_same(older, newer));
    EXPECT_FALSE(timer_is_armed(packet_ref_get(older)->lifetime_timer));
    EXPECT_FALSE(timer_is_armed(packet_ref_get(older)->retransmit_timer));
    EXPECT_EQ(packet_ref_get(newer)->message.status, 200);
}

TEST_F(SendPacket, WebSocketMessagesArePostedOnce)
{
    call_port& cp = call_port_at(4);
    cp.port_index = 4;
    cp.call_id = str_from_cstr("call-1");
    cp.route.webrtc_client = 1;
    cp.sockets.local_rtp_port = 40000;
    sip_message bye = request("BYE");
    bye.websocket = true;
    bye.port_number = 4;
    send_packet(bye);
    auto s = sends();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].fields.at(126), "40000");
    EXPECT_EQ(pending_table_size(), 0);

    sip_message other = request("MESSAGE", "sip:bob@example.test", "call-9");
    other.websocket = true;
    send_packet(other);
    s = sends();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_FALSE(s[0].has(64)) << "no call port named";
}

TEST_F(SendPacket, HostAndPortParts)
{
    static const struct { const char* text; const char* host; const char* port; } rows[] = {
        { "[2001:db8::1]:5061", "2001:db8::1", "5061" },
        { "[2001:db8::1]", "2001:db8::1", "" },
        { "host.example:5060", "host.example", "5060" },
        { "host.example", "host.example", "" },
        { " 192.0.2.1 : 5070 ", "192.0.2.1", "5070" },
        { "tcp:12", "tcp", "12" },
        { "", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(host_part(str_from_cstr(r.text))), r.host);
        EXPECT_EQ(to_std(port_part(str_from_cstr(r.text))), r.port);
    }
}

TEST_F(SendPacket, InviteOfAnExpiredPortIsNotSent)
{
    sip_message m = request("INVITE");
    m.port_number = 3;
    m.destinations = str_from_cstr("udp 192.0.2.5 5070");
    send_packet(m);
    EXPECT_TRUE(was_logged("Port 3: Don't send INVITE on expired port"));
    EXPECT_TRUE(sends().empty());

    packet_ref p;
    packet_ref_adopt(p, pending_packet_new());
    send_a_packet(p);
    EXPECT_TRUE(was_logged("send_a_packet: Transport  not supported"));
}
