// The media engine on real sockets against python3 RTP peers, with tshark
// and sox as the judges of what came out.
#include "tests/media/media_harness.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

#include "runtime/socket_test_util.h"

namespace {

// Sends and receives real RTP over loopback UDP and checks what the media engine did with it. A
// test starts peers as child processes, drives the ports with harness lines, and waits for the
// peers to exit. It then reads their packet logs, or the ports' own state under the harness lock.
// Where timing matters, a sender is started early and held by a go file until the ports are set
// up. Logs are read only after finish has returned, when the peer has ended.
std::string source_dir()
{
    const char* s = getenv("TELSRVD_SOURCE");
    return s != nullptr ? s : ".";
}

std::string peer() { return "python3 " + source_dir() + "/tests/media/rtp_peer.py "; }

bool have(const char* tool) { return system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0; }

// A peer in the background; waits for its "ready" line when it prints one.
struct background {
    // Null when popen failed or finish has already run.
    FILE* pipe = nullptr;
    explicit background(const std::string& command, bool wait_ready)
    {
        pipe = popen(command.c_str(), "r");
        if (wait_ready && pipe != nullptr) {
            char line[64];
            if (fgets(line, sizeof line, pipe) == nullptr)
                ADD_FAILURE() << "peer did not start: " << command;
        }
    }
    // Reads the peer's output to its end before pclose, so that the peer cannot block on a full
    // pipe while this side waits for its exit. Clearing the pipe makes a second call, such as the
    // one from the destructor, return -1 without touching it.
    int finish()
    {
        if (pipe == nullptr)
            return -1;
        char buf[256];
        while (fgets(buf, sizeof buf, pipe) != nullptr)
            ;
        int rc = pclose(pipe);
        pipe = nullptr;
        return rc;
    }
    ~background() { finish(); }
};

std::string run_command(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    pclose(p);
    return out;
}

// One row of a peer's log, in the column order read_log expects; the payload is hex in the file
// and raw bytes here.
struct logged_packet {
    double arrival;
    unsigned seq, ts, pt, marker;
    unsigned long ssrc;
    std::string payload; // bytes
};

// Stops at the first row that does not parse and returns the rows before it. A missing file gives
// an empty list, so callers check the size before they index into it.
std::vector<logged_packet> read_log(const std::string& path)
{
    std::vector<logged_packet> out;
    std::ifstream in(path);
    std::string hex;
    logged_packet p;
    while (in >> p.arrival >> p.seq >> p.ts >> p.pt >> p.marker >> p.ssrc >> hex) {
        p.payload = from_hex(hex);
        out.push_back(p);
    }
    return out;
}

// An empty string gives false, so a packet without payload does not pass as silence.
bool all_bytes(const std::string& s, char c) { return !s.empty() && s.find_first_not_of(c) == std::string::npos; }

class MediaHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("python3"))
            GTEST_SKIP() << "needs python3";
    }
    std::string file(const std::string& name) { return "media_" + name; }
};

} // namespace

