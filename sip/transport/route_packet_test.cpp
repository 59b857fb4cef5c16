/*
 * Drives the routing work list against a scripted resolver and a captured log, then checks which
 * entries were taken, in which order, and what went out. A test scripts the DNS answers first,
 * because routing runs at once when the packet is built; a name without a script leaves the packet
 * waiting, which is how many cases stop at a chosen step. The path is read back from the "Resolve"
 * log lines plus what is left in the packet's list. Log, DNS script and posted messages are shared
 * by the whole process, so a test that routes several packets resets them between cases.
 */
#include "sip/transport/route_packet.h"

#include <gtest/gtest.h>

#include "core/ip_address.h"
#include "runtime/log_test_util.h"
#include "sip/message/sip_message.h"
#include "sip/transport/transport_test_util.h"

namespace {

class RoutePacket : public ::testing::Test {
protected:
    // Capturing the log is not optional here: trace() and was_logged() read the captured lines,
    // and without them a trace would show nothing but the entries left in the list.
    void SetUp() override
    {
        sip_test::reset_all();
        log_capture_all();
    }
};

// A linked INVITE packet with the given work list, routed once.
packet_ref route(std::vector<std::string> entries, const char* method = "INVITE",
                 const char* uri = "sip:bob@example.test", const char* trunk = "")
{
    // The caller gets a counted reference, so the packet's error code, steps and list stay
    // readable after routing has taken it out of the pending table.
    packet_ref ref;
    packet_ref_adopt(ref, pending_packet_new());
    pending_packet& p = *packet_ref_get(ref);
    name_addr from, to;
    name_addr_from_text(from, str_from_cstr("<sip:alice@example.test>;tag=ft"));
    name_addr_from_text(to, str_from_cstr("<sip:bob@example.test>"));
    make_request(p.message, str_from_cstr(method), from, to, str_from_cstr("call-1"), str());
    sip_uri_from_text(p.message.request_uri, str_from_cstr(uri));
    // Same shape as the top Via that send_packet writes for a routed request: XXX holds the place
    // of the transport, which is not known before routing ends.
    p.message.via.push_back(str_from_cstr("SIP/2.0/XXX {x-pre-adr}:{x-pre-port};branch=z9hG4bK-x"));
    p.awaits_answer = true;
    p.message.trunk = str_from_cstr(trunk);
    for (const std::string& e : entries)
        p.work_list.push_back(from_std(e));
    // Linking comes before routing and adds the table's own reference, one of the three that
    // LookupsWaitAndResume counts.
    link_pending_packet(p.message.call_id, ref);
    route_pending_packet(ref);
    return ref;
}

// Entries taken in order, then those still waiting behind the one in hand.
std::vector<std::string> trace(const packet_ref& ref)
{
    std::vector<std::string> lines;
    for (const std::string& line : logged_lines())
        if (line.rfind("Resolve ", 0) == 0)
            lines.push_back(line.substr(line.find(": ") + 2));
    // A waiting entry has been logged and is still at the front of the list, so it would show
    // twice: "naptr example.com tcp" is the last log line and also the first entry left. The
    // comparison is made for the front entry alone, so a real repeat further back still shows.
    bool first = true;
    for (const str& e : packet_ref_get(ref)->work_list) {
        if (!(first && !lines.empty() && lines.back() == to_std(e)))
            lines.push_back(to_std(e));
        first = false;
    }
    return lines;
}

std::vector<std::string> sent_to()
{
    // Builds "transport address port", the text of a ready work-list entry, so that expectations
    // read like the list itself; an IPv6 address comes out in brackets, as in "tcp [2001:db8::6]
    // 5060".
    std::vector<std::string> out;
    for (auto& m : sip_test::take_messages())
        if (m.type == 58)
            out.push_back(m.fields.at(145) + " " +
                          to_std(format_ip_address(from_std(m.fields.at(4)), true)) + " " +
                          m.fields.at(101));
    return out;
}

using lines = std::vector<std::string>;

} // namespace

