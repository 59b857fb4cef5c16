// tshark captures on loopback for the end-to-end tests.
#pragma once
#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

// tshark writing what passes the capture filter on loopback to pcap for at
// most the given seconds, its messages in err_file. "Capturing on" comes
// before the capture really runs, so it is ready only once a datagram to a
// probe port of its own is in the file; false when it never got there.
inline bool start_loopback_capture(const std::string& filter, const std::string& pcap, const std::string& err_file,
                                   int seconds, process_guard& guard, pid_t& tshark)
{
    int probe = free_loopback_port(SOCK_DGRAM);
    tshark = start_shell("exec tshark -i lo -q -f '(" + filter + ") or udp port " + std::to_string(probe) + "' -w '" +
                             pcap + "' -a duration:" + std::to_string(seconds) + " 2>'" + err_file + "'",
                         guard);
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    if (sender < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(probe));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ready = false;
    for (int i = 0; i < 600 && !ready; i++) {
        poll(nullptr, 0, 100);
        if (read_file(err_file).find("Capturing on") == std::string::npos)
            continue;
        sendto(sender, "probe", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ready = !run("tshark -r '" + pcap + "' -Y 'udp.dstport == " + std::to_string(probe) + "' 2>/dev/null").empty();
    }
    close(sender);
    return ready;
}

// The 10 ms frames (80 bytes of PCMA, pcma_frames) of the RTP between the
// media ports a and b in a capture, per direction: what left a, reached b,
// left b and reached a.
struct pcma_streams {
    std::vector<std::string> spoken, heard, echoed, back;
};

inline pcma_streams pcma_streams_between(const std::string& pcap, int a, int b)
{
    auto frames = [&](const std::string& filter) {
        return pcma_frames(run("tshark -r '" + pcap + "' -d udp.port==" + std::to_string(a) + ",rtp -d udp.port==" +
                               std::to_string(b) + ",rtp -Y 'rtp && " + filter +
                               "' -T fields -e rtp.payload 2>/dev/null"));
    };
    pcma_streams s;
    s.spoken = frames("udp.srcport == " + std::to_string(a));
    s.heard = frames("udp.dstport == " + std::to_string(b));
    s.echoed = frames("udp.srcport == " + std::to_string(b));
    s.back = frames("udp.dstport == " + std::to_string(a));
    return s;
}

// The longest stretch of consecutive frames sent that all arrived among
// those received (10 ms frames: 500 are 5 s without a loss).
inline size_t longest_arrived_run(const std::vector<std::string>& sent, const std::vector<std::string>& got)
{
    std::set<std::string> arrived(got.begin(), got.end());
    size_t run = 0, longest = 0;
    for (const std::string& f : sent) {
        run = arrived.count(f) != 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// How many of the frames sent arrived among those received.
inline size_t frames_arrived(const std::vector<std::string>& sent, const std::vector<std::string>& got)
{
    std::set<std::string> arrived(got.begin(), got.end());
    size_t n = 0;
    for (const std::string& f : sent)
        n += arrived.count(f);
    return n;
}
