// The receive path of one leg in pass-through (on_rtp of a 172-byte PCMU
// packet) with RTCP XR (all blocks) and a running capture, against the
// same path without either (OnRtpPlain, the peer row); the XR report and
// the capture's flushes to the audio file worker fall into the timed loop
// as they come, every 250 packets and every ~16 KB.
//
// And the capture's bytes written through the audio file worker (records
// built, queued, written to a file) against the same bytes written to a
// file with write(2) in 16 KB pieces (RawWrite, the peer row).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "core/ip_address.h"
#include "core/str.h"
#include "media/audio/audio_worker.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_services.h"
#include "media/record/pcap.h"
#include "media/rtp/rtcp.h"
#include "media/rtp/rtcp_xr.h"
#include "media/rtp/rtp_receive.h"
#include "media/rtp/rtp_records.h"
#include "media/rtp/rtp_send.h"
#include "media/srv/srv_settings.h"
#include "runtime/clock.h"
#include "runtime/trace_mutex.h"
#include "runtime/udp_socket.h"

namespace {

int a = -1;
int b = -1;
socket_address peer;
socket_address local;

str from(const std::string& s) { return str_from_bytes(s.data(), static_cast<int64_t>(s.size())); }

std::string packet(uint16_t seq)
{
    std::string h(12, '\0');
    h[0] = static_cast<char>(0x80);
    h[2] = static_cast<char>(seq >> 8);
    h[3] = static_cast<char>(seq);
    uint32_t ts = 160u * seq;
    for (int i = 0; i < 4; i++)
        h[4 + i] = static_cast<char>(ts >> (24 - 8 * i));
    h[8] = 0x11;
    h[9] = 0x22;
    h[10] = 0x33;
    h[11] = 0x44;
    return h + std::string(160, '\x55');
}

// The worker's queue, worked off here as the worker thread would.
void drain_worker()
{
    for (int i = 0; i < 100000 && !audio_request_queue.empty(); i++) {
        fd_audio_prepare();
        run_file_job();
    }
}

void two_legs()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    mutex_lock(srv_run_mutex, "bench", 1);
    init_codec_names();
    srv_settings_reset();
    init_call_ports();
    a = allocate_call_port(str_from_cstr("bench-a"), empty_str);
    prepare_call_port(a, str_from_cstr("bench-a"));
    b = allocate_call_port(str_from_cstr("bench-b"), empty_str);
    prepare_call_port(b, str_from_cstr("bench-b"));
    for (int n : {a, b}) {
        call_port& p = call_port_at(n);
        p.codecs.pt_map = default_payload_map;
        p.rtp_tx.ptime = 20;
        p.codecs.codec = codec_pcmu;
        p.srtp.srtp_tx_key = str();
    }
    peer.address = parse_ip_address(str_from_cstr("127.0.0.1"));
    peer.port = 9; // discard: what b sends is never read
    local.address = peer.address;
    local.port = 10000;
    call_port_at(a).sockets.sdp_rtp_address = peer;
    call_port_at(a).sockets.local_rtp_address = local;
    call_port& o = call_port_at(b);
    udp_open_socket(o.sockets.rtp_socket_v4, 0, peer.address, false);
    o.sockets.sdp_rtp_address = peer;
    apply_rtp_destination(b);
    set_rtp_dest(a, {b});
    set_rtp_dest(b, {a});
    determine_pt_mode(b);
}

void receive(benchmark::State& state, bool xr_and_capture)
{
    two_legs();
    call_port& p = call_port_at(a);
    quality_reset(p.rtcp.quality);
    p.rtcp.rtcp_xr_enabled = 1;
    if (xr_and_capture) {
        parse_rtcp_xr_attribute(p.rtcp.quality, str_from_cstr("pkt-loss-rle pkt-dup-rle pkt-rcpt-times=2000 "
                                                         "stat-summary voip-metrics"));
        start_pcap(a, 77, str_from_cstr("bench_capture"));
    }
    p.rtp_rx.rx_ssrc = str();
    p.rtp_tx.tx_ssrc = str_from_cstr("OURS");
    int64_t now = clock_now_ns();
    uint16_t seq = 0;
    std::string bytes[256];
    for (int i = 0; i < 256; i++)
        bytes[i] = packet(static_cast<uint16_t>(i));
    for (auto _ : state) {
        now += 20000000;
        std::string& d = bytes[seq & 255];
        d[2] = static_cast<char>(seq >> 8);
        d[3] = static_cast<char>(seq);
        on_rtp(a, from(d), peer, now);
        if (++seq % 250 == 0) {
            build_rtcp_report(a, time_now(), now);
            if (xr_and_capture) {
                state.PauseTiming();
                audio_request_queue.clear(); // the worker's side is the other benchmark
                state.ResumeTiming();
            }
        }
    }
    if (xr_and_capture) {
        pcap_close(a);
        audio_request_queue.clear();
    }
    quality_reset(p.rtcp.quality);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void OnRtpPlain(benchmark::State& state) { receive(state, false); }
BENCHMARK(OnRtpPlain);
void OnRtpWithXrAndCapture(benchmark::State& state) { receive(state, true); }
BENCHMARK(OnRtpWithXrAndCapture);

// 1000 packets a round: buffered, flushed in ~16 KB appends, written.
void CaptureThroughWorker(benchmark::State& state)
{
    two_legs();
    unlink("bench_capture-0063.pcap");
    start_pcap(a, 99, str_from_cstr("bench_capture"));
    str datagram = from(packet(1));
    int64_t written = 0;
    int64_t now = clock_now_ns();
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++)
            pcap_add_rtp(a, datagram, peer, local, now += 20000);
        for (const audio_file_request& r : audio_request_queue)
            written += string_length(r.data);
        drain_worker();
    }
    pcap_close(a);
    drain_worker();
    unlink("bench_capture-0063.pcap");
    state.SetBytesProcessed(written);
}
BENCHMARK(CaptureThroughWorker);

// The same bytes (1000 records of 230 bytes a round) with write(2).
void RawWrite(benchmark::State& state)
{
    std::string chunk(16380, 'r');
    int fd = open("bench_raw.pcap", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    int64_t written = 0;
    for (auto _ : state) {
        int64_t round = 0;
        while (round < 230 * 1000) {
            ssize_t n = write(fd, chunk.data(), chunk.size());
            if (n <= 0)
                break;
            round += n;
        }
        written += round;
    }
    close(fd);
    unlink("bench_raw.pcap");
    state.SetBytesProcessed(written);
}
BENCHMARK(RawWrite);

} // namespace

BENCHMARK_MAIN();
