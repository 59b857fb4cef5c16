// RTCP of a port on loopback sockets and the virtual media clock; what it
// sends is decoded by tshark.
#include "media/rtp/rtcp.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/shell_test_util.h"
#include "media/record/pcap.h"
#include "media/rtp/rtcp_xr.h"
#include "media/rtp/rtp_receive.h"
#include "media/rtp/rtp_records.h"
#include "media/rtp/srtp.h"
#include "media/rtp/rtp_test_util.h"
#include "media/rtp/vq_metrics.h"
#include "runtime/clock.h"

using namespace rtp_test;

namespace {

// Drives one call port through RTCP in both directions and checks the bytes and state that result.
// The fixture gives the port two fixed SSRCs and loopback receivers; tests inject peer packets
// through on_rtcp, on_rtp or process_rtcp_sr, then read the port's fields, the output of
// build_rtcp_report or the datagrams that arrived. Timer tests need a virtual_clock alive before
// the timer is armed. Fixed offsets into a report rest on a 52-byte SR with one block, followed by
// SDES and, when there is one, XR.
constexpr int64_t MS = 1000000;

// Takes ints so that values such as 0x80 or 200 can stand in the list without a narrowing error
// where char is signed.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

std::string u32(uint32_t v) { return bytes({ int(v >> 24 & 255), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255) }); }

// A sender report of the peer: SSRC, NTP 0x0001000200030004, no block or
// one about `about`.
std::string peer_sr(const std::string& ssrc, const std::string& about = "", uint32_t lsr = 0, uint32_t dlsr = 0)
{
    // The length field is words minus one: 6 for the bare 28 bytes, 12 for the 52 bytes with a
    // block. The middle of this NTP time is 0x00020003, which the tests look for.
    std::string sr = bytes({ about.empty() ? 0x80 : 0x81, 200, 0, about.empty() ? 6 : 12 }) + ssrc + u32(0x00010002) +
                     u32(0x00030004) + u32(1234) + u32(50) + u32(8000);
    // In order: SSRC, loss, highest sequence number, jitter 77, LSR, DLSR.
    if (!about.empty())
        sr += about + u32(0) + u32(0x8100) + u32(77) + u32(lsr) + u32(dlsr);
    return sr;
}

// A PCMU port that meets the conditions for sending reports, so a test has to change just what it
// is about. RTP and RTCP from the peer share one source address.
class Rtcp : public media_fixture {
protected:
    int a = -1;
    receiver rtp;
    receiver rtcp;
    socket_address peer = address("127.0.0.1", 40000);

    void SetUp() override
    {
        media_fixture::SetUp();
        a = make_port("rtcp-a");
        call_port& p = call_port_at(a);
        p.codecs.codec = codec_pcmu;
        send_to(a, rtp);
        p.sockets.rtcp_peer_sdp = address("127.0.0.1", rtcp.port);
        // Both SSRCs must be four bytes long, or build_rtcp_report returns nothing.
        p.rtp_rx.rx_ssrc = from_std("PEER");
        p.rtp_tx.tx_ssrc = from_std("OURS");
        // Off by default, so that an injected datagram does not redirect our reports from the rtcp
        // receiver to the peer's address.
        p.sockets.symmetric_rtp = 0;
        p.sockets.rtp_peer = peer;
    }
    call_port& P() { return call_port_at(a); }
    // Plain RTP from the peer, 20 ms apart on the arrival clock.
    void receive_rtp(uint16_t seq, int64_t arrival)
    {
        rtp_fields f;
        f.seq = seq;
        // 160 samples are 20 ms at 8 kHz, so packets arriving 20 ms apart show next to no jitter.
        f.ts = 160u * seq;
        f.ssrc = 0x50454552; // "PEER"
        on_rtp(a, from_std(rtp_packet(f, std::string(160, '\xff'))), peer, arrival);
    }
};

// The datagrams in a pcap file (our own writer), decoded by tshark as RTCP.
std::string tshark_rtcp(const std::vector<std::string>& datagrams, int port, const std::string& fields)
{
    std::string file = "rtcp_sent.pcap";
    std::string out = to_std(pcap_global_header());
    uint64_t t = 1700000000000000ull;
    for (const std::string& d : datagrams) {
        pcap_packet packet;
        // The source port just has to differ; the decode-as rule below names the destination port.
        packet.source = address("127.0.0.1", port + 1);
        packet.destination = address("127.0.0.1", port);
        packet.payload = from_std(d);
        // Each record gets a later time, which keeps the datagrams in sending order.
        out += to_std(pcap_record(t += 1000, packet));
    }
    std::ofstream(file, std::ios::binary) << out;
    // tshark prints one line per datagram, with tabs between fields and, through occurrence=a,
    // commas between repeated values. A whole compound therefore reads "200,202,207" in its first
    // column.
    return run("tshark -r " + file + " -d udp.port==" + std::to_string(port) + ",rtcp -T fields -E occurrence=a " +
               fields + " 2>/dev/null");
}

} // namespace

