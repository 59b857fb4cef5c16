// The media time-out, the maximum duration and the forced hang-ups, on the
// server timer queue's virtual clock with the SIP layer's own senders.
#include "media/port/port_timers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "runtime/timer.h"
#include "sip/dialog/call_leg_running.h"
#include "sip/dialog/call_leg_test_util.h"

namespace {

// Plays a call's timers on virtual time and checks what the port then sends, logs, posts and
// stores as its hang-up reason. The fixture builds a dialog port with a known peer; answer() marks
// it as running, a time-out or maximum duration is armed, and the clock is moved, often to one
// millisecond before a deadline and then across it. Packet counts and last-media times are set by
// hand, and they steer an expiry towards waiting on, auditing or dropping the call. Later tests
// cover port numbers without a call and a number that is reused.
class PortTimers : public ::testing::Test {
protected:
    void SetUp() override
    {
        leg_test::reset();
        port = leg_test::dialog_port();
        p().port_index = port;
        // The no-media test finds this address again in the text of its mail, so the two have to
        // change together.
        name_addr target;
        name_addr_from_text(target, from_std("<sip:202@192.0.2.9:5070>"));
        p().route.route_set[from_std("peer")] = {target};
    }
    int port = -1;
    // Looks the port up on each use, so once a port is erased and taken again this gives the new
    // call.
    call_port& p() { return call_port_at(port); }
    std::string prefix() { return "Port " + std::to_string(port) + ": "; }
    int64_t now() { return sip_test::virtual_now(); }
    // An answered call that has run for a while.
    void answer()
    {
        // A media time-out that expires with no answer time set leaves the call alone, so tests
        // that expect a hang-up need this first.
        p().timing.answer_time = now();
        p().rtcp.vq_report_pending = 1;
        // Set so that a forced hang-up can be seen to clear it.
        p().rtp_tx.sending = 1;
    }
    static std::vector<std::string> methods(const std::vector<std::string>& texts)
    {
        std::vector<std::string> out;
        // The first word of a request is its method; a text without a space is kept whole, because
        // substr accepts npos as a length.
        for (const std::string& t : texts)
            out.push_back(t.substr(0, t.find(' ')));
        return out;
    }
};

} // namespace

TEST(PortTimerTexts, ReasonTextsStandAsPeersSeeThem)
{
    EXPECT_STREQ(REASON_BUSY_TONE, "Preemption;cause=3;text=\"Busy Tone\"");
    EXPECT_STREQ(REASON_NO_MEDIA, "Preemption;cause=3;text=\"No Media\"");
    EXPECT_STREQ(REASON_MAX_DURATION, "Preemption;cause=3;text=\"Maximum Call Duration\"");
    EXPECT_STREQ(REASON_RESOURCE, "Preemption;cause=3;text=\"Resouce Exhaustion\"");
    EXPECT_STREQ(REASON_MEDIA_TIMEOUT, "Preemption;cause=3;text=\"Media Timeout\"");
}

