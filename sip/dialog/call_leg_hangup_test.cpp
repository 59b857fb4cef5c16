// Tests of the hang-up escalation, the drop of an unacknowledged leg and the
// report values kept about the end of a call.
#include <gtest/gtest.h>

#include "runtime/clock.h"
#include "runtime/timer.h"
#include "sip/dialog/call_leg.h"
#include "sip/dialog/call_leg_running.h"
#include "sip/dialog/call_leg_test_util.h"

namespace {

// Puts a leg through its end and checks what is left behind: the port's own fields, the log lines,
// the SIP texts that went out and the messages posted. SetUp resets the test state and makes a
// fresh dialog port; the tests then write that port's fields directly to choose the branch
// send_hangup takes. Time is virtual, so the 30 s clean-up needs no waiting: advance_ms moves the
// clock and lets due timers run.
class CallLegHangup : public ::testing::Test {
protected:
    void SetUp() override
    {
        leg_test::reset();
        port = leg_test::dialog_port();
    }
    int port = -1;
    // Looks the port up on each call, so it follows the port member when DialogActionByState puts
    // a new leg there for each row.
    call_port& p() { return call_port_at(port); }
    std::string prefix() { return "Port " + std::to_string(port) + ": "; }
};

} // namespace

TEST_F(CallLegHangup, EscalatesToTheForcedCleanup)
{
    // A non-zero answer_time selects the BYE branch. The next three fields get values that differ
    // from those send_hangup leaves, so the checks below cannot pass by default.
    p().timing.answer_time = sip_test::virtual_now();
    p().rtp_tx.sending = 1;
    p().rtcp.vq_report_pending = 1;
    sdp_set_audio_media_value(p().sdp.local_sdp, from_std("sendonly"));

    send_hangup(port, from_std("duration"));
    EXPECT_TRUE(p().dialog.hangup_sent);
    EXPECT_EQ(to_std(get_hangup_reason(port)), "duration");
    EXPECT_EQ(to_std(p().rtcp.vq_end_text), "OR");
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "Send hangup with reason duration"), 1);
    EXPECT_FALSE(p().rtp_tx.sending);
    EXPECT_FALSE(p().rtcp.vq_report_pending);
    EXPECT_EQ(to_std(sdp_audio_media_value(p().sdp.local_sdp)), "sendrecv");
    EXPECT_EQ(p().timing.rtp_timeout, 8);

    // The new reason is not stored: this second call replaces "duration" with "forced_cleanup",
    // and the count of the "Send hangup" line stays at 1.
    send_hangup(port, from_std("bye"));
    EXPECT_EQ(to_std(get_hangup_reason(port)), "forced_cleanup");
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "30 seconds callback set for force cleanup"), 1);
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "Send hangup with reason"), 1);
    ASSERT_TRUE(timer_is_armed(p().timing.rtp_timer));

    // The third call does not arm the timer again, so the 30 s still count from the second call.
    send_hangup(port, from_std("timeout"));
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "Port was already in state forced_cleanup"), 1);
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "30 seconds callback set for force cleanup"), 1);

    // 30 s is 30000 ms: at 29999 the port is still held, though the 8 s media timeout of the first
    // call is long past, and one more millisecond frees it.
    sip_test::advance_ms(29999);
    EXPECT_FALSE(call_port_is_free(p()));
    EXPECT_TRUE(leg_test::posts_of_type(18).empty());
    sip_test::advance_ms(1);
    EXPECT_TRUE(call_port_is_free(p()));
    auto ended = leg_test::posts_of_type(18);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].fields.at(107), "timeout");
}

