// The dialog-state command puts three legs into one conference: python3
// peers feed each a tone and measure what comes back, which must be the
// other two tones, not the leg's own.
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

// Runs a three-party conference through the in-process media harness and judges it by sound. The
// legs first get their peers' addresses and a route, then one command per leg joins them under the
// same conference number. Peer processes start next, held back by a go file until all have
// reported ready, and each then prints one line of measured levels. Names, tones, ports, pipes and
// results share one index per leg.
std::string source_dir()
{
    const char* s = getenv("TELSRVD_SOURCE");
    return s != nullptr ? s : ".";
}

bool have(const char* tool) { return system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0; }

// "HZ:DB ... rest:DB" into a map.
std::map<std::string, double> levels(const std::string& line)
{
    // "400:-12.1 rest:-55" gives two entries. A word without a colon is skipped, an empty line
    // gives an empty map, and a value that is not a number makes std::stod throw.
    std::map<std::string, double> out;
    std::istringstream in(line);
    for (std::string item; in >> item;) {
        size_t colon = item.find(':');
        if (colon != std::string::npos)
            out[item.substr(0, colon)] = std::stod(item.substr(colon + 1));
    }
    return out;
}

} // namespace

TEST(MediaConference, EachMemberHearsTheOtherTwoNotItself)
{
    if (!have("python3"))
        GTEST_SKIP() << "needs python3";
    const char* names[] = { "A", "B", "C" };
    const char* tones[] = { "400", "700", "1100" };
    int peer_ports[3];
    media_harness::harness h;
    std::vector<std::string> setup;
    for (int i = 0; i < 3; i++) {
        peer_ports[i] = free_loopback_port(SOCK_DGRAM);
        std::string n = names[i];
        setup.push_back("port " + n);
        setup.push_back("sdp " + n + " 127.0.0.1:" + std::to_string(peer_ports[i]));
        setup.push_back("codec " + n + " PCMU");
        setup.push_back("map " + n + " 0 PCMU");
    }
    h.run(setup);
    // The command acts on legs with a dialog: a route to their peer.
    for (const char* n : names)
        h.read(n, [](call_port& p) {
            name_addr target;
            name_addr_from_text(target, str_from_cstr("<sip:peer@127.0.0.1>"));
            p.route_set[str()] = { target };
            // The harness stores the callback's result in a variable, so even a callback that only
            // changes the port must return something.
            return 0;
        });
    std::vector<std::string> join;
    for (const char* n : names)
        join.push_back(std::string("command 65 19=@") + n + " 31=4711");
    h.run(join);
    for (const char* n : names) {
        EXPECT_EQ(h.read(n, [](call_port& p) { return p.conference_id; }), 4711u) << n;
        EXPECT_TRUE(h.read(n, [](call_port& p) { return p.sending != 0; })) << n;
    }

    // A go file left by an earlier run would release the peers before all three are ready.
    const std::string go = "media_conference_go";
    remove(go.c_str());
    FILE* peers[3];
    for (int i = 0; i < 3; i++) {
        int rtp = h.read(names[i], [](call_port& p) { return udp_local_port(p.rtp_socket_v4); });
        std::string cmd = "python3 " + source_dir() + "/tests/media/tone_peer.py 127.0.0.1:" + std::to_string(rtp) +
                          " --bind-port " + std::to_string(peer_ports[i]) + " --hz " + tones[i] +
                          " --dbfs -12 --seconds 3.5 --skip 1 --measure 400,700,1100 --go " + go;
        peers[i] = popen(cmd.c_str(), "r");
        ASSERT_NE(peers[i], nullptr);
    }
    for (FILE* p : peers) {
        char line[64] = {};
        ASSERT_NE(fgets(line, sizeof line, p), nullptr);
        ASSERT_EQ(std::string(line), "ready\n");
    }
    fclose(fopen(go.c_str(), "w"));
    std::string results[3];
    for (int i = 0; i < 3; i++) {
        char line[256] = {};
        if (fgets(line, sizeof line, peers[i]) != nullptr)
            results[i] = line;
        pclose(peers[i]);
    }
    remove(go.c_str());
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(std::string(names[i]) + ": " + results[i]);
        std::map<std::string, double> got = levels(results[i]);
        ASSERT_EQ(got.size(), 4u);
        for (int j = 0; j < 3; j++) {
            // A tone missing from the map reads as 0 here, which fails both checks below.
            double level = got[tones[j]];
            // The own tone must be at least 30 dB below what was sent, at -42 or less; the other
            // two must arrive between -13.5 and -10.5.
            if (j == i) {
                EXPECT_LE(level, -12 - 30) << "its own tone comes back";
            } else {
                EXPECT_NEAR(level, -12, 1.5) << tones[j];
            }
        }
    }
}