TEST_F(PortTimers, FlowingMediaReArmsForTheRestThenAuditsOnce)
{
    answer();
    // Sent packets mark a call that had media, which gets an audit when it falls silent; with none
    // sent or received it is dropped at once, as the no-media test shows.
    p().rtp_tx.tx_packets = 500;
    p().sdp.local_sdp.session_version = from_std("41");
    set_rtp_timeout(port, 120);
    EXPECT_EQ(p().timing.rtp_timeout, 120);
    sip_test::advance_ms(100000);
    p().rtp_rx.last_rtp_time = now();
    sip_test::advance_ms(20000);
    // Expired at 120 s; the packet at 100 s leaves 100 s.
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "Media activity audit"), 1);
    EXPECT_TRUE(leg_test::sent().empty());
    // Stops one millisecond short of 220 s, which is the packet at 100 s plus the full 120 s.
    sip_test::advance_ms(99999);
    EXPECT_TRUE(leg_test::sent().empty());
    sip_test::advance_ms(1);
    std::vector<std::string> info = leg_test::sent();
    ASSERT_EQ(methods(info), std::vector<std::string>{"INFO"});
    EXPECT_EQ(info[0].find("Content-Type"), std::string::npos);
    EXPECT_TRUE(p().dialog.session_audit_pending);
    EXPECT_EQ(to_std(p().sdp.local_sdp.session_version), "42");
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "Performing session audit because of media timeout"), 1);
    // No second audit while the first waits; the INFO's transaction
    // time-out is a failed audit and ends the call.
    sip_test::advance_ms(240000);
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "Performing session audit because of media timeout"), 1);
    std::vector<std::string> later = leg_test::sent();
    ASSERT_FALSE(later.empty());
    // Searched for and not taken as the first text, since an unanswered INFO may be repeated over
    // UDP before the BYE.
    auto bye = std::find_if(later.begin(), later.end(), [](const std::string& t) { return t.rfind("BYE", 0) == 0; });
    ASSERT_NE(bye, later.end());
    EXPECT_TRUE(leg_test::has_line(*bye, std::string("Reason: ") + REASON_MEDIA_TIMEOUT));
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "RTP timeout"), 1);
}

// 481 says that the peer no longer knows the dialog, so the call ends; 200 shows that it is still
// there.
TEST_F(PortTimers, AuditAnswerEndsOrKeepsTheCall)
{
    static const struct {
        int status;
        bool ended;
    } rows[] = {{481, true}, {200, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.status);
        // The 481 row ends its call, so the 200 row needs a freshly built one.
        SetUp();
        answer();
        p().rtp_tx.tx_packets = 10;
        set_rtp_timeout(port, 120);
        sip_test::advance_ms(120000);
        ASSERT_EQ(leg_test::sent().size(), 1u);
        std::string status = std::to_string(r.status);
        sip_message answer = leg_test::received("SIP/2.0 " + status + " X", "CSeq: 2 INFO\r\n");
        handle_leg_response(port, answer);
        if (r.ended) {
            EXPECT_EQ(to_std(p().headers.hdr_reason), REASON_MEDIA_TIMEOUT);
            EXPECT_EQ(to_std(get_hangup_reason(port)), "oneway");
            // The exact match on a lone BYE counts on the earlier sent() having taken the INFO out
            // of the list.
            EXPECT_EQ(methods(leg_test::sent()), std::vector<std::string>{"BYE"});
        } else {
            EXPECT_FALSE(p().dialog.session_audit_pending);
            EXPECT_FALSE(p().dialog.hangup_sent);
            // The answer counts as media: a full time-out from now.
            sip_test::advance_ms(119999);
            EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "Performing session audit because of media timeout"),
                      1);
            EXPECT_FALSE(p().dialog.hangup_sent);
        }
    }
}

TEST_F(PortTimers, CallWithoutMediaEitherWayIsDroppedAndReported)
{
    answer();
    set_rtp_timeout(port, 120);
    // Empties the list, so that the mail counted below can only come from the time-out.
    leg_test::posts();
    // Nothing was sent or received, so the first expiry hangs up without an audit.
    sip_test::advance_ms(120000);
    EXPECT_EQ(to_std(p().headers.hdr_reason), REASON_NO_MEDIA);
    EXPECT_EQ(to_std(get_hangup_reason(port)), "oneway");
    EXPECT_FALSE(p().rtp_tx.sending);
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "Unconnected call"), 1);
    std::vector<sip_test::posted_message> posts = leg_test::posts();
    int mails = 0;
    for (const auto& m : posts) {
        if (m.type != 1)
            continue;
        mails++;
        EXPECT_EQ(m.fields.at(149), "email_rtp_timeout");
        EXPECT_EQ(m.fields.at(140), "RTP timeout");
        // rfind with position 0 is a prefix test, which leaves the text after "source=" open.
        EXPECT_EQ(m.fields.at(15).rfind("The call between sip:101@pbx.example and sip:202@192.0.2.9:5070 has been "
                                        "disconnected because media session was not established (source=",
                                        0),
                  0u);
    }
    EXPECT_EQ(mails, 1);
}

