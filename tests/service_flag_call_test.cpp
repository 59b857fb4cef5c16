// A service flag switched by phone, end to end: SIPp calls the flag's
// number, keys the PIN as RFC 4733 events and is hung up once the new state
// is announced; the flag's row on disk follows. Too many wrong PINs end the
// call with the daemon's line.
#include "tests/sip_call_fixture.h"

namespace {

class SipCallServiceFlag : public SipCallCallingCard {
protected:
    void prepare_copy() override
    {
        SipCallCallingCard::prepare_copy();
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/srvflags'"));
        std::ofstream(dir + "/srvflags/index.txt") << "2";
        row("srvflags/1.xml", "<state>false</state><pin>6669</pin><sound>night</sound>");
        std::ofstream(dir + "/users/index.txt") << "104";
        row("users/103.xml", "<alias>103</alias><domain>1</domain><id>1</id><type>srvflags</type>");
        std::ofstream(dir + "/user_alias/index.txt") << "104";
        row("user_alias/103.xml", "<domain>1</domain><name>900</name><type>acc</type><user>103</user>");
    }
    // The keypad caller dialling the flag instead of a number.
    std::string flag_caller(const std::vector<std::string>& keys)
    {
        std::string cmd = keypad_scenario(keys, "hears_bye");
        replace_all(cmd, "-s 8000", "-s 900");
        // The daemon may end the call as soon as the last key is in: the
        // caller waits for its BYE right after it.
        std::string scenario = read_file(dir + "/keypad_caller.xml");
        const std::string pause = "  <pause milliseconds=\"400\"/>\n";
        size_t last = scenario.rfind(pause);
        if (last != std::string::npos)
            scenario.erase(last, pause.size());
        std::ofstream(dir + "/keypad_caller.xml") << scenario;
        return cmd;
    }
    std::string flag_state() { return read_file(dir + "/srvflags/1.xml"); }
};

TEST_F(SipCallServiceFlag, PinTogglesTheFlagAndTheCallEnds)
{
    if (access("/usr/share/sip-tester/dtmf_2833_1.pcap", R_OK) != 0)
        GTEST_SKIP() << "sip-tester's dtmf pcaps missing";
    int status = run_caller(flag_caller(keys_of("6669")));
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml") << daemon_log();
    EXPECT_NE(flag_state().find("<state>true</state>"), std::string::npos) << flag_state();
    // Again: back off.
    status = run_caller(flag_caller(keys_of("6669")));
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml");
    EXPECT_NE(flag_state().find("<state>false</state>"), std::string::npos) << flag_state();
}

TEST_F(SipCallServiceFlag, FourthWrongPinEndsTheCall)
{
    if (access("/usr/share/sip-tester/dtmf_2833_1.pcap", R_OK) != 0)
        GTEST_SKIP() << "sip-tester's dtmf pcaps missing";
    int status = run_caller(flag_caller(keys_of("1111" "1111" "1111" "1111")));
    EXPECT_TRUE(exited_with(status, 0)) << report("keypad_caller.xml");
    const std::string line = "Service flag 900@localhost: too many wrong PINs from 127.0.0.1, call ended";
    EXPECT_TRUE(read_until(d.err_fd, err, "too many wrong PINs from 127.0.0.1", 1, 20000)) << err;
    EXPECT_NE(flag_state().find("<state>false</state>"), std::string::npos) << flag_state();
    (void)line;
}

} // namespace