TEST_F(MediaHarness, PromptReachesAReceiverAtFiftyPacketsASecond)
{
    if (!have("tshark"))
        GTEST_SKIP() << "needs tshark";
    int r = free_loopback_port(SOCK_DGRAM);
    // Without this, a capture from an earlier run could be judged in place of a new one that was
    // never written.
    std::remove(file("prompt.pcap").c_str());
    background receiver(peer() + "recv " + std::to_string(r) + " --seconds 20 --idle 0.5 --pcap " + file("prompt.pcap") +
                            " --log " + file("prompt.log"),
                        true);
    media_harness::harness h;
    std::vector<std::string> out = h.run({
        "port A",
        "sdp A 127.0.0.1:" + std::to_string(r),
        "map A 0 PCMU",
        "codec A PCMU",
        "ptime A 20",
        "play A dtmf:5:3000",
        "start A",
        "wait 3000",
        "stop A",
        "show A",
    });
    receiver.finish();
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(std::regex_search(out[0], std::regex("^port A = \\d+ rtp \\d+$"))) << out[0];

    std::string streams = run_command("tshark -r " + file("prompt.pcap") + " -d udp.port==" + std::to_string(r) +
                                      ",rtp -q -z rtp,streams 2>/dev/null");
    // One stream line: addresses, SSRC, payload, packets, lost, max delta.
    std::smatch m;
    // Groups are 1 SSRC, 2 packets, 3 lost, 4 lost percent, 5 max delta. The destination port is
    // fixed to the receiver's, so other streams do not match.
    std::regex line("127\\.0\\.0\\.1\\s+\\d+\\s+127\\.0\\.0\\.1\\s+" + std::to_string(r) +
                    "\\s+(0x[0-9a-fA-F]+)\\s+\\S+\\s+(\\d+)\\s+(-?\\d+)\\s+\\(([-0-9.]+)%\\)\\s+([0-9.]+)");
    int streams_found = 0;
    std::string::const_iterator from = streams.cbegin();
    int packets = 0;
    double max_delta = 0;
    // Starts at a value that cannot pass the check for zero lost packets.
    int lost = -1;
    while (std::regex_search(from, streams.cend(), m, line)) {
        streams_found++;
        packets = std::stoi(m[2]);
        lost = std::stoi(m[3]);
        max_delta = std::stod(m[5]);
        from = m.suffix().first;
    }
    ASSERT_EQ(streams_found, 1) << streams;
    EXPECT_EQ(lost, 0) << streams;
    // Rate and spacing depend on how loaded the machine is: reported, not
    // asserted (a stall of the media thread drops ticks by design).
    EXPECT_GT(packets, 100) << streams;
    RecordProperty("packets", packets);
    RecordProperty("max_delta_ms", std::to_string(max_delta));
    printf("tshark: %d packets in about 3 s, %d lost, max delta %.3f ms\n", packets, lost, max_delta);

    std::vector<logged_packet> got = read_log(file("prompt.log"));
    // At 20 ms a packet, the 3 s wait gives about 150; the lower bound leaves room for a loaded
    // machine.
    ASSERT_GT(got.size(), 100u);
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].marker, i == 0 ? 1u : 0u) << i;
        if (i == 0)
            continue;
        // The mask keeps the step right across the 16-bit wrap: from 65535 to 0 the difference is
        // 1.
        EXPECT_EQ((got[i].seq - got[i - 1].seq) & 0xFFFF, 1u) << i;
        // 20 ms at 8000 samples a second is 160 timestamp units, even where ticks were late.
        EXPECT_EQ(got[i].ts - got[i - 1].ts, 160u) << i;
    }
    // The prompt itself: a tone, not silence, after the first second.
    EXPECT_FALSE(all_bytes(got[got.size() / 2].payload, '\xff'));
}