TEST_F(PortTimers, FaxCallEndsWithoutAuditOrReasonWord)
{
    answer();
    p().rtp_tx.tx_packets = 10;
    // The fax identity sets this call apart: with 10 packets sent, a silent voice call would get
    // an audit.
    p().t38.fax.local_id = from_std("+1 555 0100");
    set_rtp_timeout(port, 60);
    sip_test::advance_ms(30000);
    p().t38.last_t38_time = now();
    sip_test::advance_ms(30000);
    // UDPTL within the time-out counts as media.
    EXPECT_FALSE(p().dialog.hangup_sent);
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "Media activity audit"), 1);
    // The UDPTL at 30 s left 30 s of the 60, so the second expiry comes at 90 s.
    sip_test::advance_ms(30000);
    EXPECT_TRUE(p().dialog.hangup_sent);
    EXPECT_EQ(to_std(get_hangup_reason(port)), "");
    EXPECT_FALSE(p().dialog.session_audit_pending);
    EXPECT_TRUE(leg_test::sent_start_lines().size() == 1u); // the BYE only
    EXPECT_EQ(sip_test::count_logged_prefix(
                  prefix() + "Looks like a fax call. Need not generate the RTP hangup email for this..."),
              1);
}

TEST_F(PortTimers, BusyToneHangsUpAtTheNextTickAndFreezesTheTimer)
{
    answer();
    set_rtp_timeout(port, 120);
    // What the receive path does when the detector fires.
    p().tones.constant_tone_detector.detected = true;
    // Zero freezes the setting: the later set_rtp_timeout may neither change it nor push the 10 ms
    // timer back to 120 s.
    p().timing.rtp_timeout = 0;
    // The delay is in nanoseconds, so 10000000 is 10 ms.
    callback(p().timing.rtp_timer, srv_timer_queue, 10000000, callback_argument_int(rtp_hangup, port));
    set_rtp_timeout(port, 120);
    EXPECT_EQ(p().timing.rtp_timeout, 0);
    sip_test::advance_ms(10);
    EXPECT_EQ(to_std(p().headers.hdr_reason), REASON_BUSY_TONE);
    EXPECT_EQ(to_std(get_hangup_reason(port)), "busy");
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "Hangup tone detected on call from 101 to 202"), 1);
}

TEST_F(PortTimers, UnansweredOrHungUpCallIsLeftAlone)
{
    // Without answer() the timer still expires, but nothing is sent and it is not armed again.
    set_rtp_timeout(port, 10);
    sip_test::advance_ms(10000);
    EXPECT_FALSE(p().dialog.hangup_sent);
    EXPECT_FALSE(timer_is_armed(p().timing.rtp_timer));
    EXPECT_TRUE(leg_test::sent().empty());
}

TEST_F(PortTimers, MaximumDurationEndsTheCallWithState580)
{
    answer();
    // Zero means no limit and leaves the timer unarmed.
    set_max_call_duration(p(), 0);
    EXPECT_FALSE(timer_is_armed(p().timing.abs_timer));
    set_max_call_duration(p(), 3600);
    sip_test::advance_ms(3599999);
    EXPECT_FALSE(p().dialog.hangup_sent);
    sip_test::advance_ms(1);
    EXPECT_EQ(p().dialog.sip_state, 580);
    EXPECT_EQ(to_std(p().headers.hdr_reason), REASON_MAX_DURATION);
    EXPECT_EQ(to_std(get_hangup_reason(port)), "duration");
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "Maximum call duration on leg1"), 1);
}

