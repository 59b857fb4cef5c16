// tshark captures on loopback for the end-to-end tests.
#pragma once
#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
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

// A SIP message the daemon sent, as tshark reads it from a capture.
struct sip_packet {
    double time = 0; // since the capture's first packet
    int dst_port = 0;
    std::string method, status, reason_header, from, call_id;
};

// What left from_port in the capture, every port of sip_ports read as SIP.
inline std::vector<sip_packet> sip_sent_from(const std::string& pcap, int from_port, const std::vector<int>& sip_ports)
{
    std::string out = run("tshark -r '" + pcap + "'" + decode_as_sip(sip_ports) + " -Y 'sip && udp.srcport == " +
                          std::to_string(from_port) +
                          "' -T fields -E separator='|' -e frame.time_relative -e udp.dstport -e sip.Method "
                          "-e sip.Status-Code -e sip.Reason -e sip.From -e sip.Call-ID 2>/dev/null");
    std::vector<sip_packet> list;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::stringstream s(line);
        for (std::string part; std::getline(s, part, '|');)
            f.push_back(part);
        f.resize(7);
        sip_packet p;
        p.time = atof(f[0].c_str());
        p.dst_port = atoi(f[1].c_str());
        p.method = f[2];
        p.status = f[3];
        p.reason_header = f[4];
        p.from = f[5];
        p.call_id = f[6];
        list.push_back(p);
    }
    return list;
}

// The probe port of each running capture, by its file.
inline int capture_probe_port(const std::string& pcap, int set = 0)
{
    static std::mutex held;
    static std::map<std::string, int> ports;
    std::lock_guard<std::mutex> hold(held);
    if (set != 0)
        ports[pcap] = set;
    auto it = ports.find(pcap);
    return it == ports.end() ? 0 : it->second;
}

// Datagrams to the capture's probe port that are in its file.
inline int probes_captured(const std::string& pcap, int probe)
{
    std::string frames =
        run("tshark -r '" + pcap + "' -Y 'udp.dstport == " + std::to_string(probe) + "' -T fields -e frame.number 2>/dev/null");
    return static_cast<int>(std::count(frames.begin(), frames.end(), '\n'));
}

// tshark writing what passes the capture filter on loopback to pcap for at
// most the given seconds, its messages in err_file. "Capturing on" comes
// before the capture really runs, so it is ready only once a datagram to a
// probe port of its own is in the file; false when it never got there.
inline bool start_loopback_capture(const std::string& filter, const std::string& pcap, const std::string& err_file,
                                   int seconds, process_guard& guard, pid_t& tshark)
{
    int probe = free_loopback_port(SOCK_DGRAM);
    capture_probe_port(pcap, probe);
    tshark = start_shell("exec tshark -i lo -q -f '(" + filter + ") or udp port " + std::to_string(probe) + "' -w '" +
                             pcap + "' -a duration:" + std::to_string(seconds) + " 2>'" + err_file + "'",
                         guard);
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    if (sender < 0)
        return false;
    bool ready = false;
    for (int i = 0; i < 600 && !ready; i++) {
        poll(nullptr, 0, 100);
        if (read_file(err_file).find("Capturing on") == std::string::npos)
            continue;
        send_udp(sender, probe, "probe");
        ready = probes_captured(pcap, probe) > 0;
    }
    close(sender);
    return ready;
}

// Waits until a capture of start_loopback_capture has written all that
// went over loopback before the call: a last probe datagram is in its
// file (the kernel hands packets to tshark in order, in its own time). A
// capture stopped before that loses the end of the call. False after
// timeout_ms.
inline bool loopback_capture_caught_up(const std::string& pcap, int timeout_ms = 60000)
{
    int probe = capture_probe_port(pcap);
    if (probe == 0)
        return false;
    int before = probes_captured(pcap, probe);
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    if (sender < 0)
        return false;
    send_udp(sender, probe, "flush");
    close(sender);
    return wait_until_true([&] { return probes_captured(pcap, probe) > before; }, timeout_ms, 100);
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

// Waits until a running capture holds at least `packets` datagrams sent
// from and as many sent to each range of `width` ports from each of `lows`
// (a phone's media ports): a call has talked long enough however slowly
// the phones got going. False after timeout_ms.
inline bool media_captured(const std::string& pcap, const std::vector<int>& lows, int width, size_t packets,
                           int timeout_ms = 60000)
{
    auto enough = [&] {
        std::string lines =
            run("tshark -r '" + pcap + "' -Y udp -T fields -e udp.srcport -e udp.dstport 2>/dev/null");
        std::vector<size_t> sent(lows.size()), got(lows.size());
        for (size_t at = 0; at < lines.size();) {
            size_t end = lines.find('\n', at);
            if (end == std::string::npos)
                end = lines.size();
            int from = 0, to = 0;
            if (sscanf(lines.c_str() + at, "%d %d", &from, &to) == 2)
                for (size_t i = 0; i < lows.size(); i++) {
                    sent[i] += from >= lows[i] && from < lows[i] + width;
                    got[i] += to >= lows[i] && to < lows[i] + width;
                }
            at = end + 1;
        }
        for (size_t i = 0; i < lows.size(); i++)
            if (sent[i] < packets || got[i] < packets)
                return false;
        return true;
    };
    return wait_until_true(enough, timeout_ms, 500);
}
