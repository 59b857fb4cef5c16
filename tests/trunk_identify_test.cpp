// Which trunk an inbound call belongs to, against the built daemon: the
// domain's trunk names only its carrier's registrar (127.0.0.1 and the
// carrier's port, tests/sip_call_fixture.h). The carrier's call from there
// rings 101; a sender from another address that only names the domain is
// challenged or refused, and the daemon says why.
#include "tests/sip_call_fixture.h"

namespace {

class TrunkIdentify : public SipCallCarrier {
protected:
    TrunkIdentify() { log_level = "9"; }
    // SIPp from another loopback address, as a stranger on the network.
    int stranger(const std::string& scenario, int port, const std::string& options)
    {
        std::string command = sipp_command(scenario, "called.csv", called, port, options);
        size_t at = command.find("-i 127.0.0.1 -mi 127.0.0.1");
        if (at == std::string::npos)
            return -1;
        command.replace(at, 26, "-i 127.0.0.2 -mi 127.0.0.2");
        return system(command.c_str());
    }
};

} // namespace

TEST_F(TrunkIdentify, CarrierByItsRegistrarStrangerByNothing)
{
    int port = free_loopback_port(SOCK_DGRAM);
    EXPECT_EQ(stranger("stranger_invite.xml", port, "-m 1 -timeout 30s -s 101"), 0)
        << report("stranger_invite.xml");
    EXPECT_TRUE(read_until(d.err_fd, err,
                           "matches only the domain of a request from 127.0.0.2:" + std::to_string(port),
                           1, 30000))
        << err;
    EXPECT_EQ(err.find("Identify trunk (domain name match)"), std::string::npos) << err;

    pid_t phone = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 60s");
    EXPECT_EQ(sipp("trunk_carrier_invite.xml", "called.csv", called, carrier_port, "-m 1 -timeout 60s -s 101"),
              0)
        << report("trunk_carrier_invite.xml");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(phone, status, 70000));
    guard.reaped(phone);
    EXPECT_TRUE(exited_with(status, 0)) << report("call_uas.xml");
    EXPECT_EQ(received_invites(read_file(dir + "/call_uas.xml.msg")).size(), 1u);
    EXPECT_TRUE(read_until(d.err_fd, err, "Identify trunk (IP address/port", 1, 30000)) << err;
}
