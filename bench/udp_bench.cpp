// Datagrams per second over loopback: through udp_socket's send and receive
// (one system call per datagram), against a plain sendmmsg/recvmmsg loop
// that moves a batch per call, the machine's own limit.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

#include "core/constants.h"
#include "core/str.h"
#include "runtime/udp_socket.h"

namespace {

// Moves 64 datagrams of 172 bytes per iteration from one loopback socket to another, in two ways.
// Each benchmark opens its own loopback_pair, stops with an error if the pair is not ready, then
// sends a whole batch before it receives. Both report the datagrams received rather than those
// sent, so a dropped one lowers the rate.
constexpr int BATCH = 64;
constexpr int PAYLOAD = 172; // one 20 ms G.711 RTP packet

struct loopback_pair {
    udp_socket sender, receiver;
    bool ready = false;

    loopback_pair()
    {
        if (!udp_open_socket(sender, 0, ipv4_loopback, false) ||
            !udp_open_socket(receiver, 0, ipv4_loopback, false))
            return;
        // 8 << 20 is 8 MiB. SO_RCVBUFFORCE may pass the system's limit but needs CAP_NET_ADMIN;
        // without it the call fails and the socket keeps its default buffer.
        int room = 8 << 20;
        setsockopt(receiver.fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
        // Port 0 lets the kernel pick the port, so the destination can be read only once the
        // receiver is open.
        udp_set_destination(sender, udp_local_address(receiver));
        ready = true;
    }
};

void count_packet(void* context, const str&, const socket_address&)
{
    ++*static_cast<int*>(context);
}

void BM_UdpSocketSendReceive(benchmark::State& state)
{
    loopback_pair p;
    if (!p.ready) {
        state.SkipWithError("no loopback sockets");
        return;
    }
    str payload = str_fill_char('r', PAYLOAD);
    int64_t moved = 0;
    for (auto _ : state) {
        for (int i = 0; i < BATCH; i++)
            udp_send(p.sender, payload);
        int got = 0;
        udp_drain(p.receiver, count_packet, &got, BATCH);
        moved += got;
    }
    state.SetItemsProcessed(moved);
}
BENCHMARK(BM_UdpSocketSendReceive);

void BM_PlainMmsg(benchmark::State& state)
{
    loopback_pair p;
    if (!p.ready) {
        state.SkipWithError("no loopback sockets");
        return;
    }
    sockaddr_in to;
    address_to_sockaddr4(udp_local_address(p.receiver), to);
    // Static because 64 receive buffers of 65536 bytes take 4 MiB, a lot for a stack.
    static char out[BATCH][PAYLOAD];
    static char in[BATCH][65536];
    mmsghdr send_headers[BATCH], receive_headers[BATCH];
    iovec send_iov[BATCH], receive_iov[BATCH];
    sockaddr_in from[BATCH];
    memset(out, 'r', sizeof out);
    for (int i = 0; i < BATCH; i++) {
        send_iov[i] = { out[i], PAYLOAD };
        receive_iov[i] = { in[i], sizeof in[i] };
        memset(&send_headers[i], 0, sizeof send_headers[i]);
        memset(&receive_headers[i], 0, sizeof receive_headers[i]);
        send_headers[i].msg_hdr.msg_name = &to;
        send_headers[i].msg_hdr.msg_namelen = sizeof to;
        send_headers[i].msg_hdr.msg_iov = &send_iov[i];
        send_headers[i].msg_hdr.msg_iovlen = 1;
        receive_headers[i].msg_hdr.msg_iov = &receive_iov[i];
        receive_headers[i].msg_hdr.msg_iovlen = 1;
    }
    int64_t moved = 0;
    for (auto _ : state) {
        sendmmsg(p.sender.fd, send_headers, BATCH, 0);
        // recvmmsg overwrites msg_namelen with the length of the sender's address, so it is
        // restored before the next call.
        for (int i = 0; i < BATCH; i++) {
            receive_headers[i].msg_hdr.msg_name = &from[i];
            receive_headers[i].msg_hdr.msg_namelen = sizeof from[i];
        }
        // MSG_DONTWAIT takes what has arrived, or gives -1 for nothing, so a lost datagram cannot
        // block the loop.
        int got = recvmmsg(p.receiver.fd, receive_headers, BATCH, MSG_DONTWAIT, nullptr);
        if (got > 0)
            moved += got;
    }
    state.SetItemsProcessed(moved);
}
BENCHMARK(BM_PlainMmsg);

} // namespace

BENCHMARK_MAIN();