// Which dialog action the first hang-up takes.
TEST_F(CallLegHangup, DialogActionByState)
{
    enum { CONNECTED, INCOMING, OUTGOING, NOTHING };
    struct row {
        const char* name;
        int state;
        const char* sent; // start line, "" for nothing
    };
    static const row rows[] = {
        { "connected", CONNECTED, "BYE sip:202@192.0.2.9:5070 SIP/2.0" },
        { "incoming, not answered", INCOMING, "SIP/2.0 486 Busy Here" },
        { "outgoing, INVITE under way", OUTGOING, "CANCEL sip:202@192.0.2.9:5070 SIP/2.0" },
        { "nothing under way", NOTHING, "" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // SetUp runs once per test, not per row. Without a new leg, hangup_sent from the previous
        // row would turn the next call into the forced clean-up.
        leg_test::reset();
        port = leg_test::dialog_port();
        name_addr target;
        name_addr_from_text(target, from_std("<sip:202@192.0.2.9:5070>"));
        p().route.route_set[from_std("peer")] = { target };
        // Each row has 486 set, but only the incoming one sends it: send_hangup tests answer_time
        // first and looks at the code only for an inbound INVITE.
        p().dialog.sip_state = 486;
        p().headers.sip_state_reason = from_std("Busy Here");
        p().headers.hdr_reason = from_std("Preemption;cause=3;text=\"Media Timeout\"");
        if (r.state == CONNECTED) {
            p().timing.answer_time = sip_test::virtual_now();
        } else if (r.state == INCOMING) {
            p().dialog.inbound_invite = 1;
            p().dialog.invite_2 = leg_test::received("INVITE sip:101@pbx.example SIP/2.0", "CSeq: 3 INVITE\r\n", "", port);
        } else if (r.state == OUTGOING) {
            set_initial_route(port, { target }, str(), str());
            name_addr_set_tag(p().headers.remote_party, str());
            send_invite(port);
            // Discards what the INVITE put out, so that texts[0] below is the CANCEL.
            leg_test::posts();
        }
        send_hangup(port, from_std("busy"));
        std::vector<std::string> texts = leg_test::sent();
        EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "Could not cancel the call"), r.state == NOTHING ? 1 : 0);
        if (r.state == NOTHING) {
            EXPECT_TRUE(texts.empty());
        } else {
            ASSERT_FALSE(texts.empty());
            EXPECT_EQ(texts[0].substr(0, texts[0].find("\r\n")), r.sent);
        }
        if (r.state == CONNECTED) {
            EXPECT_NE(texts[0].find(";tag=peer"), std::string::npos);
            EXPECT_TRUE(leg_test::has_line(texts[0], "Reason: Preemption;cause=3;text=\"Media Timeout\""))
                << texts[0];
        }
        // This holds for the row without a dialog action too: the leg is still left to the 8 s
        // media timeout.
        EXPECT_EQ(p().timing.rtp_timeout, 8);
        EXPECT_TRUE(p().dialog.hangup_sent);
    }
}

TEST_F(CallLegHangup, DropAfterTimeout)
{
    drop_port_after_timeout(1024);
    drop_port_after_timeout(-1);
    EXPECT_FALSE(call_port_is_free(p()));
    EXPECT_TRUE(leg_test::posts().empty());

    drop_port_after_timeout(port);
    EXPECT_TRUE(call_port_is_free(p()));
    auto ended = leg_test::posts_of_type(18);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].fields.at(107), "timeout");
    const std::string& report = ended[0].fields.at(117);
    EXPECT_EQ(report.rfind("VQSessionReport: CallTerm\r\n", 0), 0u);
    EXPECT_NE(report.find("CallID:leg1\r\n"), std::string::npos);
    // SDR=OR depends on vq_end_text being set before the report is built.
    EXPECT_NE(report.find("x-SIPterm:SDC=OK SDR=OR\r\n"), std::string::npos);
}

TEST_F(CallLegHangup, ReportValues)
{
    note_disconnect_delay(port);
    EXPECT_EQ(p().rtcp.vq_request_delay, -1); // no BYE went out
    p().rtcp.vq_request_time = sip_test::virtual_now();
    sip_test::advance_ms(37);
    note_disconnect_delay(port);
    EXPECT_EQ(p().rtcp.vq_request_delay, 37);

    // Each field gets a value other than its cleared one, which is 0 for times, -1 for delays and
    // empty for texts.
    p().rtcp.vq_setup_time = 5;
    p().rtcp.vq_setup_delay = 100;
    p().rtcp.vq_delay_3 = 2;
    p().rtcp.vq_setup_text = from_std("RG");
    p().rtcp.vq_end_text = from_std("OR");
    clear_vq_report_values(port);
    EXPECT_EQ(p().rtcp.vq_setup_time, 0);
    EXPECT_EQ(p().rtcp.vq_setup_delay, -1);
    EXPECT_EQ(p().rtcp.vq_request_time, 0);
    EXPECT_EQ(p().rtcp.vq_request_delay, -1);
    EXPECT_EQ(p().rtcp.vq_delay_3, -1);
    EXPECT_TRUE(string_is_empty(p().rtcp.vq_setup_text));
    EXPECT_TRUE(string_is_empty(p().rtcp.vq_end_text));
    EXPECT_EQ(to_std(get_hangup_reason(2000)), "");
}
