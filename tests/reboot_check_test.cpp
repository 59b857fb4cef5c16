// The planned stop of `reboot_event` "next" on the running daemon: a copy
// of the one-domain fixture with SIPp as caller (100) and called phone
// (101). While their call is up the stop waits; once the caller hangs up,
// the daemon ends by itself with status 0 and leaves {"reason":"exit"} for
// the next start (`reboot_action` "exit": no reboot is even asked for).
#include "tests/sip_call_fixture.h"

#include <cstdlib>

namespace {

class RebootCheck : public SipCall {
protected:
    RebootCheck()
    {
        http_port = free_loopback_port(SOCK_STREAM);
        extra_settings = { { "ip_http_port", "127.0.0.1:" + std::to_string(http_port) } };
    }
    void SetUp() override
    {
        if (!have("curl"))
            GTEST_SKIP() << "curl missing";
        setenv("TELSRVD_TEST_ROUTES", "1", 1);
        SipCall::SetUp();
        unsetenv("TELSRVD_TEST_ROUTES");
    }
    std::string url(const std::string& path) const { return "'http://127.0.0.1:" + std::to_string(http_port) + path + "'"; }
    std::string curl(const std::string& args) { return run_output("timeout 60 curl -s " + args + " 2>&1"); }
    // Waits until the file holds the text; false after the deadline.
    bool file_holds(const std::string& path, const std::string& text, int timeout_ms)
    {
        for (int waited = 0; waited <= timeout_ms; waited += 50) {
            if (read_file(path).find(text) != std::string::npos)
                return true;
            read_to_end(d.err_fd, err, 50); // keep the daemon's pipe from filling
        }
        return false;
    }
    int http_port = 0;
};

TEST_F(RebootCheck, NextWaitsForTheCallThenExits)
{
    const std::string session = curl(url("/test/session?origin=&level=0"));
    ASSERT_EQ(session.size(), 20u) << session;
    // The caller holds the call for 20 s: more than one keep-alive run.
    std::string scenario = read_file(source_dir() + "/tests/fixtures/sip/call_uac.xml");
    const std::string brief = "<pause milliseconds=\"200\"/>";
    ASSERT_NE(scenario.find(brief), std::string::npos);
    scenario.replace(scenario.find(brief), brief.size(), "<pause milliseconds=\"20000\"/>");
    std::ofstream(dir + "/held_call_uac.xml") << scenario;
    std::string command = sipp_command("call_uac.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 120s");
    const std::string original = source_dir() + "/tests/fixtures/sip/call_uac.xml";
    command.replace(command.find(original), original.size(), dir + "/held_call_uac.xml");

    pid_t uas = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 120s");
    pid_t uac = start_shell(command, guard);
    ASSERT_TRUE(file_holds(dir + "/call_uas.xml.msg", "ACK sip:", 60000)) << report("call_uas.xml");
    EXPECT_EQ(curl("-b 'session=" + session + "' -X POST -H 'Content-Type: application/json' --data-binary "
                   "'{\"reboot_event\":\"next\",\"reboot_action\":\"exit\"}' " + url("/rest/system/config")),
              "{}");

    // The call runs to its end: the daemon answers the BYE.
    int status = -1;
    ASSERT_TRUE(wait_for_exit(uac, status, 120000));
    guard.reaped(uac);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_uac.xml");
    ASSERT_TRUE(wait_for_exit(uas, status, 60000));
    guard.reaped(uas);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_uas.xml");
    read_to_end(d.err_fd, err, 100);
    EXPECT_EQ(err.find("Automatic shutdown"), std::string::npos) << "the stop came while the call was up";

    // Then the next keep-alive run finds no leg and the process ends.
    int daemon_status = -1;
    bool ended = false;
    for (int waited = 0; waited < 120000 && !ended; waited += 100) {
        ended = wait_for_exit(d.pid, daemon_status, 50);
        read_to_end(d.err_fd, err, 50);
    }
    ASSERT_TRUE(ended) << err;
    guard.reaped(d.pid);
    d.pid = -1;
    read_to_end(d.err_fd, err, 2000);
    EXPECT_TRUE(exited_with(daemon_status, 0)) << daemon_status;
    EXPECT_NE(err.find("Automatic shutdown"), std::string::npos) << err;
    EXPECT_EQ(err.find("Automatic reboot"), std::string::npos);
    EXPECT_EQ(read_file(dir + "/reboot.txt"), "{\"reason\":\"exit\"}");
    // The request was taken: the saved settings no longer hold it.
    EXPECT_NE(read_file(dir + "/pbx.xml").find("<reboot_event></reboot_event>"), std::string::npos);
}

} // namespace
