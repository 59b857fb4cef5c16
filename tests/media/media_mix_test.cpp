// Three ports that hear each other, joined two ways: WIRE_CONNECT_CALLS's full
// mesh and the dialog-state command's conference. python3 peers feed each
// port a tone and measure what comes back, which must be the other two
// tones at their own level and not the port's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <sys/socket.h>

#include "runtime/socket_test_util.h"
#include "tests/media/media_harness.h"

namespace {

std::string source_dir()
{
    const char* s = getenv("TELSRVD_SOURCE");
    return s != nullptr ? s : ".";
}

bool have(const char* tool) { return system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0; }

// "HZ:DB ... rest:DB" into a map.
std::map<std::string, double> levels(const std::string& line)
{
    std::map<std::string, double> out;
    std::istringstream in(line);
    for (std::string item; in >> item;) {
        size_t colon = item.find(':');
        if (colon != std::string::npos)
            out[item.substr(0, colon)] = std::stod(item.substr(colon + 1));
    }
    return out;
}

const char* const names[] = { "A", "B", "C" };

// Ports A, B, C in PCMU, each with its peer's address.
void make_three_ports(media_harness::harness& h, int (&peer_ports)[3], std::vector<std::string> more)
{
    std::vector<std::string> setup;
    for (int i = 0; i < 3; i++) {
        peer_ports[i] = free_loopback_port(SOCK_DGRAM);
        std::string n = names[i];
        setup.push_back("port " + n);
        setup.push_back("sdp " + n + " 127.0.0.1:" + std::to_string(peer_ports[i]));
        setup.push_back("codec " + n + " PCMU");
        setup.push_back("map " + n + " 0 PCMU");
    }
    setup.insert(setup.end(), more.begin(), more.end());
    h.run(setup);
}

// Each peer plays its tone at -12 dBFS for 3.5 s once all three are bound
// (so their runs overlap whole) and prints the levels it heard.
std::vector<std::map<std::string, double>> play_and_measure(media_harness::harness& h, const int (&peer_ports)[3],
                                                            const char* const (&tones)[3], const std::string& options,
                                                            const std::string& go)
{
    std::string measure = std::string(tones[0]) + "," + tones[1] + "," + tones[2];
    remove(go.c_str());
    FILE* peers[3];
    for (int i = 0; i < 3; i++) {
        int rtp = h.read(names[i], [](call_port& p) { return udp_local_port(p.sockets.rtp_socket_v4); });
        std::string cmd = "python3 " + source_dir() + "/tests/media/tone_peer.py 127.0.0.1:" + std::to_string(rtp) +
                          " --bind-port " + std::to_string(peer_ports[i]) + " --hz " + tones[i] +
                          " --dbfs -12 --seconds 3.5 " + options + " --measure " + measure + " --go " + go;
        peers[i] = popen(cmd.c_str(), "r");
        EXPECT_NE(peers[i], nullptr);
        if (peers[i] == nullptr)
            return {};
    }
    for (FILE* p : peers) {
        char line[64] = {};
        EXPECT_NE(fgets(line, sizeof line, p), nullptr);
        EXPECT_EQ(std::string(line), "ready\n");
    }
    fclose(fopen(go.c_str(), "w"));
    std::vector<std::map<std::string, double>> heard;
    for (int i = 0; i < 3; i++) {
        char line[256] = {};
        std::string result;
        if (fgets(line, sizeof line, peers[i]) != nullptr)
            result = line;
        pclose(peers[i]);
        heard.push_back(levels(result));
        EXPECT_EQ(heard.back().size(), 4u) << names[i] << ": " << result;
    }
    remove(go.c_str());
    return heard;
}

// The other two tones at -12 within the tolerance, the port's own 30 dB
// below.
void expect_the_other_two(const std::vector<std::map<std::string, double>>& heard, const char* const (&tones)[3],
                          double tolerance)
{
    for (size_t i = 0; i < heard.size(); i++) {
        SCOPED_TRACE(names[i]);
        for (int j = 0; j < 3; j++) {
            double level = heard[i].count(tones[j]) ? heard[i].at(tones[j]) : 0;
            if (static_cast<size_t>(j) == i) {
                EXPECT_LE(level, -12 - 30) << "its own tone comes back";
            } else {
                EXPECT_NEAR(level, -12, tolerance) << tones[j];
            }
        }
    }
}

} // namespace

TEST(MediaMesh, EachMemberHearsTheOtherTwoAtTheirLevel)
{
    if (!have("python3"))
        GTEST_SKIP() << "needs python3";
    const char* const tones[] = { "697", "1209", "1633" };
    int peer_ports[3];
    media_harness::harness h;
    make_three_ports(h, peer_ports, { "command 10 19=@A 19=@B 19=@C 19=@A" });
    for (const char* n : names)
        ASSERT_EQ(h.read(n, [](call_port& p) { return p.links.connected_ports.size(); }), 2u) << n;
    auto heard = play_and_measure(h, peer_ports, tones, "", "media_mesh_go");
    ASSERT_EQ(heard.size(), 3u);
    expect_the_other_two(heard, tones, 1);
    for (size_t i = 0; i < heard.size(); i++)
        EXPECT_LE(heard[i].count("rest") ? heard[i].at("rest") : 0, -12 - 30) << names[i];
}

TEST(MediaConference, EachMemberHearsTheOtherTwoNotItself)
{
    if (!have("python3"))
        GTEST_SKIP() << "needs python3";
    const char* const tones[] = { "400", "700", "1100" };
    int peer_ports[3];
    media_harness::harness h;
    make_three_ports(h, peer_ports, {});
    // The command acts on legs with a dialog: a route to their peer.
    for (const char* n : names)
        h.read(n, [](call_port& p) {
            name_addr target;
            name_addr_from_text(target, str_from_cstr("<sip:peer@127.0.0.1>"));
            p.route.route_set[str()] = { target };
            return 0;
        });
    std::vector<std::string> join;
    for (const char* n : names)
        join.push_back(std::string("command 65 19=@") + n + " 31=4711");
    h.run(join);
    for (const char* n : names) {
        EXPECT_EQ(h.read(n, [](call_port& p) { return p.conf.conference_id; }), 4711u) << n;
        EXPECT_TRUE(h.read(n, [](call_port& p) { return p.rtp_tx.sending != 0; })) << n;
    }
    auto heard = play_and_measure(h, peer_ports, tones, "--skip 1", "media_conference_go");
    ASSERT_EQ(heard.size(), 3u);
    expect_the_other_two(heard, tones, 1.5);
}