TEST_F(PortTimers, OverloadDropLogsTheEmptyDurationReason)
{
    answer();
    // The numbers are CPU usage, threshold and last_numcalls, in the order of the log line below.
    resource_hangup(port, 93, 50, 12);
    EXPECT_EQ(to_std(p().headers.hdr_reason), REASON_RESOURCE);
    EXPECT_EQ(to_std(get_hangup_reason(port)), "resource");
    EXPECT_FALSE(p().rtp_tx.sending);
    // prefix() ends in a space and this text starts with one: it is the maximum duration's log
    // line with an empty reason in front of "on leg1".
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() + " on leg1"), 1);
    EXPECT_EQ(sip_test::count_logged_prefix(
                  prefix() + "Dropping call with media CPU usage 93, threshold 50, last_numcalls 12"),
              1);
}

TEST_F(PortTimers, NumbersWithoutACallOnlyLog)
{
    // The entries share the signature void(int), so resource_hangup is wrapped in a lambda without
    // captures, which converts to a function pointer. A null line means that no log text is
    // checked.
    static const struct {
        void (*call)(int);
        const char* line;
    } rows[] = {
        {rtp_hangup, "Port 2000: Call for RTP timeout not found"},
        {abs_hangup, "Maximum call duration: Call 2000 not found"},
        {[](int n) { resource_hangup(n, 90, 50, 1); }, "Resouce Exhaustion: Call 2000 not found"},
        {cleanup_hangup, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line != nullptr ? r.line : "cleanup");
        r.call(2000);
        if (r.line != nullptr) {
            EXPECT_EQ(sip_test::count_logged_prefix(r.line), 1);
        }
        EXPECT_TRUE(leg_test::posts().empty());
    }
    // A free port in range: nothing at all.
    int free_port = (port + 1) % CALL_PORT_COUNT;
    rtp_hangup(free_port);
    abs_hangup(free_port);
    resource_hangup(free_port, 90, 50, 1);
    cleanup_hangup(free_port);
    EXPECT_TRUE(leg_test::posts().empty());
}

TEST_F(PortTimers, TimersOfAnEndedCallNeverReachTheNextCallOfThePort)
{
    // Due in the same tick and armed first, so it runs before the port's
    // own timers: the call ends and the port is taken by a new one.
    timeout reuse;
    // 10000000000 ns is 10 s, the same moment as both of the port's timers.
    callback(reuse, srv_timer_queue, 10000000000, callback_argument_int([](int old) {
                 erase_call_port(old);
                 // Points the allocator at the slot just freed, so that the new call gets the same
                 // number.
                 next_port_slot = old;
                 int again = allocate_call_port(from_std("leg2"), from_std("new"));
                 call_port_at(again).call_id = from_std("leg2");
                 // An unanswered call would be passed over by the media time-out anyway; with an
                 // answer time, a stale timer would show itself as a hang-up.
                 call_port_at(again).timing.answer_time = sip_test::virtual_now();
             }, port));
    answer();
    set_rtp_timeout(port, 10);
    set_max_call_duration(p(), 10);
    sip_test::advance_ms(9999);
    leg_test::posts();
    sip_test::advance_ms(1);
    // Proves that the port was reused; without that the checks below would say nothing.
    ASSERT_EQ(to_std(p().call_id), "leg2");
    EXPECT_EQ(p().dialog.sip_state, 0);
    EXPECT_FALSE(p().dialog.hangup_sent);
    EXPECT_TRUE(leg_test::sent().empty());
}

TEST_F(PortTimers, SecondHangupErasesThePortAfterThirtySeconds)
{
    answer();
    send_hangup(port, from_std("bye"));
    send_hangup(port, from_std("bye"));
    // Drops what the two hang-ups posted, so the single type 18 message belongs to the forced
    // erase.
    leg_test::posts();
    sip_test::advance_ms(30000);
    EXPECT_TRUE(call_port_is_free(p()));
    EXPECT_EQ(sip_test::count_logged_prefix(prefix() + "Port was erased forcefully"), 1);
    auto ended = leg_test::posts_of_type(18);
    ASSERT_EQ(ended.size(), 1u);
}
