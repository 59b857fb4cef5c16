// Recordings of a call between two RTP peers that send tones of different
// pitch, written in every format through the media thread and the audio
// file worker, then read back by soxi and sox.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "core/files.h"
#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/media/media_harness.h"

namespace {

std::string source_dir()
{
    const char* s = getenv("TELSRVD_SOURCE");
    return s != nullptr ? s : ".";
}

bool have(const char* tool) { return system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0; }

// Two PCMU ports A and B that hear each other, each with its peer.
void make_call(media_harness::harness& h, int (&peer_ports)[2])
{
    std::vector<std::string> setup;
    const char* names[] = { "A", "B" };
    for (int i = 0; i < 2; i++) {
        peer_ports[i] = free_loopback_port(SOCK_DGRAM);
        std::string n = names[i];
        setup.push_back("port " + n);
        setup.push_back("sdp " + n + " 127.0.0.1:" + std::to_string(peer_ports[i]));
        setup.push_back("codec " + n + " PCMU");
        setup.push_back("map " + n + " 0 PCMU");
    }
    setup.push_back("command 10 19=@A 19=@B");
    setup.push_back("start A");
    setup.push_back("start B");
    h.run(setup);
}

struct peers {
    FILE* pipe[2] = { nullptr, nullptr };
};

// A sends 440 Hz, B 1000 Hz, for the seconds; returns once both are bound.
peers start_peers(media_harness::harness& h, const int (&peer_ports)[2], double seconds, const std::string& go)
{
    const char* names[] = { "A", "B" };
    const char* tones[] = { "440", "1000" };
    remove(go.c_str());
    peers p;
    for (int i = 0; i < 2; i++) {
        int rtp = h.read(names[i], [](call_port& c) { return udp_local_port(c.sockets.rtp_socket_v4); });
        std::string cmd = "python3 " + source_dir() + "/tests/media/tone_peer.py 127.0.0.1:" + std::to_string(rtp) +
                          " --bind-port " + std::to_string(peer_ports[i]) + " --hz " + tones[i] +
                          " --dbfs -12 --seconds " + std::to_string(seconds) + " --measure 440,1000 --go " + go;
        p.pipe[i] = popen(cmd.c_str(), "r");
        EXPECT_NE(p.pipe[i], nullptr);
    }
    for (FILE* f : p.pipe) {
        char line[64] = {};
        if (f != nullptr) {
            EXPECT_NE(fgets(line, sizeof line, f), nullptr);
        }
        EXPECT_EQ(std::string(line), "ready\n");
    }
    return p;
}

// Waits until both peers have sent their last packet.
void finish_peers(peers& p)
{
    for (FILE*& f : p.pipe) {
        if (f == nullptr)
            continue;
        char line[256] = {};
        EXPECT_NE(fgets(line, sizeof line, f), nullptr);
        pclose(f);
        f = nullptr;
    }
}

std::vector<double> samples_of(const std::string& raw, int channels, int channel)
{
    std::vector<double> out;
    for (size_t i = static_cast<size_t>(channel) * 2; i + 1 < raw.size(); i += static_cast<size_t>(channels) * 2)
        out.push_back(static_cast<int16_t>(static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8));
    return out;
}

// The share of the signal's amplitude that a sine of hz explains (1 for a
// pure tone of that pitch, 0 for one of another): the median over 50 ms
// blocks (whole cycles of both tones), each fitted on its own, so a lost
// packet's phase jump costs one block only.
double tone_share(const std::vector<double>& x, double hz)
{
    const size_t block = 400;
    std::vector<double> shares;
    for (size_t from = 0; from + block <= x.size(); from += block) {
        double s = 0, c = 0, e = 0;
        for (size_t i = 0; i < block; i++) {
            double w = 2 * M_PI * hz * static_cast<double>(i) / 8000;
            s += x[from + i] * std::sin(w);
            c += x[from + i] * std::cos(w);
            e += x[from + i] * x[from + i];
        }
        if (e > 0)
            shares.push_back(std::sqrt((s * s + c * c) * 2 / static_cast<double>(block) / e));
    }
    if (shares.empty())
        return 0;
    std::sort(shares.begin(), shares.end());
    return shares[shares.size() / 2];
}

uint64_t ticks(media_harness::harness& h)
{
    return h.read("A", [](call_port&) { return media_clock.ticks; });
}

int message_30_count(const std::vector<std::string>& lines, const std::string& file)
{
    int n = 0;
    for (const std::string& l : lines)
        if (l.rfind("message 30:", 0) == 0 && l.find("53=" + file) != std::string::npos)
            n++;
    return n;
}

// sox's decode of a file to 16-bit signed raw samples.
std::string sox_raw_of(const std::string& file)
{
    run("sox " + file + " -t raw -e signed -b 16 decoded.raw");
    std::string out = read_whole("decoded.raw");
    remove("decoded.raw");
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

TEST(MediaRecording, EveryFormatHoldsTheCallAsSoxReadsIt)
{
    if (!have("python3") || !have("sox") || !have("soxi"))
        GTEST_SKIP() << "needs python3 and sox";
    media_harness::harness h;
    int peer_ports[2];
    make_call(h, peer_ports);
    peers p = start_peers(h, peer_ports, 10.5, "go_record");
    fclose(fopen("go_record", "w"));
    // Recording starts once audio flows both ways.
    while (h.read("A", [](call_port& c) { return c.rtp_rx.rx_packets; }) < 5 ||
           h.read("B", [](call_port& c) { return c.rtp_rx.rx_packets; }) < 5)
        h.run({ "wait 10" });
    auto started = std::chrono::steady_clock::now();
    uint64_t first_tick = ticks(h);
    h.run({ "command 75 19=@A 64=lin 109=rec/lin.wav 108=linear",
            "command 75 19=@A 64=st 109=rec/st.wav 108=linear2",
            "command 75 19=@A 64=ul 109=rec/ul.wav 108=other",
            "command 75 19=@A 64=gsm 109=rec/gsm.wav 108=gsm" });
    while (seconds_since(started) < 9.0)
        h.run({ "wait 50" });
    std::vector<std::string> out = h.run({ "command 75 19=@A 64=lin 109=", "command 75 19=@A 64=st 109=",
                                           "command 75 19=@A 64=ul 109=", "command 75 19=@A 64=gsm 109=" });
    uint64_t frames = ticks(h) - first_tick;
    finish_peers(p);
    std::vector<std::string> files = h.run({ "files" });
    out.insert(out.end(), files.begin(), files.end());

    static const struct {
        const char* file;
        const char* channels;
        const char* encoding;
    } rows[] = {
        { "rec/lin.wav", "1", "Signed Integer PCM" },
        { "rec/st.wav", "2", "Signed Integer PCM" },
        { "rec/ul.wav", "1", "u-law" },
        { "rec/gsm.wav", "1", "GSM" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        EXPECT_EQ(run(std::string("soxi -r ") + r.file), "8000\n");
        EXPECT_EQ(run(std::string("soxi -c ") + r.file), std::string(r.channels) + "\n");
        EXPECT_EQ(run(std::string("soxi -e ") + r.file), std::string(r.encoding) + "\n");
        EXPECT_EQ(message_30_count(out, r.file), 1);
    }
    // The call (in media clock frames: a loaded machine's clock may drop
    // late ticks) less 20 ms at the start and 120 ms at the close. A port
    // sends 20 ms packets, and the tick count is read beside the commands.
    double lin = std::stod(run("soxi -s rec/lin.wav")) / 80;
    EXPECT_NEAR(lin, static_cast<double>(frames) - 14, 3);

    std::vector<double> mono = samples_of(sox_raw_of("rec/lin.wav"), 1, 0);
    EXPECT_GT(tone_share(mono, 440), 0.4);
    EXPECT_GT(tone_share(mono, 1000), 0.4);
    // Left what A sends (B's tone), right what A receives (its own peer's).
    std::string stereo = sox_raw_of("rec/st.wav");
    EXPECT_GE(tone_share(samples_of(stereo, 2, 0), 1000), 0.9);
    EXPECT_GE(tone_share(samples_of(stereo, 2, 1), 440), 0.9);
    std::vector<double> gsm = samples_of(sox_raw_of("rec/gsm.wav"), 1, 0);
    EXPECT_GT(tone_share(gsm, 440), 0.3);
    EXPECT_GT(tone_share(gsm, 1000), 0.3);
}

TEST(MediaRecording, MuteLeavesTimeOutAndTheLimitCountsCallTime)
{
    if (!have("python3") || !have("sox") || !have("soxi"))
        GTEST_SKIP() << "needs python3 and sox";
    media_harness::harness h;
    int peer_ports[2];
    make_call(h, peer_ports);
    peers p = start_peers(h, peer_ports, 8.5, "go_mute");
    fclose(fopen("go_mute", "w"));
    while (h.read("A", [](call_port& c) { return c.rtp_rx.rx_packets; }) < 5 ||
           h.read("B", [](call_port& c) { return c.rtp_rx.rx_packets; }) < 5)
        h.run({ "wait 10" });
    auto started = std::chrono::steady_clock::now();
    uint64_t first_tick = ticks(h);
    h.run({ "command 75 19=@A 64=m 109=rec/m.wav 108=linear",
            "command 75 19=@A 64=lim 109=rec/lim.wav 108=linear2 48=1",
            "command 75 19=@A 64=twice 109=rec/first.wav 108=gsm" });
    while (seconds_since(started) < 1.5)
        h.run({ "wait 50" });
    // The same key again with another name, then a new name for the file.
    h.run({ "command 75 19=@A 64=twice 109=rec/second.wav 108=gsm",
            "command 5 19=@A 64=twice 109=rec/renamed.wav" });
    auto muted = std::chrono::steady_clock::now();
    uint64_t mute_tick = ticks(h);
    h.run({ "command 70 19=@A 84=true" });
    while (seconds_since(muted) < 5.0)
        h.run({ "wait 50" });
    h.run({ "command 70 19=@A 84=false" });
    uint64_t mute_frames = ticks(h) - mute_tick;
    while (seconds_since(started) < 8.0)
        h.run({ "wait 50" });
    h.run({ "command 75 19=@A 64=m 109=", "command 75 19=@A 64=lim 109=", "command 75 19=@A 64=twice 109=",
            "command 75 19=@A 64=never 109=" });
    uint64_t frames = ticks(h) - first_tick;
    finish_peers(p);
    std::vector<std::string> files = h.run({ "files" });
    EXPECT_NEAR(std::stod(run("soxi -s rec/m.wav")) / 80, static_cast<double>(frames - mute_frames) - 14, 5);
    // A 1 s limit is 100 units of 10 ms, stereo as mono.
    EXPECT_EQ(run("soxi -s rec/lim.wav"), "8000\n");
    EXPECT_EQ(message_30_count(files, "rec/lim.wav"), 1);
    EXPECT_EQ(message_30_count(files, "rec/first.wav"), 1);
    EXPECT_EQ(message_30_count(files, "rec/renamed.wav"), 1);
    EXPECT_EQ(message_30_count(files, "rec/second.wav"), 0);
    int reported = 0;
    for (const std::string& l : files)
        reported += l.rfind("message 30:", 0) == 0;
    EXPECT_EQ(reported, 4) << "a stop for a key never started reports nothing";
    EXPECT_EQ(run("soxi -e rec/renamed.wav"), "GSM\n");
    EXPECT_FALSE(file_exists(from_std("rec/second.wav")));
}

// The call to a recording server is a port that listens to the recorded
// one: once its answer gives it an address, the server hears both parties.
TEST(MediaRecording, TheRecordingServerHearsBothTones)
{
    if (!have("python3"))
        GTEST_SKIP() << "needs python3";
    media_harness::harness h;
    int peer_ports[2];
    make_call(h, peer_ports);
    std::vector<std::string> out = h.run({ "command 75 19=@A 64=k 109=sip:rec@127.0.0.1:5098", "listener R A" });
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out[0].rfind("listener R = ", 0), 0u) << out[0];
    // The server's answer: its media address and PCMU.
    int server_port = free_loopback_port(SOCK_DGRAM);
    h.run({ "sdp R 127.0.0.1:" + std::to_string(server_port), "codec R PCMU", "map R 0 PCMU", "start R" });
    int r_rtp = h.read("R", [](call_port& c) { return udp_local_port(c.sockets.rtp_socket_v4); });
    // The server sends a tone of its own, which nobody may hear.
    std::string cmd = "python3 " + source_dir() + "/tests/media/tone_peer.py 127.0.0.1:" + std::to_string(r_rtp) +
                      " --bind-port " + std::to_string(server_port) +
                      " --hz 2000 --dbfs -12 --seconds 4.5 --measure 440,1000,2000 --go go_server";
    remove("go_server");
    FILE* server = popen(cmd.c_str(), "r");
    ASSERT_NE(server, nullptr);
    peers p = start_peers(h, peer_ports, 4.5, "go_server");
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, server), nullptr);
    EXPECT_EQ(std::string(line), "ready\n");
    fclose(fopen("go_server", "w"));
    std::string result;
    if (fgets(line, sizeof line, server) != nullptr)
        result = line;
    pclose(server);
    finish_peers(p);
    remove("go_server");
    std::map<std::string, double> heard;
    std::istringstream in(result);
    for (std::string item; in >> item;) {
        size_t colon = item.find(':');
        if (colon != std::string::npos)
            heard[item.substr(0, colon)] = std::stod(item.substr(colon + 1));
    }
    ASSERT_EQ(heard.count("440") + heard.count("1000") + heard.count("2000"), 3u) << result;
    // Both parties at their level (a mix of two -12 dBFS tones), the
    // server's own tone not sent back.
    EXPECT_NEAR(heard["440"], -12, 3) << result;
    EXPECT_NEAR(heard["1000"], -12, 3) << result;
    EXPECT_LE(heard["2000"], -40) << result;
}