TEST(RtcpPacket, LengthAndPadding)
{
    // Columns are body bytes, expected length field and padding. 22 + 2 = 24 bytes are 6 words, so
    // the field is 5; 21 bytes need 3 more for the same 6 words.
    static const struct { int body; int want_length; int pad; } rows[] = {
        { 22, 5, 2 }, { 24, 5, 0 }, { 21, 5, 3 }, { 8, 1, 0 }, { 0, 0, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        // The first byte has the P bit clear, so a set bit comes from the function; the 0x01
        // filler cannot be mistaken for zero padding.
        std::string body = std::string(1, '\x80') + std::string(r.body > 0 ? r.body - 1 : 0, '\x01');
        if (r.body == 0)
            body.clear();
        std::string got = to_std(get_rtcp_packet(from_std(body)));
        if (r.body == 0) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), static_cast<size_t>(r.body + r.pad));
        // The length covers the padding as well.
        EXPECT_EQ(be16(got, 2), r.want_length);
        EXPECT_EQ((got[0] & 0x20) != 0, r.pad > 0) << "P bit";
        if (r.pad > 0) {
            // The last byte counts the padding including itself; the bytes before it are zeros.
            EXPECT_EQ(got.back(), static_cast<char>(r.pad));
            EXPECT_EQ(got.substr(r.body, r.pad - 1), std::string(r.pad - 1, '\0'));
        }
    }
}

// The first report 100 ms after the start, then one each 5 s; tshark reads
// SR, SDES (CNAME, TOOL) and XR with nothing malformed.
TEST_F(Rtcp, ReportsOnTheClockDecodeInTshark)
{
    virtual_clock clock;
    // Asks for three kinds of XR block: loss run lengths, the statistics summary and VoIP metrics.
    parse_rtcp_xr_attribute(P().rtcp.quality, str_from_cstr("pkt-loss-rle stat-summary=loss,dup,jitt voip-metrics"));
    int64_t t0 = virtual_clock::now();
    start_sending(a);
    virtual_clock::advance_ms(99);
    EXPECT_TRUE(rtcp.take().empty()) << "nothing before 100 ms";
    virtual_clock::advance_ms(1);
    std::vector<std::string> sent = rtcp.take();
    ASSERT_EQ(sent.size(), 1u) << "the first report at 100 ms";
    // 30 s of the peer's RTP and the reports on the virtual clock.
    uint16_t seq = 100;
    // Drained at each step, so that reports are collected in order while the peer's RTP keeps
    // arriving.
    for (int ms = 100; ms < 30000; ms += 20) {
        receive_rtp(seq++, virtual_clock::now());
        virtual_clock::advance_ms(20);
        for (std::string& d : rtcp.take())
            sent.push_back(d);
    }
    // The clock stops at 30 s, just short of the report due at 30.1 s.
    EXPECT_EQ(sent.size(), 6u) << "at 0.1, 5.1, 10.1, 15.1, 20.1 and 25.1 s";
    EXPECT_GE(virtual_clock::now() - t0, 30000 * MS);
    // The first call clears rtcp_active, so the second must send nothing.
    send_rtcp_bye(a, str_from_cstr("Call Disconnected"));
    send_rtcp_bye(a, str_from_cstr("Call Disconnected"));
    std::vector<std::string> bye = rtcp.take();
    ASSERT_EQ(bye.size(), 1u) << "one BYE per call";
    sent.push_back(bye[0]);

    // Counts and timing are checked by now; without tshark just the decoding is skipped.
    if (!run_ok("which tshark >/dev/null"))
        GTEST_SKIP() << "no tshark";
    std::string decoded = tshark_rtcp(sent, rtcp.port, "-e rtcp.pt -e rtcp.sdes.type -e rtcp.xr.bt -e _ws.malformed -e _ws.expert.severity");
    SCOPED_TRACE(decoded);
    EXPECT_EQ(decoded.find("alformed"), std::string::npos);
    std::istringstream lines(decoded);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, line.find('\t')), "200,202") << "the first report: SR and SDES (no RTP yet, no XR)";
    EXPECT_NE(line.find("1,6"), std::string::npos) << "CNAME and TOOL";
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, line.find('\t')), "200,202,207");
    // The second report follows five seconds of RTP, so the XR asked for above has something to
    // tell.
    EXPECT_NE(line.find("1,6,7"), std::string::npos) << "XR blocks 1, 6 and 7: " << line;
    std::string last;
    // The BYE was added last, so the final line is its own.
    while (std::getline(lines, line))
        last = line;
    EXPECT_EQ(last.substr(0, 3), "203");
    std::string tool = tshark_rtcp({ sent[1] }, rtcp.port, "-e rtcp.sdes.text");
    EXPECT_NE(tool.find(to_std(user_agent_string())), std::string::npos) << tool;
}

