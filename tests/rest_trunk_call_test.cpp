// A trunk and a dial plan made over REST carry a call: the domain's
// administrator makes a gateway trunk at a SIPp carrier and sends "9*" to
// it; 100 (SIPp, registered with digest) dials 9555, the carrier gets the
// INVITE, answers, and the audio goes both ways (tshark). Once the trunk
// is deleted over REST the next call to 9555 fails and never reaches the
// carrier.
#include "tests/sip_call_fixture.h"

namespace {

using namespace sip_call_fixture;

class RestTrunkCall : public SipCall {
protected:
    RestTrunkCall()
    {
        http_port = free_loopback_port(SOCK_STREAM);
        extra_settings = { { "ip_http_port", "127.0.0.1:" + std::to_string(http_port) },
                           { "blacklist_conthres", "0" },
                           { "blacklist_attempts", "100000" } };
    }
    void prepare_copy() override
    {
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/admins'"));
        std::ofstream(dir + "/admins/1.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row><name>aadmin</name><domain>1</domain>"
               "<password>Aadmin-Pass-1</password></row>";
        std::ofstream(dir + "/admins/index.txt") << "2";
    }
    // curl as the domain's administrator: the body of the answer.
    std::string rest(const std::string& method, const std::string& path, const std::string& body = "")
    {
        std::string args = "-X " + method + " -u aadmin:Aadmin-Pass-1 ";
        if (!body.empty()) {
            std::ofstream(dir + "/body.json", std::ios::binary) << body;
            args += "--data-binary @'" + dir + "/body.json' ";
        }
        return run_output("timeout 60 curl -s " + args + "'http://127.0.0.1:" + std::to_string(http_port) + path +
                          "' 2>&1");
    }
    int http_port = 0;
    int carrier_port = free_loopback_port(SOCK_DGRAM);
    int carrier_media = free_loopback_port(SOCK_DGRAM);
};

TEST_F(RestTrunkCall, NineFiveFiveFiveLeavesThroughTheRestMadeTrunk)
{
    const std::string sample = "/usr/share/sip-tester/g711a.pcap";
    if (!have("tshark") || !have("curl") || access(sample.c_str(), R_OK) != 0)
        GTEST_SKIP() << "tshark, curl or sip-tester's g711a.pcap missing";
    std::string trunk = rest("POST", "/rest/domain/localhost/domain_trunks",
                             "{\"name\":\"Carrier\",\"type\":\"gateway\",\"reg_registrar\":\"127.0.0.1:" +
                                 std::to_string(carrier_port) + "\"}");
    ASSERT_GT(atoi(trunk.c_str()), 0) << trunk;
    // The domain had no plan: the trunk brought "Default"; its one entry
    // becomes "9*" to the trunk.
    std::string plans = rest("GET", "/rest/domain/localhost/dialplans");
    size_t value = plans.find("\"value\":\"");
    ASSERT_NE(value, std::string::npos) << plans;
    std::string plan = plans.substr(value + 9, plans.find('"', value + 9) - value - 9);
    ASSERT_EQ(rest("PUT", "/rest/domain/localhost/edit_dialplan?dialplan=" + plan,
                   "{\"dps\":[{\"preference\":\"100\",\"pattern\":\"9*\",\"replacement\":\"9*\",\"trunk\":\"" +
                       trunk + "\"}]}"),
              "true");

    int caller_media = free_loopback_port(SOCK_DGRAM);
    std::string pcap = dir + "/audio.pcap";
    pid_t tshark = 0;
    ASSERT_TRUE(start_capture("udp port " + std::to_string(caller_media) + " or udp port " +
                                  std::to_string(carrier_media),
                              pcap, 120, tshark))
        << read_file(dir + "/tshark.err");
    pid_t carrier = sipp_background("call_audio_uas.xml", "called.csv", called, carrier_port,
                                    "-m 1 -timeout 20s -rtp_echo -mp " + std::to_string(carrier_media));
    int uac = sipp("carrier_call_uac.xml", "caller.csv", caller, uac_port,
                   "-m 1 -timeout 15s -s 9555 -mp " + std::to_string(caller_media));
    int status = 0;
    ASSERT_TRUE(wait_for_exit(carrier, status, 70000));
    guard.reaped(carrier);
    if (uac != 0) {
        read_until(d.err_fd, err, "\x01never", 1, 3000);
        ADD_FAILURE() << report("carrier_call_uac.xml") << err.substr(err.size() > 20000 ? err.size() - 20000 : 0);
    }
    EXPECT_TRUE(exited_with(status, 0)) << report("call_audio_uas.xml");
    kill(tshark, SIGINT);
    ASSERT_TRUE(wait_for_exit(tshark, status, 60000));
    guard.reaped(tshark);
    std::vector<std::string> invites = received_invites(read_file(dir + "/call_audio_uas.xml.msg"));
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0].rfind("INVITE sip:9555@127.0.0.1:" + std::to_string(carrier_port), 0), 0u) << invites[0];
    pcma_streams streams = pcma_streams_between(pcap, caller_media, carrier_media);
    const std::vector<std::string>& spoken = streams.spoken;
    const std::vector<std::string>& heard = streams.heard;
    const std::vector<std::string>& echoed = streams.echoed;
    const std::vector<std::string>& back = streams.back;
    ASSERT_GE(spoken.size(), 500u);
    EXPECT_GE(frames_arrived(spoken, heard) * 100, spoken.size() * 95);
    ASSERT_GE(echoed.size(), 500u);
    EXPECT_GE(frames_arrived(echoed, back) * 100, echoed.size() * 95);
    EXPECT_GE(longest_arrived_run(spoken, heard), 500u) << "5 s without a loss";
    EXPECT_GE(longest_arrived_run(echoed, back), 500u) << "5 s without a loss";

    // Deleted, the trunk and its plan entry are gone: the next 9555 fails
    // at the caller, and the carrier, listening again, gets nothing.
    ASSERT_EQ(rest("DELETE", "/rest/domain/localhost/domain_trunks?trunk=" + trunk), "true");
    std::remove((dir + "/call_audio_uas.xml.msg").c_str());
    pid_t idle = sipp_background("call_audio_uas.xml", "called.csv", called, carrier_port, "-m 1 -timeout 60s");
    EXPECT_EQ(sipp("attendant_caller_fails.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 60s -s 9555"), 0)
        << report("attendant_caller_fails.xml");
    kill(idle, SIGKILL);
    ASSERT_TRUE(wait_for_exit(idle, status, 10000));
    guard.reaped(idle);
    EXPECT_TRUE(received_invites(read_file(dir + "/call_audio_uas.xml.msg")).empty())
        << read_file(dir + "/call_audio_uas.xml.msg");
}

} // namespace