TEST_F(MediaHarness, JoinedPortsRelayDirectlyOrTranscode)
{
    static const struct {
        const char* codec_b;
        bool transcoded;
    } rows[] = {{"PCMU", false}, {"PCMA", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.codec_b);
        // The PCMU row comes first and needs no sox, so it has already run in full when this skips
        // the rest.
        if (row.transcoded && !have("sox"))
            GTEST_SKIP() << "needs sox";
        int r = free_loopback_port(SOCK_DGRAM);
        int s = free_loopback_port(SOCK_DGRAM);
        std::string recv_log = file(std::string("relay_") + row.codec_b + ".log");
        std::string send_log = file(std::string("relay_") + row.codec_b + "_sent.log");
        background receiver(peer() + "recv " + std::to_string(r) + " --seconds 20 --idle 0.5 --log " + recv_log, true);
        media_harness::harness h;
        // The ports are made before the sender because its command line needs the number of A's
        // socket.
        h.run({"port A", "port B"});
        int a_rtp = h.read("A", [](call_port& p) { return udp_local_port(p.sockets.rtp_socket_v4); });
        std::string go = file("relay_go");
        std::remove(go.c_str());
        // Tags are used only where the bytes should pass unchanged. Transcoding rewrites them, so
        // that row sends an untagged signal and is judged by its signal-to-noise ratio.
        background sender(peer() + "send 127.0.0.1:" + std::to_string(a_rtp) + " --source-port " + std::to_string(s) +
                              " --seconds 3 --log " + send_log + (row.transcoded ? "" : " --tag") + " --go " + go,
                          true);
        h.run({
            "sdp A 127.0.0.1:" + std::to_string(s),
            "sdp B 127.0.0.1:" + std::to_string(r),
            "map A 0 PCMU",
            "map B 0 PCMU",
            "map B 8 PCMA",
            "codec A PCMU",
            std::string("codec B ") + row.codec_b,
            "join A B",
            "start B",
        });
        // The temporary stream closes at the end of the statement, so the go file is complete
        // before the wait for the sender begins.
        std::ofstream(go) << "go";
        sender.finish();
        h.run({"wait 200", "stop B"});
        receiver.finish();

        std::vector<logged_packet> sent = read_log(send_log);
        std::vector<logged_packet> got = read_log(recv_log);
        ASSERT_GT(got.size(), 120u);
        for (size_t i = 1; i < got.size(); i++)
            EXPECT_EQ((got[i].seq - got[i - 1].seq) & 0xFFFF, 1u) << i;
        if (!row.transcoded) {
            // Every 10 ms frame out of B is one that went into A, bytes
            // unchanged, in the order sent.
            std::string into;
            for (const logged_packet& p : sent)
                into += p.payload;
            // Each search starts after the previous match, which is what proves the order. A frame
            // found at 240 moves this to 320, so a repeated or earlier frame is no longer found
            // unless its bytes occur again later.
            size_t at = 0;
            int frames = 0;
            for (const logged_packet& p : got)
                for (size_t half = 0; half < p.payload.size(); half += 80) {
                    std::string f = p.payload.substr(half, 80);
                    // 0xFF is mu-law silence, which B can send of its own accord while A has
                    // nothing to relay; such frames are not looked up.
                    if (all_bytes(f, '\xff'))
                        continue;
                    size_t found = into.find(f, at);
                    ASSERT_NE(found, std::string::npos) << "frame " << frames;
                    // A match off an 80-byte boundary would be a chance hit across two frames.
                    EXPECT_EQ(found % 80, 0u);
                    at = found + 80;
                    frames++;
                }
            // 3 s hold 300 frames of 10 ms, so fewer than 20 may be missing.
            EXPECT_GT(frames, 280);
            continue;
        }
        // 0xD5 is A-law silence. Packets made of nothing else are dropped, so silence before and
        // after the relayed signal does not count; a gap within a mixed packet still does.
        std::string alaw;
        for (const logged_packet& p : got)
            if (!all_bytes(p.payload, '\xd5'))
                alaw += p.payload;
        std::ofstream(file("relay.al"), std::ios::binary) << alaw;
        // The file is raw samples without a header, so sox must be told encoding, rate and
        // channels.
        ASSERT_EQ(system(("sox -t al -r 8000 -c 1 " + file("relay.al") + " -e signed -b 16 " + file("relay.wav")).c_str()), 0);
        std::string snr = run_command(peer() + "snr " + file("relay.wav") + " 1000");
        double snr_db = 0, silence_ms = 1e9;
        ASSERT_EQ(sscanf(snr.c_str(), "%lf %lf", &snr_db, &silence_ms), 2) << snr;
        EXPECT_GE(snr_db, 28.0);
        EXPECT_LE(silence_ms, 20.0);
        printf("PCMU to PCMA: SNR %.1f dB, longest silence %.1f ms\n", snr_db, silence_ms);
    }
}