TEST_F(Rtcp, ReceivedSenderReportGivesLsrAndDlsr)
{
    uint64_t now_ms = 1700000000000ull;
    // Built before an SR has come in, to see LSR and DLSR as zero.
    std::string first = to_std(build_rtcp_report(a, now_ms, 0));
    ASSERT_GE(first.size(), 52u);
    EXPECT_EQ(be32(first, 44), 0u) << "LSR before any SR";
    EXPECT_EQ(be32(first, 48), 0u) << "DLSR before any SR";
    // Received 1500 ms before the report's clock; the DLSR must be 1500 * 65536 / 1000 = 98304.
    process_rtcp_sr(a, from_std(peer_sr("PEER")), now_ms - 1500);
    std::string report = to_std(build_rtcp_report(a, now_ms, 0));
    EXPECT_EQ(be32(report, 44), 0x00020003u) << "the middle 32 bits of its NTP time";
    EXPECT_EQ(be32(report, 48), 98304u) << "1.5 s x 65536";
}

TEST_F(Rtcp, CompoundFromThePeerTakesOnlyItsSenderReport)
{
    uint32_t now_ntp = ntp_middle(time_now());
    // Our report reached the peer 1 s ago by its clock; it held it 0.5 s.
    std::string sr = peer_sr("PEER", "OURS", now_ntp - 0x10000 - 0x8000, 0x8000);
    // Length 2 means 12 bytes: header, SSRC, then a one-letter CNAME and the null that ends the
    // list.
    std::string sdes = bytes({ 0x81, 202, 0, 2 }) + "PEER" + bytes({ 1, 1, 'x', 0 });
    std::string bye = bytes({ 0x81, 203, 0, 1 }) + "PEER";
    // The SR comes first and the walk must step over SDES and BYE without harm to what it stored.
    on_rtcp(a, from_std(sr + sdes + bye), peer, 5 * MS);
    EXPECT_EQ(to_std(P().rtcp.last_sr_ntp), u32(0x00020003));
    EXPECT_EQ(P().rtcp.rtcp_rx_word, 77) << "the jitter the peer sees in our stream";
    // One second in 1/65536 s units. The margin of 0x200, about 8 ms, covers the real time between
    // reading the clock here and in on_rtcp.
    EXPECT_NEAR(P().rtcp.quality.round_trip, 0x10000, 0x200);
    EXPECT_EQ(to_std(format_ip_port(P().sockets.rtcp_source)), "127.0.0.1:40000");

    // Each datagram fails another check: a sender that is not rx_ssrc, a length of 41 words where
    // 28 bytes exist, and fewer than the five bytes the walk needs.
    static const struct { const char* name; std::string datagram; } ignored[] = {
        { "another SSRC", peer_sr("ELSE") },
        { "length past the end", bytes({ 0x80, 200, 0, 40 }) + "PEER" + std::string(20, '\1') },
        { "short", bytes({ 0x80, 200, 0 }) },
        { "empty", "" },
    };
    for (const auto& r : ignored) {
        SCOPED_TRACE(r.name);
        // Emptied before each row, so an SR wrongly taken would show.
        P().rtcp.last_sr_ntp = str();
        on_rtcp(a, from_std(r.datagram), peer, 6 * MS);
        EXPECT_TRUE(string_is_empty(P().rtcp.last_sr_ntp));
    }
}

