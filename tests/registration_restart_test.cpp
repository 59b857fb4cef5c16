// A phone registered before the daemon restarts is still reached after it:
// registrations are saved by default. SIPp registers 101 (the fixture),
// the daemon stops and starts again on the same folder, and 100's call
// rings 101 at the registered address, which answers.
#include "tests/sip_call_fixture.h"

namespace {

using namespace sip_call_fixture;

// OPTIONS answered out of a dialog: the probe that the restarted daemon
// listens, without registering 101 again.
class RegistrationRestart : public SipCall {
protected:
    void SetUp() override
    {
        extra_settings = { { "out_of_dialog_options", "true" } };
        SipCall::SetUp();
    }
};

TEST_F(RegistrationRestart, ARestartBetweenRegisterAndInviteStillRingsThePhone)
{
    ASSERT_EQ(stop_daemon(d, guard, err), "") << err;
    err.clear();
    d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", log_level });
    ASSERT_GT(d.pid, 0);
    guard.pids.push_back(d.pid);
    guard.fds.push_back(d.err_fd);
    ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, DAEMON_START_MS)) << err;
    // Up once it answers an OPTIONS; 101 does not register again.
    bool up = false;
    for (int i = 0; i < 40 && !up; i++)
        up = sipp("options.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 2s") == 0;
    ASSERT_TRUE(up) << report("options.xml");

    pid_t uas = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 60s");
    ASSERT_GT(uas, 0);
    EXPECT_EQ(sipp("call_uac.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 60s"), 0) << report("call_uac.xml");
    EXPECT_EQ(wait_peer(uas), 0) << report("call_uas.xml") << err;
}

} // namespace
