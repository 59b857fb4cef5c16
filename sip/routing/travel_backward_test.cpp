// Tests of the response dispatch: which responses end their call port,
// and what reaches the control side.
#include <gtest/gtest.h>

#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "runtime/log_test_util.h"
#include "sip/message/sip_message.h"
#include "sip/routing/request_dispatch.h"
#include "sip/transport/transport_test_util.h"
#include "sip/trunks/srv_trunk.h"

namespace {

// Every test starts from empty ports, posts and trunks, because the dispatch works on global
// tables that would otherwise carry over from the test before.
class TravelBackward : public ::testing::Test {
protected:
    void SetUp() override
    {
        sip_test::reset_all();
        log_capture_all();
        clear_srv_trunks();
    }
};

// Builds the response as text and runs it through the real parser, so the dispatch sees the fields
// as it would for a received packet. The Call-ID is fixed to r1, which the tests also use for
// their ports and trunks. Content-Type is written only with a body, which is then parsed as SDP.
sip_message response(int status, const char* method, int port, const std::string& extra = "",
                     const std::string& body = "")
{
    std::string text = "SIP/2.0 " + std::to_string(status) + " Reason\r\n" +
                       "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\n" +
                       "From: <sip:a@pbx>;tag=1\r\nTo: <sip:b@pbx>;tag=2\r\nCall-ID: r1\r\n" +
                       "CSeq: 1 " + method + "\r\n" + extra +
                       (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    sip_message m;
    sip_message_from_text(m, from_std(text));
    // The port number is not part of the text, so it is set by hand after parsing.
    m.port_number = port;
    return m;
}

// The posts of one dispatch as "type" or "18 reason".
std::vector<std::string> posts_of(sip_message m)
{
    // The message is a copy, so the caller's stays as it was built.
    travel_backward(m);
    std::vector<std::string> out;
    // Posts of other types are left out, so the expected lists hold just the hangup with its
    // reason, the post that follows when a port is freed, and the one for a finished MESSAGE.
    for (const auto& p : sip_test::take_messages()) {
        if (p.type == 18)
            out.push_back("18 " + p.fields.at(107));
        else if (p.type == 16 || p.type == 35)
            out.push_back(std::to_string(p.type));
    }
    return out;
}

} // namespace

// Runs one response per row against a fresh port and checks both the posts and whether the port
// was freed. For example 487 to an INVITE with answer_time 0 passes the test for more than 299 and
// ends the port; with answer_time 1 the same response leaves it alone.
TEST_F(TravelBackward, EndsOfTheDialog)
{
    struct row {
        const char* name;
        int status;
        const char* method;
        bool connected;
        bool locally_made;
        std::vector<std::string> posts;
    };
    // "busy" is the hangup_reason given to the port below; the CANCEL row expects "timeout"
    // instead, since that branch passes its own reason.
    const std::vector<std::string> ended = { "18 busy", "16" };
    const row rows[] = {
        { "487 to an unconnected INVITE", 487, "INVITE", false, false, ended },
        { "487 to a re-INVITE of a connected call", 487, "INVITE", true, false, {} },
        { "180 to an INVITE", 180, "INVITE", false, false, {} },
        { "200 to a BYE", 200, "BYE", true, false, ended },
        { "481 to a BYE", 481, "BYE", true, false, ended },
        { "183 to a BYE", 183, "BYE", true, false, {} },
        { "408 made here for a CANCEL", 408, "CANCEL", false, true, { "18 timeout", "16" } },
        { "481 received for a CANCEL", 481, "CANCEL", false, false, {} },
        { "100 is ignored", 100, "BYE", true, false, {} },
        { "MESSAGE transaction done", 403, "MESSAGE", false, false, { "35" } },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sip_test::reset_all();
        int port = allocate_call_port(from_std("r1"), from_std("1"));
        ASSERT_GE(port, 0);
        call_port& p = call_port_at(port);
        p.headers.hangup_reason = from_std("busy");
        // The dispatch compares the time with 0 only, so 1 is enough to make the call count as
        // connected.
        p.timing.answer_time = r.connected ? 1 : 0;
        // Discards what the allocation may have posted, so that only the posts of the dispatch are
        // compared.
        sip_test::take_messages();
        sip_message m = response(r.status, r.method, port);
        m.locally_made = r.locally_made;
        EXPECT_EQ(posts_of(m), r.posts);
        // Only rows that end in "16" may free the port; the MESSAGE row posts "35" and must leave
        // it in use.
        EXPECT_EQ(call_port_is_free(p), !r.posts.empty() && r.posts.back() == "16");
    }
}

TEST_F(TravelBackward, DroppedResponses)
{
    sip_message no_via = response(200, "BYE", 0);
    // Cleared after parsing, so the rest of the message stays valid and only the missing Via can
    // matter.
    no_via.via.clear();
    EXPECT_TRUE(posts_of(no_via).empty());
    // A port number of a free slot, or none at all.
    EXPECT_TRUE(posts_of(response(200, "BYE", 5)).empty());
    // -1 and 1024 are the nearest numbers on either side of the valid range 0 to 1023.
    EXPECT_TRUE(posts_of(response(200, "BYE", -1)).empty());
    EXPECT_TRUE(posts_of(response(200, "BYE", 1024)).empty());
}

TEST_F(TravelBackward, RegisterResponseOfAnOptionsTrunkGoesToItsPort)
{
    srv_trunk& t = srv_trunk_get_or_add(srvtrunks, from_std("3"));
    t.type = from_std("options");
    t.registration_call_id = from_std("r1");
    // Indexed under the response's own Call-ID, so the lookup does find the trunk and only its
    // type turns the REGISTER away.
    index_trunk(trunk_callid_index, t.registration_call_id, t);
    int port = allocate_call_port(from_std("r1"), from_std("1"));
    ASSERT_GE(port, 0);
    sip_test::take_messages();
    // Proxy-Mode serves as the marker: the dispatch sets forward_flag from it only after the trunk
    // branch was passed.
    sip_message m = response(200, "REGISTER", port, "Proxy-Mode: true\r\n");
    travel_backward(m);
    // Not taken by the trunk: the port's leg saw it.
    EXPECT_TRUE(call_port_at(port).route.forward_flag);
    clear_srv_trunks();
}

// The credentials stand before the m= line, so they belong to the session and the media section
// has none. The port has no local password yet, which makes take_ice fall back to the session
// attributes.
TEST_F(TravelBackward, IceCredentialsOfTheAnswer)
{
    int port = allocate_call_port(from_std("r1"), from_std("1"));
    ASSERT_GE(port, 0);
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
                      "a=ice-ufrag:sessU\r\na=ice-pwd:sessP\r\nm=audio 4000 RTP/AVP 0\r\n";
    // A provisional status, so the port outlives the dispatch and can be inspected; the local pair
    // comes from the two headers and not from the SDP.
    sip_message m = response(183, "INVITE", port,
                             "Local-Ice-Ufrag: locU\r\nLocal-Ice-Pwd: locP\r\n", sdp);
    m.websocket = true;
    travel_backward(m);
    const call_port& p = call_port_at(port);
    EXPECT_EQ(to_std(p.sdp.ice_remote_ufrag), "sessU");
    EXPECT_EQ(to_std(p.sdp.ice_remote_pwd), "sessP");
    EXPECT_EQ(to_std(p.sdp.ice_local_ufrag), "locU");
    EXPECT_EQ(to_std(p.sdp.ice_local_pwd), "locP");
    EXPECT_TRUE(p.route.webrtc_client);
    EXPECT_FALSE(call_port_is_free(p));
}

// REGISTER and OPTIONS answers on a trunk's registration Call-ID: the
// trunk's registration takes those of its own kind, and what it makes of
// them reaches the control side as WIRE_TRUNK_STATUS ("key | code | text"); the
// others go on to the call port, which the Proxy-Mode header shows.
TEST_F(TravelBackward, TrunkTransactions)
{
    struct row {
        const char* name;
        const char* type; // the trunk's
        int status;
        const char* method;
        const char* extra;
        std::vector<std::string> posts;
        bool reaches_port;
    };
    // An expires of 120 is expected to be reported as "60 s". The row with 100 reaches neither
    // trunk nor port, because the dispatch returns before it looks for either.
    const row rows[] = {
        { "200 to a registering trunk's REGISTER", "register", 200, "REGISTER",
          "Contact: <sip:4930123@192.0.2.9>;expires=120\r\n", { "80 3 | 200 Reason | 60 s" }, false },
        { "200 without a binding", "register", 200, "REGISTER", "", { "80 3 | 200 Reason | No refresh interval" }, false },
        { "403 to a registering trunk's REGISTER", "register", 403, "REGISTER", "",
          { "80 3 | 403 Reason | Registration failed, retry after 60 seconds" }, false },
        { "a provisional answer is the trunk's and says nothing", "register", 180, "REGISTER", "", {}, false },
        { "100 is ignored", "register", 100, "REGISTER", "", {}, false },
        { "200 to an options trunk's OPTIONS", "options", 200, "OPTIONS", "", { "80 3 | 200 Reason | 30 s" }, false },
        { "OPTIONS answer on a registering trunk's Call-ID", "register", 200, "OPTIONS", "", {}, true },
        { "REGISTER answer on an options trunk's Call-ID", "options", 200, "REGISTER", "", {}, true },
        { "REGISTER answer on a gateway's Call-ID", "gateway", 200, "REGISTER", "", {}, true },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sip_test::reset_all();
        clear_srv_trunks();
        srv_trunk& t = srv_trunk_get_or_add(srvtrunks, from_std("3"));
        // The status post names the trunk by this key, hence the 3 after "80" in the expected
        // texts.
        t.key = from_std("3");
        t.name = from_std("Carrier");
        t.type = from_std(r.type);
        t.registration_call_id = from_std("r1");
        index_trunk(trunk_callid_index, t.registration_call_id, t);
        // A port under another tag, so that the trunk's CSeq check finds
        // no dialog of the response's From tag.
        int port = allocate_call_port(from_std("r1"), from_std("p"));
        ASSERT_GE(port, 0);
        sip_test::take_messages();
        sip_message m = response(r.status, r.method, port, std::string("Proxy-Mode: true\r\n") + r.extra);
        travel_backward(m);
        std::vector<std::string> posts;
        // A field that is absent becomes empty text. Types 16, 18 and 35 are kept too, so an
        // unexpected hangup or freed port makes the row fail.
        for (const auto& p : sip_test::take_messages())
            if (p.type == 80)
                posts.push_back("80 " + p.fields.at(146) + " | " + (p.has(73) ? p.fields.at(73) : "") + " | " +
                                (p.has(77) ? p.fields.at(77) : ""));
            else if (p.type == 16 || p.type == 18 || p.type == 35)
                posts.push_back(std::to_string(p.type));
        EXPECT_EQ(posts, r.posts);
        // The flag proves the route taken: a response kept by the trunk returns before Proxy-Mode
        // is read.
        EXPECT_EQ(call_port_at(port).route.forward_flag != 0, r.reaches_port);
        // The trunk keeps its timers to itself.
        clear_srv_trunks();
    }
}