// The first source is latched; with symmetric RTP a rebound NAT (RTP now
// from a new host) moves RTCP along, while a stranger stays ignored.
TEST_F(Rtcp, SourceLatchFollowsTheRtpPeer)
{
    P().sockets.symmetric_rtp = 1;
    P().sockets.rtp_peer = address("127.0.0.1", 40000);
    // The first datagram latches port 40001, which differs from the RTP port, so the latch does
    // not depend on equal ports.
    on_rtcp(a, from_std(peer_sr("PEER")), address("127.0.0.1", 40001), MS);
    ASSERT_FALSE(string_is_empty(P().rtcp.last_sr_ntp));
    static const struct { const char* from; int port; const char* rtp_peer; bool taken; } rows[] = {
        { "127.0.0.2", 40001, "127.0.0.1", false }, // a stranger
        { "127.0.0.1", 40001, "127.0.0.1", true },  // the latched source
        { "127.0.0.3", 50001, "127.0.0.3", true },  // RTP moved there first
        { "127.0.0.1", 40001, "127.0.0.3", false }, // the old host now
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.from) + " " + r.rtp_peer);
        // Stands in for RTP that has already moved; RTCP follows it and does not lead.
        P().sockets.rtp_peer = address(r.rtp_peer, 40000);
        P().rtcp.last_sr_ntp = str();
        on_rtcp(a, from_std(peer_sr("PEER")), address(r.from, r.port), 2 * MS);
        EXPECT_EQ(!string_is_empty(P().rtcp.last_sr_ntp), r.taken);
    }
    EXPECT_EQ(to_std(format_ip_port(P().sockets.rtcp_peer_sdp)), "127.0.0.3:50001") << "our RTCP goes where theirs comes from";
}

TEST_F(Rtcp, PeerExtendedReportBlocks)
{
    parse_rtcp_xr_attribute(P().rtcp.quality, str_from_cstr("stat-summary"));
    // Length 2 gives 12 bytes. The middle of the 64-bit time is 0x22223333, the value the answer
    // has to return.
    std::string rrt = bytes({ 4, 0, 0, 2 }) + u32(0x11112222) + u32(0x33334444);
    std::string voip = bytes({ 7, 0, 0, 8 }) + "OURS" + std::string(28, '\x05');
    // An unknown type with length 0, the smallest block there is; the walk must pass it without
    // stalling.
    std::string other = bytes({ 9, 0, 0, 0 });
    // After the header word come the SSRC (1 word), the time block (3), the metrics (9) and the
    // unknown block (1), which makes the length field 14.
    std::string xr = bytes({ 0x80, 207, 0, 1 + 3 + 9 + 1 }) + "PEER" + rrt + voip + other;
    on_rtcp(a, from_std(xr), peer, 7 * MS);
    EXPECT_EQ(to_std(P().rtcp.rx_voip_metrics), voip);
    EXPECT_EQ(to_std(P().rtcp.quality.lrr), u32(0x22223333));
    // Our next XR answers with a DLRR block for the peer.
    receive_rtp(10, 8 * MS);
    // The time block arrived at 7 ms and the report is built at 1007 ms, so the delay is exactly
    // one second.
    std::string report = to_std(build_rtcp_report(a, 1700000000000ull, 1007 * MS));
    // The SDES starts at byte 52 with its length field at 54. Its size depends on the CNAME and
    // TOOL texts, so the XR's start is worked out from that field.
    size_t xr_at = 52 + (be16(report, 54) + 1) * 4;
    ASSERT_GT(report.size(), xr_at + 8);
    EXPECT_EQ(static_cast<uint8_t>(report[xr_at + 1]), 207);
    EXPECT_EQ(static_cast<uint8_t>(report[xr_at + 8]), 5) << "DLRR first";
    // The block starts 8 bytes into the XR; its own header and the SSRC take 8 more, then come LRR
    // and the delay.
    EXPECT_EQ(be32(report, xr_at + 16), 0x22223333u);
    EXPECT_EQ(be32(report, xr_at + 20), 65536u) << "held 1 s";
}

