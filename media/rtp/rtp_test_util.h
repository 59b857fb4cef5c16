// Helpers of the RTP tests: packets, prepared ports, a loopback receiver
// and a virtual clock on the media queue.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/ip_address.h"
#include "core/test_util.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/rtp/rtp_receive.h"
#include "media/rtp/rtp_send.h"
#include "media/srv/srv_settings.h"
#include "media/srv/srv_test_util.h"
#include "runtime/log_test_util.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "sip/dialog/sip_common.h"

namespace rtp_test {

struct rtp_fields {
    int payload_type = 0;
    uint16_t seq = 0;
    uint32_t ts = 0;
    uint32_t ssrc = 0x11223344;
    bool marker = false;
    int first_byte = 0x80;
};

inline std::string rtp_packet(const rtp_fields& f, const std::string& payload)
{
    std::string out(12, '\0');
    out[0] = static_cast<char>(f.first_byte);
    out[1] = static_cast<char>((f.payload_type & 0x7F) | (f.marker ? 0x80 : 0));
    out[2] = static_cast<char>(f.seq >> 8);
    out[3] = static_cast<char>(f.seq);
    for (int i = 0; i < 4; i++) {
        out[4 + i] = static_cast<char>(f.ts >> (24 - 8 * i));
        out[8 + i] = static_cast<char>(f.ssrc >> (24 - 8 * i));
    }
    return out + payload;
}

inline socket_address address(const char* ip, int port)
{
    socket_address a;
    a.address = parse_ip_address(str_from_cstr(ip));
    a.port = port;
    return a;
}

inline uint32_t be32(const std::string& s, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}

inline uint16_t be16(const std::string& s, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}

// An allocated, prepared port speaking plain RTP with the static map.
inline int make_port(const std::string& call_id)
{
    int n = allocate_call_port(from_std(call_id), empty_str);
    prepare_call_port(n, from_std(call_id));
    call_port& p = call_port_at(n);
    p.srtp.srtp_tx_key = str();
    p.codecs.pt_map = default_payload_map;
    p.rtp_tx.ptime = 20;
    return n;
}

// A UDP socket on 127.0.0.1 that collects what a port sends.
struct receiver {
    int fd = -1;
    int port = 0;
    receiver()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t size = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size);
        port = ntohs(sa.sin_port);
    }
    ~receiver() { close(fd); }
    receiver(const receiver&) = delete;
    receiver& operator=(const receiver&) = delete;
    // Every datagram waiting now (loopback delivers before send returns).
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        for (;;) {
            pollfd pf = { fd, POLLIN, 0 };
            if (poll(&pf, 1, 0) <= 0)
                return out;
            char buf[2048];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n < 0)
                return out;
            out.emplace_back(buf, static_cast<size_t>(n));
        }
    }
};

// The port's IPv4 RTP socket opened on 127.0.0.1 and its destination the
// receiver, as an SDP answer would set it.
inline void send_to(int port, const receiver& r)
{
    call_port& p = call_port_at(port);
    str loopback = parse_ip_address(str_from_cstr("127.0.0.1"));
    udp_open_socket(p.sockets.rtp_socket_v4, 0, loopback, false);
    udp_open_socket(p.sockets.rtcp_socket_v4, 0, loopback, false);
    call_port_sockets_changed(port);
    p.sockets.sdp_rtp_address = address("127.0.0.1", r.port);
    apply_rtp_destination(port);
}

// The media queue on a clock the test moves.
struct virtual_clock {
    static int64_t& now()
    {
        static int64_t value = 1000000000;
        return value;
    }
    static int64_t read() { return now(); }
    virtual_clock() { media_timer_queue.clock = read; }
    ~virtual_clock()
    {
        media_clock_reset();
        media_timer_queue.clock = clock_now_ns;
    }
    // Runs every media timer due at the current time; how many ran.
    static int run_due()
    {
        int ran = 0;
        for (;;) {
            int64_t t = 0;
            uint32_t seq = 0;
            if (delay(media_timer_queue, t, seq) != 0)
                return ran;
            next(media_timer_queue);
            ran++;
        }
    }
    // Moves time forward in 1 ms steps, running what falls due.
    static int advance_ms(int ms)
    {
        int ran = 0;
        for (int i = 0; i < ms; i++) {
            now() += 1000000;
            ran += run_due();
        }
        return ran;
    }
};

// Holds srv_run_mutex for a test, with fresh settings, ports and log.
class media_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_lock(srv_run_mutex, "test", 1);
        init_codec_names();
        log_capture_all();
        srv_settings_reset();
        srv_test::reset_ports();
        media_clock_reset();
        clear_log();
    }
    void TearDown() override
    {
        media_clock_reset();
        srv_test::reset_ports();
        mutex_unlock(srv_run_mutex, "test", 2);
    }
};

} // namespace rtp_test
