// Tests of the end-of-call voice-quality report of a leg.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/ip_address.h"
#include "core/shell_test_util.h"
#include "media/codec/payload_type_map.h"
#include "runtime/clock.h"
#include "runtime/udp_socket.h"
#include "sip/dialog/call_leg_running.h"
#include "sip/dialog/call_leg_test_util.h"
#include "sip/dialog/sip_common.h"

namespace {

class VqReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        leg_test::reset();
        init_codec_names();
        port = leg_test::dialog_port();
    }
    int port = -1;
    call_port& p() { return call_port_at(port); }
};

// A type-7 block: loss 64 (25.1 %), discard 255, MOS 4.1 / 3.8, RERL 127.
std::string voip_block(int mos_lq)
{
    std::string b(36, '\0');
    b[0] = 7;
    b[3] = 8;
    b[8] = 64;
    b[9] = static_cast<char>(255);
    b[13] = 20;
    b[15] = 100;
    b[17] = 90;
    b[22] = 127;
    b[23] = 16;
    b[26] = static_cast<char>(mos_lq);
    b[27] = 38;
    return b;
}

// A connected outgoing PCMU leg that received RTP from 127.0.0.1:40000.
void connect(call_port& p)
{
    p.timing.answer_time = sip_test::virtual_now() - seconds_to_ns(65);
    p.codecs.codec = codec_pcmu;
    codec_map_add(p.codecs.pt_map, 0, codec_pcmu);
    p.rtp_tx.ptime = 20;
    p.rtp_rx.last_payload_size = 160;
    ASSERT_TRUE(udp_open_socket(p.sockets.rtp_socket_v4, 0, parse_ip_address(from_std("127.0.0.1")), false));
    p.sockets.rtp_peer.address = parse_ip_address(from_std("127.0.0.1"));
    p.sockets.rtp_peer.port = 40000;
    p.rtp_tx.tx_ssrc = from_std(std::string("\x0a\x1b\x2c\x3d", 4));
    p.rtp_rx.rx_ssrc = from_std(std::string("\xde\xad\xbe\xef", 4));
    p.rtcp.tx_voip_metrics = from_std(voip_block(41));
    p.rtcp.quality.jitter = 20; // (20 + 4) / 8 = 3 ms
    p.rtcp.rx_voip_metrics = from_std(voip_block(127));
    p.rtcp.rtcp_rx_word = 5;
    p.headers.peer_user_agent = from_std("PeerPhone/1.0");
    p.headers.hangup_reason = from_std("bye");
    p.rtcp.vq_setup_text = from_std("RG");
    p.rtcp.vq_setup_delay = 2500;
    p.rtcp.vq_delay_3 = 0;
    p.rtcp.vq_request_delay = 12;
    p.rtcp.vq_end_text = from_std("OR");
}

std::vector<std::string> crlf_lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        out.push_back(text.substr(at, end - at));
    return out;
}

} // namespace

TEST_F(VqReport, ConnectedLegInOrder)
{
    connect(p());
    std::string report = to_std(make_vq_session_report(port));
    std::vector<std::string> lines = crlf_lines(report);
    ASSERT_EQ(lines.size(), 21u) << report;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[2], m,
                                 std::regex("Timestamps:START=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ) "
                                            "STOP=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:(\\d\\d):(\\d\\d)Z)")))
        << lines[2];
    // START lies the connected 65 s before STOP.
    int start_s = std::stoi(lines[2].substr(31, 2)) * 60 + std::stoi(lines[2].substr(34, 2));
    int stop_s = std::stoi(m[3]) * 60 + std::stoi(m[4]);
    EXPECT_EQ((stop_s - start_s + 3600) % 3600, 65);
    std::string port_text = std::to_string(udp_local_port(p().sockets.rtp_socket_v4));
    std::vector<std::string> want = {
        "VQSessionReport: CallTerm",
        "LocalMetrics:",
        lines[2],
        "CallID:leg1",
        "FromID:<sip:202@192.0.2.9:5070>;tag=peer",
        "ToID:\"Alice\" <sip:101@pbx.example>;tag=here",
        "SessionDesc:PT=0 PD=PCMU SR=8000 FD=20 FO=160 FPP=1 PPS=50 PLC=3",
        "LocalAddr:IP=127.0.0.1 PORT=" + port_text + " SSRC=0x0a1b2c3d",
        "RemoteAddr:IP=127.0.0.1 PORT=40000 SSRC=0xdeadbeef",
        "x-UserAgent:" + to_std(user_agent_string()),
        "x-SIPmetrics:SVA=RG SRD=2500 SFC=0",
        "x-SIPterm:SDC=OK SDD=12 SDR=OR",
        "PacketLoss:NLR=25.1 JDR=100.0",
        "BurstGapLoss:BLD=0.0 BD=20 GLD=0.0 GD=100 GMIN=16",
        "Delay:RTD=90 ESD=0 IAJ=3",
        "QualityEst:MOSLQ=4.1 MOSCQ=3.8",
        "RemoteMetrics:",
        "PacketLoss:NLR=25.1 JDR=100.0",
        "BurstGapLoss:BLD=0.0 BD=20 GLD=0.0 GD=100 GMIN=16",
        "Delay:RTD=90 ESD=0 IAJ=5",
        "x-UserAgent:PeerPhone/1.0",
    };
    EXPECT_EQ(lines, want);
}

