// Soak of the media engine, a bounded load run rather than a timed test:
// N bridged calls (2N call ports, each leg's media joined to the other's)
// relay PCMU at 20 ms through the media thread, in process, while a load
// generator on loopback sends every leg a tagged 20 ms packet and receives
// what the other leg sends. Reports frame loss, the interarrival jitter
// (RFC 3550, section 6.4.1) each receiver sees less the generator's own
// (the same figure computed over its send instants), the media thread's
// CPU share and the lateness of the media clock's ticks. With --capture,
// tshark records a few streams on lo and its rtp,streams figures are
// printed beside the generator's for the same streams.
//
//   media_soak_bench [--calls 512] [--seconds 300] [--capture]
// Built in a bench tree (-DTELSRVD_BENCH=ON).
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ip_address.h"
#include "media/codec/payload_type_map.h"
#include "media/media_install.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/rtp/rtp_send.h"
#include "media/srv/srv_settings.h"
#include "media/srv/srv_test_util.h"
#include "runtime/clock.h"
#include "runtime/server_loops.h"
#include "runtime/startup_options.h"
#include "runtime/threads.h"
#include "runtime/trace_mutex.h"

namespace {

double wall() { return static_cast<double>(clock_now_ns()) / 1e9; }

struct stream {
    int fd = -1;          // the generator's socket of this leg
    int port = -1;        // the call port it talks to
    int local_port = 0;   // the socket's own port
    sockaddr_in to{};     // the call port's RTP socket
    // Receive side: frames of the other leg's generator that came back.
    std::vector<uint8_t> seen;
    uint64_t frames_in = 0;
    bool have_last = false;
    double last_arrival = 0;
    uint32_t last_ts = 0;
    double jitter = 0; // seconds
    // Send side baseline.
    bool have_sent = false;
    double last_sent = 0;
    uint32_t last_sent_ts = 0;
    double send_jitter = 0;
};

std::vector<stream> streams;
std::atomic<bool> generating{true};
std::atomic<bool> receiving{true};
std::vector<int64_t> lateness;
uint64_t ticks_sent = 0;

void probe(int64_t late_ns)
{
    // The media thread holds srv_run_mutex; the vector is read only after
    // the run.
    lateness.push_back(late_ns);
}

void jitter_step(double& j, bool& have, double& last_t, uint32_t& last_ts, double t, uint32_t ts)
{
    if (have) {
        double d = (t - last_t) - static_cast<double>(static_cast<int32_t>(ts - last_ts)) / 8000.0;
        j += (std::fabs(d) - j) / 16.0;
    }
    have = true;
    last_t = t;
    last_ts = ts;
}

void generator(int seconds)
{
    const int count = static_cast<int>(streams.size());
    std::vector<char> packet(12 + 160);
    double start = wall() + 0.1;
    int total = seconds * 50;
    // Phones talk in their own phases: stream i sends at i * 20 ms / count
    // into each period, in 1 ms slices.
    for (int k = 0; k < total && generating; k++) {
        for (int slice = 0; slice < 20; slice++) {
            double at = start + k * 0.02 + slice * 0.001;
            double now = wall();
            if (at > now)
                std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>((at - now) * 1e6)));
            for (int i = slice * count / 20; i < (slice + 1) * count / 20; i++) {
                stream& s = streams[static_cast<size_t>(i)];
                uint32_t ts = 160u * static_cast<uint32_t>(k);
                packet[0] = static_cast<char>(0x80);
                packet[1] = 0;
                packet[2] = static_cast<char>(k >> 8);
                packet[3] = static_cast<char>(k);
                for (int b = 0; b < 4; b++) {
                    packet[4 + b] = static_cast<char>(ts >> (24 - 8 * b));
                    packet[8 + b] = static_cast<char>(i >> (24 - 8 * b));
                }
                // Both 10 ms halves carry the frame number; the rest is a
                // quiet u-law signal, never all silence.
                for (int half = 0; half < 2; half++) {
                    char* f = &packet[12 + 80 * half];
                    memset(f, 0x55, 80);
                    uint32_t frame = static_cast<uint32_t>(2 * k + half);
                    memcpy(f, &frame, 4);
                }
                sendto(s.fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&s.to),
                       sizeof s.to);
                jitter_step(s.send_jitter, s.have_sent, s.last_sent, s.last_sent_ts, wall(), ts);
            }
        }
        ticks_sent = static_cast<uint64_t>(k + 1);
    }
}

