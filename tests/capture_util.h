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

// tshark options that read every datagram to or from these ports as SIP.
// tshark picks a dissector by the lower port first, so a free port that is
// some game's or tool's (27960 is read as Quake 3) would hide the SIP.
inline std::string decode_as_sip(const std::vector<int>& ports)
{
    std::string options;
    for (int port : ports)
        options += " -d udp.port==" + std::to_string(port) + ",sip";
    return options;
}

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

// sip-tester's RFC 4733 pcap of the key, its packets renumbered as the
// n-th key of one stream: every key of a call is a new event (a key
// typed twice has the same timestamp in sip-tester's files, and their
// sequence numbers jump back and forth between keys).
inline std::string rfc4733_key_pcap(const std::string& key, size_t n)
{
    std::string pcap = read_file("/usr/share/sip-tester/dtmf_2833_" + key + ".pcap");
    if (pcap.size() < 24)
        return pcap;
    const bool swapped = static_cast<uint8_t>(pcap[0]) == 0xa1;
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= uint32_t(static_cast<uint8_t>(pcap[at + i])) << (swapped ? 8 * (3 - i) : 8 * i);
        return v;
    };
    const uint32_t link = u32(20);
    const size_t link_header = link == 1 ? 14 : link == 113 ? 16 : 0;
    uint16_t seq = uint16_t(1000 + n * 50);
    const uint32_t timestamp = uint32_t(16000 + n * 8000);
    for (size_t at = 24; at + 16 <= pcap.size();) {
        const size_t length = u32(at + 8);
        const size_t ip = at + 16 + link_header;
        if (ip + 20 <= pcap.size()) {
            const size_t rtp = ip + (static_cast<uint8_t>(pcap[ip]) & 0x0f) * 4 + 8;
            if (rtp + 12 <= at + 16 + length) {
                pcap[rtp + 2] = char(seq >> 8);
                pcap[rtp + 3] = char(seq);
                seq++;
                for (int i = 0; i < 4; i++)
                    pcap[rtp + 4 + i] = char(timestamp >> (8 * (3 - i)));
            }
        }
        at += 16 + length;
    }
    return pcap;
}