// example.com has no scripted answer, so those rows stop at the first lookup and show the entries
// the url step made. A literal is ready at once, with 5060 or, for sips, 5061 as the port.
// transport=TCP narrows the NAPTR lookup to tcp, while sctp leaves it unrestricted.
TEST_F(RoutePacket, UrlEntries)
{
    static const struct {
        const char* entry;
        lines want;
    } rows[] = {
        { "url sip:192.0.2.10;transport=tcp", { "url sip:192.0.2.10;transport=tcp", "tcp 192.0.2.10 5060" } },
        { "url sips:192.0.2.10", { "url sips:192.0.2.10", "tls 192.0.2.10 5061" } },
        { "url sip:[2001:db8::1]:5070", { "url sip:[2001:db8::1]:5070", "udp [2001:db8::1] 5070" } },
        { "url sip:example.com:5070",
          { "url sip:example.com:5070", "a udp example.com 5070", "aaaa udp example.com 5070" } },
        { "url sip:example.com;transport=TCP",
          { "url sip:example.com;transport=TCP", "naptr example.com tcp" } },
        { "url sip:example.com;transport=sctp", { "url sip:example.com;transport=sctp", "naptr example.com" } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.entry);
        sip_test::reset_all();
        // The trace covers the whole captured log, so without this a row would also contain the
        // steps of the rows before it.
        clear_log();
        packet_ref p = route({ r.entry });
        EXPECT_EQ(trace(p), r.want);
    }
    sip_test::reset_all();
    route({ "url sips:192.0.2.10" });
    EXPECT_EQ(sent_to(), lines{ "tls 192.0.2.10 5061" });
}

TEST_F(RoutePacket, NameWithoutNaptrRecords)
{
    // An empty answer, unlike a missing script, resumes the step at once and takes the fallback:
    // SRV names from tls down to udp, then plain addresses.
    sip_test::script_dns("example.com", DNS_NAPTR, "");
    packet_ref p = route({ "url sip:example.com" });
    EXPECT_EQ(trace(p), (lines{ "url sip:example.com", "naptr example.com",
                                "srv tls _sip._tls.example.com", "srv tls _sips._tcp.example.com",
                                "srv tcp _sip._tcp.example.com", "srv udp _sip._udp.example.com",
                                "aaaa udp example.com 5060", "a udp example.com 5060" }));
    // Seven entries follow from the fallback but one query is out: the front entry waits and those
    // behind it are not looked up ahead of time. 33 is the DNS type number of SRV.
    EXPECT_EQ(sip_test::dns_queries(), lines{ "33 _sip._tls.example.com" });

    sip_test::reset_all();
    clear_log();
    sip_test::script_dns("example.com", DNS_NAPTR, "");
    // The tcp restriction carries over into the fallback, which leaves one SRV name and makes the
    // address entries tcp instead of udp.
    p = route({ "naptr example.com tcp" });
    EXPECT_EQ(trace(p), (lines{ "naptr example.com tcp", "srv tcp _sip._tcp.example.com",
                                "aaaa tcp example.com 5060", "a tcp example.com 5060" }));
}

// RFC 3263 4.1: NAPTR records by order, each giving its SRV name.
TEST_F(RoutePacket, NaptrOrderThenSrvPriority)
{
    // Listed as 100, 50, 90 and expected as 50, 90, 100. The lower case "s" flag counts like "S".
    sip_test::script_dns("example.test", DNS_NAPTR,
                         "100 10 S SIP+D2U - _sip._udp.example.test\r\n"
                         "50 10 S SIPS+D2T - _sips._tcp.example.test\r\n"
                         "90 10 s SIP+D2T - _sip._tcp.example.test\r\n");
    // SRV sorting draws a random weight, yet this order is fixed: priority 10 with weight 0 gives
    // 10 x 65536 = 655360, and priority 20 gives at least 1310720. The targets go in front of the
    // remaining NAPTR results, so the tls choice is used up before tcp is tried.
    sip_test::script_dns("_sips._tcp.example.test", DNS_SRV,
                         "20 5 far.example.test 5061\r\n10 0 near.example.test 5061\r\n");
    packet_ref p = route({ "naptr example.test" });
    EXPECT_EQ(trace(p), (lines{ "naptr example.test", "srv tls _sips._tcp.example.test",
                                "a tls near.example.test 5061", "aaaa tls near.example.test 5061",
                                "a tls far.example.test 5061", "aaaa tls far.example.test 5061",
                                "srv tcp _sip._tcp.example.test", "srv udp _sip._udp.example.test" }));
}

