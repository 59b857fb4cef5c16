/*
 * Exercises the shared helpers through their public functions, mostly at the edges: text that
 * names no transport, codes just outside the range, half-filled addresses and stream sources
 * without a slot. The User-Agent test goes through the server's settings, so it resets them first
 * and replaces its product name at the end. The other tests build their records locally and share
 * nothing.
 */
#include "sip/dialog/sip_common.h"

#include <gtest/gtest.h>

#include "media/port/call_port.h"
#include "sip/message/sip_message.h"
#include "sip/transport/transport_test_util.h"

extern const char telsrvd_version[];

TEST(SipCommon, TransportCodesAndNames)
{
    // The last row has a trailing space: the whole text must match, and nothing is trimmed.
    static const struct { const char* text; int code; } rows[] = {
        { "udp", 1 }, { "UDP", 1 }, { "Tcp", 2 }, { "tls", 3 }, { "ws", 0 }, { "wss", 0 },
        { "", 0 },    { "udp ", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(transport_code(str_from_cstr(r.text)), r.code);
    }
    EXPECT_EQ(to_std(transport_name(1)), "udp");
    EXPECT_EQ(to_std(transport_name(3)), "tls");
    EXPECT_EQ(to_std(transport_name(0)), "");
    // 4 and -1 lie just past either end of the name table, so they check both bounds.
    EXPECT_EQ(to_std(transport_name(4)), "");
    EXPECT_EQ(to_std(transport_name(-1)), "");
}

TEST(SipCommon, UserAgentFromSetting233)
{
    // The first expectation needs the product setting to be empty, whatever an earlier test
    // stored.
    sip_test::reset_all();
    EXPECT_EQ(to_std(user_agent_string()), std::string("Orvik-PBX/") + telsrvd_version);
    sip_test::set_setting(SETTING_APP_UA, "Front Desk PBX");
    EXPECT_EQ(to_std(user_agent_string()), std::string("Front Desk PBX/") + telsrvd_version);
    // Keeps this test's product name from reaching later tests.
    sip_test::set_setting(SETTING_APP_UA, "");
}

TEST(SipCommon, HostPortIsUnsetWithoutHostOrPort)
{
    host_port a;
    EXPECT_TRUE(address_is_unset(a));
    a.host = str_from_cstr("pbx.example.test");
    EXPECT_TRUE(address_is_unset(a)) << "a host with port 0";
    a.port = 5060;
    EXPECT_FALSE(address_is_unset(a));
    address_clear(a);
    EXPECT_TRUE(string_is_empty(a.host));
    EXPECT_EQ(a.port, 0);
}

TEST(SipCommon, PutHeaderReplacesInPlaceOrAppends)
{
    sip_message m;
    add_header(m, str_from_cstr("Subject"), str_from_cstr("one"));
    add_header(m, str_from_cstr("Priority"), str_from_cstr("urgent"));
    // Differs from the stored name only in case, so it must replace the first header. "Reason"
    // matches none and is appended, which makes three headers and not four.
    put_header(m, str_from_cstr("subject"), str_from_cstr("two"));
    put_header(m, str_from_cstr("Reason"), str_from_cstr("x"));
    ASSERT_EQ(m.extra_headers.size(), 3u);
    // The stored spelling survives, not the one passed to put_header.
    EXPECT_EQ(to_std(m.extra_headers[0].name), "Subject");
    EXPECT_EQ(to_std(m.extra_headers[0].value), "two");
    EXPECT_EQ(to_std(m.extra_headers[2].name), "Reason");
    // Extra headers alone do not make a message count as set.
    EXPECT_TRUE(sip_message_is_unset(m)) << "a response with status 0 is unset";
    m.is_request = true;
    m.method = str_from_cstr("BYE");
    EXPECT_FALSE(sip_message_is_unset(m));
}

TEST(SipCommon, StreamSlots)
{
    call_port p;
    // The checks below rely on the claim order: source 7 gets slot 0 and source 9 slot 1.
    claim_stream_slot(p, 7, 1);
    claim_stream_slot(p, 9, 0);
    // Unequal, nonzero indices make the later emptying visible in both fields.
    p.links.stream_slots[1].write_index = 5;
    p.links.stream_slots[1].read_index = 2;
    EXPECT_EQ(find_stream_slot(p, 7, 1), 0);
    EXPECT_EQ(find_stream_slot(p, 9, 0), 1);
    // Port 9 is present but with kind 0; port and kind must match together.
    EXPECT_EQ(find_stream_slot(p, 9, 1), -1);
    set_stream_slot(p, 9, 1);
    EXPECT_EQ(p.links.stream_slots[1].write_index, 5) << "no slot of that key: nothing changes";
    set_stream_slot(p, 9, 0);
    EXPECT_EQ(p.links.stream_slots[1].write_index, 0);
    EXPECT_EQ(p.links.stream_slots[1].read_index, 0);
}
