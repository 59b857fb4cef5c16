// Tests of REFER in the dialog and the body of the transfer's progress.
#include <gtest/gtest.h>

#include "sip/dialog/call_leg_running.h"
#include "sip/dialog/call_leg_test_util.h"

namespace {

// Checks both ends of a transfer: what handle_refer posts for a received REFER, and what body
// refer_sipfrag_body makes of the target's answer. SetUp gives each test a dialog port with a
// known peer user agent, which the first test expects to find in the post. The second test works
// on text alone and makes no use of the port.
class CallLegRefer : public ::testing::Test {
protected:
    void SetUp() override
    {
        leg_test::reset();
        port = leg_test::dialog_port();
        call_port_at(port).headers.peer_user_agent = from_std("Peer/2");
    }
    // Out of range until SetUp assigns it, so handle_refer would return at once.
    int port = -1;
};

} // namespace

TEST_F(CallLegRefer, ReportedWithLongAndCompactNames)
{
    static const struct {
        const char* name;
        const char* headers;
        const char* refer_sub;
    } rows[] = {
        { "long names", "Refer-To: <sip:303@pbx.example>\r\nReferred-By: <sip:202@pbx.example>\r\n", "" },
        { "compact names", "r: <sip:303@pbx.example>\r\nb: <sip:202@pbx.example>\r\nRefer-Sub: FALSE\r\n",
          "FALSE" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        sip_message refer = leg_test::received("REFER sip:101@pbx.example SIP/2.0",
                                               std::string("CSeq: 5 REFER\r\n") + r.headers, "", port);
        handle_refer(port, refer);
        auto posted = leg_test::posts_of_type(21);
        // Both rows share one port, so the count of one also requires that posts_of_type hands
        // over each post once. A failed count ends the test before posted[0] is read.
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].fields.at(113), "<sip:303@pbx.example>");
        EXPECT_EQ(posted[0].fields.at(112), "<sip:202@pbx.example>");
        EXPECT_EQ(posted[0].fields.at(154), "Peer/2");
        EXPECT_EQ(posted[0].fields.at(36), "5");
        EXPECT_EQ(to_std(call_port_at(port).headers.refer_text), r.refer_sub);
    }
}

TEST_F(CallLegRefer, SipfragIsTheStatusLine)
{
    static const struct {
        const char* name;
        const char* text;
        const char* body;
    } rows[] = {
        { "ringing with SDP and a key",
          "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\nCall-ID: x\r\nCSeq: 1 INVITE\r\n"
          "Content-Type: application/sdp\r\nContent-Length: 44\r\n\r\n"
          "v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:\r\n",
          "SIP/2.0 180 Ringing\r\n" },
        { "answer", "SIP/2.0 200 OK\r\nCall-ID: x\r\nCSeq: 1 INVITE\r\n\r\n", "SIP/2.0 200 OK\r\n" },
        { "failure with a long reason", "SIP/2.0 486 Busy Here Now\r\nCSeq: 1 INVITE\r\n\r\n",
          "SIP/2.0 486 Busy Here Now\r\n" },
        { "a request", "INVITE sip:a@b SIP/2.0\r\nCSeq: 1 INVITE\r\n\r\n", "" },
        { "garbage", "hello", "" },
        { "empty", "", "" },
    };
    // An empty body is the sign on which send_refer_notify sends nothing, hence the rows with a
    // request, garbage and no text.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(to_std(refer_sipfrag_body(from_std(r.text))), r.body);
    }
}