TEST_F(RoutePacket, NaptrFlagsAndRestrictions)
{
    // With the udp restriction the two D2T records drop out. The A record turns into address
    // entries with port 5060, the P record logs its notice and leaves a url entry, and X is
    // reported as having no flag.
    sip_test::script_dns("example.test", DNS_NAPTR,
                         "10 10 A SIP+D2U - host-a.example.test\r\n"
                         "20 10 U SIP+D2T !^.*$!sip:bob@u.example.test! .\r\n"
                         "30 10 P SIP+D2U - p.example.test\r\n"
                         "40 10 X SIP+D2U - x.example.test\r\n"
                         "50 10 S SIPS+D2T - _sips._tcp.example.test\r\n");
    packet_ref p = route({ "naptr example.test udp" });
    EXPECT_EQ(trace(p), (lines{ "naptr example.test udp", "a udp host-a.example.test 5060",
                                "aaaa udp host-a.example.test 5060", "url p.example.test" }));
    EXPECT_TRUE(was_logged("P Flag on NAPTR record ignored"));
    EXPECT_TRUE(was_logged("NAPTR: No flag set"));

    sip_test::reset_all();
    clear_log();
    // Without a restriction the U record counts. Its expression matches the whole input and yields
    // the URI, and the following lookup of u.example.test names no transport: the record's D2T is
    // not carried into the new entry.
    sip_test::script_dns("example.test", DNS_NAPTR,
                         "20 10 U SIP+D2T !^.*$!sip:bob@u.example.test! .\r\n");
    p = route({ "naptr example.test" });
    EXPECT_EQ(trace(p), (lines{ "naptr example.test", "url sip:bob@u.example.test",
                                "naptr u.example.test" }));
}

TEST_F(RoutePacket, EnumRecords)
{
    // U: the request URI becomes the target and what followed is dropped.
    sip_test::script_dns("3.2.1.e164.test", DNS_NAPTR,
                         "10 10 u E2U+sip !^(.*)$!sip:\\1@gw.example.test! .\r\n");
    packet_ref p = route({ "enum 3.2.1.e164.test", "udp 192.0.2.99 5060" }, "INVITE",
                         "sip:123@e164.test");
    lines got = trace(p);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1], "url sip:123@gw.example.test");
    EXPECT_EQ(to_std(print_uri(packet_ref_get(p)->message.request_uri)),
              "sip:123@gw.example.test");
    for (const std::string& e : got)
        EXPECT_NE(e, "udp 192.0.2.99 5060") << "a U record drops what came after";

    // S: an SRV entry without a transport, which the SRV step refuses.
    sip_test::reset_all();
    clear_log();
    sip_test::script_dns("3.2.1.e164.test", DNS_NAPTR, "20 10 s E2U+sip - gw.example.test\r\n");
    p = route({ "enum 3.2.1.e164.test", "udp 192.0.2.99 5060" }, "INVITE", "sip:123@e164.test");
    // The refused SRV entry does not end routing: the step is dropped and the entry behind it is
    // sent. Unlike a U record, an S record keeps what followed it.
    EXPECT_EQ(trace(p), (lines{ "enum 3.2.1.e164.test", "srv ? gw.example.test",
                                "udp 192.0.2.99 5060" }));
    EXPECT_TRUE(was_logged("Unknown transport layer ?"));
    EXPECT_EQ(sent_to(), lines{ "udp 192.0.2.99 5060" });
}

