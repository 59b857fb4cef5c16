// A key pressed on the calling phone reaches the called phone through the
// daemon: SIPp 100 speaks PCMA with telephone-event and plays sip-tester's
// RFC 4733 pcap of "5" after its audio; SIPp 101 answers PCMU, so the
// daemon transcodes and sends the key itself, as RFC 4733 events when 101
// took telephone-event and as the key's tones when it did not. tshark on
// 101's media port reads what arrived. Keys and other bodies sent as INFO
// go on as INFO to a called phone that announced telephone-event; the
// caller's INFOs after its authenticated INVITE are taken unchallenged.
#include "tests/sip_call_fixture.h"

#include <cmath>

namespace {

void replace_text(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

struct rtp_seen {
    int payload_type = -1;
    long seq = 0;
    unsigned long ts = 0;
    int marker = 0;
    std::string payload; // hex
};

std::vector<uint8_t> hex_bytes(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

int16_t ulaw_linear(uint8_t u)
{
    u = static_cast<uint8_t>(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

double power_at(const std::vector<double>& s, double hz)
{
    double k = 2 * std::cos(2 * M_PI * hz / 8000);
    double q1 = 0, q2 = 0;
    for (double v : s) {
        double q0 = k * q1 - q2 + v;
        q2 = q1;
        q1 = q0;
    }
    return q1 * q1 + q2 * q2 - k * q1 * q2;
}

// The share of a packet's power in the two tones of key 5.
double key5_share(const std::string& hex)
{
    std::vector<double> s;
    double total = 0;
    for (uint8_t b : hex_bytes(hex)) {
        double v = ulaw_linear(b);
        s.push_back(v);
        total += v * v;
    }
    if (total <= 0)
        return 0;
    // Goertzel power of a bin against the time-domain energy (N/2 scaling).
    double n = static_cast<double>(s.size());
    return (power_at(s, 770) + power_at(s, 1336)) * 2 / n / total;
}

// One INFO in the call, answered 200: the caller's INVITE proved itself, so
// the daemon takes the INFO without a challenge.
std::string info_request(int cseq, const std::string& type, const std::string& body)
{
    return "  <send retrans=\"500\">\n    <![CDATA[\n"
           "      INFO [next_url] SIP/2.0\n"
           "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport\n"
           "      From: <sip:[field0]@[field1]>;tag=[pid]SIPpTag00[call_number]\n"
           "      To: <sip:101@[field1]>[peer_tag_param]\n"
           "      Call-ID: [call_id]\n"
           "      CSeq: " + std::to_string(cseq) + " INFO\n"
           "      Max-Forwards: 70\n"
           "      Content-Type: " + type + "\n"
           "      Content-Length: [len]\n\n"
           "      " + body + "\n"
           "    ]]>\n  </send>\n  <recv response=\"200\"/>\n";
}

class SipDtmfRelay : public sip_call_fixture::SipCall {
protected:
    // Call control logs each key it is given at level 6.
    SipDtmfRelay() { log_level = "6"; }
    // Runs the call with the called phone's answer and returns what
    // reached its media port.
    std::vector<rtp_seen> call_with_answer(const std::string& answer_media)
    {
        std::vector<rtp_seen> out;
        std::string uac = read_file(source_dir() + "/tests/fixtures/sip/call_audio_uac.xml");
        replace_text(uac, "m=audio [media_port] RTP/AVP 8\n      a=rtpmap:8 PCMA/8000\n",
                    "m=audio [media_port] RTP/AVP 8 101\n      a=rtpmap:8 PCMA/8000\n"
                    "      a=rtpmap:101 telephone-event/8000\n      a=fmtp:101 0-15\n");
        replace_text(uac, "m=audio [0-9]+ RTP/AVP 8\\r?\\n", "m=audio [0-9]+ RTP/AVP");
        replace_text(uac, "<pause milliseconds=\"7600\"/>",
                    "<pause milliseconds=\"7600\"/>\n  <nop><action><exec play_pcap_audio="
                    "\"/usr/share/sip-tester/dtmf_2833_5.pcap\"/></action></nop>\n"
                    "  <pause milliseconds=\"1500\"/>");
        std::ofstream(dir + "/dtmf_uac.xml") << uac;
        std::string uas = read_file(source_dir() + "/tests/fixtures/sip/call_audio_uas.xml");
        replace_text(uas, "m=audio [media_port] RTP/AVP 8\n      a=rtpmap:8 PCMA/8000\n", answer_media);
        std::ofstream(dir + "/dtmf_uas.xml") << uas;

        int caller_media = free_loopback_port(SOCK_DGRAM);
        int called_media = free_loopback_port(SOCK_DGRAM);
        std::string pcap = dir + "/dtmf.pcap";
        pid_t tshark = 0;
        if (!start_capture("udp port " + std::to_string(called_media), pcap, 120, tshark)) {
            ADD_FAILURE() << read_file(dir + "/tshark.err");
            return out;
        }
        std::string uas_cmd = sipp_command("dtmf_uas.xml", "called.csv", called, uas_port,
                                           "-m 1 -timeout 60s -mp " + std::to_string(called_media));
        replace_text(uas_cmd, source_dir() + "/tests/fixtures/sip/dtmf_uas.xml", dir + "/dtmf_uas.xml");
        pid_t uas_pid = start_shell(uas_cmd, guard);
        std::string uac_cmd = sipp_command("dtmf_uac.xml", "caller.csv", caller, uac_port,
                                           "-m 1 -timeout 60s -mp " + std::to_string(caller_media));
        replace_text(uac_cmd, source_dir() + "/tests/fixtures/sip/dtmf_uac.xml", dir + "/dtmf_uac.xml");
        int uac_status = system(uac_cmd.c_str());
        int status = 0;
        EXPECT_TRUE(wait_for_exit(uas_pid, status, 70000));
        guard.reaped(uas_pid);
        EXPECT_EQ(uac_status, 0) << report("dtmf_uac.xml") << daemon_log();
        EXPECT_TRUE(exited_with(status, 0)) << report("dtmf_uas.xml");
        kill(tshark, SIGINT);
        EXPECT_TRUE(wait_for_exit(tshark, status, 60000));
        guard.reaped(tshark);
        std::istringstream in(sip_call_fixture::run_output(
            "tshark -r '" + pcap + "' -d udp.port==" + std::to_string(called_media) +
            ",rtp -Y 'rtp && udp.dstport == " + std::to_string(called_media) +
            "' -T fields -e rtp.p_type -e rtp.seq -e rtp.timestamp -e rtp.marker -e rtp.payload 2>/dev/null"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream f(line);
            rtp_seen p;
            std::string marker;
            f >> p.payload_type >> p.seq >> p.ts >> marker >> p.payload;
            p.marker = marker == "1" || marker == "True" ? 1 : 0;
            out.push_back(p);
        }
        return out;
    }
    // Per RFC 4733 event (timestamp) the called phone received: its code and
    // its end packets, for a call whose callee answered answer_media and
    // whose talking caller sent "1" as dtmf-relay and "9" as dtmf INFO.
    std::vector<std::pair<unsigned long, std::pair<int, int>>> info_events(const std::string& answer_media)
    {
        std::string uac = read_file(source_dir() + "/tests/fixtures/sip/call_audio_uac.xml");
        std::string infos = info_request(3, "application/dtmf-relay", "Signal=1\n      Duration=160") +
                            "  <pause milliseconds=\"300\"/>\n" + info_request(5, "application/dtmf", "9");
        // The caller talks meanwhile, as a phone does.
        replace_text(uac, "  <pause milliseconds=\"7600\"/>\n",
                     "  <pause milliseconds=\"1000\"/>\n" + infos + "  <pause milliseconds=\"1500\"/>\n");
        replace_text(uac, "CSeq: 3 BYE", "CSeq: 9 BYE");
        std::ofstream(dir + "/info_uac.xml") << uac;
        std::string uas = read_file(source_dir() + "/tests/fixtures/sip/call_audio_uas.xml");
        replace_text(uas, "m=audio [media_port] RTP/AVP 8\n      a=rtpmap:8 PCMA/8000\n", answer_media);
        std::ofstream(dir + "/info_uas.xml") << uas;

        int caller_media = free_loopback_port(SOCK_DGRAM);
        int called_media = free_loopback_port(SOCK_DGRAM);
        std::string pcap = dir + "/info_events.pcap";
        pid_t tshark = 0;
        EXPECT_TRUE(start_capture("udp port " + std::to_string(called_media), pcap, 120, tshark))
            << read_file(dir + "/tshark.err");
        std::string uas_cmd = sipp_command("info_uas.xml", "called.csv", called, uas_port,
                                           "-m 1 -timeout 60s -mp " + std::to_string(called_media));
        replace_text(uas_cmd, source_dir() + "/tests/fixtures/sip/info_uas.xml", dir + "/info_uas.xml");
        pid_t uas_pid = start_shell(uas_cmd, guard);
        std::string uac_cmd = sipp_command("info_uac.xml", "caller.csv", caller, uac_port,
                                           "-m 1 -timeout 60s -mp " + std::to_string(caller_media));
        replace_text(uac_cmd, source_dir() + "/tests/fixtures/sip/info_uac.xml", dir + "/info_uac.xml");
        int uac_status = system(uac_cmd.c_str());
        int status = 0;
        EXPECT_TRUE(wait_for_exit(uas_pid, status, 70000));
        guard.reaped(uas_pid);
        EXPECT_EQ(uac_status, 0) << report("info_uac.xml") << err;
        EXPECT_TRUE(exited_with(status, 0)) << report("info_uas.xml");
        EXPECT_TRUE(loopback_capture_caught_up(pcap));
        kill(tshark, SIGINT);
        EXPECT_TRUE(wait_for_exit(tshark, status, 60000));
        guard.reaped(tshark);
        std::istringstream in(sip_call_fixture::run_output(
            "tshark -r '" + pcap + "' -d udp.port==" + std::to_string(called_media) +
            ",rtp -Y 'rtp.p_type == 101' -T fields -e rtp.timestamp -e rtp.payload 2>/dev/null"));
        // Per event (timestamp): its code and how many end packets it had.
        std::vector<std::pair<unsigned long, std::pair<int, int>>> events;
        for (std::string line; std::getline(in, line);) {
            std::istringstream f(line);
            unsigned long ts = 0;
            std::string payload;
            f >> ts >> payload;
            std::vector<uint8_t> b = hex_bytes(payload);
            if (b.size() < 4)
                continue;
            if (events.empty() || events.back().first != ts)
                events.push_back({ ts, { b[0], 0 } });
            if (b[1] & 0x80)
                events.back().second.second++;
        }
        return events;
    }
    std::string daemon_log() { return err; }
};

bool tools_missing()
{
    return !have("tshark") || access("/usr/share/sip-tester/dtmf_2833_5.pcap", R_OK) != 0 ||
           access("/usr/share/sip-tester/g711a.pcap", R_OK) != 0;
}

} // namespace

TEST_F(SipDtmfRelay, KeyArrivesAsOneEventWithThreeIdenticalEnds)
{
    if (tools_missing())
        GTEST_SKIP() << "tshark or sip-tester's pcaps missing";
    std::vector<rtp_seen> seen = call_with_answer("m=audio [media_port] RTP/AVP 0 101\n"
                                                  "      a=rtpmap:0 PCMU/8000\n"
                                                  "      a=rtpmap:101 telephone-event/8000\n");
    std::vector<rtp_seen> events;
    for (const rtp_seen& p : seen)
        if (p.payload_type == 101)
            events.push_back(p);
    ASSERT_GE(events.size(), 5u) << seen.size() << " RTP packets, none of them events\n" << daemon_log();
    EXPECT_TRUE(read_until(d.err_fd, err, "Received DTMF 5,", 1, 10000)) << err;
    // Before the end: one timestamp, the marker on the first, durations in
    // steps of 160, the key 5 at volume 10.
    size_t ends = 0;
    while (ends < events.size() && (hex_bytes(events[ends].payload).at(1) & 0x80) == 0)
        ends++;
    ASSERT_EQ(events.size() - ends, 3u) << "three end packets";
    for (size_t i = 0; i < events.size(); i++) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> b = hex_bytes(events[i].payload);
        ASSERT_EQ(b.size(), 4u);
        EXPECT_EQ(b[0], 5);
        EXPECT_EQ(events[i].ts, events[0].ts);
        EXPECT_EQ(events[i].marker, i == 0 ? 1 : 0);
        int duration = b[2] << 8 | b[3];
        if (i < ends) {
            EXPECT_EQ(b[1], 0x0A);
            EXPECT_EQ(duration, 160 * static_cast<int>(i + 1));
            EXPECT_EQ(events[i].seq, events[0].seq + static_cast<long>(i));
        } else {
            EXPECT_EQ(b[1], 0x8A);
            EXPECT_EQ(duration, 160 * static_cast<int>(ends + 1));
            EXPECT_EQ(events[i].seq, events[0].seq + static_cast<long>(ends));
            EXPECT_EQ(events[i].payload, events[ends].payload);
        }
    }
}

TEST_F(SipDtmfRelay, LegWithoutTelephoneEventHearsTheKeysTones)
{
    if (tools_missing())
        GTEST_SKIP() << "tshark or sip-tester's pcaps missing";
    std::vector<rtp_seen> seen = call_with_answer("m=audio [media_port] RTP/AVP 0\n"
                                                  "      a=rtpmap:0 PCMU/8000\n");
    size_t tone_packets = 0, event_packets = 0;
    for (const rtp_seen& p : seen) {
        if (p.payload_type == 101)
            event_packets++;
        if (p.payload_type == 0 && key5_share(p.payload) > 0.8)
            tone_packets++;
    }
    EXPECT_EQ(event_packets, 0u);
    // The key's 7 packets of 20 ms, and one more after its end; a media
    // clock that ran late on a loaded machine gives up missed packets.
    EXPECT_GE(tone_packets, 5u) << seen.size();
    EXPECT_LE(tone_packets, 9u) << seen.size();
}

namespace {

const char* answer_info =
    "  <recv request=\"INFO\"/>\n  <send>\n    <![CDATA[\n"
    "      SIP/2.0 200 OK\n      [last_Via:]\n      [last_From:]\n      [last_To:]\n"
    "      [last_Call-ID:]\n      [last_CSeq:]\n      Content-Length: 0\n\n    ]]>\n  </send>\n";

} // namespace

// The caller has no telephone-event payload type: its INFO keys reach the
// called phone, which announced telephone-event, as INFO; an HTML body
// goes on as plain text; call control gets "#" and "R".
TEST_F(SipDtmfRelay, InfoKeysAndBodiesGoOnAsInfo)
{
    std::string uac = read_file(source_dir() + "/tests/fixtures/sip/call_audio_uac.xml");
    std::string infos = info_request(3, "application/dtmf-relay", "Signal=#\n      Duration=160") +
                        info_request(5, "application/dtmf-relay", "Signal=R\n      Duration=160") +
                        info_request(7, "text/html", "<b>hi</b>");
    replace_text(uac, "<nop><action><exec play_pcap_audio=\"/usr/share/sip-tester/g711a.pcap\"/></action></nop>\n"
                     "  <pause milliseconds=\"7600\"/>\n",
                "<pause milliseconds=\"500\"/>\n" + infos + "  <pause milliseconds=\"1000\"/>\n");
    replace_text(uac, "CSeq: 3 BYE", "CSeq: 9 BYE");
    std::ofstream(dir + "/info_uac.xml") << uac;
    std::string uas = read_file(source_dir() + "/tests/fixtures/sip/call_audio_uas.xml");
    replace_text(uas, "      Content-Type: application/sdp\n",
                "      Allow-Events: telephone-event\n      Content-Type: application/sdp\n");
    replace_text(uas, "  <recv request=\"ACK\" crlf=\"true\"/>\n",
                std::string("  <recv request=\"ACK\" crlf=\"true\"/>\n") + answer_info + answer_info + answer_info);
    std::ofstream(dir + "/info_uas.xml") << uas;

    int caller_media = free_loopback_port(SOCK_DGRAM);
    int called_media = free_loopback_port(SOCK_DGRAM);
    std::string uas_cmd = sipp_command("info_uas.xml", "called.csv", called, uas_port,
                                       "-m 1 -timeout 60s -mp " + std::to_string(called_media) +
                                           " -trace_msg -message_file '" + dir + "/info_uas.msg'");
    replace_text(uas_cmd, source_dir() + "/tests/fixtures/sip/info_uas.xml", dir + "/info_uas.xml");
    pid_t uas_pid = start_shell(uas_cmd, guard);
    std::string uac_cmd = sipp_command("info_uac.xml", "caller.csv", caller, uac_port,
                                       "-m 1 -timeout 60s -mp " + std::to_string(caller_media));
    replace_text(uac_cmd, source_dir() + "/tests/fixtures/sip/info_uac.xml", dir + "/info_uac.xml");
    int uac_status = system(uac_cmd.c_str());
    int status = 0;
    ASSERT_TRUE(wait_for_exit(uas_pid, status, 70000));
    guard.reaped(uas_pid);
    EXPECT_EQ(uac_status, 0) << report("info_uac.xml") << err;
    EXPECT_TRUE(exited_with(status, 0)) << report("info_uas.xml");
    std::vector<std::string> relayed;
    for (const std::string& m : sipp_received_messages(read_file(dir + "/info_uas.msg")))
        if (m.rfind("INFO ", 0) == 0)
            relayed.push_back(m);
    ASSERT_EQ(relayed.size(), 3u) << read_file(dir + "/info_uas.msg");
    EXPECT_NE(relayed[0].find("Content-Type: application/dtmf-relay"), std::string::npos) << relayed[0];
    EXPECT_NE(relayed[0].find("Signal= #\r\nDuration= 160"), std::string::npos) << relayed[0];
    EXPECT_NE(relayed[1].find("Content-Type: application/dtmf-relay"), std::string::npos) << relayed[1];
    EXPECT_NE(relayed[2].find("Content-Type: text/plain"), std::string::npos) << relayed[2];
    EXPECT_NE(relayed[2].find("<b>hi</b>"), std::string::npos) << relayed[2];
    EXPECT_TRUE(read_until(d.err_fd, err, "Received DTMF #,", 1, 10000)) << err;
    EXPECT_TRUE(read_until(d.err_fd, err, "Received DTMF R,", 1, 10000)) << err;
}

// The called phone takes no INFO but answered telephone-event: INFO keys
// of the talking caller (dtmf-relay and plain dtmf bodies) reach it as
// RFC 4733 events of the same codes, each with three end packets, whether
// the daemon transcodes (PCMU) or passed the caller's packets through (PCMA).
TEST_F(SipDtmfRelay, InfoKeysReachAnRfc4733PhoneAsEvents)
{
    if (tools_missing())
        GTEST_SKIP() << "tshark or sip-tester's pcaps missing";
    static const char* answers[] = {
        "m=audio [media_port] RTP/AVP 0 101\n      a=rtpmap:0 PCMU/8000\n      a=rtpmap:101 telephone-event/8000\n",
        "m=audio [media_port] RTP/AVP 8 101\n      a=rtpmap:8 PCMA/8000\n      a=rtpmap:101 telephone-event/8000\n",
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        auto events = info_events(answer);
        ASSERT_EQ(events.size(), 2u) << err;
        EXPECT_EQ(events[0].second.first, 1);
        EXPECT_EQ(events[1].second.first, 9);
        EXPECT_EQ(events[0].second.second, 3);
        EXPECT_EQ(events[1].second.second, 3);
    }
}
