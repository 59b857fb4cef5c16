// A wake-up call on the wire: extension 101's "wakeup" time, read at start,
// rings its SIPp phone within that minute, from "wakeup" to the guest; the
// guest answers and, pressing nothing, is hung up a minute later.
#include <ctime>

#include "tests/sip_call_fixture.h"

namespace {

class SipCallWakeup : public SipCall {
protected:
    SipCallWakeup()
    {
        // 30 to 90 s after the daemon reads it (the domain keeps GMT), so the
        // phone has registered by then.
        time_t due = time(nullptr) + 90;
        struct tm t;
        gmtime_r(&due, &t);
        wakeup = std::to_string(t.tm_hour) + ":" + (t.tm_min < 10 ? "0" : "") + std::to_string(t.tm_min);
        row_additions = { { "extensions/2.xml", "<wakeup>" + wakeup + "</wakeup>" } };
        log_level = "6";
    }
    std::string wakeup;
};

TEST_F(SipCallWakeup, GuestIsRungFromWakeupAndHungUpAfterAMinute)
{
    pid_t phone = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 240s");
    int status = 0;
    bool done = false;
    for (int i = 0; i < 4800 && !done; i++) {
        done = wait_for_exit(phone, status, 50);
        read_until(d.err_fd, err, "\x01 never", 1, 1);
    }
    ASSERT_TRUE(done) << err;
    guard.reaped(phone);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_uas.xml") << err;
    std::vector<std::string> invites = received_invites(read_file(dir + "/call_uas.xml.msg"));
    ASSERT_EQ(invites.size(), 1u) << err;
    const std::string& invite = invites[0];
    size_t from = invite.find("\nFrom:");
    size_t to = invite.find("\nTo:");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::string from_line = invite.substr(from, invite.find('\n', from + 1) - from);
    std::string to_line = invite.substr(to, invite.find('\n', to + 1) - to);
    EXPECT_NE(from_line.find("sip:wakeup@localhost"), std::string::npos) << from_line;
    EXPECT_NE(to_line.find("sip:101@localhost"), std::string::npos) << to_line;
    EXPECT_NE(err.find("Wakeup call for 101@localhost"), std::string::npos) << err;
    EXPECT_NE(err.find("Caller: No answer from called party, hanging up"), std::string::npos) << err;
}

} // namespace
