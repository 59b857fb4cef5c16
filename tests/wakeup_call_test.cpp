// A wake-up call on the wire: extension 101's "wakeup" time, read at start,
// rings its SIPp phone within that minute, from "wakeup" to the guest; the
// guest answers and, pressing nothing, is hung up a minute later.
#include <ctime>

#include "tests/sip_call_fixture.h"
#include "tests/web_daemon_util.h"

namespace {

// The phone's end, up to 240 s (the call can be due two minutes ahead and
// lasts one), reading the daemon's log meanwhile; true when it exited 0.
class WakeupCall : public SipCall {
protected:
    bool phone_done(pid_t phone)
    {
        int status = 0;
        bool done = false;
        for (int i = 0; i < 4800 && !done; i++) {
            done = wait_for_exit(phone, status, 50);
            read_until(d.err_fd, err, "\x01 never", 1, 1);
        }
        if (!done)
            return false;
        guard.reaped(phone);
        EXPECT_TRUE(exited_with(status, 0)) << report("call_uas.xml") << err;
        return true;
    }
};

class SipCallWakeup : public WakeupCall {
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
    ASSERT_TRUE(phone_done(phone)) << err;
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

// The same time set over REST while the daemon runs (the phone already
// registered): the write itself queues the call, no restart needed.
class SipCallWakeupRest : public WakeupCall {
protected:
    SipCallWakeupRest()
    {
        http_port = free_loopback_port(SOCK_STREAM);
        extra_settings = { { "ip_http_port", "127.0.0.1:" + std::to_string(http_port) } };
        log_level = "6";
    }
    void prepare_copy() override
    {
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/admins'"));
        put_rest_admins(dir);
    }
    int http_port = 0;
};

TEST_F(SipCallWakeupRest, TimeSetOverRestRings)
{
    if (!have("curl"))
        GTEST_SKIP() << "curl missing";
    pid_t phone = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 240s");
    // The next minute but one (GMT, the domain's zone), so the write lands
    // before it.
    time_t due = time(nullptr) + 120;
    struct tm t;
    gmtime_r(&due, &t);
    std::string wakeup = std::to_string(t.tm_hour) + ":" + (t.tm_min < 10 ? "0" : "") + std::to_string(t.tm_min);
    std::string out = run("curl -s -u '" + rest_admin_login("sysop") +
                          "' -H 'Content-Type: application/json' --data-binary '{\"wakeup\":\"" + wakeup +
                          "\"}' http://127.0.0.1:" + std::to_string(http_port) +
                          "/rest/domain/localhost/user_settings/101");
    EXPECT_EQ(out, "{}");
    ASSERT_TRUE(phone_done(phone)) << err;
    EXPECT_EQ(received_invites(read_file(dir + "/call_uas.xml.msg")).size(), 1u) << err;
    EXPECT_NE(err.find("Wakeup call for 101@localhost"), std::string::npos) << err;
}

} // namespace