TEST_F(RoutePacket, AddressAnswers)
{
    sip_test::script_dns("two.example.test", DNS_A, "192.0.2.1\r\n192.0.2.2\r\n");
    packet_ref p = route({ "a udp two.example.test 5062", "udp 192.0.2.9 5060" });
    EXPECT_EQ(trace(p), (lines{ "a udp two.example.test 5062", "a udp 192.0.2.1 5062",
                                "udp 192.0.2.1 5062", "udp 192.0.2.9 5060" }));
    EXPECT_EQ(sent_to(), lines{ "udp 192.0.2.1 5062" });

    sip_test::reset_all();
    clear_log();
    // An AAAA answer becomes a ready entry directly, with port 5060 since the entry names none.
    // The two entries with a literal of the other family stay behind it, as the send ends routing.
    sip_test::script_dns("six.example.test", DNS_AAAA, "[2001:db8::6]");
    p = route({ "aaaa tcp six.example.test", "aaaa udp 192.0.2.1 5060", "a udp 2001:db8::1 5060" });
    EXPECT_EQ(trace(p)[1], "tcp [2001:db8::6] 5060");
    EXPECT_EQ(sent_to(), lines{ "tcp [2001:db8::6] 5060" });
}

TEST_F(RoutePacket, FamilySwitchesFilterTheMadeEntries)
{
    static const struct { bool v4, v6; lines want; } rows[] = {
        { true, false, { "url sip:example.com:5070", "a udp example.com 5070" } },
        { false, true, { "url sip:example.com:5070", "aaaa udp example.com 5070" } },
    };
    for (const auto& r : rows) {
        sip_test::reset_all();
        clear_log();
        ipv4_enabled = r.v4;
        ipv6_enabled = r.v6;
        packet_ref p = route({ "url sip:example.com:5070" });
        EXPECT_EQ(trace(p), r.want);
    }
    // The switches are globals, so they must be on again for the tests that follow. The checks
    // above do not return early, so this line is reached even when one fails.
    ipv4_enabled = ipv6_enabled = true;
}

TEST_F(RoutePacket, FamilyOrders)
{
    // Three sites start with IPv4 and four with IPv6. The order belongs to the site, so changing
    // one row must not shift the others.
    static const struct { family_site site; const char* first; } rows[] = {
        { FAMILY_URL_WITH_PORT, "a" }, { FAMILY_NAPTR_FLAG, "a" }, { FAMILY_SRV_TARGET, "a" },
        { FAMILY_NO_NAPTR, "aaaa" },  { FAMILY_MADDR, "aaaa" },     { FAMILY_RESPONSE, "aaaa" },
        { FAMILY_DISCOVER, "aaaa" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.site);
        EXPECT_STREQ(family_kind(r.site, 0), r.first);
        EXPECT_STRNE(family_kind(r.site, 1), r.first);
    }
}

TEST_F(RoutePacket, SecureOnlyNeverLeavesOverUdp)
{
    // Built by hand because secure_only has to be set before routing starts, and route() routes as
    // soon as the packet is ready.
    packet_ref ref;
    packet_ref_adopt(ref, pending_packet_new());
    pending_packet& p = *packet_ref_get(ref);
    p.message.is_request = true;
    p.message.method = str_from_cstr("INVITE");
    p.message.secure_only = true;
    p.work_list.push_back(str_from_cstr("udp 192.0.2.1 5060"));
    route_pending_packet(ref);
    EXPECT_TRUE(sent_to().empty());
    EXPECT_EQ(p.error_code, 500u);
    EXPECT_EQ(to_std(p.error_reason), "Insecure Transport Layer");
    EXPECT_TRUE(was_logged("Could not determine destination address on 1"));
}

TEST_F(RoutePacket, ErrorOfTheLastStep)
{
    // The error kept is that of the last step. An empty list and an unknown entry kind both end as
    // 404, while a refused transport or an empty DNS answer gives 500 with its own reason.
    static const struct { lines entries; uint32_t code; const char* reason; } rows[] = {
        { {}, 404, "Not Found" },
        { { "bogus x" }, 404, "Not Found" },
        { { "srv sctp _sip._sctp.example.test" }, 500, "Address Resolution Problem" },
        { { "a udp none.example.test" }, 500, "Address Resolution Failed" },
    };
    for (const auto& r : rows) {
        // The log is left alone here on purpose: the two checks after the loop look for lines that
        // the second and third rows wrote.
        sip_test::reset_all();
        sip_test::script_dns("none.example.test", DNS_A, "");
        packet_ref p = route(r.entries);
        EXPECT_EQ(packet_ref_get(p)->error_code, r.code);
        EXPECT_EQ(to_std(packet_ref_get(p)->error_reason), r.reason);
    }
    EXPECT_TRUE(was_logged("Internal error: Unknown DNS resolve type bogus"));
    EXPECT_TRUE(was_logged("Unknown transport layer sctp"));
}

