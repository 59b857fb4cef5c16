// Packet capture: records, file names, the capture table and the pending
// SIP list; the files are read back by capinfos and tshark.
#include "media/record/pcap.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "core/shell_test_util.h"
#include "media/audio/audio_worker.h"
#include "media/rtp/rtp_test_util.h"
#include "media/srv/srv_test_util.h"

using namespace rtp_test;

namespace {

// Checks the pcap bytes at fixed offsets, then drives ports through starting, joining, flooding
// and closing captures. Most tests never touch the disk through the worker: they join the appends
// still waiting in audio_request_queue and look at the bytes, the create flag and the final flag.
// The leg-sharing test also writes such bytes out itself for capinfos and tshark, and the last
// test runs the worker's jobs by hand to see the real file and its report. Capture times are in
// nanoseconds, so MS is one millisecond.
constexpr int64_t MS = 1000000;

// The casts to uint8_t keep bytes from 0x80 up from being sign-extended into the higher bits. Four
// bytes have to exist from the offset on, so tests check the size first.
uint32_t le32(const std::string& s, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

pcap_packet packet_of(const char* from, int from_port, const char* to, int to_port, const std::string& payload)
{
    pcap_packet p;
    p.source = address(from, from_port);
    p.destination = address(to, to_port);
    p.payload = from_std(payload);
    return p;
}

// Each packet carries 160 bytes and moves the timestamp by 160 per sequence number; with the
// 12-byte RTP header it is 172 bytes long.
std::string rtp_payload(uint16_t seq)
{
    rtp_fields f;
    f.seq = seq;
    f.ts = 160u * seq;
    return rtp_packet(f, std::string(160, static_cast<char>(seq)));
}

const std::string invite = "INVITE sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1\r\n"
                           "From: <sip:200@127.0.0.1>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: cap-1\r\n"
                           "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";

// The request queue is global, so it is emptied before and after each test; appends left by
// another test would otherwise be counted under the same file name.
class Capture : public media_fixture {
protected:
    void SetUp() override
    {
        media_fixture::SetUp();
        audio_request_queue.clear();
    }
    void TearDown() override
    {
        audio_request_queue.clear();
        media_fixture::TearDown();
    }
    // Every append queued for the file, joined, and the number of appends.
    std::string file_bytes(const std::string& name, int* appends = nullptr, bool* final = nullptr)
    {
        std::string out;
        int n = 0;
        for (const audio_file_request& r : audio_request_queue) {
            if (to_std(r.name) != name)
                continue;
            out += to_std(r.data);
            n++;
            // Overwritten by each append, so the caller gets the flag of the last one; with no
            // append it keeps the caller's value.
            if (final)
                *final = r.flag != 0;
            EXPECT_EQ(r.format_code, 0u);
            // n is already counted up here, so it is 1 for the first append of this file, whatever
            // other files have in the queue.
            EXPECT_EQ(r.create != 0, n == 1) << "only the first append creates";
        }
        if (appends)
            *appends = n;
        return out;
    }
};

} // namespace

TEST(PcapFormat, FileNamesAndHeader)
{
    static const struct { int number; const char* want; } rows[] = {
        { 31, "calls/x-001f.pcap" }, { 70000, "calls/x-11170.pcap" }, { 1, "calls/x-0001.pcap" },
    };
    for (const auto& r : rows)
        EXPECT_EQ(to_std(pcap_file_name(str_from_cstr("calls/x"), r.number)), r.want);
    std::string h = to_std(pcap_global_header());
    ASSERT_EQ(h.size(), 24u);
    // The magic number is written low byte first, which tells a reader the byte order of all other
    // header fields.
    EXPECT_EQ(h.substr(0, 4), "\xd4\xc3\xb2\xa1");
    EXPECT_EQ(le32(h, 16), 65535u);
    EXPECT_EQ(le32(h, 20), 1u);
}

TEST(PcapFormat, RecordLengthsByFamily)
{
    std::string payload(160, 'p');
    // The frame is 14 Ethernet + 20 or 40 IP + 8 UDP + 160 payload, which gives 202 or 222; the
    // record adds its own 16 bytes in front.
    static const struct { const char* from; const char* to; size_t record; uint32_t captured; } rows[] = {
        { "127.0.0.1", "127.0.0.2", 16 + 202, 202 },
        { "::1", "::2", 16 + 222, 222 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.from);
        std::string rec = to_std(pcap_record(1700000000123456ull, packet_of(r.from, 4000, r.to, 5000, payload)));
        ASSERT_EQ(rec.size(), r.record);
        EXPECT_EQ(le32(rec, 0), 1700000000u);
        EXPECT_EQ(le32(rec, 4), 123456u);
        EXPECT_EQ(le32(rec, 8), r.captured);
        EXPECT_EQ(le32(rec, 12), r.captured);
        bool v6 = r.record == 16 + 222;
        // Offsets count from the record's start: the Ethernet header begins at 16, its type field
        // 12 further on, and the IP header at 30.
        EXPECT_EQ(be16(rec, 28), v6 ? 0x86DD : 0x0800);
        if (v6) {
            EXPECT_EQ(be16(rec, 34), 168) << "IPv6 payload length";
            EXPECT_EQ(static_cast<uint8_t>(rec[37]), 1) << "hop limit";
            // Zero would mean that there is no checksum, which UDP over IPv6 does not allow by
            // default.
            EXPECT_NE(be16(rec, 30 + 40 + 6), 0) << "UDP checksum";
        } else {
            EXPECT_EQ(be16(rec, 32), 188) << "IPv4 total length";
            EXPECT_EQ(be16(rec, 30 + 20 + 4), 168) << "UDP length";
        }
    }
    // A frame over the snapshot length keeps its real length and is cut.
    std::string big = to_std(pcap_record(0, packet_of("127.0.0.1", 1, "127.0.0.1", 2, std::string(70000, 'b'))));
    EXPECT_EQ(le32(big, 8), 65535u);
    // The full frame of 42 header bytes and 70000 payload bytes.
    EXPECT_EQ(le32(big, 12), 70042u);
    EXPECT_EQ(big.size(), 16u + 65535u);
}

TEST_F(Capture, SameTimeIsOneMicrosecondApartInOrder)
{
    pcap_writer w;
    pcap_writer_open(w, str_from_cstr("w.pcap"));
    for (const char* text : { "first", "second", "third" })
        pcap_writer_add(w, str_from_cstr(text), address("127.0.0.1", 1), address("127.0.0.1", 2), 77 * MS);
    // An empty source address makes the writer skip this packet, so three remain and no
    // microsecond is used up.
    pcap_writer_add(w, str_from_cstr("no source"), socket_address(), address("127.0.0.1", 2), 77 * MS);
    ASSERT_EQ(w.packets.size(), 3u);
    uint64_t first = w.packets.begin()->first;
    std::vector<std::string> order;
    for (const auto& [t, p] : w.packets) {
        // The number of texts seen so far is the expected distance, so the stamps have to be 0, 1
        // and 2 microseconds after the first.
        EXPECT_EQ(t - first, order.size());
        order.push_back(to_std(p.payload));
    }
    EXPECT_EQ(order, (std::vector<std::string>{ "first", "second", "third" }));
    pcap_writer_reset(w);
    bool final = false;
    EXPECT_FALSE(file_bytes("w.pcap", nullptr, &final).empty());
    EXPECT_TRUE(final);
}

TEST_F(Capture, NoFileNameKeepsPacketsAndLogs)
{
    pcap_writer w;
    w.file_name = str();
    pcap_writer_add(w, str_from_cstr("x"), address("127.0.0.1", 1), address("127.0.0.1", 2), MS);
    pcap_flush(w, false);
    EXPECT_TRUE(was_logged("No filename for flushing"));
    // The refused flush must not lose the packet that is waiting.
    EXPECT_EQ(w.packets.size(), 1u);
    EXPECT_TRUE(audio_request_queue.empty());
}

// Two legs share capture 31; the INVITE that came before the command is
// first in the file; the file is finished by the last leg.
TEST_F(Capture, LegsShareOneFileAndPendingSipComesFirst)
{
    int a = make_port("cap-a");
    int b = make_port("cap-b");
    socket_address phone = address("127.0.0.1", 5070), us = address("127.0.0.1", 5060);
    // Waits on the port, as no capture runs yet, and keeps this time; that is why it ends up ahead
    // of the RTP.
    pcap_add_sip(a, from_std(invite), phone, us);
    pcap_add_rtp(a, from_std(rtp_payload(1)), phone, us, clock_now_ns()); // no capture yet: dropped
    start_pcap(a, 31, str_from_cstr("cap"));
    // The number is compared before the prefix is looked at, so no second file is opened.
    start_pcap(a, 31, str_from_cstr("other")); // the same number: nothing
    EXPECT_TRUE(was_logged("Port " + std::to_string(a) + ": Start PCAP for 31"));
    start_pcap(b, 31, str_from_cstr("ignored"));
    EXPECT_TRUE(was_logged("Port " + std::to_string(b) + ": Join PCAP for 31"));
    EXPECT_EQ(pcap_open_count(), 1);
    // Sends 198 packets. Each counts as 172 + 50 = 222 bytes, so a flush comes about every 74
    // packets, well before the capture is closed.
    for (uint16_t s = 2; s < 200; s++)
        pcap_add_rtp(a, from_std(rtp_payload(s)), address("127.0.0.1", 40000), address("127.0.0.1", 10000),
                     clock_now_ns());
    // The IP version is chosen per packet, so an IPv6 frame can stand in the same file as the IPv4
    // ones.
    pcap_add_sent_rtp(b, address("::1", 10002), address("::1", 40002), from_std(rtp_payload(7)));
    pcap_close(a);
    EXPECT_EQ(pcap_open_count(), 1) << "b still writes";
    int appends = 0;
    std::string before = file_bytes("cap-001f.pcap", &appends);
    EXPECT_GE(appends, 1) << "16 KB flushes on the way";
    pcap_close(b);
    EXPECT_EQ(pcap_open_count(), 0);
    bool final = false;
    std::string file = file_bytes("cap-001f.pcap", &appends, &final);
    EXPECT_TRUE(final);
    EXPECT_TRUE(file_bytes("ignored-001f.pcap").empty());
    // The first record is the INVITE.
    ASSERT_GT(file.size(), 24u + 58u);
    // Skips the 24-byte file header, then 16 bytes of record header and 42 of Ethernet, IPv4 and
    // UDP.
    EXPECT_EQ(file.substr(24 + 58, 6), "INVITE");

    // The checks above need no tools and have run by now; only the reading back is skipped.
    if (!run_ok("which capinfos >/dev/null && which tshark >/dev/null"))
        GTEST_SKIP() << "no capinfos or tshark";
    std::ofstream("cap-001f.pcap", std::ios::binary) << file;
    std::string info = run("capinfos cap-001f.pcap 2>/dev/null");
    EXPECT_NE(info.find("Ethernet"), std::string::npos) << info;
    EXPECT_NE(info.find("65535"), std::string::npos) << info;
    // The filter shows only frames with a bad checksum or a malformed layer, so empty output is
    // the good result.
    std::string bad = run("tshark -r cap-001f.pcap -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE "
                          "-Y 'ip.checksum.status == \"Bad\" || udp.checksum.status == \"Bad\" || _ws.malformed' "
                          "2>/dev/null");
    EXPECT_EQ(bad, "");
    // Neither port is a standard RTP one, so tshark is told how to decode them. sed keeps the last
    // protocol of each frame; 198 packets of the first leg and one of the second make 199.
    std::string counts = run("tshark -r cap-001f.pcap -d udp.port==10000,rtp -d udp.port==40002,rtp -T fields "
                             "-e frame.protocols 2>/dev/null | sed 's/.*://' | sort | uniq -c");
    EXPECT_NE(counts.find("199 rtp"), std::string::npos) << counts;
    EXPECT_NE(counts.find("1 sip"), std::string::npos) << counts;
    std::string v6 = run("tshark -r cap-001f.pcap -Y ipv6 -d udp.port==40002,rtp -T fields -e udp.checksum.status "
                         "-o udp.check_checksum:TRUE 2>/dev/null");
    EXPECT_EQ(v6, "1\n") << "one IPv6 frame with a good checksum";
}

TEST_F(Capture, StartWithZeroClosesAndFinishesTheFile)
{
    int a = make_port("cap-zero");
    start_pcap(a, 5, str_from_cstr("z"));
    pcap_add_sent_rtp(a, address("127.0.0.1", 1), address("127.0.0.1", 2), from_std(rtp_payload(1)));
    // Zero makes the port leave its capture, and as the only member it finishes the file.
    start_pcap(a, 0, str_from_cstr("z"));
    EXPECT_EQ(call_port_at(a).rec.pcap_id, 0);
    EXPECT_EQ(pcap_open_count(), 0);
    bool final = false;
    EXPECT_FALSE(file_bytes("z-0005.pcap", nullptr, &final).empty());
    EXPECT_TRUE(final);
    // A capture that never got a packet writes no file.
    start_pcap(a, 6, str_from_cstr("z"));
    pcap_close(a);
    // The create flag was still set and nothing was buffered, so the close had nothing to queue.
    EXPECT_TRUE(file_bytes("z-0006.pcap").empty());
}

// A flush that took every packet just before the close: the close still
// sends the final append, empty, so the file is reported as written.
TEST_F(Capture, CloseRightAfterAFlushStillFinishesTheFile)
{
    int a = make_port("cap-flushed");
    start_pcap(a, 7, str_from_cstr("f"));
    // The payload alone reaches the limit, so adding this one packet flushes at once and leaves
    // the buffer empty.
    std::string payload(PCAP_FLUSH_BYTES, 'r');
    pcap_add_sent_rtp(a, address("127.0.0.1", 1), address("127.0.0.1", 2), from_std(payload));
    int appends = 0;
    // Starts as true, so the check for false shows that the flag was really read from an append.
    bool final = true;
    ASSERT_FALSE(file_bytes("f-0007.pcap", &appends, &final).empty());
    ASSERT_EQ(appends, 1);
    EXPECT_FALSE(final);
    pcap_close(a);
    std::string bytes = file_bytes("f-0007.pcap", &appends, &final);
    EXPECT_EQ(appends, 2);
    EXPECT_TRUE(final);
    // File header, record header, 42 bytes of frame headers and the payload.
    EXPECT_EQ(bytes.size(), 24u + 16u + 42u + payload.size()) << "nothing added by the final append";
}

// A peer's INFO flood before any capture: the list stays at its caps and
// keeps the newest messages.
TEST_F(Capture, PendingListStaysAtItsCap)
{
    int a = make_port("cap-flood");
    socket_address phone = address("127.0.0.1", 5070), us = address("127.0.0.1", 5060);
    for (int i = 0; i < 1000; i++)
        pcap_add_sip(a, from_std("INFO " + std::to_string(i)), phone, us);
    ASSERT_EQ(call_port_at(a).rec.pcap_pending.size(), static_cast<size_t>(PCAP_PENDING_MAX_MESSAGES));
    EXPECT_EQ(to_std(call_port_at(a).rec.pcap_pending.back().message), "INFO 999");
    // Of the messages 0 to 999 the newest 200 stay, which are 800 to 999.
    EXPECT_EQ(to_std(call_port_at(a).rec.pcap_pending.front().message), "INFO 800");
    std::string big(10000, 'x');
    // Now the byte limit decides: the short messages go first, then 26 of these fit, at 260000 of
    // 262144 bytes.
    for (int i = 0; i < 100; i++)
        pcap_add_sip(a, from_std(big), phone, us);
    int64_t bytes = 0;
    for (const pcap_sip_entry& e : call_port_at(a).rec.pcap_pending)
        bytes += string_length(e.message);
    EXPECT_LE(bytes, PCAP_PENDING_MAX_BYTES);
    // The lower bound catches dropping more than needed: with messages of 10000 bytes, less than
    // one of them may be left unused.
    EXPECT_GE(bytes, PCAP_PENDING_MAX_BYTES - 10000);
    // No capture was ever started, yet the close still has to empty the list.
    pcap_close(a);
    EXPECT_TRUE(call_port_at(a).rec.pcap_pending.empty());
}

// The worker writes the file (0640, its folders made) and the final
// append reports it with WIRE_RECORDING_FILE; a name that climbs out of the
// working folder is refused by the worker's path check.
TEST_F(Capture, WorkerWritesTheFileAndReportsIt)
{
    // Takes away messages posted earlier, so the search at the end sees only this test's.
    srv_test::take_posted();
    int a = make_port("cap-disk");
    // Clears what an interrupted earlier run may have left, which would spoil the size check.
    run("rm -rf capdisk");
    start_pcap(a, 0x2a, str_from_cstr("capdisk/day/call"));
    pcap_add_sent_rtp(a, address("127.0.0.1", 1), address("127.0.0.1", 2), from_std(rtp_payload(1)));
    // Switching the number closes the first capture, as this port is its only member, and so
    // queues its final append.
    start_pcap(a, 0x2b, str_from_cstr("../escape"));
    pcap_add_sent_rtp(a, address("127.0.0.1", 1), address("127.0.0.1", 2), from_std(rtp_payload(2)));
    pcap_close(a);
    // The bound makes a queue that never drains end in failed checks and not in an endless loop.
    for (int i = 0; i < 1000 && !audio_request_queue.empty(); i++) {
        fd_audio_prepare();
        run_file_job();
    }
    std::string file = read_whole("capdisk/day/call-002a.pcap");
    // One record in the file: 12 bytes of RTP header and 160 of audio make the 172.
    ASSERT_EQ(file.size(), 24u + 16u + 42u + 172u);
    EXPECT_EQ(run("stat -c %a capdisk/day/call-002a.pcap"), "640\n");
    // access returns 0 for a file that exists, so any other result means that nothing was written
    // outside the working folder.
    EXPECT_NE(access("../escape-002b.pcap", F_OK), 0);
    std::vector<std::string> posted = srv_test::take_posted();
    bool reported = false;
    // Other messages may be posted as well, so it is enough that one of them contains the path.
    for (const std::string& m : posted)
        reported = reported || m.find("capdisk/day/call-002a.pcap") != std::string::npos;
    EXPECT_TRUE(reported) << "message 30 names the file";
    run("rm -rf capdisk");
}
