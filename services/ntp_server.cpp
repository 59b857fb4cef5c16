// The NTP server: one reply per client request, through the socket of the
// request's family.
#include "services/ntp_server.h"

#include "config/settings.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "net/interfaces.h"
#include "net/traffic_counts.h"
#include "runtime/clock.h"
#include "runtime/control_loop.h"
#include "runtime/pollset.h"
#include "runtime/resource_usage.h"
#include "runtime/startup_options.h"
#include "runtime/udp_socket.h"

// Answers NTP client requests on two sockets that live for the whole process, one per address
// family. ntp_start opens them and registers ntp_add and ntp_serve with the control loop; in a
// pass the first offers the open descriptors to the poll set and the second reads what became
// readable. A datagram then goes to ntp_on_request, which has ntp_build_reply make the 48 bytes
// and sends them. An fd below 0 marks a closed socket throughout, so one family can run without
// the other.
udp_socket& ntp_socket_v4 = *new udp_socket;
udp_socket& ntp_socket_v6 = *new udp_socket;

namespace {

constexpr int NTP_PACKET_SIZE = 48;
constexpr uint32_t NTP_UNIX_EPOCH = 2208988800u; // 1900-01-01 to 1970-01-01 in seconds
constexpr uint32_t NTP_FRACTION_PER_MS = 4294967u; // 2^32 / 1000, truncated

// Writes v most significant byte first, the order of the wire, whatever the host's own: 0x01020304
// becomes 01 02 03 04.
void put_u32(char* p, uint32_t v)
{
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}

void ntp_add(pollset& set)
{
    for (udp_socket* s : { &ntp_socket_v4, &ntp_socket_v6 })
        if (s->fd >= 0)
            pollset_add(set, s->fd, true, false);
}

// One datagram per socket and pass, so a flood cannot hold the loop.
void ntp_serve(const pollset& set, int64_t pass_ns)
{
    static traffic_series counted("ntp");
    for (udp_socket* s : { &ntp_socket_v4, &ntp_socket_v6 }) {
        // A closed socket was never added to the set, so its fd is tested before the set is asked.
        if (s->fd < 0 || !pollset_readable(set, s->fd))
            continue;
        str packet;
        socket_address source;
        if (!udp_receive_packet(*s, packet, source) || string_is_empty(packet))
            continue;
        counted.add(1, pass_ns);
        ntp_on_request(packet, source);
    }
}

} // namespace

void ntp_start()
{
    str value = ctrl_read_registry(SETTING_IP_NTP_PORT);
    if (!is_number(value))
        return;
    int port = to_int(value);
    if (ipv4_enabled)
        udp_open_socket(ntp_socket_v4, port, str(), true);
    if (ipv6_enabled)
        udp_open_socket(ntp_socket_v6, port, str_fill_byte(0, 16), true);
    // With neither socket open there is nothing to poll, so the loop gets no source.
    if (ntp_socket_v4.fd >= 0 || ntp_socket_v6.fd >= 0)
        control_loop_set_source(CONTROL_NTP, control_source{ ntp_add, ntp_serve });
}

bool ntp_build_reply(const str& request, uint64_t now_ms, const str& local, str& out)
{
    if (string_length(request) < NTP_PACKET_SIZE)
        return false;
    const uint8_t* in = str_data(request);
    // The low three bits are the mode: 0x23 & 7 is 3 and passes. A reply made below starts with
    // 0x1c, mode 4, so two such servers cannot keep answering each other.
    if ((in[0] & 7) != 3)
        return false;
    char reply[NTP_PACKET_SIZE] = {};
    reply[0] = 0x1c; // leap 0, version 3, mode 4 (server)
    reply[1] = 2;    // stratum
    reply[3] = static_cast<char>(0xee); // precision 2^-18 s
    if (string_length(local) == 4)
        for (int i = 0; i < 4; i++)
            reply[12 + i] = static_cast<char>(str_data(local)[i]);
    else
        for (int i = 0; i < 4; i++)
            reply[12 + i] = "IPv6"[i];
    // RFC 5905 8: the originate timestamp is the client's transmit
    // timestamp; strict clients drop a reply that does not echo it.
    for (int i = 0; i < 8; i++)
        reply[24 + i] = static_cast<char>(in[40 + i]);
    // The 32-bit sum may wrap, which is how NTP seconds pass into the next era.
    uint32_t seconds = static_cast<uint32_t>(now_ms / 1000) + NTP_UNIX_EPOCH;
    // The largest product, 999 * 4294967 = 4290672033, still fits 32 bits; 500 ms gives
    // 2147483500, just under half of 2^32.
    uint32_t fraction = static_cast<uint32_t>(now_ms % 1000) * NTP_FRACTION_PER_MS;
    for (int at : { 32, 40 }) {
        put_u32(reply + at, seconds);
        put_u32(reply + at + 4, fraction);
    }
    out = str_from_bytes(reply, NTP_PACKET_SIZE);
    return true;
}

void ntp_on_request(const str& packet, const socket_address& source)
{
    resource_usage scope;
    resource_usage_begin(scope, S("NTP server"));
    str reply;
    if (ntp_build_reply(packet, time_now(), get_ip_adr(source.address), reply)) {
        udp_socket& s = string_length(source.address) == 16 ? ntp_socket_v6 : ntp_socket_v4;
        if (s.fd >= 0 && udp_set_destination(s, source))
            udp_send(s, reply);
    }
    resource_usage_end(scope);
}