void receiver(int epfd)
{
    std::vector<epoll_event> events(256);
    char buf[2048];
    while (receiving) {
        int n = epoll_wait(epfd, events.data(), static_cast<int>(events.size()), 50);
        for (int e = 0; e < n; e++) {
            stream& s = streams[events[static_cast<size_t>(e)].data.u32];
            for (;;) {
                ssize_t len = recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (len < 0)
                    break;
                double t = wall();
                if (len < 12 + 80)
                    continue;
                uint32_t ts = static_cast<uint32_t>(static_cast<uint8_t>(buf[4])) << 24 |
                              static_cast<uint32_t>(static_cast<uint8_t>(buf[5])) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(buf[6])) << 8 | static_cast<uint8_t>(buf[7]);
                jitter_step(s.jitter, s.have_last, s.last_arrival, s.last_ts, t, ts);
                for (ssize_t at = 12; at + 80 <= len; at += 80) {
                    uint32_t frame;
                    memcpy(&frame, buf + at, 4);
                    if (frame < s.seen.size() && !s.seen[frame]) {
                        s.seen[frame] = 1;
                        s.frames_in++;
                    }
                }
            }
        }
    }
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    return v[i];
}

} // namespace

int main(int argc, char** argv)
{
    int calls = 512;
    int seconds = 300;
    bool capture = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--calls" && i + 1 < argc)
            calls = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (a == "--capture")
            capture = true;
    }
    rlimit lim{65536, 65536};
    setrlimit(RLIMIT_NOFILE, &lim);
    ipv6_enabled = false;
    double load_before[3] = {0, 0, 0};
    getloadavg(load_before, 3);

    // The media and receiver threads run beside this one: the locks must
    // really lock.
    mutex_threads_started();
    mutex_lock(srv_run_mutex, "soak", 1);
    init_codec_names();
    srv_settings_reset();
    srv_test::set_setting("port_bind4", "127.0.0.1");
    srv_test::set_setting("symmetrical_rtp", "true");
    srv_test::set_setting("packet_size", "20");
    srv_test::reset_ports();
    media_install();
    media_clock_lateness_probe = probe;
    lateness.reserve(static_cast<size_t>(seconds) * 100 + 1000);

    int epfd = epoll_create1(0);
    streams.resize(static_cast<size_t>(2 * calls));
    for (int i = 0; i < 2 * calls; i++) {
        stream& s = streams[static_cast<size_t>(i)];
        s.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int size = 1 << 20;
        setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(s.fd, reinterpret_cast<sockaddr*>(&sa), &len);
        s.local_port = ntohs(sa.sin_port);
        s.seen.assign(static_cast<size_t>(seconds) * 100 + 200, 0);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(epfd, EPOLL_CTL_ADD, s.fd, &ev);

        str call_id = str_from_cstr(("soak-" + std::to_string(i / 2)).c_str());
        int n = allocate_call_port(call_id, str_from_cstr(i % 2 ? "b" : "a"));
        prepare_call_port(n, call_id);
        call_port& p = call_port_at(n);
        p.srtp.srtp_tx_key = str();
        if (allocate_ports(n) == 0) {
            fprintf(stderr, "no sockets for port %d\n", n);
            return 1;
        }
        p.codecs.pt_map = default_payload_map;
        p.codecs.codec = codec_pcmu;
        p.rtp_tx.ptime = 20;
        p.sockets.sdp_rtp_address.address = parse_ip_address(str_from_cstr("127.0.0.1"));
        p.sockets.sdp_rtp_address.port = s.local_port;
        apply_rtp_destination(n);
        open_rtp_latch_window(n, clock_now_ns());
        s.port = n;
        s.to.sin_family = AF_INET;
        s.to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        s.to.sin_port = htons(static_cast<uint16_t>(udp_local_port(p.sockets.rtp_socket_v4)));
    }
    for (int c = 0; c < calls; c++) {
        int a = streams[static_cast<size_t>(2 * c)].port;
        int b = streams[static_cast<size_t>(2 * c + 1)].port;
        set_rtp_dest(a, {b});
        set_rtp_dest(b, {a});
    }
    // Calls start at different times, so half the legs send on odd ticks.
    for (size_t i = 0; i < streams.size(); i++) {
        call_port_at(streams[i].port).dialog.sip_state = 200;
        start_sending(streams[i].port);
        call_port_at(streams[i].port).rtp_tx.ptime_counter = (i / 2) % 2 ? 10 : 0;
    }
    mutex_unlock(srv_run_mutex, "soak", 2);

    std::atomic<bool> media_running{true};
    clockid_t media_cpu{};
    std::atomic<bool> media_cpu_ready{false};
    std::thread media([&] {
        pthread_getcpuclockid(pthread_self(), &media_cpu);
        // As the daemon runs its media thread.
        set_media_thread_priority();
        media_cpu_ready = true;
        mutex_lock(srv_run_mutex, "soak media", 1);
        media_loop_state state;
        while (media_running)
            run_pbxsrv_rtp_round(state);
        mutex_unlock(srv_run_mutex, "soak media", 2);
    });
    while (!media_cpu_ready)
        std::this_thread::yield();
    std::thread rx(receiver, epfd);

    // A sample of streams for tshark: the first four legs' return paths.
    std::string pcap = "media_soak_sample.pcap";
    FILE* tshark = nullptr;
    if (capture) {
        std::string filter;
        for (int i = 0; i < 4 && i < 2 * calls; i++)
            filter += std::string(i ? " or " : "") + "dst port " + std::to_string(streams[static_cast<size_t>(i)].local_port);
        std::string cmd = "tshark -q -i lo -a duration:" + std::to_string(std::min(seconds, 60)) + " -f 'udp and (" +
                          filter + ")' -w " + pcap + " 2>/dev/null";
        tshark = popen(cmd.c_str(), "r");
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }

    timespec cpu0{};
    clock_gettime(media_cpu, &cpu0);
    double t0 = wall();
    // The generator keeps time on a machine that other builds share.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    generator(seconds);
    double t1 = wall();
    timespec cpu1{};
    clock_gettime(media_cpu, &cpu1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    receiving = false;
    rx.join();
    media_running = false;
    media.join();
    if (tshark != nullptr)
        pclose(tshark);
    double load_after[3] = {0, 0, 0};
    getloadavg(load_after, 3);

    // Loss: frames the generator sent to one leg that never came out of the
    // other.
    uint64_t sent_frames = ticks_sent * 2;
    uint64_t lost = 0, expected = 0;
    std::vector<double> added;
    for (int i = 0; i < 2 * calls; i++) {
        const stream& out = streams[static_cast<size_t>(i)];
        const stream& in = streams[static_cast<size_t>(i ^ 1)];
        expected += sent_frames;
        lost += sent_frames > out.frames_in ? sent_frames - out.frames_in : 0;
        added.push_back((out.jitter - in.send_jitter) * 1000.0);
    }
    double cpu_s = static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) + static_cast<double>(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    std::vector<double> late;
    for (int64_t l : lateness)
        late.push_back(static_cast<double>(l) / 1e6);
    double mean_added = 0;
    for (double a : added)
        mean_added += a;
    mean_added /= static_cast<double>(added.size());

    printf("calls %d, ports %d, %.1f s, load average %.1f before, %.1f after (%ld cores)\n", calls, 2 * calls, t1 - t0,
           load_before[0], load_after[0], sysconf(_SC_NPROCESSORS_ONLN));
    printf("frames lost %llu of %llu (%.4f %%)\n", static_cast<unsigned long long>(lost),
           static_cast<unsigned long long>(expected), expected ? 100.0 * static_cast<double>(lost) / static_cast<double>(expected) : 0.0);
    printf("added jitter per stream (ms): mean %.3f, p50 %.3f, p99 %.3f, max %.3f\n", mean_added,
           percentile(added, 0.5), percentile(added, 0.99), percentile(added, 1.0));
    printf("media thread CPU %.1f %% of one core\n", 100.0 * cpu_s / (t1 - t0));
    printf("next_rtp_batch lateness (ms): p50 %.3f, p99 %.3f, max %.3f over %zu ticks\n", percentile(late, 0.5),
           percentile(late, 0.99), percentile(late, 1.0), late.size());
    if (capture) {
        printf("generator's figures for the captured streams (jitter ms, frames lost):\n");
        for (int i = 0; i < 4 && i < 2 * calls; i++) {
            const stream& s = streams[static_cast<size_t>(i)];
            printf("  to 127.0.0.1:%d jitter %.3f lost %llu\n", s.local_port, s.jitter * 1000.0,
                   static_cast<unsigned long long>(sent_frames - std::min(sent_frames, s.frames_in)));
        }
        std::string cmd = "tshark -r " + pcap + " -q -z rtp,streams";
        for (int i = 0; i < 4 && i < 2 * calls; i++)
            cmd += " -d udp.port==" + std::to_string(streams[static_cast<size_t>(i)].local_port) + ",rtp";
        fflush(stdout);
        if (system((cmd + " 2>/dev/null").c_str()) != 0)
            printf("tshark could not read the sample\n");
    }
    return 0;
}