TEST_F(RoutePacket, StepLimit)
{
    // The answer is the name that was asked for, so each step puts the same entry back and nothing
    // but the step limit can end the loop.
    sip_test::script_dns("loop.example.test", DNS_A, "loop.example.test");
    packet_ref p = route({ "a udp loop.example.test 5060" });
    EXPECT_EQ(packet_ref_get(p)->route_steps, 51) << "51 steps run, the 52nd is refused";
    EXPECT_TRUE(was_logged("Cannot route packet 1 (too many iterations): a udp loop.example.test 5060"));
    EXPECT_TRUE(packet_ref_get(p)->work_list.empty());
    EXPECT_FALSE(was_logged("Could not determine destination address on 1")) << "no failure response";
}

TEST_F(RoutePacket, LookupsWaitAndResume)
{
    packet_ref p = route({ "a udp slow.example.test", "udp 192.0.2.5 5060" });
    EXPECT_EQ(sip_test::dns_queries(), lines{ "1 slow.example.test" });
    EXPECT_TRUE(sent_to().empty());
    EXPECT_EQ(packet_ref_get(p)->ref_count, 3) << "table, the caller, the resolver's callback";
    sip_test::advance_ms(30000); // the resolver gives up and caches an empty answer
    // The send and its retransmissions, all to the next entry.
    lines sent = sent_to();
    ASSERT_FALSE(sent.empty());
    // The number of retransmissions depends on the timers, so the test compares against a list of
    // the same length instead of a fixed count.
    EXPECT_EQ(lines(sent.size(), "udp 192.0.2.5 5060"), sent);
    EXPECT_EQ(packet_ref_get(p)->transport, 1u);
    // One step to start the lookup, one when the resolver's empty answer resumes the same entry,
    // and one for the udp entry.
    EXPECT_EQ(packet_ref_get(p)->route_steps, 3) << "the waiting entry counts twice";
}

TEST_F(RoutePacket, DiscoverCollectsWithoutSending)
{
    sip_test::script_dns("gw.example.test", DNS_A, "192.0.2.20");
    sip_test::script_dns("gw.example.test", DNS_AAAA, "");
    // For DISCOVER the list is worked through to its end: name, literal and ready entry each give
    // up an address, nothing is sent, and the packet then leaves the pending table.
    packet_ref p = route({ "discover gw.example.test:5080", "discover 192.0.2.21", "udp 192.0.2.22 5060" },
                         "DISCOVER", "sip:gw.example.test", "t1");
    EXPECT_TRUE(sent_to().empty());
    EXPECT_TRUE(was_logged("Trunk t1: Received reply for discover method"));
    EXPECT_EQ(packet_ref_get(p)->transport, 1u) << "the last address was taken as trusted";
    EXPECT_EQ(pending_table_size(), 0);
}

TEST_F(RoutePacket, SortByPriority)
{
    // Key of "10 1" is 10 x 65536 + 1 = 655361. In the second row "10 2 c" has the key of "10 2 b"
    // and replaces it, and the empty line hides "5 0 z". With weighting, 65535 is the largest draw
    // that still keeps priority 10 (at most 720895) below 20 (from 1310720). A weight of 0 draws
    // 0, so two such lines share a key and the later one stays.
    static const struct { const char* answer; bool weighting; lines want; } rows[] = {
        { "20 1 b\r\n10 1 a\r\n", false, { "10 1 a", "20 1 b" } },
        { "10 2 b\n10 1 a\r10 2 c\r\n\r\n5 0 z\r\n", false, { "10 1 a", "10 2 c" } },
        { "20 65535 far\r\n10 65535 near\r\n", true, { "10 65535 near", "20 65535 far" } },
        { "10 0 a\r\n10 0 b\r\n", true, { "10 0 b" } },
        { "", false, {} },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.answer);
        lines got;
        for (const str& s : sort_by_priority(str_from_cstr(r.answer), r.weighting))
            got.push_back(to_std(s));
        EXPECT_EQ(got, r.want);
    }
}