// 5 % of the peer's packets lost in bursts of five: the report block's
// RFC 3550 fields and the end-of-call NLR lie within a point of it.
TEST_F(Rtcp, LossInBurstsReachesReportAndQualityText)
{
    parse_rtcp_xr_attribute(P().rtcp.quality, str_from_cstr("voip-metrics"));
    int64_t t = 10 * MS;
    // The last 5 of each 100 packets are left out, while t still moves on, as it would for packets
    // lost on the way.
    for (int i = 0; i < 2000; i++, t += 20 * MS)
        if (i % 100 < 95)
            receive_rtp(static_cast<uint16_t>(1000 + i), t);
    std::string report = to_std(build_rtcp_report(a, 1700000000000ull, t));
    ASSERT_GE(report.size(), 52u);
    // 95 lost of 1995 expected is 95 * 256 / 1995 = 12 in 1/256 units, or 4.7 %, within the
    // margin.
    int fraction = static_cast<uint8_t>(report[32]);
    // The top byte of this word is the fraction, so it is masked off.
    uint32_t cumulative = be32(report, 32) & 0xFFFFFF;
    EXPECT_NEAR(fraction * 100.0 / 256, 5.0, 1.0) << fraction;
    EXPECT_EQ(cumulative, 95u) << "the last burst is cut off: 1995 .. 1999 never came";
    EXPECT_LE(be32(report, 40), 10u) << "jitter in timestamp units";
    // Reads tx_voip_metrics, which build_rtcp_report filled above, so the report has to come
    // first.
    std::string text = to_std(vq_metrics_text(P().rtcp.tx_voip_metrics, rx_jitter_ms(P().rtcp.quality)));
    size_t at = text.find("PacketLoss:NLR=");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NEAR(std::stod(text.substr(at + 15)), 5.0, 1.0) << text;
    // The next interval has no new loss.
    for (int i = 0; i < 100; i++, t += 20 * MS)
        receive_rtp(static_cast<uint16_t>(2995 + i), t);
    // The last packet received was 2994 and these start at 2995, so there is no gap. The fraction
    // covers just the time since the previous report and drops to 0.
    report = to_std(build_rtcp_report(a, 1700000005000ull, t));
    EXPECT_EQ(static_cast<uint8_t>(report[32]), 0);
}