TEST_F(MediaHarness, ListenerHearsAReorderedStreamInOrder)
{
    int r = free_loopback_port(SOCK_DGRAM);
    int s = free_loopback_port(SOCK_DGRAM);
    background receiver(peer() + "recv " + std::to_string(r) + " --seconds 20 --idle 0.5 --log " + file("listen.log"), true);
    media_harness::harness h;
    // L is a port of its own with its own receiver; "listen L A" below connects it to A's audio,
    // and only L's output is examined.
    h.run({"port A", "port L"});
    int a_rtp = h.read("A", [](call_port& p) { return udp_local_port(p.sockets.rtp_socket_v4); });
    std::string go = file("listen_go");
    std::remove(go.c_str());
    background sender(peer() + "send 127.0.0.1:" + std::to_string(a_rtp) + " --source-port " + std::to_string(s) +
                          " --seconds 3.6 --pattern reorder --tag --go " + go + " --log " + file("listen_send.log"),
                      true);
    h.run({
        "sdp A 127.0.0.1:" + std::to_string(s),
        "sdp L 127.0.0.1:" + std::to_string(r),
        "map A 0 PCMU",
        "map L 0 PCMU",
        "codec A PCMU",
        "codec L PCMU",
        "listen L A",
        "start A",
        "start L",
    });
    std::ofstream(go) << "go";
    sender.finish();
    h.run({"wait 300"});
    receiver.finish();

    // The index of each 10 ms frame out of L, silence skipped.
    std::vector<int> halves;
    for (const logged_packet& p : read_log(file("listen.log")))
        for (size_t half = 0; half + 80 <= p.payload.size(); half += 80) {
            std::string f = p.payload.substr(half, 80);
            if (all_bytes(f, '\xff'))
                continue;
            // The tag is two base-96 digits of the packet number and then the half, each offset by
            // 0x10. Bytes 0x11 0x14 0x11 give packet 96 + 4 = 100, second half, so index 201.
            int n = (static_cast<uint8_t>(f[0]) - 0x10) * 96 + (static_cast<uint8_t>(f[1]) - 0x10);
            halves.push_back(2 * n + (static_cast<uint8_t>(f[2]) - 0x10));
        }
    ASSERT_GT(halves.size(), 200u);
    // A sender that the machine starved sends late and then in a burst: the
    // buffer then plays out and starts again, which is not the reordering
    // under test. Packets around one sent over 20 ms behind its slot are
    // left out of the order check.
    std::vector<logged_packet> sent = read_log(file("listen_send.log"));
    ASSERT_FALSE(sent.empty());
    std::set<int> disturbed;
    for (size_t k = 0; k < sent.size(); k++) {
        // Packet k is due 20 ms times k after the first. With k = 50 the slot is at 1.00 s, so one
        // sent at 1.03 s is 30 ms behind and marks log rows 45 to 75.
        if (sent[k].arrival - (sent[0].arrival + 0.02 * double(k)) <= 0.02)
            continue;
        // The indices are unsigned, so k - 5 would wrap to a huge number for the first five rows.
        for (size_t j = k < 5 ? 0 : k - 5; j < sent.size() && j <= k + 25; j++) {
            const std::string& pay = sent[j].payload;
            // The set holds packet numbers taken from the tags, not log rows, because the sender
            // reorders and the two differ.
            disturbed.insert((static_cast<uint8_t>(pay[0]) - 0x10) * 96 + (static_cast<uint8_t>(pay[1]) - 0x10));
        }
    }
    // The first packets of a stream may come out before the buffer filled;
    // from then on every half follows the one before.
    int out_of_order = 0, checked = 0;
    for (size_t i = 12; i < halves.size(); i++) {
        // Halving an index gives its packet number. Both neighbours must be undisturbed, since the
        // check compares the pair.
        if (disturbed.count(halves[i] / 2) || disturbed.count(halves[i - 1] / 2))
            continue;
        checked++;
        out_of_order += halves[i] != halves[i - 1] + 1;
    }
    printf("%zu packets sent late or in the burst after; %d halves checked\n", disturbed.size(), checked);
    EXPECT_EQ(out_of_order, 0);
    // Guards against a pass in which nearly all pairs were left out as disturbed.
    EXPECT_GT(checked, 100);
    EXPECT_GE(h.read("A", [](call_port& p) { return p.rtp_rx.rx_packets; }), 190u);
}

TEST_F(MediaHarness, SecondSenderLatchesOnlyAfterAnSdpExchange)
{
    int s = free_loopback_port(SOCK_DGRAM);
    media_harness::harness h;
    // The SDP line opens the latch window and names the port the first sender really uses.
    h.run({"port A", "sdp A 127.0.0.1:" + std::to_string(s), "map A 0 PCMU", "codec A PCMU", "start A"});
    int a_rtp = h.read("A", [](call_port& p) { return udp_local_port(p.sockets.rtp_socket_v4); });
    std::string to = "127.0.0.1:" + std::to_string(a_rtp);
    background first(peer() + "send " + to + " --source-port " + std::to_string(s) + " --seconds 0.5", false);
    first.finish();
    h.run({"wait 2100"}); // the window of the exchange has closed

    // Another address, another SSRC, long after the first went quiet.
    background second(peer() + "send " + to + " --bind 127.0.0.2 --ssrc 7 --seconds 0.5", false);
    second.finish();
    h.run({"wait 100"});
    // Reads the port afresh on each call, so the same helper serves before and after the new
    // exchange.
    auto peer_ip = [&] { return h.read("A", [](call_port& p) { return format_ip_address(p.sockets.rtp_peer.address, false); }); };
    EXPECT_EQ(to_std(peer_ip()), "127.0.0.1");
    // The port must be unchanged as well; the second sender was given no source port.
    EXPECT_EQ(h.read("A", [](call_port& p) { return p.sockets.rtp_peer.port; }), s);

    // A new exchange (re-INVITE) lets the new source in. The sender is
    // started first, so that its start-up does not eat the window.
    std::string go = file("latch_go");
    std::remove(go.c_str());
    background again(peer() + "send " + to + " --bind 127.0.0.2 --ssrc 7 --seconds 0.5 --go " + go, true);
    h.run({"sdp A 127.0.0.1:" + std::to_string(s)});
    std::ofstream(go) << "go";
    again.finish();
    h.run({"wait 100"});
    EXPECT_EQ(to_std(peer_ip()), "127.0.0.2");
}
