// Recording a call at an outside recording server (SIPREC, RFC 7866) through
// the daemon: extension 100 records its internal calls, the record location
// is a SIP URI of a SIPp recording server. 100 calls 101 (SIPp both), the
// server gets an INVITE with the SDP and the RFC 7865 metadata, answers, and
// receives the call's audio; tshark keeps what reaches it.
#include "tests/sip_call_fixture.h"

using namespace sip_call_fixture;

namespace {

class SipCallRecorded : public SipCall {
protected:
    void SetUp() override
    {
        rec_port = free_loopback_port(SOCK_DGRAM);
        rec_media = free_loopback_port(SOCK_DGRAM);
        row_additions = { { "extensions/1.xml", "<rec_internal>true</rec_internal>" } };
        extra_settings = { { "record_location", "sip:rec@127.0.0.1:" + std::to_string(rec_port) } };
        SipCall::SetUp();
    }
    int rec_port = 0, rec_media = 0;
};

// The payload bytes of the RTP that reached a port, in arrival order.
std::string rtp_payloads(const std::string& pcap, int port)
{
    std::string hex = run_output("tshark -r '" + pcap + "' -d udp.port==" + std::to_string(port) +
                                 ",rtp -Y 'rtp && udp.dstport == " + std::to_string(port) +
                                 "' -T fields -e rtp.payload 2>/dev/null");
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i++) {
        if (!isxdigit(static_cast<unsigned char>(hex[i])) || !isxdigit(static_cast<unsigned char>(hex[i + 1])))
            continue;
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        i++;
    }
    return out;
}

} // namespace

TEST_F(SipCallRecorded, TheRecordingServerGetsTheMetadataAndTheAudio)
{
    const std::string sample = "/usr/share/sip-tester/g711a.pcap";
    if (!have("tshark") || !have("xmllint") || access(sample.c_str(), R_OK) != 0)
        GTEST_SKIP() << "tshark, xmllint or sip-tester's g711a.pcap missing";
    int caller_media = free_loopback_port(SOCK_DGRAM);
    int called_media = free_loopback_port(SOCK_DGRAM);
    std::string pcap = dir + "/recorded.pcap";
    pid_t tshark = 0;
    ASSERT_TRUE(start_capture("udp port " + std::to_string(rec_media), pcap, 120, tshark))
        << read_file(dir + "/tshark.err");
    pid_t recorder = sipp_background("recording_server_uas.xml", "called.csv", called, rec_port,
                                     "-m 1 -timeout 60s -mp " + std::to_string(rec_media));
    pid_t uas = sipp_background("call_audio_uas.xml", "called.csv", called, uas_port,
                                "-m 1 -timeout 60s -rtp_echo -mp " + std::to_string(called_media));
    int uac = sipp("recorded_call_uac.xml", "caller.csv", caller, uac_port,
                   "-m 1 -timeout 60s -mp " + std::to_string(caller_media));
    int status = 0;
    ASSERT_TRUE(wait_for_exit(uas, status, 70000));
    guard.reaped(uas);
    EXPECT_EQ(uac, 0) << report("recorded_call_uac.xml");
    EXPECT_TRUE(exited_with(status, 0)) << report("call_audio_uas.xml");
    ASSERT_TRUE(wait_for_exit(recorder, status, 70000));
    guard.reaped(recorder);
    EXPECT_TRUE(exited_with(status, 0)) << report("recording_server_uas.xml") << err;
    kill(tshark, SIGINT);
    ASSERT_TRUE(wait_for_exit(tshark, status, 60000));
    guard.reaped(tshark);

    // The metadata part of the INVITE, as the server got it.
    std::string messages = read_file(dir + "/recording_server_uas.xml.msg");
    size_t invite = messages.find("INVITE sip:rec@127.0.0.1");
    ASSERT_NE(invite, std::string::npos) << messages;
    size_t from = messages.find("<?xml", invite);
    size_t to = messages.find("</recording>", invite);
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << messages.substr(invite, 3000);
    std::string document = messages.substr(from, to + 12 - from);
    std::ofstream(dir + "/metadata.xml") << document;
    EXPECT_TRUE(run_ok("xmllint --noout '" + dir + "/metadata.xml'")) << document;
    EXPECT_NE(messages.find("application/sdp", invite), std::string::npos);
    // The caller's leg and the called leg, in port order; the caller's
    // display name escaped.
    size_t participants = 0;
    for (size_t at = document.find("<participant "); at != std::string::npos;
         at = document.find("<participant ", at + 1))
        participants++;
    EXPECT_EQ(participants, 2u) << document;
    EXPECT_NE(document.find("<name>Ann &amp; &lt;Co&gt;</name>"), std::string::npos) << document;
    EXPECT_NE(document.find("<datamode>complete</datamode>"), std::string::npos);

    // The server hears the call: a mono mix, PCMA as it answered, and not
    // silence (PCMA's silence bytes are 0xD5 and 0x55).
    std::string audio = rtp_payloads(pcap, rec_media);
    EXPECT_GE(audio.size(), 8000u) << "less than a second of audio reached the recording server";
    size_t loud = 0;
    for (char c : audio) {
        unsigned char b = static_cast<unsigned char>(c) ^ 0x55;
        loud += (b & 0x70) >= 0x30; // segment 3 and up: above about -36 dBFS
    }
    EXPECT_GE(loud * 4, audio.size()) << loud << " of " << audio.size();
}