TEST_F(Rtcp, NoReportWhileOneWayDuringFaxOrWithExtraStreams)
{
    // Each row breaks one condition of build_rtcp_report. In the last one, indexing
    // extra_media_sockets is enough to create an entry.
    static const struct { const char* name; void (*set)(call_port&); } rows[] = {
        { "no received SSRC", [](call_port& p) { p.rtp_rx.rx_ssrc = str(); } },
        { "T.38", [](call_port& p) { p.t38.t38_peer = address("127.0.0.1", 4000); } },
        { "extra media", [](call_port& p) { p.sockets.extra_media_sockets[1]; } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        r.set(P());
        send_rtcp_sr(a);
        EXPECT_TRUE(rtcp.take().empty());
        // Undoes all three changes, so the next row starts from a port that may report.
        P().rtp_rx.rx_ssrc = from_std("PEER");
        P().t38.t38_peer = socket_address();
        P().sockets.extra_media_sockets.clear();
    }
    // With the conditions restored a report does go out, so the silence above came from them and
    // not from the setup.
    send_rtcp_sr(a);
    EXPECT_EQ(rtcp.take().size(), 1u);
}

TEST_F(Rtcp, PassThroughLegGetsKeepAliveAfterSixSeconds)
{
    virtual_clock clock;
    P().rtp_tx.sending = 1;
    P().rtp_tx.passthrough_synced = 1;
    P().rtp_tx.last_passthrough_time = virtual_clock::now();
    // Armed by hand, because this test does not go through start_sending.
    callback(P().rtcp.rtcp_timer, media_timer_queue, RTCP_REPORT_PERIOD_NS, callback_argument_int(send_rtcp_update, a));
    virtual_clock::advance_ms(5000);
    // At the first timer run 5 s have passed, less than the 6 s needed; the next run sees 10 s.
    EXPECT_TRUE(rtp.take().empty()) << "5 s: nothing";
    virtual_clock::advance_ms(5000);
    std::vector<std::string> got = rtp.take();
    ASSERT_EQ(got.size(), 1u) << "10 s: one comfort-noise packet";
    // The mask drops the marker bit; payload type 13 is comfort noise.
    EXPECT_EQ(got[0][1] & 0x7F, 13);
    // The callback re-armed itself, so the timer is cleared before the virtual clock goes out of
    // scope.
    clear(P().rtcp.rtcp_timer);
}

TEST_F(Rtcp, WrongSrtcpTagIsLoggedAndDropped)
{
    // The 30 bytes split into a 16-byte master key and a 14-byte salt. A non-empty srtp_rx_key is
    // what makes on_rtcp expect SRTCP.
    P().srtp.srtp_rx_key = from_std(std::string(30, 'k'));
    srtp_context_set_key(P().srtp.srtp_rx, str_left(P().srtp.srtp_rx_key, 16), substr(P().srtp.srtp_rx_key, 16, 14), str_fill_byte(0, 4));
    // The peer's side of the same key, so what it protects must pass our check.
    srtp_context theirs;
    srtp_context_set_key(theirs, str_left(P().srtp.srtp_rx_key, 16), substr(P().srtp.srtp_rx_key, 16, 14), from_std("PEER"));
    std::string packet = to_std(srtcp_protect(theirs, from_std(peer_sr("PEER")), 3));
    std::string bad = packet;
    // One flipped bit in the last byte, which belongs to the authentication tag, is enough to fail
    // it.
    bad.back() ^= 1;
    on_rtcp(a, from_std(bad), peer, MS);
    EXPECT_TRUE(string_is_empty(P().rtcp.last_sr_ntp));
    EXPECT_TRUE(was_logged("Port " + std::to_string(a) + ": Discard SRTCP packet from 127.0.0.1:40000 with wrong MAC"));
    // The same packet unharmed, with the same index, must still be accepted: the failed attempt
    // may not have used up the index.
    on_rtcp(a, from_std(packet), peer, MS);
    EXPECT_EQ(to_std(P().rtcp.last_sr_ntp), u32(0x00020003));
}

// RTCP multiplexed on the RTP socket (RFC 5761): a BYE or an XR is not
// taken for RTP with a new SSRC, and an SR there counts as one.
TEST_F(Rtcp, MultiplexedRtcpOnTheRtpSocket)
{
    // Lets the port learn the SSRC from real RTP first, so that a wrongly parsed packet would show
    // as a change.
    receive_rtp(1, MS);
    ASSERT_EQ(to_std(P().rtp_rx.rx_ssrc), "PEER");
    uint32_t packets = P().rtp_rx.rx_packets;
    std::string bye = bytes({ 0x81, 203, 0, 1 }) + "PEER";
    std::string xr = bytes({ 0x80, 207, 0, 2 }) + "PEER" + bytes({ 9, 0, 0, 0 });
    // The third datagram is a BYE lengthened to 20 bytes, more than an RTP header's 12, so it
    // cannot be told from RTP by being too short.
    for (const std::string& d : { bye, xr, bye + std::string(12, '\0') })
        on_rtp(a, from_std(d), peer, 2 * MS);
    EXPECT_EQ(to_std(P().rtp_rx.rx_ssrc), "PEER");
    // None of the three may count as a media packet either.
    EXPECT_EQ(P().rtp_rx.rx_packets, packets);
    // An SR on the RTP socket must have the same effect as one that arrives through on_rtcp.
    on_rtp(a, from_std(peer_sr("PEER")), peer, 3 * MS);
    EXPECT_EQ(to_std(P().rtcp.last_sr_ntp), u32(0x00020003));
}

// Receipt times go out one sequence range per block (RFC 3611 4.3): a loss
// splits them into two blocks, which tshark reads without complaint, as it
// does the duplicate run lengths.
TEST_F(Rtcp, ReceiptTimesAndDuplicatesDecodeInTshark)
{
    parse_rtcp_xr_attribute(P().rtcp.quality, str_from_cstr("pkt-rcpt-times=400 pkt-dup-rle=300"));
    // Packet 8 is missing, which cuts the run of receipt times in two.
    for (int s = 1; s <= 20; s++)
        if (s != 8)
            receive_rtp(static_cast<uint16_t>(s), s * 20 * MS);
    receive_rtp(12, 500 * MS); // a repeat
    std::string report = to_std(build_rtcp_report(a, 1700000000000ull, 600 * MS));
    if (!run_ok("which tshark >/dev/null"))
        GTEST_SKIP() << "no tshark";
    std::string decoded =
        tshark_rtcp({ report }, rtcp.port, "-e rtcp.xr.bt -e rtcp.xr.beginseq -e rtcp.xr.endseq -e _ws.malformed -e _ws.expert.severity");
    // Block 2 holds the duplicate run lengths, and the two blocks of type 3 the receipt times on
    // either side of the loss.
    EXPECT_EQ(decoded.substr(0, decoded.find('\t')), "2,3,3") << decoded;
    // Columns are begin and end numbers per block, the end one past the last packet: 1 to 21 for
    // duplicates, then 1 to 8 and 9 to 21.
    EXPECT_NE(decoded.find("\t1,1,9\t21,8,21\t"), std::string::npos)
        << "duplicates over 1..20, receipt times 1..7 and 9..20 (ends exclusive): " << decoded;
    EXPECT_EQ(decoded.find("alformed"), std::string::npos) << decoded;
}