TEST_F(VqReport, PassesTheRfc6035GrammarCheck)
{
    if (!run_ok("python3 -c 'import re'"))
        GTEST_SKIP() << "python3 missing";
    connect(p());
    std::ofstream("vq_connected.txt", std::ios::binary) << to_std(make_vq_session_report(port));
    p().timing.answer_time = 0;
    p().sockets.rtp_peer = socket_address();
    p().rtcp.rx_voip_metrics = str();
    p().dialog.inbound_invite = 1;
    std::ofstream("vq_unconnected.txt", std::ios::binary) << to_std(make_vq_session_report(port));
    EXPECT_EQ(run("python3 " + source_path("sip/dialog/testdata/vq_report_check.py") +
                  " vq_connected.txt vq_unconnected.txt"),
              "ok LocalMetrics,Timestamps,CallID,FromID,ToID,SessionDesc,LocalAddr,RemoteAddr,x-UserAgent,"
              "x-SIPmetrics,x-SIPterm,PacketLoss,BurstGapLoss,Delay,QualityEst | RemoteMetrics,PacketLoss,"
              "BurstGapLoss,Delay,x-UserAgent\n"
              "ok LocalMetrics,CallID,FromID,ToID,SessionDesc,x-UserAgent,x-SIPterm,PacketLoss,BurstGapLoss,"
              "Delay,QualityEst\n");
}

// Which optional lines a leg's state leaves out.
TEST_F(VqReport, OptionalLines)
{
    struct row {
        const char* name;
        void (*change)(call_port&);
        const char* absent;
    };
    static const row rows[] = {
        { "never connected", [](call_port& p) { p.timing.answer_time = 0; }, "Timestamps:" },
        { "incoming leg", [](call_port& p) { p.dialog.inbound_invite = 1; }, "x-SIPmetrics:" },
        { "codec without payload type", [](call_port& p) { codec_map_clear(p.codecs.pt_map); }, "SessionDesc:" },
        { "no codec", [](call_port& p) { p.codecs.codec = -1; }, "SessionDesc:" },
        { "no RTP received", [](call_port& p) { p.sockets.rtp_peer = socket_address(); }, "Addr:" },
        { "no XR block from the peer", [](call_port& p) { p.rtcp.rx_voip_metrics = str(); }, "RemoteMetrics:" },
        { "MOS-LQ unavailable", [](call_port& p) { p.rtcp.tx_voip_metrics = from_std(voip_block(127)); },
          "QualityEst:" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        connect(p());
        std::string full = to_std(make_vq_session_report(port));
        ASSERT_NE(full.find(r.absent), std::string::npos);
        r.change(p());
        std::string report = to_std(make_vq_session_report(port));
        EXPECT_EQ(report.find(r.absent), std::string::npos) << report;
        EXPECT_EQ(report.rfind("VQSessionReport: CallTerm\r\nLocalMetrics:\r\n", 0), 0u);
        udp_close(p().sockets.rtp_socket_v4);
    }
}

TEST_F(VqReport, SipTermAndMetricsValues)
{
    static const struct {
        const char* reason;
        int disconnect_delay;
        const char* disconnect_reason;
        const char* term;
    } terms[] = {
        { "oneway", -1, "", "SDC=AM" },
        { "nomedia", 0, "", "SDC=NM SDD=0" },
        { "duration", 40, "OR", "SDC=CO SDD=40 SDR=OR" },
        { "bye", -1, "AN", "SDC=OK SDR=AN" },
        { "", -1, "", "SDC=OK" },
        { "timeout", 7, "", "SDC=OK SDD=7" },
    };
    for (const auto& t : terms) {
        SCOPED_TRACE(t.reason);
        p().headers.hangup_reason = from_std(t.reason);
        p().rtcp.vq_request_delay = t.disconnect_delay;
        p().rtcp.vq_end_text = from_std(t.disconnect_reason);
        EXPECT_EQ(to_std(vq_sip_term(port)), t.term);
    }
    static const struct {
        const char* via;
        int delay, failures;
        bool inbound;
        const char* metrics;
    } metrics[] = {
        { "NR", -1, -1, false, "SVA=NR" },
        { "RG", 0, 3, false, "SVA=RG SRD=0 SFC=3" },
        { "", 120, -1, false, "SRD=120" },
        { "", -1, -1, false, "" },
        { "RG", 2500, 0, true, "" },
    };
    for (const auto& m : metrics) {
        SCOPED_TRACE(m.metrics);
        clear_vq_report_values(port);
        p().rtcp.vq_setup_text = from_std(m.via);
        p().rtcp.vq_setup_delay = m.delay;
        p().rtcp.vq_delay_3 = m.failures;
        p().dialog.inbound_invite = m.inbound;
        EXPECT_EQ(to_std(vq_sip_metrics(port)), m.metrics);
    }
    EXPECT_EQ(to_std(make_vq_session_report(-1)), "");
    EXPECT_EQ(to_std(make_vq_session_report(1024)), "");
}
