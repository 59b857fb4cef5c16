// Tests of the trunk lookup of received requests.
#include <gtest/gtest.h>

#include <functional>

#include "core/ip_address.h"
#include "core/test_util.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"
#include "sip/message/sip_message.h"
#include "sip/trunks/srv_trunk.h"

namespace {

// Runs find_trunk against small trunk tables built in memory and checks the returned key, then the
// log lines. Each entry of cases pairs a function that fills the global trunk table with a
// request_spec, which make_request turns into a parsed INVITE with a source address. The table
// test clears the trunks before each entry, so entries do not depend on each other or on their
// order. Most tables hold a rival trunk that would win if the rule under test did not hold. The
// log tests reuse carrier_trunks and differ in the level set for LOG_TRUNK.
srv_trunk& trunk(const char* key)
{
    return srv_trunk_get_or_add(srvtrunks, from_std(key));
}

std::set<str> set_of(std::initializer_list<const char*> items)
{
    std::set<str> out;
    for (const char* i : items)
        out.insert(from_std(i));
    return out;
}

// The defaults describe a request that matches trunk "20" of carrier_trunks by address, port and
// domain. A case copies them and changes only what it is about.
struct request_spec {
    const char* ruri = "sip:4930123456@pbx.example.com";
    const char* from = "<sip:carrier@sip.carrier.net>;tag=1";
    const char* to = "<sip:4930123456@pbx.example.com>";
    const char* source = "192.0.2.10";
    int port = 5060;
    // Uses the codes of transport_code: 1 is udp, 3 is tls.
    int transport = 1;
};

// The text supplies the request URI, From and To. Source address, port and transport are set by
// hand afterwards, since the lookup takes them from the message's fields and not from the Via
// line, which stays the same for every source.
sip_message make_request(const request_spec& r)
{
    std::string text = std::string("INVITE ") + r.ruri + " SIP/2.0\r\n" +
                       "Via: SIP/2.0/UDP 192.0.2.10;branch=z9hG4bK1\r\n" + "From: " + r.from +
                       "\r\nTo: " + r.to + "\r\nCall-ID: c1\r\nCSeq: 1 INVITE\r\n\r\n";
    sip_message m;
    sip_message_from_text(m, from_std(text));
    m.remote_address.address = parse_ip_address(from_std(r.source));
    m.remote_address.port = r.port;
    m.transport = r.transport;
    return m;
}

// trunks is run just before the lookup, on an empty table. An empty want means that no trunk may
// be found.
struct find_case {
    const char* name;
    std::function<void()> trunks;
    request_spec request;
    int strict;
    const char* want;
};

// Trunk "20" knows the carrier by its resolved proxy; "30" by its inbound
// list; "40" has no address at all (domain only).
void carrier_trunks()
{
    srv_trunk& a = trunk("20");
    a.name = from_std("Carrier A");
    // With aadr left empty, the trusted set is the one that is consulted.
    a.trusted_addresses = set_of({ "udp:192.0.2.10:5060" });
    a.domain_aliases = set_of({ "pbx.example.com" });
    srv_trunk& b = trunk("30");
    // Any text in aadr switches the lookup to inbound_addresses; the addresses compared come from
    // that set, so both are filled here.
    b.aadr = from_std("198.51.100.7:5080");
    b.inbound_addresses = set_of({ "198.51.100.7:5080" });
    srv_trunk& c = trunk("40");
    c.domain_aliases = set_of({ "other.example.com" });
}

// The trunk functions are only stored here and run later, one per case, when the test walks the
// list.
std::vector<find_case> cases()
{
    request_spec base;
    std::vector<find_case> out;
    out.push_back({ "address and port", carrier_trunks, base, 1, "20" });
    {
        request_spec r = base;
        // The source is still the address of trunk "20", so a lookup that went on to scoring after
        // the line check would return "20" in the cases below.
        r.ruri = "sip:4930123456@pbx.example.com;line=abcd1234";
        out.push_back({ "line of a disabled trunk beats an address match",
                        [] {
                            carrier_trunks();
                            srv_trunk& t = trunk("50");
                            t.type = from_std("wrtc");
                            // The id is set through set_trunk_line_id because find_trunk looks it
                            // up in trunk_line_index and does not scan the trunks for it.
                            set_trunk_line_id(t, from_std("abcd1234"));
                            t.dis = true;
                        },
                        r, 0, "" });
        out.push_back({ "line of an enabled trunk",
                        [] {
                            carrier_trunks();
                            srv_trunk& t = trunk("50");
                            t.type = from_std("wrtc");
                            set_trunk_line_id(t, from_std("abcd1234"));
                        },
                        r, 0, "50" });
        out.push_back({ "unknown line", carrier_trunks, r, 0, "" });
    }
    out.push_back({ "outbound-only trunk is never found",
                    [] {
                        carrier_trunks();
                        // Only "20" knows the source address, so with it left out "30" and "40"
                        // have nothing to offer and the result is empty.
                        trunk("20").dir = from_std("o");
                    },
                    base, 0, "" });
    out.push_back({ "disabled trunk is never found by score",
                    [] {
                        carrier_trunks();
                        trunk("20").dis = true;
                    },
                    base, 0, "" });
    // Keys are ordered as text, so "10" is visited before "7". Both fill the same slots and the
    // later one, "7", keeps them.
    out.push_back({ "two address-only matches: larger key wins",
                    [] {
                        trunk("7").trusted_addresses = set_of({ "udp:192.0.2.10:5060" });
                        trunk("10").trusted_addresses = set_of({ "udp:192.0.2.10:5060" });
                    },
                    base, 0, "7" });
    out.push_back({ "address and DID beats address, port and domain",
                    [] {
                        carrier_trunks();
                        srv_trunk& t = trunk("10");
                        // Port 0 gives "10" its address match, and the called user 4930123456
                        // becomes +4930123456, which is in its aliases. That fills slot 0, ahead
                        // of slot 3, where "20" stands with address, port and domain.
                        t.trusted_addresses = set_of({ "udp:192.0.2.10:0" });
                        t.glob = from_std("noplus");
                        t.country_code = from_std("49");
                        t.user_aliases = set_of({ "+4930123456" });
                    },
                    base, 0, "10" });
    {
        request_spec r = base;
        // An address in no trunk's list. The request URI still names the domain of "20", which
        // fills only the last slot.
        r.source = "127.0.0.9";
        out.push_back({ "unlisted sender to a trunk's domain, strict", carrier_trunks, r, 1, "" });
        // Now the domain is that of "40", which has neither addresses nor an outbound proxy.
        r.ruri = "sip:100@other.example.com";
        // Knowing the domain's name does not make a stranger the trunk.
        out.push_back({ "unlisted sender to a trunk's domain, strict 0", carrier_trunks, r, 0,
                        "" });
        out.push_back({ "unlisted sender to a trunk's domain, strict 1", carrier_trunks, r, 1,
                        "" });
    }
    {
        request_spec r = base;
        r.source = "203.0.113.99";
        r.ruri = "sip:100@anything.example.org";
        out.push_back({ "localhost matches every domain, from a trunk's address",
                        [] {
                            srv_trunk& t = trunk("60");
                            t.domain_aliases = set_of({ "localhost" });
                            t.trusted_addresses = set_of({ "udp:203.0.113.99:5060" });
                        },
                        r, 0, "60" });
    }
    {
        request_spec r = base;
        // The entry stores the address in brackets; host_part has to yield it in the same form as
        // the formatted source for the two to be equal.
        r.source = "2001:db8::5";
        out.push_back({ "IPv6 source against a bracketed entry",
                        [] {
                            trunk("70").trusted_addresses = set_of({ "udp:[2001:db8::5]:5060" });
                        },
                        r, 1, "70" });
        // Same address and port, but tls against a "udp" entry, so the entry is passed over before
        // its address is compared.
        r.transport = 3;
        out.push_back({ "entry of another transport is skipped",
                        [] {
                            trunk("70").trusted_addresses = set_of({ "udp:[2001:db8::5]:5060" });
                        },
                        r, 1, "" });
    }
    {
        request_spec r = base;
        r.port = 40000;
        out.push_back({ "port 0 matches any source port",
                        [] { trunk("80").trusted_addresses = set_of({ "udp:192.0.2.10:0" }); },
                        r, 1, "80" });
        // Address without port match ranks below a port match elsewhere.
        out.push_back({ "address only loses to address and port",
                        [] {
                            trunk("81").trusted_addresses = set_of({ "udp:192.0.2.10:5060" });
                            trunk("80").trusted_addresses = set_of({ "udp:192.0.2.10:0" });
                        },
                        r, 1, "80" });
    }
    {
        request_spec r = base;
        r.source = "198.51.100.7";
        r.port = 5080;
        out.push_back({ "inbound entry with port", carrier_trunks, r, 1, "30" });
        // The entry names port 5080 and there is no bare address beside it, so port 5081 loses the
        // address match as well.
        r.port = 5081;
        out.push_back({ "inbound entry with port, other port", carrier_trunks, r, 1, "" });
    }
    {
        request_spec r = base;
        // The user "s" holds no number, so a DID match can only come from the To user, which the
        // "t" flag selects.
        r.ruri = "sip:s@pbx.example.com";
        r.to = "<sip:+4989555123@pbx.example.com>";
        // The inner lambda keeps just the pointer and runs after this function has returned. That
        // works because the arguments are string literals, which live as long as the program.
        auto with_expression = [](const char* expression) {
            return [expression] {
                srv_trunk& t = trunk("90");
                t.trusted_addresses = set_of({ "udp:192.0.2.10:5060" });
                t.dial_extension = from_std(expression);
                trunk("95").trusted_addresses = set_of({ "udp:192.0.2.10:5060" });
                trunk("95").domain_aliases = set_of({ "pbx.example.com" });
            };
        };
        // "90" wins only with a DID match: otherwise "95"'s domain match ranks first.
        out.push_back({ "expression on the To user",
                        with_expression("!4989([0-9]+)$!\\1!t!"), r, 0, "90" });
        // "4930" does not occur in "+4989555123", so "90" has only address and port, and "95" wins
        // with the domain in addition.
        out.push_back({ "expression on the To user, other prefix",
                        with_expression("!4930([0-9]+)$!\\1!t!"), r, 0, "95" });
        out.push_back({ "expression of three parts is skipped",
                        with_expression("!4989([0-9]+)$!t"), r, 0, "95" });
        // The first expression matches and sets the DID result, the second does not and clears it
        // again, so "90" drops behind "95".
        out.push_back({ "last expression decides",
                        with_expression("!4989([0-9]+)$!\\1!t! !4930([0-9]+)$!\\1!t!"),
                        r, 0, "95" });
    }
    {
        request_spec r = base;
        r.ruri = "sip:carrier@pbx.example.com";
        // "11" fills slot 2 with address and user; "12" reaches slot 3 with address, port and
        // domain, so "11" has to win although it is visited first.
        out.push_back({ "address and user",
                        [] {
                            srv_trunk& t = trunk("11");
                            t.trusted_addresses = set_of({ "udp:192.0.2.10:0" });
                            t.reg_account = from_std("carrier");
                            trunk("12").trusted_addresses = set_of({ "udp:192.0.2.10:5060" });
                            trunk("12").domain_aliases = set_of({ "pbx.example.com" });
                        },
                        r, 0, "11" });
        // Uses base and not r: its called user is a number, so the account can match only through
        // From, where both the user and the registrar's host must agree.
        out.push_back({ "address and From",
                        [] {
                            srv_trunk& t = trunk("11");
                            t.trusted_addresses = set_of({ "udp:192.0.2.10:0" });
                            t.reg_account = from_std("carrier");
                            t.reg_registrar = from_std("sip.carrier.net");
                            trunk("12").trusted_addresses = set_of({ "udp:192.0.2.10:5060" });
                        },
                        base, 0, "11" });
    }
    return out;
}

TEST(FindTrunk, Table)
{
    for (const find_case& c : cases()) {
        // Puts the case's name into a failure message, as all cases share one expectation.
        SCOPED_TRACE(c.name);
        clear_srv_trunks();
        c.trunks();
        EXPECT_EQ(to_std(find_trunk(make_request(c.request), c.strict)), c.want);
    }
    // The trunk table is global, so it is left empty for the tests that follow.
    clear_srv_trunks();
}

TEST(FindTrunk, LogLines)
{
    log_capture_all();
    clear_srv_trunks();
    carrier_trunks();
    EXPECT_EQ(to_std(find_trunk(make_request(request_spec()), 0)), "20");
    EXPECT_TRUE(was_logged("Identify trunk (IP address/port and domain match) Carrier A (20)"));
    EXPECT_TRUE(was_logged("Find trunk: Message RURI user 4930123456, host pbx.example.com"));
    EXPECT_TRUE(was_logged("Find trunk: Trunk 20 matches IP and port"));
    request_spec r;
    r.source = "127.0.0.9";
    // With strict set, the domain match with "20" leaves no message of its own; the level 8 line
    // counts the three trunks of carrier_trunks.
    EXPECT_EQ(to_std(find_trunk(make_request(r), 1)), "");
    EXPECT_TRUE(was_logged("Could not find a trunk (3 trunks)"));
    // The same stranger on the dispatch path: refused, and it shows at the
    // default level.
    clear_log();
    // At level 4 the steps and the "Could not find" line, logged at 8 and 9, drop out, so exactly
    // one line has to remain.
    set_log_level(LOG_TRUNK, from_std("4"));
    r.ruri = "sip:100@other.example.com";
    EXPECT_EQ(to_std(find_trunk(make_request(r), 0)), "");
    std::vector<std::string> lines = logged_lines();
    // ASSERT rather than EXPECT, because the next check reads lines[0].
    ASSERT_EQ(lines.size(), 1u);
    // The text starts at "40)" since the label of a trunk ends with its key in parentheses, as in
    // "Carrier A (20)".
    EXPECT_NE(lines[0].find("40) matches only the domain of a request from 127.0.0.9:5060"),
              std::string::npos)
        << lines[0];
    EXPECT_FALSE(was_logged("Identify trunk (domain name match)"));
    // Raises the level again, so that the 4 set above does not carry over into later tests.
    set_log_level(LOG_TRUNK, from_std("9"));
    clear_srv_trunks();
}

TEST(FindTrunk, StepLinesOnlyAtLevelNine)
{
    log_capture_all();
    // Level 8 lies between the two kinds of line: the result is logged at 8, the steps of each
    // trunk at 9.
    set_log_level(LOG_TRUNK, from_std("8"));
    clear_srv_trunks();
    carrier_trunks();
    find_trunk(make_request(request_spec()), 0);
    EXPECT_FALSE(was_logged("Find trunk: Trunk 20 matches IP and port"));
    EXPECT_TRUE(was_logged("Identify trunk (IP address/port and domain match) Carrier A (20)"));
    clear_srv_trunks();
}

} // namespace
