// The VoIP metrics a real call's RTCP XR carries: SIPp 100 offers PCMA
// with "a=rtcp-xr:voip-metrics" and plays sip-tester's audio, SIPp 101
// answers; tshark on the caller's RTCP port decodes what the daemon sent.
// The R factor follows the MOS it sends beside it: never 0 for a clean
// call, and the external R factor is "unavailable" (127, RFC 3611 4.7.5).
#include "tests/sip_call_fixture.h"

#include <sstream>

namespace {

void replace_text(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

class RtcpXrCall : public sip_call_fixture::SipCall {};

TEST_F(RtcpXrCall, VoipMetricsCarryTheRFactor)
{
    if (!have("tshark") || access("/usr/share/sip-tester/g711a.pcap", R_OK) != 0)
        GTEST_SKIP() << "tshark or sip-tester's pcaps missing";
    std::string uac = read_file(source_dir() + "/tests/fixtures/sip/call_audio_uac.xml");
    replace_text(uac, "m=audio [media_port] RTP/AVP 8\n      a=rtpmap:8 PCMA/8000\n",
                 "m=audio [media_port] RTP/AVP 8\n      a=rtpmap:8 PCMA/8000\n      a=rtcp-xr:voip-metrics\n");
    std::ofstream(dir + "/xr_uac.xml") << uac;
    int caller_media = free_loopback_port(SOCK_DGRAM);
    int called_media = free_loopback_port(SOCK_DGRAM);
    std::string pcap = dir + "/xr.pcap";
    pid_t tshark = 0;
    ASSERT_TRUE(start_capture("udp port " + std::to_string(caller_media + 1), pcap, 120, tshark))
        << read_file(dir + "/tshark.err");
    pid_t uas = sipp_background("call_audio_uas.xml", "called.csv", called, uas_port,
                                "-m 1 -timeout 60s -mp " + std::to_string(called_media));
    std::string uac_cmd = sipp_command("xr_uac.xml", "caller.csv", caller, uac_port,
                                       "-m 1 -timeout 60s -mp " + std::to_string(caller_media));
    replace_text(uac_cmd, source_dir() + "/tests/fixtures/sip/xr_uac.xml", dir + "/xr_uac.xml");
    EXPECT_EQ(system(uac_cmd.c_str()), 0) << report("xr_uac.xml") << err;
    EXPECT_EQ(wait_peer(uas), 0) << report("call_audio_uas.xml");
    kill(tshark, SIGINT);
    int status = 0;
    EXPECT_TRUE(wait_for_exit(tshark, status, 60000));
    guard.reaped(tshark);
    std::istringstream in(sip_call_fixture::run_output(
        "tshark -r '" + pcap + "' -d udp.port==" + std::to_string(caller_media + 1) +
        ",rtcp -Y rtcp.xr.voipmetrics.rfactor -T fields -e rtcp.xr.voipmetrics.rfactor"
        " -e rtcp.xr.voipmetrics.extrfactor -e rtcp.xr.voipmetrics.moscq 2>/dev/null"));
    int reports = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        int r = -1, external = -1;
        double mos = 0;
        f >> r >> external >> mos;
        SCOPED_TRACE(line);
        EXPECT_GT(r, 0);
        EXPECT_LE(r, 100);
        EXPECT_EQ(external, 127);
        reports++;
    }
    EXPECT_GE(reports, 1) << "no XR VoIP metrics in the capture\n" << err;
}

} // namespace
